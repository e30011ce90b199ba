/*
 * Takes a short sample through a MicRecorder, reads the loudest level back from the finished WAV
 * and turns it into a verdict. run() drives the whole test and passes the measured peak to
 * judge(); explain() words the result for the user, using percent() for the level. openSettings()
 * stands apart: it starts a desktop sound panel and shares no state with the test.
 */
#include "services/voice/mic_check.h"

#include "core/child_process.h"
#include "core/clock.h"
#include "services/api/error_text.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/mic_recorder.h"
#include "services/voice/wav_tools.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>

int MicCheckResult::percent() const
{
    // The peak is a fraction of full scale: 0.256 gives 25.6 and shows as 26, while 1.2 is held at
    // 100.
    return std::clamp(int(std::lround(peak * 100)), 0, 100);
}

MicCheckResult MicCheck::judge(double peak)
{
    // A peak exactly at the threshold counts as heard; only a lower one is silence.
    return MicCheckResult{peak < Wav::silentPeak ? MicVerdict::silence : MicVerdict::ok, peak, {}};
}

QCoro::Task<MicCheckResult> MicCheck::run(QString deviceId)
{
    MicCheckResult result;
    QString file;
    auto recorder = makeMicRecorder();
    try {
        const QString folder = Wav::privateFolder();
        if (folder.isEmpty())
            throw std::runtime_error("Не удалось подготовить папку записей");
        file = folder + QStringLiteral("/nolva-mic-") + QString::number(Clock::instance()->nowMs())
            + QStringLiteral(".wav");
        // start() refuses an existing path, so the name carries the clock's milliseconds.
        recorder->start(file, InterviewRecorder::configFor(deviceId));
        co_await Clock::sleep(checkLength);
        // A device that is slow to start (a headset switching profiles, a
        // busy sound server) still gets its two seconds of sound.
        const qint64 wanted = qint64(InterviewRecorder::configFor(deviceId).sampleRate) * 2
            * std::chrono::duration_cast<std::chrono::seconds>(checkLength).count();
        // At 16000 Hz, wanted is 16000 * 2 bytes * 2 s = 64000. The count is polled every 100 ms,
        // at most 50 more times, so an input that delivers nothing ends the wait too.
        for (auto extra = std::chrono::milliseconds(0); recorder->bytesWritten() < wanted && extra < startAllowance;
             extra += std::chrono::milliseconds(100))
            co_await Clock::sleep(std::chrono::milliseconds(100));
        // Stopping writes the final sizes and closes the file, so it has to come before the file
        // is read back.
        recorder->stop();
        Wav::repairMislabeledWav(file);
        if (const std::optional<double> peak = Wav::wavPeakLevel(file))
            result = judge(*peak);
        else
            result = {MicVerdict::failed, 0, QStringLiteral("Файл проверки не читается — запись не получилась")};
    } catch (...) {
        result = {MicVerdict::failed, 0, CaughtError::fromException(std::current_exception()).text};
    }
    // After an exception the recording may still be running. Destroying the recorder ends it and
    // closes the file before the file is removed.
    recorder.reset();
    if (!file.isEmpty())
        QFile::remove(file);
    co_return result;
}

QString MicCheck::explain(const MicCheckResult &result)
{
    switch (result.verdict) {
    case MicVerdict::ok:
        return QStringLiteral("Микрофон слышно, уровень %1%.").arg(result.percent());
    case MicVerdict::silence:
        return QStringLiteral(
            "Микрофон молчит. Проверьте в настройках звука, что выбран нужный вход и он не выключен.");
    case MicVerdict::failed:
        // A failure leaves the switch for the closing return, the one sentence that carries the
        // error text.
        break;
    }
    return QStringLiteral("Записать не вышло: ") + result.error;
}

QString MicCheck::openSettings()
{
    const QProcessEnvironment env = ChildProcess::ownEnvironment();
    // Each row is a program followed by its arguments, in order of preference.
    const QList<QStringList> panels{{QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")},
                                    {QStringLiteral("gnome-control-center"), QStringLiteral("sound")}};
    for (const QStringList &panel : panels) {
        if (ChildProcess::resolveProgram(panel.first(), env).isEmpty())
            continue;
        ProcessSpec spec;
        spec.program = panel.first();
        spec.arguments = panel.mid(1);
        spec.environment = env;
        spec.marked = false; // the settings window outlives the question
        try {
            ChildProcess::startDetached(spec);
            return panel.first();
        } catch (...) {
            // A panel that is found but does not start ends the search; the next row is not tried.
            return {};
        }
    }
    return {};
}
