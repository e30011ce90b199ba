// test-kind: end-to-end
// Continuous development over a flow the stand-in service scripts and a
// scripted Claude Code that edits the epic's progress file in a real clone:
// start, continue, review with its verdict, an audit round applied, the next
// epic; the stop reports of idle turns; the flow's own questions.
#include "core/async.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"
#include "services/ports/reviews.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/sync_stand.h"

#include "coding_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

namespace {

// The data folder is a string literal from the build, joined to "/coding/" at compile time;
// callers pass the bare scenario name.
QString scenario(const QString &name)
{
    return QStringLiteral(NOLVA_TEST_DATA_DIR "/coding/") + name + QStringLiteral(".json");
}

// An unfinished epic of two tasks, its path built from the id: E1 gives plan/E1.md. Tests that
// need another state add fields or write the object out themselves.
QJsonObject epic(const QString &id, const QString &title)
{
    return QJsonObject{{"id", id},
                       {"title", title},
                       {"path", QStringLiteral("plan/") + id + QStringLiteral(".md")},
                       {"status", "todo"},
                       {"tasks_total", 2}};
}

// The reviews neighbour: the independent review off, the full review as the test sets it.
class ReviewsStandIn : public Reviews
{
public:
    FullReviewProgress fullReview() const override { return {}; }
    // Finishes at once with "off", so a cycle rests on the verdict of the agent's own review turn.
    QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget, std::function<void(const QString &)>) override
    {
        co_return IndependentReviewOutcome{"off", std::nullopt};
    }
    QCoro::Task<FullReviewOutcome> runFullReview(Project) override
    {
        // Counted so that wholeCycle can tell one audit from a repeated one.
        ++fullRuns;
        co_return full;
    }
    // Read when the review runs, so a test may fill it in after the object is made.
    FullReviewOutcome full;
    int fullRuns = 0;
};

} // namespace

