// The interview bar of a meeting room, made through the interviews views
// port as a room view makes it, against the loopback service, the real
// recorder on the private sound server and a scripted whisper-cli: the
// start hint, the question strip and its stepping, the ask and answer
// steps, the waiting line on the manual clock, finishing, another
// project's recording, and the service's events and answers arriving
// while the buttons are pressed.
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/interviews/conference_interview_bar_state.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/interview_stand_in.h"
#include "support/manual_clock.h"
#include "support/private_mic.h"
#include "support/screenshot.h"
#include "support/skip.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/interviews/conference_interview_bar.h"
#include "ui/interviews/interviews_area.h"
#include "ui/ports/interviews_views.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// NOLVA_TEST_BIN_DIR is a string literal from the build, so the path is joined at compile time.
// init() copies the program from here into each test's own directory.
const QString fakeCli = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-whisper-cli");

// The default id "p1" is the one the tests look for in request paths and in the "project:p1" room.
// wgRole is left at its default; offeredByPort() sets it by itself.
Project project(const QString &id = QStringLiteral("p1"), const QString &func = {})
{
    Project p;
    p.id = id;
    p.slug = QStringLiteral("cafe");
    p.func = func;
    return p;
}

// True only if the file opened and all the bytes were taken. The file is closed when the function
// returns, so the bytes are on disk before a caller starts anything that reads them.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Swaps only the "questions" of the demo interview and keeps its other fields. Assigning the
// result to _stand->interview changes what the next load gets; a bar already on screen learns of
// it only through a reload.
QJsonObject withQuestions(const QJsonArray &questions)
{
    QJsonObject state = InterviewStandIn::demoInterview();
    state.insert("questions", questions);
    return state;
}

} // namespace

