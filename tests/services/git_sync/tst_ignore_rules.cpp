// The platform's .gitignore lines for the service's Gitea host and for the
// other hosts, and the express rules they are normalised with.
#include "services/git_sync/git_sync.h"

#include <QTest>

// Runs GitSync::fixGitignore over a table of ignore texts and compares the outcome character for
// character. A row gives the text, whether the host is Gitea, and the expected text, where an
// empty one stands for "no value returned". A changed text is passed through the fix again, which
// must then report nothing to do.
class TestIgnoreRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gitignore_data();
    void gitignore();
};

void TestIgnoreRules::gitignore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("gitea");
    QTest::addColumn<QString>("fixed"); // empty: nothing to change

    const QString gitea = QStringLiteral(".nolva/*\n!.nolva/express/\ndocs/*\n.provisioning/\nnode_modules/\n.venv/\n"
                                         "__pycache__/\n.DS_Store\n!docs/express/\n");
    const QString other = QStringLiteral(".nolva/*\n!.nolva/express/\ndocs/*\n!docs/roadmap/\n!docs/domains/\n"
                                         "!docs/requirements/\n!docs/components/\nnode_modules/\n.venv/\n__pycache__/\n"
                                         ".DS_Store\n!docs/express/\n");
    QTest::newRow("empty, gitea") << QString() << true << gitea;
    QTest::newRow("empty, other") << QString() << false << other;
    QTest::newRow("blank, other") << QStringLiteral("\n  \n") << false << other;
    // Presence counts here, not position: these lines differ from the gitea list only in order, so
    // no value comes back.
    QTest::newRow("complete in another order")
        << QStringLiteral("node_modules/\n.DS_Store\n.venv/\n__pycache__/\n.provisioning/\n.nolva/*\n"
                          "!.nolva/express/\ndocs/*\n!docs/express/\n")
        << true << QString();
    QTest::newRow("docs/ in its place, other")
        << QStringLiteral("build/\ndocs/\n*.log\n") << false
        << QStringLiteral("build/\ndocs/*\n!docs/roadmap/\n!docs/domains/\n!docs/requirements/\n!docs/components/\n"
                          "*.log\n.nolva/*\n!.nolva/express/\nnode_modules/\n.venv/\n__pycache__/\n.DS_Store\n"
                          "!docs/express/\n");
    QTest::newRow("gitea drops prepared folders")
        << QStringLiteral("dist/\n!docs/roadmap/\n") << true
        << QStringLiteral("dist/\n.nolva/*\n!.nolva/express/\ndocs/*\n.provisioning/\nnode_modules/\n.venv/\n"
                          "__pycache__/\n.DS_Store\n!docs/express/\n");
    // /.nolva/ turns into the pair of .nolva lines, so the later !.nolva/express leaves no second
    // copy, and .express/PLAN.md moves under .nolva/express/.
    QTest::newRow("express rules normalised")
        << QStringLiteral("/.nolva/\nsrc/gen\n!.nolva/express\n.express/PLAN.md\n") << true
        << QStringLiteral(".nolva/*\n!.nolva/express/\nsrc/gen\n.nolva/express/PLAN.md\ndocs/*\n.provisioning/\n"
                          "node_modules/\n.venv/\n__pycache__/\n.DS_Store\n!docs/express/\n");
    QTest::newRow("kept lines keep their spaces")
        << QStringLiteral("  *.tmp\n") << true
        << QStringLiteral("  *.tmp\n.nolva/*\n!.nolva/express/\ndocs/*\n.provisioning/\nnode_modules/\n.venv/\n"
                          "__pycache__/\n.DS_Store\n!docs/express/\n");
}

void TestIgnoreRules::gitignore()
{
    QFETCH(QString, text);
    QFETCH(bool, gitea);
    QFETCH(QString, fixed);
    const auto result = GitSync::fixGitignore(text, gitea);
    // Returning here keeps an empty optional from being dereferenced below.
    if (fixed.isEmpty()) {
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
        return;
    }
    QVERIFY(result);
    QCOMPARE(*result, fixed);
    // A fixed text needs no second fix.
    QVERIFY2(!GitSync::fixGitignore(*result, gitea), qPrintable(GitSync::fixGitignore(*result, gitea).value_or("")));
}

QTEST_GUILESS_MAIN(TestIgnoreRules)
#include "tst_ignore_rules.moc"
