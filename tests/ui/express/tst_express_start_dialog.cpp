// The start dialog of a version's build: the agent, model and effort
// choices per agent, the permission box of a folder that already grants
// the build's commands, and a confirmed start without the chosen agent
// program (the setup card, no call to the service).
#include "core/async.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/agent_tune.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/request_path.h"
#include "services/coding/coding_hooks.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/express_stand_in.h"
#include "support/install_port.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_start.h"
#include "ui/ports/agent_setup_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The key of the build's work. It selects the tune in AgentTune::of and is also the tail of the
// setup card's source, "setup/express_build".
const QString work = QStringLiteral("express_build");

// Reads the data behind the rows, not their visible text, so the tests compare agent, model and
// effort keys. The default row has an empty string as its data although it shows a label.
QStringList values(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i).toString();
    return out;
}

// Picks a row by its key. Rows of the previous agent may be waiting in deleteLater(); sending the
// DeferredDelete events at once destroys them, so that findChild() right after this call no longer
// finds them. A key that is not in the box gives index -1, which clears the selection.
void choose(QComboBox *box, const QString &value)
{
    box->setCurrentIndex(box->findData(value));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The agent setup's side as the express tab sees it: which setup windows it
// has and which it was asked to open.
class SetupWindows : public AgentSetupViews
{
public:
    // Grows by one entry per request, so a repeated request for the same agent shows as a second
    // "codex".
    QStringList opened;
    // Codex is the one agent with a setup window here. Any other agent takes the path with the
    // screen error and a disabled button.
    bool canSetUp(const QString &agent) const override { return agent == QLatin1String("codex"); }
    void setUp(const QString &agent, QWidget *) override { opened << agent; }
    // The Claude Code banner, and what it was asked for.
    QStringList bannerWorks;
    bool bannerAlways = false;
    // Notes its arguments and returns a label with a known object name, by which the test can tell
    // that the widget came from this port. The label is a child of the given parent, as the caller
    // expects of a banner.
    QWidget *claudeMissingBanner(const QStringList &works, bool always, QWidget *parent) override
    {
        bannerWorks = works;
        bannerAlways = always;
        auto *banner = new QLabel(QStringLiteral("Для этого нужен Claude Code"), parent);
        banner->setObjectName(QStringLiteral("claude.banner"));
        return banner;
    }
};

} // namespace

class TstExpressStartDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<StandInService> _service;
    // Holds the keys the dialog depends on: the project's folder and the model of the server
    // connection.
    std::unique_ptr<TempSettings> _settings;
    // The folder of project p1 on disk. It outlives the service and the settings in cleanup(),
    // since the settings point to it.
    std::unique_ptr<QTemporaryDir> _root;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _service->answer("POST", "/api/projects/*", 200, QJsonObject{});
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        // Version 2 is where the dialog's title and the path of the "prepare" operation get their
        // number from.
        _service->answer("GET", "/api/projects/p1/express", 200,
                         QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", "interview"}}},
                                     {"readiness", QJsonObject{{"step", "build"}}},
                                     {"branch", "express"}});
        // "sync_dir_p1" ties project p1 to the temporary folder, and "agent_server_model" is the
        // name that the fixed model line shows for claude-server.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"user_id", "u1"},
                                                               {"agent_server_model", "qwen-coder"},
                                                               {"sync_dir_p1", _root->path()}});
        // Names the same service, token and device as the settings.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "t", "dev-1"});
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        // The reset comes while the service, the settings and the folder still exist, and they are
        // released after it.
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    // Model choices: the agent's default first, then the tune's model, then
    // the known models without repeats; efforts likewise, none for an agent
    // without them.
    void choices_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::newRow("claude, nothing chosen") << "claude"
                                                << ""
                                                << "";
        // The chosen model is also a known one, so it could turn up twice in the list; the size
        // check in choices() would notice that.
        QTest::newRow("claude, known model and effort") << "claude"
                                                        << "opus"
                                                        << "high";
        // A model of the user's own must stand right after the default row.
        QTest::newRow("codex, own model") << "codex"
                                          << "gpt-own"
                                          << "low";
        // Nothing is chosen here. The dialog shows a label in place of Kimi's effort box, which
        // corresponds to the empty list in choices().
        QTest::newRow("kimi") << "kimi"
                              << ""
                              << "";
    }
    void choices()
    {
        QFETCH(QString, agent);
        QFETCH(QString, model);
        QFETCH(QString, effort);
        const AgentTune tune(agent, model, effort);
        const QStringList models = ExpressStart::modelChoices(tune);
        // The empty string stands for the agent's default and comes first whatever the tune holds.
        QCOMPARE(models.first(), QString());
        if (!model.isEmpty())
            QCOMPARE(models.at(1), model);
        // A set drops repeats, so equal sizes mean that no model is listed twice.
        QCOMPARE(QSet<QString>(models.begin(), models.end()).size(), models.size());
        for (const QString &known : AgentTune::knownModels(agent))
            QVERIFY(models.contains(known));
        const QStringList efforts = ExpressStart::effortChoices(tune);
        const QStringList own = AgentTune::efforts(agent);
        // Without efforts the list is wholly empty: even the default row is left out, unlike the
        // models, which keep it.
        if (own.isEmpty()) {
            QVERIFY(efforts.isEmpty());
            return;
        }
        // Builds the expected order: default, then the tune's effort, then the agent's efforts not
        // yet listed. If an agent had low, medium and high and the tune said high, the result
        // would be "", high, low, medium.
        QStringList expected{QString()};
        if (!effort.isEmpty())
            expected << effort;
        for (const QString &e : own)
            if (!expected.contains(e))
                expected << e;
        QCOMPARE(efforts, expected);
    }

    // One dialog through every agent kind: the rows follow the agent, the
    // box of a granting folder is ticked and fixed; confirming Codex where
    // it is not installed raises the setup card and asks the service nothing.
    void dialogFollowsTheAgent()
    {
        // Written before the dialog opens, because the state of the permission box comes from this
        // file.
        ExpressStandIn::writeFile(_root->path() + "/.claude/settings.local.json",
                                  QByteArray(R"json({"permissions":{"allow":["Bash(docker compose:*)"]}})json"));
        // Checks the precondition by itself, so a failure here points to the reading of the file
        // and not to the dialog.
        QVERIFY(ExpressBuild::permissionsGranted(_root->path()));
        TempSearchPath path;
        const QByteArray oldPath = qgetenv("PATH");
        // Leaves the system folders only, so agent programs installed elsewhere on the machine are
        // not picked up through PATH.
        qputenv("PATH", "/usr/bin:/bin");
        // The runner has to look for the programs again after PATH has changed; otherwise it could
        // answer from an earlier search.
        awaitTask(AgentRunner::instance()->recheck());

        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        awaitTask(state.load());
        QCOMPARE(state.number(), 2);
        // Drops the requests made by load(), so the checks at the end see those of the start
        // alone.
        _service->clearRequests();
        // The start waits for the dialog's answer, so it is detached: awaiting it here would keep
        // the test from ever reaching the dialog.
        detach(ExpressStart::startBuild(&state), &state, QStringLiteral("test start"));
        QDialog *dialog = openDialog("express.build-start");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Подготовить план версии 2?"));

        auto *allow = dialog->findChild<QCheckBox *>("build-start.allow");
        // Ticked because the folder already grants the commands, and disabled because there is
        // nothing left to decide.
        QVERIFY(allow->isChecked());
        QVERIFY(!allow->isEnabled());

        auto *agent = dialog->findChild<QComboBox *>("build-start.agent");
        const QStringList agents = values(agent);
        // The agent of the work's tune leads the list, so it is the one offered first.
        QCOMPARE(agents.first(), AgentTune::of(work).agent());
        QVERIFY(agents.contains("claude-server"));
        QVERIFY(!agents.contains("cli"));

        // The names of the model and effort boxes end in the agent's key. The rows are therefore
        // looked up anew after each choose(), and pointers from the previous agent are not used
        // again.
        choose(agent, "codex");
        auto *model = dialog->findChild<QComboBox *>("build-start.model-codex");
        QVERIFY(model);
        QCOMPARE(model->itemText(0), QString("По умолчанию агента"));
        // The box must hold the same list in the same order as modelChoices(), so what choices()
        // proves about the order applies to the dialog too.
        QCOMPARE(values(model), ExpressStart::modelChoices(AgentTune::of(work, "codex")));
        auto *effort = dialog->findChild<QComboBox *>("build-start.effort-codex");
        QVERIFY(effort);
        QCOMPARE(values(effort), ExpressStart::effortChoices(AgentTune::of(work, "codex")));
        QVERIFY(dialog->findChild<QLabel *>("build-start.summary")->text().contains("Codex разрешений не спрашивает"));

        choose(agent, "kimi");
        QVERIFY(dialog->findChild<QComboBox *>("build-start.model-kimi"));
        // Holds because choose() has already destroyed the rows of Codex; without that they could
        // still be found here.
        QVERIFY(!dialog->findChild<QComboBox *>("build-start.effort-codex"));
        QVERIFY(dialog->findChild<QLabel *>("build-start.effort-none"));
        QVERIFY(dialog->findChild<QLabel *>("build-start.summary")->text().contains("Kimi разрешений не спрашивает"));

        // The third kind of agent: the model comes from the connection and is shown as a label
        // instead of a box, while the efforts can still be chosen.
        choose(agent, "claude-server");
        QVERIFY(!dialog->findChild<QComboBox *>("build-start.model-claude-server"));
        QCOMPARE(dialog->findChild<QLabel *>("build-start.model-fixed")->text(),
                 QString("Модель из подключения — qwen-coder"));
        QCOMPARE(values(dialog->findChild<QComboBox *>("build-start.effort-claude-server")),
                 ExpressStart::effortChoices(AgentTune::of(work, "claude-server")));
        QVERIFY(!dialog->findChild<QLabel *>("build-start.effort-none"));

        // Back to Codex, which the narrowed PATH hides, so that the confirmed start meets a
        // missing program.
        choose(agent, "codex");
        dialog->findChild<QPushButton *>("build-start.confirm")->click();
        QVERIFY(spinUntil([&] { return ExpressActions::instance()->pending("p1", "setup/express_build"); }));
        // No agent setup port is installed in this test, so besides the card the reason appears as
        // the screen's error. With the port it would open a window instead, as the next test
        // shows.
        QVERIFY(spinUntil([&] { return state.error() == AiRouting::missingText("codex"); }));
        // The refused start must not leave the screen marked as busy.
        QVERIFY(state.busy().isEmpty());
        QVERIFY(_service->requestsTo("POST", ExpressStandIn::operationPath("p1", 2, "prepare")).isEmpty());
        // The repository is not asked for either: the check of the agent comes before both calls.
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/repo").isEmpty());
        // PATH belongs to the whole process and would reach the tests that follow.
        qputenv("PATH", oldPath);
    }

    // With the agent setup's window for Codex, a missing Codex opens it
    // (the card is raised, no red error) and the missing-agent card's button
    // opens it too; Kimi, which it cannot set up, keeps the screen error.
    void missingAgentOpensTheSetupWindow()
    {
        // Takes the place of the agent setup for this test; the pointer is kept to read what it
        // was asked.
        auto *windows = installPort<AgentSetupViews, SetupWindows>();
        TempSearchPath path;
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", "/usr/bin:/bin");
        awaitTask(AgentRunner::instance()->recheck());
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        awaitTask(state.load());

        // False means that the start must not go on. On the way the missing Codex is handed to
        // setUp(), which records it once.
        QVERIFY(!awaitTask(ExpressStart::agentReady(&state, work, "codex")));
        QCOMPARE(windows->opened, QStringList{"codex"});
        QVERIFY(ExpressActions::instance()->pending("p1", "setup/express_build"));
        // The setup window already tells the user what is wrong, so the screen gets no error of
        // its own.
        QVERIFY(state.error().isEmpty());

        QWidget host;
        // The card has both a parent and a unique_ptr. It is declared after host and so deleted
        // before it, and a deleted child leaves its parent's list, so it is not deleted twice.
        std::unique_ptr<QWidget> card(ExpressStart::agentMissing(state, "codex", &host));
        QVERIFY(card);
        auto *button = card->findChild<QPushButton *>("express.agent-setup");
        QCOMPARE(button->text(), QString("Подключить Codex"));
        QVERIFY(button->isEnabled());
        button->click();
        // The first entry is from agentReady(), the second from the button.
        QCOMPARE(windows->opened, (QStringList{"codex", "codex"}));

        QVERIFY(!awaitTask(ExpressStart::agentReady(&state, work, "kimi")));
        // Still two: canSetUp() is false for Kimi, so setUp() is not called and the reason goes to
        // the screen's error.
        QCOMPARE(windows->opened.size(), 2);
        QCOMPARE(state.error(), AiRouting::missingText("kimi"));
        std::unique_ptr<QWidget> kimi(ExpressStart::agentMissing(state, "kimi", &host));
        // The button remains on Kimi's card but cannot be pressed.
        QVERIFY(!kimi->findChild<QPushButton *>("express.agent-setup")->isEnabled());
        // Removes the port so that later tests run without it; windows is not used past this
        // point.
        Ports::remove<AgentSetupViews>();
        qputenv("PATH", oldPath);
    }

    // A missing Claude Code shows the agent setup's banner for the build's
    // work, and nothing without the agent setup.
    void missingClaudeShowsTheSetupBanner()
    {
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        QWidget host;
        // No port is installed yet, so there is no banner to show and the result is null.
        QVERIFY(!ExpressStart::agentMissing(state, "claude", &host));
        auto *windows = installPort<AgentSetupViews, SetupWindows>();
        // Both agents run on Claude Code, so both must lead to the same banner.
        for (const QString &agent : {QStringLiteral("claude"), QStringLiteral("claude-server")}) {
            // Cleared so that the second pass cannot succeed on the list left by the first.
            windows->bannerWorks.clear();
            std::unique_ptr<QWidget> banner(ExpressStart::agentMissing(state, agent, &host));
            QVERIFY(banner);
            QCOMPARE(banner->objectName(), QStringLiteral("claude.banner"));
            QCOMPARE(banner->parentWidget(), &host);
            QCOMPARE(windows->bannerWorks, QStringList{work});
            // The banner is asked for with the "always" flag set, whichever of the two agents is
            // missing.
            QVERIFY(windows->bannerAlways);
        }
        Ports::remove<AgentSetupViews>();
    }

    // Cancelling starts nothing.
    void cancelStartsNothing()
    {
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        awaitTask(state.load());
        _service->clearRequests();
        // Set after startBuild() returns, which tells a finished start from one still waiting for
        // the dialog.
        bool finished = false;
        // The state and the flag are passed as parameters, which are kept in the coroutine's frame
        // across its waits. Captures would live in the lambda object instead.
        auto run = [](ExpressScreenState *s, bool *flag) -> QCoro::Task<void> {
            co_await ExpressStart::startBuild(s);
            *flag = true;
        };
        // Runs up to the dialog and returns to the test. The task is kept in a variable while the
        // dialog is being answered.
        auto task = run(&state, &finished);
        QVERIFY(answerDialog("express.build-start", "build-start.cancel"));
        QVERIFY(spinUntil([&] { return finished; }));
        QVERIFY(state.busy().isEmpty());
        // Cancelling comes before the check of the agent program, so not even a setup card
        // appears.
        QVERIFY(!ExpressActions::instance()->pending("p1", "setup/express_build"));
        QVERIFY(_service->requestsTo("POST", ExpressStandIn::operationPath("p1", 2, "prepare")).isEmpty());
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/repo").isEmpty());
    }
};

QTEST_MAIN(TstExpressStartDialog)
#include "tst_express_start_dialog.moc"
