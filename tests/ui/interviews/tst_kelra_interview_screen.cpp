// The "Интерактивное интервью" tab opened through the tab registry against
// the loopback service, with the one meeting room over an in-process room
// client and Kelra a scripted participant: the lobby of every phase, the
// call view with its status chip, clock, microphone and finish dialog, also
// while the call changes under an open dialog.
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/interviews/kelra_interview.h"
#include "services/interviews/kelra_screen_state.h"
#include "services/meetings/sfu_conference.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/interview_stand_in.h"
#include "support/livekit_room_stand_in.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/interviews/interviews_area.h"
#include "ui/interviews/kelra_interview_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QDialog>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Script = LiveKitRoomStandIn::Script;

// The three routes of p1's call: a POST that starts it, the GET that is polled and the POST that
// ends it. The "c1" in the last two has to equal the conference_id in startAnswer(), and the
// requests are counted by these exact strings.
const QString startPath = QStringLiteral("/api/projects/p1/interview/kelra-room");
const QString livePath = QStringLiteral("/api/projects/p1/interview/kelra-room/c1");
const QString endPath = QStringLiteral("/api/projects/p1/interview/kelra-room/c1/end");

// The slug is fixed, and only id and flow vary between tests. The flow matters for the sentence on
// the closed card, which callView() checks for "classic" and "express".
Project project(const QString &id = QStringLiteral("p1"), const QString &flow = QStringLiteral("classic"))
{
    Project p;
    p.id = id;
    p.slug = "cafe";
    p.flow = flow;
    return p;
}

// Takes the identity from SfuConference's own constant, so the scripted participant keeps matching
// if that constant changes. Adding it to the script's remotes puts Kelra in the room, whatever the
// polled state says.
SfuParticipant kelra()
{
    SfuParticipant p;
    p.identity = QString::fromLatin1(SfuConference::kelraIdentity);
    p.name = QStringLiteral("Келра");
    return p;
}

QJsonObject question(const QString &id, const QString &text, const QString &status, const QString &answer = {})
{
    QJsonObject q{{"id", id}, {"text", text}, {"status", status}};
    // Without an answer the key is left out rather than sent as an empty string. q6 in
    // liveQuestions() relies on this to give an answered question with no answer text.
    if (!answer.isEmpty())
        q.insert("answer_text", answer);
    return q;
}

// The numbers in the tests follow from this list. With q1 as the current question, q2 and q5
// remain, so the call view says 2, while the finish dialog adds q1 and says 3. q3 and q6 make the
// answered count 2.
QJsonArray liveQuestions()
{
    return QJsonArray{question("q1", "Кто ваши клиенты?", "asked"), question("q2", "Сколько точек?", "open"),
                      question("q5", "Чем платят гости?", "open"),
                      question("q3", "Как принимаете заказы?", "answered", "По телефону и в мессенджере"),
                      question("q6", "Есть ли сезонность?", "answered")};
}

// Builds the answer to one poll; each part that a test varies is a parameter. Passing
// QJsonValue::Null as current means that no question is being asked. The "answered" list holds q3
// whatever questions are passed, which gives "answered in this conversation: 1" on the ended card.
QJsonObject live(const QJsonObject &kelraState, const QJsonValue &current = QJsonObject{{"id", "q1"}},
                 const QString &agent = QStringLiteral("idle"), const QJsonArray &questions = liveQuestions())
{
    return QJsonObject{{"kelra", kelraState},
                       {"interview", QJsonObject{{"current", current}, {"answered", QJsonArray{"q3"}}}},
                       {"questions", questions},
                       {"agent", QJsonObject{{"state", agent}}}};
}

// The same answer serves every scripted start, including p2's and the second start in
// bannerAndAgain(), so all of these conversations carry the id c1.
QJsonObject startAnswer()
{
    return QJsonObject{{"conference_id", "c1"},
                       {"livekit", QJsonObject{{"url", "ws://127.0.0.1:7880"}, {"token", "pass-1"}}},
                       {"questions", liveQuestions()}};
}

// isVisibleTo(root) tells whether the widget would be seen if root were, so the result doesn't
// depend on the window really being on the screen. A widget that isn't found counts as not shown.
bool shown(QWidget *root, const QString &name)
{
    QWidget *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

QString textOf(QWidget *root, const QString &name)
{
    auto *l = root->findChild<QLabel *>(name);
    // The marker keeps a missing label apart from a label with empty text and makes the failed
    // comparison readable.
    return l ? l->text() : QStringLiteral("<none>");
}

// The texts of the shown lines of a list.
QStringList lines(QWidget *root, const QString &list)
{
    QStringList out;
    QWidget *box = root->findChild<QWidget *>(list);
    // A missing list returns one marker line and not an empty list; otherwise a check for "no
    // lines" would pass without the list being there.
    if (!box)
        return {QStringLiteral("<none>")};
    // The search also covers nested children, and hidden line widgets are left out. Each shown
    // line has to contain a "kelra.line.text" label, because the pointer is used unchecked.
    for (QWidget *line : box->findChildren<QWidget *>("kelra.line"))
        if (line->isVisibleTo(root))
            out << line->findChild<QLabel *>("kelra.line.text")->text();
    return out;
}

} // namespace

