// The answer player and the silent-microphone strip offscreen, reached
// through the installed voice views: an answer still in the transcription
// queue plays from its own file without a request; a recording of the
// service is downloaded once and reused; of two recordings the last plays;
// the compact and full times; the one shared player between an answer and
// an audio bar.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/voice/answer_audio.h"
#include "services/voice/audio_playback.h"
#include "services/voice/transcribe_queue.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/audio_player_bar.h"
#include "ui/ports/voice_views.h"
#include "ui/voice/answer_player.h"
#include "ui/voice/voice_views_area.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// One second of 16 kHz mono silence.
QByteArray secondOfWav()
{
    const quint32 data = 32000;
    QByteArray out("RIFF");
    const auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    u32(36 + data);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.append("data");
    u32(data);
    out.append(QByteArray(data, '\0'));
    return out;
}

const QString recordings = QStringLiteral("/api/projects/p1/interview/recordings");

} // namespace

class TstVoicePlayers : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    QByteArray _path;

    AnswerPlayer *player(const QString &question, bool compact)
    {
        QWidget *made = Ports::get<VoiceViews>()->answerPlayer(nullptr, "p1", question, compact);
        auto *answer = qobject_cast<AnswerPlayer *>(made);
        if (answer)
            answer->show();
        return answer;
    }
    int downloads(const QString &id) const
    {
        return int(_service->requestsTo("GET", recordings + "/" + id + "/file").size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _path = qgetenv("PATH");
    }
    void init()
    {
        TestResets::resetAll();
        // Media folders of earlier runs would already hold the recordings.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        _service = std::make_unique<StandInService>();
        _service->start();
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}, {"interview_stt", "server"}});
        VoiceViewsArea::install();
    }
    void cleanup()
    {
        AudioPlayback::instance()->stop();
        qputenv("PATH", _path);
        Ports::remove<VoiceViews>();
        _settings.reset();
        _service.reset();
    }

    void queuedAnswerPlaysWithoutARequest()
    {
        const QString file = _dir.filePath("queued-answer.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(secondOfWav());
        out.close();
        // Its upload may fail; the file stays with the job.
        _service->answer("*", "/api/", 503, QJsonObject{{"detail", "нет"}});
        TranscribeJob job;
        job.projectId = "p1";
        job.file = file;
        job.questionId = "q1";
        job.questionText = "Кто ваши клиенты?";
        job.durationS = 1;
        TranscribeQueue::instance()->enqueue(job);
        QCOMPARE(AnswerAudio::local("q1"), std::optional<QString>(file));
        std::unique_ptr<AnswerPlayer> answer(player("q1", false));
        QVERIFY(answer);
        QTRY_VERIFY(!answer->loading());
        QCOMPARE(answer->path(), std::optional<QString>(file));
        QVERIFY(_service->requestsTo("GET", recordings).isEmpty());
        // Full: the time and the length show while idle.
        QCOMPARE(answer->findChild<QLabel *>("answer.time")->text(), QString("0:00 / 0:01"));
        QVERIFY(answer->findChild<QLabel *>("answer.time")->isVisibleTo(answer.get()));
        QVERIFY(answer->findChild<QProgressBar *>("answer.progress")->isVisibleTo(answer.get()));
        QTRY_VERIFY(!TranscribeQueue::instance()->busy());
    }

    void downloadedOnceAndReused()
    {
        _service->answer("GET", recordings, 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"id", 7}, {"kind", "full"}},
                                                 QJsonObject{{"id", 8}, {"kind", "answer"}, {"question_id", "q2"}}}}});
        _service->answer("GET", recordings + "/8/file", 200, secondOfWav(), "audio/wav");
        std::unique_ptr<AnswerPlayer> first(player("q2", true));
        QVERIFY(first->loading());
        QVERIFY(first->findChild<QWidget *>("answer.loading")->isVisibleTo(first.get()));
        QTRY_VERIFY(!first->loading());
        QVERIFY(first->path().has_value());
        QVERIFY(first->path()->endsWith("/answer-8.wav"));
        QCOMPARE(downloads("8"), 1);
        // Compact: no time while idle.
        QVERIFY(!first->findChild<QLabel *>("answer.time")->isVisibleTo(first.get()));
        QVERIFY(!first->findChild<QProgressBar *>("answer.progress")->isVisibleTo(first.get()));

        std::unique_ptr<AnswerPlayer> second(player("q2", false));
        QTRY_VERIFY(!second->loading());
        QCOMPARE(second->path(), first->path());
        QCOMPARE(_service->requestsTo("GET", recordings).size(), 1);
        // A fresh run finds the file in the media folder and does not fetch it again.
        AnswerAudio::resetForTests();
        std::unique_ptr<AnswerPlayer> third(player("q2", false));
        QTRY_VERIFY(!third->loading());
        QCOMPARE(third->path(), first->path());
        QCOMPARE(downloads("8"), 1);
    }

    void lastOfTwoRecordingsAndNone()
    {
        _service->answer(
            "GET", recordings, 200,
            QJsonObject{
                {"items",
                 QJsonArray{QJsonObject{{"id", "a1"}, {"kind", "answer"}, {"question_id", "q3"}}, "not an object",
                            QJsonObject{{"id", "a2"}, {"kind", "answer"}, {"question_id", "q3"}}}}});
        _service->answer("GET", recordings + "/a2/file", 200, secondOfWav(), "audio/wav");
        std::unique_ptr<AnswerPlayer> answer(player("q3", false));
        QTRY_VERIFY(!answer->loading());
        QVERIFY(answer->path().has_value());
        QVERIFY(answer->path()->endsWith("/answer-a2.wav"));
        QCOMPARE(downloads("a1"), 0);

        // No recording for the question: nothing shows.
        std::unique_ptr<AnswerPlayer> none(player("q-none", false));
        QTRY_VERIFY(!none->loading());
        QVERIFY(!none->path().has_value());
        QVERIFY(!none->findChild<QToolButton *>("answer.play")->isVisibleTo(none.get()));
    }

    // A failing download is no audio and is tried again next time.
    void failedDownloadIsRetried()
    {
        _service->answer(
            "GET", recordings, 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 9}, {"kind", "answer"}, {"question_id", "q4"}}}}});
        _service->answerSequence("GET", recordings + "/9/file",
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "нет"}}),
                                  StandInAnswer::bytes(200, secondOfWav(), "audio/wav")});
        std::unique_ptr<AnswerPlayer> first(player("q4", false));
        QTRY_VERIFY(!first->loading());
        QVERIFY(!first->path().has_value());
        std::unique_ptr<AnswerPlayer> second(player("q4", false));
        QTRY_VERIFY(!second->loading());
        QVERIFY(second->path().has_value());
    }

    // One player for the whole program: an answer started while a bar plays
    // turns the bar back to "play"; the compact time shows while playing.
    void answerAndBarShareThePlayer()
    {
        const QString bin = _dir.filePath("bin");
        QDir().mkpath(bin);
        QFile script(bin + "/paplay");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 60\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", bin.toUtf8() + ":" + _path);

        const QString barFile = _dir.filePath("bar.wav");
        QFile out(barFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(secondOfWav());
        out.close();
        _service->answer(
            "GET", recordings, 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 5}, {"kind", "answer"}, {"question_id", "q5"}}}}});
        _service->answer("GET", recordings + "/5/file", 200, secondOfWav(), "audio/wav");
        ManualClock clock;
        Clock::install(&clock);
        auto uninstall = qScopeGuard([] {
            AudioPlayback::instance()->stop();
            Clock::install(nullptr);
        });
        AudioPlayerBar bar(barFile, "Запись");
        bar.findChild<QToolButton *>("audio.play")->click();
        QCOMPARE(bar.findChild<QToolButton *>("audio.play")->toolTip(), QString("Стоп"));
        // Without a length the bar shows the running time alone.
        clock.advance(std::chrono::milliseconds(2250));
        QCOMPARE(bar.findChild<QLabel *>("audio.time")->text(), QString("0:02"));

        std::unique_ptr<AnswerPlayer> answer(player("q5", true));
        QTRY_VERIFY(!answer->loading());
        auto *play = answer->findChild<QToolButton *>("answer.play");
        QCOMPARE(play->toolTip(), QString("Послушать ответ"));
        play->click();
        QCOMPARE(play->toolTip(), QString("Остановить"));
        QCOMPARE(bar.findChild<QToolButton *>("audio.play")->toolTip(), QString("Слушать"));
        QVERIFY(answer->findChild<QLabel *>("answer.time")->isVisibleTo(answer.get()));
        // The player ends a moment after the sound: the answer shows at most its length.
        clock.advance(std::chrono::seconds(3));
        QCOMPARE(answer->findChild<QLabel *>("answer.time")->text(), QString("0:01 / 0:01"));
        play->click();
        QCOMPARE(play->toolTip(), QString("Послушать ответ"));
        QVERIFY(!answer->findChild<QLabel *>("answer.time")->isVisibleTo(answer.get()));
    }

    void silentStripOpensTheSettings()
    {
        std::unique_ptr<QWidget> strip(Ports::get<VoiceViews>()->micSilentBar(nullptr));
        QVERIFY(strip);
        QVERIFY(strip->findChild<QLabel *>("mic.silent.text")->text().startsWith("Микрофон молчит: запись идёт"));
        auto *settings = strip->findChild<QPushButton *>("mic.settings");
        QCOMPARE(settings->text(), QString("Открыть настройки"));
        // A host names the bar its own way; it keeps its red frame.
        strip->setObjectName("interview.mic-silent");
        strip->resize(600, 80);
        strip->show();
        const QImage look = strip->grab().toImage();
        const QColor edge = look.pixelColor(0, look.height() / 2);
        QVERIFY2(edge.red() > edge.green() + 60, qPrintable(edge.name()));
        // Without a sound panel on the path the click does nothing at all.
        qputenv("PATH", _dir.filePath("nothing").toUtf8());
        settings->click();
    }
};

QTEST_MAIN(TstVoicePlayers)
#include "tst_voice_players.moc"
