// Splitting Markdown into sections and finding a section path: the
// normalisation, the heading rules (fences, indents, seven hashes, "#word",
// CRLF, a byte order mark, no-break spaces) and the lookup by title and
// enclosing heading; over fixture files the sections give the text back.
#include "services/documents/document_sections.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

using Sections = QList<DocumentSection>;
// Declaring the element type is enough for QList<DocumentSection> to be a metatype too, which
// addColumn and QFETCH need to carry a whole list in a data row.
Q_DECLARE_METATYPE(DocumentSection)

namespace {

// Opens without the Text flag, so CRLF line ends reach the splitter unchanged. A missing file
// stops the whole run through qFatal, so a test never goes on with an empty text.
QString fixture(const QString &name)
{
    QFile file(QStringLiteral(NOLVA_TEST_DATA_DIR "/documents/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// Undoes the split: a section's text leaves out the newline just before the next heading, so one
// newline goes back between neighbours and none is added after the last.
QString joined(const Sections &sections)
{
    QStringList texts;
    for (const DocumentSection &s : sections)
        texts << s.text;
    return texts.join(QLatin1Char('\n'));
}

// The sectionIndex rows count on these positions: 0 Заказчик, 1 its Роли, 2 Исполнитель, 3 its
// Роли, 4 "Требования.", 5 "3. Требования". Adding or moving a heading here shifts the expected
// indexes.
const QString roles = QStringLiteral("# Заказчик\n## Роли\nзаказчик\n# Исполнитель\n## Роли\nисполнитель\n"
                                     "# Требования.\n## 3. Требования\n");

} // namespace

class TestDocumentSections : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests and turns QStandardPaths to its test locations, away from the
    // user's own folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void norm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normed");
        QTest::newRow("spaces and colon") << "  Роли и  права: "
                                          << "роли и права";
        // One closing mark is taken off, not the whole run: three points become two.
        QTest::newRow("one point less") << "Итог..."
                                        << "итог..";
        // The trailing spaces have to go before the point is looked for, or it would not be the
        // last character and would stay.
        QTest::newRow("point then spaces") << "Цели.   "
                                           << "цели";
        // A colon is dropped at the end only; inside the title it is part of the name.
        QTest::newRow("colon inside stays") << "Цели: этап"
                                            << "цели: этап";
        QTest::newRow("no-break and tab") << "A\u00a0\tB"
                                          << "a b";
        QTest::newRow("byte order mark") << "\ufeffЗаголовок"
                                         << "заголовок";
        QTest::newRow("next line trimmed") << "\u0085Роли\u0085"
                                           << "роли";
        QTest::newRow("cyrillic capitals") << "ЁЛКА"
                                           << "ёлка";
        // The colon goes and the point before it stays, so the removal is not repeated on its own
        // result.
        QTest::newRow("only one mark") << ".:"
                                       << ".";
        QTest::newRow("empty") << ""
                               << "";
    }
    void norm()
    {
        QFETCH(QString, text);
        QFETCH(QString, normed);
        QCOMPARE(DocumentSections::norm(text), normed);
    }

    void split_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<Sections>("sections");
        // Each expected section is written as level, text, title. Level 0 with an empty title
        // stands for text before the first heading.
        QTest::newRow("empty") << "" << Sections{};
        QTest::newRow("blank lines") << "\n  \n\t\n" << Sections{};
        QTest::newRow("intro and heading") << "intro\n# A\ntext" << Sections{{0, "intro", ""}, {1, "# A\ntext", "A"}};
        // Blank lines ahead of the first heading make no level 0 section, so the list starts at
        // the heading itself.
        QTest::newRow("blank lead dropped") << "\n\n# A\ntext" << Sections{{1, "# A\ntext", "A"}};
        QTest::newRow("fence hides a heading")
            << "```\n# not a heading\n```\n## B" << Sections{{0, "```\n# not a heading\n```", ""}, {2, "## B", "B"}};
        // With no closing fence everything to the end counts as code, so "# B" and "## C" stay in
        // the text of section A.
        QTest::newRow("unclosed fence hides the rest")
            << "# A\n```\n# B\n## C" << Sections{{1, "# A\n```\n# B\n## C", "A"}};
        // The title is trimmed, but the text keeps the heading line's indent and trailing spaces,
        // which giving the text back depends on.
        QTest::newRow("indented heading")
            << "   \n   ### Indented   \nx" << Sections{{3, "   ### Indented   \nx", "Indented"}};
        QTest::newRow("indented fence") << "  ```\n# no\n  ```\n# yes"
                                        << Sections{{0, "  ```\n# no\n  ```", ""}, {1, "# yes", "yes"}};
        // None of the four lines is a heading: no space after the hash, too many hashes, and twice
        // no title after them. Together they stay one level 0 section.
        QTest::newRow("hash word, seven, bare")
            << "#word\n####### seven\n#\n###   " << Sections{{0, "#word\n####### seven\n#\n###   ", ""}};
        QTest::newRow("six hashes") << "###### six" << Sections{{6, "###### six", "six"}};
        // Lines are cut at the newline alone, so the carriage return stays at the end of the first
        // text but not in the title. The last section keeps its final newline, since no heading
        // follows it.
        QTest::newRow("crlf") << "# A\r\nx\r\n## B\r\n" << Sections{{1, "# A\r\nx\r", "A"}, {2, "## B\r\n", "B"}};
        QTest::newRow("byte order mark") << "\ufeff# A\nx" << Sections{{1, "\ufeff# A\nx", "A"}};
        // A no-break space serves as the gap after the hashes and is trimmed from the title's end,
        // while the text keeps both.
        QTest::newRow("no-break space after hashes")
            << "#\u00a0Итог\u00a0" << Sections{{1, "#\u00a0Итог\u00a0", "Итог"}};
        // "# A" is still a heading between tildes, so the opening tildes become a level 0 section
        // and the closing ones belong to A.
        QTest::newRow("tilde fence does not count")
            << "~~~\n# A\n~~~" << Sections{{0, "~~~", ""}, {1, "# A\n~~~", "A"}};
        QTest::newRow("empty heading section kept") << "# A\n# B" << Sections{{1, "# A", "A"}, {1, "# B", "B"}};
    }
    void split()
    {
        QFETCH(QString, markdown);
        QFETCH(Sections, sections);
        const Sections got = DocumentSections::splitByHeadings(markdown);
        // A failed QCOMPARE leaves the function, so the sizes are compared first to keep at(i)
        // within both lists.
        QCOMPARE(got.size(), sections.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).level, sections.at(i).level);
            QCOMPARE(got.at(i).title, sections.at(i).title);
            QCOMPARE(got.at(i).text, sections.at(i).text);
        }
    }

    void fixturesGiveTheTextBack_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("titles");
        // The number of characters dropped from the start of the file because they stand before
        // the first section.
        QTest::addColumn<int>("lead");
        QTest::newRow("crlf, bom, no-break")
            << "sections-crlf.md" << QStringList{"Бриф", "Цели", "С отступом", "Итог"} << 0;
        QTest::newRow("blank lead") << "sections-lead.md" << QStringList{"Заказчик", "Роли", "Исполнитель", "Роли"}
                                    << 6;
        QTest::newRow("unclosed fence") << "sections-unclosed.md" << QStringList{"", "A"} << 0;
    }
    void fixturesGiveTheTextBack()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, titles);
        QFETCH(int, lead);
        const QString text = fixture(file);
        const Sections sections = DocumentSections::splitByHeadings(text);
        QStringList got;
        for (const DocumentSection &s : sections)
            got << s.title;
        QCOMPARE(got, titles);
        QCOMPARE(joined(sections), text.mid(lead));
        // Makes sure that the skipped lead is only whitespace; otherwise a larger lead in the data
        // row could hide lost text.
        QVERIFY(text.left(lead).trimmed().isEmpty());
    }

    void sectionIndex_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("index");
        // A path that leads to no section gives -1, and so does one whose parts are all empty, as
        // in the next row.
        QTest::newRow("empty path") << roles << "" << -1;
        QTest::newRow("separators only") << roles << " / > / " << -1;
        QTest::newRow("names nothing") << roles << "Прочее / Сроки" << -1;
        QTest::newRow("parent picks the second") << roles << "Исполнитель / Роли" << 3;
        QTest::newRow("alone the first") << roles << "Роли" << 1;
        // The parent only chooses between matching titles. When no match lies under it, the first
        // match is still returned rather than -1.
        QTest::newRow("unknown parent the first") << roles << "Прочее / Роли" << 1;
        QTest::newRow("angle separator") << roles << "Исполнитель>Роли" << 3;
        QTest::newRow("angle with spaces") << roles << "Исполнитель  >  роли" << 3;
        // Only the part right before the last is used as the parent. Had Исполнитель counted, the
        // answer would be 3.
        QTest::newRow("earlier parts ignored") << roles << "Исполнитель / Заказчик / Роли" << 1;
        QTest::newRow("parent by substring") << roles << "полни / Роли" << 3;
        // Both sides are normalised: the path loses its colon and heading 4 its point, so they are
        // equal.
        QTest::newRow("colon and point") << roles << "требования:" << 4;
        // No title equals "сроки", so the one that contains it, "3. Сроки", is taken.
        QTest::newRow("substring when none equal") << "# Цели\n## 3. Сроки\n"
                                                   << "Сроки" << 1;
        // A slash separates parts only with spaces around it. Cut in two, this path would look for
        // "b" and find section 1.
        QTest::newRow("slash without spaces") << "# a/b\n# b"
                                              << "a/b" << 0;
        QTest::newRow("slash without spaces is one part") << "# b\n# a/b"
                                                          << "a/b" << 1;
        // The introduction contains the word and comes first, yet it has no heading to match, so
        // the answer is 1.
        QTest::newRow("level 0 never") << "intro Роли\n# Роли"
                                       << "Роли" << 1;
        QTest::newRow("no enclosing heading passed over") << "## Роли\n# Исполнитель\n## Роли"
                                                          << "Исполнитель / Роли" << 2;
        // The second Роли is enclosed by X, since Y is on its own level. No match has Y as parent,
        // so the lookup falls back to the first Роли at 1.
        QTest::newRow("same level is not enclosing") << "# Z\n## Роли\n# X\n## Y\n## Роли"
                                                     << "Y / Роли" << 1;
    }
    void sectionIndex()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, path);
        QFETCH(int, index);
        QCOMPARE(DocumentSections::sectionIndex(DocumentSections::splitByHeadings(markdown), path), index);
    }
};

// Runs the tests under a QCoreApplication, with no GUI. The moc include below is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDocumentSections)
#include "tst_document_sections.moc"
