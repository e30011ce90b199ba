// The shared player on the private sound server of scripts/test: real
// paplay into a sink of this test, heard back by parec on its monitor; a
// stop ends the player's group; a newer playback is never cleared by the
// end of an older one; a player that fails gives way to the next; and the
// WAV duration table.
#include "core/test_resets.h"
#include "services/voice/audio_playback.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "ui/common/audio_player_bar.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>

#include <cmath>

namespace {
// Builds header fields byte by byte, lowest first, whatever the host's order: 16000 is 0x3E80 and
// becomes 80 3E 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}
// A PCM header with a "fmt " chunk, optional chunks before the data, and
// the data chunk's announced size.
QByteArray wav(quint32 byteRate, quint32 announced, qsizetype dataBytes, const QByteArray &before = {},
               quint16 channels = 1, quint32 rate = 16000, quint16 bits = 16)
{
    // These six fields add up to 2+2+4+4+2+2 = 16 bytes, the size written before them in the body.
    // The block size is channels * bits / 8, so 16-bit stereo gives 4.
    QByteArray fmt = le16(1) + le16(channels) + le32(rate) + le32(byteRate) + le16(channels * bits / 8) + le16(bits);
    // The announced size and the real number of data bytes are separate arguments, so a row can
    // make the header disagree with the file. With nothing in "before", the samples start at 12 +
    // 8 + 16 + 8 = 44.
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + before + "data" + le32(announced)
        + QByteArray(dataBytes, '\0');
    // The RIFF size counts what follows its own field, so it is the body alone, without these
    // first 8 bytes.
    return "RIFF" + le32(quint32(body.size())) + body;
}
// 16-bit PCM speech-like samples under a header that calls them 32-bit float.
QByteArray floatLabelled(int samples)
{
    QByteArray data;
    for (int i = 0; i < samples; ++i)
        data += le16(quint16(qint16(9000 * std::sin(i * 0.05) + (i % 5) * 17)));
    // Format tag 3 is IEEE float, and the other fields agree with that label: 4 bytes a sample,
    // 64000 bytes a second, 32 bits. Only the samples themselves are 16-bit.
    QByteArray fmt = le16(3) + le16(1) + le32(16000) + le32(64000) + le16(4) + le16(32);
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + "data" + le32(quint32(data.size())) + data;
    return "RIFF" + le32(quint32(body.size())) + body;
}
// A loud 440 Hz tone, 16 kHz mono.
QByteArray tone(int ms)
{
    // 16 samples make a millisecond at 16 kHz, so 800 ms is 12800 samples or 25600 bytes.
    const int samples = 16 * ms;
    QByteArray data;
    for (int i = 0; i < samples; ++i)
        data += le16(quint16(qint16(20000 * std::sin(2 * M_PI * 440 * i / 16000.0))));
    // The header announces the size of the samples, which are appended after it; 32000 is 16000
    // samples of 2 bytes.
    QByteArray out = wav(32000, quint32(data.size()), 0);
    return out + data;
}

// Answers the trimmed output of one pactl run, or an empty string when it can't start, takes over
// 20 s or exits non-zero. Callers read empty as failure, so this suits commands that print
// something, such as load-module with its index.
QString pactl(const QStringList &arguments)
{
    QProcess run;
    run.start(QStringLiteral("pactl"), arguments);
    if (!run.waitForFinished(20000) || run.exitCode() != 0)
        return {};
    return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}
} // namespace

