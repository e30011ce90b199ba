#pragma once
// The room client under SfuConference: one connection to a LiveKit room,
// the local participant's publications, the remote participants and the
// room's events. Operations throw std::exception whose what() is the
// failure's text (UTF-8); SfuConference puts it after its own prefix.
// GUI thread only.
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

enum class SfuSource { Microphone, Camera, ScreenShare };

struct SfuTrack
{
    QString sid;
    SfuSource source = SfuSource::Camera;
    // Subscription allowed and the track present.
    bool subscribed = false;
    bool muted = false;

    bool operator==(const SfuTrack &) const = default;
};

struct SfuParticipant
{
    QString identity;
    QString name;
    // Video publications (camera and screen share) in the client's order.
    QList<SfuTrack> videoTracks;
    // The microphone publication is muted.
    bool microphoneMuted = false;
    // Audio publications (the microphone, a screen share's sound).
    QList<SfuTrack> audioTracks = {};

    bool operator==(const SfuParticipant &) const = default;
};

class SfuRoom : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> connect(QString url, QString token) = 0;
    // Enabling a source without a publication creates and publishes its
    // track; disabling mutes the microphone or the camera and unpublishes
    // the screen share.
    virtual QCoro::Task<void> setSourceEnabled(SfuSource source, bool enabled) = 0;
    virtual SfuParticipant localParticipant() const = 0;
    virtual QList<SfuParticipant> remoteParticipants() const = 0;
    virtual bool isRecording() const = 0;
    virtual QString metadata() const = 0;
    // One frame of a remote video track, as JPEG bytes.
    virtual QCoro::Task<QByteArray> captureFrame(QString identity, QString trackSid) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> dispose() = 0;

Q_SIGNALS:
    void recordingChanged(bool recording);
    void metadataChanged(const QString &metadata);
    void activeSpeakersChanged(const QStringList &identities);
    void disconnected();
    // The screen share ended by itself (the system stopped the capture).
    void screenShareEnded();
    // Any other event: participants, tracks, mutes, frames.
    void roomEvent();
};

// Makes the room client of one join; none when no client is at hand.
using SfuRoomFactory = std::function<std::unique_ptr<SfuRoom>()>;
