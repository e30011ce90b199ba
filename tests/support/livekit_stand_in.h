#pragma once
// A one-room LiveKit server for the room client's tests. It serves the
// signalling web socket "/rtc/v1" (protocol 17): reads the join request from
// the address, answers with the room, the participant and the server, answers
// the client's offers with a GStreamer webrtcbin, trickles candidates both
// ways, answers pings, confirms published tracks and mutes, and brings in
// scripted remote participants with their feeds. The client makes every
// offer on its one connection: a feed goes into a receive slot of an
// offer, and when none is free the client is asked for more (a media
// sections requirement) and the feed goes into its next offer. One client
// at a time. Runs on the thread it was made on; webrtcbin's callbacks are
// queued to it.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QWebSocket;
class QWebSocketServer;
namespace livekit {
class ParticipantInfo;
}

class LiveKitStandIn : public QObject
{
    Q_OBJECT
public:
    struct Participant
    {
        QString identity;
        QString name;
        QString metadata;
        // Sends a pattern camera, "TR_<identity>" (320×240).
        bool camera = false;
        // Shares a pattern screen, "TR_<identity>_screen" (480×270).
        bool screenShare = false;
        // Speaks a sine tone, "TR_<identity>_tone" (its microphone).
        bool tone = false;
        int toneHz = 440;
    };
    enum class Feed { Camera, ScreenShare, Tone };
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

    // Listens on the address (a port of its own); false when it cannot. The
    // room client takes a plain ws:// address on loopback only: the tests
    // listen there, and the media still goes over the test network's
    // interfaces (ICE gathers no loopback candidates).
    bool listen(const QHostAddress &address);
    // "ws://address:port", what the client connects to.
    QString url() const;

    // A remote participant: in the room from the start, or joining after
    // the delay (on the Clock) counted from the client's join.
    void addParticipant(const Participant &participant, std::chrono::milliseconds after = {});
    void removeParticipant(const QString &identity);
    // A participant in the room starts sending the feed.
    void publish(const QString &identity, Feed feed);
    static QString trackSid(const QString &identity, Feed feed);
    // A participant's feed is muted or unmuted (its track info says so).
    void setMuted(const QString &identity, Feed feed, bool muted);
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
    // The client was asked for receive slots (media sections) for feeds
    // its offers had no room for.
    void mediaRequested(int audios, int videos);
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
    void fillParticipant(livekit::ParticipantInfo *info, const Participant &participant);
    // Queues the participant's feeds on the media connection.
    void startFeeds(const Participant &participant);
    void requestSlots();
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
    // ParticipantInfo.version, counted over all participants.
    quint32 _infoVersion = 0;
    QStringList _mutedTracks;
    bool _refuseReturn = false;
};
