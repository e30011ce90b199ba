#pragma once
// The media side of the peer-to-peer meeting on GStreamer: one capture
// pipeline for the camera and the microphone (and one for the screen while
// it is shared) whose frames fan out into every peer's own pipeline, where an
// input selector before the VP8 encoder picks the camera or the screen and
// webrtcbin carries VP8 and Opus. Remote video is decoded into a renderer.
//
// Objects live on the GUI thread; GStreamer's threads reach them only through
// queued calls.
#include <QCoro/QCoroTask>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
struct ConferenceFanout;
class ScreenCast;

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
    explicit ConferenceCapture(ConferenceSources sources, ConferenceRenderer *preview, QObject *parent = nullptr);
    ~ConferenceCapture() override;

    // Throws with GStreamer's reason when the camera or the microphone does not start.
    QCoro::Task<void> start();
    // Throws ScreenCastRefused when the user refused the portal's picker.
    QCoro::Task<void> startScreen();
    void stopScreen();
    void stop();
    void setCameraOn(bool on);
    void setMicOn(bool on);
    bool sharing() const;
    std::shared_ptr<ConferenceFanout> fanout() const { return _fanout; }
    const ConferenceSources &sources() const { return _sources; }

Q_SIGNALS:
    // The system ended the screen capture (the portal closed its session).
    void screenEnded();

private:
    void onCastEnded();

    ConferenceSources _sources;
    ConferenceRenderer *_preview;
    std::shared_ptr<ConferenceFanout> _fanout;
    GstElement *_pipeline = nullptr;
    GstElement *_screen = nullptr;
    std::unique_ptr<ScreenCast> _cast;
};

// One webrtcbin connection with its own pipeline.
class ConferenceLink : public QObject
{
    Q_OBJECT
public:
    ConferenceLink(std::shared_ptr<ConferenceFanout> fanout, const ConferenceSources &sources,
                   ConferenceRenderer *remote, QObject *parent = nullptr);
    ~ConferenceLink() override;

    // Waits until the pipeline runs; throws when it does not.
    QCoro::Task<void> start();
    // Makes a description, sets it as the local one and answers its text.
    QCoro::Task<QString> createOffer();
    QCoro::Task<QString> createAnswer();
    // Throws when the description does not apply.
    QCoro::Task<void> setRemote(QString type, QString sdp);
    // A candidate's line index: the given one, else the line of `mid` in the remote description; -1 when unknown.
    int lineOf(const QString &mid) const;
    void addCandidate(int line, const QString &candidate);
    // Sends the screen (true) or the camera (false) to this peer.
    void sendScreen(bool screen);
    bool sendingScreen() const { return _screen; }
    bool hasVideo() const { return _hasVideo; }
    int audioBuffers() const;
    void close();

Q_SIGNALS:
    void candidate(int line, const QString &mid, const QString &text);
    void videoArrived();

private:
    QCoro::Task<QString> describe(bool offer);
    void onPad(GstPad *pad);
    void onDecoded(GstPad *pad);
    static QString midOf(GstElement *webrtc, bool local, int line);

    std::shared_ptr<ConferenceFanout> _fanout;
    ConferenceSources _sources;
    ConferenceRenderer *_remote;
    GstElement *_pipeline = nullptr;
    GstElement *_webrtc = nullptr;
    GstElement *_selector = nullptr;
    GstElement *_camSrc = nullptr;
    GstElement *_screenSrc = nullptr;
    GstElement *_micSrc = nullptr;
    GstPad *_camPad = nullptr;
    GstPad *_screenPad = nullptr;
    bool _screen = false;
    bool _hasVideo = false;
    std::shared_ptr<std::atomic<int>> _audio;
};

// Initialises GStreamer once; false (with the reason) when webrtcbin or a codec is missing.
bool conferenceMediaReady(QString *why = nullptr);
