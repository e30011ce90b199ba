// The version check and update of the agent programs: version texts and
// their order, checks through scripted programs against a loopback registry
// (raw package paths, failures, the 6 h rule), updates with their forced
// re-check, failures and the 300 s limit that ends the update's processes;
// the update row through the views port, pressed as a user would.
#include "core/app_settings.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agent_setup/agent_updates.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/ports/agent_setup_views.h"

#include <QCoroSignal>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

// A scripted agent: "--version" prints the file <name>-version of HOME,
// "update"/"upgrade" record their arguments and follow <name>-update-mode.
QByteArray agentScript(const QString &name)
{
    const QByteArray n = name.toUtf8();
    return "v=\"$HOME/" + n
        + "-version\"\n"
          "case \"$1\" in\n"
          "--version) [ -f \"$HOME/"
        + n
        + "-version-fails\" ] && { echo boom >&2; echo ' out'; exit 3; }\n"
          "  cat \"$v\";;\n"
          "update|upgrade) echo \"$@\" >> \"$HOME/"
        + n
        + "-updates\"\n"
          "  case \"$(cat \"$HOME/"
        + n
        + "-update-mode\" 2>/dev/null)\" in\n"
          "  fail) echo 'npm ERR! network' >&2; exit 1;;\n"
          "  hang) : > \"$HOME/update-started\"; sleep 600 & wait;;\n"
          "  *) echo \"$(cat \"$HOME/"
        + n
        + "-next\")\" > \"$v\";;\n"
          "  esac;;\n"
          "esac";
}

QString shownText(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

} // namespace

