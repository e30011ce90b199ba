/*
 * Captures camera, microphone and screen with GStreamer, sends them to the peers of a meeting and
 * shows what comes back. Capture pipelines end in appsinks whose callbacks run on streaming
 * threads and hand each frame to a shared, mutex-guarded fan-out, which copies it into the appsrc
 * of every registered link. A link encodes to VP8 and Opus for webrtcbin, and builds a decoding
 * branch for each stream the peer sends. Links join the fan-out when constructed and leave it in
 * close(), before their pipeline stops. Results from streaming threads reach the GUI thread
 * through queued calls or futures.
 */
#include "services/meetings/conference_media.h"

#include "core/async.h"
#include "core/desktop_portal.h"
#include "services/meetings/media_devices.h"
#include "services/meetings/screen_cast.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QMutexLocker>
#include <QPromise>
#include <QtConcurrent>

#include <atomic>

// ---- Fan-out of captured media into the peers ----

struct ConferenceFanout
{
    // Held by a capture thread for the whole delivery of a frame. Once remove() has returned, no
    // push into that appsrc is under way and none will follow.
    QMutex lock;
    QList<GstElement *> camera; // appsrc of every peer, referenced
    QList<GstElement *> screen;
    QList<GstElement *> mic;
    // Switching off does not stop the capture: frames go on at the same pace with their bytes
    // zeroed, so the peers' streams keep running without a new negotiation.
    bool cameraOn = true;
    bool micOn = true;
    // Decides which feed the local preview shows: the screen when true, the camera when false.
    // What a peer receives is chosen apart from this, in ConferenceLink::sendScreen().
    bool sharing = false;
    ConferenceRenderer *preview = nullptr;

    ~ConferenceFanout()
    {
        // Drops the references of sources that were added and not removed again.
        for (QList<GstElement *> *list : {&camera, &screen, &mic})
            for (GstElement *e : std::as_const(*list))
                gst_object_unref(e);
    }
    void add(QList<GstElement *> &list, GstElement *src)
    {
        QMutexLocker l(&lock);
        list.append(GST_ELEMENT(gst_object_ref(src)));
    }
    void remove(GstElement *src)
    {
        QMutexLocker l(&lock);
        // removeOne() is true only when the source was listed, so the reference taken in add() is
        // released once and a repeated remove() does nothing.
        for (QList<GstElement *> *list : {&camera, &screen, &mic})
            if (list->removeOne(src))
                gst_object_unref(src);
    }
};

namespace {

bool initialised(QString *why)
{
    // Runs once per process and keeps its answer, an empty text meaning ready. A plugin installed
    // while the program runs is therefore noticed only after a restart.
    static const QString reason = [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            const QString text = QString::fromUtf8(error ? error->message : "GStreamer did not start");
            g_clear_error(&error);
            return text;
        }
        // The pipelines below are built from text, so a missing plugin would show up only in the
        // middle of a call. Looking the elements up first gives a message naming the module.
        // webrtcbin needs nicesrc for its ICE transport.
        for (const char *name : {"webrtcbin", "vp8enc", "vp8dec", "opusenc", "opusdec", "appsrc", "appsink",
                                 "input-selector", "videotestsrc", "decodebin", "nicesrc"}) {
            GstElementFactory *factory = gst_element_factory_find(name);
            if (!factory)
                return QStringLiteral("нет модуля GStreamer «%1»").arg(QString::fromLatin1(name));
            gst_object_unref(factory);
        }
        return QString();
    }();
    if (why)
        *why = reason;
    return reason.isEmpty();
}

QString takeError(GError *error)
{
    const QString text = QString::fromUtf8(error ? error->message : "unknown");
    g_clear_error(&error);
    return text;
}

GstElement *parse(const QString &description)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // gst_parse_launch can return a pipeline and set an error as well, for instance after a
    // recoverable problem. Such a half-usable pipeline is released and reported as a failure.
    if (!pipeline || error) {
        const QString text = takeError(error);
        if (pipeline)
            gst_object_unref(pipeline);
        throw std::runtime_error(text.toStdString());
    }
    // A sound source or sink would otherwise become the clock, and a stalled
    // sound server would stop the picture with it.
    if (GST_IS_PIPELINE(pipeline)) {
        GstClock *clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
        gst_object_unref(clock);
    }
    return pipeline;
}

GstElement *child(GstElement *bin, const char *name)
{
    return gst_bin_get_by_name(GST_BIN(bin), name); // referenced
}

// Waits off the GUI thread until the pipeline has run or failed.
// True once every named appsink has taken its caps: a live source opens its
// device only then, after the pipeline says it plays.
bool sinksNegotiated(GstElement *pipeline, const QList<QByteArray> &sinks)
{
    for (const QByteArray &name : sinks) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name.constData());
        // A name the pipeline does not have is passed over and does not hold up the wait.
        if (!sink)
            continue;
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        GstCaps *caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
        if (caps)
            gst_caps_unref(caps);
        if (pad)
            gst_object_unref(pad);
        gst_object_unref(sink);
        if (!caps)
            return false;
    }
    return true;
}

