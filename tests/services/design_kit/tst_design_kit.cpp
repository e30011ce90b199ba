// The design kit written as the agent skill "layout-to-ui" into a folder,
// from the loopback stand-in of the service, through the installed engine
// as its callers reach it: both skill trees, the framework notes, what is
// skipped, and nothing written after a failed request or through a link.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The p1 in it must be the project id that write() passes to the engine.
const QString kitPath = QStringLiteral("/api/projects/p1/design-kit");

// Every file under the folder with its content, links named as such.
QMap<QString, QString> tree(const QString &folder)
{
    QMap<QString, QString> out;
    // Hidden is needed because the trees start with .claude and .agents, and System because broken
    // links are not listed without it. Links to folders are listed but not entered, so what lies
    // behind them never shows up as part of the folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        const QFileInfo info(path);
        // Links are asked about first because isDir follows them: a link to a folder would
        // otherwise be recorded as a folder.
        if (info.isSymLink())
            out.insert(relative, QStringLiteral("<link>"));
        else if (info.isDir())
            out.insert(relative + "/", QString());
        else {
            // Folders have a key ending in a slash and an empty value. A file that cannot be
            // opened gets no key at all, so it shows as missing.
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                out.insert(relative, QString::fromUtf8(file.readAll()));
        }
    }
    return out;
}

} // namespace