class TstKelraInterviewScreen : public QObject
{
    Q_OBJECT

    KelraInterviewCall *call() { return KelraInterviewCall::instance(); }

    // Creates the screen as the application does, through the registry, so
    // InterviewsArea::install() must have run first. Returns false if the registry gives anything
    // but a KelraInterviewScreen. The fixed size keeps the screenshots comparable, and a screen
    // opened earlier is destroyed by the reset.
    bool open(const Project &p = project())
    {
        ProjectTabContext context;
        context.project = p;
        QWidget *page = ProjectTabRegistry::create(ProjectTabId::KelraInterview, context, nullptr);
        _screen.reset(qobject_cast<KelraInterviewScreen *>(page));
        if (!_screen)
            return false;
        _screen->resize(1000, 720);
        _screen->show();
        return true;
    }
    // True as soon as the load has come to an end, with an interview or with an error. A test that
    // needs the interview itself has to check the cards too.
    bool loaded()
    {
        return spinUntil(
            [&] { return _screen->state()->interview().has_value() || !_screen->state()->loadError().isEmpty(); });
    }
    // Tells the lobby from the call view by the object name of the stack's current page. It relies
    // on the first stacked widget found in the screen being the one that switches the two.
    bool inCallView() const
    {
        auto *body = _screen->findChild<QStackedWidget *>();
        return body && body->currentWidget()->objectName() == QLatin1String("kelra.call");
    }
    void snap(const QString &name)
    {
        // Delivers pending layout requests and other posted events first, so that the picture
        // shows the widgets in their final places.
        QCoreApplication::sendPostedEvents();
        saveScreenshot(_screen->grab().toImage(), name);
    }
    QPushButton *button(const QString &name) { return _screen->findChild<QPushButton *>(name); }
    // Counts all requests recorded since init() started the service, not those since the last
    // call. Tests therefore compare with a total or with a number taken beforehand.
    int count(const QByteArray &method, const QString &path) const
    {
        return int(_service->requestsTo(method, path).size());
    }
    // One poll on the clock, answered and applied, with every poll before it.
    void poll()
    {
        // Take the count before moving the clock, as the request may arrive at any time
        // afterwards. Example: with one poll made so far, the first wait ends at 2 requests. The
        // second then needs 2 answers sent and a changed() signal later than the last of them,
        // which shows that the call has reacted and not only that the service has replied.
        const int before = count("GET", livePath);
        _clock->advance(3s);
        QVERIFY(spinUntil([&] { return count("GET", livePath) > before; }));
        QVERIFY(spinUntil([&] { return _answeredPolls == count("GET", livePath) && _changes > _changesAtAnswer; }));
    }
    // Starts p1's call from the lobby's button and waits for the first poll.
    void startFromLobby()
    {
        // The order matters: the start button belongs to the session card, which appears once the
        // interview is loaded. The phase turns Live before the first poll is applied, so the wait
        // also asks for a non-empty Kelra state; without that, a test could read the screen too
        // early.
        QVERIFY(open());
        QVERIFY(loaded());
        button("kelra.start")->click();
        QVERIFY(spinUntil([&] { return call()->phase() == KelraCallPhase::Live && !call()->kelraState().isEmpty(); }));
        QVERIFY(inCallView());
    }

private Q_SLOTS:
    void init()
    {
        // Clears what an earlier test left in the process-wide objects before anything new is set
        // up, since KelraInterviewCall and SfuConference are reached through a shared instance.
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _stand = std::make_unique<InterviewStandIn>(*_service);
        // The service has to be started before this, because its address is written into the
        // settings here.
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        _clock = std::make_unique<ManualClock>();
        // All rooms made during one test share this script, so a participant added or a log line
        // written is seen across a restart of the call.
        _script = std::make_shared<Script>();
        _made.clear();
        SfuConference::setRoomFactory([this] {
            auto room = std::make_unique<LiveKitRoomStandIn>(_script);
            _made << room.get();
            return std::unique_ptr<SfuRoom>(std::move(room));
        });
        // Default answers for a call that goes well. Tests replace them by calling answer() again
        // with the same method and path, before the step that sends the request.
        _service->answer("POST", startPath, 200, startAnswer());
        _service->answer("GET", livePath, 200, live(QJsonObject{{"state", "here"}}));
        _service->answer("POST", endPath, 200, QJsonObject{{"document_id", "doc-7"}});
        InterviewsArea::install();
        // One test object runs all tests, so the counters have to be set back by hand before the
        // signals are connected.
        _answeredPolls = 0;
        _changes = 0;
        _changesAtAnswer = 0;
        // Bookkeeping for poll(). Only p1's polls are counted, and the number of changes is noted
        // as each answer leaves, so that any higher value later means a change after that answer.
        connect(_service.get(), &StandInService::answerSent, this, [this](const RecordedRequest &request, int) {
            if (request.method == "GET" && request.path == livePath) {
                ++_answeredPolls;
                _changesAtAnswer = _changes;
            }
        });
        connect(call(), &KelraInterviewCall::changed, this, [this] { ++_changes; });
    }

