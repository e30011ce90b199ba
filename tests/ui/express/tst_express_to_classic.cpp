// Handing an express project over to the classic process from the
// versions section, on a real screen state, the project's real coding
// service with the scripted Claude Code, and the loopback service: the
// security audit chat is made and sent to before the hand-over is asked
// for, a refused send asks for nothing, and the button is offered only
// after a fixed version and never to an express account.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_paths.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "ui/express/express_versions.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QPushButton>
#include <QtTest>

namespace {

// Each path constant is used both to script an answer and to find the recorded request, so the two
// cannot drift apart.
const QString auditPath = QStringLiteral("/api/projects/p1/express/audit-task");
const QString classicPath = QStringLiteral("/api/projects/p1/express/to-classic");
// The prompt names a file by a relative path, which lets the last check of handOver tell whether
// paths were rewritten for the project folder.
const QString prompt = QStringLiteral("Проверь безопасность. Отчёт — в .express/AUDIT.md");

// The version being worked on stays at number 2 in interview; the caller varies just the list. A
// change in what the step offers therefore comes from the listed versions.
QJsonObject record(const QJsonArray &versions)
{
    return QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", "interview"}}}, {"versions", versions}};
}

// Gives the position of the first matching request, or -1 when there is none. One result thus
// answers both questions of the test: was the request sent (>= 0), and which of two came first.
int indexOf(const QList<RecordedRequest> &requests, const QByteArray &method, const QString &path)
{
    for (int i = 0; i < requests.size(); ++i)
        if (requests[i].method == method && requests[i].path == path)
            return i;
    return -1;
}

} // namespace