// Plays the pipeline; with `sinks`, also waits (up to 10 s) until their
// sources have opened, so a device that refuses fails here and not later.
QCoro::Task<void> reachPlaying(GstElement *pipeline, QList<QByteArray> sinks = {})
{
    // Only an immediate refusal is caught here. A change that goes on asynchronously is awaited in
    // the worker below.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw std::runtime_error(QStringLiteral("поток не запустился").toStdString());
    }
    // The worker needs its own reference: the owner may stop and release the pipeline while the
    // wait is still going on.
    gst_object_ref(pipeline);
    auto future = QtConcurrent::run([pipeline, sinks] {
        GstState state = GST_STATE_NULL;
        // This blocks for up to 10 s, which is why it runs in the thread pool and not on the GUI
        // thread.
        const GstStateChangeReturn ret = gst_element_get_state(pipeline, &state, nullptr, 10 * GST_SECOND);
        QString error;
        GstBus *bus = gst_element_get_bus(pipeline);
        const auto errorOf = [](GstMessage *message) {
            GError *e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            gst_message_unref(message);
            return takeError(e);
        };
        // A timeout is not reported as a failure but leaves the state below PLAYING, so both the
        // return value and the state reached are tested. An error on the bus gives a better text
        // than the general one.
        if (ret == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PLAYING) {
            if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR))
                error = errorOf(message);
            else
                error = QStringLiteral("поток не запустился");
        } else if (!sinks.isEmpty()) {
            // The second limit starts after the first wait has ended, so with sinks the whole
            // start can take close to 20 s before it is given up.
            const GstClockTime deadline = gst_util_get_timestamp() + 10 * GST_SECOND;
            for (;;) {
                // The 20 ms timeout of the pop is also the pause between two looks at the caps.
                // Errors are taken first, so a device that refuses ends the wait at once.
                if (GstMessage *message = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR)) {
                    error = errorOf(message);
                    break;
                }
                if (sinksNegotiated(pipeline, sinks))
                    break;
                if (gst_util_get_timestamp() > deadline) {
                    error = QStringLiteral("поток не запустился");
                    break;
                }
            }
        }
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        return error;
    });
    const QString error = co_await future;
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

void stopPipeline(GstElement *&pipeline)
{
    if (!pipeline)
        return;
    // Going to NULL waits for the streaming threads to finish, so no appsink callback runs
    // afterwards. For the same reason the fan-out's lock must not be held here: a callback waiting
    // for it would never end.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
}

QString videoCaps(const ConferenceSources &s)
{
    // Every field is fixed, because the same text ends the capture branches and describes the
    // appsrc of each link; frames pass between them without conversion. For 640, 480 and 15 the
    // result contains width=640,height=480,framerate=15/1.
    return QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1")
        .arg(QString::number(s.width), QString::number(s.height), QString::number(s.fps));
}

// Signed samples make zero bytes silence, which is what a muted microphone sends. One second is
// 48000 samples of 2 bytes, 96000 bytes.
const char *audioCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// Format_Invalid selects the I420 conversion used for captured frames; another format means 4
// bytes per pixel, as the decoded remote picture has. Without caps, a buffer or a positive size
// the result is a null image.
QImage imageOf(GstSample *sample, QImage::Format format)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer)
        return {};
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    GstMapInfo map;
    if (width <= 0 || height <= 0 || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    QImage image;
    if (format == QImage::Format_Invalid) { // I420: luma as grey is enough for a preview
        image = QImage(width, height, QImage::Format_RGB32);
        // The planes lie one after another: at 640x480 luma takes 307200 bytes, U starts there, V
        // at 384000, and the frame ends at 460800. The offsets assume rows without padding, which
        // the default I420 layout has for an even height and a width divisible by 8.
        const guint8 *y = map.data;
        const guint8 *u = y + width * height;
        const guint8 *v = u + (width / 2) * (height / 2);
        if (map.size >= gsize(width * height * 3 / 2))
            for (int row = 0; row < height; ++row) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
                for (int col = 0; col < width; ++col) {
                    const int c = y[row * width + col] - 16;
                    const int d = u[(row / 2) * (width / 2) + col / 2] - 128;
                    const int e = v[(row / 2) * (width / 2) + col / 2] - 128;
                    // Video-range YUV to RGB in integers: the factors are scaled by 256 and 128
                    // rounds before the shift. With neutral chroma, luma 16 gives 0, and luma 235
                    // gives (298 * 219 + 128) >> 8 = 255. qBound catches values that leave the
                    // range.
                    line[col] = qRgb(qBound(0, (298 * c + 409 * e + 128) >> 8, 255),
                                     qBound(0, (298 * c - 100 * d - 208 * e + 128) >> 8, 255),
                                     qBound(0, (298 * c + 516 * d + 128) >> 8, 255));
                }
            }
    } else if (map.size >= gsize(width * height * 4)) {
        // The QImage built on map.data only borrows the memory, which is unmapped a few lines
        // further on; copy() gives the result pixels of its own.
        image = QImage(map.data, width, height, width * 4, format).copy();
    }
    gst_buffer_unmap(buffer, &map);
    return image;
}

