/*
 * Captures 16-bit samples from a Qt audio input, appends them to a WAV file and reports their
 * loudness. start() creates the file with a placeholder header and opens the device, whose
 * readyRead signal then drives drain(). drain() feeds both the file and _peak, which emitLevel()
 * reports and clears on each timer tick. stop() takes the last samples, releases the device and
 * rewrites the header with the real sizes. The recorder reaches the rest of the program through
 * registerMicBackend().
 */
#include "services/voice/mic_recorder.h"

#include "core/clock.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QMediaDevices>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char *const noAccess = "Нет доступа к микрофону";

// Builds the 44-byte header of a PCM WAV file with 16-bit samples. One second of 16000 Hz mono is
// 32000 data bytes, which gives a RIFF size of 32036, a byte rate of 32000 and a frame size of 2.
QByteArray header(qint64 dataBytes, int rate, int channels)
{
    QByteArray out(44, '\0');
    char *p = out.data();
    const auto put32 = [](char *at, quint32 v) {
        // WAV numbers are little-endian, so the bytes are placed by hand whatever the host's
        // order: 32036 (0x7D24) becomes 24 7D 00 00.
        for (int i = 0; i < 4; ++i)
            at[i] = char((v >> (8 * i)) & 0xFF);
    };
    const auto put16 = [](char *at, quint16 v) {
        at[0] = char(v & 0xFF);
        at[1] = char(v >> 8);
    };
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. Without data it
    // stays 0, like the data size below.
    put32(p + 4, dataBytes ? quint32(36 + dataBytes) : 0);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, quint16(channels));
    put32(p + 24, quint32(rate));
    put32(p + 28, quint32(rate * channels * 2));
    put16(p + 32, quint16(channels * 2));
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, quint32(dataBytes));
    return out;
}

// The input with this id, the default input for ""; none when absent.
std::optional<QAudioDevice> findDevice(const QString &id)
{
    if (id.isEmpty()) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            return std::nullopt;
        return device;
    }
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        if (QString::fromUtf8(device.id()) == id)
            return device;
    return std::nullopt;
}

// Ids leave as UTF-8 text, the same conversion findDevice() compares with, so an id listed here
// can come back in RecorderConfig::deviceId.
QList<AudioInput> listInputs()
{
    QList<AudioInput> out;
    const QByteArray defaultId = QMediaDevices::defaultAudioInput().id();
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        out << AudioInput{QString::fromUtf8(device.id()), device.description(), device.id() == defaultId};
    return out;
}

// QAudioSource into our WAV writer.
class QtMicRecorder final : public MicRecorder
{
public:
    explicit QtMicRecorder(QObject *parent);
    ~QtMicRecorder() override;

    void start(const QString &path, const RecorderConfig &config) override;
    void pause() override;
    void resume() override;
    QString stop() override;

    // The source exists from a successful start() until stop(), so a paused recording still counts
    // as recording.
    bool recording() const override { return _source != nullptr; }
    bool paused() const override { return _paused; }
    qint64 bytesWritten() const override { return _bytes; }

private:
    void drain();
    void onState();
    void emitLevel();
    bool writeHeader(qint64 dataBytes);

    QAudioSource *_source = nullptr;
    // Belongs to _source and goes with it, so it is cleared together with _source and never
    // deleted here.
    QIODevice *_input = nullptr;
    std::unique_ptr<QFile> _file;
    QString _path;
    qint64 _bytes = 0;
    // The largest absolute sample since the last level tick, from 0 to 32768.
    int _peak = 0;
    bool _paused = false;
    int _rate = 16000;
    int _channels = 1;
    ClockTimer *_levelTimer = nullptr;
};

// Runs as a static initializer when the module is loaded, which is how the factory gets its
// functions. The comma expression only gives the call a value to initialize with.
[[maybe_unused]] const bool registered = (registerMicBackend({[](QObject *parent) -> std::unique_ptr<MicRecorder> {
                                                                  return std::make_unique<QtMicRecorder>(parent);
                                                              },
                                                              listInputs}),
                                          true);

} // namespace

QtMicRecorder::QtMicRecorder(QObject *parent) : MicRecorder(parent), _levelTimer(new ClockTimer(this))
{
    _levelTimer->setInterval(levelInterval);
    connect(_levelTimer, &ClockTimer::timeout, this, &QtMicRecorder::emitLevel);
}

QtMicRecorder::~QtMicRecorder()
{
    // Completes the header if a recording is still running; otherwise it does nothing.
    QtMicRecorder::stop();
}

