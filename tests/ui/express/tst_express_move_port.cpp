// Step 5 of the express tab runs the built version in the project folder;
// when a component's port is held by a program that is not ours, «Перенести
// наш сервис на свободный порт» hands the move to the build agent. A real
// listener holds the port, the real hosting panel runs the real component,
// a scripted agent stands for the build agent.
#include "core/app_settings.h"
#include "core/child_process.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/local_runs/express_run.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/express_agent_stand_in.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_screen.h"
#include "ui/hosting/hosting_area.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The same program plays both sides of the conflict: the test starts it as the foreign holder of
// the port, and run.json names it as the component "web".
const QString httpApp = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");
const QString expressPath = QStringLiteral("/api/projects/p1/express");

// The id has to agree with the service paths and with the "sync_dir_p1" setting, which ties this
// project to the temporary folder.
Project project()
{
    Project p;
    p.id = "p1";
    p.name = "Магазин";
    p.slug = "shop";
    return p;
}

// Several widgets may carry the same name, so hidden ones are passed over and the first one
// visible within `root` is returned. Null means that none shows now, which the waits poll on and
// the last check of the building row expects.
template<typename T = QWidget>
T *shown(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

} // namespace

class TstExpressMovePort : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    QString _tools;
    // PATH as it was before the scripted docker's folder went in front; cleanup() puts it back.
    QByteArray _oldPath;

    // The setting, run.json, the delivery record and the scripted agent all use this folder. If
    // one differed, the screen would not see what the test wrote.
    QString folder() const { return _root->path() + "/shop"; }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        QDir().mkpath(_tools);
        // The script is written before its folder is put in front of PATH, so a lookup of docker
        // finds it first. The "docker_path" setting below names the same file.
        docker_stand_in::scriptedDocker(_tools);
        _oldPath = docker_stand_in::prependPath(_tools);
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _service->answer("GET", QStringLiteral("/api/projects/p1/design-briefs"), 200,
                         QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", expressPath + "/actions", 200, QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_id", "u1"},
                                                               {"docker_path", _tools + "/docker"},
                                                               {"sync_dir_p1", folder()}});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // Done before a screen is built, since the run panel used in the test belongs to the
        // hosting area.
        HostingArea::install();
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        // The reset runs while settings, service and folder still exist. The temporary folder goes
        // last because the settings and the tools point into it.
        TestResets::resetAll();
        _git.reset();
        _settings.reset();
        _service.reset();
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    // The button shows for a port held by another program; a build whose
    // plan is not approved refuses the task (its reason in the panel's red
    // line, the port card kept); a build that works here sends its agent
    // the move, and the component waits for it.
    void movesThePortThroughTheBuildAgent_data()
    {
        QTest::addColumn<bool>("building");
        QTest::newRow("plan not approved") << false;
        QTest::newRow("building here") << true;
    }
    void movesThePortThroughTheBuildAgent()
    {
        QFETCH(bool, building);
        // The same device id goes into the local delivery record and into the service's version.
        // Together with revision "r1" and attempt "a1" this makes the build count as one working
        // on this computer.
        const QString device = AppSettings::instance()->deviceId();
        const int port = freePort();
        ProcessSpec spec;
        spec.program = httpApp;
        spec.arguments = {"--port", QString::number(port)};
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *holder = awaitTask(ChildProcess::start(spec, this));
        // A started process does not listen yet. Without this wait the component could take the
        // port first, and there would be no conflict to move away from.
        QVERIFY(spinUntil(
            [port] { return awaitTask(ExpressRun::respondsAt(QStringLiteral("http://127.0.0.1:%1").arg(port))); },
            30000));
        // The number fills both %2 places, so port 40123 gives "--port 40123" and "port":40123,
        // and the component is bound to collide. The two-argument arg() replaces in one pass, so
        // percent signs in the path are left alone. exec lets the program take the shell's place,
        // leaving one process to stop.
        file_tree::write(folder() + "/.nolva/express/run.json",
                         QStringLiteral(R"([{"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                             .arg(httpApp, QString::number(port))
                             .toUtf8());
        // This record is the one difference between the rows. The service reports a ready version
        // in both, and without a local "building" phase the move is refused.
        if (building)
            ExpressDelivery(folder(), 1)
                .update({{"phase", "building"}, {"revision", "r1"}, {"attempt_id", "a1"}, {"device_id", device}});
        ScriptedExpressAgent agent(folder());
        agent.installAsMain();
        _service->answer("GET", expressPath, 200,
                         QJsonObject{{"readiness", QJsonObject{{"step", "show"}}},
                                     {"version",
                                      QJsonObject{{"number", 1},
                                                  {"state", "ready"},
                                                  {"revision", "r1"},
                                                  {"attempt_id", "a1"},
                                                  {"device_id", device}}}});

        ExpressScreen screen(project(), {});
        screen.resize(1280, 900);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.state()->hasRecord(); }));
        QPushButton *start = nullptr;
        // The button is looked up again on every turn of the wait, so a panel that rebuilt its
        // buttons is not judged by an old pointer.
        QVERIFY(spinUntil([&] { return (start = shown<QPushButton>(&screen, "run.start-all")) && start->isEnabled(); },
                          20000));
        start->click();
        // A holder is reported once the start has failed on the taken port, and the move button is
        // looked for after that.
        QVERIFY(spinUntil([] { return ExpressRun::of(project())->holder("web").has_value(); }, 60000));
        QPushButton *move = nullptr;
        QVERIFY(spinUntil([&] { return (move = shown<QPushButton>(&screen, "run.port.other")) != nullptr; }, 10000));
        QCOMPARE(move->text(), QStringLiteral("Перенести наш сервис на свободный порт"));
        move->click();

        // A refusal must leave the conflict standing: the holder is still known and the agent has
        // received nothing.
        if (!building) {
            QLabel *error = nullptr;
            QVERIFY(spinUntil([&] { return (error = shown<QLabel>(&screen, "run.panel.error")) != nullptr; }, 10000));
            QCOMPARE(error->text(), QStringLiteral("Сначала утвердите план сборки."));
            QVERIFY(ExpressRun::of(project())->holder("web").has_value());
            QVERIFY(agent.sent.isEmpty());
        } else {
            QVERIFY(spinUntil([&] { return !agent.sent.isEmpty(); }, 20000));
            const ScriptedSend task = agent.sent.first();
            QCOMPARE(task.label, QStringLiteral("Запуск: порт %1 занят").arg(port));
            QVERIFY2(task.text.contains(
                         QStringLiteral("компонент «web» не поднялся: порт %1 на этой машине занят").arg(port)),
                     qPrintable(task.text));
            // On success the conflict gives way to a note. The note is compared by its beginning
            // because the new port number is picked at run time.
            QVERIFY(spinUntil([] { return !ExpressRun::of(project())->holder("web").has_value(); }));
            QVERIFY2(
                ExpressRun::of(project())->note("web").startsWith(QStringLiteral("агент переносит «web» на порт ")),
                qPrintable(ExpressRun::of(project())->note("web")));
            QVERIFY(!shown<QLabel>(&screen, "run.panel.error"));
        }
        // The holder is kept until the checks are over, since a freed port would end the conflict
        // under test. Then the run is stopped before cleanup() removes its folder.
        holder->kill();
        awaitTask(ExpressRun::of(project())->stopAll(), 60000);
    }
};

QTEST_MAIN(TstExpressMovePort)
#include "tst_express_move_port.moc"