// The running time of the source's pipeline now; none while it is not
// playing.
GstClockTime runningTimeOf(GstElement *src)
{
    GstClockTime now = GST_CLOCK_TIME_NONE;
    // State, clock and base time are read under the object lock so that they belong together. The
    // clock gets a reference because it is asked for the time after the lock is released.
    GST_OBJECT_LOCK(src);
    const bool playing = GST_STATE(src) == GST_STATE_PLAYING && GST_STATE_PENDING(src) == GST_STATE_VOID_PENDING;
    GstClock *clock = playing && GST_ELEMENT_CLOCK(src) ? GST_CLOCK(gst_object_ref(GST_ELEMENT_CLOCK(src))) : nullptr;
    const GstClockTime base = GST_ELEMENT_CAST(src)->base_time;
    GST_OBJECT_UNLOCK(src);
    if (clock) {
        const GstClockTime time = gst_clock_get_time(clock);
        // Running time is clock time less base time: a pipeline with base 5 s has run for 7 s when
        // its clock shows 12 s. A clock behind the base would wrap the unsigned difference, so
        // that case yields no time.
        if (GST_CLOCK_TIME_IS_VALID(time) && time >= base)
            now = time - base;
        gst_object_unref(clock);
    }
    return now;
}

void push(const QList<GstElement *> &targets, GstBuffer *buffer, bool blank)
{
    for (GstElement *src : targets)
        gst_conference::feed(src, buffer, blank);
}

} // namespace

bool gst_conference::feed(GstElement *src, GstBuffer *buffer, bool blank)
{
    // Each peer's pipeline started at its own moment, so the capture's timestamps mean nothing to
    // it and the frame is stamped with the target's running time. A link that is not playing yet,
    // or is changing state, gets no frame; nothing is saved up for it.
    const GstClockTime now = runningTimeOf(src);
    if (!GST_CLOCK_TIME_IS_VALID(now))
        return false;
    // The timestamps and the blanking differ from target to target, so each needs a buffer and
    // memory of its own. The original still serves the other peers and the preview.
    GstBuffer *copy = gst_buffer_copy_deep(buffer);
    GST_BUFFER_PTS(copy) = now;
    GST_BUFFER_DTS(copy) = now;
    if (blank) {
        GstMapInfo map;
        if (gst_buffer_map(copy, &map, GST_MAP_WRITE)) {
            memset(map.data, 0, map.size);
            gst_buffer_unmap(copy, &map);
        }
    }
    // The push takes over the copy whatever it returns, so there is no unref here.
    return gst_app_src_push_buffer(GST_APP_SRC(src), copy) == GST_FLOW_OK;
}