void QtMicRecorder::start(const QString &path, const RecorderConfig &config)
{
    if (_source)
        throw std::runtime_error("Запись уже идёт");
    // Looked up before the file is created, so a missing device leaves no empty file behind.
    const std::optional<QAudioDevice> device = findDevice(config.deviceId);
    if (!device)
        throw std::runtime_error(noAccess);
    QAudioFormat format;
    format.setSampleRate(config.sampleRate);
    format.setChannelCount(config.channels);
    format.setSampleFormat(QAudioFormat::Int16);

    // A new file only: an existing recording is never written over.
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL fails when the path exists, O_NOFOLLOW refuses a symbolic link as the last component,
    // and 0600 limits access to the owner.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("Не удалось создать файл записи: " + std::string(std::strerror(errno)));
    _file = std::make_unique<QFile>();
    // AutoCloseHandle makes the QFile close the descriptor, but only once open() succeeds; on
    // failure it is still ours to close.
    if (!_file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        _file.reset();
        throw std::runtime_error("Не удалось создать файл записи");
    }
    _path = path;
    _bytes = 0;
    _peak = 0;
    _paused = false;
    _rate = config.sampleRate;
    _channels = config.channels;
    // Reserves the first 44 bytes, so the audio begins right behind them and stop() can fill in
    // the sizes in place.
    _file->write(header(0, _rate, _channels));

    _source = new QAudioSource(*device, format, this);
    connect(_source, &QAudioSource::stateChanged, this, &QtMicRecorder::onState);
    _input = _source->start();
    // Undoes everything when the device does not start, so recording() is false again. Removing
    // the path is right because the exclusive open above proved the file is our own.
    if (!_input || _source->error() != QAudio::NoError) {
        delete _source;
        _source = nullptr;
        _input = nullptr;
        _file.reset();
        QFile::remove(path);
        throw std::runtime_error(noAccess);
    }
    connect(_input, &QIODevice::readyRead, this, &QtMicRecorder::drain);
    _levelTimer->start();
}

void QtMicRecorder::drain()
{
    if (!_input || !_file)
        return;
    // Read even while paused, so that late data is discarded instead of reaching the file after
    // resuming.
    const QByteArray chunk = _input->readAll();
    if (chunk.isEmpty() || _paused)
        return;
    const char *p = chunk.constData();
    // Steps through whole 16-bit samples of all channels. Widening to int matters for -32768,
    // whose absolute value does not fit into qint16.
    for (qsizetype i = 0; i + 1 < chunk.size(); i += 2) {
        qint16 sample;
        std::memcpy(&sample, p + i, 2);
        _peak = std::max(_peak, std::abs(int(sample)));
    }
    _file->write(chunk);
    _bytes += chunk.size();
}

void QtMicRecorder::emitLevel()
{
    // Cleared on paused ticks too, so that sound from before a pause does not show up in a later
    // level.
    const int peak = _peak;
    _peak = 0;
    if (_paused)
        return;
    // A peak of 16384 is half of full scale, about -6 dBFS, and 32768 is 0. The floor of -160
    // stands in for silence, whose logarithm would be minus infinity.
    Q_EMIT level(peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -160.0);
}

void QtMicRecorder::onState()
{
    // Ordinary state changes, such as suspending, carry no error and are ignored. After an error
    // the source is kept, so stop() can still complete the file.
    if (!_source || _source->error() == QAudio::NoError)
        return;
    // The device is gone or broke off: keep what was written, pause.
    _paused = true;
    Q_EMIT failed(QStringLiteral("Микрофон отключился"));
}

void QtMicRecorder::pause()
{
    if (!_source || _paused)
        return;
    // Saves what was heard up to now. It must precede the flag, because drain() throws data away
    // while paused.
    drain();
    _paused = true;
    _source->suspend();
}

void QtMicRecorder::resume()
{
    if (!_source || !_paused)
        return;
    // After a device error the recording stays paused; it can only be stopped.
    if (_source->error() != QAudio::NoError)
        return;
    // Audio queued while suspended belongs to the pause.
    if (_input)
        _input->readAll();
    // Cleared before the source runs again, so the first new samples are written and not dropped.
    _paused = false;
    _source->resume();
}

bool QtMicRecorder::writeHeader(qint64 dataBytes)
{
    // Leaves the write position at byte 44, where further audio would overwrite the start of the
    // recording. It is therefore called only from stop(), after the last samples.
    if (!_file || !_file->seek(0))
        return false;
    const QByteArray head = header(dataBytes, _rate, _channels);
    return _file->write(head) == head.size() && _file->flush();
}

QString QtMicRecorder::stop()
{
    if (!_source)
        return {};
    _levelTimer->stop();
    if (!_paused)
        drain();
    // Disconnected first, so that shutting the source down cannot call back into onState() or
    // drain() halfway through.
    _source->disconnect(this);
    if (_input)
        _input->disconnect(this);
    _source->stop();
    delete _source;
    _source = nullptr;
    _input = nullptr;
    // The input is gone by now, so _bytes is final.
    writeHeader(_bytes);
    _file->close();
    _file.reset();
    _paused = false;
    return _path;
}
