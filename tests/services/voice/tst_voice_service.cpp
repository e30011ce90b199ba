// test-kind: widget
// The installed voice port against the loopback service: the dictation
// upload with its language and repaired header, its failures, and the
// spoken idea of the new-project dialog transcribed through it.
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/spoken_idea.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// 16-bit PCM speech under a header that calls it 32-bit float, as some
// recorders write it.
QByteArray floatLabelledSpeech(int samples = 8000)
{
    // The header takes 44 bytes, so the samples begin at offset 44. With the default 8000 samples
    // the RIFF size is 36 + 16000 = 16036 and the data size 16000; both are true, and only the
    // format fields lie.
    QByteArray out("RIFF");
    // Integers are copied as they lie in memory, so the fields come out in WAV order on a
    // little-endian machine.
    const auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    u32(36 + 2 * samples);
    out.append("WAVEfmt ");
    u32(16);
    // Tag 3 means float samples. The byte rate of 64000, the block of 4 bytes and the 32 bits
    // below agree with it, so nothing but the audio itself contradicts the label.
    u16(3);
    u16(1);
    u32(16000);
    u32(64000);
    u16(4);
    u16(32);
    out.append("data");
    u32(2 * samples);
    for (int i = 0; i < samples; ++i)
        u16(quint16(qint16(9000 * std::sin(i * 0.05) + (i % 5) * 17)));
    return out;
}

// Offsets 20 and 34 hold the low bytes of the format tag and of the bits per sample as long as fmt
// is the first chunk, as floatLabelledSpeech writes it. A missing upload part arrives here empty
// and counts as not repaired.
bool isRepairedPcm(const QByteArray &file)
{
    return file.size() > 44 && quint8(file[20]) == 1 && quint8(file[34]) == 16;
}

// Hands the dialog a recording that is already on disk.
struct FileRecorder : IdeaRecorder
{
    QString file;
    bool hasDevice() const override { return true; }
    // Nothing is written yet: the path is kept until stop() puts the speech there.
    void start(const QString &path) override { file = path; }
    QCoro::Task<QString> stop() override
    {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(floatLabelledSpeech());
        co_return QString(file);
    }
    std::optional<double> levelDbfs() override { return -20; }
};

// The constructor's order matters: the service runs before its address goes into the settings, and
// the voice port is installed last, when both exist. settings is declared after service and so is
// destroyed before it.
struct Fixture
{
    StandInService service;
    std::unique_ptr<TempSettings> settings;
    explicit Fixture(QVariantMap values = {})
    {
        service.start();
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 1}});
        service.answer("GET", "/api/workgroups", 200, QJsonObject{{"items", QJsonArray{}}});
        // insert replaces an existing key, so a test cannot choose its own server_url or token
        // through values.
        values.insert("server_url", service.url().toString());
        values.insert("token", "t");
        settings = std::make_unique<TempSettings>(values);
        VoiceArea::install();
    }
    QList<RecordedRequest> uploads() const { return service.requestsTo("POST", "/api/dictation/transcribe"); }
};

// Takes the first part of that name. A missing part gives an empty array, the same as a part
// without content.
QByteArray part(const RecordedRequest &request, const QByteArray &name)
{
    for (const RecordedRequest::Part &p : request.multipart())
        if (p.name == name)
            return p.content;
    return {};
}

// QVERIFY leaves a function by a plain return, which a helper with a result cannot use, so a
// failed write aborts the run here. The file is closed on return, before the caller uploads it.
QString writeRecording(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("take.wav");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(floatLabelledSpeech()) <= 0)
        qFatal("cannot write the recording");
    return path;
}

} // namespace

