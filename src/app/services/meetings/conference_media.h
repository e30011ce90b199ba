#pragma once
// The media side of the peer-to-peer meeting on GStreamer: one capture
// pipeline for the camera and the microphone (and one for the screen while
// it is shared) whose frames fan out into every peer's own pipeline, where an
// input selector before the VP8 encoder picks the camera or the screen and
// webrtcbin carries VP8 and Opus. Remote video is decoded into a renderer.
//
// Objects live on the GUI thread; GStreamer's threads reach them only through
// queued calls.
//
// The media module's implementations of the interfaces in
// conference_streams.h, under their names.
#include "services/meetings/conference_streams.h"

#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;
struct ConferenceFanout;
class ScreenCast;

namespace gst_conference {

// Hands a copy of buffer (zeroed when blank) to the live appsrc src, stamped
// with the running time of its pipeline now. A source that is not playing
// gets nothing: a buffer it held from before would be stamped against no
// base time (the clock's absolute time, hours ahead), and webrtcbin would
// hold the stream until then. False when nothing was handed over.
bool feed(GstElement *src, GstBuffer *buffer, bool blank);

// The capture pipelines.
class ConferenceCapture : public ::ConferenceCapture
{
public:
    explicit ConferenceCapture(ConferenceSources sources, ConferenceRenderer *preview, QObject *parent = nullptr);
    ~ConferenceCapture() override;

    // Starts the camera and the microphone that this computer has and that
    // start (either, or neither); throws only when GStreamer is not there.
    QCoro::Task<void> start() override;
    // Throws ScreenCastRefused when the user refused the portal's picker.
    QCoro::Task<void> startScreen() override;
    void stopScreen() override;
    void stop() override;
    void setCameraOn(bool on) override;
    void setMicOn(bool on) override;
    bool sharing() const override;
    bool hasCamera() const override { return _hasCamera; }
    bool hasMicrophone() const override { return _hasMicrophone; }
    std::shared_ptr<ConferenceFanout> fanout() const override { return _fanout; }
    const ConferenceSources &sources() const override { return _sources; }

private:
    void onCastEnded();

    ConferenceSources _sources;
    ConferenceRenderer *_preview;
    std::shared_ptr<ConferenceFanout> _fanout;
    GstElement *_pipeline = nullptr;
    GstElement *_screen = nullptr;
    bool _hasCamera = false;
    bool _hasMicrophone = false;
    std::unique_ptr<ScreenCast> _cast;
};

// One webrtcbin connection with its own pipeline.
class ConferenceLink : public ::ConferenceLink
{
public:
    ConferenceLink(std::shared_ptr<ConferenceFanout> fanout, const ConferenceSources &sources,
                   ConferenceRenderer *remote, QObject *parent = nullptr);
    ~ConferenceLink() override;

    QCoro::Task<void> start() override;
    QCoro::Task<QString> createOffer() override;
    QCoro::Task<QString> createAnswer() override;
    QCoro::Task<void> setRemote(QString type, QString sdp) override;
    int lineOf(const QString &mid) const override;
    void addCandidate(int line, const QString &candidate) override;
    void sendScreen(bool screen) override;
    bool sendingScreen() const override { return _screen; }
    bool hasVideo() const override { return _hasVideo; }
    int audioBuffers() const override;
    void close() override;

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

} // namespace gst_conference
