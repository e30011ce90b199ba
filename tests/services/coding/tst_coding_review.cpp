// test-kind: end-to-end
// Epic reviews and the documents-impact check over the stand-in service and
// a scripted Claude Code in a real clone: the result files the agent writes,
// the messages for each outcome, and result paths that lead out of the
// project folder.
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The review round is 1, and reviewVerdict expects the chat title «Ревью E1 · раунд 2», so a new
// review counts one past the epic's own round. The same object serves as the flow's epic and as
// the argument of runCommand, which keeps the two in agreement.
QJsonObject epicE1()
{
    return QJsonObject{{"id", "E1"}, {"title", "Вход"}, {"review", QJsonObject{{"round", 1}}}};
}

} // namespace

class TestCodingReview : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncStand> _stand;
    // Lives as long as the test object, so a scenario path put in the environment stays valid
    // until cleanup() unsets it. Each agentWrites() call overwrites the same turn.json.
    QTemporaryDir _scenarios;
    QString _folder;
    // This and the next two objects are the bodies of the GET answers. The handlers capture `this`
    // and read the member when a request arrives, so a test may change one after init() as long as
    // it does so before the service asks.
    QJsonObject _flow;
    QJsonObject _impact;
    QJsonObject _command;
    // Bodies of both POST handlers, in order of arrival. An empty list means that no result
    // reached the service.
    QList<QJsonObject> _submitted;

    // A scripted Claude Code turn that writes `text` into `file` of the folder.
    void agentWrites(const QString &file, const QString &text)
    {
        // The write step stands before the result event, so the file is already in place when the
        // turn is reported as ended. With the two swapped, the service could look for the result
        // too early.
        const QJsonArray steps{
            QJsonObject{{"emit", QJsonObject{{"type", "system"}, {"subtype", "init"}, {"session_id", "s-r"}}}},
            QJsonObject{{"expect", "user"}},
            QJsonObject{{"writeFile", file}, {"text", text}},
            QJsonObject{{"emit", QJsonObject{{"type", "result"}, {"subtype", "success"}}}},
            QJsonObject{{"drainStdin", true}},
        };
        const QString path = _scenarios.filePath(QStringLiteral("turn.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(steps).toJson());
        // The agent process inherits this variable, so agentWrites() has to run before the call
        // that starts the agent. The file is flushed when `f` goes out of scope on return.
        qputenv("FAKE_CLAUDE_SCENARIO", path.toUtf8());
    }

    static QString lastText(const ChatPtr &chat)
    {
        return chat->messages.isEmpty() ? QString() : chat->messages.last().text;
    }

private Q_SLOTS:
    void init()
    {
        _stand = std::make_unique<SyncStand>();
        awaitTask(ShellEnv::path());
        _stand->seed({{QStringLiteral("README.md"), "demo\n"}});
        _folder = _stand->path(QStringLiteral("p"));
        _stand->sync(_folder);
        _stand->bindFolder(_folder);
        awaitTask(_stand->settings->settings()->setAgentPath(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude")));
        // Qt Test runs every test and data row on one object, with init() before each. The answers
        // are rebuilt here because tests replace or extend them, for example with an empty prompt
        // or a foreign output_path.
        _flow = QJsonObject{{"epics", QJsonArray{epicE1()}}, {"current", "E1"}};
        _impact = QJsonObject{{"prompt", "Сверь код с документами"}, {"output_path", ".nolva/impact.json"}};
        _command = QJsonObject{{"prompt", "Проверь эпик"}, {"output_path", ".nolva/review/E1.json"}};
        _submitted.clear();
        StandInService &s = _stand->service;
        s.handle("GET", QStringLiteral("/api/projects/p1/coding/flow"),
                 [this](const RecordedRequest &) { return StandInAnswer::json(200, _flow); });
        s.handle("GET", QStringLiteral("/api/projects/p1/coding/command"),
                 [this](const RecordedRequest &) { return StandInAnswer::json(200, _command); });
        s.handle("GET", QStringLiteral("/api/projects/p1/docs/impact"),
                 [this](const RecordedRequest &) { return StandInAnswer::json(200, _impact); });
        s.handle("POST", QStringLiteral("/api/projects/p1/docs/impact"), [this](const RecordedRequest &r) {
            _submitted << r.json().toObject();
            // The answer is fixed and ignores the posted body: two matches and one needs_fix. That
            // is where the 2 and the 1 in the expected message come from, although the agent's
            // file lists a single item.
            return StandInAnswer::json(200, QJsonObject{{"matches", QJsonArray{1, 2}}, {"needs_fix", QJsonArray{3}}});
        });
        s.handle("POST", QStringLiteral("/api/projects/p1/coding/epics/E1/review"), [this](const RecordedRequest &r) {
            _submitted << r.json().toObject();
            return StandInAnswer::json(200, QJsonObject{{"verdict", "rework"}});
        });
        s.answer("GET", QStringLiteral("/api/projects/p1/prep/questions"), 200, QJsonObject{{"items", QJsonArray{}}});
    }

    void cleanup()
    {
        // Agents are stopped first, while the stand with their project and service still exists.
        // The stand is destroyed only after the global resets.
        awaitTask(CodingService::stopAll());
        TestResets::resetAll();
        _stand.reset();
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    void impactResults_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        const QString none
            = QStringLiteral("Сверка закончилась без вердикта: агент не записал результат в файл. Нажмите "
                             "«Сверить с кодом» ещё раз.");
        QTest::newRow("items") << QStringLiteral("{\"items\": [{\"id\": \"d1\", \"status\": \"match\"}]}")
                               << QStringLiteral(
                                      "📑 Сверка учтена: соответствуют новой редакции — 2, вернулись в работу "
                                      "— 1 (замечания — в канале агента).");
        // Valid JSON is not enough: a top-level list and an object without "items" give the same
        // message as plain prose, and nothing is posted for any of the three.
        QTest::newRow("a list") << QStringLiteral("[{\"id\": \"d1\"}]") << none;
        QTest::newRow("no items") << QStringLiteral("{\"result\": []}") << none;
        QTest::newRow("garbage") << QStringLiteral("всё сделал") << none;
    }

    void impactResults()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        agentWrites(QStringLiteral(".nolva/impact.json"), file);
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        // The awaited task covers the start of the check, not the agent's turn, so the outcome
        // message is polled for below.
        awaitTask(svc->runImpact());
        QVERIFY2(svc->notice().isEmpty(), qPrintable(svc->notice()));
        const ChatPtr chat = svc->current();
        QVERIFY(chat);
        QCOMPARE(chat->title, QStringLiteral("Сверка с новой редакцией документов"));
        QCOMPARE(chat->kind, QStringLiteral("review"));
        QVERIFY(spinUntil([&] { return lastText(chat) == message; }, 15000));
        QVERIFY(!svc->checkingImpact());
        if (message.startsWith(QStringLiteral("📑")))
            QCOMPARE(_submitted.first().value("items").toArray().size(), 1);
        else
            QVERIFY(_submitted.isEmpty());
    }

    void impactWithoutPrompt()
    {
        // The new object has an empty prompt and no output_path. This counts as nothing to check
        // rather than as an error, hence no chat and no notice either.
        _impact = QJsonObject{{"prompt", ""}};
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        awaitTask(svc->runImpact());
        QVERIFY(svc->chats().isEmpty());
        QVERIFY(svc->impactTasks().isEmpty());
        QVERIFY(svc->prepStage().isEmpty());
        QVERIFY(svc->notice().isEmpty());
    }

    // A result path of the service that leads out of the folder stops the
    // check before any chat or agent.
    void outsidePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("impact");
        QTest::newRow("impact: parent") << QStringLiteral("../outside.json") << true;
        QTest::newRow("impact: absolute") << QStringLiteral("/tmp/outside.json") << true;
        QTest::newRow("impact: through a link") << QStringLiteral("out/x.json") << true;
        // The first ".." cancels "docs" and the second climbs above the project folder, so looking
        // only at the start of the path would miss it.
        QTest::newRow("review: parent") << QStringLiteral("docs/../../x.json") << false;
        // The text of this path looks harmless; it leaves the folder only because the test makes
        // `out` a symbolic link to another directory.
        QTest::newRow("review: through a link") << QStringLiteral("out/x.json") << false;
    }

    void outsidePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, impact);
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), _folder + QStringLiteral("/out")));
        // Only output_path is replaced and the prompt from init() stays, so the path is the one
        // reason left for the refusal.
        if (impact)
            _impact.insert("output_path", path);
        else
            _command.insert("output_path", path);
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        awaitTask(svc->loadFlow());
        if (impact)
            awaitTask(svc->runImpact());
        else
            awaitTask(svc->runCommand(QStringLiteral("review"), epicE1(), QStringLiteral("Ревью эпика: E1 «Вход»")));
        // The notice quotes the path exactly as the service sent it, not its resolved form.
        QCOMPARE(svc->notice(), QStringLiteral("Платформа указала путь вне папки проекта: ") + path);
        QVERIFY(svc->chats().isEmpty());
        QVERIFY(!svc->pendingReview());
        QVERIFY(!svc->busy());
        QVERIFY(svc->prepStage().isEmpty());
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    // The review chat's verdict goes to the service with the commit the
    // review began on; a rework verdict without findings counts none.
    void reviewVerdict()
    {
        // The verdict sits in a fenced block after a line of prose, and the checks on the posted
        // body show that the object is still found. It has no findings, and neither does the
        // service's answer, hence «замечаний: 0».
        agentWrites(
            QStringLiteral(".nolva/review/E1.json"),
            QStringLiteral("Вот вердикт:\n```json\n{\"verdict\": \"rework\", \"summary_md\": \"нет теста\"}\n```\n"));
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        awaitTask(svc->loadFlow());
        // The pending review as it was set (the agent may end its turn at once).
        std::optional<PendingReview> pending;
        // Context object for the connection, because the service outlives this function. Being
        // declared after `pending`, it is destroyed first, so the lambda is disconnected before
        // the variable it captures goes away, also when a check returns early.
        QObject watch;
        connect(svc, &CodingService::changed, &watch, [&] {
            if (!pending && svc->pendingReview())
                pending = svc->pendingReview();
        });
        awaitTask(svc->runCommand(QStringLiteral("review"), epicE1(), QStringLiteral("Ревью эпика: E1 «Вход»")));
        QVERIFY2(svc->notice().isEmpty(), qPrintable(svc->notice()));
        const ChatPtr chat = svc->current();
        QCOMPARE(chat->title, QStringLiteral("Ревью E1 · раунд 2"));
        QCOMPARE(chat->epic, QStringLiteral("E1"));
        QVERIFY(pending);
        QCOMPARE(pending->epic, QStringLiteral("E1"));
        QCOMPARE(pending->chatId, chat->id);
        // Read after the start, yet equal to the commit the review began on: the scripted turn
        // only writes a file and commits nothing.
        const QString head = awaitTask(CodingService::head(_folder));
        QCOMPARE(pending->commit, head);
        const QString expected
            = QStringLiteral("🔁 Эпик E1 — на доработку, замечаний: 0. Нажмите «На доработку» — агент "
                             "разработки получит их списком.");
        QVERIFY(spinUntil([&] { return lastText(chat) == expected; }, 15000));
        QCOMPARE(_submitted.size(), 1);
        QCOMPARE(_submitted.first().value("verdict").toString(), QStringLiteral("rework"));
        QCOMPARE(_submitted.first().value("summary_md").toString(), QStringLiteral("нет теста"));
        QCOMPARE(_submitted.first().value("commit").toString(), head);
        // Polled separately, since the verdict message may appear before the review state is
        // cleared.
        QVERIFY(spinUntil([&] { return svc->reviewEpic().isEmpty(); }));
    }

    // Without the independent review, only a flow whose policy is off goes on.
    void reviewPolicyWithoutIndependentReview()
    {
        // The flow from init() lacks this key, and reviewVerdict gets through with it; "required"
        // is what brings the refusal.
        _flow.insert("code_review_mode", "required");
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        awaitTask(svc->loadFlow());
        awaitTask(svc->runCommand(QStringLiteral("review"), epicE1(), QStringLiteral("Ревью эпика: E1 «Вход»")));
        QCOMPARE(svc->notice(), QStringLiteral("Независимая проверка кода недоступна в этой сборке программы"));
        QVERIFY(svc->chats().isEmpty());
        // The refusal comes before the prompt is even requested from the service.
        QVERIFY(_stand->service.requestsTo("GET", QStringLiteral("/api/projects/p1/coding/command")).isEmpty());
    }

    void stopDropsTheReview()
    {
        // The test sends one user message while the script expects two, so the turn never reaches
        // a result event and the review is still pending when stop() is called.
        const QJsonArray steps{
            QJsonObject{{"emit", QJsonObject{{"type", "system"}, {"subtype", "init"}, {"session_id", "s-h"}}}},
            QJsonObject{{"expect", "user"}},
            QJsonObject{{"expect", "user"}},
            QJsonObject{{"drainStdin", true}},
        };
        QFile f(_scenarios.filePath(QStringLiteral("hold.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(steps).toJson());
        // Closed by hand because `f` is still in scope when the agent starts, and buffered text
        // might otherwise not be on disk yet.
        f.close();
        qputenv("FAKE_CLAUDE_SCENARIO", f.fileName().toUtf8());
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        awaitTask(svc->runCommand(QStringLiteral("review"), epicE1(), QStringLiteral("Ревью эпика: E1 «Вход»")));
        QVERIFY(svc->busy());
        QVERIFY(svc->pendingReview());
        const ChatPtr chat = svc->current();
        awaitTask(svc->stop());
        QVERIFY(!svc->pendingReview());
        // Compared without polling: the closing message has to be in the chat by the time stop()
        // finishes.
        QCOMPARE(lastText(chat),
                 QStringLiteral("Ревью остановлено до вердикта. Чтобы проверить эпик, нажмите «Ревью "
                                "эпика» ещё раз."));
    }
};

QTEST_MAIN(TestCodingReview)
#include "tst_coding_review.moc"