// Drives the bar by pressing its buttons and checks the outcome in three places: the widgets found
// by object name, the recorder and the transcription queue, and the requests the loopback service
// has recorded. init() builds a fresh service, settings and directory for every test, while the
// sound server and the speech file are made once. The recorder and the queue are singletons, so
// cleanup() has to bring them to rest before the next test. A test usually sets _stand->interview,
// opens the bar, starts recording and then spins the event loop until the expected state appears.
class TstConferenceInterviewBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        // The reason is kept instead of skipping the whole run, since offeredByPort() and
        // startHint() record nothing and work without sound. The tests that do record skip
        // themselves with it.
        _soundSkip = _mic->skipReason();
        if (_soundSkip.isEmpty()) {
            _speech = _files.filePath("speech.wav");
            // The speech is made once and played by several tests. A failure here ends the run
            // before any test starts.
            QVERIFY(PrivateMic::speak("Наши клиенты — кофейни в центре города.", _speech));
        }
    }
    void cleanupTestCase() { _mic.reset(); }

    // The order matters: the directory comes before the files put into it, and the service is
    // started before the settings, which take its URL. The areas are installed last, after the
    // reset and with the settings in place, because the tests get the bar through Ports.
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        ProjectPaths::setSupportForTests(_dir->filePath("support"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _stand = std::make_unique<InterviewStandIn>(*_service);
        QDir().mkpath(_dir->filePath("scenario"));
        // Processes started later inherit this variable, which is how the scripted program can
        // learn of its scenario directory. It stays set until the queue is idle in cleanup().
        qputenv("NOLVA_FAKE_WHISPER", _dir->filePath("scenario").toUtf8());
        // QFile::copy() carries the permissions over, so the copy can be run, and it refuses to
        // overwrite, which is fine in a directory that is new for each test.
        QVERIFY(QFile::copy(fakeCli, _dir->filePath("whisper-cli")));
        QVERIFY(writeBytes(_dir->filePath("ggml-test.bin"), "lmgg"));
        QVERIFY(writeBytes(_dir->filePath("scenario/stdout"), "Наши клиенты — кофейни.\n"));
        // Both tracks use the same private device, so speech played once reaches either of them.
        // Without sound the name is empty, and startHint() then expects the other hint.
        const QString device = _soundSkip.isEmpty() ? _mic->device() : QString();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"main_device", device},
                                                               {"answer_device", device},
                                                               {"interview_stt", "local"},
                                                               {"whisper_path", _dir->filePath("whisper-cli")},
                                                               {"whisper_model", _dir->filePath("ggml-test.bin")}});
        VoiceArea::install();
        InterviewsArea::install();
    }

    // Takes things down from the user inwards: the bar, the recording, the playback, the queue,
    // and only then what they rely on. A job still running may need the program and files in _dir
    // and the service to answer it, so none of these may go before the queue is idle.
    void cleanup()
    {
        // Deletes the bar with its host, so it no longer reacts to what follows. This does not end
        // a recording, hence the explicit stop after it.
        _host.reset();
        if (InterviewRecorder::instance()->recording())
            awaitTask(InterviewRecorder::instance()->stop());
        // Speech left playing would be heard by the recording of the next test.
        if (_mic)
            _mic->stopPlaying();
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->busy(); }, 30000));
        qunsetenv("NOLVA_FAKE_WHISPER");
        TestResets::resetAll();
        _settings.reset();
        _stand.reset();
        _service.reset();
        _dir.reset();
    }

    // The port gives the bar to the project's members only.
    void offeredByPort_data()
    {
        QTest::addColumn<QString>("func");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("bar");
        // The other two rows each differ from this one in a single value, the func or the role, so
        // a failing row tells which of the two conditions broke.
        QTest::newRow("member") << "analyst"
                                << "member" << true;
        QTest::newRow("customer") << "client"
                                  << "member" << false;
        QTest::newRow("guest") << "analyst"
                               << "guest" << false;
    }

    void offeredByPort()
    {
        QFETCH(QString, func);
        QFETCH(QString, role);
        QFETCH(bool, bar);
        Project p = project("p1", func);
        p.wgRole = role;
        _host = std::make_unique<QWidget>();
        // A refusal is a null pointer, not a hidden or disabled bar. When there is a bar it must
        // be a child of the given host, which then deletes it.
        QWidget *made = Ports::get<InterviewsViews>()->conferenceInterviewBar(_host.get(), p);
        QCOMPARE(made != nullptr, bar);
        if (made)
            QCOMPARE(made->parentWidget(), _host.get());
    }

    // Not recording: the start button and the hint by the answer input,
    // which follows the settings while the bar is shown.
    void startHint()
    {
        ConferenceInterviewBar *b = open();
        QVERIFY(shown("conf-interview.start"));
        QVERIFY(!shown("conf-interview.ask"));
        QVERIFY(!shown("conf-interview.strip"));
        auto *hint = b->findChild<QLabel *>("conf-interview.hint");
        const QString withDevice = QStringLiteral("Дорожка ответов пишется с loopback-устройства.");
        const QString without = QStringLiteral("Разговор запишется с микрофона. Для чистой дорожки ответов заказчика "
                                               "укажите loopback-устройство в настройках.");
        QCOMPARE(hint->text(), _soundSkip.isEmpty() ? withDevice : without);
        // Clearing the device first and naming one afterwards makes the hint change at least once,
        // whichever text it began with. "loop" is only a name, so the hint has to follow the
        // setting and not the presence of a device.
        awaitTask(AppSettings::instance()->setAnswerDevice(QString()));
        QCOMPARE(hint->text(), without);
        awaitTask(AppSettings::instance()->setAnswerDevice("loop"));
        QCOMPARE(hint->text(), withDevice);
        // The label has to be updated in place: the same object is still there after both changes.
        QCOMPARE(b->findChild<QLabel *>("conf-interview.hint"), hint);
        snap("conf-interview-idle");
    }

    // Recording: the strip steps through three pending questions with its
    // ends disabled, one pending question has no navigation; a reload that
    // takes the shown question away clamps to the last; only
    // "interview.updated" reloads.
    void questionStrip()
    {
        SKIP_IF_REASON(_soundSkip);
        // Open and asked questions are pending, so q1, q2 and q3 make up the strip. The dismissed
        // q5 counts in the total but neither as answered nor as left, which gives 1 answered of 5
        // with 3 left.
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто ваши клиенты?"),
                                           InterviewStandIn::question("q2", "Сколько точек?", "asked"),
                                           InterviewStandIn::question("q3", "Как принимаете заказы?"),
                                           InterviewStandIn::question("q4", "Нужна ли доставка?", "answered"),
                                           InterviewStandIn::question("q5", "Есть ли сайт?", "dismissed")});
        open();
        startRecording();
        QVERIFY(spinUntil([&] { return shown("conf-interview.strip"); }));
        QCOMPARE(label("conf-interview.counts"), QStringLiteral("отвечено 1 из 5 · осталось 3"));
        QCOMPARE(label("conf-interview.position"), QStringLiteral("1/3"));
        QCOMPARE(question(), QStringLiteral("Кто ваши клиенты?"));
        QVERIFY(!tool("conf-interview.prev")->isEnabled());
        QVERIFY(tool("conf-interview.next")->isEnabled());
        // Stepping is done within the click, so 1/3 becomes 3/3 after two presses with no event
        // loop in between.
        tool("conf-interview.next")->click();
        tool("conf-interview.next")->click();
        QCOMPARE(label("conf-interview.position"), QStringLiteral("3/3"));
        QCOMPARE(question(), QStringLiteral("Как принимаете заказы?"));
        QVERIFY(tool("conf-interview.prev")->isEnabled());
        QVERIFY(!tool("conf-interview.next")->isEnabled());
        // Only the start of the text is compared, as the seconds depend on how long the test has
        // taken so far.
        QVERIFY(label("conf-interview.elapsed").startsWith(QStringLiteral("Интервью идёт · 00:")));
        snap("conf-interview-strip");

        // The shown question goes in work on the service: the strip clamps.
        const int gets = int(_service->requestsTo("GET", _stand->base()).size());
        // q3 is still "open" but is being transcribed, which takes it out of the pending ones and
        // counts it as answered: 1 of 3, with 2 left. The strip stood at the third place, so it
        // falls back to 2/2 and shows q2.
        _stand->interview = withQuestions(
            {InterviewStandIn::question("q1", "Кто ваши клиенты?"),
             InterviewStandIn::question("q2", "Сколько точек?", "asked"),
             InterviewStandIn::question("q3", "Как принимаете заказы?", "open", {{"transcribing", true}})});
        // An event pushed before the bar has joined the project's room would not reach it.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        // The unrelated event goes first, so that a reload caused by it would show up in the
        // count: exactly one more GET is allowed for the two events.
        _stand->push("chat.message");
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return label("conf-interview.position") == QStringLiteral("2/2"); }));
        QCOMPARE(_service->requestsTo("GET", _stand->base()).size(), gets + 1);
        QCOMPARE(question(), QStringLiteral("Сколько точек?"));
        QCOMPARE(label("conf-interview.counts"), QStringLiteral("отвечено 1 из 3 · осталось 2"));

        // One question, longer than two lines: no navigation, the text cut.
        const QString longText
            = QStringLiteral("Расскажите подробно, ") + QString("как проходит обычный день. ").repeated(20);
        _stand->interview = withQuestions({InterviewStandIn::question("q1", longText)});
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return question() == longText; }));
        // The label's text is the shortened form ending in an ellipsis, while its tooltip keeps
        // the whole question. That is why question() reads the tooltip and this check reads the
        // text.
        const QString drawn = _bar->findChild<QLabel *>("conf-interview.question")->text();
        QVERIFY(drawn.endsWith(QChar(0x2026)));
        QVERIFY(drawn.size() < longText.size());
        QVERIFY(!shown("conf-interview.prev"));
        QVERIFY(!shown("conf-interview.position"));
        QVERIFY(!shown("conf-interview.next"));
    }

    // Ask → speech → answer received on the last of three questions: the
    // "open" question is posted once, the segment is paused and resumed,
    // the job carries the question; the service's event arriving while the
    // ask is pressed changes what is shown, not what was asked; the queued
    // answer takes its question out of the strip, which clamps.
    void askAndAnswer()
    {
        SKIP_IF_REASON(_soundSkip);
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто ваши клиенты?"),
                                           InterviewStandIn::question("q2", "Сколько точек?", "asked"),
                                           InterviewStandIn::question("q3", "Как принимаете заказы?")});
        open();
        startRecording();
        QVERIFY(spinUntil([&] { return label("conf-interview.position") == QStringLiteral("1/3"); }));
        tool("conf-interview.next")->click();
        tool("conf-interview.next")->click();
        QCOMPARE(question(), QStringLiteral("Как принимаете заказы?"));
        InterviewRecorder *rec = InterviewRecorder::instance();
        // The room must be joined before the ask, because the event pushed during the ask has to
        // arrive.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        // Both presses come one after the other, before the service's reply to the first can be
        // handled. The single POST for q3 checked further down shows that the second one added
        // nothing.
        button("conf-interview.ask")->click();
        button("conf-interview.ask")->click(); // a second press opens nothing more
        // The service takes q1 away meanwhile.
        _stand->interview = withQuestions({InterviewStandIn::question("q2", "Сколько точек?", "asked"),
                                           InterviewStandIn::question("q3", "Как принимаете заказы?")});
        _stand->push("interview.updated");
        QCOMPARE(rec->phase(), AnswerPhase::recording);
        QVERIFY(shown("conf-interview.pause"));
        QVERIFY(shown("conf-interview.answered"));
        QVERIFY(shown("conf-interview.finish"));
        QVERIFY(!shown("conf-interview.ask"));
        QVERIFY(label("conf-interview.answer-elapsed").startsWith(QStringLiteral("ответ 00:")));
        // With q1 gone the strip moves from 3/3 to 2/2 and still shows q3, the question the open
        // segment belongs to.
        QVERIFY(spinUntil([&] { return label("conf-interview.position") == QStringLiteral("2/2"); }));
        QCOMPARE(question(), QStringLiteral("Как принимаете заказы?"));
        button("conf-interview.pause")->click();
        QCOMPARE(rec->phase(), AnswerPhase::paused);
        QVERIFY(shown("conf-interview.resume"));
        QVERIFY(!shown("conf-interview.pause"));
        snap("conf-interview-paused");
        button("conf-interview.resume")->click();
        QCOMPARE(rec->phase(), AnswerPhase::recording);
        _mic->play(_speech);
        // Waiting for recorded bytes instead of a fixed time makes sure the segment holds sound on
        // a slow machine too. The playback runs on its own, so the loop has to spin meanwhile.
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 48000; }, 20000));
        button("conf-interview.answered")->click();
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->jobs().isEmpty(); }, 20000));
        // The reference is kept so that the status of this very job can be followed to the end
        // below.
        const JobRef job = TranscribeQueue::instance()->jobs().first();
        QCOMPARE(job->kind, JobKind::answer);
        QCOMPARE(job->questionId, QStringLiteral("q3"));
        QCOMPARE(job->questionText, QStringLiteral("Как принимаете заказы?"));
        QCOMPARE(job->projectId, QStringLiteral("p1"));
        // Queuing the answer is enough to take q3 out of the strip, before the job is done. Only
        // q2 is left, so there is no position to show, and the counts say 1 answered of 2 with 1
        // left.
        QVERIFY(spinUntil([&] { return shown("conf-interview.ask"); }));
        QCOMPARE(question(), QStringLiteral("Сколько точек?"));
        QVERIFY(!shown("conf-interview.position"));
        QCOMPARE(label("conf-interview.counts"), QStringLiteral("отвечено 1 из 2 · осталось 1"));
        QVERIFY(spinUntil([&] { return job->status == JobStatus::done; }, 30000));
        // Counted after the job is done, because the answer is posted only when there is a
        // transcript to send.
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/q3/ask").size(), 1);
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/q3/answer").size(), 1);

        // An "asked" question opens a segment and posts nothing.
        QCOMPARE(question(), QStringLiteral("Сколько точек?"));
        // q2 is already "asked", so the service needs no notice and only the segment is opened.
        button("conf-interview.ask")->click();
        QVERIFY(spinUntil([&] { return rec->phase() == AnswerPhase::recording; }, 20000));
        // The button is found by name even while it is hidden. Waiting for its usual wording gives
        // the press time to run its course, since a count of zero proves nothing if it is read too
        // early.
        QVERIFY(spinUntil([&] { return button("conf-interview.ask")->text() == QStringLiteral("Я задал вопрос"); }));
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/q2/ask").size(), 0);
        // Stopping during the segment queues only the full track, without asking.
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 4096; }, 20000));
        // Finish is a QToolButton, unlike the ask and answer buttons, so it has to be looked up
        // with tool().
        tool("conf-interview.finish")->click();
        QVERIFY(spinUntil([&] { return !rec->recording(); }, 20000));
        // Finished jobs stay in the list: the first is the answer to q3 and the second the full
        // track. A third would mean that the broken-off segment had been queued as well.
        QVERIFY(spinUntil([] { return TranscribeQueue::instance()->jobs().size() == 2; }));
        QCOMPARE(TranscribeQueue::instance()->jobs().last()->kind, JobKind::full);
        QVERIFY(TranscribeQueue::instance()->jobs().last()->questionId.isEmpty());
        QVERIFY(spinUntil([&] { return shown("conf-interview.start"); }));
        // The events are sent in the background, so the test waits for both before it compares
        // their order.
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", "/api/projects/p1/app-events").size() == 2; }));
        const QList<RecordedRequest> events = _service->requestsTo("POST", "/api/projects/p1/app-events");
        QCOMPARE(events.first().json()["action"].toString(), QStringLiteral("app.interview.start"));
        QCOMPARE(events.last().json()["action"].toString(), QStringLiteral("app.interview.stop"));
        // Finishing in the middle of an answer must not open a confirmation, so no dialog may be
        // visible at this point.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QDialog *>(w) || !w->isVisible());
    }

    // With no question pending the ask opens a segment all the same; a
    // segment that yields no file is dropped without a word;
    // a segment with speech is queued without a question.
    void withoutQuestion()
    {
        SKIP_IF_REASON(_soundSkip);
        _stand->interview = withQuestions({InterviewStandIn::question("q4", "Нужна ли доставка?", "answered")});
        open();
        startRecording();
        // The strip is hidden both before the interview is loaded and when nothing is pending.
        // Waiting for the loaded interview makes the next check mean the latter.
        QVERIFY(spinUntil([&] { return _bar->state()->interview().has_value(); }));
        QVERIFY(!shown("conf-interview.strip"));
        InterviewRecorder *rec = InterviewRecorder::instance();
        // The segment's file goes missing: there is no answer to queue.
        button("conf-interview.ask")->click();
        QCOMPARE(rec->phase(), AnswerPhase::recording);
        // Removing the file under the open segment leaves the recorder with nothing to hand over
        // when the answer is closed.
        QVERIFY(QFile::remove(rec->answerPath()));
        button("conf-interview.answered")->click();
        QVERIFY(spinUntil([&] { return rec->phase() == AnswerPhase::none; }, 20000));
        QVERIFY(TranscribeQueue::instance()->jobs().isEmpty());
        // Compared with this one text only, because the snack bar may hold some other message.
        QVERIFY(SnackBar::lastMessage() != QStringLiteral("Запись ответа пуста — файл не сохранён"));
        QVERIFY(spinUntil([&] { return shown("conf-interview.ask"); }));

        button("conf-interview.ask")->click();
        QVERIFY(spinUntil([&] { return rec->phase() == AnswerPhase::recording; }, 20000));
        _mic->play(_speech);
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 48000; }, 20000));
        button("conf-interview.answered")->click();
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->jobs().isEmpty(); }, 20000));
        const JobRef job = TranscribeQueue::instance()->jobs().first();
        // An empty id marks an answer that belongs to no question. Its transcript therefore goes
        // to the general recordings address, and nothing is posted under the questions.
        QCOMPARE(job->questionId, QString());
        QCOMPARE(job->questionText, QString());
        QVERIFY(spinUntil([&] { return job->status == JobStatus::done; }, 30000));
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/*").size(), 0);
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/recordings").size(), 1);
        // An answer without a question does not leave the bar waiting.
        QVERIFY(!_bar->state()->waiting());
    }

    // A sent answer switches the waiting line on; it goes off as soon as a
    // reload brings a pending question, and otherwise after 180 s.
    void waitingLine()
    {
        SKIP_IF_REASON(_soundSkip);
        // The clock is handed to nobody and works by being alive, so it is created before the bar
        // that starts the wait. Time spent spinning below does not count towards the wait; only
        // advance() does.
        ManualClock clock;
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто ваши клиенты?")});
        open();
        startRecording();
        QVERIFY(spinUntil([&] { return question() == QStringLiteral("Кто ваши клиенты?"); }));
        QVERIFY(!shown("conf-interview.waiting"));
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        // The service holds no pending question once the answer is in.
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто ваши клиенты?", "answered")});
        answerWithSpeech();
        QVERIFY(spinUntil([&] { return shown("conf-interview.waiting"); }));
        QVERIFY(_bar->state()->waitTimerActive());
        QVERIFY(spinUntil([&] { return !shown("conf-interview.strip"); }));
        snap("conf-interview-waiting");
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто ваши клиенты?", "answered"),
                                           InterviewStandIn::question("q2", "Сколько точек?")});
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return !shown("conf-interview.waiting"); }));
        QVERIFY(!_bar->state()->waitTimerActive());
        QCOMPARE(question(), QStringLiteral("Сколько точек?"));

        // No event is pushed for this change, so the bar goes on showing q2 and the next answer is
        // given to it. The reload after the answer then finds nothing pending, and only the time
        // limit can end the wait.
        _stand->interview = withQuestions({InterviewStandIn::question("q1", "Кто ваши клиенты?", "answered"),
                                           InterviewStandIn::question("q2", "Сколько точек?", "answered")});
        answerWithSpeech();
        QVERIFY(spinUntil([&] { return shown("conf-interview.waiting"); }));
        QVERIFY(spinUntil([&] { return !shown("conf-interview.strip"); }));
        // Checks both sides of the limit: at 179 s the line is still there, and one second more
        // makes 180 s and removes it. No spinning is needed, as the timer fires within advance().
        clock.advance(179s);
        QVERIFY(shown("conf-interview.waiting"));
        clock.advance(1s);
        QVERIFY(!shown("conf-interview.waiting"));
        QVERIFY(!_bar->state()->waiting());
    }

    // Another project's recording: the bar says so and offers no controls;
    // leaving the meeting keeps a recording running for the interview tab.
    void otherProjectAndLeaving()
    {
        SKIP_IF_REASON(_soundSkip);
        InterviewRecorder *rec = InterviewRecorder::instance();
        // Started on the recorder itself, past the bar, so that the recording belongs to "p2"
        // while the bar opened next is for "p1".
        QVERIFY(awaitTask(rec->start(_dir->filePath("p2"), _mic->device(), "p2")));
        open();
        QVERIFY(shown("conf-interview.elsewhere"));
        QVERIFY(!shown("conf-interview.start"));
        QVERIFY(!shown("conf-interview.ask"));
        QVERIFY(!shown("conf-interview.finish"));
        QVERIFY(!shown("conf-interview.strip"));
        // The buttons are hidden, so the state is called directly. Both calls have to leave the
        // recording alone: no segment is opened, and the recorder goes on under "p2".
        awaitTask(_bar->state()->askPressed());
        awaitTask(_bar->state()->finish());
        QCOMPARE(rec->phase(), AnswerPhase::none);
        QVERIFY(rec->recording());
        QCOMPARE(rec->projectId(), QStringLiteral("p2"));
        snap("conf-interview-elsewhere");
        awaitTask(rec->stop());
        // The bar was not involved in the stop, so it has to notice it by itself and offer the
        // start again.
        QVERIFY(spinUntil([&] { return shown("conf-interview.start"); }));
        QVERIFY(!shown("conf-interview.elsewhere"));

        startRecording();
        _host.reset();
        QVERIFY(rec->recording());
        QCOMPARE(rec->projectId(), QStringLiteral("p1"));
        // A new bar for the same project takes up the running recording, so finish is there as
        // soon as it opens.
        open();
        QVERIFY(shown("conf-interview.finish"));
    }

private:
    // Replaces the host, which deletes any earlier bar along with it. If the port gives no bar,
    // both the result and _bar are null. The fixed width also settles where a long question is
    // cut.
    ConferenceInterviewBar *open(const Project &p = project())
    {
        _host = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_host.get());
        QWidget *made = Ports::get<InterviewsViews>()->conferenceInterviewBar(_host.get(), p);
        _bar = qobject_cast<ConferenceInterviewBar *>(made);
        if (!_bar)
            return nullptr;
        column->addWidget(_bar);
        column->addStretch(1);
        _host->resize(900, 220);
        _host->show();
        return _bar;
    }
    // Needs an open bar that shows the start button. It returns once the recorder runs without an
    // error and the bar has caught up and offers the ask.
    void startRecording()
    {
        button("conf-interview.start")->click();
        QVERIFY(spinUntil([] { return InterviewRecorder::instance()->recording(); }, 20000));
        QVERIFY2(InterviewRecorder::instance()->error().isEmpty(), qPrintable(InterviewRecorder::instance()->error()));
        QVERIFY(spinUntil([&] { return shown("conf-interview.ask"); }));
    }
    // Gives one whole answer to the question on show and returns when it has been sent, not merely
    // queued. The count of sent answers is read first and compared with one more, so it can be
    // called repeatedly in one test.
    void answerWithSpeech()
    {
        InterviewRecorder *rec = InterviewRecorder::instance();
        const int sent = TranscribeQueue::instance()->answersSent();
        button("conf-interview.ask")->click();
        QVERIFY(spinUntil([&] { return rec->phase() == AnswerPhase::recording; }, 20000));
        _mic->play(_speech);
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 48000; }, 20000));
        button("conf-interview.answered")->click();
        QVERIFY(spinUntil([&] { return TranscribeQueue::instance()->answersSent() == sent + 1; }, 30000));
    }
    // Asks whether the widget would be seen if the host were, so the result depends on the bar's
    // own showing and hiding and not on the state of the window. A missing bar or an unknown name
    // reads as not shown.
    bool shown(const QString &name) const
    {
        QWidget *w = _bar ? _bar->findChild<QWidget *>(name) : nullptr;
        return w && w->isVisibleTo(_host.get());
    }
    // The lookup is by type as well as by name, so a tool button is not found here and gives null.
    QPushButton *button(const QString &name) const { return _bar->findChild<QPushButton *>(name); }
    QToolButton *tool(const QString &name) const { return _bar->findChild<QToolButton *>(name); }
    QString label(const QString &name) const
    {
        auto *l = _bar->findChild<QLabel *>(name);
        return l ? l->text() : QString();
    }
    // The full wording from the tooltip, or an empty string while the strip is hidden, so a text
    // left over in a hidden label is not taken for the current question.
    QString question() const
    {
        auto *l = _bar->findChild<QLabel *>("conf-interview.question");
        return l && shown("conf-interview.strip") ? l->toolTip() : QString();
    }
    // Posted events, such as pending layout requests, are delivered first so that the picture
    // shows the final layout.
    void snap(const QString &name)
    {
        QCoreApplication::sendPostedEvents();
        saveScreenshot(_host->grab().toImage(), name);
    }

    // Lives as long as the test object and holds the speech file, whereas _dir is replaced for
    // every test.
    QTemporaryDir _files;
    std::unique_ptr<PrivateMic> _mic;
    // Empty when sound is available; otherwise the reason the recording tests give for skipping.
    QString _soundSkip;
    QString _speech;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<InterviewStandIn> _stand;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QWidget> _host;
    // Owned by _host through its parent. The pointer turns null when the host goes, which shown()
    // relies on.
    QPointer<ConferenceInterviewBar> _bar;
};

// Provides the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstConferenceInterviewBar)
#include "tst_conference_interview_bar.moc"
