#pragma once
// The voice port of this program: speech to text through the chosen path
// and the repair of recordings' WAV headers. GUI thread only.
#include "services/ports/voice.h"

class VoiceService : public Voice
{
    Q_OBJECT
public:
    explicit VoiceService(QObject *parent = nullptr);

    QCoro::Task<QString> transcribe(QString file, std::function<void(double)> progress) override;
    void repairRecording(const QString &file) override;
    bool recordingInterview() const override;
    bool transcriptionPending(const QString &projectId) const override;
    bool transcribing() const override;
    LocalSpeech localSpeech() override;
    QCoro::Task<bool> installLocalSpeech() override;
    QList<Voice::InputDevice> inputDevices() const override;
    QCoro::Task<MicCheckReport> checkMicrophone(QString deviceId) override;
    bool openSoundSettings() override;
    bool inConference() const override;
    QString meetingProject() const override;
    void onMeetingSignal(const QString &type, const QJsonObject &frame) override;
    bool conferenceLive(const QString &projectId) const override;

private:
    bool _recordingSeen = false;
};