class TestDesignKit : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<StandInService> _service;
    // Holds the project folder and, in the link test, a second folder beside it that counts as
    // outside.
    std::unique_ptr<QTemporaryDir> _dir;

    QString folder() const { return _dir->filePath("project"); }
    // Runs the work to its end through the port. A failed request or an unusable kit is expected
    // to end here without an exception, so tests judge the outcome by the folder alone.
    void write()
    {
        PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        QVERIFY(engine);
        awaitTask(engine->writeDesignSkills("p1", folder()), 30000);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _dir = std::make_unique<QTemporaryDir>();
        // The folder exists but is empty, so a row that expects nothing compares with an empty
        // map.
        QVERIFY(QDir().mkpath(folder()));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Needs the started service for its address.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        PrototypeBuildsArea::install();
    }
    void cleanup()
    {
        // The override names the service's address, so it is withdrawn before the service goes.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _dir.reset();
        _settings.reset();
    }

    // An empty file list means that nothing at all is written, not even the folders.
    void kits_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("kit");
        QTest::addColumn<QStringList>("files"); // under layout-to-ui of each tree, "name=content"
        // Content is kept as it came: the spaces around JSX stay, and the number 3 is written as
        // the text "3".
        QTest::newRow("skill and frameworks")
            << 200
            << QJsonObject{{"skill", "# Макет в интерфейс\n"},
                           {"frameworks", QJsonObject{{"qt", "Виджеты\n"}, {"react", "  JSX  "}, {"n", 3}}}}
            << QStringList{"SKILL.md=# Макет в интерфейс\n", "frameworks/", "frameworks/n.md=3",
                           "frameworks/qt.md=Виджеты\n", "frameworks/react.md=  JSX  "};
        // The frameworks folder is made even when there are no notes to put in it.
        QTest::newRow("no frameworks") << 200 << QJsonObject{{"skill", "навык"}}
                                       << QStringList{"SKILL.md=навык", "frameworks/"};
        // Bad entries are skipped one by one without ending the work: blank content, an empty or
        // blank name, a name with a slash or backslash, and two points. Of the seven entries vue
        // alone is written.
        QTest::newRow("blank and outside names skipped")
            << 200
            << QJsonObject{{"skill", "навык"},
                           {"frameworks",
                            QJsonObject{{"blank", "   \n"},
                                        {"", "пустое имя"},
                                        {"  ", "имя из пробелов"},
                                        {"../x", "наружу"},
                                        {"a\\b", "обратная черта"},
                                        {"..", "точки"},
                                        {"vue", "Vue"}}}}
            << QStringList{"SKILL.md=навык", "frameworks/", "frameworks/vue.md=Vue"};
        // Without a usable skill the good qt note is not written either.
        QTest::newRow("blank skill") << 200
                                     << QJsonObject{{"skill", "  \n "}, {"frameworks", QJsonObject{{"qt", "Виджеты"}}}}
                                     << QStringList{};
        QTest::newRow("no skill") << 200 << QJsonObject{{"frameworks", QJsonObject{{"qt", "Виджеты"}}}}
                                  << QStringList{};
        // A missing map is fine, as in "no frameworks", but one of the wrong type voids the whole
        // kit, the good skill included.
        QTest::newRow("frameworks not a map")
            << 200 << QJsonObject{{"skill", "навык"}, {"frameworks", "qt"}} << QStringList{};
        QTest::newRow("failed request") << 403 << QJsonObject{{"detail", "нет доступа"}} << QStringList{};
    }

    void kits()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, kit);
        QFETCH(QStringList, files);
        _service->answer("GET", kitPath, status, kit);

        write();

        QMap<QString, QString> expected;
        if (!files.isEmpty())
            for (const QString &tree : {QStringLiteral(".claude"), QStringLiteral(".agents")}) {
                // Inside this loop tree is the name of a folder and hides the function tree, which
                // is called again after the loop.
                expected.insert(tree + "/", QString());
                expected.insert(tree + "/skills/", QString());
                expected.insert(tree + "/skills/layout-to-ui/", QString());
                for (const QString &file : files) {
                    // Splits at the first "=", so content may hold more of them. "SKILL.md=навык"
                    // gives a name and its content, while "frameworks/" has no "=" and becomes a
                    // folder with an empty value.
                    const qsizetype eq = file.indexOf('=');
                    expected.insert(tree + "/skills/layout-to-ui/" + (eq < 0 ? file : file.left(eq)),
                                    eq < 0 ? QString() : file.mid(eq + 1));
                }
            }
        // Whole maps are compared, so an extra file fails the row just as a missing one does.
        QCOMPARE(tree(folder()), expected);
        // One request feeds both trees, and a refused one is not sent again.
        QCOMPARE(_service->requestsTo("GET", kitPath).size(), 1);
    }

    // A changed kit replaces the files; a note that left the kit stays.
    void writtenAfresh()
    {
        _service->answer("GET", kitPath, 200,
                         QJsonObject{{"skill", "первый"}, {"frameworks", QJsonObject{{"qt", "раз"}, {"gtk", "два"}}}});
        write();
        // Takes the place of the first answer on the same path, now without gtk.
        _service->answer("GET", kitPath, 200,
                         QJsonObject{{"skill", "второй"}, {"frameworks", QJsonObject{{"qt", "три"}}}});
        write();
        const QMap<QString, QString> files = tree(folder());
        QCOMPARE(files.value(".agents/skills/layout-to-ui/SKILL.md"), QString("второй"));
        QCOMPARE(files.value(".claude/skills/layout-to-ui/frameworks/qt.md"), QString("три"));
        // The value is still that of the first write: notes are written over but not cleared away.
        QCOMPARE(files.value(".claude/skills/layout-to-ui/frameworks/gtk.md"), QString("два"));
    }

    // A skills folder that links out of the project folder is not written
    // through (and ends the work); a skill file that is a link inside the
    // folder is replaced by a file, its target kept.
    void noWriteThroughLinks_data()
    {
        QTest::addColumn<bool>("folderOut");
        QTest::newRow("skills folder links out") << true;
        QTest::newRow("skill file links inside") << false;
    }

    void noWriteThroughLinks()
    {
        QFETCH(bool, folderOut);
        // Lies beside the project folder, so a link to it leads out of the project.
        const QString outside = _dir->filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        const QString target = folder() + "/kept.md";
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("свой файл");
        kept.close();
        if (folderOut) {
            // .claude itself is a real folder here; the link sits one level below it, in the place
            // of skills.
            QVERIFY(QDir().mkpath(folder() + "/.claude"));
            QVERIFY(QFile::link(outside, folder() + "/.claude/skills"));
        } else {
            QVERIFY(QDir().mkpath(folder() + "/.claude/skills/layout-to-ui"));
            QVERIFY(QFile::link(target, folder() + "/.claude/skills/layout-to-ui/SKILL.md"));
        }
        _service->answer("GET", kitPath, 200, QJsonObject{{"skill", "навык"}});

        write();

        // Holds for both rows: nothing may arrive behind the link.
        QVERIFY(tree(outside).isEmpty());
        const QMap<QString, QString> files = tree(folder());
        // A missing key reads as an empty string, so the row with the outside link expects no
        // skill in .claude and, on the next line, none in .agents either. In the other row a link
        // left in place would read "<link>", so the text shows that a real file took its place.
        QCOMPARE(files.value(".claude/skills/layout-to-ui/SKILL.md"), folderOut ? QString() : QString("навык"));
        QCOMPARE(files.value(".agents/skills/layout-to-ui/SKILL.md"), folderOut ? QString() : QString("навык"));
        // Writing through the link would have changed this file, since it was the link's target.
        QCOMPARE(files.value("kept.md"), QString("свой файл"));
    }
};

QTEST_GUILESS_MAIN(TestDesignKit)
#include "tst_design_kit.moc"
