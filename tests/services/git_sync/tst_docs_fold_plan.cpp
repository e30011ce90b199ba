// The plan of folding a differently cased documents folder into docs/, read
// from git's tree listing, and the names of second copies.
#include "services/git_sync/docs_fold.h"

#include <QTest>

namespace {
// Mode and size are the same for every entry, so the plans below depend on path and object alone.
// Equal object strings stand for equal content.
TreeEntry entry(const QString &path, const QString &object)
{
    return TreeEntry{QStringLiteral("100644"), object, 1, path};
}
} // namespace

// These tests need no repository: they feed listings and hand-made entries straight to the parser,
// the planner, the naming and the index text.
class TestDocsFoldPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse();
    void plans();
    void secondCasedFolder();
    void names_data();
    void names();
    void indexInfo();
};

void TestDocsFoldPlan::parse()
{
    // Four lines give three entries, as the one without a tab is skipped. The size column is
    // padded with spaces, and a submodule has a dash there.
    const QString lines = QStringLiteral("100644 blob aaa     12\tdocs/a.md\n160000 commit bbb       -\tDocs/sub\n"
                                         "no tab line\n100644 blob ccc 5\tDocs/with\ttab.md\n");
    const auto entries = TreeEntry::parse(lines);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0),
             (TreeEntry{QStringLiteral("100644"), QStringLiteral("aaa"), 12, QStringLiteral("docs/a.md")}));
    // The dash of the submodule line is read as size 0.
    QCOMPARE(entries.at(1).size, 0);
    // Only the first tab ends the columns; a later one belongs to the file name.
    QCOMPARE(entries.at(2).path, QStringLiteral("Docs/with\ttab.md"));

    // With the second argument true, records end in NUL instead of a newline. A newline or a quote
    // inside a name is then taken as it stands, not as a separator or as quoting.
    const QString nul = QStringLiteral("100644 blob aaa 3\tDocs/a\nb.md") + QChar(u'\0')
        + QStringLiteral("100644 blob ddd 4\tDOCS/\"q\".md") + QChar(u'\0');
    const auto zEntries = TreeEntry::parse(nul, true);
    QCOMPARE(zEntries.size(), 2);
    QCOMPARE(zEntries.at(0).path, QStringLiteral("Docs/a\nb.md"));
    QCOMPARE(zEntries.at(1).path, QStringLiteral("DOCS/\"q\".md"));
}

void TestDocsFoldPlan::plans()
{
    // One move, no question.
    DocsFold move = planDocsFold({entry("docs/a.md", "1"), entry("Docs/b.md", "2"), entry("src/x.c", "3")});
    QCOMPARE(move.folders, QStringList{QStringLiteral("Docs")});
    QCOMPARE(move.moves.size(), 1);
    // Each move pairs the source entry with its target path, so the object can be written to the
    // new place without reading the file.
    QCOMPARE(move.moves.at(0).second, QStringLiteral("docs/b.md"));
    QVERIFY(move.conflicts.isEmpty() && move.drops.isEmpty());

    // Same content: dropped, the folder still named.
    DocsFold drop = planDocsFold({entry("docs/a.md", "1"), entry("Docs/a.md", "1")});
    QCOMPARE(drop.folders, QStringList{QStringLiteral("Docs")});
    QCOMPARE(drop.drops.size(), 1);
    QVERIFY(drop.moves.isEmpty());

    // Different content under a name that differs in case: a conflict keyed by the docs/ path.
    DocsFold conflict = planDocsFold({entry("docs/Spec.md", "1"), entry("Docs/spec.md", "2")});
    QCOMPARE(conflict.conflicts.size(), 1);
    QCOMPARE(conflict.conflicts.at(0).path, QStringLiteral("docs/Spec.md"));
    QCOMPARE(conflict.conflicts.at(0).otherEntry.path, QStringLiteral("Docs/spec.md"));

    // A top-level file named DOCS and the docs folder itself are no fold.
    DocsFold none = planDocsFold({entry("DOCS", "1"), entry("docs/x", "2"), entry("documents/y", "3")});
    QVERIFY(!none.needed());
}

void TestDocsFoldPlan::secondCasedFolder()
{
    const DocsFold plan = planDocsFold(
        {entry("Docs/a.md", "1"), entry("DOCS/a.md", "1"), entry("Docs/b.md", "2"), entry("DOCS/b.md", "3")});
    // The folders keep the order in which the listing first shows them.
    QCOMPARE(plan.folders, (QStringList{QStringLiteral("Docs"), QStringLiteral("DOCS")}));
    // Equal to the file already claimed: dropped; different: kept under its folder's name.
    QCOMPARE(plan.drops.size(), 1);
    QCOMPARE(plan.drops.at(0).path, QStringLiteral("DOCS/a.md"));
    QCOMPARE(plan.moves.size(), 3);
    QCOMPARE(plan.moves.at(2).first.path, QStringLiteral("DOCS/b.md"));
    QCOMPARE(plan.moves.at(2).second, QStringLiteral("docs/b (DOCS).md"));
}

void TestDocsFoldPlan::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("extension") << "docs/Plan.md"
                               << "Docs"
                               << "docs/Plan (Docs).md";
    // A leading dot does not start an extension, so the suffix goes to the end and not in front of
    // .env.
    QTest::newRow("dot file") << "docs/.env"
                              << "Docs"
                              << "docs/.env (Docs)";
    QTest::newRow("no extension") << "docs/README"
                                  << "DOCS"
                                  << "docs/README (DOCS)";
    // Only a dot in the last component counts; splitting at the one in v1.2 would rename the
    // folder.
    QTest::newRow("dot in folder") << "docs/v1.2/notes"
                                   << "Docs"
                                   << "docs/v1.2/notes (Docs)";
}

void TestDocsFoldPlan::names()
{
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(QString, name);
    QCOMPARE(keepBothName(path, source), name);
}

void TestDocsFoldPlan::indexInfo()
{
    const DocsFold plan
        = planDocsFold({entry("docs/Spec.md", "a1"), entry("Docs/spec.md", "b2"), entry("Docs/new.md", "c3"),
                        entry("docs/same", "d4"), entry("Docs/same", "d4")});
    // In the input of git update-index --index-info, mode 0 removes a path from the index.
    const QByteArray zero = "0 0000000000000000000000000000000000000000\t";
    // Moves come first, each as a removal followed by an addition, then drops, then conflicts. The
    // NUL is appended as a char, because inside a string literal it would end the text early.
    QByteArray expected = zero + "Docs/new.md" + '\0' + "100644 c3\tdocs/new.md" + '\0' + zero + "Docs/same" + '\0'
        + zero + "Docs/spec.md" + '\0';
    // With no answer for the conflict only Docs/spec.md is removed, so docs/Spec.md keeps object
    // a1.
    QCOMPARE(docsFoldIndexInfo(plan, {}), expected);
    // Other puts object b2 at the existing docs/ path and so replaces a1; Both, below, adds it
    // under the second name and leaves a1 alone.
    QCOMPARE(docsFoldIndexInfo(plan, {{QStringLiteral("docs/Spec.md"), DocsKeep::Other}}),
             expected + "100644 b2\tdocs/Spec.md" + '\0');
    QCOMPARE(docsFoldIndexInfo(plan, {{QStringLiteral("docs/Spec.md"), DocsKeep::Both}}),
             expected + "100644 b2\tdocs/Spec (Docs).md" + '\0');
}

QTEST_GUILESS_MAIN(TestDocsFoldPlan)
#include "tst_docs_fold_plan.moc"
