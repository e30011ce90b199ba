#include "ui/voice/idea_microphone.h"

#include "services/voice/interview_recorder.h"
#include "services/voice/mic_recorder.h"

IdeaMicrophone::IdeaMicrophone(QObject *parent) : IdeaRecorder(parent), _mic(makeMicRecorder())
{
    connect(_mic.get(), &MicRecorder::level, this, [this](double dbfs) { _level = dbfs; });
    connect(_mic.get(), &MicRecorder::failed, this, &IdeaRecorder::failed);
}

IdeaMicrophone::~IdeaMicrophone() = default;

bool IdeaMicrophone::hasDevice() const
{
    // Without the media module there is no telling; starting says why.
    return MicRecorder::hasAccess() || !MicRecorder::missingReason().isEmpty();
}

void IdeaMicrophone::start(const QString &file)
{
    // A stored input that is no longer connected gives way to the default one.
    const std::optional<InputDevice> device = InterviewRecorder::mainDevice();
    _level.reset();
    _mic->start(file, InterviewRecorder::configFor(device ? device->id : QString()));
}

QCoro::Task<QString> IdeaMicrophone::stop()
{
    _level.reset();
    co_return _mic->stop();
}