class TstVoiceService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }
    void cleanup()
    {
        // The dialog test's factory captures a raw recorder pointer, so it must not outlive that
        // test. QtTest runs cleanup after a failed test too.
        SpokenIdea::setRecorderFactory({});
        Ports::remove<Voice>();
    }

    // Whatever the settings prefer, this build has no local engine: the
    // service transcribes, in the language of the settings.
    void transcribesOnTheService_data()
    {
        QTest::addColumn<QString>("stt");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("server") << "server"
                                << "" << QByteArray("ru");
        QTest::newRow("local preferred") << "local"
                                         << "en" << QByteArray("en");
        QTest::newRow("unset") << ""
                               << "" << QByteArray("ru");
    }

    void transcribesOnTheService()
    {
        QFETCH(QString, stt);
        QFETCH(QString, language);
        QFETCH(QByteArray, sent);
        QVariantMap values;
        // An empty column leaves the key out instead of storing an empty string, so these rows
        // exercise the defaults: no language in the settings is sent as "ru".
        if (!stt.isEmpty())
            values.insert("interview_stt", stt);
        if (!language.isEmpty())
            values.insert("language", language);
        Fixture f(values);
        // The padding around the text must be gone from the result.
        f.service.answer("POST", "/api/dictation/transcribe", 200, QJsonObject{{"text", "  Привет, мир \n"}});
        QTemporaryDir dir;
        const QString file = writeRecording(dir);
        int reports = 0;
        Voice *voice = Ports::get<Voice>();
        QVERIFY(voice);
        QCOMPARE(awaitTask(voice->transcribe(file, [&reports](double) { ++reports; })), QStringLiteral("Привет, мир"));
        // The upload gives no progress: the callback passed to transcribe is not called even once.
        QCOMPARE(reports, 0);
        QCOMPARE(f.uploads().size(), 1);
        QCOMPARE(part(f.uploads().first(), "language"), sent);
        // The header was mended in place before the upload.
        QVERIFY(isRepairedPcm(part(f.uploads().first(), "file")));
        // Reading the recording back shows that the file on disk was changed, not just the bytes
        // that were sent.
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(isRepairedPcm(kept.readAll()));
    }

    void failuresCarryTheServiceText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing recognised") << 200 << QJsonObject{{"text", "  "}} << "Речь в записи не распознана";
        QTest::newRow("no text") << 200 << QJsonObject{{"other", 1}} << "Речь в записи не распознана";
        QTest::newRow("refused") << 503 << QJsonObject{{"detail", "Распознавание недоступно"}}
                                 << "Распознавание недоступно";
    }

    void failuresCarryTheServiceText()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, text);
        Fixture f;
        f.service.answer("POST", "/api/dictation/transcribe", status, answer);
        QTemporaryDir dir;
        QString caught;
        try {
            awaitTask(Ports::get<Voice>()->transcribe(writeRecording(dir), {}));
        } catch (...) {
            // If nothing is thrown, caught stays empty and the check below fails, because each row
            // expects a non-empty text.
            caught = CaughtError::fromException(std::current_exception()).text;
        }
        QVERIFY2(caught.contains(text), qPrintable(caught));
    }

    // The idea spoken into the new-project dialog goes to the service and
    // joins what was typed meanwhile; the port's change signal and typing
    // during the transcription disturb nothing.
    void spokenIdeaTranscribesThroughThePort()
    {
        Fixture f;
        f.service.answer("POST", "/api/dictation/transcribe",
                         StandInAnswer::json(200, QJsonObject{{"text", "Сказанная идея"}}, 300));
        auto *recorder = new FileRecorder;
        // The unique_ptr takes over the recorder, so the factory can serve one recording only; a
        // second call would give the same object two owners.
        SpokenIdea::setRecorderFactory([recorder] { return std::unique_ptr<IdeaRecorder>(recorder); });
        NewProjectDialog dialog;
        dialog.show();
        SpokenIdea *idea = dialog.spokenIdea();
        auto *edit = dialog.findChild<QPlainTextEdit *>("new-project.idea");
        auto *button = idea->findChild<QPushButton *>("new-project.record");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(idea->recording());
        QTest::mouseClick(button, Qt::LeftButton);
        // The second click ends the recording through a coroutine, so the transcription is waited
        // for rather than expected at once.
        QVERIFY(spinUntil([&] { return idea->transcribing(); }));
        Q_EMIT Ports::get<Voice>()->changed();
        edit->setFocus();
        QTest::keyClicks(edit, "Typed");
        QVERIFY(spinUntil([&] { return !idea->transcribing(); }));
        QVERIFY(!idea->transcriptionFailed());
        QCOMPARE(edit->toPlainText(), QStringLiteral("Typed\n\nСказанная идея"));
        // One upload in total: the change signal sent during the transcription did not start it
        // again.
        QCOMPARE(f.uploads().size(), 1);
        QVERIFY(isRepairedPcm(part(f.uploads().first(), "file")));
    }
};

QTEST_MAIN(TstVoiceService)
#include "tst_voice_service.moc"
