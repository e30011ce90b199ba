#pragma once
// Voice and meetings as the rest of the program uses them: speech to text
// of a recording, the repair of a recording's WAV header before upload,
// the transcription queue, and the project's peer-to-peer meeting with its
// signalling. Every member answers "nothing" by default. Emits changed()
// whenever a meeting, a conference room or the queue of some project
// changes. GUI thread only.
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

class Voice : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // The transcript of a WAV recording; reports progress fractions 0..1
    // when the engine can. Throws with the finished message on failure.
    virtual QCoro::Task<QString> transcribe(QString file, std::function<void(double)> progress) = 0;
    // Repairs a recording's mislabelled WAV header in place; never throws.
    virtual void repairRecording(const QString &file) { Q_UNUSED(file); }
    // A recording of the project waits to be transcribed.
    virtual bool transcriptionPending(const QString &projectId) const
    {
        Q_UNUSED(projectId);
        return false;
    }

    // ---- For the quit question ----
    // The interview recorder records.
    virtual bool recordingInterview() const { return false; }
    // A peer-to-peer conference or a conference room is joined.
    virtual bool inConference() const { return false; }
    // The transcription queue has work.
    virtual bool transcribing() const { return false; }

    // ---- The meeting ----
    // The project the joined meeting belongs to; empty when none is joined.
    virtual QString meetingProject() const { return {}; }
    // A signalling frame of a project's channel; frames of other rooms are the meeting's to ignore.
    virtual void onMeetingSignal(const QString &type, const QJsonObject &frame)
    {
        Q_UNUSED(type);
        Q_UNUSED(frame);
    }
    // A conference of the project is live, or the user is in its room.
    virtual bool conferenceLive(const QString &projectId) const
    {
        Q_UNUSED(projectId);
        return false;
    }

    // ---- Speech recognition on this computer (the settings panel) ----
    struct LocalSpeech
    {
        // "idle", "installing", "downloadingModel", "ready" or "failed".
        QString phase = QStringLiteral("idle");
        // 0..1; -1 while the amount is not measurable.
        double progress = 0;
        QString error;
        // The last lines of the setup's output.
        QString log;
        // The found program and model, "" when not found.
        QString program;
        QString model;
    };
    virtual LocalSpeech localSpeech() { return {}; }
    // Installs the program and the model where missing; true when both are in place.
    virtual QCoro::Task<bool> installLocalSpeech() { co_return false; }

    // ---- The microphone (the settings panel) ----
    struct InputDevice
    {
        QString id;
        QString label;
    };
    // The audio inputs that can be recorded from, in the system's order.
    virtual QList<InputDevice> inputDevices() const { return {}; }
    struct MicCheckReport
    {
        bool ok = false;
        // The sentence for the user.
        QString text;
    };
    // Two seconds of sound from the input ("" for the default one), judged.
    virtual QCoro::Task<MicCheckReport> checkMicrophone(QString deviceId)
    {
        Q_UNUSED(deviceId);
        co_return MicCheckReport{};
    }
    // Opens the system's sound input settings; false when there are none to open.
    virtual bool openSoundSettings() { return false; }

Q_SIGNALS:
    // A signalling message of the meeting, for the channel of meetingProject().
    void meetingMessage(const QJsonObject &message);
};
