// Speaker tracks: the phrase slices, the private cache that keeps only
// whole files and answers a cached slice without a request, the suggested
// save name and a save that leaves an old file whole when it fails.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/standups/speaker_tracks.h"
#include "support/await.h"
#include "support/stand_in_service.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A mono 16-bit WAV of `seconds` of a tone, as the service cuts it.
QByteArray wav(double seconds)
{
    // One channel of 16-bit samples at 8000 a second: wav(2.0) gives 16000 samples, 32000 bytes of
    // data and a 44-byte header, so a file of 32044 bytes.
    const int rate = 8000;
    const int samples = int(seconds * rate);
    QByteArray data(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        // A square wave that changes sign every 20 samples, so one period is 40 samples, or 200 Hz
        // at this rate.
        const qint16 v = qint16(8000 * ((i / 20) % 2 ? 1 : -1));
        // WAV samples are stored low byte first; shifting keeps that order on any host.
        data[2 * i] = char(v & 0xFF);
        data[2 * i + 1] = char((v >> 8) & 0xFF);
    }
    QByteArray out("RIFF");
    const auto u32 = [&out](quint32 v) {
        for (int k = 0; k < 4; ++k)
            out.append(char((v >> (8 * k)) & 0xFF));
    };
    const auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples, hence 36 plus the data.
    u32(36 + data.size());
    out += "WAVEfmt ";
    // The format chunk is 16 bytes long: PCM (1), one channel (1), samples a second, bytes a
    // second, bytes a frame (2) and bits a sample (16). The byte rate is the sample rate times 2
    // because a mono frame takes two bytes.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(data.size());
    return out + data;
}

} // namespace

