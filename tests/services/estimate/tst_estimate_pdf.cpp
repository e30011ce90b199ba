// test-kind: unit
#include "services/estimate/estimate_numbers.h"
#include "services/estimate/estimate_pdf.h"
#include "support/manual_clock.h"
#include "support/wizard_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace wizard_fixtures;

namespace {

// Returns an empty path when the open or a short write fails. The QFile closes and flushes in its
// destructor on return, so a poppler tool can then read the whole file. The directory must outlive
// the path, because QTemporaryDir deletes its contents when it is destroyed.
QString writeTemp(const QTemporaryDir &dir, const QByteArray &bytes, const QString &name = QStringLiteral("e.pdf"))
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// Takes the count from the "Pages:" line of pdfinfo. Output without that line gives 0, so a broken
// document fails the caller's page check instead of stopping here.
int pagesOf(const QString &path)
{
    const QString info = poppler(QStringLiteral("pdfinfo"), {path});
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace

class TstEstimatePdf : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A skip in initTestCase skips the whole class. Only pdftotext is looked up; pdfinfo and
        // pdffonts are taken to come with it.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("poppler-utils are not installed (scripts/deps installs them)");
    }

    // A run of unsafe signs becomes one space, so "Этап:/2" gives "Этап 2". Spaces that were
    // already there are kept: "ООО: Флора" ends up with two, one from the colon and its own. A
    // trailing control character leaves a space before the separator too.
    void fileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Смета"
                               << "Флора"
                               << "Смета — Флора — 2026-03-05.pdf";
        QTest::newRow("slash") << "Смета 1/2"
                               << "Флора"
                               << "Смета 1 2 — Флора — 2026-03-05.pdf";
        QTest::newRow("colon and slash") << "Этап:/2"
                                         << "Флора"
                                         << "Этап 2 — Флора — 2026-03-05.pdf";
        QTest::newRow("every unsafe sign") << "a\\b*c?d\"e<f>g|h"
                                           << "p"
                                           << "a b c d e f g h — p — 2026-03-05.pdf";
        QTest::newRow("control characters") << "new\nline\ttab\x01"
                                            << "p"
                                            << "new line tab  — p — 2026-03-05.pdf";
        QTest::newRow("project with colon") << "Смета"
                                            << "ООО: Флора"
                                            << "Смета — ООО  Флора — 2026-03-05.pdf";
    }
    void fileName()
    {
        QFETCH(QString, title);
        QFETCH(QString, project);
        QFETCH(QString, name);
        QCOMPARE(EstimatePdf::fileName(title, project, QDateTime(QDate(2026, 3, 5), QTime(9, 7))), name);
    }

    void longNameIsCutAtACharacter()
    {
        // Each letter takes two bytes in UTF-8, so the title alone is 600 bytes. The emoji in the
        // project is a surrogate pair, which a cut by QChar could split.
        const QString title(300, QChar(u'ж'));
        const QString name
            = EstimatePdf::fileName(title, QStringLiteral("Проект 🌷"), QDateTime(QDate(2026, 3, 5), QTime(9, 7)));
        // Common Linux file systems limit a name to 255 bytes, not characters. The lower bound of
        // 250 catches a cut that throws away more than it has to.
        QVERIFY(name.toUtf8().size() <= 255);
        QVERIFY(name.toUtf8().size() >= 250);
        QVERIFY(name.endsWith(".pdf"));
        QVERIFY(name.startsWith(QString(20, QChar(u'ж'))));
        // Whole characters only: the name reads back from its bytes unchanged.
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
        QVERIFY(!name.contains(QChar::ReplacementCharacter));
    }

    // A missing title and one of spaces only both fall back to the default word.
    void titleDefaults()
    {
        QCOMPARE(EstimatePdf::titleOf({}), QString("Смета"));
        QCOMPARE(EstimatePdf::titleOf({{"title", "  "}}), QString("Смета"));
        QCOMPARE(EstimatePdf::titleOf({{"title", "Доп. работы"}}), QString("Доп. работы"));
    }

    void fontChoice()
    {
        QVERIFY(!EstimatePdf::font({"/nonexistent/a.ttf", "C:\\Windows\\Fonts\\arial.ttf"}));
        QTemporaryDir dir;
        const QString unreadable = dir.filePath("locked.ttf");
        QFile f(unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a font");
        f.close();
        // Without the read permission an ordinary user cannot open the file. Root still can, but
        // then the content is no font, so the candidate has to be passed over either way.
        QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
        // Candidates are tried in order and the family name of the first usable one is returned.
        // This needs the DejaVu font installed at exactly this path.
        const auto family = EstimatePdf::font({unreadable, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
        QVERIFY(family);
        QCOMPARE(*family, QString("DejaVu Sans"));
        // The candidate lists hold paths of several platforms at once, whatever system the test
        // runs on.
        QVERIFY(EstimatePdf::regularFonts().contains("C:\\Windows\\Fonts\\arial.ttf"));
        QCOMPARE(EstimatePdf::boldFonts().first(), QString("/System/Library/Fonts/Supplemental/Arial Bold.ttf"));
    }

    void longEstimateReadsBack()
    {
        // Every third row, from i = 0, is a fixed price of 5000 with zero hours; the others have
        // 2.5 hours. Every fourth row has its own rate of 4000, the rest rely on the estimate's
        // rate. Printed row numbers are i + 1.
        QJsonArray rows;
        for (int i = 0; i < 300; ++i)
            rows.append(row(QStringLiteral("Работа %1").arg(i + 1), i % 3 == 0 ? QJsonValue(0) : QJsonValue(2.5),
                            i % 4 == 0 ? QJsonValue(4000) : QJsonValue(), i % 3 == 0 ? QJsonValue(5000) : QJsonValue(),
                            i == 1 ? QStringLiteral("Лицензия 5000 ₽ в год") : QString()));
        // The total price here is not the sum of the rows, which would be 1 750 000 at these
        // rates. Finding 1 234 567,50 in the text therefore proves that the document prints the
        // given totals.
        const QJsonObject estimate{{"title", "Смета на разработку"},
                                   {"version", 3},
                                   {"rate", "2 000"},
                                   {"rows", rows},
                                   {"totals", QJsonObject{{"hours", 500}, {"price", 1234567.5}}},
                                   {"assumptions", QJsonArray{"Хостинг 900₽ в месяц", 42}}};
        const QDateTime at(QDate(2026, 3, 5), QTime(9, 7));
        const QByteArray pdf = EstimatePdf::build(estimate, at, QStringLiteral("Флора"), QStringLiteral("черновик"));
        QVERIFY(pdf.startsWith("%PDF"));
        QTemporaryDir dir;
        const QString path = writeTemp(dir, pdf);
        const int pages = pagesOf(path);
        QVERIFY2(pages >= 5, qPrintable(QString::number(pages)));

        // The -layout option keeps the cells of a table row on one line, which the row patterns
        // below depend on.
        const QString text = poppler("pdftotext", {"-layout", "-enc", "UTF-8", path, "-"});
        QVERIFY(text.contains("Смета на разработку"));
        QVERIFY(text.contains("Проект: Флора"));
        QVERIFY(text.contains("Статус: черновик · версия 3"));
        QVERIFY(text.contains("Выгружено: 05.03.2026, 09:07"));
        // The two parts of the column head are looked up apart, so a line break between them does
        // not matter.
        QVERIFY(text.contains("Ставка,"));
        QVERIFY(text.contains("руб./ч"));
        // The total cell is narrow: the amount may wrap inside it.
        QString squeezed = text;
        squeezed.remove(QRegularExpression("\\s"));
        QVERIFY(squeezed.contains("Итого5001234567,50руб."));
        QVERIFY(text.contains("Лицензия 5000 руб. в год"));
        QVERIFY(text.contains("Допущения"));
        // The rouble sign is written out as "руб.", and a space is put in when the amount touches
        // the sign. An assumption that is a number is printed as its text.
        QVERIFY(text.contains("• Хостинг 900 руб. в месяц"));
        QVERIFY(text.contains("• 42"));
        // A timed row at the default rate (from its text form "2 000") and
        // one at its own rate, and a fixed price with empty hours and rate.
        QVERIFY(text.contains(QRegularExpression("\\n\\s*2\\s+Работа 2\\s+2,50\\s+2 000\\s+5 000\\s")));
        QVERIFY(text.contains(QRegularExpression("\\n\\s*5\\s+Работа 5\\s+2,50\\s+4 000\\s+10 000\\s")));
        QVERIFY(text.contains(QRegularExpression("\\n\\s*4\\s+Работа 4\\s+5 000\\s")));
        QCOMPARE(text.count("Работы"), 1); // the head row is not repeated

        // pdftotext ends each page with a form feed, so the empty piece after the last one must be
        // dropped for the sizes to agree.
        const QStringList pageTexts = text.split(QChar('\f'), Qt::SkipEmptyParts);
        QCOMPARE(pageTexts.size(), pages);
        for (int p = 0; p < pages; ++p)
            QVERIFY2(pageTexts.at(p).contains(
                         QStringLiteral("Смета на разработку · Флора · стр. %1 из %2").arg(p + 1).arg(pages)),
                     qPrintable(QString::number(p + 1)));

        const QString fonts = poppler("pdffonts", {path});
        QVERIFY2(fonts.contains("DejaVuSans"), qPrintable(fonts));
        QVERIFY2(fonts.contains("DejaVuSans-Bold"), qPrintable(fonts));
        // The first two lines of pdffonts are the heading and its rule. The pattern wants "yes" in
        // the embedded column, accepts either value for subset and Unicode, and is anchored by the
        // object number after them.
        for (const QString &line : fonts.split('\n').mid(2))
            if (!line.trimmed().isEmpty())
                QVERIFY2(line.contains(QRegularExpression("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+")), qPrintable(line));
    }

    void missingKeysGiveDefaults()
    {
        // The text among the rows is not an object and must not stop the build.
        const QJsonObject estimate{{"rows", QJsonArray{row("Сборка", 10), "не позиция", row("Лицензия", 0, {}, 700)}}};
        QTemporaryDir dir;
        const QString path
            = writeTemp(dir, EstimatePdf::build(estimate, QDateTime(QDate(2026, 1, 2), QTime(3, 4)), "П", "черновик"));
        const QString text = poppler("pdftotext", {"-layout", "-enc", "UTF-8", path, "-"});
        QVERIFY(text.contains("Смета"));
        QVERIFY(text.contains("версия 1"));
        // Missing totals print as 0 and are not worked out from the rows, which would give 30 700.
        // The 30 000 below is 10 hours at the default rate of 3000.
        QVERIFY2(text.contains(QRegularExpression("Итого\\s+0\\s+0\\s+руб\\.")), qPrintable(text));
        QVERIFY(text.contains("30 000"));
        QVERIFY(!text.contains("Допущения"));
        QVERIFY(text.contains("Смета · П · стр. 1 из 1"));
    }

    void hostileInputStillGivesADocument()
    {
        QJsonArray rows;
        // 600 positions here (the benchmark writes 10,000).
        for (int i = 0; i < 600; ++i)
            rows.append(QJsonObject{{"title", i % 2 ? QStringLiteral("a/b:c\x01") : QString(300, QChar(u'щ'))},
                                    {"hours", i % 3 == 0 ? QJsonValue("abc") : QJsonValue(-1)},
                                    {"rate", "x"},
                                    {"price", QStringLiteral("15 000")}});
        const QJsonObject estimate{{"title", QString(300, QChar(u'й')) + "/:"}, {"rows", rows}, {"totals", "нет"}};
        QTemporaryDir dir;
        const QString path = writeTemp(dir, EstimatePdf::build(estimate, QDateTime::currentDateTime(), "p", "x"));
        // pagesOf() gives 0 for a file that pdfinfo cannot read, so this also checks that the
        // result is a valid document.
        QVERIFY(pagesOf(path) > 10);
    }

    void saveCreatesDownloadsAndReplaces()
    {
        QTemporaryDir home;
        // HOME is changed for the whole process so that the downloads folder falls inside the
        // temporary directory. It has to be put back before the first QVERIFY, since a failed
        // check returns from the method at once.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        ManualClock clock(QDateTime(QDate(2026, 3, 5), QTime(9, 7)));
        const QJsonObject estimate = wizard_fixtures::estimate("e1", "draft");
        QString first, second;
        // Exceptions are swallowed so that HOME is restored in any case. A failed save leaves its
        // path empty and shows up in the checks below.
        try {
            first = EstimatePdf::save(estimate, "Флора", "черновик");
            // Two hours later it is 11:07 on the same day. The name holds only the day, so the
            // second save meets the first file and must replace it.
            clock.advance(std::chrono::hours(2));
            second = EstimatePdf::save(estimate, "Флора", "черновик");
        } catch (...) {
        }
        qputenv("HOME", oldHome);
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        Q_UNUSED(downloads);
        QVERIFY(!first.isEmpty());
        QCOMPARE(first, second);
        QVERIFY2(first.startsWith(home.path() + "/Downloads/"), qPrintable(first));
        QCOMPARE(QFileInfo(first).fileName(), QString("Смета на разработку — Флора — 2026-03-05.pdf"));
        QCOMPARE(QDir(QFileInfo(first).path()).entryList(QDir::Files).size(), 1);
        QVERIFY(pagesOf(first) == 1);
    }
};

// Qt needs a GUI application object for fonts, so the guiless main used by the other tests would
// not do here.
QTEST_MAIN(TstEstimatePdf)
#include "tst_estimate_pdf.moc"
