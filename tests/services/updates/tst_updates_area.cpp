#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/startup.h"
#include "core/test_resets.h"
#include "services/ports/settings_notices.h"
#include "services/settings_notices/settings_notices_area.h"
#include "services/settings_notices/settings_notices_service.h"
#include "services/updates/self_update.h"
#include "services/updates/update_checker.h"
#include "support/await.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

using namespace std::chrono_literals;

// The start-up steps of the update parts and what the port answers of them.
class TestUpdatesArea : public QObject
{
    Q_OBJECT
    QTemporaryDir _cache;

private Q_SLOTS:
    // Runs once before the first init(), so the update code finds its cache under the temporary
    // directory and not in the user's own.
    void initTestCase() { qputenv("XDG_CACHE_HOME", QFile::encodeName(_cache.path())); }
    void init() { TestResets::resetAll(); }
    void cleanup()
    {
        // The manual clock is a local of the test and already destroyed by now, so the installed
        // pointer is dropped before the resets run. Doing it here also covers a test that a failed
        // QVERIFY ended early.
        Clock::install(nullptr);
        TestResets::resetAll();
    }

    void startUpShowsANoteAndTheOfferThroughThePort()
    {
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"downloads_url", service.url().toString() + "/dl"}, {"language", "ru"}});
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "0.2"}, {"url", "https://x/b.tar.gz"}});
        service.answer(
            "GET", "/dl/changelog.json", 200,
            QJsonObject{{"versions", QJsonArray{QJsonObject{{"version", "0.2"}, {"ru", QJsonArray{"Новое"}}}}}});
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("0.1.0"); });
        // Leaves the trace of a failed update: a note in the work directory, which start-up must
        // report and then remove together with the directory.
        const QString work = _cache.path() + "/nolva-helper/update";
        QVERIFY(QDir().mkpath(work));
        QFile note(work + "/swap-failed.txt");
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("копия не удалась");
        note.close();

        ManualClock clock;
        Clock::install(&clock);
        SettingsNoticesArea::install();
        SettingsNotices *port = Ports::get<SettingsNotices>();
        QVERIFY(port);
        const QStringList steps = Startup::registered();
        QVERIFY(steps.indexOf("self-update leftovers") >= 0);
        // A missing "update checker" step fails here too: indexOf() would give -1, which the first
        // index, at least 0, cannot be below.
        QVERIFY(steps.indexOf("self-update leftovers") < steps.indexOf("update checker"));
        QVERIFY(!port->offer());

        QSignalSpy changed(port, &Port::changed);
        Startup::runAll();
        // Checked without spinning, so the leftovers must be dealt with by the time runAll()
        // returns. The offer needs network answers and is waited for further down.
        QCOMPARE(SelfUpdate::instance()->phase(), UpdatePhase::Failed);
        QVERIFY(SelfUpdate::instance()->error().startsWith("прошлая попытка сорвалась — копия не удалась."));
        QVERIFY(!QFileInfo::exists(work));
        QVERIFY(spinUntil([port] { return port->offer().has_value(); }));
        QCOMPARE(*port->offer(), (UpdateOffer{"0.2", {"Новое"}}));
        QVERIFY(!changed.isEmpty());

        // The check comes again every 12 hours; a feed without an offer
        // clears the tile.
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "0.1.0"}});
        // Counting from here makes the test independent of how many requests start-up made.
        const qsizetype before = service.requestsTo("GET", "/dl/linux.json").size();
        clock.advance(11h);
        // Gives a check that came too early the chance to run; without it the unchanged count
        // would prove little.
        QCoreApplication::processEvents();
        QCOMPARE(service.requestsTo("GET", "/dl/linux.json").size(), before);
        // 11 h + 1 h reaches the 12-hour interval. The feed now names the running version, so the
        // offer goes away after exactly one more request.
        clock.advance(1h);
        QVERIFY(spinUntil([port] { return !port->offer().has_value(); }));
        QCOMPARE(service.requestsTo("GET", "/dl/linux.json").size(), before + 1);
    }

    // The offer tells whether the running copy is the package manager's.
    void theOfferSaysWhetherThePackageManagerInstalledTheProgram_data()
    {
        QTest::addColumn<bool>("listed"); // the bundle is in dpkg's list of the package's files
        QTest::newRow("bundle unpacked by the user") << false;
        QTest::newRow("bundle of the package") << true;
    }
    void theOfferSaysWhetherThePackageManagerInstalledTheProgram()
    {
        QFETCH(bool, listed);
        QTemporaryDir root;
        const QString bundle = root.filePath("opt/nolva-helper");
        QVERIFY(QDir().mkpath(bundle + "/bin"));
        QFile json(bundle + "/bundle.json");
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write("{}");
        json.close();
        QFile list(root.filePath("nolva-helper.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The list has one path per line. In the unpacked case it still names /opt, a directory
        // above where the bundle would be installed, which must not be enough to count as
        // packaged.
        list.write("/opt\n" + (listed ? QFile::encodeName(bundle) + "/bundle.json\n" : QByteArray()));
        list.close();
        // Only the path matters: the bin directory exists, but no program file is created in it.
        SelfUpdate::setExecutableForTests(bundle + "/bin/nolva-helper");
        SelfUpdate::setPackageListForTests(list.fileName());
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"downloads_url", service.url().toString() + "/dl"}});
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "0.2"}});
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("0.1.0"); });
        // Installs the port without the start-up steps, so the check is started by hand below.
        SettingsNotices *port = installPort<SettingsNotices, SettingsNoticesService>();
        QVERIFY(awaitTask(UpdateChecker::instance()->check()).value_or(false));
        QVERIFY(port->offer());
        QCOMPARE(port->offer()->packaged, listed);
    }

    // The notes of the running version come from the program's own copy.
    void whatsNewReadsTheBuiltInChangeLog()
    {
        // No download address is set up, as the notes must not depend on the network.
        TempSettings settings({{"language", "en"}});
        SettingsNotices *port = installPort<SettingsNotices, SettingsNoticesService>();
        const std::optional<QStringList> notes = port->whatsNew("0.1.0");
        QVERIFY(notes);
        QVERIFY(!notes->isEmpty());
        // Tied to the first English line for 0.1.0 in the built-in log; rewording that line means
        // changing this text as well.
        QVERIFY(notes->first().startsWith("Update check"));
        // A version without an entry gives an empty optional, not an empty list.
        QVERIFY(!port->whatsNew("0.0.9"));
    }
};

QTEST_GUILESS_MAIN(TestUpdatesArea)
#include "tst_updates_area.moc"