namespace {

enum class Feed { Camera, Screen, Mic };

struct FeedContext
{
    // Weak, so that a sink's callback data does not keep the fan-out alive. Once the fan-out is
    // gone, samples are pulled and dropped.
    std::weak_ptr<ConferenceFanout> fanout;
    Feed feed;
};

GstFlowReturn onCaptured(GstAppSink *sink, gpointer data)
{
    // Runs on a streaming thread of the capture pipeline. The fan-out's lock stays held until the
    // frame is delivered, so present() is also called on that thread and under that lock.
    auto *context = static_cast<FeedContext *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    if (const std::shared_ptr<ConferenceFanout> fanout = context->fanout.lock()) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        QMutexLocker lock(&fanout->lock);
        switch (context->feed) {
        case Feed::Camera:
            push(fanout->camera, buffer, !fanout->cameraOn);
            // While the screen is shared the camera still goes to the peers' camera sources but
            // leaves the preview alone. A camera that is off passes a null image to the preview.
            if (!fanout->sharing && fanout->preview)
                fanout->preview->present(fanout->cameraOn ? imageOf(sample, QImage::Format_Invalid) : QImage());
            break;
        case Feed::Screen:
            push(fanout->screen, buffer, false);
            if (fanout->sharing && fanout->preview)
                fanout->preview->present(imageOf(sample, QImage::Format_Invalid));
            break;
        case Feed::Mic:
            push(fanout->mic, buffer, !fanout->micOn);
            break;
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void feedSink(GstElement *pipeline, const char *name, const std::shared_ptr<ConferenceFanout> &fanout, Feed feed)
{
    GstElement *sink = child(pipeline, name);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onCaptured;
    // The context belongs to the sink from here on: the destroy notify deletes it when the
    // callbacks are replaced or the sink is finalised.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new FeedContext{fanout, feed},
                               [](gpointer data) { delete static_cast<FeedContext *>(data); });
    gst_object_unref(sink);
}

QString quoted(const QString &value)
{
    QString v = value;
    // Backslashes are doubled first; in the reverse order the ones added before quotes would be
    // doubled too. The value a"b becomes "a\"b", which the pipeline parser reads as one value even
    // if it contains spaces.
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

} // namespace

namespace gst_conference {

// ---- Capture ----

ConferenceCapture::ConferenceCapture(ConferenceSources sources, ConferenceRenderer *preview, QObject *parent)
    : ::ConferenceCapture(parent), _sources(std::move(sources)), _preview(preview),
      _fanout(std::make_shared<ConferenceFanout>())
{
    _fanout->preview = preview;
}

ConferenceCapture::~ConferenceCapture()
{
    stop();
}

QCoro::Task<void> ConferenceCapture::start()
{
    const CoGuard guard(this);
    QString why;
    if (!initialised(&why))
        throw std::runtime_error(why.toStdString());
    // A second start() is a restart: the old pipelines let go of their devices before new ones are
    // opened, and a running screen share ends as well.
    stop();
    QString camera = _sources.camera;
    // A configured camera is a piece of pipeline text and is used as it stands, whereas a
    // microphone is a device name and gets quoted. With no camera configured the first one found
    // is taken; if there is none, the tries with a camera are left out.
    if (camera.isEmpty()) {
        const QString device = MediaDevices::firstCamera();
        if (!device.isEmpty())
            camera = QStringLiteral("v4l2src device=%1").arg(quoted(device));
    }
    const QString mic = _sources.microphone.isEmpty()
        ? QStringLiteral("pulsesrc")
        : QStringLiteral("pulsesrc device=%1").arg(quoted(_sources.microphone));
    // What this computer has: the camera and the microphone, else the one
    // that starts, else nothing (the meeting is only watched and heard).
    QList<std::pair<bool, bool>> tries;
    // With a camera the order is both, microphone alone, camera alone. Without one there is a
    // single try, the microphone.
    if (!camera.isEmpty())
        tries.append({true, true});
    tries.append({false, true});
    if (!camera.isEmpty())
        tries.append({true, false});
    for (const auto &[withCamera, withMic] : tries) {
        QStringList branches;
        if (withCamera)
            branches << QStringLiteral("%1 ! videoconvert ! videoscale ! videorate ! %2 ! appsink name=cam sync=false "
                                       "max-buffers=2 drop=true")
                            .arg(camera, videoCaps(_sources));
        if (withMic)
            branches << QStringLiteral("%1 ! audioconvert ! audioresample ! %2 ! appsink name=mic sync=false")
                            .arg(mic, QString::fromLatin1(audioCaps));
        try {
            // The branches are not linked to each other; joined by blanks they form one pipeline,
            // so that both share a clock and start and stop together.
            _pipeline = parse(branches.join(QStringLiteral("  ")));
            if (withCamera)
                feedSink(_pipeline, "cam", _fanout, Feed::Camera);
            if (withMic)
                feedSink(_pipeline, "mic", _fanout, Feed::Mic);
            QList<QByteArray> sinks;
            if (withCamera)
                sinks << "cam";
            if (withMic)
                sinks << "mic";
            // The sinks are passed along because a device may refuse only after the pipeline
            // reports playing. Without that wait the try would count as a success and the smaller
            // ones would not be reached.
            auto running = reachPlaying(_pipeline, sinks);
            co_await guard(running);
            _hasCamera = withCamera;
            _hasMicrophone = withMic;
            co_return;
        } catch (const ContextGone &) {
            // The object is gone, so neither stop() nor another try may touch its members. Other
            // exceptions lead on to the next try.
            throw;
        } catch (...) {
            stop(); // the next, smaller try
        }
    }
    // Neither starts: the meeting goes on without sending anything.
    _hasCamera = false;
    _hasMicrophone = false;
}

QCoro::Task<void> ConferenceCapture::startScreen()
{
    const CoGuard guard(this);
    stopScreen();
    QString screen = _sources.screen;
    std::unique_ptr<ScreenCast> cast;
    if (screen.isEmpty() && DesktopPortal::waylandSession()) {
        auto picking = ScreenCast::start(this);
        cast = co_await guard(picking);
        // Picking a screen takes as long as the user likes, and another share may have begun
        // meanwhile. It is ended here, or its pipeline pointer would be overwritten below.
        stopScreen();
        screen = cast->source();
    }
    if (screen.isEmpty()) {
        const QString display = qEnvironmentVariable("DISPLAY");
        // With WAYLAND_DISPLAY set, DISPLAY belongs to Xwayland, where ximagesrc does not see the
        // whole desktop. So X11 capture is refused there and not merely when DISPLAY is empty.
        if (display.isEmpty() || !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty())
            throw std::runtime_error(QStringLiteral("показ экрана работает только в сеансе X11").toStdString());
        screen = QStringLiteral("ximagesrc use-damage=false display-name=%1").arg(quoted(display));
    }
    // add-borders keeps the proportions: a 1920x1200 screen sent as 1280x720 is scaled to 1152x720
    // with bars of 64 pixels left and right.
    _screen = parse(QStringLiteral("%1 ! videoconvert ! videoscale add-borders=true ! videorate ! %2 ! appsink "
                                   "name=screen sync=false max-buffers=2 drop=true")
                        .arg(screen, videoCaps(_sources)));
    feedSink(_screen, "screen", _fanout, Feed::Screen);
    auto running = reachPlaying(_screen);
    try {
        co_await guard(running);
    } catch (...) {
        // The members are cleaned up only while this object still exists; the exception goes on to
        // the caller in both cases.
        if (guard)
            stopScreen();
        throw;
    }
    guard.check();
    if (cast) {
        // The cast stays local until the picture runs and becomes a member only now, so a failed
        // start leaves no session behind in _cast.
        QObject::connect(cast.get(), &ScreenCast::ended, this, &ConferenceCapture::onCastEnded);
        _cast = std::move(cast);
    }
    QMutexLocker lock(&_fanout->lock);
    // Set last, so the preview keeps showing the camera until the screen pipeline plays.
    _fanout->sharing = true;
}

void ConferenceCapture::stopScreen()
{
    {
        // The block ends before the pipeline is stopped: stopping waits for the streaming threads,
        // and one of them may be waiting for this lock in onCaptured().
        QMutexLocker lock(&_fanout->lock);
        _fanout->sharing = false;
    }
    // The pipeline lets go of the PipeWire connection before the session closes.
    stopPipeline(_screen);
    _cast.reset();
}

void ConferenceCapture::onCastEnded()
{
    // The session is over on the portal's side, and its object is still
    // telling its listeners.
    if (_cast)
        _cast.release()->deleteLater();
    // _cast is empty by now, so this stops the pipeline without destroying the cast a second time.
    // The signal follows when sharing() is already false.
    stopScreen();
    Q_EMIT screenEnded();
}

void ConferenceCapture::stop()
{
    stopScreen();
    stopPipeline(_pipeline);
    if (_preview)
        _preview->clear();
}

void ConferenceCapture::setCameraOn(bool on)
{
    // Takes effect with the next captured frame. The device stays open, so switching on again
    // needs no start.
    QMutexLocker lock(&_fanout->lock);
    _fanout->cameraOn = on;
}

void ConferenceCapture::setMicOn(bool on)
{
    QMutexLocker lock(&_fanout->lock);
    _fanout->micOn = on;
}

bool ConferenceCapture::sharing() const
{
    QMutexLocker lock(&_fanout->lock);
    return _fanout->sharing;
}

// ---- One peer connection ----

ConferenceLink::ConferenceLink(std::shared_ptr<ConferenceFanout> fanout, const ConferenceSources &sources,
                               ConferenceRenderer *remote, QObject *parent)
    : ::ConferenceLink(parent), _fanout(std::move(fanout)), _sources(sources), _remote(remote),
      _audio(std::make_shared<std::atomic<int>>(0))
{
    QString why;
    if (!initialised(&why))
        throw std::runtime_error(why.toStdString());
    const QString v = videoCaps(_sources);
    // Camera and screen meet in an input-selector ahead of a single encoder, so changing the
    // source needs no new offer. The leaky queues drop the oldest frames when the encoder falls
    // behind, which keeps the delay short. A key frame comes at least every 30 frames, 2 s at 15
    // frames per second, so a picture can recover after loss.
    const QString description
        = QStringLiteral("webrtcbin name=webrtc bundle-policy=max-bundle "
                         "appsrc name=cam is-live=true format=time caps=\"%1\" ! queue leaky=downstream "
                         "max-size-buffers=4 ! sel.  appsrc name=screen is-live=true format=time "
                         "caps=\"%1\" ! queue leaky=downstream max-size-buffers=4 ! sel.  input-selector name=sel "
                         "sync-streams=false ! videoconvert ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=30 "
                         "target-bitrate=600000 ! rtpvp8pay pt=96 ! "
                         "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! webrtc.  "
                         "appsrc name=mic is-live=true format=time caps=\"%2\" ! queue leaky=downstream "
                         "max-size-buffers=10 ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=97 ! "
                         "application/x-rtp,media=audio,encoding-name=OPUS,payload=97,clock-rate=48000 ! webrtc. ")
              .arg(v, QString::fromLatin1(audioCaps));
    _pipeline = parse(description);
    _webrtc = child(_pipeline, "webrtc");
    _selector = child(_pipeline, "sel");
    _camSrc = child(_pipeline, "cam");
    _screenSrc = child(_pipeline, "screen");
    _micSrc = child(_pipeline, "mic");
    // Follows the links from the appsrc through its queue to the selector's sink pad, since the
    // parser requested that pad and its name is not known here. The helper references are released
    // on the way; the one to the selector's pad is kept until close(). The screen branch is walked
    // the same way.
    GstPad *camOut = gst_element_get_static_pad(_camSrc, "src");
    GstPad *queued = gst_pad_get_peer(camOut);
    GstElement *queue = gst_pad_get_parent_element(queued);
    GstPad *queueOut = gst_element_get_static_pad(queue, "src");
    _camPad = gst_pad_get_peer(queueOut);
    gst_object_unref(queueOut);
    gst_object_unref(queue);
    gst_object_unref(queued);
    gst_object_unref(camOut);
    GstPad *screenOut = gst_element_get_static_pad(_screenSrc, "src");
    queued = gst_pad_get_peer(screenOut);
    queue = gst_pad_get_parent_element(queued);
    queueOut = gst_element_get_static_pad(queue, "src");
    _screenPad = gst_pad_get_peer(queueOut);
    gst_object_unref(queueOut);
    gst_object_unref(queue);
    gst_object_unref(queued);
    gst_object_unref(screenOut);
    g_object_set(_selector, "active-pad", _camPad, nullptr);

    // Only the first server of the list is used. Without one, no STUN server is set.
    if (!_sources.stunServers.isEmpty()) {
        const QByteArray stun = "stun://" + _sources.stunServers.first().toUtf8();
        g_object_set(_webrtc, "stun-server", stun.constData(), nullptr);
    }
    // Each sending pad's transceiver gets its codec from the start: an offer
    // names the media before any frame flowed, and an answer matches our
    // audio and video to the offer's lines even when no sound came yet
    // (else the unmatched line gets a receive-only transceiver of its own
    // and our sound is never sent).
    GstIterator *pads = gst_element_iterate_sink_pads(_webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto *pad = GST_PAD(g_value_get_object(&item));
        GstWebRTCRTPTransceiver *t = nullptr;
        g_object_get(pad, "transceiver", &t, nullptr);
        if (t) {
            g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            if (GstCaps *caps = gst_pad_peer_query_caps(pad, nullptr)) {
                // The peer of the pad is the caps filter behind the payloader, which names codec,
                // payload and clock rate. Caps that are not fixed leave the codec open and are not
                // set as a preference.
                if (gst_caps_is_fixed(caps))
                    g_object_set(t, "codec-preferences", caps, nullptr);
                gst_caps_unref(caps);
            }
            gst_object_unref(t);
        }
        // Releases the pad held in the value before the next round fills it again.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);

    // The candidate comes on a streaming thread: a weak pointer goes with it.
    g_signal_connect_data(
        _webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement *webrtc, guint line, gchar *text, gpointer data) {
            auto *link = static_cast<QPointer<ConferenceLink> *>(data);
            const QString mid = midOf(webrtc, true, int(line));
            const QString candidate = QString::fromUtf8(text);
            // The weak pointer is only copied on this thread; whether the link still exists is
            // checked in the queued call on the application's thread, where the signal is emitted.
            QPointer<ConferenceLink> target = *link;
            QMetaObject::invokeMethod(
                qApp,
                [target, line, mid, candidate] {
                    if (target)
                        Q_EMIT target->candidate(int(line), mid, candidate);
                },
                Qt::QueuedConnection);
        }),
        new QPointer<ConferenceLink>(this),
        [](gpointer data, GClosure *) { delete static_cast<QPointer<ConferenceLink> *>(data); }, GConnectFlags(0));
    g_signal_connect(_webrtc, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                         static_cast<ConferenceLink *>(data)->onPad(pad);
                     }),
                     this);
    // Comes last, when all the elements exist, because capture threads may push as soon as a
    // source is listed. Frames are skipped in feed() until the pipeline plays.
    _fanout->add(_fanout->camera, _camSrc);
    _fanout->add(_fanout->screen, _screenSrc);
    _fanout->add(_fanout->mic, _micSrc);
}

