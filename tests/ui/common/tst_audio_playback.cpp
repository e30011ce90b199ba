/*
 * Checks how long a WAV file is taken to last, which player commands are tried, and how playback
 * starts, stops and passes from one file to another. The duration tests build headers byte by byte
 * and need no sound. The playback test runs real players against a private pulseaudio server
 * started once in initTestCase(), and is skipped where that server cannot run. Players are
 * recognised by a mark in the environment they inherit. AudioPlayback is one shared instance, so
 * cleanup() stops it after each test.
 */
#include "core/test_resets.h"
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

namespace {
// WAV numbers are little-endian whatever the host is: 16 becomes the bytes 10 00 00 00.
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
    // Sixteen bytes in the order the format sets: PCM tag, channels, sample rate, byte rate, block
    // size, bits. By default the block is 1 * 16 / 8 = 2 bytes. The byte rate is the caller's, so
    // it may contradict the rest.
    QByteArray fmt = le16(1) + le16(channels) + le32(rate) + le32(byteRate) + le16(channels * bits / 8) + le16(bits);
    // `announced` and `dataBytes` are separate so that a header can lie about its data. With no
    // extra chunk the header is 44 bytes long in all.
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + before + "data" + le32(announced)
        + QByteArray(dataBytes, '\0');
    return "RIFF" + le32(quint32(body.size())) + body;
}
} // namespace

class TstAudioPlayback : public QObject
{
    Q_OBJECT
private:
    // Declared before the server process, so it is destroyed after it: the socket and the server's
    // home live in this folder.
    QTemporaryDir _dir;
    QProcess _pulse;
    // Empty when the server runs; otherwise the reason given by the skipped playback test.
    QString _pulseSkip;

