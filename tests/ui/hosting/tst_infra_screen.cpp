// test-kind: widget
// The "Инфраструктура" tab opened through the tab registry as the project
// screen opens it, over the loopback stand-in service: the remembered
// section, the load of all records at once, the refresh per section, the
// build watch on the manual clock, the environments, server-error and builds
// cards, the action runner's busy keys and the labels.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/nolva_api_hosting.h"
#include "services/api/request_path.h"
#include "services/hosting/infra_state.h"
#include "services/hosting/job_console_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/infra_screen.h"
#include "ui/hosting/job_console.h"
#include "ui/local_env/local_env_panel.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>

#include <memory>

namespace {

const QString base = QStringLiteral("/api/projects/p1");
// Paths relative to base that reads() counts after a load. "/services" is left out because it
// belongs to one section and carries an env query; savedSection() checks it on its own.
const QStringList commonReads = {"/deploy", "/components", "/domains", "/builds", "/jobs", "/repo", "/errors"};

// Makes one server-error record. The number n goes into the path and decides reached_app: an even
// n gives true, so errorItem("dev", 0) is a row with the verdict "приложение". An env of
// "platform" gets an empty component.
QJsonObject errorItem(const QString &env, int n, const QJsonObject &more = {})
{
    QJsonObject e{{"env", env},
                  {"occurred_at", "2025-03-05T14:07:09"},
                  {"status", 502},
                  {"reached_app", n % 2 == 0},
                  {"component", env == "platform" ? "" : "web"},
                  {"path", QString("/p/%1").arg(n)},
                  {"message", "upstream timed out"},
                  {"source", "nginx"},
                  {"seen", false}};
    // Merged last, and QJsonObject::insert replaces an existing key, so a field given in more wins
    // over the default above.
    for (auto it = more.begin(); it != more.end(); ++it)
        e.insert(it.key(), it.value());
    return e;
}

} // namespace

// QtTest runs init() and cleanup() around each data row, so a row starts with a fresh service,
// settings and registry. A slot named X_data fills the table that X reads with QFETCH. Pages are
// locals of the test functions, so they are gone before cleanup() takes the service and the clock
// away.
class TestInfraScreen : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // Null unless the test called useClock(); cleanup() goes by that to know whether a clock has
    // to be uninstalled.
    std::unique_ptr<ManualClock> _clock;

    // Creates the tab through the registry, which init() must have filled by
    // HostingArea::install(). A null page is passed on as it is. The caller owns the page, and
    // everything found inside it lives only as long as the page does.
    std::unique_ptr<QWidget> openTab(const QJsonObject &membership = {{"permission", "edit"}})
    {
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        context.membership = membership;
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Infra, context, nullptr));
        if (page) {
            page->resize(900, 1200);
            // The page is really shown, not just built: focus, window activation and isVisible()
            // on child widgets mean nothing in a hidden window.
            page->show();
        }
        return page;
    }
    // Null for a null page as well as for a page of another type, since qobject_cast accepts both.
    // The pointer is borrowed: after page.reset() it dangles, so tests that open a second page
    // take the screen anew.
    static InfraScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<InfraScreen *>(page.get());
    }
    // Reads a label as the user would see it. A missing label, a hidden one and an empty one all
    // give an empty string, so comparing with QString() says "nothing shown" and not which of the
    // three it was. The root is dereferenced and must not be null.
    static QString labelText(QWidget *root, const QString &name)
    {
        auto *l = root->findChild<QLabel *>(name);
        // isVisibleTo(root) looks at the hidden flags between the label and root only, so the
        // answer does not depend on whether the window itself is on the screen.
        return l && l->isVisibleTo(root) ? l->text() : QString();
    }
    void useClock()
    {
        _clock = std::make_unique<ManualClock>();
        Clock::install(_clock.get());
    }
    // Waits until the setting is written, so a page opened on the next line already finds it. It
    // has no effect on a page that is open.
    void remember(const QString &section) { awaitTask(AppSettings::instance()->setInfraSection(section)); }
    // Counts GET requests recorded for a path under base; clearRequests() starts the count over.
    // The cast is there because QCOMPARE wants the same type on both sides, and the tests compare
    // with plain ints.
    int reads(const QString &path) const { return int(_service->requestsTo("GET", base + path).size()); }
    // Opens the tab and spins the event loop until the first load is over, at most 30 s. The page
    // goes out through the reference and the screen is borrowed from it; null means that the load
    // did not finish, so callers check it first. The new page is made before the assignment drops
    // an old one, so a test that opens twice resets the page beforehand to keep two screens from
    // running side by side.
    InfraScreen *openLoaded(std::unique_ptr<QWidget> &page, const QJsonObject &membership = {{"permission", "edit"}})
    {
        QStringList answered;
        // Connected before the tab opens, so the first answers are in the list too. The lambda
        // writes to the local list above by reference, which is why the connection has to be cut
        // before this function returns.
        const QMetaObject::Connection counting = connect(
            _service.get(), &StandInService::answerSent, this,
            [&answered](const RecordedRequest &r, int status) { answered << r.path + ' ' + QString::number(status); });
        page = openTab(membership);
        InfraScreen *screen = screenOf(page);
        // A load is several reads at once; a busy machine may take a while.
        const bool loaded = screen && spinUntil([screen] { return screen->state()->loaded(); }, 30000);
        // Cut on both ways out: later answers of the test would otherwise be appended to a list
        // that no longer exists.
        disconnect(counting);
        if (!loaded) {
            // What the load asked and what came back, for a run that fails.
            for (const RecordedRequest &r : _service->requests())
                qWarning("asked %s %s", r.method.constData(), qPrintable(r.path));
            qWarning("answered: %s", qPrintable(answered.join(", ")));
            return nullptr;
        }
        return screen;
    }