ConferenceLink::~ConferenceLink()
{
    close();
}

QCoro::Task<void> ConferenceLink::start()
{
    auto running = reachPlaying(_pipeline);
    co_await std::move(running);
}

void ConferenceLink::close()
{
    // Makes close() repeatable: the destructor calls it again after an explicit close, and the
    // references below must be released once.
    if (!_pipeline)
        return;
    // The sources leave the fan-out before the pipeline stops. remove() waits for a delivery in
    // progress, so no capture thread uses them during the release below.
    _fanout->remove(_camSrc);
    _fanout->remove(_screenSrc);
    _fanout->remove(_micSrc);
    // Matches the handlers whose data is this link, which is the "pad-added" one. The candidate
    // handler carries its own weak pointer as data and stays until webrtcbin is destroyed.
    g_signal_handlers_disconnect_matched(_webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    for (GstPad *pad : {_camPad, _screenPad})
        gst_object_unref(pad);
    for (GstElement *e : {_webrtc, _selector, _camSrc, _screenSrc, _micSrc})
        gst_object_unref(e);
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
}

void ConferenceLink::sendScreen(bool screen)
{
    _screen = screen;
    // Both branches go on receiving frames and the selector discards those of the inactive pad, so
    // the change needs neither a restart nor a renegotiation.
    if (_selector)
        g_object_set(_selector, "active-pad", screen ? _screenPad : _camPad, nullptr);
}

int ConferenceLink::audioBuffers() const
{
    // Counts decoded buffers of the peer's sound as they enter the playback branch. The streaming
    // thread increments the counter, hence the atomic.
    return _audio->load();
}

QString ConferenceLink::midOf(GstElement *webrtc, bool local, int line)
{
    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(webrtc, local ? "local-description" : "remote-description", &desc, nullptr);
    if (!desc)
        return {};
    QString mid;
    if (line >= 0 && guint(line) < gst_sdp_message_medias_len(desc->sdp))
        mid = QString::fromUtf8(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, line), "mid"));
    gst_webrtc_session_description_free(desc);
    return mid;
}

