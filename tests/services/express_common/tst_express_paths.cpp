// Where the express folder's files live in the current, documents and
// legacy layouts, the texts and ignore rules that follow, and the move of
// the express documents into docs/express/.
#include "core/state_error.h"
#include "services/express_common/express_paths.h"
#include "support/file_tree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The tests fall into two groups: functions that only rewrite text, such as the ignore rules, and
// functions that look at a folder, for which each test makes its own temporary directory. The file
// docs/express/.layout is what links the folder tests: with it documents resolve to docs/express,
// without it everything resolves to .nolva/express. The helper writes that marker by hand, while
// prepareMoves checks that prepareDocs leaves it after a successful move. No state is shared
// between tests, so they can run in any order.
class TestExpressPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row; both
    // have to be private slots to be found.
    void layoutPaths_data();
    void layoutPaths();
    void existing();
    void legacyText_data();
    void legacyText();
    void taskTexts();
    void ignoreLines_data();
    void ignoreLines();
    void docsIgnore_data();
    void docsIgnore();
    void prepareMoves();
    void prepareRefuses_data();
    void prepareRefuses();

private:
    // The caller owns the directory and must keep it alive as long as it uses the returned path,
    // since QTemporaryDir deletes the tree when it is destroyed. Not being a slot, this helper is
    // not run as a test.
    QString folderWithMarker(QTemporaryDir &dir)
    {
        file_tree::write(dir.path() + QStringLiteral("/docs/express/.layout"), "1\n");
        return dir.path();
    }
};

// The table lists only the docs layout, because without the marker the expected path is simply
// .nolva/express/ plus the name.
void TestExpressPaths::layoutPaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("inDocsLayout");
    QTest::newRow("plan") << "PLAN.md"
                          << "docs/express/PLAN.md";
    QTest::newRow("evidence file") << "evidence/shot.png"
                                   << "docs/express/evidence/shot.png";
    QTest::newRow("design") << "design/a.json"
                            << "docs/express/design/a.json";
    QTest::newRow("upper-case extension") << "notes.DOCX"
                                          << "docs/express/notes.DOCX";
    // These three stay in .nolva/express even with the marker. The extension alone does not decide
    // it, as design/a.json above does move to docs.
    QTest::newRow("status") << "status.json"
                            << ".nolva/express/status.json";
    QTest::newRow("run") << "run.json"
                         << ".nolva/express/run.json";
    QTest::newRow("ports") << "ports.json"
                           << ".nolva/express/ports.json";
}

void TestExpressPaths::layoutPaths()
{
    QFETCH(QString, name);
    QFETCH(QString, inDocsLayout);
    QTemporaryDir plain;
    QVERIFY(!ExpressPaths::usesDocs(plain.path()));
    QCOMPARE(ExpressPaths::gitPath(plain.path(), name), QStringLiteral(".nolva/express/") + name);
    QTemporaryDir docs;
    const QString folder = folderWithMarker(docs);
    QVERIFY(ExpressPaths::usesDocs(folder));
    QCOMPARE(ExpressPaths::gitPath(folder, name), inDocsLayout);
    // The full path must be the folder joined with the git path, so the two lookups cannot
    // disagree about the layout.
    QCOMPARE(ExpressPaths::path(folder, name), folder + QLatin1Char('/') + inDocsLayout);
    // An empty folder name counts as having no docs layout.
    QVERIFY(!ExpressPaths::usesDocs(QString()));
}

// The same question is asked three times while files appear. With nothing on disk the answer is
// the .nolva path, with only the .express file it is that one, and once both exist .nolva wins.
// The order of the writes is therefore part of the test.
void TestExpressPaths::existing()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    QCOMPARE(ExpressPaths::existing(folder, QStringLiteral("status.json")),
             folder + QStringLiteral("/.nolva/express/status.json"));
    file_tree::write(folder + QStringLiteral("/.express/status.json"), "{}");
    QCOMPARE(ExpressPaths::existing(folder, QStringLiteral("status.json")),
             folder + QStringLiteral("/.express/status.json"));
    file_tree::write(folder + QStringLiteral("/.nolva/express/status.json"), "{}");
    QCOMPARE(ExpressPaths::existing(folder, QStringLiteral("status.json")),
             folder + QStringLiteral("/.nolva/express/status.json"));
    QVERIFY(ExpressPaths::isDocsPath(QStringLiteral("docs/express")));
    QVERIFY(ExpressPaths::isDocsPath(QStringLiteral("docs/express/PLAN.md")));
    // The match has to end at a path separator or at the end of the text: "docs/expressions"
    // begins with "docs/express" but lies outside that folder.
    QVERIFY(!ExpressPaths::isDocsPath(QStringLiteral("docs/expressions")));
}

