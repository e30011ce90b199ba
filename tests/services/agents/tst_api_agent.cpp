/*
 * Drives an ApiAgentSession through whole turns against a scripted chat server and checks the turn
 * from three sides: the events the session emits, the requests the server received, and the
 * entries in AiLog. The usual test queues its answers on _model, builds a started session,
 * attaches a Recorder, sends one message and spins until AgentTurnDone arrives. The order matters,
 * since the server must have its script before the request comes and the Recorder hears nothing
 * emitted earlier. init() gives each test new settings, an emptied log and a new server, while
 * _dir is shared, so files written by one test stay for the next.
 */
#include "services/agents/api_agent_session.h"
#include "support/await.h"
#include "support/chat_model_stand_in.h"
#include "support/free_port.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
// Keeps the session's events in arrival order. The connection captures this object's address, so a
// copy would get no further events.
struct Recorder
{
    QList<AgentEvent> events;
    explicit Recorder(AgentSession *session)
    {
        QObject::connect(session, &AgentSession::agentEvent, session, [this](const AgentEvent &e) { events << e; });
    }
    QStringList names() const
    {
        QStringList n;
        for (const auto &e : events)
            n << agentEventName(e);
        return n;
    }
    // Stays true once the first turn has ended, so waiting for a second turn on the same recorder
    // would need a count instead.
    bool turnDone() const
    {
        for (const auto &e : events)
            if (std::holds_alternative<AgentTurnDone>(e))
                return true;
        return false;
    }
    // Returns whole AgentText events; the pieces that come as AgentTextDelta are left out, which
    // lets a test tell the final answer from text streamed on the way.
    QStringList texts() const
    {
        QStringList t;
        for (const auto &e : events)
            if (const auto *x = std::get_if<AgentText>(&e))
                t << x->text;
        return t;
    }
    // Gives the first request seen, or nullopt while none has come, so it serves both as a wait
    // condition and as proof that nothing was asked.
    std::optional<AgentPermissionRequest> permission() const
    {
        for (const auto &e : events)
            if (const auto *p = std::get_if<AgentPermissionRequest>(&e))
                return *p;
        return std::nullopt;
    }
};
} // namespace

class TestApiAgent : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<ChatModelStandIn> _model;
    QTemporaryDir _dir;

    // Reads the server's address at the time of the call, so _model must already be started. The
    // key comes back in the test of the Authorization header as "Bearer key-1".
    RemoteConn conn() const { return RemoteConn{_model->baseUrl().toString(), "key-1", "qwen", false}; }
    // The session returned has finished start(), so anything emitted during the start is already
    // past when a Recorder is attached.
    std::unique_ptr<ApiAgentSession> session(bool granted = false, bool commands = true)
    {
        auto s = std::make_unique<ApiAgentSession>(granted, conn(), _dir.path(), commands);
        awaitTask(s->start());
        return s;
    }

