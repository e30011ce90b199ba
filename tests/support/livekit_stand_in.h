#pragma once
// A one-room LiveKit server for the room client's tests. It serves the
// signalling web socket "/rtc/v1" (protocol 17): reads the join request from
// the address, answers with the room, the participant and the server, answers
// the client's offers with a GStreamer webrtcbin, trickles candidates both
// ways, answers pings, confirms published tracks and mutes, and brings in
// scripted remote participants. One client at a time. Runs on the thread it
// was made on; webrtcbin's callbacks are queued to it.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QWebSocket;
class QWebSocketServer;

class LiveKitStandIn : public QObject
{
    Q_OBJECT
public:
    struct Participant
    {
        QString identity;
        QString name;
        QString metadata;
        // Sends a pattern camera (only for participants in the room at the
        // join: it goes into the client's first video receive slot).
        bool camera = false;
    };
    struct Track
    {
        QString sid;
        QString cid;
        QString name;
        QString kind;   // "audio" or "video"
        QString source; // "microphone", "camera", "screen_share" or "unknown"
        bool muted = false;
    };

    explicit LiveKitStandIn(QObject *parent = nullptr);
    ~LiveKitStandIn() override;

    // Listens on the address (a port of its own); false when it cannot.
    bool listen(const QHostAddress &address);
    // "ws://address:port", what the client connects to.
    QString url() const;

    // A remote participant: in the room from the start, or joining after
    // the delay (on the Clock) counted from the client's join.
    void addParticipant(const Participant &participant, std::chrono::milliseconds after = {});
    void removeParticipant(const QString &identity);
    // The server ends the client's session.
    void endSession();
    // The connection breaks without a word; a client coming back is told
    // the session is over.
    void cutConnection();
    // Active speakers by identity (the client among them by its own).
    void setSpeakers(const QStringList &identities);
    // The room's metadata text and recording state.
    void updateRoom(const QString &metadata, bool recording);

    // The client's signalling requests so far, by kind ("join", "offer",
    // "trickle", "add_track", "mute", "leave", "ping_req", ...).
    QStringList requests() const { return _requests; }
    QList<Track> tracks() const { return _tracks; }
    // The client's own identity, from its token ("sub"), else "me".
    QString clientIdentity() const { return _identity; }
    int clientProtocol() const { return _protocol; }
    QString clientVersion() const { return _version; }
    bool connected() const { return _socket != nullptr; }

Q_SIGNALS:
    void requested(const QString &kind);
    void trackPublished(const LiveKitStandIn::Track &track);
    void trackMuted(const QString &sid, bool muted);
    // The client's media connection reached "connected".
    void mediaConnected();
    // RTP of a new stream of the client arrived ("audio" or "video").
    void mediaArrived(const QString &kind);
    void clientLeft();
    void clientGone();

private:
    struct Media;
    void onConnection();
    void onMessage(const QByteArray &message);
    void send(const std::string &encoded);
    void join(QWebSocket *socket);
    void answer(const QByteArray &sdp, quint32 id);
    void sendParticipant(const Participant &participant, bool gone);
    void dropClient();

    QWebSocketServer *_server;
    QWebSocket *_socket = nullptr;
    std::unique_ptr<Media> _media;
    QList<std::pair<Participant, std::chrono::milliseconds>> _scripted;
    QList<Participant> _present;
    QStringList _requests;
    QStringList _speakers;
    QList<Track> _tracks;
    QString _identity;
    QString _version;
    int _protocol = 0;
    int _session = 0;
    bool _refuseReturn = false;
};