// All tests share one player, one sink and one folder, so each has to leave the player idle and
// PATH as it was; cleanup() sees to both. Tests that need real sound check _skip first, the others
// run without a sound server.
class TstAudioPlayback : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir _dir;
    // Why the sound tests can't run; empty means that they can.
    QString _skip;
    QString _sink;
    // The index pactl printed for the loaded sink, needed to unload it; empty when there is no
    // sink.
    QString _module;
    // PATH as it was at the start; two tests replace it to control which players are found.
    QByteArray _path;

    // Writing the same name again replaces the content, which lets every duration row use "d.wav".
    // The file is closed on return, so its bytes are on disk before a caller hands the path to a
    // player.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QString script(const QString &folder, const QString &name, const QByteArray &body)
    {
        QDir().mkpath(folder);
        const QString path = folder + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n" + body);
        // Closed before anything runs it: Linux refuses to execute a file that is still open for
        // writing, and the text must be flushed first.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Child processes inherit this variable, and the tests find the running players by it
        // through process_probe::marked.
        qputenv("NOLVA_TEST_MARK", "audio-playback");
        _path = qgetenv("PATH");
        _skip = qEnvironmentVariable("NOLVA_TEST_PULSE_SKIP");
        // The first missing tool sets the reason and later ones leave it alone; a reason given by
        // the environment also stays.
        for (const char *tool : {"pactl", "paplay", "parec"})
            if (_skip.isEmpty() && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                _skip = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        if (!_skip.isEmpty())
            return;
        // A speaker of this test only: players started from here play into it.
        _sink = QStringLiteral("spk-%1").arg(QCoreApplication::applicationPid());
        // The process id in the sink's name keeps two runs on one server apart. The sink has the
        // rate and channel count of the test files.
        _module = pactl({"load-module", "module-null-sink", "sink_name=" + _sink, "rate=16000", "channels=1"});
        if (_module.isEmpty())
            _skip = "the sound server made no sink";
        else
            qputenv("PULSE_SINK", _sink.toUtf8());
    }
    void cleanupTestCase()
    {
        TestResets::resetAll();
        if (!_module.isEmpty())
            pactl({"unload-module", _module});
    }
    // Runs after a failed test too, where a minute-long file could still be playing. PATH is put
    // back here because a failing check returns from the test at once.
    void cleanup()
    {
        AudioPlayback::instance()->stop();
        qputenv("PATH", _path);
    }

    void durations_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("canonical 16 kHz mono") << wav(32000, 48000, 48000) << qint64(1500);
        // Rate, channels and bits still give 16000 * 1 * 2 = 32000 bytes a second, so the answer
        // stays 48000 / 32000 = 1.5 s.
        QTest::newRow("byte rate 0") << wav(0, 48000, 48000) << qint64(1500);
        // In this row and the next the announced size can't be used, and the 16000 bytes really
        // present count: half a second.
        QTest::newRow("size 0: what the file holds") << wav(32000, 0, 16000) << qint64(500);
        QTest::newRow("size past the end") << wav(32000, 0xFFFFFFFF, 16000) << qint64(500);
        // A chunk of odd size is followed by one pad byte that its size leaves out. This one takes
        // 8 + 3 + 1 = 12 bytes and moves the samples to 56; skipping only 11 would miss the "data"
        // tag by one byte.
        QTest::newRow("odd chunk and its pad")
            << wav(32000, 32000, 32000, QByteArray("LIST") + le32(3) + "abc" + QByteArray(1, '\0')) << qint64(1000);
        QTest::newRow("stereo 44.1 kHz") << wav(176400, 176400, 176400, {}, 2, 44100, 16) << qint64(1000);
        QTest::newRow("44 bytes") << wav(32000, 0, 0) << qint64(0);
        // Cut at 30 bytes, inside the fmt chunk, so there is no data chunk to measure.
        QTest::newRow("shorter than its header") << wav(32000, 100, 100).left(30) << qint64(0);
        QTest::newRow("not RIFF") << QByteArray("RIFX") + wav(32000, 100, 100).mid(4) << qint64(0);
    }
    void durations()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, ms);
        // Only the first 4096 bytes are passed, along with the full size, so the duration has to
        // come from the header and that size. The call on a real file below must agree.
        QCOMPARE(AudioPlayback::wavDurationOf(bytes.size(), bytes.left(4096)), ms);
        QCOMPARE(AudioPlayback::wavDuration(file("d.wav", bytes)), ms);
    }
    void noDataChunkStartsAt44()
    {
        // 36 bytes are the RIFF and fmt parts; the "data" tag and its size are cut off.
        QByteArray head = wav(32000, 0, 0).left(36);
        // The filler reaches past the 4096 bytes handed over, so no data chunk can be found there.
        // The file counts as 36 + 8 + 5000 + 32000 = 37044 bytes, less 44 is 37000, which at 32000
        // a second gives 1156 ms.
        head += "junk" + le32(5000) + QByteArray(5000, '\0');
        QCOMPARE(AudioPlayback::wavDurationOf(head.size() + 32000, head.left(4096)),
                 qint64((head.size() + 32000 - 44) * 1000 / 32000));
        QCOMPARE(AudioPlayback::wavDuration(_dir.filePath("absent.wav")), qint64(0));
    }

    void commandsTriedInOrder()
    {
        // A relative path goes in and each command must end in an absolute one, so a player can't
        // take a file name for an option.
        const auto commands = AudioPlayback::playCommands("rel/-x.wav");
        QCOMPARE(commands.size(), 4);
        QCOMPARE(commands.at(0).first(), QString("paplay"));
        QCOMPARE(commands.at(1).first(), QString("pw-play"));
        QCOMPARE(commands.at(2).mid(0, 2), (QStringList{"aplay", "-q"}));
        QCOMPARE(commands.at(3).mid(0, 5), (QStringList{"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet"}));
        for (const QStringList &command : commands)
            QVERIFY(command.last().startsWith('/'));
    }

    // The tone is heard on the sink's monitor, and the playback ends with the file.
    void playsIntoTheSpeaker()
    {
        if (!_skip.isEmpty())
            QSKIP(qPrintable(_skip));
        QProcess listener;
        // The listener must not carry the mark: it would count as a player, and the wait for no
        // marked process at the end would run out while it still listens.
        QProcessEnvironment unmarked = QProcessEnvironment::systemEnvironment();
        unmarked.remove("NOLVA_TEST_MARK");
        listener.setProcessEnvironment(unmarked);
        listener.start(
            "parec",
            {"--latency-msec=20", "-d", _sink + ".monitor", "--raw", "--format=s16le", "--rate=16000", "--channels=1"});
        QVERIFY(listener.waitForStarted());
        auto *playback = AudioPlayback::instance();
        const QString heard = file("tone.wav", tone(800));
        playback->toggle(heard);
        // The file is current as soon as toggle() returns; the process itself appears later, hence
        // the wait that follows.
        QVERIFY(playback->isPlaying(heard));
        QVERIFY(spinUntil([&] { return !process_probe::marked("audio-playback").isEmpty(); }, 10000));
        // A monitor just made may miss the first sound: the tone plays again
        // until it is heard.
        int loudest = 0;
        int plays = 1;
        // Reads what has arrived so far and keeps the loudest sample of all reads. 10000 is half
        // the tone's amplitude of 20000, far above silence.
        QVERIFY(spinUntil(
            [&] {
                const QByteArray got = listener.readAllStandardOutput();
                for (qsizetype i = 0; i + 1 < got.size(); i += 2)
                    loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(got.constData() + i))));
                // Replays only once the last run has ended, since toggling a file that still plays
                // would stop it. Five plays are the limit.
                if (loudest <= 10000 && playback->file().isEmpty() && plays < 5) {
                    playback->toggle(heard);
                    ++plays;
                }
                return loudest > 10000;
            },
            30000));
        QVERIFY(spinUntil([&] { return !playback->isPlaying(heard); }, 15000));
        // The process has to be gone as well, not just the state in the player.
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").isEmpty(); }));
        // parec records until it is ended, so it won't finish by itself.
        listener.kill();
        listener.waitForFinished();
    }

    void stopAndSupersede()
    {
        if (!_skip.isEmpty())
            QSKIP(qPrintable(_skip));
        auto *playback = AudioPlayback::instance();
        // A minute of silence, 1920000 bytes, outlasts the waits below, so a player that ends here
        // was stopped and did not simply run out.
        const QString a = file("a.wav", wav(32000, 32000 * 60, 32000 * 60));
        const QString b = file("b.wav", wav(32000, 32000 * 60, 32000 * 60));
        AudioPlayerBar bar(a, "Запись", 60000);
        // Starts A through the bar's own button, which ties the bar to the shared player; its
        // tooltip must then follow changes made elsewhere too.
        bar.findChild<QToolButton *>("audio.play")->click();
        QVERIFY(playback->isPlaying(a));
        QCOMPARE(bar.findChild<QToolButton *>("audio.play")->toolTip(), QString("Стоп"));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").size() == 1; }, 10000));
        // Kept so that the end of A's process can be told from B's, which runs under the same
        // mark.
        const qint64 first = process_probe::marked("audio-playback").first();
        // Another file: A's player ends, and A's end leaves B playing.
        playback->toggle(b);
        QVERIFY(playback->isPlaying(b));
        QVERIFY(!playback->isPlaying(a));
        QCOMPARE(bar.findChild<QToolButton *>("audio.play")->toolTip(), QString("Слушать"));
        QVERIFY(spinUntil([&] { return !process_probe::alive(first); }, 10000));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").size() == 1; }, 10000));
        // Checked again after A's process has died, because its late end is what could wrongly
        // clear B.
        QVERIFY(playback->isPlaying(b));
        // The same file: toggling stops it, toggling again plays it anew and
        // the stopped run leaves the new one current and stoppable.
        playback->toggle(b);
        QVERIFY(!playback->isPlaying(b));
        // Both runs now have the same path, so comparing paths can't tell the old run's end from
        // the new one's.
        playback->toggle(b);
        QVERIFY(playback->isPlaying(b));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").size() == 1; }, 10000));
        QVERIFY(playback->isPlaying(b));
        playback->stop();
        // stop() clears the current file at once, while the process may take a moment longer to
        // go.
        QVERIFY(playback->file().isEmpty());
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").isEmpty(); }, 10000));
    }

    // A player exiting 1 gives way to the next; one that plays ends the list.
    // A mislabelled header is mended before, also under an upper-case name.
    void fallsBackAfterAFailure()
    {
        const QString bin = _dir.filePath("bin");
        const QString log = _dir.filePath("players.log");
        QFile::remove(log);
        script(bin, "paplay", "echo paplay >> '" + log.toUtf8() + "'\nexit 1\n");
        // Logs its first argument too, which shows that the file's path directly follows the
        // command name.
        script(bin, "pw-play", "echo \"pw-play $1\" >> '" + log.toUtf8() + "'\nexit 0\n");
        // Would succeed if it were called; its absence from the log shows that the list ends at
        // the first success.
        script(bin, "aplay", "echo aplay >> '" + log.toUtf8() + "'\nexit 0\n");
        // Only the scripts can be found now. They get by with the shell's own echo and the
        // absolute /bin/sh, so they need nothing else from PATH.
        qputenv("PATH", bin.toUtf8());
        auto *playback = AudioPlayback::instance();
        const QString played = file("fallback.WAV", floatLabelled(8000));
        playback->toggle(played);
        QVERIFY(spinUntil([&] { return !playback->isPlaying(played); }, 10000));
        QFile read(log);
        QVERIFY(read.open(QIODevice::ReadOnly));
        // The whole log is compared, so a player run twice or out of order fails as well.
        QCOMPARE(QString::fromUtf8(read.readAll()), "paplay\npw-play " + played + "\n");
        QFile mended(played);
        QVERIFY(mended.open(QIODevice::ReadOnly));
        const QByteArray head = mended.read(44);
        // Offset 20 is the format tag and 34 the bits per sample. They went in as 3 and 32 and
        // must now read 1 and 16, in the file on disk.
        QCOMPARE(qFromLittleEndian<quint16>(head.constData() + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(head.constData() + 34), quint16(16));
    }

    void missingPlayersAndFilesEndIdle()
    {
        auto *playback = AudioPlayback::instance();
        int changes = 0;
        // Declared after the counter and so destroyed before it: the connection ends with this
        // object, and no later signal can write to a counter that is gone.
        QObject context;
        connect(playback, &AudioPlayback::changed, &context, [&] { ++changes; });
        playback->toggle(_dir.filePath("none.wav"));
        QVERIFY(spinUntil([&] { return changes > 0; }));
        QVERIFY(playback->file().isEmpty());
        // No player at all on the path.
        qputenv("PATH", _dir.filePath("empty").toUtf8());
        const QString kept = file("kept.wav", wav(32000, 3200, 3200));
        changes = 0;
        playback->toggle(kept);
        // At least two changes are expected, as the file becomes current and is given up again.
        // Waiting for idle alone could pass before any player was tried.
        QVERIFY(spinUntil([&] { return !playback->isPlaying(kept) && changes >= 2; }));
        QVERIFY(playback->elapsed() == std::chrono::milliseconds(0));
    }
};

// The test creates a widget, the player bar, so it needs the application object this macro sets
// up.
QTEST_MAIN(TstAudioPlayback)
#include "tst_audio_playback.moc"
