// The spoken idea's recorder through Qt Multimedia, in the media module.
#include "core/async.h"
#include "core/signal_wait.h"
#include "ui/shell/spoken_idea.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioSource>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

#include <cmath>
#include <stdexcept>

namespace {

// The microphone through Qt Multimedia: a capture session writing WAV and,
// beside it, an audio source read for the level.
class QtIdeaRecorder final : public IdeaRecorder
{
public:
    // The recorder is a child object and is deleted later by the QObject base, so it is stopped
    // here while this object is still whole. SpokenIdea relies on this to end a running recording
    // by dropping the recorder.
    ~QtIdeaRecorder() override
    {
        stopLevel();
        if (_recorder)
            _recorder->stop();
    }

    bool hasDevice() const override { return !QMediaDevices::audioInputs().isEmpty(); }

    void start(const QString &file) override
    {
        // Without the GStreamer plug-ins Qt Multimedia can neither write WAV
        // nor build its recorder safely.
        if (!QMediaFormat(QMediaFormat::Wave).isSupported(QMediaFormat::Encode))
            throw std::runtime_error("в системе нет модулей GStreamer для записи WAV (пакеты gstreamer1.0-plugins-base "
                                     "и gstreamer1.0-plugins-good)");
        // The capture chain is built on the first start and reused, so errorOccurred is connected
        // once and an error is not reported twice.
        if (!_recorder) {
            _input = new QAudioInput(QMediaDevices::defaultAudioInput(), this);
            _session = new QMediaCaptureSession(this);
            _session->setAudioInput(_input);
            _recorder = new QMediaRecorder(this);
            _session->setRecorder(_recorder);
            connect(_recorder, &QMediaRecorder::errorOccurred, this,
                    [this](QMediaRecorder::Error, const QString &text) { Q_EMIT failed(text); });
        }
        QMediaFormat format(QMediaFormat::Wave);
        format.setAudioCodec(QMediaFormat::AudioCodec::Wave);
        _recorder->setMediaFormat(format);
        _recorder->setAudioSampleRate(16000);
        _recorder->setAudioChannelCount(1);
        _recorder->setAudioBitRate(128000);
        _recorder->setOutputLocation(QUrl::fromLocalFile(file));
        _recorder->record();
        // Catches an error that record() sets at once and turns it into the exception startRecord
        // expects; later errors arrive through failed. The level source starts only after this
        // check.
        if (_recorder->error() != QMediaRecorder::NoError)
            throw std::runtime_error(_recorder->errorString().toStdString());
        startLevel();
    }

    // Without an earlier start there is nothing to finish, and the empty result makes the caller
    // fall back to its planned name.
    QCoro::Task<QString> stop() override
    {
        const CoGuard guard(this);
        stopLevel();
        if (!_recorder)
            co_return QString();
        _recorder->stop();
        // The recorder finishes the file after it was told to stop.
        if (_recorder->recorderState() != QMediaRecorder::StoppedState) {
            // Returning earlier would let the caller read an unfinished WAV file. Ten seconds is
            // the limit given to the wait.
            auto stopped = waitForSignal(_recorder, &QMediaRecorder::recorderStateChanged, std::chrono::seconds(10));
            co_await guard(stopped);
        }
        if (_recorder->error() != QMediaRecorder::NoError)
            throw std::runtime_error(_recorder->errorString().toStdString());
        // The recorder's own location is returned, as it can differ from the requested one.
        co_return _recorder->actualLocation().toLocalFile();
    }

    // Reports the loudest sample since the previous call, as readAll empties what has gathered. A
    // 16-bit peak of 16384 is 0.5 of full scale and gives about -6 dBFS. A peak of 0, also from an
    // empty read, gives -160, since the logarithm of 0 is not finite.
    std::optional<double> levelDbfs() override
    {
        if (!_levelDevice || !_levelSource)
            return std::nullopt;
        const QByteArray data = _levelDevice->readAll();
        const QAudioFormat format = _levelSource->format();
        double peak = 0;
        if (format.sampleFormat() == QAudioFormat::Int16) {
            const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
            for (qsizetype i = 0; i < data.size() / 2; ++i)
                peak = qMax(peak, std::abs(samples[i]) / 32768.0);
        } else if (format.sampleFormat() == QAudioFormat::Float) {
            const auto *samples = reinterpret_cast<const float *>(data.constData());
            for (qsizetype i = 0; i < data.size() / 4; ++i)
                peak = qMax(peak, double(std::abs(samples[i])));
        }
        return peak > 0 ? 20.0 * std::log10(peak) : -160.0;
    }

private:
    void startLevel()
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        // Keeps the device's preferred rate and channels and asks only for 16-bit samples; if the
        // device refuses, its preferred format is taken whole, which is why levelDbfs also reads
        // floats.
        QAudioFormat format = device.preferredFormat();
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format))
            format = device.preferredFormat();
        stopLevel();
        _levelSource = new QAudioSource(device, format, this);
        // The returned device belongs to the source: it must not be deleted separately, and
        // stopLevel clears both pointers together.
        _levelDevice = _levelSource->start();
    }

    void stopLevel()
    {
        if (_levelSource)
            _levelSource->stop();
        delete _levelSource;
        _levelSource = nullptr;
        _levelDevice = nullptr;
    }

    QAudioInput *_input = nullptr;
    QMediaCaptureSession *_session = nullptr;
    QMediaRecorder *_recorder = nullptr;
    QAudioSource *_levelSource = nullptr;
    QIODevice *_levelDevice = nullptr;
};

// The comma expression registers the factory while the module's statics are initialised, which is
// what makeQtRecorder counts on after loading it. Each call of the lambda makes a new recorder.
[[maybe_unused]] const bool registered
    = (SpokenIdea::registerQtRecorder([] { return std::make_unique<QtIdeaRecorder>(); }), true);

} // namespace