class TestAgentUpdates : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QByteArray _oldHome;
    QString _mark;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<TempSearchPath> _path;
    std::unique_ptr<StandInService> _registry;

    void write(const QString &name, const QByteArray &content)
    {
        QFile f(_home.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QString read(const QString &name) const
    {
        QFile f(_home.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void install(const QString &agent, const QByteArray &version)
    {
        TempSearchPath::script(_path->first(), agent, agentScript(agent));
        write(agent + "-version", version + "\n");
        AgentRunner::resetForTests();
    }
    void publish(const QString &agent, const QJsonObject &document, int status = 200)
    {
        _registry->answer("GET", QString::fromUtf8(rawPath(agent)), status, document);
    }
    static QByteArray rawPath(const QString &agent)
    {
        return '/' + QUrl::toPercentEncoding(AgentUpdates::packageOf(agent));
    }
    int registryAsked(const QString &agent) const
    {
        int n = 0;
        for (const RecordedRequest &r : _registry->requests())
            if (r.rawPath == rawPath(agent))
                ++n;
        return n;
    }
    static QJsonObject latest(const QString &version)
    {
        return QJsonObject{{"name", "x"}, {"dist-tags", QJsonObject{{"latest", version}, {"next", "9.9.9"}}}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        _mark = QStringLiteral("agent-updates-%1").arg(QCoreApplication::applicationPid());
        qputenv("NOLVA_TEST_MARK", _mark.toUtf8());
    }
    void cleanupTestCase() { qputenv("HOME", _oldHome); }

    void init()
    {
        TestResets::resetAll();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        AgentRunner::resetForTests();
        _registry = std::make_unique<StandInService>();
        QVERIFY(_registry->start());
        awaitTask(AppSettings::instance()->setText(SettingKey::AgentRegistryUrl, _registry->url().toString() + "/"));
    }

    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        TestResets::resetAll();
        _registry.reset();
        _path.reset();
        _settings.reset();
    }

    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("versionOfA");
        QTest::addColumn<int>("order");
        QTest::newRow("program output") << "2.0.14 (Claude Code)"
                                        << "2.0.14"
                                        << "2.0.14" << 0;
        QTest::newRow("two parts are no version") << "0.9"
                                                  << "0.0.1"
                                                  << "" << -1;
        QTest::newRow("numbers, not text") << "1.10.0"
                                           << "1.9.9"
                                           << "1.10.0" << 1;
        QTest::newRow("pre-release ignored") << "codex-cli 1.2.3-beta.4"
                                             << "1.2.3"
                                             << "1.2.3-beta.4" << 0;
        QTest::newRow("first match") << "node 22.19.0, kimi 0.5.1"
                                     << "22.19.1"
                                     << "22.19.0" << -1;
        QTest::newRow("older patch") << "v1.2.3"
                                     << "1.2.10"
                                     << "1.2.3" << -1;
    }

    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, versionOfA);
        QFETCH(int, order);
        QCOMPARE(agentVersion(a), versionOfA);
        const int result = compareAgentVersions(a, b);
        QCOMPARE(result < 0 ? -1 : result > 0 ? 1 : 0, order);
        const int back = compareAgentVersions(b, a);
        QCOMPARE(back < 0 ? -1 : back > 0 ? 1 : 0, -order);
    }

    // One check through the port: what the row's record holds afterwards
    // and whether the registry was asked (under the encoded package name).
    void check_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QByteArray>("version"); // "" = not installed
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("available");
        QTest::newRow("update offered") << "claude" << QByteArray("2.0.14 (Claude Code)") << 200 << latest("2.1.0")
                                        << "2.0.14"
                                        << "2.1.0"
                                        << "" << 1 << true;
        QTest::newRow("up to date, pre-release")
            << "codex" << QByteArray("codex-cli 0.177.3-beta.1") << 200 << latest("0.177.3") << "0.177.3-beta.1"
            << "0.177.3"
            << "" << 1 << false;
        QTest::newRow("not installed") << "kimi" << QByteArray() << 200 << latest("2.1.0") << ""
                                       << "" << QString::fromUtf8("программа не найдена") << 0 << false;
        QTest::newRow("no version in the output") << "claude" << QByteArray("0.9") << 200 << latest("2.1.0") << ""
                                                  << "" << QString::fromUtf8("версия не распознана") << 0 << false;
        QTest::newRow("registry 404") << "kimi" << QByteArray("kimi, version 2.1.0") << 404 << QJsonObject{} << "2.1.0"
                                      << "" << QString::fromUtf8("каталог обновлений ответил 404") << 1 << false;
        QTest::newRow("no dist-tags") << "codex" << QByteArray("0.1.0") << 200 << QJsonObject{{"name", "x"}} << "0.1.0"
                                      << "" << QString::fromUtf8("последняя версия не найдена") << 1 << false;
    }

    void check()
    {
        QFETCH(QString, agent);
        QFETCH(QByteArray, version);
        QFETCH(int, status);
        QFETCH(QJsonObject, document);
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(QString, error);
        QFETCH(int, asked);
        QFETCH(bool, available);
        if (!version.isEmpty())
            install(agent, version);
        publish(agent, document, status);
        AgentSetupArea::install();
        auto *port = Ports::get<AgentSetupPort>();
        QVERIFY(port);
        QSignalSpy changes(port, &Port::changed);
        awaitTask(port->checkAllUpdates());
        QVERIFY(changes.count() >= 2);
        const std::optional<AgentVersionInfo> info = AgentUpdates::instance()->info(agent);
        QVERIFY(info);
        QCOMPARE(info->current, current);
        QCOMPARE(info->latest, latest);
        QCOMPARE(info->error, error);
        QCOMPARE(info->available(), available);
        QVERIFY(!info->checking);
        QCOMPARE(registryAsked(agent), asked);
    }

    // A failed "--version" keeps the versions read before and shows the
    // program's own words.
    void failedVersionKeepsTheOldOne()
    {
        install("claude", "2.0.14");
        publish("claude", latest("2.1.0"));
        awaitTask(AgentUpdates::instance()->check("claude", false));
        write("claude-version-fails", "");
        awaitTask(AgentUpdates::instance()->check("claude", true));
        const AgentVersionInfo info = *AgentUpdates::instance()->info("claude");
        QCOMPARE(info.error, QString("boom\n out"));
        QCOMPARE(info.current, QString("2.0.14"));
        QCOMPARE(info.latest, QString("2.1.0"));
    }

    // Within 6 hours the registry is asked once per agent; a failed check
    // does not count, and force always asks.
    void sixHourRule()
    {
        ManualClock clock;
        install("codex", "0.1.0");
        publish("codex", QJsonObject{}, 500);
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check("codex", false));
        QCOMPARE(registryAsked("codex"), 1);
        publish("codex", latest("0.2.0"));
        awaitTask(updates->check("codex", false));
        QCOMPARE(registryAsked("codex"), 2);
        QCOMPARE(updates->info("codex")->error, QString());
        awaitTask(updates->check("codex", false));
        clock.advance(std::chrono::hours(5));
        awaitTask(updates->check("codex", false));
        QCOMPARE(registryAsked("codex"), 2);
        awaitTask(updates->check("codex", true));
        QCOMPARE(registryAsked("codex"), 3);
        clock.advance(std::chrono::hours(6));
        awaitTask(updates->check("codex", false));
        QCOMPARE(registryAsked("codex"), 4);
    }

    // The update through each program's own command, ended by a forced
    // re-check that asks the registry again at once.
    void update_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("claude") << "claude"
                                << "update\n";
        QTest::newRow("codex") << "codex"
                               << "update\n";
        QTest::newRow("kimi") << "kimi"
                              << "upgrade --yes\n";
    }

    void update()
    {
        QFETCH(QString, agent);
        QFETCH(QString, arguments);
        install(agent, "1.0.0");
        write(agent + "-next", "1.1.0");
        publish(agent, latest("1.1.0"));
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check(agent, false));
        QVERIFY(updates->info(agent)->available());
        QSignalSpy changes(updates, &AgentUpdates::changed);
        awaitTask(updates->update(agent));
        QCOMPARE(read(agent + "-updates"), arguments);
        const AgentVersionInfo info = *updates->info(agent);
        QCOMPARE(info.current, QString("1.1.0"));
        QVERIFY(!info.available());
        QVERIFY(!info.updating);
        QCOMPARE(info.error, QString());
        QCOMPARE(registryAsked(agent), 2);
        // Nothing to update now: a second request runs nothing.
        awaitTask(updates->update(agent));
        QCOMPARE(read(agent + "-updates"), arguments);
    }

    // A failing update keeps the offer with the program's words under it.
    void failedUpdate()
    {
        install("claude", "1.0.0");
        write("claude-update-mode", "fail");
        publish("claude", latest("1.1.0"));
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check("claude", false));
        awaitTask(updates->update("claude"));
        const AgentVersionInfo info = *updates->info("claude");
        QCOMPARE(info.error, QString::fromUtf8("Обновление не прошло: npm ERR! network"));
        QVERIFY(info.available());
        QVERIFY(!info.updating);
        QCOMPARE(registryAsked("claude"), 1);
    }

    // An update past 300 s is ended with its whole group, so no second
    // install can run over it; the row's record carries the time-out text.
    void updateLimitEndsTheProgram()
    {
        ManualClock clock;
        install("codex", "1.0.0");
        write("codex-update-mode", "hang");
        publish("codex", latest("1.1.0"));
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check("codex", false));
        auto updating = updates->update("codex");
        QVERIFY(updates->info("codex")->updating);
        awaitTickingWhen(std::move(updating), clock, std::chrono::seconds(1),
                         [this] { return QFile::exists(_home.filePath("update-started")); });
        const AgentVersionInfo info = *updates->info("codex");
        QVERIFY(!info.updating);
        QVERIFY2(info.error.startsWith(QString::fromUtf8("Обновление не прошло: ")), qPrintable(info.error));
        QVERIFY2(info.error.contains(QString::fromUtf8("300 с")), qPrintable(info.error));
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }

    // The row through the views port: checking, the offer, the press (the
    // update runs and the row follows in place), then the new version.
    void row()
    {
        install("claude", "2.0.14");
        write("claude-next", "2.1.0");
        publish("claude", latest("2.1.0"));
        AgentSetupArea::install();
        AgentSetupViewsArea::install();
        std::unique_ptr<QWidget> row(Ports::get<AgentSetupViews>()->agentUpdateRow("claude"));
        QVERIFY(row);
        QVERIFY(!Ports::get<AgentSetupViews>()->agentUpdateRow("other"));
        row->show();
        QCOMPARE(shownText(row.get(), "agents.update.checking"), QString::fromUtf8("Проверяю версию…"));
        awaitTask(AgentUpdates::instance()->check("claude", false));
        auto *button = row->findChild<QPushButton *>("agents.update.button");
        QVERIFY(button->isVisibleTo(row.get()));
        QCOMPARE(button->text(), QString("Обновить до 2.1.0"));
        QCOMPARE(shownText(row.get(), "agents.update.version"), QString("у вас 2.0.14"));
        QCOMPARE(shownText(row.get(), "agents.update.checking"), QString());

        QSignalSpy changes(AgentUpdates::instance(), &AgentUpdates::changed);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(shownText(row.get(), "agents.update.updating"), QString::fromUtf8("Обновляю…"));
        QVERIFY(!button->isVisibleTo(row.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!AgentUpdates::instance()->info("claude")->updating, 20000);
        QCOMPARE(row->findChild<QPushButton *>("agents.update.button"), button);
        QVERIFY(!button->isVisibleTo(row.get()));
        QCOMPARE(shownText(row.get(), "agents.update.version"), QString("Версия 2.1.0"));
        QCOMPARE(shownText(row.get(), "agents.update.error"), QString());
    }

    // A failure shows under the version in the row.
    void rowShowsTheFailure()
    {
        install("kimi", "2.1.0");
        publish("kimi", QJsonObject{}, 404);
        AgentSetupViewsArea::install();
        std::unique_ptr<QWidget> row(Ports::get<AgentSetupViews>()->agentUpdateRow("kimi"));
        row->show();
        awaitTask(AgentUpdates::instance()->check("kimi", false));
        QCOMPARE(shownText(row.get(), "agents.update.version"), QString("Версия 2.1.0"));
        QCOMPARE(shownText(row.get(), "agents.update.error"), QString::fromUtf8("каталог обновлений ответил 404"));
    }
};

QTEST_MAIN(TestAgentUpdates)
#include "tst_agent_updates.moc"