int ConferenceLink::lineOf(const QString &mid) const
{
    GstWebRTCSessionDescription *desc = nullptr;
    g_object_get(_webrtc, "remote-description", &desc, nullptr);
    if (!desc)
        return -1;
    int found = -1;
    // The reverse of midOf(), for the remote description. The loop runs to the end, so if two
    // sections had the same mid the later one would count; an unknown mid gives -1.
    for (guint i = 0; i < gst_sdp_message_medias_len(desc->sdp); ++i)
        if (mid == QString::fromUtf8(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, i), "mid")))
            found = int(i);
    gst_webrtc_session_description_free(desc);
    return found;
}

namespace {

struct Reply
{
    QPromise<QString> promise;
    GstElement *webrtc;
    bool offer;
};

void described(GstPromise *promise, gpointer data)
{
    auto *reply = static_cast<Reply *>(data);
    // The reply can be null when the promise ended without an answer. Then there is neither a
    // description nor an error and the general text is used.
    const GstStructure *s = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription *desc = nullptr;
    GError *error = nullptr;
    if (s)
        gst_structure_get(s, reply->offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    if (s && !desc)
        gst_structure_get(s, "error", G_TYPE_ERROR, &error, nullptr);
    if (!desc) {
        reply->promise.setException(std::make_exception_ptr(
            std::runtime_error((error ? takeError(error) : QStringLiteral("описание не создано")).toStdString())));
    } else {
        // Requested before the text is handed out, so the caller does not get to send a
        // description that webrtcbin has not been told to use. No promise is passed, so its
        // outcome is not awaited.
        g_signal_emit_by_name(reply->webrtc, "set-local-description", desc, nullptr);
        gchar *text = gst_sdp_message_as_text(desc->sdp);
        reply->promise.addResult(QString::fromUtf8(text));
        g_free(text);
        gst_webrtc_session_description_free(desc);
    }
    reply->promise.finish();
    gst_promise_unref(promise);
    // Releases what describe() handed over. This callback is the end of the Reply, on success and
    // on failure alike.
    gst_object_unref(reply->webrtc);
    delete reply;
}

} // namespace

QCoro::Task<QString> ConferenceLink::describe(bool offer)
{
    const CoGuard guard(this);
    if (!_webrtc)
        throw std::runtime_error("connection closed");
    // The reference keeps webrtcbin alive until the callback has run, even if the link is closed
    // while the description is being made.
    auto *reply = new Reply{QPromise<QString>(), GST_ELEMENT(gst_object_ref(_webrtc)), offer};
    reply->promise.start();
    QFuture<QString> future = reply->promise.future();
    GstPromise *promise = gst_promise_new_with_change_func(described, reply, nullptr);
    g_signal_emit_by_name(_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    const QString text = co_await guard(future);
    co_return text;
}

QCoro::Task<QString> ConferenceLink::createOffer()
{
    return describe(true);
}

QCoro::Task<QString> ConferenceLink::createAnswer()
{
    return describe(false);
}

QCoro::Task<void> ConferenceLink::setRemote(QString type, QString sdp)
{
    const CoGuard guard(this);
    if (!_webrtc)
        throw std::runtime_error("connection closed");
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    // Text that parses but has no media section is refused as well, since there would be nothing
    // to negotiate. Until the description takes the message over it has to be freed here.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        throw std::runtime_error("the description is not SDP");
    }
    // Any type other than "answer" is handled as an offer.
    GstWebRTCSessionDescription *desc = gst_webrtc_session_description_new(
        type == QLatin1String("answer") ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER, message);
    auto *promise = new QPromise<QString>();
    promise->start();
    QFuture<QString> future = promise->future();
    GstPromise *gp = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            auto *out = static_cast<QPromise<QString> *>(data);
            const GstStructure *s = gst_promise_get_reply(p);
            GError *error = nullptr;
            if (s && gst_structure_has_field(s, "error"))
                gst_structure_get(s, "error", G_TYPE_ERROR, &error, nullptr);
            // An empty result means success. The error travels as text and becomes an exception
            // only after the co_await, in the coroutine and not in webrtcbin's callback.
            out->addResult(error ? takeError(error) : QString());
            out->finish();
            delete out;
            gst_promise_unref(p);
        },
        promise, nullptr);
    g_signal_emit_by_name(_webrtc, "set-remote-description", desc, gp);
    gst_webrtc_session_description_free(desc);
    const QString error = co_await guard(future);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