// Runs the automatic development loop against a scripted service and a fake agent program. The
// service's handlers read the fields of this class at each request, so a test steers the loop by
// changing _flow, _questions or _scenarioFor and follows it through _commands and _verdicts. The
// loop waits on timers of a manual clock, which until() moves while it spins the event loop; a
// plain wait would leave those timers standing.
class TestCodingAuto : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncStand> _stand;
    // Installed as a raw pointer in init, so it must be uninstalled before it is destroyed.
    std::unique_ptr<ManualClock> _clock;
    QString _folder;
    // The answer to the next flow request. The handlers for the verdict and for applying a
    // conclusion rewrite it, which is how the plan moves on during a run.
    QJsonObject _flow;
    // Entries such as "start E1" in the order of the requests. The list only grows during a test,
    // so its size serves as a progress mark.
    QStringList _commands;
    QList<QJsonObject> _verdicts;
    // Questions the service lists as items; an empty list means nothing is left to answer.
    QList<QJsonObject> _questions;
    QMap<QString, QString> _scenarioFor; // command -> scenario

    // Waits for a condition; the clock jumps to timers due within a few
    // seconds (the step delay, the polls), never to the long time-outs of
    // the git and agent processes under way.
    bool until(const std::function<bool()> &condition, int timeoutMs = 30000)
    {
        // The clock moves before the condition is tested, so the effects of a timer that has just
        // fired can already count in the same round.
        const bool ok = spinUntil(
            [&] {
                // The time left until the next timer, negative when none is armed.
                const std::chrono::milliseconds due = _clock->nextDue();
                // A timer due in 3000 ms is jumped to; one due in 60000 ms is left alone, since
                // firing it would cut off a process that is still running.
                if (due.count() >= 0 && due <= std::chrono::milliseconds(4000))
                    _clock->advance(due);
                return condition();
            },
            timeoutMs);
        if (!ok)
            qWarning("waited in vain; next timer in %lld ms of %d", qint64(_clock->nextDue().count()),
                     _clock->armedCount());
        return ok;
    }

    // startAuto may need the clock to move before it completes, so it is detached and until()
    // drives it to its end.
    void start(CodingService *svc)
    {
        bool done = false;
        // The service and the flag are parameters because a coroutine copies its parameters into
        // its frame; captures would stay in the lambda object.
        auto starting = [](CodingService *s, bool *flag) -> QCoro::Task<void> {
            auto t = s->startAuto();
            co_await std::move(t);
            *flag = true;
        };
        detach(starting(svc, &done), svc, QStringLiteral("test start"));
        QVERIFY(until([&] { return done; }));
    }

    // Handlers compute their answer at each request; the plain answers stay fixed unless a test
    // replaces them.
    void scriptService()
    {
        StandInService &s = _stand->service;
        s.handle("GET", QStringLiteral("/api/projects/p1/coding/flow"),
                 [this](const RecordedRequest &) { return StandInAnswer::json(200, _flow); });
        s.handle("GET", QStringLiteral("/api/projects/p1/coding/command"), [this](const RecordedRequest &r) {
            const QString name = r.query.queryItemValue(QStringLiteral("name"));
            const QString id = r.query.queryItemValue(QStringLiteral("epic"));
            // Noted before the answer goes out, so a test may see a command before its agent turn
            // has begun.
            _commands << name + QLatin1Char(' ') + id;
            // The scenario is switched before the prompt is returned, hence before the turn that
            // uses it. A command with no entry, such as "continue", keeps the scenario set last.
            if (_scenarioFor.contains(name))
                qputenv("FAKE_CLAUDE_SCENARIO", scenario(_scenarioFor.value(name)).toUtf8());
            QJsonObject answer{{"prompt", QStringLiteral("Команда ") + name + QStringLiteral(" для ") + id}};
            // Only a review gets an output path, for E1 .nolva/review/E1.json, the place for its
            // verdict file.
            if (name == QLatin1String("review"))
                answer.insert("output_path", QStringLiteral(".nolva/review/") + id + QStringLiteral(".json"));
            return StandInAnswer::json(200, answer);
        });
        s.handle("POST", QStringLiteral("/api/projects/p1/coding/epics/E1/review"), [this](const RecordedRequest &r) {
            _verdicts << r.json().toObject();
            // The service records the acceptance; no epic is current now.
            QJsonArray epics = _flow.value("epics").toArray();
            // Qt's JSON values are copies, so the changed epic has to be put back into the array
            // and the array back into _flow.
            QJsonObject e1 = epics.at(0).toObject();
            e1.insert("review", QJsonObject{{"verdict", "accepted"}, {"id", "r1"}});
            epics.replace(0, e1);
            _flow.insert("epics", epics);
            // With E1 accepted and nothing current, the next look at the flow leads to the audit
            // round.
            _flow.insert("current", QString());
            return StandInAnswer::json(200, QJsonObject{{"verdict", "accepted"}});
        });
        s.handle("GET", QStringLiteral("/api/projects/p1/prep/questions"), [this](const RecordedRequest &) {
            QJsonArray items;
            // as_const keeps the loop from detaching the shared list.
            for (const QJsonObject &q : std::as_const(_questions))
                items.append(q);
            return StandInAnswer::json(200, QJsonObject{{"items", items}});
        });
        s.answer("GET", QStringLiteral("/api/projects/p1/docs/impact"), 200, QJsonObject{{"tasks", QJsonArray{}}});
        // A proposed conclusion that can be acted on. Its id c1 must match both the conclusionId
        // set in wholeCycle and the apply address below.
        s.answer("GET", QStringLiteral("/api/projects/p1/review-conclusion"), 200,
                 QJsonObject{{"conclusion",
                              QJsonObject{{"id", "c1"},
                                          {"state", "proposed"},
                                          {"epics", QJsonArray{QJsonObject{{"id", "E2"}}}},
                                          {"gaps", QJsonArray{}}}},
                             {"decisions", QJsonObject{}},
                             {"blocked", ""},
                             {"can_act", true}});
        // Applying is what makes the loop go on: the next flow request finds E2 current and
        // unfinished.
        s.handle("POST", QStringLiteral("/api/projects/p1/review-conclusion/c1/apply"),
                 [this](const RecordedRequest &) {
                     // The plan gets the epic for the gap, and it is current.
                     QJsonArray epics = _flow.value("epics").toArray();
                     epics.append(epic("E2", "Восстановление пароля"));
                     _flow.insert("epics", epics);
                     _flow.insert("current", "E2");
                     _flow.insert("round", 2);
                     return StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{}}});
                 });
    }

