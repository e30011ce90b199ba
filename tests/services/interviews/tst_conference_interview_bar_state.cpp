// The state of a meeting's interview bar against the loopback service
// without sound: the time format, the counts, stepping and clamping over
// the pending questions, loads that fail or arrive late, and bad input.
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/interviews/conference_interview_bar_state.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/interview_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The id is what the tests see again: the bar joins the room "project:p1".
Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.slug = QStringLiteral("cafe");
    return p;
}

// Takes the demo interview and replaces only its questions, so the rest of the state stays valid
// for the parser.
QJsonObject withQuestions(const QJsonArray &questions)
{
    QJsonObject state = InterviewStandIn::demoInterview();
    state.insert("questions", questions);
    return state;
}

} // namespace

class TstConferenceInterviewBarState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        ProjectPaths::setSupportForTests(_dir->filePath("support"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _stand = std::make_unique<InterviewStandIn>(*_service);
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        VoiceArea::install();
    }

    void cleanup()
    {
        TestResets::resetAll();
        _settings.reset();
        _stand.reset();
        _service.reset();
        _dir.reset();
    }

    // Minutes are not carried over into hours and may grow past two digits: 485 s are 8 * 60 + 5
    // and give "08:05", 7500 s give "125:00".
    void times_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0 << "00:00";
        QTest::newRow("8 min 5 s") << 485 << "08:05";
        QTest::newRow("a minute") << 60 << "01:00";
        QTest::newRow("no hours") << 3660 << "61:00";
        QTest::newRow("over 99 min") << 7500 << "125:00";
    }

    void times()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(ConferenceInterviewBarState::fmt(std::chrono::seconds(seconds)), text);
    }

    // Stepping stops at both ends; a reload that shortens the list clamps
    // the shown question to the last; questions in work on the service
    // count as answered.
    void steppingAndClamping()
    {
        // Three of the five are pending: q1 and q3 with the default status and q2 as "asked". The
        // dismissed q5 is part of the total but neither answered nor left, so 1 and 3 don't add up
        // to 5.
        _stand->interview = withQuestions(
            {InterviewStandIn::question("q1", "Кто?"), InterviewStandIn::question("q2", "Где?", "asked"),
             InterviewStandIn::question("q3", "Когда?"), InterviewStandIn::question("q4", "Зачем?", "answered"),
             InterviewStandIn::question("q5", "Как?", "dismissed")});
        ConferenceInterviewBarState state(project());
        QVERIFY(spinUntil([&] { return state.interview().has_value(); }));
        QCOMPARE(state.current()->id, QStringLiteral("q1"));
        state.step(-1);
        QCOMPARE(state.index(), 0);
        state.step(1);
        state.step(1);
        // One step more than the list allows: from index 0 the last pending question is reached
        // after two.
        state.step(1);
        QCOMPARE(state.index(), 2);
        QCOMPARE(state.current()->id, QStringLiteral("q3"));
        QCOMPARE(ConferenceInterviewBarState::countsLine(state.counts()),
                 QStringLiteral("отвечено 1 из 5 · осталось 3"));

        // q3 is being transcribed and leaves the pending list, which shrinks to q1 and q2. Index 2
        // is clamped to 1, and the answered ones are q3 and q4.
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто?"),
                                           InterviewStandIn::question("q2", "Где?", "asked"),
                                           InterviewStandIn::question("q3", "Когда?", "open", {{"transcribing", true}}),
                                           InterviewStandIn::question("q4", "Зачем?", "answered")});
        awaitTask(state.load());
        QCOMPARE(state.current()->id, QStringLiteral("q2"));
        QCOMPARE(state.index(), 1);
        QCOMPARE(ConferenceInterviewBarState::countsLine(state.counts()),
                 QStringLiteral("отвечено 2 из 4 · осталось 2"));

        // A failed load keeps the last interview.
        _stand->interviewStatus = 500;
        awaitTask(state.load());
        QCOMPARE(state.current()->id, QStringLiteral("q2"));

        _stand->interviewStatus = 200;
        _stand->interview = withQuestions({InterviewStandIn::question("q4", "Зачем?", "answered")});
        awaitTask(state.load());
        // With nothing pending there is no current question, and current() must be checked before
        // use.
        QVERIFY(!state.current());
        // A step over an empty list must not move the index, or the next load would not show q6 at
        // index 0.
        state.step(1);
        _stand->interview = withQuestions({InterviewStandIn::question("q6", "Сколько?")});
        awaitTask(state.load());
        QCOMPARE(state.current()->id, QStringLiteral("q6"));
        QCOMPARE(state.index(), 0);
    }

    // Entries that are not objects and unknown statuses are left out; an
    // event without payload reloads.
    void badInput()
    {
        // Only q2 survives. The question with the unknown status is missing from the total as
        // well, which is why the line says 1 and not 2.
        _stand->interview = withQuestions(
            {"q", 7, InterviewStandIn::question("q1", "Кто?", "weird"), InterviewStandIn::question("q2", "Где?")});
        ConferenceInterviewBarState state(project());
        QVERIFY(spinUntil([&] { return state.interview().has_value(); }));
        QCOMPARE(state.pending().size(), 1);
        QCOMPARE(state.current()->id, QStringLiteral("q2"));
        QCOMPARE(ConferenceInterviewBarState::countsLine(state.counts()),
                 QStringLiteral("отвечено 0 из 1 · осталось 1"));
        // The event is pushed only after the bar has joined its project's room. The new interview
        // is put in place before the push, because the event carries no data and the bar has to
        // fetch it.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        _stand->interview = withQuestions({InterviewStandIn::question("q3", "Когда?")});
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return state.current() && state.current()->id == QStringLiteral("q3"); }));
    }

    // An answer that arrives after the bar closed changes nothing.
    void answerAfterClose()
    {
        _service->answer("GET", _stand->base(), StandInAnswer::json(200, _stand->interview, 300));
        // Set up before the state exists, so that no sent answer is missed.
        QSignalSpy sent(_service.get(), &StandInService::answerSent);
        auto state = std::make_unique<ConferenceInterviewBarState>(project());
        QVERIFY(spinUntil([&] { return !_service->requestsTo("GET", _stand->base()).isEmpty(); }));
        // Destroyed while its request has arrived but is not yet answered. Nothing is compared
        // afterwards, since the object is gone; the test goes on until the answer is sent.
        state.reset();
        QVERIFY(spinUntil([&] {
            // Other requests may be answered as well, so the recorded path decides, not the number
            // of signals.
            for (const QList<QVariant> &args : std::as_const(sent))
                if (args.at(0).value<RecordedRequest>().path == _stand->base())
                    return true;
            return false;
        }));
    }

private:
    // Built anew for each test. Members are destroyed from the last to the first, which matches
    // the order in cleanup().
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<InterviewStandIn> _stand;
    std::unique_ptr<TempSettings> _settings;
};

// Runs with a QCoreApplication and no GUI; the event loop it provides is what the network requests
// and the waits depend on.
QTEST_GUILESS_MAIN(TstConferenceInterviewBarState)
#include "tst_conference_interview_bar_state.moc"
