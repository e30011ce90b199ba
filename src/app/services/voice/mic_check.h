#pragma once
// A two-second test of an input: records a short WAV into the private
// recordings folder, measures its peak and says in one sentence whether the
// microphone is heard, silent, or failed. The test file never stays.
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

enum class MicVerdict { ok, silence, failed };

struct MicCheckResult
{
    MicVerdict verdict = MicVerdict::failed;
    double peak = 0;
    QString error;
    int percent() const;
};

class MicCheck
{
public:
    static constexpr std::chrono::seconds checkLength{2};
    // How much longer a device that delivers sound late is waited for.
    static constexpr std::chrono::seconds startAllowance{5};

    // Records two seconds of sound (on the installed clock) from the input
    // with this id ("" for the default one). Never throws.
    static QCoro::Task<MicCheckResult> run(QString deviceId);
    // The verdict of a measured peak.
    static MicCheckResult judge(double peak);
    static QString explain(const MicCheckResult &result);
    // Opens the system's sound input settings: the first of pavucontrol and
    // GNOME's sound panel found on the search path. The program started, or
    // "" when none is there. Never throws.
    static QString openSettings();
};
