#pragma once
// The application's one LiveKit room: joins it with the address and token
// the service handed out, publishes the microphone and the camera, keeps
// what the room view draws (participants, speakers, flags, the server
// video state from the room's metadata) and the last error text. One
// shared instance; changed() after every state change and every room
// event. GUI thread only.
#include "models/meeting_records.h"
#include "services/meetings/sfu_room.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class SfuConference : public QObject
{
    Q_OBJECT
public:
    // The participant identity the service gives the persona Kelra.
    static constexpr const char *kelraIdentity = "77456682-5351-6977-6685-47429133826d";

    static SfuConference *instance();
    static void resetForTests();
    // The maker of room clients; the default one finds the installed client.
    static void setRoomFactory(SfuRoomFactory factory);

    QCoro::Task<bool> join(QString projectId, QString conferenceId, QString token, QString url, bool withVideo = true);
    QCoro::Task<void> leave();
    QCoro::Task<void> toggleMic();
    QCoro::Task<void> toggleCamera();
    QCoro::Task<void> toggleScreenShare();
    // One JPEG frame of the participant's first subscribed video; none on failure.
    QCoro::Task<std::optional<QByteArray>> captureFrom(QString identity);

    bool active() const { return !_conferenceId.isEmpty() && _room; }
    SfuRoom *room() const { return _room.get(); }
    std::optional<SfuParticipant> me() const;
    QList<SfuParticipant> peers() const;
    bool kelraHere() const;

    QString conferenceId() const { return _conferenceId; }
    QString projectId() const { return _projectId; }
    QString error() const { return _error; }
    bool micOn() const { return _micOn; }
    bool cameraOn() const { return _cameraOn; }
    bool sharing() const { return _sharing; }
    bool recording() const { return _recording; }
    bool screenDenied() const { return _screenDenied; }
    QSet<QString> speakers() const { return _speakers; }
    bool kelraAvailable() const { return _kelraAvailable; }
    void setKelraAvailable(bool available);
    std::optional<ServerVideo> serverVideo() const { return _serverVideo; }

    // The server video state in a room's metadata: its "video" object, else none.
    static std::optional<ServerVideo> serverVideoOf(const QString &metadata);

Q_SIGNALS:
    void changed();
    // A join left the room of another conference (its id).
    void roomReleased(const QString &conferenceId);

private:
    // Flips `on` and tells the room; the change shows also when the room refuses.
    QCoro::Task<void> toggleSource(SfuSource source, bool &on);
    SfuConference() = default;
    void subscribe(SfuRoom *room);
    void unsubscribe();
    void onDisconnected();

    std::unique_ptr<SfuRoom> _room;
    bool _subscribed = false;
    QString _conferenceId;
    QString _projectId;
    QString _error;
    bool _micOn = true;
    bool _cameraOn = true;
    bool _sharing = false;
    bool _recording = false;
    bool _screenDenied = false;
    QSet<QString> _speakers;
    bool _kelraAvailable = false;
    std::optional<ServerVideo> _serverVideo;
};