// Rows with equal columns must come back untouched. They put a letter before the dot, a letter or
// hyphen after the word, or have no dot at all, so a plain search and replace of "express" or
// ".express" would fail them.
void TestExpressPaths::legacyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixed");
    QTest::newRow("build file") << "Читай .express/BUILD.md."
                                << "Читай .nolva/express/BUILD.md.";
    QTest::newRow("folder in backticks") << "`.express`"
                                         << "`.nolva/express`";
    QTest::newRow("site.express") << "site.express"
                                  << "site.express";
    QTest::newRow("my-express") << "my-express"
                                << "my-express";
    QTest::newRow(".expressive") << ".expressive"
                                 << ".expressive";
    QTest::newRow(".express-x") << ".express-x"
                                << ".express-x";
}

void TestExpressPaths::legacyText()
{
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    QCOMPARE(ExpressPaths::fixText(text), fixed);
}

void TestExpressPaths::taskTexts()
{
    QTemporaryDir docs;
    const QString folder = folderWithMarker(docs);
    // One call covers four cases: PLAN.md moves to docs although a full stop follows it,
    // status.json stays, the bare folder name stays, and the legacy .express/evidence/a.png goes
    // straight to docs/express without stopping at .nolva.
    QCOMPARE(ExpressPaths::taskText(folder,
                                    QStringLiteral("Обнови .nolva/express/PLAN.md. И .nolva/express/status.json; "
                                                   "и `.nolva/express/` и .express/evidence/a.png")),
             QStringLiteral("Обнови docs/express/PLAN.md. И .nolva/express/status.json; и `.nolva/express/` и "
                            "docs/express/evidence/a.png"));
    QTemporaryDir plain;
    QCOMPARE(ExpressPaths::taskText(plain.path(), QStringLiteral(".nolva/express/PLAN.md")),
             QStringLiteral(".nolva/express/PLAN.md"));

    // An empty task stays empty: no sections are put in front of it, even with the flag set.
    QCOMPARE(ExpressPaths::taskPrompt(folder, QString(), true), QString());
    const QString prompt = ExpressPaths::taskPrompt(folder, QStringLiteral("Задание"), true);
    // The three checks fix the order: the paths section first, then the one on the verified set,
    // then the task itself at the very end.
    QVERIFY(prompt.startsWith(QStringLiteral("## Пути в текущей рабочей копии\n\nПлан, решения")));
    QVERIFY(prompt.contains(QStringLiteral("этого раздела.\n\n## Проверенный комплект редакции\n\nHelper уже")));
    QVERIFY(prompt.endsWith(QStringLiteral("через Helper.\n\nЗадание")));
    QCOMPARE(ExpressPaths::taskPrompt(plain.path(), QStringLiteral("Задание"), false), QStringLiteral("Задание"));
}

void TestExpressPaths::ignoreLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixed"); // empty: nothing to write
    QTest::newRow("already right") << ".nolva/*\n!.nolva/express/\n"
                                   << "";
    QTest::newRow("two old rules") << "a\n/.nolva/\nb\n!.nolva/express\n"
                                   << "a\n.nolva/*\n!.nolva/express/\nb\n";
    QTest::newRow("empty") << ""
                           << ".nolva/*\n!.nolva/express/\n";
    // An un-ignore of a single legacy file is kept with its leading slash and only its path is
    // renamed; the pair is then added at the end.
    QTest::newRow("legacy un-ignore from the top") << "!/.express/PLAN.md\n"
                                                   << "!/.nolva/express/PLAN.md\n.nolva/*\n!.nolva/express/\n";
}

void TestExpressPaths::ignoreLines()
{
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    const auto result = ExpressPaths::fixIgnore(text);
    // An empty column stands for "no result", not for an empty text. In the other branch a missing
    // result turns into an empty string and so fails the comparison.
    if (fixed.isEmpty())
        QVERIFY(!result);
    else
        QCOMPARE(result.value_or(QString()), fixed);
    // With false, lines that say nothing about .nolva come back as they are, whereas fixIgnore
    // adds the pair even to an empty text.
    QCOMPARE(ExpressPaths::fixIgnoreLines({QStringLiteral("x")}, false), QStringList{QStringLiteral("x")});
}