    // The file is closed, and so fully written, when `f` goes out of scope on return.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A private sound server with a sink that plays into nothing, at the file's own pace.
        const QString pulse = QStandardPaths::findExecutable("pulseaudio");
        if (pulse.isEmpty() || QStandardPaths::findExecutable("paplay").isEmpty()) {
            _pulseSkip = "pulseaudio is not installed";
            return;
        }
        const QString socket = _dir.filePath("pulse.socket");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", _dir.path());
        env.insert("XDG_RUNTIME_DIR", _dir.path());
        env.insert("PULSE_RUNTIME_PATH", _dir.filePath("runtime"));
        // Off the session bus: a sound server already on it holds the name
        // a second one would need, and the second would exit.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        _pulse.setProcessEnvironment(env);
        _pulse.setProcessChannelMode(QProcess::MergedChannels);
        _pulse.start(pulse,
                     {"--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                      "--load=module-null-sink",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        // A started process is not yet a listening one, so the socket file is awaited for up to
        // ten seconds.
        if (!_pulse.waitForStarted() || !spinUntil([&] { return QFile::exists(socket); }, 10000)) {
            _pulseSkip = "pulseaudio did not start: " + QString::fromUtf8(_pulse.readAll());
            return;
        }
        // Set in the test's own environment for the players to inherit. The server started earlier
        // with its own copy, so it lacks the mark and is not counted among the players.
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        qputenv("NOLVA_TEST_MARK", "audio-playback");
    }
    void cleanupTestCase()
    {
        // The shared objects are reset while the server still runs; the server goes last.
        TestResets::resetAll();
        _pulse.kill();
        _pulse.waitForFinished();
    }
    void cleanup() { AudioPlayback::instance()->stop(); }

    void durations_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("ms");
        // Duration is data bytes over byte rate: 48000 * 1000 / 32000 = 1500 ms. In the next row
        // the rate of 0 cannot divide, and 16000 * 1 * 16 / 8 gives the same 32000.
        QTest::newRow("canonical 16 kHz mono") << wav(32000, 48000, 48000) << qint64(1500);
        QTest::newRow("byte rate 0") << wav(0, 48000, 48000) << qint64(1500);
        QTest::newRow("size 0: what the file holds") << wav(32000, 0, 16000) << qint64(500);
        QTest::newRow("size past the end") << wav(32000, 0xFFFFFFFF, 16000) << qint64(500);
        // The chunk is 3 bytes long and padded to 4. A reader that skipped just 3 would look for
        // "data" one byte too early.
        QTest::newRow("odd chunk and its pad")
            << wav(32000, 32000, 32000, QByteArray("LIST") + le32(3) + "abc" + QByteArray(1, '\0')) << qint64(1000);
        QTest::newRow("44 bytes") << wav(32000, 0, 0) << qint64(0);
        QTest::newRow("not RIFF") << QByteArray("RIFX") + wav(32000, 100, 100).mid(4) << qint64(0);
    }
    void durations()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, ms);
        // The first call sees the total size and at most 4096 bytes of the start, the second reads
        // the file; both must agree.
        QCOMPARE(AudioPlayback::wavDurationOf(bytes.size(), bytes.left(4096)), ms);
        QCOMPARE(AudioPlayback::wavDuration(file("d.wav", bytes)), ms);
    }
    void noDataChunkStartsAt44()
    {
        // The first 36 bytes end right before "data". The junk chunk runs past the 4096 bytes
        // handed over, so no data chunk is found and the sound is counted from byte 44: (5044 +
        // 32000 - 44) * 1000 / 32000 = 1156 ms.
        QByteArray head = wav(32000, 0, 0).left(36);
        head += "junk" + le32(5000) + QByteArray(5000, '\0');
        QCOMPARE(AudioPlayback::wavDurationOf(head.size() + 32000, head.left(4096)),
                 qint64((head.size() + 32000 - 44) * 1000 / 32000));
    }

    void commandsTriedInOrder()
    {
        const auto commands = AudioPlayback::playCommands("rel/-x.wav");
        QCOMPARE(commands.size(), 3);
        QCOMPARE(commands.at(0).first(), QString("pw-play"));
        QCOMPARE(commands.at(1).first(), QString("paplay"));
        QCOMPARE(commands.at(2).mid(0, 2), (QStringList{"aplay", "-q"}));
        // The relative path must come out absolute: an argument that begins with '/' cannot be
        // read as an option.
        QVERIFY(commands.at(1).last().startsWith('/'));
    }

    void playsToItsEndStopsTheGroupAndReplaces()
    {
        if (!_pulseSkip.isEmpty())
            QSKIP(qPrintable(_pulseSkip));
        auto *playback = AudioPlayback::instance();
        // Short: ends by itself.
        const QString shortFile = file("short.wav", wav(32000, 9600, 9600));
        // 9600 bytes at 32000 a second last 0.3 s. The player is first seen running, so that its
        // absence afterwards means an end and not a failure to start.
        playback->toggle(shortFile);
        QVERIFY(playback->playing(shortFile));
        QVERIFY(spinUntil([&] { return !process_probe::marked("audio-playback").isEmpty(); }, 10000));
        QVERIFY(spinUntil([&] { return !playback->playing(shortFile); }, 15000));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").isEmpty(); }));

        // Long: stop ends its player; B replaces A and A's end leaves B playing.
        const QString a = file("a.wav", wav(32000, 32000 * 60, 32000 * 60));
        const QString b = file("b.wav", wav(32000, 32000 * 60, 32000 * 60));
        AudioPlayerBar bar(a, "Запись", 60000);
        bar.findChild<QToolButton *>("audio.play")->click();
        QVERIFY(playback->playing(a));
        QCOMPARE(bar.findChild<QToolButton *>("audio.play")->toolTip(), QString("Стоп"));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").size() == 1; }, 10000));
        // The process id of A's player, kept to check that this very process ends.
        const qint64 first = process_probe::marked("audio-playback").first();
        playback->toggle(b);
        QVERIFY(playback->playing(b));
        QVERIFY(!playback->playing(a));
        QCOMPARE(bar.findChild<QToolButton *>("audio.play")->toolTip(), QString("Слушать"));
        QVERIFY(spinUntil([&] { return !process_probe::alive(first); }, 10000));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").size() == 1; }, 10000));
        // Asked again after A's process is gone: its late end must not clear the state that now
        // belongs to B.
        QVERIFY(playback->playing(b));
        // A second toggle of the file being played stops it.
        playback->toggle(b);
        QVERIFY(!playback->playing(b));
        QVERIFY(spinUntil([&] { return process_probe::marked("audio-playback").isEmpty(); }, 10000));
    }

    void missingFilePlaysNothing()
    {
        auto *playback = AudioPlayback::instance();
        int changes = 0;
        // Owns the connection and is destroyed before `changes`, so the lambda cannot touch the
        // counter after the test returns.
        QObject context;
        connect(playback, &AudioPlayback::changed, &context, [&] { ++changes; });
        playback->toggle(_dir.filePath("none.wav"));
        // The change signal is awaited first, since the failure may be reported later than
        // toggle() returns; then no file may be left as current.
        QVERIFY(spinUntil([&] { return changes > 0; }));
        QVERIFY(playback->file().isEmpty());
    }
};

QTEST_MAIN(TstAudioPlayback)
#include "tst_audio_playback.moc"
