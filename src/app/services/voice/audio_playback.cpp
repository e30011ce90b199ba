/*
 * Plays one audio file at a time through an external player process and works out WAV playing
 * times. A call to play() first stops the current playback, then tries the commands of
 * playCommands() in turn until one succeeds. The generation counter connects the parts: clear()
 * and play() both advance it, so a play() still waiting for its process can tell that it was
 * stopped or replaced and must leave the shared state alone.
 */
#include "services/voice/audio_playback.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/voice/wav_tools.h"

#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;

AudioPlayback::AudioPlayback() = default;

AudioPlayback *AudioPlayback::instance()
{
    static AudioPlayback *playback = [] {
        TestResets::add(QStringLiteral("audio playback"), &AudioPlayback::resetForTests);
        auto *p = new AudioPlayback();
        // Registers a stop for program exit, so that a player process is not left running after
        // the program.
        ExitGuard::instance()->registerFinal(
            QStringLiteral("audio playback"),
            []() -> QCoro::Task<void> {
                AudioPlayback::instance()->stop();
                co_return;
            },
            1s);
        return p;
    }();
    return playback;
}

QList<QStringList> AudioPlayback::playCommands(const QString &file)
{
    // An absolute path: a name starting with "-" is never read as an option.
    const QString path = QFileInfo(file).absoluteFilePath();
    return {{QStringLiteral("paplay"), path},
            {QStringLiteral("pw-play"), path},
            {QStringLiteral("aplay"), QStringLiteral("-q"), path},
            {QStringLiteral("ffplay"), QStringLiteral("-nodisp"), QStringLiteral("-autoexit"),
             QStringLiteral("-loglevel"), QStringLiteral("quiet"), path}};
}

void AudioPlayback::toggle(const QString &file)
{
    if (isPlaying(file)) {
        stop();
        return;
    }
    detach(play(file), this, QStringLiteral("audio playback"));
}

QCoro::Task<void> AudioPlayback::play(QString file)
{
    const CoGuard guard(this);
    stop();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        Q_EMIT changed();
        co_return;
    }
    // Runs before any player opens the file; the result is ignored, and playback is tried either
    // way.
    if (file.toLower().endsWith(QLatin1String(".wav")))
        (void)Wav::repairMislabeledWav(file);
    // For a first playback stop() moves the counter to 1 and this line to 2. A second play() moves
    // it to 4, so the first one wakes with 2, sees the difference and returns without clearing the
    // new playback.
    const quint64 mine = ++_generation;
    auto cancel = std::make_shared<ProcessCancel>();
    _file = file;
    _cancel = cancel;
    _startedAt = Clock::instance()->steady();
    _ticker = new ClockTimer(this);
    _ticker->setInterval(250ms);
    connect(_ticker, &ClockTimer::timeout, this, &AudioPlayback::changed);
    _ticker->start();
    Q_EMIT changed();
    for (const QStringList &command : playCommands(file)) {
        ProcessSpec spec;
        spec.program = command.first();
        spec.arguments = command.mid(1);
        spec.environment = ChildProcess::ownEnvironment();
        // A playback lasts as long as its player runs.
        spec.timeout = 24h;
        spec.cancel = cancel;
        spec.killGrace = 500ms;
        auto run = ChildProcess::run(spec);
        const ProcessOutcome outcome = co_await guard(run);
        // Checked before the outcome: a cancelled player has not succeeded either, and without
        // this the loop would start the next command after a stop.
        if (mine != _generation)
            co_return;
        if (outcome.ok())
            break;
    }
    if (mine != _generation)
        co_return;
    // Reached when a player finished or when every command failed; both leave the object idle.
    clear();
    Q_EMIT changed();
}

void AudioPlayback::clear()
{
    ++_generation;
    _file.clear();
    _startedAt = 0ms;
    delete _ticker;
    _ticker = nullptr;
    // The member is emptied before cancel() runs, so code reached from the cancellation finds no
    // playback left to cancel.
    if (auto cancel = std::exchange(_cancel, nullptr))
        cancel->cancel();
}

void AudioPlayback::stop()
{
    clear();
    Q_EMIT changed();
}

bool AudioPlayback::isPlaying(const QString &file) const
{
    // Compares the text as given to play(); another spelling of the same path does not match.
    return !file.isEmpty() && file == _file;
}

std::chrono::milliseconds AudioPlayback::elapsed() const
{
    return _file.isEmpty() ? 0ms : Clock::instance()->steady() - _startedAt;
}

qint64 AudioPlayback::wavDurationOf(qint64 fileLength, const QByteArray &header)
{
    const qsizetype n = header.size();
    // A plain header takes 44 bytes, and the fallback below reads the byte rate from bytes 28 to
    // 31, hence the minimum of 32.
    if (fileLength <= 44 || n < 32)
        return 0;
    if (!header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        return 0;
    // Little-endian fields; a field past the bytes at hand reads 0.
    const auto field = [&](qint64 o, int width) {
        qint64 v = 0;
        if (o < 0 || o + width > n)
            return v;
        for (int i = width - 1; i >= 0; --i)
            v = (v << 8) | uchar(header.at(o + i));
        return v;
    };
    const auto u16 = [&](qint64 o) { return field(o, 2); };
    const auto u32 = [&](qint64 o) { return field(o, 4); };
    qint64 byteRate = 0;
    bool rateFound = false;
    qint64 dataStart = -1;
    qint64 dataSize = 0;
    qint64 pos = 12;
    while (pos + 8 <= n) {
        const QByteArray id = header.mid(pos, 4);
        const qint64 size = u32(pos + 4);
        // The byte rate lies 8 bytes into the chunk's body, after its 8-byte head. If it is 0 it
        // is computed from channels, sample rate and bits: 2 * 44100 * (16 / 8) = 176400.
        if (id == "fmt " && n >= pos + 24) {
            rateFound = true;
            byteRate = u32(pos + 16);
            if (byteRate < 1)
                byteRate = u16(pos + 10) * u32(pos + 12) * (u16(pos + 22) / 8);
        } else if (id == "data") {
            dataStart = pos + 8;
            dataSize = size;
            break;
        }
        if (size == 0)
            break;
        // Chunks are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    if (!rateFound)
        byteRate = u32(28);
    if (byteRate == 0)
        return 0;
    if (dataStart < 0)
        dataStart = 44;
    // A zero or too large data size is replaced by what the file really holds. With 176444 bytes,
    // data at 44 and 176400 bytes a second, 176400 bytes remain and the result is 1000 ms.
    if (dataSize == 0 || dataStart + dataSize > fileLength)
        dataSize = fileLength - dataStart;
    if (dataSize <= 0)
        return 0;
    return dataSize * 1000 / byteRate;
}

qint64 AudioPlayback::wavDuration(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 length = file.size();
    const QByteArray head = file.read(4096);
    return wavDurationOf(length, head);
}

void AudioPlayback::resetForTests()
{
    instance()->stop();
}
