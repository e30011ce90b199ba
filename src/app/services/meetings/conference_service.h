#pragma once
// The project meeting without a media server: one WebRTC connection to
// every other participant (a full mesh), signalled as JSON frames in the
// room "conf:<id>" of the project web socket. Frames go out through `send`
// (the voice port forwards them to the meeting project's socket); frames of
// the socket come in through onSignal.
//
// One instance; GUI thread only. changed() fires on every change of the
// joined state, the peers, the toggles and the error.
#include "services/meetings/conference_streams.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ConferencePeer
{
public:
    QString id;
    std::unique_ptr<ConferenceRenderer> renderer;
    std::unique_ptr<ConferenceLink> connection;
    bool hasVideo() const { return connection && connection->hasVideo(); }

private:
    friend class ConferenceService;
    bool remoteSet = false;
    // Candidates that came before the remote description.
    QList<std::pair<std::optional<int>, QString>> early;
    QList<QString> earlyMids;
};
using ConferencePeerPtr = std::shared_ptr<ConferencePeer>;

class ConferenceService : public QObject
{
    Q_OBJECT
public:
    static ConferenceService *instance();
    static void resetForTests();
    // Where media comes from (tests give a pattern camera and a test microphone).
    static void setSources(const ConferenceSources &sources);
    // The STUN servers of a fresh install, "host:port".
    static QStringList defaultStunServers();

    QCoro::Task<bool> join(QString projectId, QString conferenceId);
    QCoro::Task<void> leave();
    QCoro::Task<void> onSignal(QString type, QJsonObject frame);
    QCoro::Task<void> toggleMic();
    QCoro::Task<void> toggleCamera();
    QCoro::Task<void> toggleScreenShare();
    // One JPEG frame of the peer's video; none without video.
    QCoro::Task<std::optional<QByteArray>> captureFrom(QString peerId);

    bool active() const { return !_conferenceId.isEmpty(); }
    QString conferenceId() const { return _conferenceId; }
    QString projectId() const { return _projectId; }
    ConferenceRenderer *localRenderer() const { return _localRenderer; }
    // In the order their creation completed.
    QList<ConferencePeerPtr> peers() const { return _peers; }
    ConferencePeerPtr peer(const QString &id) const;
    QStringList pendingIds() const { return _pending.keys(); }
    bool micOn() const { return _micOn; }
    bool cameraOn() const { return _cameraOn; }
    bool sharing() const { return _sharing; }
    bool screenDenied() const { return _screenDenied; }
    QString error() const { return _error; }

    std::function<void(const QJsonObject &)> send;

Q_SIGNALS:
    void changed();

private:
    ConferenceService();
    QString room() const { return QStringLiteral("conf:") + _conferenceId; }
    void sendFrame(const QJsonObject &frame);
    QCoro::Task<void> connectTo(QString id, bool initiator);
    QCoro::Task<ConferencePeerPtr> peerFor(QString id);
    QCoro::Task<ConferencePeerPtr> create(QString id);
    QCoro::Task<void> apply(QString from, QJsonObject payload);
    QCoro::Task<void> disposePeers();
    void addCandidate(ConferencePeer &peer, std::optional<int> line, const QString &mid, const QString &candidate);
    void watchSocket();
    QCoro::Task<void> rejoin();
    void setSharing(bool on);
    // The system ended the screen capture.
    void onScreenEnded();

    QString _conferenceId;
    QString _projectId;
    ConferenceRenderer *_localRenderer;
    std::unique_ptr<ConferenceCapture> _capture;
    QList<ConferencePeerPtr> _peers;
    QHash<QString, QFuture<ConferencePeerPtr>> _pending;
    QSet<QString> _leftWhilePending;
    bool _micOn = true;
    bool _cameraOn = true;
    bool _sharing = false;
    bool _screenDenied = false;
    QString _error;
    QMetaObject::Connection _socketWatch;
    quint64 _session = 0; // bumps at every join and leave
};