class TstSpeakerTracks : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    QTemporaryDir _runtime;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_runtime.isValid());
        // The XDG rules want a runtime folder that its owner alone can enter, and Qt checks the
        // permissions when it is asked for that location.
        QFile::setPermissions(_runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Set before the first fetch, since the cache test expects its files below this folder.
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
    }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The endpoint needs the address of a running service, so the override comes after
        // start().
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "t", "d"});
    }
    void cleanup()
    {
        // The override goes first, so that requests are no longer directed to a service about to
        // be destroyed.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        // A slice left here would answer the next test's fetch without a request and spoil its
        // count.
        QDir(_runtime.path() + "/nolva-tracks").removeRecursively();
    }

    void slices_data()
    {
        QTest::addColumn<QList<QJsonObject>>("lines");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // The phrase begins 10.0 s into its own track and at 100.0 s on the scale of at_s. In the
        // rows that use it the slice opens 0.2 s early, at 9.8.
        const QJsonObject a{{"track_id", "t1"}, {"track_at", 10.0}, {"at_s", 100.0}};
        QTest::newRow("last line: 8.6 s") << QList<QJsonObject>{a} << 0 << 9.8 << 18.4;
        // The next line comes after 0.5 s, yet the slice still lasts 2 s: 9.8 to 11.8.
        QTest::newRow("next 0.5 s later: 2 s")
            << QList<QJsonObject>{a, QJsonObject{{"at_s", 100.5}}} << 0 << 9.8 << 11.8;
        // Here the next line is 60 s away and the slice stops at 30 s: 9.8 to 39.8.
        QTest::newRow("a minute's gap: 30 s")
            << QList<QJsonObject>{a, QJsonObject{{"at_s", 160.0}}} << 0 << 9.8 << 39.8;
        // Opening 0.2 s before 0.1 would give a negative start, so 0.0 is expected; the end is
        // dur_s plus 0.6, which is 3.6.
        QTest::newRow("start 0") << QList<QJsonObject>{QJsonObject{
            {"track_id", "t1"}, {"track_at", 0.1}, {"dur_s", 3.0}}}
                                 << 0 << 0.0 << 3.6;
        // A next line without a time cannot bound the phrase, so the result equals that of the
        // last line.
        QTest::newRow("next without at_s") << QList<QJsonObject>{a, QJsonObject{{"text", "x"}}} << 0 << 9.8 << 18.4;
    }
    void slices()
    {
        QFETCH(QList<QJsonObject>, lines);
        QFETCH(int, index);
        QFETCH(double, start);
        QFETCH(double, end);
        QList<StandupLine> records;
        for (const QJsonObject &line : lines)
            records << StandupLine::fromJson(line);
        const PhraseSlice s = SpeakerTracks::slice(records, index);
        QCOMPARE(s.track, QString("t1"));
        // An absolute tolerance, because sums of decimal fractions are not exact in binary and a
        // relative comparison is of little use when 0.0 is expected.
        QVERIFY2(qAbs(s.start - start) < 1e-9, qPrintable(QString::number(s.start)));
        QVERIFY2(qAbs(s.end - end) < 1e-9, qPrintable(QString::number(s.end)));
        // The name holds both ends with one decimal, as in "t1-9.8-18.4.wav".
        QCOMPARE(SpeakerTracks::fileName("t1", s.start, s.end),
                 QString("t1-%1-%2.wav").arg(QString::number(start, 'f', 1), QString::number(end, 'f', 1)));
    }

    void tracksById()
    {
        // Four entries make two tracks: the number 7 is skipped, and the second "a" replaces the
        // speaker of the first without adding a track.
        const QJsonObject meeting{
            {"tracks",
             QJsonArray{QJsonObject{{"id", "a"}, {"speaker", "Анна"}}, 7, QJsonObject{{"id", "b"}},
                        QJsonObject{{"id", "a"}, {"speaker", "Анна 2"}}}}};
        const QList<SpeakerTrack> tracks = StandupMeeting::fromJson(meeting).tracks;
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks.first().speaker, QString("Анна 2"));
        const auto started = [](const QJsonObject &json) { return StandupMeeting::fromJson(json); };
        QCOMPARE(SpeakerTracks::suggestedName(started({{"started_at", "2026-03-05T07:00:00Z"}}), tracks.first()),
                 QString("Анна 2 2026-03-05.ogg"));
        // With neither a speaker nor a date the word "Дорожка" stands in for the speaker, and the
        // space before the missing date stays.
        QCOMPARE(SpeakerTracks::suggestedName(StandupMeeting(), tracks.at(1)), QString("Дорожка .ogg"));
        // A null start and a month without a day give no date either.
        QCOMPARE(SpeakerTracks::suggestedName(started({{"started_at", QJsonValue::Null}, {"scheduled_at", "2026-03"}}),
                                              tracks.at(1)),
                 QString("Дорожка .ogg"));
    }

    // The cache lies in the private runtime folder with the ids as plain
    // segments; a cached slice is answered without a request; a cut
    // download leaves nothing behind.
    void cache()
    {
        // The slash in the id "m/1" is escaped as %2F, both in the request and in the folder name,
        // so it cannot add a path segment.
        const QString audio = "/api/standups/m%2F1/tracks/t1/audio";
        _service->answer("GET", audio, StandInAnswer::bytes(200, wav(2.0), "audio/wav"));
        const QString path = awaitTask(SpeakerTracks::fetch("m/1", "t1", 9.8, 11.8));
        QCOMPARE(path, _runtime.path() + "/nolva-tracks/m%2F1/t1-9.8-11.8.wav");
        QCOMPARE(QFileInfo(path).size(), wav(2.0).size());
        const RecordedRequest first = _service->requestsTo("GET", audio).first();
        QCOMPARE(first.query.queryItemValue("format"), QString("wav"));
        // The request carries two decimals and the file name one: 9.80 against 9.8.
        QCOMPARE(first.query.queryItemValue("start"), QString("9.80"));
        QCOMPARE(first.query.queryItemValue("end"), QString("11.80"));
        // The same slice again gives the same path, and the request count below stays at 1.
        QCOMPARE(awaitTask(SpeakerTracks::fetch("m/1", "t1", 9.8, 11.8)), path);
        QCOMPARE(_service->requestsTo("GET", audio).size(), 1);

        // The whole track would be 480044 bytes, but the connection ends after 1000. The call
        // without bounds asks for another file than the cached slice, so it has to go to the
        // service.
        StandInAnswer cut = StandInAnswer::bytes(200, wav(30.0), "audio/wav");
        cut.fault = StandInAnswer::Fault::CutAfterBytes;
        cut.cutAfter = 1000;
        _service->answer("GET", audio, cut);
        bool failed = false;
        try {
            awaitTask(SpeakerTracks::fetch("m/1", "t1"));
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
        // Hidden files are listed too, so a partial download under a dotted name would also show
        // up.
        const QStringList left = QDir(_runtime.path() + "/nolva-tracks/m%2F1").entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{"t1-9.8-11.8.wav"});
    }

    // A failed save keeps the user's old file whole.
    void save()
    {
        QTemporaryDir target;
        const QString file = target.path() + "/Анна.ogg";
        // This object is opened by name anew for each check, so it reads whatever lies at the path
        // after a save.
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old recording");
        old.close();
        const QString audio = "/api/standups/m1/tracks/t1/audio";
        StandInAnswer cut = StandInAnswer::bytes(200, QByteArray(50000, 'x'), "audio/ogg");
        cut.fault = StandInAnswer::Fault::CutAfterBytes;
        cut.cutAfter = 100;
        _service->answer("GET", audio, cut);
        bool failed = false;
        try {
            awaitTask(SpeakerTracks::save("m1", "t1", file));
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old recording"));
        old.close();
        // The same save now succeeds, which shows that the earlier failure does not block a retry
        // and that an existing file is replaced.
        _service->answer("GET", audio, StandInAnswer::bytes(200, QByteArray("OggS new"), "audio/ogg"));
        awaitTask(SpeakerTracks::save("m1", "t1", file));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("OggS new"));
        // Saving asks for Ogg, whereas fetch() asks for WAV.
        QCOMPARE(_service->requestsTo("GET", audio).last().query.queryItemValue("format"), QString("ogg"));
        QCOMPARE(target.path(), QFileInfo(file).absolutePath());
    }

    // The file written holds Ogg under an Ogg name, whatever name was typed.
    void savedNameMatchesItsFormat_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("suggested") << "Анна 2026-03-05.ogg"
                                   << "Анна 2026-03-05.ogg";
        // The extension is matched without regard to case, so nothing is added.
        QTest::newRow("capitals") << "Анна.OGG"
                                  << "Анна.OGG";
        QTest::newRow("no extension") << "Анна"
                                      << "Анна.ogg";
        // A foreign extension is kept as part of the name and ".ogg" follows it.
        QTest::newRow("another extension") << "Анна.mp3"
                                           << "Анна.mp3.ogg";
        // What counts is the end of the name, not an ".ogg" somewhere inside.
        QTest::newRow("ogg inside the name") << "Анна.ogg.txt"
                                             << "Анна.ogg.txt.ogg";
    }
    void savedNameMatchesItsFormat()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QTemporaryDir target;
        _service->answer("GET", "/api/standups/m1/tracks/t1/audio",
                         StandInAnswer::bytes(200, QByteArray("OggS track"), "audio/ogg"));
        const QString path = awaitTask(SpeakerTracks::save("m1", "t1", target.filePath(chosen)));
        // The caller gets the path really written, which can differ from the chosen one.
        QCOMPARE(path, target.filePath(written));
        // Exactly one file: neither a partial one nor a second under the typed name.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{written});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("OggS track"));
    }
};

QTEST_GUILESS_MAIN(TstSpeakerTracks)
#include "tst_speaker_tracks.moc"