    void cleanup()
    {
        // The screen goes first, while the call and the services it uses are still there.
        _screen.reset();
        // A running call is ended while the service and the clock still exist, because finishing
        // sends a request and waits for it. Destroying them first would leave that request with
        // nothing to reach.
        if (call()->active())
            awaitTask(call()->finish());
        TestResets::resetAll();
        _clock.reset();
        _settings.reset();
        _stand.reset();
        _service.reset();
    }

    // The lobby's cards by the interview's load and the call's last outcome.
    void lobby_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("cards"); // shown, in the lobby's order
        QTest::addColumn<QString>("startLabel");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<QString>("problem"); // the text of the one problem card shown
        QTest::addColumn<QString>("icon");    // its icon

        const QString intro = "kelra.intro";
        QTest::newRow("interview") << "interview" << QStringList{intro, "kelra.session"} << "Начать разговор с Келрой"
                                   << true << ""
                                   << "";
        // Without a session card the label and the enabled flag are not checked, so their values
        // in this row and the next have no meaning.
        QTest::newRow("no interview") << "no-session" << QStringList{intro, "kelra.no-interview"} << "" << false
                                      << "В проекте ещё нет интервью — начните его во вкладке «Интервью»."
                                      << "error";
        QTest::newRow("load fails") << "load-fails" << QStringList{intro, "kelra.load-error"} << "" << false
                                    << "Интервью не загрузилось: Интервью недоступно"
                                    << "error";
        // The service's detail for this failure is "disabled", but the card is expected to show a
        // sentence of its own. In both failure rows the session card stays, and its button offers
        // another try.
        QTest::newRow("start failed") << "failed" << QStringList{intro, "kelra.failed", "kelra.session"}
                                      << "Попробовать снова" << true
                                      << "Келра не настроена на этой платформе — голосом не выйдет."
                                      << "error";
        QTest::newRow("Kelra busy") << "busy" << QStringList{intro, "kelra.failed", "kelra.session"}
                                    << "Попробовать снова" << true << "Келра занята"
                                    << "hourglass_empty";
        // There is one call for the whole application, so while p2 is talking, p1's button is
        // shown but disabled.
        QTest::newRow("other project talks") << "elsewhere" << QStringList{intro, "kelra.session", "kelra.elsewhere"}
                                             << "Начать разговор с Келрой" << false << ""
                                             << "";
        QTest::newRow("agent prepares") << "preparing" << QStringList{intro, "kelra.session", "kelra.agent-preparing"}
                                        << "Начать разговор с Келрой" << true << ""
                                        << "";
    }
    void lobby()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, cards);
        QFETCH(QString, startLabel);
        QFETCH(bool, startEnabled);
        QFETCH(QString, problem);
        QFETCH(QString, icon);
        if (setup == "no-session")
            _stand->interview.insert("session", QJsonObject{});
        if (setup == "load-fails")
            _stand->interviewStatus = 503;
        if (setup == "preparing") {
            // Leaves a single answered question, so nothing is pending while the agent is
            // thinking. The button is still expected to be enabled.
            _stand->setQuestions({InterviewStandIn::question("q3", "Как принимаете заказы?", "answered")});
            _stand->interview.insert("agent", QJsonObject{{"state", "thinking"}});
        }
        if (setup == "failed")
            _service->answer("POST", startPath, 403, QJsonObject{{"detail", "disabled"}, {"code", "KELRA_DISABLED"}});
        if (setup == "busy")
            _service->answer("POST", startPath, 409, QJsonObject{{"detail", "Келра занята"}, {"code", "KELRA_BUSY"}});
        // The start fails before a screen exists. The card can therefore come only from the
        // outcome kept in the call, not from a signal the screen has received.
        if (setup == "failed" || setup == "busy")
            awaitTask(call()->start("p1", "s1"));
        // p2 needs its own start and poll answers, since the defaults in init() cover p1's paths
        // only.
        if (setup == "elsewhere") {
            _service->answer("POST", QStringLiteral("/api/projects/p2/interview/kelra-room"), 200, startAnswer());
            _service->answer("GET", QStringLiteral("/api/projects/p2/interview/kelra-room/c1"), 200,
                             live(QJsonObject{{"state", "here"}}));
            awaitTask(call()->start("p2", "s9"));
            QCOMPARE(call()->phase(), KelraCallPhase::Live);
        }
        QVERIFY(open());
        // Checked right after opening, before the event loop has had a chance to deliver the
        // interview.
        QVERIFY(shown(_screen.get(), "kelra.loading"));
        QVERIFY(loaded());
        QVERIFY(!inCallView());
        // Every card is listed, also those that no row expects, such as "kelra.ended" and
        // "kelra.loading", so a card left visible by mistake fails the comparison. The shown names
        // are collected in the order of this list, and the rows have to use the same order.
        const QStringList all{
            intro(),         "kelra.ended",     "kelra.failed",          "kelra.load-error", "kelra.no-interview",
            "kelra.session", "kelra.elsewhere", "kelra.agent-preparing", "kelra.loading"};
        QStringList seen;
        for (const QString &name : all)
            if (shown(_screen.get(), name))
                seen << name;
        QCOMPARE(seen, cards);
        // No chip and no clock outside this project's call.
        QVERIFY(!shown(_screen.get(), "kelra.chip"));
        QVERIFY(!shown(_screen.get(), "kelra.clock"));
        QVERIFY(shown(_screen.get(), "kelra.refresh"));
        if (cards.contains("kelra.session")) {
            QCOMPARE(button("kelra.start")->text(), startLabel);
            QCOMPARE(button("kelra.start")->isEnabled(), startEnabled);
            // The demo interview has two questions waiting; the "preparing" setup has replaced
            // them with one answered question, which gives 0 and an empty list.
            const int pending = setup == "preparing" ? 0 : 2;
            QCOMPARE(textOf(_screen.get(), "kelra.pending-count"),
                     QStringLiteral("Вопросов интервью ждут ответа: %1").arg(pending));
            const QStringList expected
                = setup == "preparing" ? QStringList{} : QStringList{"Кто ваши клиенты?", "Сколько точек?"};
            QCOMPARE(lines(_screen.get(), "kelra.pending"), expected);
        }
        if (!problem.isEmpty()) {
            // In each row with a problem text, the problem card comes right after the intro, at
            // index 1. Its text and icon labels are named after the card, as in
            // "kelra.failed.text".
            const QString card = cards.at(1);
            QCOMPARE(textOf(_screen.get(), card + ".text"), problem);
            QCOMPARE(_screen->findChild<QLabel *>(card + ".icon")->property("iconName").toString(), icon);
        }
        snap("kelra-lobby-" + setup);
        if (setup == "load-fails") {
            // The service recovers, and the refresh button alone has to bring the session card
            // back and remove the error.
            _stand->interviewStatus = 200;
            _screen->findChild<QToolButton *>("kelra.refresh")->click();
            QVERIFY(spinUntil([&] { return shown(_screen.get(), "kelra.session"); }));
            QVERIFY(!shown(_screen.get(), "kelra.load-error"));
        }
    }

    // The ended card: the answered count, the transcript sentence only with a
    // document id, an end failure under it in red.
    void endedCard_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        // The 1 counts answers of this conversation, taken from the "answered" list of the poll,
        // which holds q3. The two questions with status "answered" don't count here.
        QTest::newRow("with transcript")
            << 200 << QJsonObject{{"document_id", "doc-7"}}
            << "Отвечено в разговоре: 1. Стенограмма сохранена в проект (папка «Интервью»)."
            << "";
        // The expected text ends with a space: the transcript sentence that would follow it is
        // empty, and the space stays.
        QTest::newRow("no document") << 200 << QJsonObject{} << "Отвечено в разговоре: 1. "
                                     << "";
        // Even when the service answers 500, the conversation is over for the user; the error is
        // only an extra line on the ended card.
        QTest::newRow("end failed") << 500 << QJsonObject{{"detail", "сбой"}} << "Отвечено в разговоре: 1. "
                                    << "Разговор закрыт, но платформа не подтвердила: сбой";
    }
    void endedCard()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, line);
        QFETCH(QString, error);
        _service->answer("POST", endPath, status, answer);
        startFromLobby();
        // The click has to return while the dialog is still open, because the next line is what
        // answers it.
        button("kelra.finish")->click();
        QVERIFY(answerDialog("dialog/kelra-finish", "kelra-finish.confirm"));
        QVERIFY(spinUntil([&] { return shown(_screen.get(), "kelra.ended"); }));
        QVERIFY(!inCallView());
        QCOMPARE(textOf(_screen.get(), "kelra.ended.line"), line);
        QCOMPARE(shown(_screen.get(), "kelra.ended.error"), !error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(textOf(_screen.get(), "kelra.ended.error"), error);
        // After an ended call the button has its first label again, not the "try again" label that
        // follows a failed start.
        QCOMPARE(button("kelra.start")->text(), QStringLiteral("Начать разговор с Келрой"));
        QVERIFY(button("kelra.start")->isEnabled());
        // The interview is loaded again after the finish.
        QVERIFY(spinUntil([&] { return count("GET", "/api/projects/p1/interview") == 2; }));
    }

    // The status chip, by the first row that matches.
    void statusChip_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QJsonObject>("kelraState");
        QTest::addColumn<bool>("inRoom");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("dot");
        // Colours are compared as names, because the dot's property is read as a string.
        const QString green = QColor::fromRgba(NolvaColors::green).name();
        QTest::newRow("starting") << "starting" << QJsonObject{} << false << "зовём Келру…"
                                  << QColor::fromRgba(NolvaColors::grey).name();
        QTest::newRow("ending") << "ending" << QJsonObject{{"state", "here"}} << false << "Келра прощается…"
                                << QColor::fromRgba(NolvaColors::grey).name();
        // Both flags are set, so this row proves that speaking takes precedence over thinking.
        QTest::newRow("speaking") << "live" << QJsonObject{{"state", "here"}, {"speaking", true}, {"thinking", true}}
                                  << false << "Келра говорит" << green;
        // The poll says "gone" while the participant is in the room. The chip is expected to go by
        // the room, so the polled state alone doesn't decide whether Kelra is present.
        QTest::newRow("thinking, in the room") << "live" << QJsonObject{{"state", "gone"}, {"thinking", true}} << true
                                               << "Келра думает" << QColor::fromRgba(NolvaColors::blue).name();
        QTest::newRow("listening") << "live" << QJsonObject{{"state", "here"}} << false << "Келра слушает" << green;
        QTest::newRow("unreachable") << "live" << QJsonObject{{"state", "unreachable"}} << false << "Келра не отвечает"
                                     << QColor::fromRgba(NolvaColors::red).name();
        QTest::newRow("entering") << "live" << QJsonObject{{"state", "joining"}} << false << "Келра входит…"
                                  << QColor::fromRgba(NolvaColors::amber).name();
    }
    void statusChip()
    {
        QFETCH(QString, phase);
        QFETCH(QJsonObject, kelraState);
        QFETCH(bool, inRoom);
        QFETCH(QString, label);
        QFETCH(QString, dot);
        _service->answer("GET", livePath, 200, live(kelraState));
        // Holding the start answer back for 60 s on the manual clock keeps the call in the
        // starting phase while the checks run.
        if (phase == "starting")
            _service->answer("POST", startPath, StandInAnswer::json(200, startAnswer(), 60000));
        // The end answer is held in the same way, so that the short ending phase can be observed.
        if (phase == "ending")
            _service->answer("POST", endPath, StandInAnswer::json(200, QJsonObject{}, 60000));
        if (inRoom)
            _script->remotes << kelra();
        QVERIFY(open());
        QVERIFY(loaded());
        button("kelra.start")->click();
        if (phase == "starting") {
            QVERIFY(spinUntil([&] { return call()->phase() == KelraCallPhase::Starting; }));
        } else {
            // The clock hasn't been moved, so exactly one poll is expected. Its answer may still
            // be on the way, which is why the next line waits for the state as well.
            QVERIFY(spinUntil([&] { return call()->phase() == KelraCallPhase::Live && count("GET", livePath) == 1; }));
            QVERIFY(spinUntil([&] { return !call()->kelraState().isEmpty(); }));
        }
        if (phase == "ending") {
            button("kelra.finish")->click();
            QVERIFY(answerDialog("dialog/kelra-finish", "kelra-finish.confirm"));
            QVERIFY(spinUntil([&] { return call()->phase() == KelraCallPhase::Ending; }));
        }
        QVERIFY(inCallView());
        QVERIFY(shown(_screen.get(), "kelra.chip"));
        QVERIFY(!shown(_screen.get(), "kelra.refresh"));
        QCOMPARE(textOf(_screen.get(), "kelra.status"), label);
        QCOMPARE(_screen->findChild<QLabel *>("kelra.status.dot")->property("dotColor").toString(), dot);
        // The microphone only while live; "Закончить" also while starting.
        QCOMPARE(_screen->findChild<QToolButton *>("kelra.mic")->isEnabled(), phase == "live");
        QCOMPARE(button("kelra.finish")->isEnabled(), phase != "ending");
        if (phase == "starting")
            QCOMPARE(textOf(_screen.get(), "kelra.question"), QStringLiteral("Зовём Келру в комнату…"));
        // The start answer is still being held here, so finish() has to complete without it.
        if (phase == "starting")
            awaitTask(call()->finish());
        if (phase == "ending") {
            // The clock moves until the held end answer comes due.
            QVERIFY(spinUntil([&] {
                // Each check of the condition moves the clock by 5 s, so the answer held for 60 s
                // needs about twelve rounds, with events handled between them.
                _clock->advance(5s);
                return call()->phase() == KelraCallPhase::Ended;
            }));
        }
    }

    // The call view's lists, the closed card by flow, the clock, and the
    // widgets kept while the call changes.
    void callView_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("closed");
        QTest::newRow("classic") << "classic"
                                 << "Вопросы закрыты: дальше — бизнес-требования. Нажмите «Закончить», затем «К BRD в "
                                    "ИИ-мастере» в обычном интервью.";
        QTest::newRow("express") << "express"
                                 << "Вопросы закрыты: дальше — прототип и макет. Нажмите «Закончить», затем «К "
                                    "прототипу и макету» в обычном интервью — бриф соберётся сам.";
    }
    void callView()
    {
        QFETCH(QString, flow);
        QFETCH(QString, closed);
        // The flow comes from the project given to the tab, not from the service's answers.
        QVERIFY(open(project("p1", flow)));
        QVERIFY(loaded());
        button("kelra.start")->click();
        QVERIFY(spinUntil([&] { return call()->phase() == KelraCallPhase::Live && !call()->kelraState().isEmpty(); }));
        QWidget *s = _screen.get();
        QCOMPARE(textOf(s, "kelra.asking"), QStringLiteral("Келра спрашивает"));
        QCOMPARE(textOf(s, "kelra.question"), QStringLiteral("Кто ваши клиенты?"));
        // q1 is being asked and appears as the current question, so it isn't among the remaining
        // ones: q2 and q5 make 2.
        QCOMPARE(textOf(s, "kelra.remaining-count"), QStringLiteral("Осталось: 2"));
        QCOMPARE(lines(s, "kelra.remaining"), (QStringList{"Сколько точек?", "Чем платят гости?"}));
        QCOMPARE(textOf(s, "kelra.answered-count"), QStringLiteral("Отвечено: 2"));
        QCOMPARE(lines(s, "kelra.answered"), (QStringList{"Как принимаете заказы?", "Есть ли сезонность?"}));
        // Green for an answer of this conversation, grey for an earlier one, the answer under it.
        const QList<QWidget *> answered
            = s->findChild<QWidget *>("kelra.answered")->findChildren<QWidget *>("kelra.line");
        // q3 is in the poll's "answered" list and is therefore green. q6 only has the status
        // "answered", so it counts as answered earlier and is grey.
        QCOMPARE(answered.at(0)->findChild<QLabel *>("kelra.line.icon")->property("iconColor").toString(),
                 QColor::fromRgba(NolvaColors::green).name());
        QCOMPARE(answered.at(1)->findChild<QLabel *>("kelra.line.icon")->property("iconColor").toString(),
                 QColor::fromRgba(NolvaColors::grey).name());
        QCOMPARE(answered.at(0)->findChild<QLabel *>("kelra.line.answer")->text(),
                 QStringLiteral("По телефону и в мессенджере"));
        // The answer label exists for q6 too and is only hidden, so the pointer can be used here.
        QVERIFY(!answered.at(1)->findChild<QLabel *>("kelra.line.answer")->isVisibleTo(s));
        QVERIFY(!shown(s, "kelra.closed"));
        QVERIFY(!shown(s, "kelra.agent-thinking"));
        QVERIFY(!shown(s, "kelra.banner"));
        QCOMPARE(textOf(s, "kelra.mic.text"), QStringLiteral("Микрофон включён"));
        snap("kelra-call-" + flow);

        // The clock runs on the 1 s ticker.
        _clock->advance(5s);
        QCOMPARE(textOf(s, "kelra.clock"), QStringLiteral("00:05"));
        // Jumps close to the hour and lets one tick do the rest. The call is 5 s old; 61 * 60 - 6
        // adds 3654 s and the tick one more, which makes 3660 s. The result shows that minutes run
        // past 59 instead of turning into hours.
        _clock->setNow(_clock->now().addSecs(61 * 60 - 6));
        _clock->advance(1s);
        QCOMPARE(textOf(s, "kelra.clock"), QStringLiteral("61:00"));

        // Everything answered: the closed card; the agent at work: its line.
        QLabel *questionLabel = s->findChild<QLabel *>("kelra.question");
        // No question is open or asked and current is null in the next answer; together they stand
        // for an interview with nothing left to ask.
        QJsonArray done{question("q1", "Кто ваши клиенты?", "answered"),
                        question("q3", "Как принимаете заказы?", "answered")};
        _service->answer("GET", livePath, 200, live(QJsonObject{{"state", "here"}}, QJsonValue::Null, "idle", done));
        poll();
        // A poll the earlier ticks started may land after the new answer
        // was set: the card follows the next answer in.
        QTRY_VERIFY_WITH_TIMEOUT(shown(s, "kelra.closed"), 10000);
        QCOMPARE(textOf(s, "kelra.closed.text"), closed);
        QCOMPARE(textOf(s, "kelra.asking"), QStringLiteral("Келра ведёт разговор"));
        QCOMPARE(textOf(s, "kelra.question"),
                 QStringLiteral("Скажите что-нибудь или спросите её о проекте — вопросы интервью она задаст сама."));
        QCOMPARE(lines(s, "kelra.remaining"), QStringList{});
        // The questions stay the same and only the agent's state changes, so this shows that the
        // thinking line takes the place of the closed card.
        _service->answer("GET", livePath, 200,
                         live(QJsonObject{{"state", "here"}}, QJsonValue::Null, "thinking", done));
        poll();
        QTRY_VERIFY_WITH_TIMEOUT(shown(s, "kelra.agent-thinking"), 10000);
        QVERIFY(!shown(s, "kelra.closed"));
        // The same pointer after several polls means that the screen updates its labels in place
        // instead of building them again.
        QCOMPARE(s->findChild<QLabel *>("kelra.question"), questionLabel);
    }

    // The microphone switch goes through the room.
    void microphone()
    {
        startFromLobby();
        auto *mic = _screen->findChild<QToolButton *>("kelra.mic");
        QCOMPARE(mic->toolTip(), QStringLiteral("Выключить микрофон"));
        mic->click();
        QVERIFY(spinUntil([&] { return textOf(_screen.get(), "kelra.mic.text") == "Микрофон выключен"; }));
        QCOMPARE(mic->toolTip(), QStringLiteral("Включить микрофон"));
        // The label alone could change without the room; the log entry shows that the switch
        // reached it.
        QVERIFY(_script->log.contains("mic off"));
        // Using the microphone must not turn the camera on.
        QVERIFY(SfuConference::instance()->cameraOn() == false);
    }

    // The finish dialog counts the remaining and the current question;
    // "Продолжить" keeps the call, also when the call changes under the dialog.
    void finishDialog()
    {
        startFromLobby();
        button("kelra.finish")->click();
        QDialog *dialog = openDialog("dialog/kelra-finish");
        QVERIFY(dialog);
        // Three are without an answer: q1, which is being asked, and the open q2 and q5.
        QCOMPARE(dialog->findChild<QLabel *>("kelra-finish.text")->text(),
                 QStringLiteral("Осталось вопросов без ответа: 3 — они останутся в интервью. Стенограмма разговора "
                                "сохранится в проект."));
        // Kelra moves on while the dialog is open: the screen follows under it.
        _service->answer("GET", livePath, 200, live(QJsonObject{{"state", "here"}}, QJsonObject{{"id", "q2"}}));
        poll();
        QCOMPARE(textOf(_screen.get(), "kelra.question"), QStringLiteral("Сколько точек?"));
        QVERIFY(dialog->isVisible());
        // The dialog may be deleted once it closes. The guarded pointer then becomes null, so the
        // wait below accepts a deleted dialog as well as a hidden one.
        QPointer<QDialog> first(dialog);
        dialog->findChild<QPushButton *>("kelra-finish.continue")->click();
        QTRY_VERIFY(!first || !first->isVisible());
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
        // Continuing must not send an end request, not even one that leaves the phase unchanged.
        QCOMPARE(count("POST", endPath), 0);

        // No questions left: the short text.
        QJsonArray done{question("q3", "Как принимаете заказы?", "answered")};
        _service->answer("GET", livePath, 200, live(QJsonObject{{"state", "here"}}, QJsonValue::Null, "idle", done));
        poll();
        button("kelra.finish")->click();
        dialog = openDialog("dialog/kelra-finish");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("kelra-finish.text")->text(),
                 QStringLiteral("Стенограмма разговора сохранится в проект."));
        QPointer<QDialog> second(dialog);
        // Closing the window without choosing a button has to count as "continue", so the call
        // stays live.
        dialog->close();
        QTRY_VERIFY(!second || !second->isVisible());
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
    }

    // A problem line shows in the banner; "Позвать снова" opens a new conversation.
    void bannerAndAgain()
    {
        // The state is present but empty: Kelra is neither here nor joining, and no participant is
        // in the room either.
        _service->answer("GET", livePath, 200, live(QJsonObject{{"state", ""}}));
        QVERIFY(open());
        QVERIFY(loaded());
        button("kelra.start")->click();
        QVERIFY(spinUntil([&] { return call()->phase() == KelraCallPhase::Live && count("GET", livePath) == 1; }));
        QVERIFY(!shown(_screen.get(), "kelra.banner"));
        // Fifteen polls of 3 s move the call on by 45 s. The banner is hidden at the start of that
        // time and has to be there at its end.
        for (int i = 0; i < 15; ++i)
            poll();
        QVERIFY(shown(_screen.get(), "kelra.banner"));
        QCOMPARE(textOf(_screen.get(), "kelra.banner.text"),
                 QStringLiteral("Келра не пришла в комнату. Позовите её снова или закончите."));
        snap("kelra-call-no-show");
        button("kelra.again")->click();
        // The total of two start requests shows that a new conversation was opened, not that the
        // old one was joined again.
        QVERIFY(spinUntil([&] { return count("POST", startPath) == 2 && call()->phase() == KelraCallPhase::Live; }));
        // The single end request belongs to the first conversation, which has to be closed when
        // Kelra is called again.
        QCOMPARE(count("POST", endPath), 1);
        QVERIFY(inCallView());
        QVERIFY(!shown(_screen.get(), "kelra.banner"));
        // Kelra arrives in the new room: the status follows at once.
        _script->remotes << kelra();
        // The last room made is that of the second conversation. Adding to the script doesn't
        // notify anyone, so the event is raised by hand. The status is compared without a wait, so
        // the screen has to update within this call.
        _made.last()->raiseOther();
        QCOMPARE(textOf(_screen.get(), "kelra.status"), QStringLiteral("Келра слушает"));
    }

    // Leaving the tab keeps the call; the tab opened again shows it, clock counting.
    void reopened()
    {
        startFromLobby();
        _clock->advance(7s);
        _screen.reset();
        QVERIFY(call()->activeFor("p1"));
        // These 5 s pass with no screen at all. The clock then has to show 7 + 5 = 12 s, which it
        // can do only if the time is kept by the call and not by the tab.
        _clock->advance(5s);
        QVERIFY(open());
        // Checked before the interview has loaded: a running call takes the new screen straight to
        // the call view. The second check below makes sure that the finished load doesn't switch
        // it back to the lobby.
        QVERIFY(inCallView());
        QCOMPARE(textOf(_screen.get(), "kelra.clock"), QStringLiteral("00:12"));
        QVERIFY(loaded());
        QVERIFY(inCallView());
    }

    // A load that answers after the tab closed changes nothing; a call that
    // notifies then reaches no screen.
    void closedBeforeAnswer()
    {
        // The interview is held for 2 s of manual time, which leaves room to close the tab while
        // the load is under way.
        _service->answer("GET", "/api/projects/p1/interview",
                         StandInAnswer::json(200, InterviewStandIn::demoInterview(), 2000));
        QVERIFY(open());
        // The request has to have reached the service before the screen is destroyed; otherwise
        // there would be no late answer to test.
        QVERIFY(_service->waitForRequests(1));
        _screen.reset();
        // The spy can be created this late because the answer waits for the clock, which is moved
        // only on the next line.
        QSignalSpy answered(_service.get(), &StandInService::answerSent);
        _clock->advance(2s);
        QTRY_VERIFY(!answered.isEmpty());
        // Starting a call after the screen is gone makes the call notify. A connection still
        // leading to the destroyed screen would show up here.
        awaitTask(call()->start("p1", "s1"));
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
    }

private:
    // The name of the one card that every lobby row expects, shared with the list in lobby().
    static QString intro() { return QStringLiteral("kelra.intro"); }

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<InterviewStandIn> _stand;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<ManualClock> _clock;
    std::shared_ptr<Script> _script;
    // Guarded pointers without ownership: the rooms belong to whoever asked the factory for them,
    // and an entry becomes null when its room is destroyed. The order is that of creation, so
    // last() is the newest room.
    QList<QPointer<LiveKitRoomStandIn>> _made;
    std::unique_ptr<KelraInterviewScreen> _screen;
    // These three counters work together: poll() waits until all polls are answered and _changes
    // has passed the value noted at the latest answer.
    int _answeredPolls = 0;
    int _changes = 0;
    int _changesAtAnswer = 0;
};

// Provides main() with an application object, which the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstKelraInterviewScreen)
#include "tst_kelra_interview_screen.moc"
