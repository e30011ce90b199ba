// The interview tab's state against the loopback service: loading, live
// events, the thinking watchdog on a manual clock, the status texts, the
// local copies of recordings, and the recording flow on the private sound
// server with a scripted whisper-cli on this computer's path.
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/interviews/conference_interview_bar_state.h"
#include "services/interviews/interview_screen_state.h"
#include "services/interviews/interviews_service.h"
#include "services/project_events/project_events.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "services/wizard/wizard_busy.h"
#include "support/await.h"
#include "support/interview_stand_in.h"
#include "support/manual_clock.h"
#include "support/private_mic.h"
#include "support/search_path.h"
#include "support/skip.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The string literals join at compile time, so the build must define NOLVA_TEST_BIN_DIR as a
// quoted path. init() copies the program into the test's own folder, and the settings point at
// that copy, not at this one.
const QString fakeCli = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-whisper-cli");

// The slug is the same for every id, so two projects made here, such as p1 and p2 in
// anotherProjectRecords(), can be told apart by id alone.
Project project(const QString &id = QStringLiteral("p1"))
{
    Project p;
    p.id = id;
    p.slug = QStringLiteral("cafe");
    return p;
}

// Builds a job without going through the queue, so each status can be tested directly. The error
// text is set whatever the status is, so every jobLines() row that expects another text also shows
// that the error stays hidden unless the job has failed.
TranscribeJob job(JobStatus status, double progress = 0, bool server = false, bool answerSent = false)
{
    TranscribeJob j;
    j.projectId = QStringLiteral("p1");
    j.status = status;
    j.progress = progress;
    j.server = server;
    j.answerSent = answerSent;
    j.error = QStringLiteral("Сбой");
    return j;
}

// Keeps the order of the list, so comparisons made with it check the order of the questions as
// well as which ones are there.
QStringList ids(const QList<Question> &questions)
{
    QStringList out;
    for (const Question &q : questions)
        out << q.id;
    return out;
}

// False means the file could not be opened or took fewer bytes than given. The size is counted in
// bytes, so Cyrillic text counts as its encoded length. The file closes when f goes out of scope,
// so the content is written out before a caller starts a program that reads it.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// QTest::addColumn and QFETCH need the type known to Qt's meta-type system. The macro specialises
// a Qt template, so it must stand at global scope, outside the unnamed namespace and ahead of the
// first data function that uses the type.
Q_DECLARE_METATYPE(TranscribeJob)