void TestExpressPaths::docsIgnore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixed");
    QTest::newRow("docs and /docs/*") << "docs\n/docs/*\n"
                                      << "docs/*\n!docs/express/\n";
    QTest::newRow("exception moved last") << "!docs/express/\ndocs/\nx\n"
                                          << "docs/*\nx\n!docs/express/\n";
    // The exception is added even when no rule mentions docs, and the unfinished last line gets
    // its line break first.
    QTest::newRow("nothing about docs") << "x"
                                        << "x\n!docs/express/\n";
}

void TestExpressPaths::docsIgnore()
{
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    QCOMPARE(ExpressPaths::fixDocsIgnore(text), fixed);
}

void TestExpressPaths::prepareMoves()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    file_tree::write(folder + QStringLiteral("/.nolva/express/PLAN.md"), "plan");
    file_tree::write(folder + QStringLiteral("/.nolva/express/evidence/a.png"), "png");
    file_tree::write(folder + QStringLiteral("/.nolva/express/status.json"), "{}");
    // REPORT.md lies in both places with the same bytes. That is no conflict: the move goes
    // through and the old copy is removed.
    file_tree::write(folder + QStringLiteral("/.nolva/express/REPORT.md"), "same");
    file_tree::write(folder + QStringLiteral("/docs/express/REPORT.md"), "same");
    ExpressPaths::prepareDocs(folder);
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/express/PLAN.md")), QByteArray("plan"));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/express/evidence/a.png")), QByteArray("png"));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/.nolva/express/PLAN.md")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/.nolva/express/REPORT.md")));
    // status.json is not a document, so it must survive the move in its old place.
    QVERIFY(QFile::exists(folder + QStringLiteral("/.nolva/express/status.json")));
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/express/.layout")), QByteArray("1\n"));
    QVERIFY(ExpressPaths::usesDocs(folder));
    // Running it again changes nothing.
    ExpressPaths::prepareDocs(folder);
    // By now PLAN.md exists only in docs, so a second run that treated the absent source as the
    // truth would lose it.
    QCOMPARE(file_tree::read(folder + QStringLiteral("/docs/express/PLAN.md")), QByteArray("plan"));
}

// The setup column picks the obstacle that prepareRefuses builds, and the message is compared
// whole, including the path at its end.
void TestExpressPaths::prepareRefuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("two versions") << "versions"
                                  << "Две разные версии документа Экспресса. Сверьте файлы перед переносом: PLAN.md";
    QTest::newRow("docs is a link") << "docs-link"
                                    << "Папка документов Экспресса находится по ссылке: docs";
    QTest::newRow("target folder is a link") << "evidence-link"
                                             << "Документ Экспресса находится по ссылке: docs/express/evidence";
}

void TestExpressPaths::prepareRefuses()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString folder = dir.path();
    // Every row starts with the same two movable documents, so a refusal caused by one of them can
    // be checked against the other.
    file_tree::write(folder + QStringLiteral("/.nolva/express/PLAN.md"), "mine");
    file_tree::write(folder + QStringLiteral("/.nolva/express/evidence/a.png"), "png");
    if (setup == QLatin1String("versions"))
        file_tree::write(folder + QStringLiteral("/docs/express/PLAN.md"), "theirs");
    if (setup == QLatin1String("docs-link"))
        QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/docs")));
    if (setup == QLatin1String("evidence-link")) {
        // docs/express is made as a real folder, so that evidence is the only link on the way.
        QDir().mkpath(folder + QStringLiteral("/docs/express"));
        QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/docs/express/evidence")));
    }
    // Taken after the obstacle is in place and before the call. Comparing with it later shows that
    // the refusal came before anything moved: in the evidence-link row PLAN.md has no conflict of
    // its own, yet it must still be in the old folder.
    const QStringList before = file_tree::files(folder);
    try {
        ExpressPaths::prepareDocs(folder);
        // Reached only if nothing was thrown; without it a call that wrongly succeeds would pass
        // over the message check.
        QFAIL("prepareDocs accepted the folder");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(file_tree::files(folder), before);
    // The list holds names only, so the content is checked separately to show that "theirs" did
    // not replace "mine".
    QCOMPARE(file_tree::read(folder + QStringLiteral("/.nolva/express/PLAN.md")), QByteArray("mine"));
    // In the two link rows this shows that no document was moved through the link.
    QVERIFY(QDir(outside.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestExpressPaths)
#include "tst_express_paths.moc"
