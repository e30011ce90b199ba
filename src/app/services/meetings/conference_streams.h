#pragma once
// The streams of the peer-to-peer meeting as the rest of the program sees
// them: the renderer of a stream, where media comes from, the capture and
// one connection per peer. The pipelines behind them (conference_media.h)
// live in the media module, libnolva_media.so: the factories below load it
// on first use and make its objects.
//
// Objects live on the GUI thread.
#include <QCoro/QCoroTask>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct ConferenceFanout;

// Holds the last frame of a stream and tells when it changes.
class ConferenceRenderer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QImage frame() const;
    bool hasFrame() const;
    int frames() const;
    void clear();
    // From any thread.
    void present(const QImage &image);

Q_SIGNALS:
    void frameChanged();

private:
    mutable QMutex _lock;
    QImage _frame;
    int _frames = 0;
};

// Where the meeting takes its media from.
struct ConferenceSources
{
    // GStreamer descriptions of the camera and the screen sources; empty
    // picks the platform's own (v4l2src; the screen picked in the desktop
    // portal under Wayland, else ximagesrc on $DISPLAY).
    QString camera;
    QString screen;
    // The PulseAudio source; empty is the default input.
    QString microphone;
    int width = 1280;
    int height = 720;
    int fps = 30;
    // Remote sound goes nowhere (tests).
    bool silentPlayback = false;
    // STUN servers as "host:port"; webrtcbin takes the first.
    QStringList stunServers;
};

// The capture pipelines.
class ConferenceCapture : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts what of the camera and the microphone this computer has and
    // can start; a meeting without them is watched and heard only. Throws
    // when the media module cannot run.
    virtual QCoro::Task<void> start() = 0;
    // Throws ScreenCastRefused when the user refused the portal's picker.
    virtual QCoro::Task<void> startScreen() = 0;
    virtual void stopScreen() = 0;
    virtual void stop() = 0;
    virtual void setCameraOn(bool on) = 0;
    virtual void setMicOn(bool on) = 0;
    virtual bool sharing() const = 0;
    // What start() got going.
    virtual bool hasCamera() const = 0;
    virtual bool hasMicrophone() const = 0;
    virtual std::shared_ptr<ConferenceFanout> fanout() const = 0;
    virtual const ConferenceSources &sources() const = 0;

Q_SIGNALS:
    // The system ended the screen capture (the portal closed its session).
    void screenEnded();
};

// One webrtcbin connection with its own pipeline.
class ConferenceLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Waits until the pipeline runs; throws when it does not.
    virtual QCoro::Task<void> start() = 0;
    // Makes a description, sets it as the local one and answers its text.
    virtual QCoro::Task<QString> createOffer() = 0;
    virtual QCoro::Task<QString> createAnswer() = 0;
    // Throws when the description does not apply.
    virtual QCoro::Task<void> setRemote(QString type, QString sdp) = 0;
    // A candidate's line index: the given one, else the line of `mid` in the remote description; -1 when unknown.
    virtual int lineOf(const QString &mid) const = 0;
    virtual void addCandidate(int line, const QString &candidate) = 0;
    // Sends the screen (true) or the camera (false) to this peer.
    virtual void sendScreen(bool screen) = 0;
    virtual bool sendingScreen() const = 0;
    virtual bool hasVideo() const = 0;
    virtual int audioBuffers() const = 0;
    virtual void close() = 0;

Q_SIGNALS:
    void candidate(int line, const QString &mid, const QString &text);
    void videoArrived();
};

// The capture of one join. Throws (a StateError with the reason) when the
// media module does not load.
std::unique_ptr<ConferenceCapture> makeConferenceCapture(ConferenceSources sources, ConferenceRenderer *preview,
                                                         QObject *parent = nullptr);
// A connection fed by a capture's fan-out. Throws like makeConferenceCapture
// and when the pipeline cannot be made.
std::unique_ptr<ConferenceLink> makeConferenceLink(std::shared_ptr<ConferenceFanout> fanout,
                                                   const ConferenceSources &sources, ConferenceRenderer *remote,
                                                   QObject *parent = nullptr);

// Loads the media module and initialises GStreamer once; false (with the
// reason) when the module, webrtcbin or a codec is missing.
bool conferenceMediaReady(QString *why = nullptr);

// What the media module registers as it loads.
struct ConferenceMediaFactories
{
    std::function<std::unique_ptr<ConferenceCapture>(ConferenceSources, ConferenceRenderer *, QObject *)> capture;
    std::function<std::unique_ptr<ConferenceLink>(std::shared_ptr<ConferenceFanout>, const ConferenceSources &,
                                                  ConferenceRenderer *, QObject *)>
        link;
    std::function<bool(QString *)> ready;
};
void registerConferenceMedia(ConferenceMediaFactories factories);