class TstExpressToClassic : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncStand> _stand;
    QString _folder;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each data row, so a row starts with its own stand, folder and service. The
    // folder has to exist before it is bound to the project.
    void init()
    {
        _stand = std::make_unique<SyncStand>();
        _folder = _stand->path(QStringLiteral("p"));
        QDir().mkpath(_folder);
        _stand->bindFolder(_folder);
        awaitTask(_stand->settings->settings()->setAgentPath(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude")));
        // A child process inherits the environment as it is at launch, so the scenario is set
        // before anything can start the agent.
        qputenv("FAKE_CLAUDE_SCENARIO", QByteArray(NOLVA_TEST_DATA_DIR "/coding/claude_turns.json"));
        _stand->service.answer("GET", QStringLiteral("/api/projects/p1/express"), 200,
                               record(QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}}}));
        _stand->service.answer("POST", classicPath, 200, QJsonObject{});
    }

    // The coding work is stopped first, while the stand it talks to still exists; the stand is
    // destroyed after the shared state has been reset.
    void cleanup()
    {
        awaitTask(CodingService::stopAll());
        TestResets::resetAll();
        _stand.reset();
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    void handOver_data()
    {
        QTest::addColumn<bool>("audit");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("auditStatus");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<QString>("message"); // the notice after a hand-over, else the error
        QTest::newRow("with the audit") << true << false << 200 << true
                                        << "Проект в основном процессе; аудит идёт в «Чатах» → «С ИИ»";
        QTest::newRow("without the audit") << false << false << 200 << true << "Проект в основном процессе";
        // The audit task is read with 200 here, so the failure comes later, at the send. This row
        // separates a refused send from a task that could not be fetched.
        QTest::newRow("the audit's send refused")
            << true << true << 200 << false << "Разработка на паузе. Снимите паузу, чтобы отправить поручение.";
        QTest::newRow("no audit task") << true << false << 500 << false << "Задание аудита не найдено";
    }
    void handOver()
    {
        QFETCH(bool, audit);
        QFETCH(bool, paused);
        QFETCH(int, auditStatus);
        QFETCH(bool, handedOver);
        QFETCH(QString, message);
        // On a failing status the expected message doubles as the service's detail, so the row
        // checks that the service's own words reach the screen's error.
        if (auditStatus == 200)
            _stand->service.answer("GET", auditPath, 200, QJsonObject{{"prompt", prompt}});
        else
            _stand->service.answer("GET", auditPath, auditStatus, QJsonObject{{"detail", message}});
        if (paused)
            awaitTask(_stand->settings->settings()->setDevelopmentPaused(QStringLiteral("p1"), true));

        ExpressScreenState state(_stand->project, {});
        // Declared before the step because the flow callback keeps a reference to it, and the step
        // must be destroyed first.
        QStringList flows;
        ExpressVersionsStep::Inputs in;
        in.express = ExpressRecord::fromJson(record(QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}}}));
        // Operations run through the real screen state, so its busy key, notice and error can be
        // checked as the screen would show them. The task is detached because the button's handler
        // cannot wait for it.
        in.act = [&state](const QString &id, std::function<QCoro::Task<void>()> work, const QString &done) {
            detach(state.act(id, std::move(work), {}, done), &state, QStringLiteral("express operation"));
        };
        in.onSetFlow = [&flows](const QString &flow) { flows << flow; };
        ExpressVersionsStep step(_stand->project, in);
        step.show();
        // Drops whatever showing the step may have requested; the positions taken later then
        // belong to the hand-over alone.
        _stand->service.clearRequests();

        step.findChild<QPushButton *>("express.versions.to-classic")->click();
        QDialog *dialog = openDialog("express.to-classic");
        QVERIFY(dialog);
        auto *box = dialog->findChild<QCheckBox *>("express.to-classic.audit");
        // The audit is expected to be preselected; the row's own choice is applied after this
        // check.
        QVERIFY(box->isChecked());
        box->setChecked(audit);
        // The operation may start and end between two spins: watch its busy key.
        auto ranAsClassic = std::make_shared<bool>(false);
        // Connected before the dialog is answered, or the first change could be missed. The flag
        // latches: once busy has been "classic" it stays true, even after the key is cleared.
        connect(&state, &ExpressScreenState::changed, &state,
                [ranAsClassic, s = &state] { *ranAsClassic = *ranAsClassic || s->busy() == QLatin1String("classic"); });
        QVERIFY(answerDialog("express.to-classic", "express.to-classic.confirm"));
        // Start is awaited before end. Busy is also empty before the operation begins, so the
        // second wait alone could succeed at once and the checks would run too early.
        QVERIFY(spinUntil([&] { return *ranAsClassic; }));
        QVERIFY(spinUntil([&] { return state.busy().isEmpty(); }, 60000));

        const QList<RecordedRequest> requests = _stand->service.requests();
        const int auditAt = indexOf(requests, "GET", auditPath);
        const int classicAt = indexOf(requests, "POST", classicPath);
        // In the row with the refused send, the audit task is requested (auditAt >= 0) but the
        // hand-over is not (classicAt is -1), which shows that the chain stopped in between.
        QCOMPARE(auditAt >= 0, audit);
        QCOMPARE(classicAt >= 0, handedOver);
        if (audit && handedOver)
            QVERIFY(auditAt < classicAt);
        // The flow changes once after a successful hand-over and not at all after a failure, so a
        // duplicate call would fail here as well.
        QCOMPARE(flows, handedOver ? QStringList{"classic"} : QStringList{});
        QCOMPARE(handedOver ? state.notice() : state.error(), message);
        // A failed hand-over leaves its action pending, while a completed one clears it.
        QCOMPARE(ExpressActions::instance()->pending("p1", "stage/classic"), !handedOver);

        CodingService *coding = CodingService::of(_stand->project);
        // The chat depends on the task being fetched, not on the send. With paused set and status
        // 200 the chat exists although nothing went out; with status 500 there is none.
        const bool chatMade = audit && auditStatus == 200;
        QCOMPARE(bool(coding->current()) && coding->current()->title == "Аудит безопасности", chatMade);
        if (!chatMade)
            return;
        QCOMPARE(coding->current()->kind, QString("audit"));
        if (paused)
            return;
        // The task went to the agent with its paths written for the folder.
        QString sent;
        // Keeps the last user message, as later matches overwrite earlier ones.
        for (const auto &m : coding->current()->messages)
            if (m.role == "user")
                sent = m.text;
        QCOMPARE(sent, ExpressPaths::taskText(coding->workDir(), prompt));
    }

    // "В основной процесс" needs a fixed version in the list and an account
    // without the express flag; the version being worked on does not matter.
    void offered_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("expressAccount");
        QTest::addColumn<bool>("offered");
        // The listed version is number 1 while version 2 is still in interview, so this row also
        // shows that the current version's state does not block the button.
        QTest::newRow("a fixed version") << "fixed" << false << true;
        QTest::newRow("a fixed version, express account") << "fixed" << true << false;
        QTest::newRow("nothing fixed yet") << "ready" << false << false;
    }
    void offered()
    {
        QFETCH(QString, listed);
        QFETCH(bool, expressAccount);
        QFETCH(bool, offered);
        // The account is a shared instance, so its flag is applied before the step is built.
        Account::instance()->apply(QJsonObject{{"express", expressAccount}});
        ExpressVersionsStep::Inputs in;
        in.express = ExpressRecord::fromJson(record(QJsonArray{QJsonObject{{"number", 1}, {"state", listed}}}));
        ExpressVersionsStep step(_stand->project, in);
        // Tests for the button's existence rather than its visibility, which is why the step need
        // not be shown.
        QCOMPARE(bool(step.findChild<QPushButton *>("express.versions.to-classic")), offered);
    }
};

// The step is made of widgets, so the test needs the application object this macro creates. The
// moc file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TstExpressToClassic)
#include "tst_express_to_classic.moc"