private Q_SLOTS:
    // The stand comes first, then the clock, then the files, and the scripted answers last, since
    // they are registered on this test's own service.
    void init()
    {
        _stand = std::make_unique<SyncStand>();
        // The login shell's PATH is read once, on the real clock.
        awaitTask(ShellEnv::path());
        _clock = std::make_unique<ManualClock>(QDateTime::currentDateTime());
        Clock::install(_clock.get());
        // Seeded before the sync so that the clone has something to fetch; the folder is bound
        // only once it exists.
        _stand->seed({{QStringLiteral("README.md"), "demo\n"}, {QStringLiteral("plan/README.md"), "epics\n"}});
        _folder = _stand->path(QStringLiteral("p"));
        _stand->sync(_folder);
        _stand->bindFolder(_folder);
        // Turns start the fake program from the build's test folder instead of an installed agent.
        awaitTask(_stand->settings->settings()->setAgentPath(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude")));
        _flow = QJsonObject{{"epics", QJsonArray{epic("E1", "Вход по почте")}}, {"current", "E1"}};
        // One test object serves all the tests, so its records would otherwise carry over into the
        // next.
        _commands.clear();
        _verdicts.clear();
        _questions.clear();
        // Replaces the whole map, which also undoes the scenario a previous test chose for
        // "start".
        _scenarioFor = {{"start", "dev_turns"}, {"review", "review_turn"}};
        scriptService();
    }

    // Agents are stopped while the clock and the stand still exist. The clock is uninstalled
    // before it is destroyed, or the installed pointer would dangle.
    void cleanup()
    {
        awaitTask(CodingService::stopAll());
        TestResets::resetAll();
        _stand.reset();
        Clock::install(nullptr);
        _clock.reset();
        // The variable belongs to the process and would outlive the test.
        qunsetenv("FAKE_CLAUDE_SCENARIO");
    }

    // One run without a stop: start, continue and review E1, accept it, audit, then start E2.
    void wholeCycle()
    {
        // The port takes ownership; the raw pointer is kept to set the result and to read the run
        // count later.
        auto *reviews = new ReviewsStandIn;
        reviews->full.ok = true;
        reviews->full.conclusionId = "c1";
        Ports::install<Reviews>(std::unique_ptr<Reviews>(reviews));
        _scenarioFor.insert("start", "dev_turns");

        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        start(svc);
        QVERIFY(svc->autoOn());
        // value(0) gives an empty string when nothing was recorded, so a missing command shows up
        // as an ordinary mismatch.
        QCOMPARE(_commands.value(0), QStringLiteral("start E1"));
        QCOMPARE(svc->autoNote(), QStringLiteral("Начать эпик: E1 «Вход по почте»"));

        // The agent closes T1, then T2: continue, then review.
        QVERIFY(until([&] { return _commands.size() >= 2; }));
        // The run goes on while the test waits, so the wait asks for at least two commands; entry
        // 1 stays the same whatever follows.
        QCOMPARE(_commands.at(1), QStringLiteral("continue E1"));
        QVERIFY(until([&] { return _commands.size() >= 3; }));
        QCOMPARE(_commands.at(2), QStringLiteral("review E1"));
        const ChatPtr dev = svc->chatFor(QStringLiteral("E1"));
        QVERIFY(dev);
        QCOMPARE(dev->title, QStringLiteral("E1 · Вход по почте"));
        QVERIFY2(dev->messages.first().role == QStringLiteral("user"), qPrintable(dev->messages.first().text));
        // The message holds the full prompt from the service, while its label holds the short
        // wording that also appears as the note.
        QCOMPARE(dev->messages.first().text, QStringLiteral("Команда start для E1"));
        QCOMPARE(dev->messages.first().label, QStringLiteral("Начать эпик: E1 «Вход по почте»"));

        // The verdict goes to the service with the commit the review saw.
        QVERIFY(until([&] { return !_verdicts.isEmpty(); }));
        QCOMPARE(_verdicts.first().value("verdict").toString(), QStringLiteral("accepted"));
        // Read from the clone after the verdict was sent; equality shows that the verdict names
        // the commit the clone is on.
        const QString head = awaitTask(CodingService::head(_folder));
        QVERIFY(!head.isEmpty());
        QCOMPARE(_verdicts.first().value("commit").toString(), head);
        QVERIFY(svc->current());
        QCOMPARE(svc->current()->kind, QStringLiteral("review"));
        // The flow carries no round yet, and the title counts it as round 1.
        QCOMPARE(svc->current()->title, QStringLiteral("Ревью E1 · раунд 1"));
        // Looks up the current chat afresh in each round, because the acceptance message arrives
        // after the verdict request.
        QVERIFY(until([&] {
            return svc->current()->messages.last().text
                == QStringLiteral(
                       "✅ Эпик E1 принят — платформа отметила приёмку. Можно переходить к следующему эпику.");
        }));

        // No epic left: the audit round puts E2 into the plan, which starts.
        QVERIFY2(until([&] { return _commands.size() >= 4; }),
                 qPrintable(svc->autoNote() + QStringLiteral(" / ") + svc->notice() + QStringLiteral(" / ")
                            + svc->prepStage() + QStringLiteral(" / ") + QString::number(svc->busy())));
        // One audit was enough: its conclusion added E2, and the loop went straight on to it.
        QCOMPARE(reviews->fullRuns, 1);
        QCOMPARE(_commands.at(3), QStringLiteral("start E2"));
        QVERIFY(svc->autoOn());
        // Stops in the middle of E2. A stop by request gives its own note and does not ask for
        // attention.
        svc->stopAuto();
        QCOMPARE(svc->autoNote(), QStringLiteral("Остановлено — продолжить можно той же кнопкой"));
        QVERIFY(!svc->autoAttention());
    }

    // Turns that close no task: the second idle "continue" stops with a report.
    void idleTurnsStop()
    {
        // This scenario's turns leave the progress of the epic untouched.
        _scenarioFor.insert("start", "idle_turns");
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        start(svc);
        QVERIFY(until([&] { return !svc->autoOn(); }));
        // Both turns count, the one from "start" and the one from "continue"; no third command is
        // requested.
        QCOMPARE(_commands, (QStringList{"start E1", "continue E1"}));
        QCOMPARE(svc->autoNote(),
                 QStringLiteral("E1: два хода подряд агент не закрыл ни одной задачи — посмотрите его "
                                "чат и решите, что дальше"));
        QVERIFY(svc->autoAttention());
        QVERIFY(svc->stopReport());
        // The report keeps the bare reason, while the note adds the epic's id in front and advice
        // behind.
        QCOMPARE(svc->stopReport()->reason, QStringLiteral("два хода подряд агент не закрыл ни одной задачи"));
        // Taken from the agent's final text, so the user sees where it got stuck.
        QCOMPARE(svc->stopReport()->lastWords, QStringLiteral("всё ещё думаю"));
        QCOMPARE(svc->stopReport()->epicTitle, QStringLiteral("Вход по почте"));
    }

    // Flows in which the loop finds nothing to run. Attention marks the stops that need the user,
    // and finished is set only where the user's own share is done.
    void stopsWithoutAStep_data()
    {
        QTest::addColumn<QJsonObject>("flow");
        QTest::addColumn<bool>("audit");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("attention");
        QTest::addColumn<bool>("finished");

        QTest::newRow("no epics") << QJsonObject{{"epics", QJsonArray{}}} << false
                                  << QStringLiteral("Эпиков нет — их собирает подготовка к разработке в ИИ-мастере")
                                  << true << false;
        // The epic belongs to "billing" while the user's components are only "web", so it stays
        // open without being this user's work.
        QJsonObject foreign = epic("E9", "Чужой");
        foreign.insert("component", "billing");
        QTest::newRow("mine accepted")
            << QJsonObject{{"epics", QJsonArray{foreign}}, {"my_components", QJsonArray{"web"}}} << false
            << QStringLiteral("Ваши эпики приняты — остальные делают другие разработчики по своим компонентам") << false
            << true;
        // Every epic is accepted, so the loop turns to the audit; this test installs no Reviews
        // port, and the note says the full review is unavailable.
        QTest::newRow("audit without the full review")
            << QJsonObject{{"epics",
                            QJsonArray{QJsonObject{{"id", "E1"}, {"review", QJsonObject{{"verdict", "accepted"}}}}}}}
            << true << QStringLiteral("Сверка не прошла: полная сверка недоступна в этой сборке программы") << true
            << false;
        // Blocked, yet with no open question: the documents step runs first, and the loop gives up
        // when the flow is still stalled afterwards.
        QTest::newRow("stalled, no questions, documents tried")
            << QJsonObject{{"epics", QJsonArray{epic("E1", "x")}}, {"stalled", QJsonArray{QJsonObject{{"epic", "E1"}}}}}
            << false
            << QStringLiteral("Эпики по-прежнему заблокированы, хотя вопросов без ответа нет — посмотрите подготовку в "
                              "ИИ-мастере")
            << true << false;
    }

    void stopsWithoutAStep()
    {
        QFETCH(QJsonObject, flow);
        QFETCH(QString, note);
        QFETCH(bool, attention);
        QFETCH(bool, finished);
        // Set before the service loads, so the first flow request already gets this row's flow.
        _flow = flow;
        // The documents step finds its run done at once.
        _stand->service.answer("POST", QStringLiteral("/api/projects/p1/prep/runs"), 200, QJsonObject{});
        _stand->service.answer("GET", QStringLiteral("/api/projects/p1/prep/runs"), 200,
                               QJsonObject{{"items", QJsonArray{QJsonObject{{"state", "done"}}}}});
        // Stands in for the settings notices and records what is posted.
        auto *notices = installPort<SettingsNotices, NoticeRecorder>();
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        start(svc);
        QVERIFY(until([&] { return !svc->autoOn(); }));
        QCOMPARE(svc->autoNote(), note);
        QCOMPARE(svc->autoAttention(), attention);
        QCOMPARE(svc->autoFinished(), finished);
        // No command was requested, so no agent turn was started for any row.
        QVERIFY(_commands.isEmpty());
        // Exactly one notice per stop, with the same text as the note and shown as an error only
        // when attention is needed.
        QCOMPARE(notices->posted.size(), 1);
        QCOMPARE(notices->posted.first().text, note);
        QCOMPARE(notices->posted.first().error, attention);
    }

    // Stalled on open questions: the run stops; an answer given meanwhile
    // starts it again at the next flow load.
    void stalledQuestionsResume()
    {
        // The stalled entry names q1, which must also be among the open questions below for the
        // loop to ask it.
        _flow = QJsonObject{{"epics", QJsonArray{QJsonObject{{"id", "E1"}, {"blocked", true}}}},
                            {"stalled", QJsonArray{QJsonObject{{"question", true}, {"question_id", "q1"}}}}};
        _questions = {QJsonObject{{"id", "q1"}, {"state", "open"}}};
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        // Gives the loop a current chat in which to put the questions.
        awaitTask(svc->newChat());
        start(svc);
        // No wait is needed: the loop is already off by the time startAuto completes.
        QVERIFY(!svc->autoOn());
        QCOMPARE(svc->autoNote(), QStringLiteral("Разработка продолжится сама, когда ответите на вопросы"));
        QCOMPARE(svc->current()->messages.last().label, QStringLiteral("questions"));
        // The set holds q1 although the question is still open at this point.
        QCOMPARE(svc->answeredKeys(), (QSet<QString>{"q1"}));

        // Answered; the flow now names E1 current and runnable.
        _questions.clear();
        // Questions and flow change together before the load; an open question or a blocked epic
        // would keep the loop stopped.
        _flow = QJsonObject{{"epics", QJsonArray{epic("E1", "Вход по почте")}}, {"current", "E1"}};
        _scenarioFor.insert("start", "dev_turns");
        // Loading the flow is enough to start the loop again; startAuto is not called a second
        // time.
        awaitTask(svc->loadFlow());
        QVERIFY(until([&] { return !_commands.isEmpty(); }));
        QCOMPARE(_commands.first(), QStringLiteral("start E1"));
        QVERIFY(svc->autoOn());
        svc->stopAuto();
    }

    // The folder is checked before any command is requested, and unlike the two tests below this
    // stop explains itself.
    void commandWithoutAFolder()
    {
        // An empty path removes the binding made in init.
        _stand->bindFolder(QString());
        CodingService *svc = CodingService::of(_stand->project);
        awaitTask(svc->load());
        start(svc);
        QVERIFY(!svc->autoOn());
        QCOMPARE(svc->autoNote(),
                 QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы» (кнопка «Синхронизация»)"));
        QVERIFY(svc->autoAttention());
        QVERIFY(_commands.isEmpty());
    }

    // A project of the express flow is turned away silently: no note, and not even a request for
    // the flow.
    void expressDoesNotStart()
    {
        // A copy, so the project held by the stand keeps its own flow.
        Project express = _stand->project;
        express.flow = QStringLiteral("express");
        CodingService *svc = CodingService::of(express);
        start(svc);
        QVERIFY(!svc->autoOn());
        QVERIFY(svc->autoNote().isEmpty());
        QVERIFY(_stand->service.requestsTo("GET", QStringLiteral("/api/projects/p1/coding/flow")).isEmpty());
    }

    // A paused project behaves the same way, although its flow would have a runnable epic.
    void pausedDoesNotStart()
    {
        awaitTask(_stand->settings->settings()->setDevelopmentPaused(QStringLiteral("p1"), true));
        CodingService *svc = CodingService::of(_stand->project);
        start(svc);
        QVERIFY(!svc->autoOn());
        QVERIFY(svc->autoNote().isEmpty());
        // The pause is noticed before the service is asked for anything.
        QVERIFY(_stand->service.requestsTo("GET", QStringLiteral("/api/projects/p1/coding/flow")).isEmpty());
    }
};

QTEST_MAIN(TestCodingAuto)
#include "tst_coding_auto.moc"