private Q_SLOTS:
    // Sends QStandardPaths to its test locations, so that what is stored through it stays apart
    // from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The order matters: global state and the registry are emptied first, then the settings and
    // the service come up, and only then are the tabs registered.
    void init()
    {
        TestResets::resetAll();
        // Emptied before HostingArea::install() below, so registrations do not pile up from one
        // data row to the next.
        ProjectTabRegistry::clearForTests();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        HostingArea::install();
    }
    // Takes things down against the order of init(): first the override that names the service,
    // then the service, then the clock, and the temporary settings last, after the global state
    // has been reset.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        if (_clock) {
            // Clock::install() was given a bare pointer, so the clock is uninstalled before it is
            // destroyed; the other way round the global clock would for a moment point at a
            // deleted object.
            Clock::install(nullptr);
            _clock.reset();
        }
        TestResets::resetAll();
        _settings.reset();
    }

    // Both an unset section and one that is not among local, dev and prod open as "local"; the
    // three known names open as themselves.
    void savedSection_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("opened");
        QTest::newRow("none") << ""
                              << "local";
        QTest::newRow("local") << "local"
                               << "local";
        QTest::newRow("dev") << "dev"
                             << "dev";
        QTest::newRow("prod") << "prod"
                              << "prod";
        QTest::newRow("other") << "staging"
                               << "local";
    }
    // The tab opens in the remembered section; a switch is remembered and
    // reads only the section's own records again.
    void savedSection()
    {
        QFETCH(QString, saved);
        QFETCH(QString, opened);
        // The row "none" writes nothing, so it covers a setting that was never stored rather than
        // one stored as an empty text.
        if (!saved.isEmpty())
            remember(saved);
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QCOMPARE(screen->state()->env(), opened);
        QVERIFY(screen->findChild<QToolButton *>("infra.section." + opened)->isChecked());
        // The seven common reads in every section.
        for (const QString &path : commonReads)
            QCOMPARE(reads(path), 1);
        // The embedded panel exists in "local" and is a null pointer in the other two sections,
        // hence the comparison of a pointer turned into bool.
        QCOMPARE(bool(screen->localPanel()), opened == "local");
        // The rows that opened in dev or prod end here; the switch below starts from "local".
        if (opened != "local")
            return;
        _service->clearRequests();
        screen->findChild<QToolButton *>("infra.section.prod")->click();
        QCOMPARE(screen->state()->env(), QStringLiteral("prod"));
        // Checked right after the click, before the event loop runs again: the switch sets the key
        // "files" at once. Without this line the wait below could succeed before the section's
        // reads had even begun.
        QVERIFY(screen->state()->busy("files"));
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("files"); }));
        QCOMPARE(AppSettings::instance()->infraSection(), QStringLiteral("prod"));
        QCOMPARE(reads("/jobs"), 1);
        QCOMPARE(_service->requestsTo("GET", base + "/services").size(), 1);
        // The env in the query shows that the records asked for belong to the new section and not
        // to the one just left.
        QCOMPARE(_service->requestsTo("GET", base + "/services").first().query.queryItemValue("env"),
                 QStringLiteral("prod"));
        // These four records do not depend on the section, so a switch must not ask for them
        // again. The test says nothing here about "/components" and "/domains".
        for (const QString path : {"/deploy", "/builds", "/errors", "/repo"})
            QCOMPARE(reads(path), 0);
        // The project screen's "open the local environment".
        screen->projectCall("showLocal", {});
        // No spin is needed: the section has already changed when projectCall() returns.
        QCOMPARE(screen->state()->env(), QStringLiteral("local"));
        QVERIFY(screen->findChild<QToolButton *>("infra.section.local")->isChecked());
    }

    // The reads of a load run at once: the stand-in holds every answer on
    // the clock, and all seven arrive before any is released. When they all
    // fail the spinner still goes and no banner shows.
    void readsAtOnceAndFailuresSilent()
    {
        useClock();
        remember("dev");
        // Each read gets a 500 held for 1000 ms of the manual clock, so nothing is answered until
        // the test moves the time.
        for (const QString &path : commonReads)
            _service->answer("GET", base + path, StandInAnswer::json(500, QJsonObject{{"detail", "нет"}}, 1000));
        // openTab() and not openLoaded(): the latter waits for the load to end, which cannot
        // happen while the clock stands still.
        auto page = openTab();
        InfraScreen *screen = screenOf(page);
        QVERIFY(screen);
        // The client's connections to one host (six) fill before any answer.
        QVERIFY(spinUntil([&] {
            int arrived = 0;
            for (const QString &path : commonReads)
                arrived += reads(path);
            // Six of the seven are enough, since the seventh has to wait for a free connection and
            // would not arrive before an answer goes out. A loader that asked one by one would
            // stop at 1 here and the wait would time out.
            return arrived >= 6;
        }));
        // Requests are in but no answer is out, so this is the one moment at which the spinner is
        // certain to be due.
        QVERIFY(!screen->state()->loaded());
        QVERIFY(screen->findChild<QWidget *>("infra.spinner")->isVisibleTo(screen));
        // The clock moves inside the wait, one second per turn. A single step would not do: the
        // seventh read reaches the service only after an earlier answer has freed a connection,
        // and its own delay starts from there.
        QVERIFY(spinUntil(
            [&] {
                _clock->advance(std::chrono::milliseconds(1000));
                return screen->state()->loaded();
            },
            20000));
        QVERIFY(!screen->findChild<QWidget *>("infra.spinner")->isVisibleTo(screen));
        QCOMPARE(labelText(screen, "infra.error"), QString());
        // With no record at all the environments card still stands, while the errors card needs a
        // deploy record with "exists" and stays away.
        QVERIFY(screen->findChild<QWidget *>("infra.card.envs")->isVisibleTo(screen));
        QVERIFY(!screen->findChild<QWidget *>("infra.card.errors")->isVisibleTo(screen));
        QCOMPARE(labelText(screen->findChild<QWidget *>("infra.card.builds"), "infra.builds.none"),
                 QStringLiteral("Сборок пока не было"));
    }

    // Refresh in "local" reloads only the embedded panel; in dev it runs
    // the full load under the key "all".
    void refreshPerSection()
    {
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QVERIFY(screen->localPanel());
        // The panel loads by its own state, apart from the screen's load. Without this wait its
        // first read could arrive after clearRequests() and pass for the refresh.
        QVERIFY(spinUntil([screen] { return screen->localPanel()->state()->loaded(); }, 30000));
        _service->clearRequests();
        screen->findChild<QToolButton *>("infra.refresh")->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("GET", base + "/dev-environment").isEmpty(); }));
        // Looked at once the panel's read has arrived, so the refresh has really taken place when
        // the zeros are counted.
        for (const QString &path : commonReads)
            QCOMPARE(reads(path), 0);

        screen->findChild<QToolButton *>("infra.section.dev")->click();
        // The switch to dev reads "/jobs" by itself. It has to be over before the requests are
        // cleared, or the count of 1 below could come out as 2.
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("files"); }));
        _service->clearRequests();
        screen->findChild<QToolButton *>("infra.refresh")->click();
        // The key is set within the click, so the wait that follows cannot pass before the load
        // has started.
        QVERIFY(screen->state()->busy("all"));
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("all"); }));
        for (const QString &path : commonReads)
            QCOMPARE(reads(path), 1);
        // The counterpart of the first half: outside "local" a refresh leaves the panel's record
        // alone.
        QVERIFY(_service->requestsTo("GET", base + "/dev-environment").isEmpty());
    }

    // While a build is active the builds are read every 5 s, also across a
    // failed read; an inactive answer ends the watch; a tick that returns
    // after the tab closed does not re-arm.
    void buildWatch()
    {
        useClock();
        remember("dev");
        // The two records differ only in active.dev, the flag that keeps the watch going or ends
        // it in this test.
        const QJsonObject active{{"enabled", true}, {"active", QJsonObject{{"dev", true}}}};
        const QJsonObject idle{{"enabled", true}, {"active", QJsonObject{{"dev", false}}}};
        // Used up in order: the load takes the first answer, the ticks take an active one, the 500
        // and at last the idle one. The failure stands between two good answers to show that the
        // watch lives through it.
        _service->answerSequence("GET", base + "/builds",
                                 {StandInAnswer::json(200, active), StandInAnswer::json(200, active),
                                  StandInAnswer::json(500, QJsonObject{}), StandInAnswer::json(200, idle)});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        InfraState *state = screen->state();
        QVERIFY(state->buildWatchArmed());
        // Asks the clock itself whether something is due after the delay, so the watch is known to
        // run on the manual clock and not on a real timer.
        QVERIFY(_clock->dueIn(InfraState::buildWatchDelay));
        // Counting starts at 2 because the load was read number 1: tick 2 brings the second active
        // answer, tick 3 the failed one.
        for (int tick = 2; tick <= 3; ++tick) {
            _clock->advance(InfraState::buildWatchDelay);
            // Both conditions are needed. The count rises as soon as the request arrives, while
            // the watch is armed again only when its answer has been dealt with; moving the clock
            // in between would find no timer to fire.
            QVERIFY(spinUntil([&] { return reads("/builds") >= tick && state->buildWatchArmed(); }));
        }
        // The failed read (one retry aside) keeps the record and the watch.
        QVERIFY(InfraState::buildsActive(state->builds()));
        _clock->advance(InfraState::buildWatchDelay);
        // Waits for the record and not for the number of reads, because the watch is decided by
        // the answer once it has been taken in.
        QVERIFY(spinUntil([&] { return !InfraState::buildsActive(state->builds()); }));
        QVERIFY(!state->buildWatchArmed());
    }

    // A tick whose answer comes after the tab closed arms nothing.
    void buildWatchEndsWithTheTab()
    {
        useClock();
        remember("dev");
        const QJsonObject active{{"enabled", true}, {"active", QJsonObject{{"dev", true}}}};
        // The second answer is active as well, so a live tab would go on watching; held for 2000
        // ms, it leaves room to close the tab while the read is under way.
        _service->answerSequence("GET", base + "/builds",
                                 {StandInAnswer::json(200, active), StandInAnswer::json(200, active, 2000)});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QVERIFY(screen->state()->buildWatchArmed());
        _clock->advance(InfraState::buildWatchDelay);
        // The request must have reached the service before the tab closes; otherwise there would
        // be no late answer to test.
        QVERIFY(spinUntil([&] { return reads("/builds") == 2; }));
        // Destroys the screen together with its state in the middle of the read. The screen
        // pointer must not be used from here on.
        page.reset();
        bool answered = false;
        // Connected only now, after the load's answer has long gone out, so the flag can be set
        // just by the answer that was held back.
        connect(_service.get(), &StandInService::answerSent, this,
                [&](const RecordedRequest &r, int) { answered = answered || r.path == base + "/builds"; });
        _clock->advance(std::chrono::milliseconds(2000));
        QVERIFY(spinUntil([&] { return answered; }));
        // One more round trip, so the client has taken the answer in.
        _service->answer("GET", base + "/jobs", 200, QJsonObject{});
        awaitTask(NolvaApi::jobs("p1"));
        // The state is gone and cannot be asked, so the clock is: nothing may be waiting at the
        // distance of one watch delay.
        QVERIFY(!_clock->dueIn(InfraState::buildWatchDelay));
    }

    // The rights come from two fields. A permission of "edit" allows editing but not
    // administration, unless the role is "owner"; a permission of "admin", or a role of "admin"
    // with an empty permission, grants both. "view" and a membership with empty fields grant
    // neither.
    void permissions_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("isAdmin");
        QTest::newRow("none") << ""
                              << "" << false << false;
        QTest::newRow("view") << "view"
                              << "member" << false << false;
        QTest::newRow("edit") << "edit"
                              << "member" << true << false;
        QTest::newRow("edit owner") << "edit"
                                    << "owner" << true << true;
        QTest::newRow("admin") << "admin"
                               << "" << true << true;
        QTest::newRow("wg admin") << ""
                                  << "admin" << true << true;
    }
    void permissions()
    {
        QFETCH(QString, permission);
        QFETCH(QString, role);
        QFETCH(bool, canEdit);
        QFETCH(bool, isAdmin);
        // The state is built directly with an empty project: the rights follow from the membership
        // record alone and need neither page nor service.
        InfraState state(Project{}, QJsonObject{{"permission", permission}, {"wg_role", role}});
        QCOMPARE(state.canEdit(), canEdit);
        QCOMPARE(state.isAdmin(), isAdmin);
    }

    // The rule behind the rows: a running build beats a queued one wherever it stands, finished
    // builds give no phase, and an entry that is not an object is passed over.
    void buildPhase_data()
    {
        QTest::addColumn<QJsonObject>("dev");
        QTest::addColumn<QString>("phase");
        QTest::newRow("empty") << QJsonObject{} << "";
        // The queued "a" comes first and still loses to the running "b". The percentage is cut,
        // not rounded: 40.7 is shown as 40%.
        QTest::newRow("running 40 and queued")
            << QJsonObject{{"a", QJsonObject{{"outcome", "queued"}}},
                           {"b", QJsonObject{{"outcome", "running"}, {"percent", 40.7}}}}
            << "собирается 40%";
        // A percentage that is text and not a number is dropped, and the phase stays without it.
        QTest::newRow("percent as text") << QJsonObject{{"a", QJsonObject{{"outcome", "running"}, {"percent", "40"}}}}
                                         << "собирается";
        QTest::newRow("queued") << QJsonObject{{"a", QJsonObject{{"outcome", "queued"}}}, {"b", 5}} << "в очереди";
        QTest::newRow("done") << QJsonObject{{"a", QJsonObject{{"outcome", "success"}}}} << "";
    }
    void buildPhase()
    {
        QFETCH(QJsonObject, dev);
        QFETCH(QString, phase);
        QCOMPARE(InfraState::buildPhaseOf(QJsonObject{{"builds", QJsonObject{{"dev", dev}}}}, "dev"), phase);
        // A section absent from the record has no phase, even while dev is building.
        QCOMPARE(InfraState::buildPhaseOf(QJsonObject{{"builds", QJsonObject{{"dev", dev}}}}, "prod"), QString());
    }

    // The word after the number follows the Russian plural rule: the last digit decides (1 коммит,
    // 3 коммита, 5 коммитов, 21 коммит), except that endings 11 to 14 take "коммитов", which the
    // rows 11 and 112 cover.
    void deployedVersion_data()
    {
        QTest::addColumn<QJsonObject>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << QJsonObject{{"label", "v4"}, {"ahead", 1}} << "версия v4 и 1 коммит сверху";
        QTest::newRow("3") << QJsonObject{{"label", "v4"}, {"ahead", 3}} << "версия v4 и 3 коммита сверху";
        QTest::newRow("5") << QJsonObject{{"label", "v4"}, {"ahead", 5}} << "версия v4 и 5 коммитов сверху";
        QTest::newRow("11") << QJsonObject{{"label", "v4"}, {"ahead", 11}} << "версия v4 и 11 коммитов сверху";
        QTest::newRow("21") << QJsonObject{{"label", "v4"}, {"ahead", 21}} << "версия v4 и 21 коммит сверху";
        QTest::newRow("112") << QJsonObject{{"label", "v4"}, {"ahead", 112}} << "версия v4 и 112 коммитов сверху";
        // Cut to 2 before the word is chosen, so the number and "коммита" agree.
        QTest::newRow("2.9") << QJsonObject{{"label", "v4"}, {"ahead", 2.9}} << "версия v4 и 2 коммита сверху";
        QTest::newRow("0") << QJsonObject{{"label", "v4"}, {"ahead", 0}} << "версия v4";
        // A switched version says so and leaves out the commits on top, though ahead is 7 here.
        QTest::newRow("switched") << QJsonObject{{"label", "v4"}, {"ahead", 7}, {"switched", true}}
                                  << "версия v4 (dev переключён на неё)";
        // Without a label the commit stands in, shortened to its first eight characters.
        QTest::newRow("commit") << QJsonObject{{"commit", "0123456789abcdef"}} << "коммит 01234567 (без версии)";
        QTest::newRow("nothing") << QJsonObject{} << "";
    }
    void deployedVersion()
    {
        QFETCH(QJsonObject, version);
        QFETCH(QString, text);
        QCOMPARE(InfraState::deployedVersionText(version), text);
    }

    void steps_data()
    {
        // The column holds a QJsonValue and not an object, so that a row can also carry a null or
        // a bare text in place of the step record.
        QTest::addColumn<QJsonValue>("step");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("detail");
        QTest::newRow("absent") << QJsonValue() << "radio_button_unchecked"
                                << "не начиналось";
        QTest::newRow("done with note") << QJsonValue(QJsonObject{{"status", "done"}, {"note", "готово"}})
                                        << "check_circle"
                                        << "готово";
        // "external" gets the same icon as "done"; with neither note nor url the status word
        // itself is the detail.
        QTest::newRow("external") << QJsonValue(QJsonObject{{"status", "external"}}) << "check_circle"
                                  << "external";
        // A note that is present but empty still keeps the url out, and then the status word is
        // shown. The url appears only when there is no note at all, as in the next row.
        QTest::newRow("empty note over url")
            << QJsonValue(QJsonObject{{"status", "pending"}, {"note", ""}, {"url", "https://x"}}) << "hourglass_empty"
            << "pending";
        QTest::newRow("url") << QJsonValue(QJsonObject{{"status", "error"}, {"url", "https://ci/1"}}) << "error"
                             << "https://ci/1";
        // A bare text is no step record, so even the word "done" reads as a step that has not
        // begun.
        QTest::newRow("not a map") << QJsonValue("done") << "radio_button_unchecked"
                                   << "не начиналось";
    }
    // The environments card's step rows, drawn from the deploy record.
    void steps()
    {
        QFETCH(QJsonValue, step);
        QFETCH(QString, icon);
        QFETCH(QString, detail);
        remember("dev");
        // The step under test is put in as infra.dev of the deploy record; the other steps are
        // left out on purpose for the check at the end.
        _service->answer("GET", base + "/deploy", 200,
                         QJsonObject{{"exists", false}, {"infra", QJsonObject{{"dev", step}}}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QWidget *row = screen->findChild<QWidget *>("infra.step.dev");
        QVERIFY(row);
        // The icon's name is read from a property of the label and not from its text.
        QCOMPARE(row->findChild<QLabel *>("infra.step.icon")->property("icon").toString(), icon);
        QCOMPARE(row->findChild<QLabel *>("infra.step.detail")->text(), detail);
        // The repo step is absent from the record in every row, so it must stay at "не начиналось"
        // whatever dev shows. This catches a step's values landing in another step's row.
        QCOMPARE(screen->findChild<QWidget *>("infra.step.repo")->findChild<QLabel *>("infra.step.detail")->text(),
                 QStringLiteral("не начиналось"));
    }

    // Provisioning replaces the deploy record with the answer and shows
    // the note; the errors card appears with "exists".
    void provision()
    {
        remember("dev");
        // The answer says "exists" where the load had found nothing, so the changes checked below
        // can only come from this answer.
        _service->answer(
            "POST", base + "/infra", 200,
            QJsonObject{{"exists", true}, {"infra", QJsonObject{{"repo", QJsonObject{{"status", "done"}}}}}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        auto *button = screen->findChild<QPushButton *>("infra.provision");
        QCOMPARE(button->text(), QStringLiteral("Создать инфраструктуру"));
        button->click();
        // Disabled within the click itself, so a second press cannot post a second request while
        // the first is running.
        QVERIFY(!button->isEnabled());
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("infra"); }));
        // The same button pointer is used before and after, so the card has to change the button's
        // text in place and not build a new button.
        QCOMPARE(button->text(), QStringLiteral("Пересоздать"));
        QCOMPARE(labelText(screen, "infra.note"), QStringLiteral("✓ Провижининг поставлен в очередь"));
        QVERIFY(screen->findChild<QWidget *>("infra.card.errors")->isVisibleTo(screen));
        // Still the one read of the load: the new record was taken from the POST answer and not
        // fetched again.
        QCOMPARE(reads("/deploy"), 1);
        // A viewer sees no button.
        page.reset();
        screen = openLoaded(page, QJsonObject{{"permission", "view"}});
        QVERIFY(screen);
        // The button is there but hidden, so what is checked is its visibility and not its
        // absence.
        QVERIFY(!screen->findChild<QPushButton *>("infra.provision")->isVisibleTo(screen));
    }

    // Server errors: groups in order, 30 rows of 45, the platform group
    // without "консоль", opening with unseen errors marks them seen once and
    // re-reads; the event "errors.changed" re-reads too.
    void serverErrors()
    {
        remember("dev");
        QJsonArray items;
        for (int i = 0; i < 45; ++i)
            items << errorItem("dev", i);
        // One record for the platform's own group, one from an environment the screen has no
        // section for, and one element that is no object; the load has to get through all of them.
        items << errorItem("platform", 1) << errorItem("staging", 2) << "not a record";
        // The counts are set against the items on purpose: prod has unseen errors but no item, and
        // the platform has an item but no count.
        const QJsonObject first{
            {"items", items},
            {"counts",
             QJsonObject{{"dev", QJsonObject{{"total", 45}, {"unseen", 3}}}, {"prod", QJsonObject{{"unseen", 2}}}}}};
        // A copy with the same items. Replacing "counts" as a whole zeroes dev and drops the entry
        // for prod.
        QJsonObject second = first;
        second.insert("counts", QJsonObject{{"dev", QJsonObject{{"total", 45}, {"unseen", 0}}}});
        _service->answerSequence("GET", base + "/errors",
                                 {StandInAnswer::json(200, first), StandInAnswer::json(200, second)});
        _service->answer("POST", base + "/errors/seen", 200, QJsonObject{});
        // The errors card is shown only for a deploy record with "exists", so this answer is a
        // precondition of the whole test.
        _service->answer("GET", base + "/deploy", 200, QJsonObject{{"exists", true}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        // The badges are drawn from the counts, before any group has been opened.
        QCOMPARE(labelText(screen, "infra.badge.dev"), QStringLiteral("3"));
        QCOMPARE(labelText(screen, "infra.badge.prod"), QStringLiteral("2"));
        QWidget *card = screen->findChild<QWidget *>("infra.card.errors");
        QVERIFY(card->findChild<QWidget *>("infra.errors.group.dev"));
        QVERIFY(card->findChild<QWidget *>("infra.errors.group.platform"));
        // Groups come from the items: prod has a badge of 2 but no record, hence no group.
        QVERIFY(!card->findChild<QWidget *>("infra.errors.group.prod"));
        // The counts have no entry for the platform, so the 1 can only be the number of its
        // records in the list.
        QCOMPARE(card->findChild<QWidget *>("infra.errors.group.platform")
                     ->findChild<QLabel *>("infra.errors.total")
                     ->text(),
                 QStringLiteral("ошибок: 1"));
        QCOMPARE(
            card->findChild<QWidget *>("infra.errors.group.platform")->findChild<QLabel *>("infra.errors.chip")->text(),
            QStringLiteral("платформа"));
        // Groups start closed, and a closed group has no rows at all rather than hidden ones.
        QVERIFY(card->findChildren<QWidget *>("infra.error.row").isEmpty());

        card->findChild<QWidget *>("infra.errors.group.dev")->findChild<QPushButton *>("infra.errors.toggle")->click();
        // Two waits for one re-read: this one sees the request arrive, the next one sees its
        // answer, with unseen at 0, reach the state.
        QVERIFY(spinUntil([&] { return reads("/errors") == 2; }));
        QVERIFY(spinUntil([&] { return screen->state()->unseen("dev") == 0; }));
        QCOMPARE(_service->requestsTo("POST", base + "/errors/seen").size(), 1);
        QCOMPARE(_service->requestsTo("POST", base + "/errors/seen").first().query.queryItemValue("env"),
                 QStringLiteral("dev"));
        QVERIFY(!screen->findChild<QLabel *>("infra.badge.dev")->isVisibleTo(screen));
        QWidget *rows = card->findChild<QWidget *>("infra.errors.rows.dev");
        QVERIFY(rows);
        // 45 records came in and 30 rows are made, so the list is cut by the card.
        QCOMPARE(rows->findChildren<QWidget *>("infra.error.row").size(), 30);
        QWidget *row = rows->findChildren<QWidget *>("infra.error.row").first();
        // The first row is n = 0: 2025-03-05T14:07:09 becomes "05.03 14:07:09", without the year,
        // and reached_app is true because 0 is even, which gives the verdict below.
        QCOMPARE(row->findChild<QLabel *>("infra.error.time")->text(), QStringLiteral("05.03 14:07:09"));
        QCOMPARE(row->findChild<QLabel *>("infra.error.verdict")->text(), QStringLiteral("приложение"));
        QCOMPARE(row->findChild<QLabel *>("infra.error.reason")->text(), QStringLiteral("upstream timed out"));
        QVERIFY(row->findChild<QPushButton *>("infra.error.log"));

        // Close and open again without unseen errors: nothing is called.
        for (int i = 0; i < 2; ++i)
            card->findChild<QWidget *>("infra.errors.group.dev")
                ->findChild<QPushButton *>("infra.errors.toggle")
                ->click();
        // Still the single POST of the first opening: unseen is 0 now, so opening the group again
        // has nothing to mark.
        QCOMPARE(_service->requestsTo("POST", base + "/errors/seen").size(), 1);
        // The platform group closes dev and has no console button.
        card->findChild<QWidget *>("infra.errors.group.platform")
            ->findChild<QPushButton *>("infra.errors.toggle")
            ->click();
        // One group is open at a time, and the rows of the closed one are removed, not hidden.
        QVERIFY(!card->findChild<QWidget *>("infra.errors.rows.dev"));
        QWidget *platform = card->findChild<QWidget *>("infra.errors.rows.platform");
        QVERIFY(platform);
        QCOMPARE(platform->findChildren<QWidget *>("infra.error.row").size(), 1);
        QVERIFY(!platform->findChild<QPushButton *>("infra.error.log"));

        // The project screen's event.
        screen->projectCall("reloadErrors", {});
        // Read 1 was the load, read 2 followed the marking as seen, and read 3 is the one the
        // event asks for.
        QVERIFY(spinUntil([&] { return reads("/errors") == 3; }));
    }

    // The component log: the pod in the title, the log, "(пусто)", an error's text.
    void componentLog()
    {
        remember("dev");
        // One answer per request of this test: the opening takes the first, the two presses on
        // refresh take the others.
        _service->answerSequence("GET", base + "/errors/log",
                                 {StandInAnswer::json(200, QJsonObject{{"pod", "web-1"}, {"log", "a\nb"}}),
                                  StandInAnswer::json(200, QJsonObject{{"log", ""}}),
                                  StandInAnswer::json(404, QJsonObject{{"detail", "нет пода"}})});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QDialog *dialog = screen->showComponentLog("prod", "web");
        auto *log = dialog->findChild<QPlainTextEdit *>("infra.component-log.text");
        // The text stays hidden until the log is there, so its visibility marks the end of the
        // first read.
        QVERIFY(spinUntil([&] { return log->isVisible(); }));
        QCOMPARE(log->toPlainText(), QStringLiteral("a\nb"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("web · prod · web-1"));
        const RecordedRequest asked = _service->requestsTo("GET", base + "/errors/log").first();
        // The component goes to the service as a query value; the title shows it together with the
        // section and the pod.
        QCOMPARE(asked.query.queryItemValue("component"), QStringLiteral("web"));
        dialog->findChild<QPushButton *>("infra.component-log.refresh")->click();
        QVERIFY(spinUntil([&] { return log->toPlainText() == QStringLiteral("(пусто)"); }));
        // This answer names no pod. The title must change to the dash and not keep web-1 from the
        // read before.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("web · prod · —"));
        dialog->findChild<QPushButton *>("infra.component-log.refresh")->click();
        // Tested with contains(), so the message may have more text around the service's own
        // words.
        QVERIFY(spinUntil([&] { return log->toPlainText().contains(QStringLiteral("нет пода")); }));
        dialog->close();
    }

    // The text is read as a whole number: blanks around it are ignored, 0x marks hexadecimal, and
    // a leading zero does not mean octal, so "010" is 10. Zero and negative numbers come through
    // unchanged. What cannot be read as such a number, "1e3" included, gives 45.
    void timeLimits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("minutes");
        QTest::newRow("hex") << "0x10" << qint64(16);
        QTest::newRow("leading zero") << "010" << qint64(10);
        QTest::newRow("negative") << "-5" << qint64(-5);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("exponent") << "1e3" << qint64(45);
        QTest::newRow("blank") << "  " << qint64(45);
        QTest::newRow("spaces") << " 30 " << qint64(30);
        QTest::newRow("words") << "десять" << qint64(45);
    }
    void timeLimits()
    {
        QFETCH(QString, text);
        QFETCH(qint64, minutes);
        QCOMPARE(InfraState::timeLimit(text), minutes);
    }

    // Plain words stay bare; a word with blanks, a quote or a backslash, and also an empty word,
    // goes into single quotes, so that splitting the text gives the same words back.
    void commandWords_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringList{"python", "-m", "app", "migrate"} << "python -m app migrate";
        QTest::newRow("sh -c") << QStringList{"sh", "-c", "a && b"} << "sh -c 'a && b'";
        // A single quote cannot stand inside single quotes, so the quoting is closed, the quote is
        // written with a backslash and the quoting is opened again: it's becomes 'it'\''s'.
        QTest::newRow("quote") << QStringList{"echo", "it's"} << "echo 'it'\\''s'";
        QTest::newRow("backslash") << QStringList{"printf", "a\\n"} << "printf 'a\\n'";
        // Without the pair of quotes the empty word would vanish on the way back, and the command
        // would have one argument less.
        QTest::newRow("empty word") << QStringList{"run", ""} << "run ''";
        QTest::newRow("none") << QStringList{} << "";
    }
    // A command shown in the editor and saved unchanged reads back as the
    // same words.
    void commandWords()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, shown);
        const QString text = InfraState::commandText(words);
        QCOMPARE(text, shown);
        // The way back has to give the same list for every row; jobsCard() depends on it when an
        // untouched command is saved.
        QCOMPARE(InfraState::splitCommand(text), words);
    }

    // Spellings a person may type but commandText() does not write in the rows above, so they are
    // checked in one direction only.
    void commandParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("runs of blanks") << "  a   b\tc " << QStringList{"a", "b", "c"};
        // Inside double quotes a backslash before a quote gives the plain quote, and && has no
        // meaning of its own: the whole script stays one word.
        QTest::newRow("double quotes") << "sh -c \"echo \\\"hi\\\" && ls\""
                                       << QStringList{"sh", "-c", "echo \"hi\" && ls"};
        // Outside quotes a backslash keeps the blank in the word, so the result is one word and
        // not two.
        QTest::newRow("escaped blank") << "a\\ b" << QStringList{"a b"};
        QTest::newRow("blank") << "   " << QStringList{};
    }
    void commandParsing()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(InfraState::splitCommand(text), words);
    }

    // The text is cut at the dot of the fraction, which takes the Z with it; without a fraction
    // there is nothing to cut and the Z stays. The T becomes a blank either way. A value that is
    // not text shows as empty.
    void startedTimes_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fraction") << QJsonValue("2025-03-01T10:20:30.123Z") << "2025-03-01 10:20:30";
        QTest::newRow("no fraction") << QJsonValue("2025-03-01T10:20:30Z") << "2025-03-01 10:20:30Z";
        QTest::newRow("absent") << QJsonValue() << "";
        QTest::newRow("not a text") << QJsonValue(1740824430) << "";
    }
    void startedTimes()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, shown);
        // Goes through JobRun::fromJson(), so the treatment of an absent or wrongly typed field is
        // covered together with the formatting.
        QCOMPARE(InfraState::startedText(JobRun::fromJson({{"started_at", value}}).startedAt), shown);
    }

    // The jobs card: rows, eight runs of twelve, start rights by section,
    // and an edit that sends the whole list with the job's words.
    void jobsCard()
    {
        remember("prod");
        QJsonArray runs;
        // Twelve runs, of which only the first is still running: the card shows eight of them, and
        // a single stop button.
        for (int i = 0; i < 12; ++i)
            runs << QJsonObject{{"id", i},
                                {"name", QString("job%1").arg(i)},
                                {"env", "dev"},
                                {"status", i == 0 ? "running" : "succeeded"},
                                {"started_at", "2025-03-01T10:20:30.5Z"}};
        // The first job has all its fields and an unknown one, "extra"; the second has an empty
        // command and no limit; the third element is no object and must not become a row.
        const QJsonObject record{
            {"enabled", true},
            {"items",
             QJsonArray{QJsonObject{{"name", "migrate"},
                                    {"component", "api"},
                                    {"command", QJsonArray{"sh", "-c", "a && b"}},
                                    {"timeout_min", 10},
                                    {"description", "схема"},
                                    {"extra", 1}},
                        QJsonObject{{"name", "import"}, {"component", "api"}, {"command", QJsonArray{}}}, "not a job"}},
            {"runs", runs}};
        _service->answer("GET", base + "/jobs", 200, record);
        // "web" stands before "api" on purpose: when the editor shows "api", it took it from the
        // job and not from the first entry of the list.
        _service->answer(
            "GET", base + "/components", 200,
            QJsonObject{{"components", QJsonArray{QJsonObject{{"name", "web"}}, QJsonObject{{"name", "api"}}}}});
        // Held for 300 ms, on the real clock in this test, so that the busy state of the save can
        // be seen before it ends.
        _service->answer("PUT", base + "/jobs", StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{}}}, 300));
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page, QJsonObject{{"permission", "edit"}});
        QVERIFY(screen);
        QWidget *card = screen->findChild<QWidget *>("infra.card.jobs");
        QCOMPARE(labelText(card, "infra.card.jobs.title"), QStringLiteral("Разовые задачи · prod"));
        const auto rows = card->findChildren<QWidget *>("infra.job.row");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(labelText(rows.at(0), "infra.job.subtitle"),
                 QStringLiteral("компонент api · sh -c 'a && b' · до 10 мин"));
        // An empty command leaves its part of the line out, and a missing limit shows as a
        // question mark.
        QCOMPARE(labelText(rows.at(1), "infra.job.subtitle"), QStringLiteral("компонент api · до ? мин"));
        QCOMPARE(card->findChildren<QWidget *>("infra.run.row").size(), 8);
        QCOMPARE(labelText(card->findChildren<QWidget *>("infra.run.row").first(), "infra.run.started"),
                 QStringLiteral("2025-03-01 10:20:30"));
        QCOMPARE(card->findChildren<QToolButton *>("infra.job.stop").size(), 1);
        // An editor who is no admin starts nothing in prod, but edits.
        QVERIFY(!rows.at(0)->findChild<QPushButton *>("infra.job.run")->isEnabled());
        // Starting and editing are separate rights: in prod the start button is off for this
        // editor while the edit button stays on.
        QVERIFY(rows.at(0)->findChild<QToolButton *>("infra.job.edit")->isEnabled());
        screen->findChild<QToolButton *>("infra.section.dev")->click();
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("files"); }));
        // The rows are looked up again after the switch instead of using the list from before,
        // which may point at widgets that are gone.
        QVERIFY(card->findChildren<QWidget *>("infra.job.row")
                    .at(0)
                    ->findChild<QPushButton *>("infra.job.run")
                    ->isEnabled());

        // The editor shows the words quoted and sends them back unchanged.
        const int puts = int(_service->requestsTo("PUT", base + "/jobs").size());
        card->findChildren<QWidget *>("infra.job.row").at(0)->findChild<QToolButton *>("infra.job.edit")->click();
        QDialog *editor = nullptr;
        // The dialog is searched for on each turn because it may not exist right after the click;
        // the assignment inside the condition keeps the pointer for the lines below.
        QVERIFY(spinUntil([&] { return (editor = screen->findChild<QDialog *>("job-edit")) && editor->isVisible(); }));
        QCOMPARE(editor->findChild<QLineEdit *>("job-edit.command")->text(), QStringLiteral("sh -c 'a && b'"));
        QCOMPARE(editor->findChild<QComboBox *>("job-edit.component")->currentText(), QStringLiteral("api"));
        // Blanks and a capital letter are typed on purpose: the saved name must come out as
        // "migrate".
        editor->findChild<QLineEdit *>("job-edit.name")->setText("  Migrate ");
        editor->findChild<QLineEdit *>("job-edit.limit")->setText("0x10");
        // The jobs change under the open editor: the save still holds the typed text.
        _service->clearRequests();
        screen->projectCall("reloadErrors", {});
        editor->findChild<QPushButton *>("job-edit.save")->click();
        // Waits for the key "jobs" to be set, so that the controls below are looked at while the
        // save is under way.
        QVERIFY(spinUntil([screen] { return screen->state()->busy("jobs"); }));
        QVERIFY(!card->findChildren<QWidget *>("infra.job.row")
                     .at(0)
                     ->findChild<QToolButton *>("infra.job.remove")
                     ->isEnabled());
        QVERIFY(!card->findChild<QPushButton *>("infra.job.add")->isEnabled());
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("jobs"); }));
        // The requests were cleared just before the save, so this counts its PUT alone.
        QCOMPARE(int(_service->requestsTo("PUT", base + "/jobs").size()), 1);
        Q_UNUSED(puts);
        const QJsonArray sent
            = _service->requestsTo("PUT", base + "/jobs").first().json().toObject().value("jobs").toArray();
        // The service gets the list as a whole: the edited job and the untouched one, without the
        // element that was no job.
        QCOMPARE(sent.size(), 2);
        const QJsonObject first = sent.at(0).toObject();
        QCOMPARE(first.value("name").toString(), QStringLiteral("migrate"));
        QCOMPARE(first.value("command").toArray(), (QJsonArray{"sh", "-c", "a && b"}));
        // The limit typed as 0x10 is sent as the number 16.
        QCOMPARE(first.value("timeout_min").toInt(), 16);
        QCOMPARE(first.value("description").toString(), QStringLiteral("схема"));
        // A saved job is written from the fields the editor knows, so an unknown one from the
        // answer is not sent back.
        QVERIFY(!first.contains("extra"));
        QCOMPARE(sent.at(1).toObject().value("command").toArray(), QJsonArray{});
        QVERIFY(reads("/jobs") >= 1);
        QCOMPARE(labelText(screen, "infra.note"), QStringLiteral("✓ Задача сохранена"));
    }

    // Start opens the console for the new run; closing the console reads
    // the jobs again.
    void startAndConsole()
    {
        remember("dev");
        _service->answer("GET", base + "/jobs", 200,
                         QJsonObject{{"enabled", true},
                                     {"items", QJsonArray{QJsonObject{{"name", "import"}, {"component", "api"}}}}});
        // The id 77 of this answer is what leads the console to /jobs/runs/77/logs, where the
        // stream below is waiting.
        _service->answer("POST", base + "/jobs/import/run", 200,
                         QJsonObject{{"id", 77}, {"name", "import"}, {"env", "dev"}, {"status", "running"}});
        StandInAnswer endless;
        endless.contentType = "text/plain; charset=utf-8";
        // No length is announced, so the client cannot tell how much is still to come and has to
        // show the text as it arrives.
        endless.noLength = true;
        const QByteArray word = QStringLiteral("строка\n").toUtf8();
        // The first letter takes two bytes in UTF-8 and is split between the first two pieces. A
        // console that decoded each piece by itself would show broken characters at the start of
        // the log.
        endless.pieces = {word.left(1), word.mid(1)};
        for (int i = 0; i < 2000; ++i)
            endless.pieces << word;
        // 2000 pieces at 20 ms make about 40 s of log, far longer than the test needs, so the
        // console is closed while the stream is still running.
        endless.pieceDelayMs = 20;
        _service->answer("GET", base + "/jobs/runs/77/logs", endless);
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        const int jobReads = reads("/jobs");
        screen->findChild<QWidget *>("infra.card.jobs")->findChild<QPushButton *>("infra.job.run")->click();
        JobConsole *console = nullptr;
        QVERIFY(spinUntil([&] { return (console = screen->findChild<JobConsole *>()) && console->isVisible(); }));
        QCOMPARE(console->windowTitle(), QStringLiteral("import · dev"));
        auto *log = console->findChild<QPlainTextEdit *>("job-console.log");
        QVERIFY(spinUntil([&] { return log->toPlainText().count(QStringLiteral("строка")) >= 3; }));
        // Proves that the split letter was put together again and that no line was lost or doubled
        // at the beginning.
        QVERIFY(log->toPlainText().startsWith(QStringLiteral("строка\nстрока")));
        QVERIFY(console->findChild<QWidget *>("job-console.spinner")->isVisible());
        // Taken after the console is open, so the read caused by the start is already in the
        // number and the closing accounts for the one that follows.
        const int before = reads("/jobs");
        console->findChild<QPushButton *>("job-console.close")->click();
        // Exactly one more read, and the key "job" is free again: the start action lasts as long
        // as its console is open.
        QVERIFY(spinUntil([&] { return reads("/jobs") == before + 1 && !screen->state()->busy("job"); }));
        QVERIFY(before > jobReads); // the start read the jobs again too
    }

    void consoleEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        // The console names the status and does not show the detail from the body.
        QTest::newRow("404") << 404 << QByteArray("{\"detail\":\"нет\"}") << "\nHTTP 404\n";
        // The bytes FF and FE cannot occur in valid UTF-8, so the log is refused although the
        // status is 200.
        QTest::newRow("not utf-8") << 200 << QByteArray("ok\xff\xfe") << "\nОтвет не в кодировке UTF-8\n";
    }
    // A refused log or bytes that are not UTF-8 end the console with the
    // error on its own line and no indicator.
    void consoleEnds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        StandInAnswer answer = StandInAnswer::bytes(status, body, "text/plain");
        _service->answer("GET", base + "/jobs/runs/5/logs", answer);
        QWidget parent;
        // The console is tried without the screen. It is declared after its parent so that it is
        // destroyed first; in the other order the parent would delete an object that lives on the
        // stack.
        JobConsole console("p1", JobRun::fromJson(QJsonObject{{"id", 5}, {"name", "x"}, {"env", "prod"}}), &parent);
        console.show();
        QVERIFY(spinUntil([&] { return console.state()->done(); }));
        // Only the end is compared, because text received before the error may stand in front of
        // it. The newline at the start of the expected text is what puts the error on a line of
        // its own.
        QVERIFY(console.state()->log().endsWith(shown));
        QVERIFY(!console.findChild<QWidget *>("job-console.spinner")->isVisible());
    }

    // The builds card: rows, the subtitle, the button by rights and phase;
    // a run marks its section active and starts the watch.
    void buildsCard()
    {
        useClock();
        remember("prod");
        // One build per case: a failed one with a number, a text and a link, a good one whose link
        // is no web address, and a null in place of a record. There is no "active" entry, so the
        // watch starts switched off.
        const QJsonObject record{{"enabled", true},
                                 {"builds",
                                  QJsonObject{{"prod",
                                               QJsonObject{{"api",
                                                            QJsonObject{{"outcome", "failure"},
                                                                        {"number", 7},
                                                                        {"status_text", "тесты упали"},
                                                                        {"url", "https://ci.example/7"}}},
                                                           {"web",
                                                            QJsonObject{{"outcome", "success"},
                                                                        {"status_text", "ok"},
                                                                        {"url", "javascript:alert(1)"}}},
                                                           {"odd", QJsonValue()}}}}},
                                 {"versions", QJsonObject{{"prod", QJsonObject{{"label", "v4"}, {"ahead", 3}}}}}};
        _service->answer("GET", base + "/builds", 200, record);
        _service->answer(
            "POST", base + "/builds/prod", 200,
            QJsonObject{{"builds", QJsonObject{{"prod", QJsonObject{{"api", QJsonObject{{"outcome", "queued"}}}}}}}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page, QJsonObject{{"permission", "edit"}});
        QVERIFY(screen);
        QWidget *card = screen->findChild<QWidget *>("infra.card.builds");
        QCOMPARE(labelText(card, "infra.card.builds.title"), QStringLiteral("Сборки · prod"));
        QCOMPARE(labelText(card, "infra.card.builds.subtitle"),
                 QStringLiteral("Последняя сборка каждого компонента в выбранном окружении. Выложено: версия v4 и 3 "
                                "коммита сверху."));
        QWidget *api = card->findChild<QWidget *>("infra.build.row.api");
        QCOMPARE(labelText(api, "infra.build.outcome"), QStringLiteral("упала"));
        QCOMPARE(labelText(api, "infra.build.number"), QStringLiteral("#7 "));
        QCOMPARE(labelText(api, "infra.build.detail"), QStringLiteral("тесты упали"));
        QVERIFY(api->findChild<QPushButton *>("infra.build.ci"));
        QWidget *web = card->findChild<QWidget *>("infra.build.row.web");
        // A successful build has no detail line, even though the service sent a status text.
        QCOMPARE(labelText(web, "infra.build.detail"), QString());
        QVERIFY(!web->findChild<QPushButton *>("infra.build.ci")); // not an http address
        // The null record still gets its row, only without an outcome; labelText() would crash
        // here if the row were missing.
        QCOMPARE(labelText(card->findChild<QWidget *>("infra.build.row.odd"), "infra.build.outcome"), QString());
        // An editor who is no admin may not deploy prod.
        auto *run = card->findChild<QPushButton *>("infra.build.run");
        QCOMPARE(run->text(), QStringLiteral("Выложить prod"));
        // The button stays visible but disabled, and its tooltip gives the reason; the same card
        // is opened as an admin further down.
        QVERIFY(!run->isEnabled());
        QCOMPARE(run->toolTip(), QStringLiteral("Выкладку в prod запускает админ проекта"));
        page.reset();

        screen = openLoaded(page, QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        card = screen->findChild<QWidget *>("infra.card.builds");
        run = card->findChild<QPushButton *>("infra.build.run");
        QVERIFY(run->isEnabled());
        // Confirms the starting point: without it the armed watch at the end could be a leftover
        // of the load.
        QVERIFY(!screen->state()->buildWatchArmed());
        run->click();
        // Three texts follow one another: the offer to deploy, this one while the request runs,
        // and "В очереди…" when the answer has brought the queued build.
        QCOMPARE(run->text(), QStringLiteral("Ставлю в очередь…"));
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("build"); }));
        QCOMPARE(run->text(), QStringLiteral("В очереди…"));
        QVERIFY(!run->isEnabled());
        // The answer of the POST has no "active" entry either, so the watch was started by the run
        // and not by the record.
        QVERIFY(screen->state()->buildWatchArmed());
        QCOMPARE(labelText(screen, "infra.note"),
                 QStringLiteral("✓ Сборка prod взята в работу — статус обновляется сам"));
        QCOMPARE(labelText(card->findChild<QWidget *>("infra.build.row.api"), "infra.build.outcome"),
                 QStringLiteral("в очереди"));
    }

    // The builds card follows the order of the answer's bytes, not the
    // sorted keys of a parsed object: the first running build gives the phase.
    void buildsKeepTheServiceOrder()
    {
        remember("dev");
        // Written as raw bytes because QJsonObject sorts its keys: built from one, the answer
        // would list admin, api, web and the order under test would be lost before it was sent.
        _service->answer("GET", base + "/builds", 200,
                         QByteArray("{\"enabled\": true, \"builds\": {\"dev\": {"
                                    "\"web\": {\"outcome\": \"running\", \"percent\": 40},"
                                    "\"api\": {\"outcome\": \"running\", \"percent\": 70},"
                                    "\"admin\": {\"outcome\": \"success\"}}}}"),
                         "application/json");
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page, QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        QWidget *card = screen->findChild<QWidget *>("infra.card.builds");
        // web is the first running build in the bytes and gives 40%; in sorted order api would
        // come first and the button would say 70%.
        QCOMPARE(card->findChild<QPushButton *>("infra.build.run")->text(), QStringLiteral("Собирается 40%…"));
        QStringList order;
        for (const QWidget *row : card->findChildren<QWidget *>())
            if (row->objectName().startsWith("infra.build.row."))
                order << row->objectName().mid(16);
        // findChildren() returns widgets in the order of the object tree, which need not be the
        // order on the screen, so the rows are sorted by their position in the card.
        std::sort(order.begin(), order.end(), [card](const QString &a, const QString &b) {
            return card->findChild<QWidget *>("infra.build.row." + a)->y()
                < card->findChild<QWidget *>("infra.build.row." + b)->y();
        });
        QCOMPARE(order, (QStringList{"web", "api", "admin"}));
    }

    // Every card of dev follows the state in place: across a build watch
    // tick the rows of the environments, errors, builds and jobs are the
    // same widgets, the focused button keeps the focus, the running build's
    // row shows its new percentage, and a press on a job's start that spans
    // the tick starts the job.
    void cardsUpdateInPlace()
    {
        useClock();
        remember("dev");
        // Makes the "/builds" answer for a given percentage. active.dev stays true in it, so the
        // watch is armed by the load and ticks once more.
        const auto builds = [](int percent) {
            return StandInAnswer::bytes(
                200,
                QStringLiteral(
                    "{\"enabled\": true, \"active\": {\"dev\": true}, \"builds\": {\"dev\": {"
                    "\"web\": {\"outcome\": \"running\", \"percent\": %1, \"url\": \"https://ci.example/1\"}}}}")
                    .arg(percent)
                    .toUtf8(),
                "application/json");
        };
        // 40 goes to the load and 60 to the tick, so the text "идёт 60%" proves that the second
        // answer has reached the card.
        _service->answerSequence("GET", base + "/builds", {builds(40), builds(60)});
        _service->answer(
            "GET", base + "/deploy", 200,
            QJsonObject{{"exists", true}, {"infra", QJsonObject{{"dev", QJsonObject{{"status", "pending"}}}}}});
        _service->answer("GET", base + "/errors", 200,
                         QJsonObject{{"items", QJsonArray{errorItem("dev", 1)}},
                                     {"counts", QJsonObject{{"dev", QJsonObject{{"total", 1}}}}}});
        _service->answer(
            "GET", base + "/jobs", 200,
            QJsonObject{{"enabled", true},
                        {"items", QJsonArray{QJsonObject{{"name", "import"}, {"component", "api"}}}},
                        {"runs", QJsonArray{QJsonObject{{"id", 3}, {"name", "import"}, {"status", "running"}}}}});
        _service->answer("POST", base + "/jobs/import/run", 200,
                         QJsonObject{{"id", 4}, {"name", "import"}, {"env", "dev"}, {"status", "running"}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QVERIFY(screen->state()->buildWatchArmed());
        // The positions count below: the third name is the row whose text is awaited, and the last
        // one is the button that is pressed.
        const QStringList names{"infra.step.dev", "infra.errors.group.dev", "infra.build.row.web", "infra.job.row",
                                "infra.run.row",  "infra.build.ci",         "infra.job.run"};
        // A QPointer turns null when its widget is deleted, so a replaced widget is noticed even
        // if the new one happens to get the same address.
        QList<QPointer<QWidget>> before;
        for (const QString &name : names) {
            before << screen->findChild<QWidget *>(name);
            QVERIFY2(before.last(), qPrintable(name));
        }
        auto *start = qobject_cast<QPushButton *>(before.last().data());
        QApplication::setActiveWindow(page.get());
        // A widget has the keyboard focus only in an active window, so without this wait
        // hasFocus() below would fail for reasons unrelated to the cards.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        start->setFocus();
        // Press without release: a button clicks on release, and only if it is the same widget
        // that took the press. The tick is placed between the two.
        QTest::mousePress(start, Qt::LeftButton);
        const int reads0 = reads("/builds");
        _clock->advance(InfraState::buildWatchDelay);
        QVERIFY(
            spinUntil([&] { return labelText(before.at(2), "infra.build.outcome") == QStringLiteral("идёт 60%"); }));
        QVERIFY(reads("/builds") > reads0);
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(before.at(i) && screen->findChild<QWidget *>(names.at(i)) == before.at(i),
                     qPrintable(names.at(i)));
        QVERIFY(start->hasFocus());
        // Ends the press begun before the tick; the POST awaited next shows that the click came
        // through.
        QTest::mouseRelease(start, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", base + "/jobs/import/run").isEmpty(); }));
    }

    // Removing a job asks first; a list that changed under the question
    // loses the job asked about, found by its name, not the job now at its place.
    void removalGoesByTheJob()
    {
        remember("dev");
        const auto jobs = [](const QStringList &names) {
            QJsonArray items;
            for (const QString &name : names)
                items << QJsonObject{{"name", name}, {"component", "api"}};
            return StandInAnswer::json(200, QJsonObject{{"enabled", true}, {"items", items}});
        };
        // "import" is second in the first list and third in the second, where "seed" has taken its
        // place. Removal by position would send migrate and import and keep the wrong job out.
        _service->answerSequence("GET", base + "/jobs",
                                 {jobs({"migrate", "import"}), jobs({"migrate", "seed", "import"})});
        _service->answer("PUT", base + "/jobs", 200, QJsonObject{{"items", QJsonArray{}}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        QWidget *card = screen->findChild<QWidget *>("infra.card.jobs");
        QWidget *import = nullptr;
        // The row is picked by its "job" property, so the test does not lean on the order of the
        // rows itself.
        for (QWidget *row : card->findChildren<QWidget *>("infra.job.row"))
            if (row->property("job").toString() == "import")
                import = row;
        QVERIFY(import);
        import->findChild<QToolButton *>("infra.job.remove")->click();
        QDialog *ask = nullptr;
        QVERIFY(spinUntil([&] { return (ask = screen->findChild<QDialog *>("infra-confirm")) && ask->isVisible(); }));
        // The list changes while the question is open.
        screen->projectCall("reload", {});
        // The question is answered only when the list of three is in the state; a quicker "yes"
        // would still work on the old list.
        QVERIFY(spinUntil([&] { return screen->state()->jobList().size() == 3; }));
        ask->findChild<QPushButton *>("infra-confirm.yes")->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("PUT", base + "/jobs").isEmpty(); }));
        QStringList sent;
        for (const QJsonValue &job :
             _service->requestsTo("PUT", base + "/jobs").first().json().toObject().value("jobs").toArray())
            sent << job.toObject().value("name").toString();
        // The names sent come from the new list with the job asked about taken out, so "seed",
        // which arrived under the question, survives.
        QCOMPARE(sent, (QStringList{"migrate", "seed"}));
    }

    // The same story for two editors. The editor column is both the dialog's object name and the
    // prefix of its fields; path and list say where the saved list goes and under which key.
    void unclosedQuoteIsRefused_data()
    {
        QTest::addColumn<QString>("add");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("list");
        QTest::newRow("job") << "infra.job.add"
                             << "job-edit"
                             << "/jobs"
                             << "jobs";
        QTest::newRow("component") << "infra.component.add"
                                   << "component-edit"
                                   << "/components"
                                   << "components";
    }
    // A start command with a quote left open is neither cut nor saved: the
    // editor stays open and says why; closing the quote saves the words.
    void unclosedQuoteIsRefused()
    {
        QFETCH(QString, add);
        QFETCH(QString, editor);
        QFETCH(QString, path);
        QFETCH(QString, list);
        remember("dev");
        // Makes the jobs part enabled, as the row "job" needs the button that adds a job.
        _service->answer("GET", base + "/jobs", 200, QJsonObject{{"enabled", true}});
        _service->answer("PUT", base + path, 200, QJsonObject{});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        screen->findChild<QPushButton *>(add)->click();
        QDialog *dialog = nullptr;
        QVERIFY(spinUntil([&] { return (dialog = screen->findChild<QDialog *>(editor)) && dialog->isVisible(); }));
        dialog->findChild<QLineEdit *>(editor + ".name")->setText("web");
        auto *command = dialog->findChild<QLineEdit *>(editor + ".command");
        // The apostrophe in it's opens a single quote that nothing closes.
        command->setText("node server.js --greeting=it's");
        auto *save = dialog->findChild<QPushButton *>(editor + ".save");
        save->click();
        // Lets pending events run first, so that a dialog about to close or a request about to
        // leave would be noticed by the checks below.
        QTest::qWait(0);
        QVERIFY(dialog->isVisible());
        auto *why = dialog->findChild<QLabel *>(editor + ".command-error");
        QVERIFY(why->isVisibleTo(dialog));
        QVERIFY2(why->text().startsWith(QStringLiteral("В команде не закрыта одинарная кавычка")),
                 qPrintable(why->text()));
        QVERIFY(_service->requestsTo("PUT", base + path).isEmpty());
        // Inside double quotes the apostrophe is an ordinary character, so the text now splits
        // into three words.
        command->setText("node server.js \"--greeting=it's\"");
        save->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("PUT", base + path).isEmpty(); }));
        const QJsonObject sent = _service->requestsTo("PUT", base + path)
                                     .first()
                                     .json()
                                     .toObject()
                                     .value(list)
                                     .toArray()
                                     .first()
                                     .toObject();
        QCOMPARE(sent.value("command").toArray(), (QJsonArray{"node", "server.js", "--greeting=it's"}));
    }

    // CI not set up: the line and no button, whatever the rights.
    void buildsWithoutCi()
    {
        remember("dev");
        // "yes" is a text and not the boolean true, and counts as not enabled.
        _service->answer("GET", base + "/builds", 200, QJsonObject{{"enabled", "yes"}});
        std::unique_ptr<QWidget> page;
        // Opened as an admin, so the missing button cannot be put down to missing rights.
        InfraScreen *screen = openLoaded(page, QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        QWidget *card = screen->findChild<QWidget *>("infra.card.builds");
        QCOMPARE(labelText(card, "infra.card.builds.subtitle"),
                 QStringLiteral("CI не настроен на платформе — собирать нечем."));
        QVERIFY(!card->findChild<QPushButton *>("infra.build.run")->isVisibleTo(card));
    }

    // Two actions at once: the one that ends first clears only its own
    // busy key, the other's control stays disabled; a failure shows its text.
    void busyKeysPerAction()
    {
        useClock();
        remember("dev");
        _service->answer("GET", base + "/builds", 200, QJsonObject{{"enabled", true}});
        // Held for 1000 ms of the manual clock: the provisioning stays under way for as long as
        // the test does not move the time, while the build request is answered at once.
        _service->answer("POST", base + "/infra", StandInAnswer::json(200, QJsonObject{{"exists", true}}, 1000));
        _service->answer("POST", base + "/builds/dev", 409, QJsonObject{{"detail", "Сборка уже идёт"}});
        std::unique_ptr<QWidget> page;
        InfraScreen *screen = openLoaded(page);
        QVERIFY(screen);
        auto *provision = screen->findChild<QPushButton *>("infra.provision");
        auto *run = screen->findChild<QPushButton *>("infra.build.run");
        provision->click();
        // The first request must be at the service before the second action starts, so that the
        // two really overlap.
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", base + "/infra").isEmpty(); }));
        run->click();
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("build"); }));
        // The build has ended with an error and its key is free; the key of the provisioning must
        // not have gone with it.
        QVERIFY(screen->state()->busy("infra"));
        QVERIFY(!provision->isEnabled());
        QVERIFY(labelText(screen, "infra.error").contains(QStringLiteral("Сборка уже идёт")));
        // Two steps of 500 ms reach the delay of the held answer; the turns after that give the
        // client time to take it in.
        QVERIFY(spinUntil(
            [&] {
                _clock->advance(std::chrono::milliseconds(500));
                return !screen->state()->busy("infra");
            },
            20000));
        QVERIFY(provision->isEnabled());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestInfraScreen)
#include "tst_infra_screen.moc"
