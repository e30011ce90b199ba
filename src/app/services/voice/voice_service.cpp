/*
 * Answers the voice port by forwarding to shared instances for interviews, the transcription
 * queue, local Whisper and meetings, and to the speech, microphone and WAV routines. The
 * constructor folds their change signals into one changed(), so listeners learn only that
 * something moved and ask again for the state. The sole state kept here is the last seen interview
 * flag. The coroutines await through a CoGuard bound to this object.
 */
#include "services/voice/voice_service.h"

#include "core/async.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/sfu_conference.h"

#include "services/voice/interview_recorder.h"
#include "services/voice/mic_check.h"
#include "services/voice/speech_transcription.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/wav_tools.h"
#include "services/voice/whisper_engine.h"

VoiceService::VoiceService(QObject *parent) : Voice(parent)
{
    // The quit question learns when an interview starts or ends.
    connect(InterviewRecorder::instance(), &InterviewRecorder::changed, this, [this] {
        // Only a flip is passed on: idle to recording emits once, and further recorder signals
        // during the same interview emit nothing.
        if (recordingInterview() != _recordingSeen) {
            _recordingSeen = recordingInterview();
            Q_EMIT changed();
        }
    });
    connect(TranscribeQueue::instance(), &TranscribeQueue::changed, this, &Voice::changed);
    connect(Whisper::instance(), &Whisper::changed, this, &Voice::changed);
    // The meeting's frames go out on its project's socket.
    ConferenceService *conference = ConferenceService::instance();
    // A callback that is assigned, not a connected signal, so a later assignment takes the place
    // of this one.
    conference->send = [this](const QJsonObject &frame) { Q_EMIT meetingMessage(frame); };
    connect(conference, &ConferenceService::changed, this, &Voice::changed);
    connect(SfuConference::instance(), &SfuConference::changed, this, &Voice::changed);
}

bool VoiceService::inConference() const
{
    return ConferenceService::instance()->active() || SfuConference::instance()->active();
}

QString VoiceService::meetingProject() const
{
    const ConferenceService *conference = ConferenceService::instance();
    // Covers ConferenceService only. While just the SFU room is active, inConference() is true and
    // this is still empty.
    return conference->active() ? conference->projectId() : QString();
}

void VoiceService::onMeetingSignal(const QString &type, const QJsonObject &frame)
{
    ConferenceService *conference = ConferenceService::instance();
    // Nobody awaits the handling: this returns while the task may still be running.
    detach(conference->onSignal(type, frame), conference, QStringLiteral("conference signal"));
}

bool VoiceService::conferenceLive(const QString &projectId) const
{
    // Without this test an empty id would equal the empty meetingProject() of an idle program and
    // count as live.
    if (projectId.isEmpty())
        return false;
    const SfuConference *room = SfuConference::instance();
    return meetingProject() == projectId || (room->active() && room->projectId() == projectId);
}

bool VoiceService::transcriptionPending(const QString &projectId) const
{
    return TranscribeQueue::instance()->pendingFor(projectId);
}

bool VoiceService::transcribing() const
{
    return TranscribeQueue::instance()->busy();
}

bool VoiceService::recordingInterview() const
{
    return InterviewRecorder::instance()->recording();
}

QCoro::Task<QString> VoiceService::transcribe(QString file, std::function<void(double)> progress)
{
    const CoGuard guard(this);
    // The path is selected anew for each recording, before any transcription starts.
    auto selecting = Speech::select();
    const SpeechTranscription path = co_await guard(selecting);
    auto transcribing = Speech::transcribe(path, file, std::move(progress));
    QString text = co_await guard(transcribing);
    co_return text;
}

void VoiceService::repairRecording(const QString &file)
{
    Wav::repairMislabeledWav(file);
}

Voice::LocalSpeech VoiceService::localSpeech()
{
    // Indexed by the number of the WhisperPhase, so the order here must follow that enum; a number
    // past the end gives an empty phase.
    static const QStringList phases{QStringLiteral("idle"), QStringLiteral("installing"),
                                    QStringLiteral("downloadingModel"), QStringLiteral("ready"),
                                    QStringLiteral("failed")};
    Whisper *whisper = Whisper::instance();
    LocalSpeech state;
    state.phase = phases.value(int(whisper->phase()));
    state.progress = whisper->progress();
    state.error = whisper->error();
    state.log = whisper->log();
    // This and modelPath() are more than getters: they start the warm-up and may search the disk.
    state.program = whisper->binaryPath();
    state.model = whisper->modelPath();
    return state;
}

QCoro::Task<bool> VoiceService::installLocalSpeech()
{
    const CoGuard guard(this);
    auto installing = Whisper::instance()->install();
    const bool done = co_await guard(installing);
    co_return done;
}

QList<Voice::InputDevice> VoiceService::inputDevices() const
{
    QList<Voice::InputDevice> devices;
    // The leading :: picks the recorder's global type; a bare InputDevice in this class would name
    // the port's own.
    for (const ::InputDevice &device : InterviewRecorder::inputDevices())
        devices.append({device.id, device.label});
    return devices;
}

QCoro::Task<Voice::MicCheckReport> VoiceService::checkMicrophone(QString deviceId)
{
    const CoGuard guard(this);
    auto checking = MicCheck::run(deviceId);
    const MicCheckResult result = co_await guard(checking);
    // The explanation is filled in for every verdict, not only for failures.
    co_return MicCheckReport{result.verdict == MicVerdict::ok, MicCheck::explain(result)};
}

bool VoiceService::openSoundSettings()
{
    return !MicCheck::openSettings().isEmpty();
}