void ConferenceLink::addCandidate(int line, const QString &candidate)
{
    // A negative line, such as lineOf() gives for an unknown mid, drops the candidate; converted
    // to unsigned it would become a huge index.
    if (_webrtc && line >= 0)
        g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(line), candidate.toUtf8().constData());
}

void ConferenceLink::onPad(GstPad *pad)
{
    // Streaming thread of webrtcbin.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // The incoming pad carries RTP. decodebin finds the depayloader and decoder for it and
    // announces the decoded stream with its own "pad-added", which leads to onDecoded().
    GstElement *decode = gst_element_factory_make("decodebin", nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *p, gpointer data) {
                         static_cast<ConferenceLink *>(data)->onDecoded(p);
                     }),
                     this);
    // An element has to be in the pipeline before its pad can be linked, and a new one starts in
    // NULL. Bringing it to the pipeline's state before linking lets it accept the first packets.
    gst_bin_add(GST_BIN(_pipeline), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad *sink = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void ConferenceLink::onDecoded(GstPad *pad)
{
    // The pad may not have negotiated yet; the caps it could produce then tell the kind just as
    // well. Whatever does not begin with "video" is played as sound.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool video = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video");
    gst_caps_unref(caps);
    GError *error = nullptr;
    // The picture keeps one waiting frame and drops older ones, so the newest is shown. The sound
    // queue is limited by time alone, 200000000 ns or 200 ms, and drops its oldest data beyond
    // that, so the delay does not grow. silentPlayback decodes without opening a sound device.
    const char *branch = video    ? "videoconvert ! video/x-raw,format=BGRx ! appsink name=out sync=false "
                                    "async=false max-buffers=1 drop=true"
        : _sources.silentPlayback ? "audioconvert ! fakesink name=out sync=false async=false"
                                  : "queue leaky=downstream max-size-buffers=0 max-size-bytes=0 "
                                    "max-size-time=200000000 ! audioconvert ! audioresample ! autoaudiosink name=out";
    // TRUE exposes the branch's open end as a pad of the bin, the "sink" that is linked below.
    GstElement *bin = gst_parse_bin_from_description(branch, TRUE, &error);
    if (!bin) {
        g_clear_error(&error);
        return;
    }
    // A sink joining the running pipeline settles inside its branch instead
    // of taking the whole pipeline through a state change.
    g_object_set(bin, "async-handling", TRUE, nullptr);
    if (video) {
        GstElement *sink = child(bin, "out");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *s, gpointer data) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(s);
            if (!sample)
                return GST_FLOW_EOS;
            static_cast<ConferenceRenderer *>(data)->present(imageOf(sample, QImage::Format_RGB32));
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        // The renderer is passed as a bare pointer and called on a streaming thread, so it has to
        // outlive the link's pipeline.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, _remote, nullptr);
        gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(_pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad *sink = gst_element_get_static_pad(bin, "sink");
    if (!video) {
        // The probe gets its own share of the counter, so a buffer arriving while the link goes
        // away still has something to count into. The destroy notify releases that share.
        auto counter = new std::shared_ptr<std::atomic<int>>(_audio);
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer data) {
                ++**static_cast<std::shared_ptr<std::atomic<int>> *>(data);
                return GST_PAD_PROBE_OK;
            },
            counter, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<int>> *>(data); });
    }
    // Linked last: the branch is already in the pipeline's state and the probe is in place, so the
    // first buffer is accepted and counted.
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    if (video) {
        QPointer<ConferenceLink> target(this);
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                // A peer may bring more than one video stream. _hasVideo is read and set only in
                // this queued call, so videoArrived() is emitted once per link without a lock.
                if (target && !target->_hasVideo) {
                    target->_hasVideo = true;
                    Q_EMIT target->videoArrived();
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace gst_conference

namespace {

// The initialiser runs while the program loads and hands the three factories to
// registerConferenceMedia(), so other code can create these classes without including GStreamer.
// The comma expression only provides a value for the constant. GStreamer itself is not started
// here but at the first call of initialised().
const bool registered
    = (registerConferenceMedia({
           [](ConferenceSources sources, ConferenceRenderer *preview, QObject *parent) {
               return std::unique_ptr<ConferenceCapture>(
                   std::make_unique<gst_conference::ConferenceCapture>(std::move(sources), preview, parent));
           },
           [](std::shared_ptr<ConferenceFanout> fanout, const ConferenceSources &sources, ConferenceRenderer *remote,
              QObject *parent) {
               return std::unique_ptr<ConferenceLink>(
                   std::make_unique<gst_conference::ConferenceLink>(std::move(fanout), sources, remote, parent));
           },
           [](QString *why) { return initialised(why); },
       }),
       true);

} // namespace