class TstInterviewScreenState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The sound server and the spoken sample are made once for the whole run. A missing sound
    // setup is kept as a reason instead of skipping here, because a skip at this point would drop
    // all tests, including those for loading and texts that need no sound.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        _soundSkip = _mic->skipReason();
        if (_soundSkip.isEmpty()) {
            _speech = _files.filePath("speech.wav");
            QVERIFY(PrivateMic::speak("Наши клиенты — кофейни в центре города.", _speech));
        }
    }

    // QtTest calls this after the last cleanup(), which still uses the mic to stop playback, so
    // the mic has to live until here.
    void cleanupTestCase() { _mic.reset(); }

    // Runs before every test function and also before every row of the data-driven ones, so each
    // row gets its own folder, service and settings. The settings come late because they take the
    // service's address and the paths of files made above them.
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        ProjectPaths::setSupportForTests(_dir->filePath("support"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _stand = std::make_unique<InterviewStandIn>(*_service);
        // The folder must exist before the scripted output is written into it, since QFile creates
        // files but no missing folders.
        QDir().mkpath(scenario());
        // A child process gets its environment when it starts, so the variable has to be set
        // before any recognition job runs and must stay set until the last one is done.
        qputenv("NOLVA_FAKE_WHISPER", scenario().toUtf8());
        QVERIFY(QFile::copy(fakeCli, _dir->filePath("whisper-cli")));
        QVERIFY(writeBytes(_dir->filePath("ggml-test.bin"), "lmgg"));
        // The text ends with a line break, while recordingFlow() expects the posted answer without
        // one, so that test also shows that the recogniser's output is trimmed.
        QVERIFY(writeBytes(scenario() + "/stdout", "Наши клиенты — кофейни.\n"));
        const QString device = _soundSkip.isEmpty() ? _mic->device() : QString();
        // Both device settings name the same private source, so one played sample feeds the full
        // track and the answer alike. Without sound the names are empty, and the tests that record
        // skip themselves.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"main_device", device},
                                                               {"answer_device", device},
                                                               {"interview_stt", "local"},
                                                               {"whisper_path", _dir->filePath("whisper-cli")},
                                                               {"whisper_model", _dir->filePath("ggml-test.bin")}});
        VoiceArea::install();
    }

    // Tears down in the order of use: recording stops first because that can still queue a job,
    // then the queue runs dry, and after that the things the jobs depend on go away.
    void cleanup()
    {
        if (InterviewRecorder::instance()->recording())
            awaitTask(InterviewRecorder::instance()->stop());
        if (_mic)
            _mic->stopPlaying();
        // Jobs still need the whisper variable, the settings, the service and the temporary
        // folder, so all of these are kept until the queue is idle. The limit is long because a
        // job runs a real process and then uploads.
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->busy(); }, 30000));
        qunsetenv("NOLVA_FAKE_WHISPER");
        TestResets::resetAll();
        _settings.reset();
        _stand.reset();
        _service.reset();
        _dir.reset();
    }

    // Loading: an error with no state shows as the error; a later load
    // clears it; once shown, a failure keeps the last state.
    void loads()
    {
        // The status is set before the state is built, because the constructor starts the first
        // load by itself. The test calls load() explicitly for the later rounds.
        _stand->interviewStatus = 503;
        InterviewScreenState state(project());
        QVERIFY(spinUntil([&] { return !state.error().isEmpty(); }));
        QCOMPARE(state.error(), QStringLiteral("Интервью недоступно"));
        QVERIFY(!state.interview());
        _stand->interviewStatus = 200;
        awaitTask(state.load());
        QVERIFY(state.interview());
        QCOMPARE(state.error(), QString());
        QCOMPARE(ids(state.pending()), (QStringList{"q1", "q2"}));
        // With the detail emptied, the error has no text from the service to show and falls back
        // to the status, "HTTP 500". The interview and recordings of the good load before it must
        // still be there afterwards.
        _stand->interviewStatus = 500;
        _stand->detail = QString();
        awaitTask(state.load());
        QCOMPARE(state.error(), QStringLiteral("HTTP 500"));
        QVERIFY(state.interview());
        QVERIFY(state.recordings());
        QVERIFY(!state.firstIdeaMissing());
    }

    // Bad input: non-object questions are skipped, unknown statuses and text
    // counters change nothing else; a project without a first idea is told.
    void badInput()
    {
        QJsonObject bad = InterviewStandIn::demoInterview();
        // Of four entries two survive parsing: "q" and 7 are no objects and are dropped. q1 is
        // kept out of the pending list by its unknown status, which leaves q2 alone there. In the
        // coverage the total "x" is no number and reads as 0.
        bad.insert("questions",
                   QJsonArray{"q", 7, InterviewStandIn::question("q1", "Кто?", "weird"),
                              InterviewStandIn::question("q2", "Где?")});
        bad.insert("coverage", QJsonObject{{"done", "1"}, {"total", "x"}});
        _stand->interview = bad;
        _stand->hasFirstIdea = false;
        _stand->recordings
            = {QJsonObject{{"id", 5}, {"kind", "answer"}, {"stt_state", "odd"}}, QJsonObject{{"kind", "full"}}};
        InterviewScreenState state(project());
        // Waits for all three conditions together, so the checks below do not depend on the order
        // in which the service's answers arrive.
        QVERIFY(spinUntil([&] { return state.interview() && state.recordings() && state.firstIdeaMissing(); }));
        QCOMPARE(ids(state.pending()), QStringList{"q2"});
        QCOMPARE(state.interview()->total, 0);
    }

    // "interview.updated" and "chat.message" end the thinking indicator and
    // reload; other events are not listened to.
    void liveEvents()
    {
        InterviewScreenState state(project());
        QVERIFY(spinUntil([&] { return state.interview().has_value(); }));
        // An event pushed before the client has joined the project's channel would reach nobody,
        // so the join is awaited before the first push.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        state.startThinking();
        QVERIFY(state.thinking());
        // The count is taken before the push, because the constructor's own load has already asked
        // for the interview. One request more than this is the reload caused by the event.
        const int gets = int(_service->requestsTo("GET", _stand->base()).size());
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return !state.thinking(); }));
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", _stand->base()).size() == gets + 1; }));
        state.startThinking();
        _stand->push("chat.message");
        QVERIFY(spinUntil([&] { return !state.thinking(); }));
        // The event has to stop the watchdog as well as clear the flag, otherwise an old timer
        // could cut short a later thinking period.
        QVERIFY(!state.thinkingTimerActive());
    }

    // The watchdog keeps the indicator on in 180 s steps while a model step
    // of the project runs, and switches it off when none runs.
    void watchdog()
    {
        // Stands before everything that starts a timer, so those timers run on this clock. As the
        // first local it is also destroyed last, after the state that uses it.
        ManualClock clock;
        // The answer is in place before watch() so that the first busy request already finds a
        // running step. Its label is what modelLabel() shows further down.
        _service->answer(
            "GET", "/api/projects/p1/busy", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"key", "k"}, {"label", "модель думает"}, {"kind", "llm"}}}}});
        WizardBusy::instance()->watch("p1", "Кафе");
        InterviewScreenState state(project());
        QVERIFY(spinUntil([&] { return state.interview().has_value(); }));
        state.startThinking();
        QVERIFY(spinUntil([&] { return state.modelLabel() == QStringLiteral("модель думает"); }));
        // 179 s is one second short of the step. The next second completes 180 s; the step finds
        // the model busy, so the indicator stays and the timer is armed again. The check at 360 s
        // then finds no step running and ends the indicator.
        clock.advance(179s);
        QVERIFY(state.thinking());
        clock.advance(1s);
        QVERIFY(state.thinking());
        QVERIFY(state.thinkingTimerActive());
        _service->answer("GET", "/api/projects/p1/busy", 200, QJsonObject{{"items", QJsonArray{}}});
        // Asks for the busy list explicitly, so the empty answer is known before the next watchdog
        // step and the result does not hang on when a poll comes round.
        awaitTask(WizardBusy::instance()->refresh("p1"));
        QCOMPARE(state.modelLabel(), QString());
        // No busy poll may still be on its way when the test ends.
        WizardBusy::instance()->unwatch("p1");
        clock.advance(180s);
        QVERIFY(!state.thinking());
    }

    void inFlightLines_data()
    {
        QTest::addColumn<bool>("transcribing");
        QTest::addColumn<bool>("hasJob");
        QTest::addColumn<TranscribeJob>("job");
        QTest::addColumn<QString>("line");
        // The question's own server mark wins over the job. The same queued job without the mark
        // gives "ответ ждёт расшифровки" in a row below.
        QTest::newRow("server mark") << true << true << job(JobStatus::queued) << "ответ расшифровывается на сервере";
        QTest::newRow("no job") << false << false << job(JobStatus::queued) << "ответ отправляется";
        QTest::newRow("selecting") << false << true << job(JobStatus::selecting) << "ответ ждёт расшифровки";
        QTest::newRow("queued") << false << true << job(JobStatus::queued) << "ответ ждёт расшифровки";
        QTest::newRow("transcribing 0") << false << true << job(JobStatus::transcribing) << "ответ расшифровывается";
        // The progress is a fraction from 0 to 1 and is shown in whole percent: 0.374 becomes 37.
        // At progress 0, as in the row above, the percentage is left out altogether.
        QTest::newRow("transcribing 37") << false << true << job(JobStatus::transcribing, 0.374)
                                         << "ответ расшифровывается · 37%";
        QTest::newRow("sending") << false << true << job(JobStatus::sending) << "ответ отправляется агенту";
        QTest::newRow("server waits") << false << true << job(JobStatus::uploadQueued, 0, true)
                                      << "запись ждёт отправки на сервер";
        // The same upload status reads differently by the server flag. For a server job the audio
        // carries the answer, so its progress is shown. For a local job the text has gone out
        // before, so the row "local uploads" already says that the agent has the answer.
        QTest::newRow("server uploads") << false << true << job(JobStatus::uploadingAudio, 0.42, true)
                                        << "запись отправляется на сервер · 42%";
        QTest::newRow("local uploads") << false << true << job(JobStatus::uploadingAudio, 0.42) << "ответ у агента";
        QTest::newRow("done") << false << true << job(JobStatus::done, 1) << "ответ у агента";
    }

    void inFlightLines()
    {
        QFETCH(bool, transcribing);
        QFETCH(bool, hasJob);
        QFETCH(TranscribeJob, job);
        QFETCH(QString, line);
        Question q;
        q.transcribing = transcribing;
        // A row without a job passes a null pointer, which the function must accept. Such rows
        // still fill the job column, because QtTest needs a value for each column.
        QCOMPARE(InterviewScreenState::inFlightLine(q, hasJob ? &job : nullptr), line);
    }

    void jobLines_data()
    {
        QTest::addColumn<TranscribeJob>("job");
        QTest::addColumn<QString>("line");
        QTest::newRow("selecting") << job(JobStatus::selecting) << "в очереди на расшифровку";
        QTest::newRow("queued") << job(JobStatus::queued) << "в очереди на расшифровку";
        QTest::newRow("transcribing") << job(JobStatus::transcribing, 0.5) << "расшифровка 50%";
        QTest::newRow("sending") << job(JobStatus::sending) << "отправка ответа агенту…";
        QTest::newRow("server waits") << job(JobStatus::uploadQueued, 0, true) << "аудио ждёт отправки на сервер";
        // While a local job's audio waits or uploads, answerSent chooses the first half of the
        // line: true gives "ответ у агента", false gives "расшифровано" here and nothing before
        // "выгрузка 42%" during the upload.
        QTest::newRow("sent, waits") << job(JobStatus::uploadQueued, 0, false, true)
                                     << "ответ у агента · аудио ждёт выгрузки";
        QTest::newRow("transcribed, waits") << job(JobStatus::uploadQueued) << "расшифровано · аудио ждёт выгрузки";
        QTest::newRow("42 % after the answer")
            << job(JobStatus::uploadingAudio, 0.42, false, true) << "ответ у агента · выгрузка аудио 42%";
        QTest::newRow("uploading") << job(JobStatus::uploadingAudio, 0.42) << "выгрузка 42%";
        QTest::newRow("server done") << job(JobStatus::done, 1, true) << "запись передана серверу";
        QTest::newRow("local done") << job(JobStatus::done, 1) << "готово";
        QTest::newRow("failed") << job(JobStatus::failed) << "Сбой";
    }

    void jobLines()
    {
        QFETCH(TranscribeJob, job);
        QFETCH(QString, line);
        QCOMPARE(InterviewScreenState::jobStatusLine(job), line);
    }

    void digestLines_data()
    {
        QTest::addColumn<QJsonObject>("digest");
        QTest::addColumn<QString>("start");
        QTest::newRow("building") << QJsonObject{{"building", true}} << "Собирается:";
        // The text "yes" is no JSON boolean, so it counts as false and the digest reads as not
        // built, not as being built.
        QTest::newRow("not built") << QJsonObject{{"building", "yes"}} << "Ещё не собрана";
        // Readiness is looked at before building: a digest that is ready and fresh stays "Готова:"
        // although a build is running as well.
        QTest::newRow("fresh") << QJsonObject{{"ready", true}, {"fresh", true}, {"building", true}} << "Готова:";
        QTest::newRow("stale") << QJsonObject{{"ready", true}} << "Документы поменялись";
    }

    void digestLines()
    {
        QFETCH(QJsonObject, digest);
        QFETCH(QString, start);
        InterviewState s;
        s.digest = InterviewDigest::fromJson(digest);
        // Compares the beginning alone, so the rest of the line can change without breaking the
        // rows. On a failure the whole line is printed.
        QVERIFY2(InterviewScreenState::digestLine(s).startsWith(start),
                 qPrintable(InterviewScreenState::digestLine(s)));
    }

    void texts()
    {
        // The date is made in local time and written without a zone offset, so the expected text
        // is the same in any time zone. 7 March at 9:05 becomes "07.03 09:05", day first and with
        // leading zeros.
        QCOMPARE(InterviewScreenState::shortDate(QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toString(Qt::ISODate)),
                 QStringLiteral("07.03 09:05"));
        QCOMPARE(InterviewScreenState::shortDate("вчера"), QString());
        QCOMPARE(
            InterviewScreenState::finishText(3),
            QStringLiteral("Осталось вопросов без ответа: 3. Полная дорожка будет расшифрована и сохранена в проект."));
        // With nothing left unanswered the first sentence is dropped, so the text does not speak
        // of zero questions.
        QCOMPARE(InterviewScreenState::finishText(0),
                 QStringLiteral("Полная дорожка будет расшифрована и сохранена в проект."));
        // A scenario without a workgroup id is labelled as the platform's own, and one with an id
        // shows its bare title.
        QCOMPARE(InterviewScreenState::scenarioLabel(InterviewScenario::fromJson(QJsonObject{{"title", "Общий"}})),
                 QStringLiteral("Общий · платформенный"));
        QCOMPARE(InterviewScreenState::scenarioLabel(
                     InterviewScenario::fromJson(QJsonObject{{"title", "Свой"}, {"workgroup_id", "w"}})),
                 QStringLiteral("Свой"));
    }

    // Local copies live in a private folder of the user; an existing copy is
    // used without a request, a failed download leaves no file, and ids
    // that are no plain name never leave the folder.
    void localCopies()
    {
        const QString folder = InterviewScreenState::audioFolder();
        QVERIFY(!folder.isEmpty());
        QVERIFY(folder.endsWith("/nolva-helper-audio"));
        struct stat info = {};
        // lstat describes the entry itself and does not follow a link, so a link in the folder's
        // place would not pass on its target's mode. The mask keeps the permission bits, and 0700
        // leaves access to the owner alone.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        // The folder is not part of the test's temporary one, so copies from an earlier run may
        // still be there. Left in place, they would be returned without a request and the download
        // would go untested.
        QFile::remove(folder + "/full-r9.wav");
        QFile::remove(folder + "/answer-r8.wav");

        _stand->recordingFile = InterviewStandIn::wav(500);
        const std::optional<QString> fetched = awaitTask(InterviewScreenState::recordingPath(
            "p1", InterviewAudio::fromJson(QJsonObject{{"id", "r9"}, {"kind", "full"}})));
        QCOMPARE(fetched, std::optional<QString>(folder + "/full-r9.wav"));
        QCOMPARE(QFileInfo(*fetched).size(), _stand->recordingFile.size());
        // Counts the downloads before the same recording is asked for again. An unchanged count
        // afterwards shows that the second path came from the copy on disk.
        const int downloads = int(_service->requestsTo("GET", _stand->base() + "/recordings/*").size());
        QCOMPARE(awaitTask(InterviewScreenState::recordingPath(
                     "p1", InterviewAudio::fromJson(QJsonObject{{"id", "r9"}, {"kind", "full"}}))),
                 fetched);
        QCOMPARE(_service->requestsTo("GET", _stand->base() + "/recordings/*").size(), downloads);

        _stand->recordingFileStatus = 404;
        QCOMPARE(awaitTask(InterviewScreenState::recordingPath(
                     "p1", InterviewAudio::fromJson(QJsonObject{{"id", "r8"}, {"kind", "answer"}}))),
                 std::nullopt);
        // Both the final and the ".part" name are checked, since a leftover of a failed download
        // could otherwise be taken for a finished copy next time.
        QVERIFY(!QFileInfo::exists(folder + "/answer-r8.wav"));
        QVERIFY(!QFileInfo::exists(folder + "/answer-r8.wav.part"));
        _stand->recordingFileStatus = 200;
        // An id that is no plain name stays one segment inside the folder.
        QFile::remove(folder + "/full-..-x.wav");
        // The slash of "../x" becomes a dash, so the name is "full-..-x.wav" and the dots are mere
        // characters in a file name, not a step up to the parent folder.
        QCOMPARE(awaitTask(InterviewScreenState::recordingPath(
                     "p1", InterviewAudio::fromJson(QJsonObject{{"id", "../x"}, {"kind", "full"}}))),
                 std::optional<QString>(folder + "/full-..-x.wav"));
        // A link planted under a copy's name is never followed.
        const QString target = _dir->filePath("planted.wav");
        // QFile::link fails when the name is taken, so any earlier entry is removed first. The
        // target does not exist: a download that wrote through the link would create it, and the
        // check after the call would see that.
        QFile::remove(folder + "/full-r7.wav");
        QVERIFY(QFile::link(target, folder + "/full-r7.wav"));
        QCOMPARE(awaitTask(InterviewScreenState::recordingPath(
                     "p1", InterviewAudio::fromJson(QJsonObject{{"id", "r7"}, {"kind", "full"}}))),
                 std::nullopt);
        QVERIFY(!QFileInfo::exists(target));
        QFile::remove(folder + "/full-r7.wav");
    }

    // The whole flow on this computer's recognition: start, ask (posted for
    // an open question only), speech, answer received; the question goes
    // in flight through the job's stages, the answer and the upload reach
    // the service, the thinking indicator comes on and the service's event
    // ends it.
    void recordingFlow()
    {
        SKIP_IF_REASON(_soundSkip);
        InterviewScreenState state(project());
        QVERIFY(spinUntil([&] { return state.interview().has_value(); }));
        awaitTask(state.start());
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY2(rec->recording(), qPrintable(rec->error()));
        QVERIFY(state.recordingHere());
        QVERIFY(_service->waitForRequests(1));
        // The start event may reach the service after start() has returned, so its arrival is
        // awaited instead of being checked at once.
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", "/api/projects/p1/app-events").isEmpty(); }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/app-events").first().json()["action"].toString(),
                 QStringLiteral("app.interview.start"));

        QCOMPARE(state.current()->id, QStringLiteral("q1"));
        awaitTask(state.askPressed());
        QVERIFY(
            spinUntil([&] { return _service->requestsTo("POST", _stand->base() + "/questions/q1/ask").size() == 1; }));
        _mic->play(_speech);
        // Waits for an amount of captured answer, not for a fixed time, because the sample plays
        // in real time and the sound server needs a while to deliver it.
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 48000; }, 20000));
        // The test checks the difference to this value, so it holds whatever the counter stood at
        // before.
        const int sentBefore = TranscribeQueue::instance()->answersSent();
        awaitTask(state.answerDone());
        QCOMPARE(TranscribeQueue::instance()->jobs().size(), 1);
        const JobRef answer = TranscribeQueue::instance()->jobs().first();
        QCOMPARE(answer->questionId, QStringLiteral("q1"));
        QCOMPARE(answer->kind, JobKind::answer);
        // As soon as the answer is queued its question moves from the pending list to the ones in
        // flight, so the user can go on with q2 while q1 is still being transcribed.
        QCOMPARE(ids(state.inFlight()), QStringList{"q1"});
        QCOMPARE(ids(state.pending()), QStringList{"q2"});
        QVERIFY(spinUntil([&] { return answer->status == JobStatus::done; }, 30000));
        QCOMPARE(TranscribeQueue::instance()->answersSent(), sentBefore + 1);
        const QList<RecordedRequest> answers = _service->requestsTo("POST", _stand->base() + "/questions/q1/answer");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().json()["text"].toString(), QStringLiteral("Наши клиенты — кофейни."));
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/recordings").size(), 1);
        QVERIFY(state.thinking());
        // A local job stays in the answering map: the question stays in flight
        // until the service says it is answered.
        QCOMPARE(ids(state.inFlight()), QStringList{"q1"});
        QJsonObject next = InterviewStandIn::demoInterview();
        next.insert("questions",
                    QJsonArray{InterviewStandIn::question("q1", "Кто ваши клиенты?", "answered"),
                               InterviewStandIn::question("q2", "Сколько точек?", "asked")});
        // The new state is in place before the event is pushed, because the event makes the tab
        // reload and that reload has to find q1 answered.
        _stand->interview = next;
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return !state.thinking() && state.inFlight().isEmpty(); }));

        // An "asked" question opens a segment and posts nothing; finishing
        // while it is open stops both and queues only the full track.
        QCOMPARE(state.current()->id, QStringLiteral("q2"));
        awaitTask(state.askPressed());
        QCOMPARE(rec->phase(), AnswerPhase::recording);
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/q2/ask").size(), 0);
        // Makes sure the open segment holds some sound when finish() comes, so the missing second
        // answer job is due to finishing and not to an empty segment.
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 4096; }, 20000));
        // q1 is answered by now, and q2 still counts as unanswered although it has been asked.
        QCOMPARE(state.finishCount(), 1);
        awaitTask(state.finish());
        QVERIFY(!rec->recording());
        // The finished answer job stays in the queue's list, so the full track makes two. The
        // queue appends at the end while the tab lists the newest first, which is why the same job
        // is last in one and first in the other.
        QCOMPARE(TranscribeQueue::instance()->jobs().size(), 2);
        QCOMPARE(TranscribeQueue::instance()->jobs().last()->kind, JobKind::full);
        QCOMPARE(state.jobs().first()->kind, JobKind::full);
    }

    // The tab and a meeting's interview bar share the recorder: an answer
    // started for a question in one and ended in the other, where another
    // question is shown, goes out under the question it was started for.
    void answerKeepsItsQuestionAcrossViews_data()
    {
        QTest::addColumn<bool>("startedInTab");
        QTest::newRow("asked in the tab, ended in the bar") << true;
        QTest::newRow("asked in the bar, ended in the tab") << false;
    }
    void answerKeepsItsQuestionAcrossViews()
    {
        QFETCH(bool, startedInTab);
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        InterviewScreenState tab(project());
        ConferenceInterviewBarState bar(project());
        QVERIFY(spinUntil([&] { return tab.interview().has_value() && bar.interview().has_value(); }));
        awaitTask(tab.start());
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY2(rec->recording(), qPrintable(rec->error()));
        // The tab shows q1, the bar q2.
        bar.step(1);
        QCOMPARE(tab.current()->id, QStringLiteral("q1"));
        QCOMPARE(bar.current()->id, QStringLiteral("q2"));
        // Each view shows its own question, so the right id depends on where the answer was
        // started. The view that ends it shows the other question, and its id must not be used.
        const QString asked = startedInTab ? "q1" : "q2";
        if (startedInTab)
            awaitTask(tab.askPressed());
        else
            awaitTask(bar.askPressed());
        QCOMPARE(rec->phase(), AnswerPhase::recording);
        _mic->play(_speech);
        QVERIFY(spinUntil([&] { return rec->answerBytes() >= 48000; }, 20000));
        if (startedInTab)
            awaitTask(bar.answerDone());
        else
            awaitTask(tab.answerDone());
        QCOMPARE(TranscribeQueue::instance()->jobs().size(), 1);
        QCOMPARE(TranscribeQueue::instance()->jobs().first()->questionId, asked);
        QVERIFY(spinUntil(
            [&] {
                // The path carries the expected question id, so an answer sent under the other
                // question does not match and the wait runs out.
                return _service->requestsTo("POST", _stand->base() + "/questions/" + asked + "/answer").size() == 1;
            },
            30000));
        awaitTask(tab.finish());
    }

    // Project B's tab during A's recording drives nothing and says so; a
    // tab of A opened again shows the running recording.
    void anotherProjectRecords()
    {
        SKIP_IF_REASON(_soundSkip);
        // Held by pointer so that it can be closed halfway through the test while the recorder
        // goes on.
        auto a = std::make_unique<InterviewScreenState>(project("p1"));
        QVERIFY(spinUntil([&] { return a->interview().has_value(); }));
        awaitTask(a->start());
        InterviewRecorder *rec = InterviewRecorder::instance();
        QVERIFY2(rec->recording(), qPrintable(rec->error()));
        // Gives p2 its own answers on the same service. It stands before the p2 state, whose
        // constructor loads at once, and as the earlier local it also outlives that state.
        InterviewStandIn other(*_service, "p2");
        InterviewScreenState b(project("p2"));
        QVERIFY(spinUntil([&] { return b.interview().has_value(); }));
        QVERIFY(b.recordingElsewhere());
        QVERIFY(!b.recordingHere());
        // Start, ask and finish are all pressed in the wrong project's tab. The checks after them
        // show that no answer segment opened, nothing was posted for p2 and p1's recording was not
        // stopped.
        awaitTask(b.start());
        awaitTask(b.askPressed());
        QCOMPARE(rec->phase(), AnswerPhase::none);
        QCOMPARE(_service->requestsTo("POST", other.base() + "/questions/*").size(), 0);
        awaitTask(b.finish());
        QVERIFY(rec->recording());
        QCOMPARE(rec->projectId(), QStringLiteral("p1"));

        // The port tells the rest of the program which project records.
        InterviewsService port;
        QVERIFY(port.recording("p1"));
        QVERIFY(!port.recording("p2"));
        QVERIFY(!port.kelraCall("p1"));

        // Closing the tab must not end the recording, which belongs to the shared recorder. A new
        // tab picks it up from there and says so at once, without waiting for its interview to
        // load.
        a.reset();
        QVERIFY(rec->recording());
        InterviewScreenState again(project("p1"));
        QVERIFY(again.recordingHere());
        QSignalSpy changed(&port, &Interviews::changed);
        awaitTask(rec->stop());
        // Exactly one notice for the stop: a listener that refreshes on each one would otherwise
        // do its work twice.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!port.recording("p1"));
    }

private:
    // Worked out on each call, because init() makes a new temporary folder for every test.
    QString scenario() const { return _dir->filePath("scenario"); }

    // Lives as long as the test object, unlike _dir, because the spoken sample in it is made once
    // and played by several tests.
    QTemporaryDir _files;
    std::unique_ptr<PrivateMic> _mic;
    // Empty means that sound works. Any other text is shown as the reason by the tests that
    // record.
    QString _soundSkip;
    QString _speech;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<InterviewStandIn> _stand;
    std::unique_ptr<TempSettings> _settings;
};

QTEST_GUILESS_MAIN(TstInterviewScreenState)
#include "tst_interview_screen_state.moc"
