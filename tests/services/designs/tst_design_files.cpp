// The files and ids of design builds: what a layout's zip takes (regular
// files only, no hidden parts, no links), what a bundle may write
// (hand-made hostile zips: parent parts, absolute names, links, links
// planted in the target, too many entries, too much content), component
// folder names, letters, batch ids and the stage line.
#include "core/test_resets.h"
#include "services/designs/design_files.h"
#include "services/designs/design_service.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using zip_fixture::Entry;
using Files = QMap<QString, QByteArray>;

// Lets a QVariant carry the entry list, which QTest::addColumn and QFETCH need for the "entries"
// column of unzipTo.
Q_DECLARE_METATYPE(QList<Entry>)

class TestDesignFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Maps each path relative to the root to its content, so one comparison finds missing, extra
    // and changed files. Empty folders do not show up in it.
    static Files onDisk(const QString &root)
    {
        Files out;
        for (const QString &f : file_tree::files(root))
            out.insert(f, file_tree::read(root + u'/' + f));
        return out;
    }
    // Gives the exception's message, or an empty string when nothing was thrown, so callers read
    // an empty result as success. Anything not derived from std::exception passes through and is
    // not caught here.
    static QString caught(std::function<void()> fn)
    {
        try {
            fn();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest calls this before each data row as well as before each plain test, so rows may reuse
    // names such as "layout" and "target" without meeting each other's files.
    void init()
    {
        TestResets::resetAll();
        QVERIFY(dir.isValid());
        // QDir::System is what makes the listing include links whose target does not exist.
        for (const QString &name : QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            const QString path = dir.filePath(name);
            // The link test comes first because isDir() follows links. A link to a folder has to
            // be removed as a link, not emptied as a folder.
            if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
                QFile::remove(path);
            else
                QDir(path).removeRecursively();
        }
    }

    void zipFolder_data()
    {
        QTest::addColumn<Files>("written");
        QTest::addColumn<QStringList>("links"); // "name>target", target relative to the test folder
        QTest::addColumn<Files>("zipped");
        // The empty picture is expected back with empty content: a file of zero bytes is still
        // packed.
        const Files plain{{"index.html", "<html>"}, {"css/site.css", "a{}"}, {"img/empty.png", ""}};
        QTest::newRow("plain tree") << plain << QStringList{} << plain;
        // One part starting with a dot is enough to leave a file out, be it a folder or the name
        // itself: "a/.env/key" goes because of ".env". A dot inside a part is harmless, so
        // "a/b.c/ok.txt" stays.
        QTest::newRow("dot paths") << Files{{"index.html", "<html>"}, {".DS_Store", "x"},  {".git/config", "x"},
                                            {"css/.hidden", "x"},     {"a/.env/key", "x"}, {"a/b.c/ok.txt", "ok"}}
                                   << QStringList{} << Files{{"index.html", "<html>"}, {"a/b.c/ok.txt", "ok"}};
        // Covers a link to a file outside, to a file inside the layout, to a folder and to
        // nothing. All four are left out, even the one whose target is packed anyway.
        QTest::newRow("links") << Files{{"index.html", "<html>"}}
                               << QStringList{"layout/key>secret/key.pem", "layout/inner>layout/index.html",
                                              "layout/dir>secret", "layout/dangling>nowhere"}
                               << Files{{"index.html", "<html>"}};
        QTest::newRow("empty") << Files{} << QStringList{} << Files{};
    }
    void zipFolder()
    {
        QFETCH(Files, written);
        QFETCH(QStringList, links);
        QFETCH(Files, zipped);
        const QString layout = dir.filePath("layout");
        QVERIFY(QDir().mkpath(layout));
        // Lies beside the layout, not in it, so its content can only get into the zip if a link is
        // followed.
        file_tree::write(dir.filePath("secret/key.pem"), "PRIVATE KEY");
        for (auto it = written.begin(); it != written.end(); ++it)
            file_tree::write(layout + u'/' + it.key(), it.value());
        // QFile::link takes the target first and the link's name second, the reverse of the
        // "name>target" form. The links come after the files and do not need an existing target,
        // which "layout/dangling" relies on.
        for (const QString &link : links)
            QVERIFY(QFile::link(dir.filePath(link.section(u'>', 1)), dir.filePath(link.section(u'>', 0, 0))));
        const QByteArray bytes = awaitTask(DesignService::zipFolder(layout));
        QCOMPARE(zip_fixture::read(bytes), zipped);
        // The same folder packs to the same bytes.
        QCOMPARE(awaitTask(DesignService::zipFolder(layout)), bytes);
    }

    void zipMissingFolder()
    {
        // A folder that does not exist is an error, unlike an existing empty one, which packs to a
        // zip without entries.
        const QString error = caught([this] { awaitTask(DesignService::zipFolder(dir.filePath("none"))); });
        QVERIFY2(error.startsWith("Не удалось упаковать макет"), qPrintable(error));
    }

    void unzipTo_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("planted"); // links placed in the target first: "name>target"
        QTest::addColumn<Files>("written");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << QList<Entry>{{"index.html", "<html>"}, {"css/", {}, Entry::Dir}, {"css/a.css", "a"}}
                               << QStringList{} << Files{{"index.html", "<html>"}, {"css/a.css", "a"}} << "";
        // Backslashes count as separators, and "." or empty parts drop out: "./a/./b.txt" becomes
        // "a/b.txt" and "c//d.txt" becomes "c/d.txt".
        QTest::newRow("backslashes and dots")
            << QList<Entry>{{"img\\hero.png", "png"}, {"./a/./b.txt", "b"}, {"c//d.txt", "d"}} << QStringList{}
            << Files{{"img/hero.png", "png"}, {"a/b.txt", "b"}, {"c/d.txt", "d"}} << "";
        // A name with a parent part costs only its own entry; the rest of the bundle is still
        // written and no error is raised. The backslash form is treated the same way.
        QTest::newRow("parent parts") << QList<Entry>{{"../evil.txt", "x"},
                                                      {"a/../../evil2.txt", "x"},
                                                      {"..\\evil3.txt", "x"},
                                                      {"ok.txt", "ok"}}
                                      << QStringList{} << Files{{"ok.txt", "ok"}} << "";
        // Absolute names are skipped, not made relative: no "tmp/abs.txt" is expected inside the
        // target.
        QTest::newRow("absolute names") << QList<Entry>{{"/tmp/abs.txt", "x"}, {"\\abs2.txt", "x"}, {"ok.txt", "ok"}}
                                        << QStringList{} << Files{{"ok.txt", "ok"}} << "";
        // The link entry "up" is not created, so "up/evil.txt" lands in an ordinary folder of that
        // name. Were the link made, "../.." from target/previous would lead to the test folder,
        // and the last check of unzipTo() looks for evil.txt there.
        QTest::newRow("link entries") << QList<Entry>{{"up", {}, Entry::Link, "../.."},
                                                      {"up/evil.txt", "x"},
                                                      {"key", {}, Entry::Link, "/etc/passwd"},
                                                      {"ok.txt", "ok"}}
                                      << QStringList{} << Files{{"ok.txt", "ok"}, {"up/evil.txt", "x"}} << "";
        // "out" leads to an existing folder and "file.txt" to a file that does not exist yet, so
        // writing through either would leave something in "outside". Both entries are skipped
        // without an error.
        QTest::newRow("links planted in the target")
            << QList<Entry>{{"out/evil.txt", "x"}, {"file.txt", "x"}, {"ok.txt", "ok"}}
            << QStringList{"out>outside", "file.txt>outside/file.txt"} << Files{{"ok.txt", "ok"}} << "";
        QList<Entry> many;
        // The <= makes one entry more than the limit.
        for (int i = 0; i <= DesignFiles::maxEntries; ++i)
            many << Entry{QStringLiteral("f/%1.txt").arg(i), "x"};
        QTest::newRow("too many entries") << many << QStringList{} << Files{} << "В архиве макета больше 20000 файлов";
        // huge.bin alone asks for exactly maxBytes, and the single byte of small.txt takes the sum
        // over it, so the limit is tested on the whole bundle and not on one entry.
        QTest::newRow("too much content")
            << QList<Entry>{{"small.txt", "s"}, {"huge.bin", {}, Entry::File, {}, DesignFiles::maxBytes}}
            << QStringList{} << Files{} << "Архив макета больше 1 ГБ после распаковки";
        // An empty entry list is the sign for unzipTo() to feed in broken bytes instead of a made
        // zip.
        QTest::newRow("not a zip") << QList<Entry>{} << QStringList{} << Files{} << "Архив макета не читается";
    }
    void unzipTo()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, planted);
        QFETCH(Files, written);
        QFETCH(QString, error);
        // The target sits two levels down, so an entry that climbs one level lands in "target" and
        // one that climbs two lands in the test folder; both places are checked below.
        const QString target = dir.filePath("target/previous");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(dir.filePath("outside")));
        // Here the link's name is relative to the target, while what it points at is relative to
        // the test folder.
        for (const QString &link : planted)
            QVERIFY(QFile::link(dir.filePath(link.section(u'>', 1)), target + u'/' + link.section(u'>', 0, 0)));
        const QByteArray bytes = entries.isEmpty() ? QByteArray("PK\x03\x04 broken") : zip_fixture::make(entries);
        const QString got = caught([&] { awaitTask(DesignService::unzipTo(bytes, target), 120000); });
        // An empty expected error demands an empty message, because startsWith("") would accept
        // any text. For the others only the start is fixed, so details may follow it.
        QVERIFY2(error.isEmpty() ? got.isEmpty() : got.startsWith(error), qPrintable(got));
        if (error.isEmpty()) {
            // The planted links are the test's own doing, so they are taken out before the
            // comparison.
            Files real = onDisk(target);
            for (const QString &link : planted)
                real.remove(link.section(u'>', 0, 0));
            QCOMPARE(real, written);
        } else {
            // A refused bundle leaves nothing it wrote, files or folders.
            QCOMPARE(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
                     QStringList());
        }
        // Nothing was written beside the target or through a link.
        QCOMPARE(QDir(dir.filePath("outside")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QCOMPARE(QDir(dir.filePath("target")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"previous"});
        QVERIFY(!QFile::exists(dir.filePath("evil.txt")) && !QFile::exists("/tmp/abs.txt"));
    }

    void roundTrip()
    {
        const QString layout = dir.filePath("layout");
        file_tree::write(layout + "/index.html", "<html>");
        file_tree::write(layout + "/a/b/c.txt", QByteArray(100000, 'c'));
        const QByteArray bytes = awaitTask(DesignService::zipFolder(layout));
        // Nobody creates "copy" beforehand, so unpacking also has to make its target folder.
        awaitTask(DesignService::unzipTo(bytes, dir.filePath("copy")));
        QCOMPARE(onDisk(dir.filePath("copy")), onDisk(layout));
    }

    void componentSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("plain") << "web-1.2_x"
                               << "web-1.2_x";
        QTest::newRow("slash and blank") << "a/b c"
                                         << "a_b_c";
        // A name made only of dots becomes a single underscore, so an id can never stand for the
        // current or the parent folder.
        QTest::newRow("parent") << ".."
                                << "_";
        QTest::newRow("dots only") << "..."
                                   << "_";
        // The NUL is appended as a QChar because a QString made from a C literal would end at it.
        QTest::newRow("backslash and nul") << QString("a\\b") + QChar(0) << "a_b_";
        // Each letter outside the allowed set turns into one underscore, so four letters give
        // four.
        QTest::newRow("cyrillic") << "сайт"
                                  << "____";
    }
    void componentSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        QCOMPARE(DesignService::componentSegment(id), segment);
    }

    // Unlike componentSegment(), which rewrites an id, this only answers whether a name can serve
    // as one path part as it is. Blanks are fine; separators, NUL, "." and ".." are not.
    void plainSegment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("letter") << "B" << true;
        QTest::newRow("file") << "photo 1.png" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("nul") << QString("a") + QChar(0) << false;
    }
    void plainSegment()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(DesignService::plainSegment(name), plain);
    }

    void nextVariant_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("next");
        QTest::newRow("none") << QStringList{} << "A";
        QTest::newRow("A B C") << QStringList{"A", "B", "C"} << "D";
        // The first free letter is taken, not the one after the last, so a gap left by B is filled
        // before D is used.
        QTest::newRow("gap") << QStringList{"A", "C"} << "B";
        QStringList all;
        for (char c = 'A'; c <= 'Z'; ++c)
            all << QString(QChar(c));
        // With the alphabet used up the answer is Z again, so a returned letter is not proof that
        // it is free.
        QTest::newRow("all") << all << "Z";
    }
    void nextVariant()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, next);
        QCOMPARE(DesignService::nextVariant(taken), next);
    }

    void uuid()
    {
        // Pins the version digit 4 and the variant digit 8, 9, a or b, in lower case and without
        // the braces that QUuid::toString() adds by default.
        static const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = DesignService::_uuid();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }

    void summarize_data()
    {
        QTest::addColumn<QStringList>("builds"); // "component/letter/stage"
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("one with a stage") << QStringList{"c1/A/агент верстает"} << "макет A: агент верстает";
        QTest::newRow("one without a stage") << QStringList{"c1/B/"} << "верстается макет B";
        // The letters come out sorted although B was given first, and the stage is added once
        // because both builds share it.
        QTest::newRow("same stage") << QStringList{"c1/B/агент верстает", "c1/A/агент верстает"}
                                    << "верстается макетов: 2 (варианты A, B) · агент верстает";
        QTest::newRow("different stages")
            << QStringList{"c1/B/агент верстает", "c1/A/выгружаю вариант A"} << "верстается макетов: 2 (варианты A, B)";
        // Builds without a stage do not count as disagreeing, so the only stage present is still
        // shown.
        QTest::newRow("one stage among empty")
            << QStringList{"c1/C/", "c1/A/агент верстает"} << "верстается макетов: 2 (варианты A, C) · агент верстает";
        // Across components the letters would be ambiguous, as both have an A, so the line gives
        // only the counts: three builds in two components.
        QTest::newRow("two components") << QStringList{"c1/A/x", "c2/A/x", "c2/B/y"}
                                        << "верстается макетов: 3 у 2 компонентов";
    }
    void summarize()
    {
        QFETCH(QStringList, builds);
        QFETCH(QString, line);
        std::vector<DesignBuild> records;
        for (const QString &b : builds) {
            DesignBuild d;
            d.componentId = b.section(u'/', 0, 0);
            d.variant = b.section(u'/', 1, 1);
            // Takes everything after the second slash, so "c1/B/" gives an empty stage.
            d.stage = b.section(u'/', 2);
            records.push_back(d);
        }
        // The pointers are collected only after the vector is complete, since a push_back that
        // reallocates would leave earlier ones dangling.
        QList<const DesignBuild *> running;
        for (const DesignBuild &d : records)
            running << &d;
        QCOMPARE(DesignService::summarize(running), line);
    }

    void taskText()
    {
        const QJsonObject task{{"prompt", "Сверстай."}, {"context", "Контекст."}, {"mode", "revise"}};
        const QString text = DesignService::taskText(task, "B", "строгий");
        // Only the first twelve lines are compared, up to the heading of the last section; of what
        // follows, just the closing lines are fixed by the next check.
        QCOMPARE(
            text.split(u'\n').mid(0, 12),
            (QStringList{"Сверстай.", "", "## Вариант B", "", "Характер варианта: строгий.", "", "## Прошлый макет", "",
                         "Лежит в `previous/`. Скопируй его в `layout/` и правь там.", "", "## Где что лежит", ""}));
        QVERIFY(text.endsWith("- Результат — папка `layout/` в этой папке.\n\nКонтекст."));
        // The letter alone does not bring in the variant section: with an empty character and no
        // "revise" mode both optional sections are left out.
        const QString plain = DesignService::taskText(QJsonObject{{"prompt", "P"}}, "A", "");
        QVERIFY(!plain.contains("## Вариант") && !plain.contains("## Прошлый макет"));
    }

    void briefRequest_data()
    {
        QTest::addColumn<QJsonArray>("refs");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        const QString head = "Предложи бриф.\n\n## Компонент\n\n«Сайт» — web, стек: react\n\n## Описание словами\n\n";
        // An empty description is replaced by a request to draft one, while an empty list of
        // examples drops its whole section, heading included.
        QTest::newRow("no examples") << QJsonArray{} << ""
                                     << head
                + "(пусто — составь предварительное описание сам по материалам проекта)\n\n## Материалы "
                  "проекта\n\nМатериалы.";
        // The path is built from the id and the file name, and a numeric id works like a text one:
        // 7 and "b.pdf" give "refs/7-b.pdf". Without a note the line ends after the kind, with no
        // colon.
        QTest::newRow("examples")
            << QJsonArray{QJsonObject{{"id", "r1"}, {"file_name", "a.png"}, {"kind", "image"}, {"note", "нравится"}},
                          QJsonObject{{"id", 7}, {"file_name", "b.pdf"}, {"kind", "doc"}}}
            << "Тёмный и строгий"
            << head
                + "Тёмный и строгий\n\n## Примеры заказчика\n\n- `refs/r1-a.png` (image): нравится\n- `refs/7-b.pdf` "
                  "(doc)\n\n## Материалы проекта\n\nМатериалы.";
    }
    void briefRequest()
    {
        QFETCH(QJsonArray, refs);
        QFETCH(QString, description);
        QFETCH(QString, expected);
        const QJsonObject brief{{"ai_prompt", "Предложи бриф."},
                                {"component", QJsonObject{{"name", "Сайт"}, {"kind", "web"}, {"stack", "react"}}},
                                {"refs", refs},
                                {"material", "Материалы."}};
        QCOMPARE(DesignService::briefRequest(brief, "c1", description), expected);
    }
};

QTEST_GUILESS_MAIN(TestDesignFiles)
#include "tst_design_files.moc"
