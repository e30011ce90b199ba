#pragma once
// Plain routines over RIFF/WAVE recordings: the repair of a header that
// calls 16-bit PCM samples 32-bit float, the peak level, and a copy with a
// second of silence appended. No state; none of them throws. All offsets
// are 64-bit and every chunk walk advances, so foreign or damaged files
// answer false or none.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace Wav {

// A peak below this counts as a silent recording.
constexpr double silentPeak = 0.004;

// Rewrites in place the format chunk of a recording labelled 32-bit float
// whose data are 16-bit PCM, to PCM 16-bit mono 16 kHz; true when rewritten.
bool repairMislabeledWav(const QString &file);
// Whether sample bytes are not float audio: fewer than half of the 32-bit
// values are finite, within ±1 and zero or above 1e-7 in magnitude.
bool looksLikeNotFloat(const QByteArray &bytes);
// The loudest sample of a 16-bit PCM WAV as 0..1; none when the file is not one.
std::optional<double> wavPeakLevel(const QString &file);
// A copy of the file with one second of silence appended, in the private
// recordings folder; none when the file cannot be padded or written. The
// silence is at most as long as the data, or one second of 48 kHz stereo
// float when that is more: a header's byte rate alone cannot make it huge.
std::optional<QString> wavWithTrailingSilence(const QString &file);

// The private per-user folder (0700) that holds recordings and their copies;
// created when missing. Empty when it cannot be made private.
QString privateFolder();

struct Prepared
{
    std::optional<double> peak;
    QString paddedCopy; // "" when none was made (silent or not paddable)
};
// Repair, peak level, and the padded copy unless silent.
Prepared prepareRecording(const QString &file);
// The same on a worker thread, off the event loop.
QCoro::Task<Prepared> prepareRecordingInBackground(QString file);

} // namespace Wav
