/*
 * Looks the port up afresh on each call, so both methods follow what the lookup gives at that
 * moment; the callbacks are moved on only when a port is there.
 */
#include "ui/common/dictation_hook.h"

#include "ui/ports/voice_views.h"

bool DictationButtons::available()
{
    return Ports::get<VoiceViews>() != nullptr;
}

QWidget *DictationButtons::create(QWidget *parent, const QString &label, std::function<void(const QString &)> onText,
                                  AudioFileHandler onAudioFile, std::function<void(bool)> onBusy)
{
    VoiceViews *views = Ports::get<VoiceViews>();
    return views ? views->dictationButton(parent, label, std::move(onText), std::move(onAudioFile), std::move(onBusy))
                 : nullptr;
}