private Q_SLOTS:
    // Test mode sends QStandardPaths to separate test locations, which keeps the user's own files
    // out of these runs.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _settings = std::make_unique<TempSettings>();
        // The log is shared by the whole process. Without the reset, tests that compare the full
        // list of entries or count errors would also see those of earlier tests.
        AiLog::resetForTests();
        AiLog::instance()->setEnabled(true);
        _model = std::make_unique<ChatModelStandIn>();
        QVERIFY(_model->start());
    }
    void cleanup()
    {
        // Sessions are locals of the test functions, so they are already gone when the server they
        // talk to is destroyed here.
        _model.reset();
        _settings.reset();
    }

    void plainAnswerAndRequestShape()
    {
        _model->enqueue(ChatModelStandIn::text("Сделано: ничего"));
        auto s = session();
        Recorder r(s.get());
        awaitTask(s->send("привет"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QCOMPARE(r.texts(), QStringList{"Сделано: ничего"});
        QVERIFY(r.names().contains("AgentUsage"));
        const auto &req = _model->received().first();
        QCOMPARE(req.header("Authorization"), QByteArray("Bearer key-1"));
        QCOMPARE(req.body.value("tool_choice").toString(), QString("auto"));
        QCOMPARE(
            req.body.value("tools").toArray().last().toObject().value("function").toObject().value("name").toString(),
            QString("run_command"));
        const QJsonArray messages = req.body.value("messages").toArray();
        // The system message and the user's message; the first of them has to name the working
        // directory.
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.at(0).toObject().value("content").toString().contains(_dir.path()));
        // The journal: system, the message, the answer and the turn summary.
        QStringList titles;
        for (const auto &e : AiLog::instance()->entries())
            titles << e.title;
        // The whole list is compared, so an additional entry fails the test just as a missing one
        // does.
        QCOMPARE(titles, (QStringList{"system", "Сообщение", "Ответ", "Итог хода"}));
    }

    // An answer with no text still has to give the person something to read, so the session puts
    // its own word in place of the empty string.
    void emptyAnswerIsDone()
    {
        _model->enqueue(ChatModelStandIn::text(""));
        auto s = session();
        Recorder r(s.get());
        awaitTask(s->send("x"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QCOMPARE(r.texts(), QStringList{"Готово."});
    }

    void toolLoopWritesFile()
    {
        // Tool arguments travel as a string that itself holds JSON, hence the escaped quotes. That
        // is also why the next answer can carry arguments that don't parse.
        _model->enqueue(
            ChatModelStandIn::toolCalls({{"write_file", "{\"path\":\"a/b.txt\",\"content\":\"hi\"}"}}, "Пишу файл"));
        _model->enqueue(ChatModelStandIn::toolCalls({{"read_file", "not json"}}));
        _model->enqueue(ChatModelStandIn::text("Файл записан"));
        auto s = session();
        Recorder r(s.get());
        awaitTask(s->send("запиши"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QFile f(_dir.path() + "/a/b.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("hi"));
        QStringList names = r.names();
        // The test doesn't fix where the model name arrives, so it is taken out before the order
        // of the other events is compared.
        names.removeAll("AgentModelName");
        QCOMPARE(names.mid(0, 3), (QStringList{"AgentUsage", "AgentTextDelta", "AgentToolUse"}));
        // The words sent along with the first tool call came as a delta; just the answer that ends
        // the turn becomes an AgentText.
        QCOMPARE(r.texts(), QStringList{"Файл записан"});
        // The tool result went back to the model; bad arguments ran the tool with none.
        const QJsonArray third = _model->received().at(2).body.value("messages").toArray();
        // The history grows by two messages a round: 0 system, 1 user, 2 the write_file call, 3
        // its result, 4 the read_file call, 5 its result. The third request therefore carries both
        // results, at 3 and 5.
        QCOMPARE(third.at(3).toObject().value("role").toString(), QString("tool"));
        QCOMPARE(third.at(3).toObject().value("content").toString(), QString("Записано: 2 символов"));
        QCOMPARE(third.at(5).toObject().value("content").toString(), QString("Ошибка: файла нет"));
    }

    void sixtyRoundsThenStop()
    {
        _model->enqueue(ChatModelStandIn::toolCalls({{"list_dir", "{}"}}));
        auto s = session();
        Recorder r(s.get());
        awaitTask(s->send("бесконечно"));
        // Sixty rounds of real HTTP need more time than the default wait gives.
        QVERIFY(spinUntil([&] { return r.turnDone(); }, 60000));
        QCOMPARE(_model->received().size(), 60);
        QCOMPARE(r.texts(),
                 QStringList{"Остановился: 60 шагов за ход. Напишите «продолжай», если работа не закончена."});
    }

    void permissionAskedAndAnswered_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("refused") << false;
    }
    void permissionAskedAndAnswered()
    {
        QFETCH(bool, allow);
        _model->enqueue(ChatModelStandIn::toolCalls({{"run_command", "{\"command\":\"echo ran\"}"}}));
        _model->enqueue(ChatModelStandIn::text("ok"));
        auto s = session(false);
        Recorder r(s.get());
        awaitTask(s->send("run"));
        // The turn stands still at the question until respondPermission() is called, so the
        // request has to be seen before it can be answered.
        QVERIFY(spinUntil([&] { return r.permission().has_value(); }));
        const auto request = *r.permission();
        QCOMPARE(request.requestId, QString("api-1"));
        // The run_command tool is shown to the person under the name Bash, and the suggested rule
        // is built from the command's first word: "echo ran" gives Bash(echo:*).
        QCOMPARE(request.toolName, QString("Bash"));
        QCOMPARE(request.suggestions.first().rule(), QString("Bash(echo:*)"));
        s->respondPermission(request, allow);
        // The opposite answer is sent on purpose: if it counted, the result checked below would be
        // the other row's.
        s->respondPermission(request, !allow); // a second answer changes nothing
        QVERIFY(spinUntil([&] { return r.turnDone(); }, 60000));
        // The second request is the one that brings the command's result back to the model, as its
        // last message.
        const QJsonArray messages = _model->received().at(1).body.value("messages").toArray();
        const QString result = messages.last().toObject().value("content").toString();
        if (allow)
            QCOMPARE(result, QString("ran\n(код завершения 0)"));
        else
            QCOMPARE(result, QString("Человек не разрешил эту команду. Продолжай без неё или объясни, зачем она."));
    }

    void refusedCommandNeverAsks()
    {
        // The forbidden part stands after a harmless first command, so looking at the first word
        // alone would miss it. The session is also built with granted set to true, and the ban
        // still has to win.
        _model->enqueue(ChatModelStandIn::toolCalls({{"run_command", "{\"command\":\"ls; sudo rm -rf x\"}"}}));
        _model->enqueue(ChatModelStandIn::text("ok"));
        auto s = session(true);
        Recorder r(s.get());
        awaitTask(s->send("run"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QVERIFY(!r.permission());
        const QString result
            = _model->received().at(1).body.value("messages").toArray().last().toObject().value("content").toString();
        QVERIFY(result.startsWith("Эта команда запрещена всегда"));
    }

    void interruptWhileAsking()
    {
        // Two calls in one answer: the interrupt comes while the first waits for permission, and
        // the second must then never start, which the single AgentToolUse below shows.
        _model->enqueue(ChatModelStandIn::toolCalls({{"run_command", "{\"command\":\"echo a\"}"}, {"list_dir", "{}"}}));
        auto s = session(false);
        Recorder r(s.get());
        awaitTask(s->send("run"));
        QVERIFY(spinUntil([&] { return r.permission().has_value(); }));
        awaitTask(s->interrupt());
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QCOMPARE(r.texts(), QStringList{"Остановлено."});
        QCOMPARE(r.names().count("AgentToolUse"), 1);
        // The waiting command gets the same result text as a refusal, so the call doesn't stay
        // unanswered in the history.
        const QJsonObject last = s->messages().last().toObject();
        QCOMPARE(last.value("content").toString(),
                 QString("Человек не разрешил эту команду. Продолжай без неё или объясни, зачем она."));
        QVERIFY(s->alive());
    }

    void interruptDuringRequest()
    {
        ChatModelStandIn::Answer hang;
        hang.hang = true;
        _model->enqueue(hang);
        auto s = session();
        Recorder r(s.get());
        awaitTask(s->send("x"));
        // Interrupting before the server has the request would test a turn that hasn't reached the
        // network yet.
        QVERIFY(spinUntil([&] { return !_model->received().isEmpty(); }));
        awaitTask(s->interrupt());
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        // Unlike an interrupt at a permission question, this one gives no text; it leaves its
        // trace in the log as an error.
        QVERIFY(r.texts().isEmpty());
        QCOMPARE(AiLog::instance()->entries().last().kind, AiLogKind::error);
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The number of bytes after which the server cuts the connection; the rows with -1 get
        // their body whole.
        QTest::addColumn<int>("cutAfter");
        // The server's body is quoted up to 400 characters and then closed with an ellipsis, so
        // 1000 bytes shrink to 400 and the sign.
        QTest::newRow("500 long body") << 500 << QByteArray(1000, 'x')
                                       << QString("Удалённая модель не ответила: Exception: ответ 500: ")
                + QString(400, 'x') + "…"
                                       << -1;
        QTest::newRow("no choices") << 200 << QByteArray("{\"choices\":[]}")
                                    << QString("Удалённая модель не ответила: Exception: пустой ответ модели") << -1;
        QTest::newRow("301 not followed")
            << 301 << QByteArray("moved") << QString("Удалённая модель не ответила: Exception: ответ 301: moved") << -1;
        QTest::newRow("cut mid-body") << 200 << ChatModelStandIn::text("не дойдёт до конца").body
                                      << QString("Удалённая модель не ответила: Exception: нет связи с моделью") << 20;
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(int, cutAfter);
        auto answer = ChatModelStandIn::error(status, body);
        answer.cutAfter = cutAfter;
        // The redirect leads back to this same server, so a session that followed it would show up
        // as a second request in the count at the end.
        if (status == 301)
            answer.location = _model->baseUrl().toString().toUtf8() + "/elsewhere";
        _model->enqueue(answer);
        auto s = session();
        Recorder r(s.get());
        awaitTask(s->send("x"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QCOMPARE(r.texts().size(), 1);
        QVERIFY2(r.texts().first().startsWith(text), qPrintable(r.texts().first()));
        int errors = 0;
        for (const auto &e : AiLog::instance()->entries()) {
            QVERIFY(e.title != "Итог хода"); // no answer, no summary
            // The comparison adds 1 or 0, which makes this a count of error entries.
            errors += e.kind == AiLogKind::error;
        }
        QCOMPARE(errors, 1);
        QCOMPARE(_model->received().size(), 1);
    }

    // The limit is one on the whole exchange: an answer that trickles in a
    // byte at a time, far more often than the limit, is still cut there.
    void limitCoversTheWholeExchange()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QPointer<QTcpSocket>> clients;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            // A chunked body ends with a zero-length chunk. None is ever sent, so the answer stays
            // unfinished for as long as the client waits.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            clients << socket;
        });
        QTimer drip;
        connect(&drip, &QTimer::timeout, this, [&] {
            for (const auto &c : std::as_const(clients))
                if (c)
                    c->write("1\r\n \r\n");
        });
        // One chunk each 50 ms makes about 20 within the limit of 1000 ms, so a timer restarted by
        // incoming data would never run out.
        drip.start(50);
        // The limit is static and shared by all sessions, so the old value is kept and put back
        // for the tests that follow.
        const int limit = ApiAgentSession::requestTimeoutMs;
        ApiAgentSession::requestTimeoutMs = 1000;
        ApiAgentSession s(
            false, RemoteConn{QStringLiteral("http://127.0.0.1:%1/v1").arg(server.serverPort()), "", "qwen", false},
            _dir.path());
        awaitTask(s.start());
        Recorder r(&s);
        awaitTask(s.send("x"));
        // The outcome is held in a variable because a failing QVERIFY returns at once and would
        // skip restoring the limit.
        const bool done = spinUntil([&] { return r.turnDone(); }, 15000);
        ApiAgentSession::requestTimeoutMs = limit;
        QVERIFY(done);
        QCOMPARE(r.texts(), QStringList{"Удалённая модель не ответила: Exception: модель не ответила за 1 с"});
    }

    // A server address where nothing listens (LM Studio not started): the
    // turn ends with the refusal at once instead of working on unheard.
    void nothingListens()
    {
        // The port was free a moment ago and no server is started on it, so the connection is
        // refused rather than left waiting.
        const int port = freePort();
        ApiAgentSession s(false,
                          RemoteConn{QStringLiteral("http://localhost:%1/v1").arg(port), "lm-studio", "qwen", false},
                          _dir.path());
        awaitTask(s.start());
        Recorder r(&s);
        awaitTask(s.send("x"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }, 20000));
        QCOMPARE(r.texts().size(), 1);
        QVERIFY2(r.texts().first().startsWith("Удалённая модель не ответила: Exception: нет связи с моделью"),
                 qPrintable(r.texts().first()));
    }

    void notReady()
    {
        // The model name is empty. start() still goes through, and the turn then ends with advice
        // on the missing setting rather than with a connection error.
        ApiAgentSession s(false, RemoteConn{"http://127.0.0.1:9/v1", "", "", false}, _dir.path());
        awaitTask(s.start());
        Recorder r(&s);
        awaitTask(s.send("x"));
        QVERIFY(spinUntil([&] { return r.turnDone(); }));
        QCOMPARE(r.texts(),
                 QStringList{"Удалённая модель не ответила: Exception: Не выбрана модель: «Настройки» → «Работа с ИИ» "
                             "→ удалённая модель"});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestApiAgent)
#include "tst_api_agent.moc"
