/*
 * Hands the voice widgets to the rest of the program: a factory behind the VoiceViews port and a
 * maker of microphones for SpokenIdea. install() does both once, until a test reset clears its
 * flag.
 */
#include "ui/voice/voice_views_area.h"

#include "core/test_resets.h"
#include "ui/ports/voice_views.h"
#include "ui/voice/answer_player.h"
#include "ui/voice/dictation_button.h"
#include "ui/voice/idea_microphone.h"
#include "ui/voice/mic_silent_bar.h"

namespace {

bool installed = false;

class VoiceWidgets final : public VoiceViews
{
public:
    using VoiceViews::VoiceViews;

    QWidget *dictationButton(QWidget *parent, const QString &label, std::function<void(const QString &)> onText,
                             AudioFileHandler onAudioFile, std::function<void(bool)> onBusy) override
    {
        return new DictationButton(label, std::move(onText), std::move(onAudioFile), std::move(onBusy), parent);
    }
    QWidget *answerPlayer(QWidget *parent, const QString &projectId, const QString &questionId, bool compact) override
    {
        return new AnswerPlayer(projectId, questionId, compact, parent);
    }
    QWidget *micSilentBar(QWidget *parent) override { return new MicSilentBar(parent); }
};

} // namespace

void VoiceViewsArea::install()
{
    if (installed)
        return;
    installed = true;
    // The reset clears only the flag; the next install() then registers the port and the
    // microphone maker again.
    TestResets::add(QStringLiteral("voice views area"), [] { installed = false; });
    Ports::install<VoiceViews>(std::make_unique<VoiceWidgets>());
    // A maker, not an instance: each call yields a new IdeaMicrophone owned by the caller.
    SpokenIdea::setMicrophone([] { return std::make_unique<IdeaMicrophone>(); });
}
