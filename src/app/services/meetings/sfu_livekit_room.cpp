/*
 * Runs one LiveKit room by trading protobuf messages with the client library, and moves sound and
 * pictures both ways. A request is answered at once, often with just an async id, and callback()
 * then waits for the event that carries this id. onEvent() takes the remaining events and keeps
 * participants, tracks and remote frames up to date. Local media flows through drainMicrophone()
 * and captureVideo(), remote sound through AudioMix to the speaker. connect() has to succeed
 * before sources can be enabled, and the handles gathered on the way are released by
 * dropHandles().
 */
#include "services/meetings/sfu_livekit_room.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/desktop_portal.h"
#include "core/state_error.h"
#include "services/meetings/media_devices.h"
#include "services/meetings/screen_cast.h"
#include "services/meetings/sfu_livekit.h"
#include "sfu_livekit.pb.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QImage>
#include <QMediaDevices>
#include <QMetaMethod>
#include <QMutex>
#include <QPromise>
#include <QRegularExpression>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lk = livekit::proto;

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string bytesOf(const lk::FfiRequest &request)
{
    std::string out;
    request.SerializeToString(&out);
    return out;
}

// The source is looked at before the kind, so sound shared along with a screen becomes ScreenShare
// and not Microphone. Otherwise audio counts as the microphone and the rest as the camera. The
// subscribed flag is not filled in here; the kTrackSubscribed event sets it.
SfuTrack trackOf(const lk::TrackPublicationInfo &info)
{
    SfuTrack t;
    t.sid = text(info.sid());
    t.source = info.source() == lk::SOURCE_SCREENSHARE || info.source() == lk::SOURCE_SCREENSHARE_AUDIO
        ? SfuSource::ScreenShare
        : info.kind() == lk::KIND_AUDIO ? SfuSource::Microphone
                                        : SfuSource::Camera;
    t.muted = info.muted();
    return t;
}

// Files the publication under the participant's video or audio tracks.
void addTrack(SfuParticipant &p, const lk::TrackPublicationInfo &info)
{
    QList<SfuTrack> &tracks = info.kind() == lk::KIND_VIDEO ? p.videoTracks : p.audioTracks;
    // A sid that is already listed is left alone, so a publication reported twice keeps its first
    // entry and the flags set on it since.
    if (std::none_of(tracks.cbegin(), tracks.cend(), [&](const SfuTrack &t) { return t.sid == text(info.sid()); }))
        tracks << trackOf(info);
}

// Works the flag out again from the audio tracks, so it has to run after each change to them. One
// muted microphone track is enough to set it; shared screen sound does not count, and a
// participant without a microphone track is not shown as muted.
void syncMicrophone(SfuParticipant &p)
{
    p.microphoneMuted = std::any_of(p.audioTracks.cbegin(), p.audioTracks.cend(),
                                    [](const SfuTrack &t) { return t.source == SfuSource::Microphone && t.muted; });
}

SfuParticipant participantOf(const lk::ParticipantInfo &info)
{
    SfuParticipant p;
    p.identity = text(info.identity());
    p.name = text(info.name());
    return p;
}

// Whether an event is the callback of the asynchronous request asyncId.
bool callbackMatches(const lk::FfiEvent &event, std::uint64_t asyncId)
{
    // Knows just the kinds of request that callback() is used for. Waiting for another kind needs
    // a case here, or the wait would last until the room is destroyed.
    switch (event.message_case()) {
    case lk::FfiEvent::kConnect:
        return event.connect().async_id() == asyncId;
    case lk::FfiEvent::kDisconnect:
        return event.disconnect().async_id() == asyncId;
    case lk::FfiEvent::kPublishTrack:
        return event.publish_track().async_id() == asyncId;
    case lk::FfiEvent::kUnpublishTrack:
        return event.unpublish_track().async_id() == asyncId;
    default:
        return false;
    }
}

// Shared by all rooms of the process and set through setSources(). An empty entry means that the
// real device or screen is looked up when publishing.
LiveKitRoom::Sources &mediaSources()
{
    static LiveKitRoom::Sources sources;
    return sources;
}

constexpr int sampleRate = 48000;
constexpr int frameSamples = sampleRate / 100; // 10 ms
// With 480 samples to a frame this is 960 bytes, the unit in which drainMicrophone() cuts the
// input.
constexpr int frameBytes = frameSamples * 2;   // mono, 16 bit
// Frames the library has not called back for; beyond this the microphone
// frames are skipped rather than piled up.
constexpr int maxFramesInFlight = 200;
// Used both for the GStreamer caps and for the resolution announced to the library, so the frames
// delivered match the source that was created for them.
constexpr int videoWidth = 640;
constexpr int videoHeight = 480;
// A remote frame kept for a tile is at most this big (scaled down to fit).
constexpr QSize keptFrame(1280, 720);

} // namespace

// Sums the waiting samples of every remote audio stream, clamped to 16
// bits, as the speaker reads them; silence while none waits, so the output
// never runs dry between frames. The speaker may read on its own thread.
class LiveKitRoom::AudioMix : public QIODevice
{
public:
    explicit AudioMix(std::function<void(const char *, qsizetype)> played) : _played(std::move(played))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void push(std::uint64_t stream, const qint16 *samples, qsizetype count)
    {
        const QMutexLocker lock(&_lock);
        std::deque<qint16> &queue = _queues[stream];
        queue.insert(queue.end(), samples, samples + count);
        // Back to a short delay at once rather than staying at the limit.
        const std::size_t most = std::size_t(audioRate) * std::size_t(audioBacklog.count()) / 1000;
        // Drops the oldest samples and keeps a quarter of the limit. If the limit were 8000
        // samples, a queue of 8100 would lose its first 6100 and go on with 2000.
        if (queue.size() > most)
            queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(queue.size() - most / 4));
    }

    void remove(std::uint64_t stream)
    {
        const QMutexLocker lock(&_lock);
        _queues.erase(stream);
    }

    // A live mix has no size and no position, so QIODevice must not treat it as something to seek
    // in.
    bool isSequential() const override { return true; }

protected:
    // Mixes as far as the longest queue reaches and fills the rest with silence. With 480 samples
    // wanted and queues of 300 and 100, the first 100 are sums, the next 200 come from one stream
    // alone and the last 180 are zero. Each queue loses just what was read from it.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const std::size_t wanted = std::size_t(maxSize / 2);
        auto *out = reinterpret_cast<qint16 *>(data);
        std::size_t mixed = 0;
        {
            const QMutexLocker lock(&_lock);
            for (const auto &[stream, queue] : _queues)
                mixed = std::max(mixed, std::min(wanted, queue.size()));
            _sum.assign(mixed, 0);
            for (auto &[stream, queue] : _queues) {
                const std::size_t n = std::min(mixed, queue.size());
                for (std::size_t i = 0; i < n; ++i)
                    _sum[i] += queue[i];
                queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(n));
            }
        }
        // The sums are held as int, so they cannot wrap before the clamp: two samples of 30000 add
        // up to 60000 and leave as 32767.
        for (std::size_t i = 0; i < mixed; ++i)
            out[i] = qint16(std::clamp(_sum[i], -32768, 32767));
        std::fill(out + mixed, out + wanted, qint16(0));
        // Called after the lock is released, so the listener does not hold up push(). It gets the
        // mixed part without the silence after it, on whichever thread the speaker reads.
        if (mixed)
            _played(data, qsizetype(mixed) * 2);
        return qint64(wanted) * 2;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::function<void(const char *, qsizetype)> _played;
    QMutex _lock;
    std::map<std::uint64_t, std::deque<qint16>> _queues;
    std::vector<int> _sum;
};

// One GStreamer source (camera or screen) whose RGBA frames go to the
// library's video source, by way of the room's thread.
struct LiveKitRoom::VideoFeed
{
    VideoFeed(LiveKitRoom *room, std::uint64_t source) : room(room), source(source) {}
    ~VideoFeed()
    {
        // Going to the NULL state ends the streaming thread before the feed's memory is freed;
        // onSample() works through a raw pointer to this object.
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    void start(const QString &description)
    {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            const QString why = error ? QString::fromUtf8(error->message) : QString();
            g_clear_error(&error);
            throw StateError(QStringLiteral("GStreamer не запустился: ") + why);
        }
        // The sink hands frames over as they come (sync=false). When two are waiting it discards
        // the oldest instead of blocking the pipeline, so a slow reader costs frames and not
        // delay.
        const QString full = QStringLiteral("%1 ! videoconvert ! videoscale ! videorate ! "
                                            "video/x-raw,format=RGBA,width=%2,height=%3,framerate=15/1 ! "
                                            "appsink name=out sync=false max-buffers=2 drop=true")
                                 .arg(description, QString::number(videoWidth), QString::number(videoHeight));
        pipeline = gst_parse_launch(full.toUtf8().constData(), &error);
        // gst_parse_launch() can report an error and still return a partly built pipeline. It is
        // already stored in the member, so the destructor releases it when this throws.
        if (error) {
            const QString why = QString::fromUtf8(error->message);
            g_clear_error(&error);
            throw StateError(why);
        }
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &VideoFeed::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        // gst_bin_get_by_name() returned a reference of its own. Giving it back leaves the sink
        // alive inside the pipeline.
        gst_object_unref(sink);
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw StateError(QStringLiteral("источник видео не запустился"));
    }

    // Runs on a GStreamer streaming thread, so it does no work on the room itself: it copies the
    // pixels and queues them to the room's thread. An unusable sample is skipped with GST_FLOW_OK,
    // since an error result would stop the pipeline.
    static GstFlowReturn onSample(GstAppSink *sink, gpointer data)
    {
        auto *self = static_cast<VideoFeed *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        int width = 0;
        int height = 0;
        const GstStructure *caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(caps, "width", &width);
        gst_structure_get_int(caps, "height", &height);
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // Four bytes per pixel: a 640x480 frame needs 1228800 bytes. A shorter buffer is
            // skipped, because the copy below would read past its end.
            if (map.size >= gsize(width) * gsize(height) * 4) {
                // A deep copy, as the mapped memory is given back before the queued call runs.
                const QByteArray rgba(reinterpret_cast<const char *>(map.data), qsizetype(width) * height * 4);
                // The room is the context object, so the call is discarded if the room goes first.
                // The source handle is captured by value because the feed itself may be gone by
                // then.
                QMetaObject::invokeMethod(
                    self->room,
                    [room = self->room, source = self->source, rgba, width, height] {
                        room->captureVideo(source, rgba, width, height);
                    },
                    Qt::QueuedConnection);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    LiveKitRoom *room;
    std::uint64_t source;
    GstElement *pipeline = nullptr;
};

void LiveKitRoom::setSources(const Sources &sources)
{
    mediaSources() = sources;
}

LiveKitRoom::LiveKitRoom(LiveKitClient *client) : _client(client)
{
    // One client serves the whole process, so events of other rooms and streams arrive here too
    // and onEvent() tells them apart by handle. The QObject:: prefix is needed because this class
    // has a connect() of its own.
    QObject::connect(_client, &LiveKitClient::libraryEvent, this, &LiveKitRoom::onEvent);
}

LiveKitRoom::~LiveKitRoom()
{
    // Local capture ends first, so no feed or microphone calls into the room while the rest is
    // taken down. The library's handles go last, after the streams and the speaker that depend on
    // them.
    stopMedia();
    closeStreams();
    stopSpeaker();
    dropHandles();
}

SfuParticipant LiveKitRoom::localParticipant() const
{
    // The local tracks are not stored but built from the three publications on each call. An empty
    // sid means not published and gives no track. A muted camera or screen is reported as not
    // subscribed, while a muted microphone stays subscribed.
    SfuParticipant me = _local;
    for (const Publication *p : {&_camera, &_screen}) {
        if (p->sid.isEmpty())
            continue;
        SfuTrack t;
        t.sid = p->sid;
        t.source = p == &_screen ? SfuSource::ScreenShare : SfuSource::Camera;
        t.subscribed = !p->muted;
        t.muted = p->muted;
        me.videoTracks << t;
    }
    if (!_mic.sid.isEmpty()) {
        SfuTrack t;
        t.sid = _mic.sid;
        t.source = SfuSource::Microphone;
        t.subscribed = true;
        t.muted = _mic.muted;
        me.audioTracks << t;
    }
    me.microphoneMuted = _mic.muted;
    return me;
}

QImage LiveKitRoom::lastFrame(const QString &identity, const QString &trackSid) const
{
    // Refused before the comparisons below, since an empty sid would equal the sid of a camera or
    // screen that is not published.
    if (trackSid.isEmpty())
        return {};
    if (identity == _local.identity) {
        if (trackSid == _camera.sid)
            return _cameraFrame;
        if (trackSid == _screen.sid)
            return _screenFrame;
        return {};
    }
    // The sid alone finds the stream, but the frame is returned only if the stream also belongs to
    // the participant asked for.
    const auto it = _remoteVideo.constFind(trackSid);
    return it != _remoteVideo.cend() && it->identity == identity ? it->frame : QImage();
}

void LiveKitRoom::openStream(const QString &identity, const QString &sid, std::uint64_t track)
{
    // A stream still open under this sid is closed first. Replacing its entry would lose the
    // handle that closes it.
    closeStream(sid);
    lk::FfiRequest request;
    lk::NewVideoStreamRequest *open = request.mutable_new_video_stream();
    open->set_track_handle(track);
    open->set_type(lk::VIDEO_STREAM_NATIVE);
    open->set_format(lk::RGBA);
    open->set_normalize_stride(true);
    lk::FfiResponse response;
    try {
        // ParsePartialFromString() accepts a message that lacks required fields, so the has_ check
        // is what proves that the answer is of the expected kind. The same pair of checks follows
        // the other requests that need an answer.
        if (!response.ParsePartialFromString(
                _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
            || !response.has_new_video_stream())
            return;
    } catch (const std::exception &) {
        // No stream: the tile shows no picture, the room goes on.
        return;
    }
    // The stream handle is kept in this entry and not in _handles, so it is released when the
    // track ends and not at the end of the room. Events name the stream by handle while the tiles
    // ask by sid, so the entry is searched both ways.
    RemoteVideo video;
    video.stream = response.new_video_stream().stream().handle().id();
    video.identity = identity;
    _remoteVideo.insert(sid, video);
}

void LiveKitRoom::closeStream(const QString &sid)
{
    // Callers often know a sid but not its kind, so both the audio and the video stream are tried.
    // A sid without a stream does nothing.
    closeAudio(sid);
    const auto it = _remoteVideo.find(sid);
    if (it == _remoteVideo.end())
        return;
    _client->dropHandle(it->stream);
    // Events of this stream may already be queued. Remembering its handle lets onEvent() still
    // release the buffers they carry.
    _closedStreams.insert(it->stream);
    _remoteVideo.erase(it);
}

void LiveKitRoom::closeStreams()
{
    // keys() returns a separate list, so entries can be erased from the map during the loop.
    for (const QString &sid : _remoteVideo.keys())
        closeStream(sid);
    for (const QString &sid : _remoteAudio.keys())
        closeAudio(sid);
}

void LiveKitRoom::openAudio(const QString &identity, const QString &sid, std::uint64_t track)
{
    closeAudio(sid);
    lk::FfiRequest request;
    lk::NewAudioStreamRequest *open = request.mutable_new_audio_stream();
    open->set_track_handle(track);
    open->set_type(lk::AUDIO_STREAM_NATIVE);
    // Sound is requested at the rate of the mix and in one channel, so that the samples of
    // different participants can be added without conversion.
    open->set_sample_rate(audioRate);
    open->set_num_channels(1);
    lk::FfiResponse response;
    try {
        if (!response.ParsePartialFromString(
                _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
            || !response.has_new_audio_stream())
            return;
    } catch (const std::exception &) {
        // No stream: this participant stays silent, the room goes on.
        return;
    }
    _remoteAudio.insert(sid, {response.new_audio_stream().stream().handle().id(), identity});
    // The speaker is opened with the first remote sound and not on joining. If it cannot start,
    // the stream stays open and onAudioFrame() just releases its buffers.
    startSpeaker();
}

void LiveKitRoom::closeAudio(const QString &sid)
{
    const auto it = _remoteAudio.find(sid);
    if (it == _remoteAudio.end())
        return;
    _client->dropHandle(it->stream);
    _closedStreams.insert(it->stream);
    // Samples of this stream that are still waiting are discarded, so a participant who left is
    // cut off at once.
    if (_mix)
        _mix->remove(it->stream);
    _remoteAudio.erase(it);
    // The output device is held only while somebody can be heard; the next openAudio() starts it
    // again.
    if (_remoteAudio.isEmpty())
        stopSpeaker();
}

void LiveKitRoom::startSpeaker()
{
    if (_speaker)
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    format.setSampleRate(audioRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isNull()) {
        // std::exchange() returns the old value while setting the flag, so the warning is printed
        // once per room and not for each new audio track.
        if (!std::exchange(_speakerWarned, true))
            qWarning("LiveKit room: no sound output, the other participants are not heard");
        return;
    }
    _mix = std::make_unique<AudioMix>([this](const char *pcm, qsizetype bytes) {
        // Copied only for a listener (the tests).
        if (isSignalConnected(QMetaMethod::fromSignal(&LiveKitRoom::audioPlayed)))
            Q_EMIT audioPlayed(QByteArray(pcm, bytes));
    });
    _speaker = new QAudioSink(device, format, this);
    // 100 ms: enough against the GUI thread's hiccups, short enough to talk.
    _speaker->setBufferSize(audioRate / 10 * 2);
    _speaker->start(_mix.get());
    if (_speaker->error() != QAudio::NoError) {
        if (!std::exchange(_speakerWarned, true))
            qWarning("LiveKit room: the sound output %s did not start (error %d)", qPrintable(device.description()),
                     int(_speaker->error()));
        // Clears _speaker as well, so the next audio track makes a fresh attempt.
        stopSpeaker();
    }
}

void LiveKitRoom::stopSpeaker()
{
    if (_speaker) {
        _speaker->stop();
        delete _speaker;
        _speaker = nullptr;
    }
    // The sink reads the mix through a raw pointer, perhaps on another thread, so the mix may go
    // only once the sink has been stopped and deleted.
    _mix.reset();
}

void LiveKitRoom::onAudioFrame(const lk::AudioStreamEvent &event)
{
    // A received frame comes with a handle that has to be dropped whether or not its samples are
    // used. Zero marks an event without a frame, such as the end of the stream.
    const std::uint64_t buffer = event.has_frame_received() ? event.frame_received().frame().handle().id() : 0;
    if (_closedStreams.contains(event.stream_handle())) {
        if (buffer)
            _client->dropHandle(buffer);
        return;
    }
    const auto it = std::find_if(_remoteAudio.cbegin(), _remoteAudio.cend(),
                                 [&](const RemoteAudio &r) { return r.stream == event.stream_handle(); });
    // Another room's stream.
    if (it == _remoteAudio.cend())
        return;
    if (event.has_eos()) {
        // The key is copied because closeAudio() erases the very entry that holds it.
        closeAudio(QString(it.key()));
        return;
    }
    if (!buffer)
        return;
    const lk::AudioFrameBufferInfo &info = event.frame_received().frame().info();
    const qsizetype channels = qsizetype(info.num_channels());
    const qsizetype count = qsizetype(info.samples_per_channel());
    // The data pointer is read raw, so the numbers that describe it are checked first. A frame
    // longer than one second (count above audioRate) or at another rate is not played, yet its
    // buffer is still released below.
    if (_mix && info.data_ptr() && int(info.sample_rate()) == audioRate && channels > 0 && count > 0
        && count <= audioRate) {
        const auto *samples = reinterpret_cast<const qint16 *>(std::uintptr_t(info.data_ptr()));
        if (channels == 1) {
            _mix->push(event.stream_handle(), samples, count);
        } else {
            std::vector<qint16> mono(std::size_t(count), 0);
            for (qsizetype i = 0; i < count; ++i) {
                int sum = 0;
                for (qsizetype c = 0; c < channels; ++c)
                    sum += samples[i * channels + c];
                // The channels are averaged and not summed, so the result fits 16 bits again: 1000
                // on the left and 3000 on the right give 2000.
                mono[std::size_t(i)] = qint16(sum / channels);
            }
            _mix->push(event.stream_handle(), mono.data(), count);
        }
    }
    // Dropped only now, because the samples were read directly from the buffer's memory and push()
    // has made its own copy.
    _client->dropHandle(buffer);
}

// Ends local capture and the self view. The publications keep their track and sid, and the remote
// streams are not touched.
void LiveKitRoom::stopMedia()
{
    if (_audio) {
        _audio->disconnect(this);
        _audio->stop();
        delete _audio;
        _audio = nullptr;
        // The device belongs to the QAudioSource deleted above, so the pointer is cleared and not
        // deleted.
        _audioIn = nullptr;
    }
    // A remainder shorter than a frame must not be joined to the sound of a later capture.
    _audioPending.clear();
    _cameraFeed.reset();
    // The pipeline reads from the source that the screen cast session gave out, so it is stopped
    // before the session goes.
    _screenFeed.reset();
    _screenCast.reset();
    _cameraFrame = QImage();
    _screenFrame = QImage();
}

void LiveKitRoom::dropHandles()
{
    // Clearing the list and zeroing the room handle make a second call do nothing, which matters
    // because the destructor runs this again after dispose(). A zero room handle also marks the
    // room as not connected for setSourceEnabled() and onEvent().
    for (const std::uint64_t handle : std::as_const(_handles))
        _client->dropHandle(handle);
    _handles.clear();
    if (_roomHandle)
        _client->dropHandle(_roomHandle);
    _roomHandle = 0;
}

// Waits for the event that completes an asynchronous request and returns it still encoded. Call it
// right after the request, with no co_await between the two. Library events are queued to the GUI
// thread, so the answer cannot be delivered until control returns to the event loop, and by then
// the connection below exists.
QCoro::Task<QByteArray> LiveKitRoom::callback(std::uint64_t asyncId, int kind)
{
    const CoGuard guard(this);
    // The wait resumes from the future, never inside the event's own slot
    // call (a signal awaiter destroyed there is used after its end).
    struct Waiting
    {
        QPromise<void> promise;
        QByteArray encoded;
        QMetaObject::Connection connection;
    };
    // The coroutine and both lambdas share this state, and any of them can be the last to need it.
    auto waiting = std::make_shared<Waiting>();
    waiting->promise.start();
    const QFuture<void> done = waiting->promise.future();
    waiting->connection = QObject::connect(
        _client, &LiveKitClient::libraryEvent, this, [waiting, asyncId, kind](const QByteArray &encoded) {
            lk::FfiEvent event;
            if (!event.ParsePartialFromArray(encoded.constData(), int(encoded.size()))
                || int(event.message_case()) != kind)
                return;
            if (!callbackMatches(event, asyncId))
                return;
            // Disconnected at the first match, so the promise is finished once and later events
            // skip the parsing here.
            QObject::disconnect(waiting->connection);
            waiting->encoded = encoded;
            waiting->promise.finish();
        });
    // The room going away ends the wait too (the guard then throws).
    const QMetaObject::Connection ended = QObject::connect(this, &QObject::destroyed, _client, [waiting] {
        // The answer may have arrived already without the coroutine having resumed, in which case
        // the promise is finished.
        if (!waiting->promise.future().isFinished())
            waiting->promise.finish();
    });
    co_await guard(done);
    QObject::disconnect(ended);
    guard.check();
    QObject::disconnect(waiting->connection);
    co_return waiting->encoded;
}

// Joins the room and fills the local state from the result. The answer to the request brings only
// an async id; the handles, the metadata and the participants come with the callback event.
QCoro::Task<void> LiveKitRoom::connect(QString url, QString token)
{
    const CoGuard guard(this);
    // Checked before the request is built, so the token is not handed to the library for an
    // address that is refused.
    if (!LiveKitClient::roomAddressAllowed(url))
        throw StateError(
            QStringLiteral("адрес комнаты %1 не защищён: нужен wss:// (ws:// — только к этому компьютеру)").arg(url));
    lk::FfiRequest request;
    lk::ConnectRequest *connect = request.mutable_connect();
    connect->set_url(url.toStdString());
    connect->set_token(token.toStdString());
    lk::RoomOptions *options = connect->mutable_options();
    options->set_auto_subscribe(true);
    lk::FfiResponse response;
    const std::string answer = _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString();
    if (!response.ParsePartialFromString(answer) || !response.has_connect())
        throw StateError(QStringLiteral("компонент комнат не принял подключение"));
    const std::uint64_t asyncId = response.connect().async_id();
    auto awaited11 = callback(asyncId, lk::FfiEvent::kConnect);
    const QByteArray encoded = co_await guard(awaited11);
    guard.check();
    lk::FfiEvent event;
    event.ParsePartialFromArray(encoded.constData(), int(encoded.size()));
    const lk::ConnectCallback &done = event.connect();
    if (done.has_error())
        throw StateError(text(done.error()));
    const lk::ConnectCallback::Result &result = done.result();
    _roomHandle = result.room().handle().id();
    _metadata = text(result.room().info().metadata());
    _recording = result.room().info().active_recording();
    _localHandle = result.local_participant().handle().id();
    // Each handle that the library gives away is noted as soon as it is seen. dropHandles() can
    // then release it even if a later step fails.
    _handles << _localHandle;
    _local = participantOf(result.local_participant().info());
    // The participants who were there before are listed in this result together with their
    // publications. Those who come later are added by kParticipantConnected.
    for (const lk::ConnectCallback::ParticipantWithTracks &other : result.participants()) {
        _handles << other.participant().handle().id();
        SfuParticipant p = participantOf(other.participant().info());
        for (const lk::OwnedTrackPublication &publication : other.publications()) {
            _handles << publication.handle().id();
            addTrack(p, publication.info());
        }
        syncMicrophone(p);
        _remotes << p;
    }
    // The library holds the room's events back until told they are
    // awaited, and drops the room when not told within 15 s.
    lk::FfiRequest ready;
    // Sent last, once _roomHandle and _remotes are filled: onEvent() drops room events while there
    // is no room handle, and track events need the participant to be known.
    ready.mutable_ready_for_room_event()->set_room_handle(_roomHandle);
    _client->request(QByteArray::fromStdString(bytesOf(ready)));
}

// The pointer leads into _remotes and is good only until that list changes, so use it at once and
// do not keep it across a wait.
SfuParticipant *LiveKitRoom::remote(const QString &identity)
{
    for (SfuParticipant &p : _remotes) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}

void LiveKitRoom::onEvent(const QByteArray &encoded)
{
    lk::FfiEvent event;
    if (!event.ParsePartialFromArray(encoded.constData(), int(encoded.size())))
        return;
    // The library is done with the microphone frame, so the copy held for it can go. An id that
    // belongs to another room is not in the map, and removing it does nothing.
    if (event.has_capture_audio_frame()) {
        _framesInFlight.remove(event.capture_audio_frame().async_id());
        return;
    }
    if (event.has_audio_stream_event()) {
        onAudioFrame(event.audio_stream_event());
        return;
    }
    if (event.has_video_stream_event()) {
        const lk::VideoStreamEvent &v = event.video_stream_event();
        const std::uint64_t buffer = v.has_frame_received() ? v.frame_received().buffer().handle().id() : 0;
        // A frame that was on its way when its stream was closed: the picture is no longer wanted,
        // but its buffer still has to be released.
        if (_closedStreams.contains(v.stream_handle())) {
            if (buffer)
                _client->dropHandle(buffer);
            return;
        }
        auto it = std::find_if(_remoteVideo.begin(), _remoteVideo.end(),
                               [&](const RemoteVideo &r) { return r.stream == v.stream_handle(); });
        // Another stream (a frame capture) reads its own buffers.
        if (it == _remoteVideo.end())
            return;
        if (v.has_eos()) {
            _client->dropHandle(it->stream);
            _remoteVideo.erase(it);
            Q_EMIT roomEvent();
            return;
        }
        if (!buffer)
            return;
        const std::chrono::milliseconds now = Clock::instance()->steady();
        QImage frame;
        // Pictures are converted at most once per frameInterval. The framed flag lets the first
        // one through at once, as there is no earlier time to compare with. Frames in between only
        // have their buffers dropped, which spares the copy and a redraw.
        if (!it->framed || now - it->at >= frameInterval) {
            const lk::VideoBufferInfo &info = v.frame_received().buffer().info();
            const int width = int(info.width());
            const int height = int(info.height());
            const int stride = info.stride() ? int(info.stride()) : width * 4;
            // A row must hold four bytes for each pixel: at a width of 640 a stride below 2560
            // would make the image read beyond its rows.
            if (width > 0 && height > 0 && info.data_ptr() && info.type() == lk::RGBA && stride >= width * 4) {
                // The view uses the library's memory without owning it. Both scaled() and copy()
                // produce an image with its own pixels before the buffer is dropped below. Scaling
                // keeps the proportions: 1920x1080 becomes 1280x720, and 1000x1500 becomes
                // 480x720.
                const QImage view(reinterpret_cast<const uchar *>(std::uintptr_t(info.data_ptr())), width, height,
                                  stride, QImage::Format_RGBA8888);
                frame = width > keptFrame.width() || height > keptFrame.height()
                    ? view.scaled(keptFrame, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    : view.copy();
            }
        }
        _client->dropHandle(buffer);
        if (frame.isNull())
            return;
        it->frame = frame;
        it->at = now;
        it->framed = true;
        Q_EMIT roomEvent();
        return;
    }
    // From here on only events of this room count. Until connect() has stored the handle, and
    // after dropHandles() has cleared it, they are ignored.
    if (!_roomHandle || !event.has_room_event())
        return;
    const lk::RoomEvent &e = event.room_event();
    if (e.room_handle() != _roomHandle)
        return;
    // Changes the track with this sid in whichever list holds it, since the events do not tell the
    // kind. An unknown participant or sid changes nothing. The microphone flag is derived again
    // afterwards because the mute state may have changed.
    auto setTrack = [this](const std::string &identity, const std::string &sid, auto change) {
        if (SfuParticipant *p = remote(text(identity))) {
            for (QList<SfuTrack> *tracks : {&p->videoTracks, &p->audioTracks}) {
                for (SfuTrack &t : *tracks) {
                    if (t.sid == text(sid))
                        change(t);
                }
            }
            syncMicrophone(*p);
        }
    };
    switch (e.message_case()) {
    case lk::RoomEvent::kParticipantConnected:
        // The handle is noted even for a participant who is already listed, because it is to be
        // released either way.
        _handles << e.participant_connected().info().handle().id();
        if (!remote(text(e.participant_connected().info().info().identity())))
            _remotes << participantOf(e.participant_connected().info().info());
        break;
    case lk::RoomEvent::kParticipantDisconnected: {
        const QString identity = text(e.participant_disconnected().participant_identity());
        _remotes.removeIf([&](const SfuParticipant &p) { return p.identity == identity; });
        // The streams are closed here by owner, without relying on separate events for each track.
        // keys() is a copy, so closing can erase entries during the loop.
        for (const QString &sid : _remoteVideo.keys()) {
            if (_remoteVideo.value(sid).identity == identity)
                closeStream(sid);
        }
        for (const QString &sid : _remoteAudio.keys()) {
            if (_remoteAudio.value(sid).identity == identity)
                closeAudio(sid);
        }
        break;
    }
    case lk::RoomEvent::kTrackPublished: {
        _handles << e.track_published().publication().handle().id();
        const lk::TrackPublicationInfo &info = e.track_published().publication().info();
        if (SfuParticipant *p = remote(text(e.track_published().participant_identity()))) {
            addTrack(*p, info);
            syncMicrophone(*p);
        }
        break;
    }
    case lk::RoomEvent::kTrackUnpublished:
        if (SfuParticipant *p = remote(text(e.track_unpublished().participant_identity()))) {
            const QString sid = text(e.track_unpublished().publication_sid());
            p->videoTracks.removeIf([&](const SfuTrack &t) { return t.sid == sid; });
            p->audioTracks.removeIf([&](const SfuTrack &t) { return t.sid == sid; });
            syncMicrophone(*p);
        }
        // Stands outside the participant check, so the stream is closed even if its owner has
        // already left the list.
        closeStream(text(e.track_unpublished().publication_sid()));
        break;
    case lk::RoomEvent::kTrackSubscribed:
        _handles << e.track_subscribed().track().handle().id();
        // captureFrame() looks the track up here by sid to open a stream of its own, so only
        // tracks subscribed at the moment can be captured.
        _remoteTracks.insert(text(e.track_subscribed().track().info().sid()),
                             e.track_subscribed().track().handle().id());
        setTrack(e.track_subscribed().participant_identity(), e.track_subscribed().track().info().sid(),
                 [](SfuTrack &t) { t.subscribed = true; });
        if (e.track_subscribed().track().info().kind() == lk::KIND_VIDEO)
            openStream(text(e.track_subscribed().participant_identity()),
                       text(e.track_subscribed().track().info().sid()), e.track_subscribed().track().handle().id());
        else if (e.track_subscribed().track().info().kind() == lk::KIND_AUDIO)
            openAudio(text(e.track_subscribed().participant_identity()),
                      text(e.track_subscribed().track().info().sid()), e.track_subscribed().track().handle().id());
        break;
    case lk::RoomEvent::kTrackUnsubscribed:
        _remoteTracks.remove(text(e.track_unsubscribed().track_sid()));
        closeStream(text(e.track_unsubscribed().track_sid()));
        setTrack(e.track_unsubscribed().participant_identity(), e.track_unsubscribed().track_sid(),
                 [](SfuTrack &t) { t.subscribed = false; });
        break;
    case lk::RoomEvent::kTrackMuted:
        setTrack(e.track_muted().participant_identity(), e.track_muted().track_sid(),
                 [](SfuTrack &t) { t.muted = true; });
        break;
    case lk::RoomEvent::kTrackUnmuted:
        setTrack(e.track_unmuted().participant_identity(), e.track_unmuted().track_sid(),
                 [](SfuTrack &t) { t.muted = false; });
        break;
    case lk::RoomEvent::kActiveSpeakersChanged: {
        QStringList identities;
        for (const std::string &identity : e.active_speakers_changed().participant_identities())
            identities << text(identity);
        Q_EMIT activeSpeakersChanged(identities);
        // The cases that return have a signal of their own; those that break end in the general
        // roomEvent below.
        return;
    }
    case lk::RoomEvent::kRoomMetadataChanged:
        _metadata = text(e.room_metadata_changed().metadata());
        Q_EMIT metadataChanged(_metadata);
        return;
    case lk::RoomEvent::kRoomUpdated:
        // A room update that leaves the recording flag as it was is passed on as an ordinary
        // roomEvent.
        if (e.room_updated().active_recording() != _recording) {
            _recording = e.room_updated().active_recording();
            Q_EMIT recordingChanged(_recording);
            return;
        }
        break;
    case lk::RoomEvent::kDisconnected:
        // Only reported. The handles, participants and streams stay until dispose() or the
        // destructor clears them.
        Q_EMIT disconnected();
        return;
    default:
        break;
    }
    Q_EMIT roomEvent();
}

// Turns a source on or off. The microphone and the camera are published on first use and from then
// on just muted and unmuted. A screen share is unpublished when it stops, so the next start
// chooses the screen anew. Publishing takes several waits, and calls made during them leave their
// wish in the publication instead of starting a second one.
QCoro::Task<void> LiveKitRoom::setSourceEnabled(SfuSource source, bool enabled)
{
    const CoGuard guard(this);
    if (!_roomHandle)
        throw StateError(QStringLiteral("комната не подключена"));
    Publication &publication = source == SfuSource::Microphone ? _mic : source == SfuSource::Camera ? _camera : _screen;
    if (publication.starting) {
        // The publication under way applies the last wish when it is done.
        publication.wanted = enabled;
        co_return;
    }
    if (source == SfuSource::ScreenShare) {
        if (enabled && !publication.track) {
            // One picker at a time; a stop pressed meanwhile ends the share once it runs.
            publication.starting = true;
            publication.wanted = true;
            try {
                auto awaited10 = publishVideo(source);
                co_await guard(awaited10);
            } catch (...) {
                // The room may have been destroyed during the wait, and the publication is one of
                // its members, so it is touched only while the guard still holds.
                if (guard)
                    publication.starting = false;
                throw;
            }
            guard.check();
            publication.starting = false;
            // For example, the user starts a share and presses stop while the picker is open. The
            // second call sets wanted to false and returns, and this one takes the share down as
            // soon as it is up.
            if (!publication.wanted) {
                auto awaited9 = unpublish(publication);
                co_await guard(awaited9);
            }
        } else if (!enabled && publication.track) {
            auto awaited8 = unpublish(publication);
            co_await guard(awaited8);
        }
        co_return;
    }
    if (!publication.track) {
        // Turning off a source that was never published opens no device and sends no request.
        if (!enabled)
            co_return;
        publication.starting = true;
        publication.wanted = true;
        try {
            if (source == SfuSource::Microphone) {
                auto awaited7 = publishMicrophone();
                co_await guard(awaited7);
            } else {
                auto awaited6 = publishVideo(source);
                co_await guard(awaited6);
            }
        } catch (...) {
            if (guard)
                publication.starting = false;
            throw;
        }
        guard.check();
        publication.starting = false;
        // The last wish was off, so the source stays published but muted; turning it on again then
        // takes a single request.
        if (!publication.wanted)
            mute(publication, true);
        co_return;
    }
    // The two are equal exactly when the state differs from the wish: muted and to be enabled, or
    // live and to be disabled. If the wish is already met, nothing is sent.
    if (publication.muted == enabled)
        mute(publication, !enabled);
}

// Offers a local track to the room and returns the sid it gets there. unpublish() later names the
// track by this sid, whereas mute() uses the track handle.
QCoro::Task<QString> LiveKitRoom::publish(std::uint64_t track, int source)
{
    const CoGuard guard(this);
    lk::FfiRequest request;
    lk::PublishTrackRequest *publish = request.mutable_publish_track();
    publish->set_local_participant_handle(_localHandle);
    publish->set_track_handle(track);
    publish->mutable_options()->set_source(lk::TrackSource(source));
    lk::FfiResponse response;
    const std::string answer = _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString();
    if (!response.ParsePartialFromString(answer) || !response.has_publish_track())
        throw StateError(QStringLiteral("компонент комнат не принял публикацию"));
    auto awaited5 = callback(response.publish_track().async_id(), lk::FfiEvent::kPublishTrack);
    const QByteArray encoded = co_await guard(awaited5);
    guard.check();
    lk::FfiEvent event;
    event.ParsePartialFromArray(encoded.constData(), int(encoded.size()));
    const lk::PublishTrackCallback &done = event.publish_track();
    if (done.has_error())
        throw StateError(text(done.error()));
    _handles << done.publication().handle().id();
    co_return text(done.publication().info().sid());
}

QCoro::Task<void> LiveKitRoom::publishMicrophone()
{
    const CoGuard guard(this);
    // The device given through setSources() comes first, then the one from the settings, then the
    // system default. An id that matches none of the present inputs also ends at the default, so
    // an unplugged microphone does not prevent speaking.
    QByteArray wanted = mediaSources().microphone;
    if (wanted.isEmpty() && AppSettings::instance())
        wanted = AppSettings::instance()->mainDevice().toUtf8();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    for (const QAudioDevice &input : QMediaDevices::audioInputs()) {
        if (!wanted.isEmpty() && input.id() == wanted)
            device = input;
    }
    if (device.isNull())
        throw MediaDeviceMissing(QStringLiteral("микрофон не найден"));
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);

    lk::FfiRequest request;
    lk::NewAudioSourceRequest *source = request.mutable_new_audio_source();
    source->set_type(lk::AUDIO_SOURCE_NATIVE);
    source->mutable_options()->set_echo_cancellation(false);
    source->mutable_options()->set_noise_suppression(false);
    source->mutable_options()->set_auto_gain_control(false);
    source->set_sample_rate(sampleRate);
    source->set_num_channels(1);
    source->set_queue_size_ms(1000);
    lk::FfiResponse response;
    if (!response.ParsePartialFromString(_client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
        || !response.has_new_audio_source())
        throw StateError(QStringLiteral("компонент комнат не создал источник звука"));
    // Stored before capture starts, because drainMicrophone() sends its frames to this source.
    _mic.source = response.new_audio_source().source().handle().id();
    _handles << _mic.source;

    lk::FfiRequest create;
    create.mutable_create_audio_track()->set_name("microphone");
    create.mutable_create_audio_track()->set_source_handle(_mic.source);
    if (!response.ParsePartialFromString(_client->request(QByteArray::fromStdString(bytesOf(create))).toStdString())
        || !response.has_create_audio_track())
        throw StateError(QStringLiteral("компонент комнат не создал звуковую дорожку"));
    const std::uint64_t track = response.create_audio_track().track().handle().id();
    _handles << track;

    auto awaited4 = publish(track, lk::SOURCE_MICROPHONE);
    const QString sid = co_await guard(awaited4);
    guard.check();
    // Recording begins only after the room has accepted the track, so no sound piles up during the
    // wait.
    _audio = new QAudioSource(device, format, this);
    _audioIn = _audio->start();
    if (!_audioIn || _audio->error() != QAudio::NoError) {
        delete _audio;
        _audio = nullptr;
        _audioIn = nullptr;
        throw StateError(QStringLiteral("нет доступа к микрофону"));
    }
    QObject::connect(_audioIn, &QIODevice::readyRead, this, &LiveKitRoom::drainMicrophone);
    // Filled in last: a track other than zero is what setSourceEnabled() takes as already
    // published.
    _mic.track = track;
    _mic.sid = sid;
    _mic.muted = false;
}

void LiveKitRoom::drainMicrophone()
{
    if (!_audioIn)
        return;
    // The device delivers pieces of any length, and the rest is kept for the next call. Of 2500
    // bytes, two frames of 960 are sent and 580 stay. Frames are sent while the microphone is
    // muted too, as muting is left to the library.
    _audioPending += _audioIn->readAll();
    while (_audioPending.size() >= frameBytes) {
        const QByteArray frame = _audioPending.left(frameBytes);
        _audioPending.remove(0, frameBytes);
        // The frame has already been taken off the pending bytes, so skipping it keeps the loop
        // moving and the backlog small.
        if (_framesInFlight.size() >= maxFramesInFlight)
            continue;
        lk::FfiRequest request;
        lk::CaptureAudioFrameRequest *capture = request.mutable_capture_audio_frame();
        capture->set_source_handle(_mic.source);
        lk::AudioFrameBufferInfo *buffer = capture->mutable_buffer();
        // The library gets a pointer and not a copy, so the bytes must live until its callback
        // arrives.
        buffer->set_data_ptr(reinterpret_cast<std::uintptr_t>(frame.constData()));
        buffer->set_num_channels(1);
        buffer->set_sample_rate(sampleRate);
        buffer->set_samples_per_channel(frameSamples);
        lk::FfiResponse response;
        try {
            // Storing the frame keeps that pointer good, since copies of a QByteArray share their
            // data. The callback is delivered through the event loop, so it cannot look for the id
            // before it has been inserted.
            if (response.ParsePartialFromString(
                    _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
                && response.has_capture_audio_frame())
                _framesInFlight.insert(response.capture_audio_frame().async_id(), frame);
        } catch (const std::exception &) {
            // A refused frame is a lost 10 ms, not a failure of the room.
        }
    }
}

// Works out where the pictures come from, creates a source and a track for them, starts the
// pipeline and then publishes. A source set through setSources() wins. Otherwise a camera is the
// first one found, and a screen comes from the desktop portal under Wayland or directly from the
// X11 display.
QCoro::Task<void> LiveKitRoom::publishVideo(SfuSource which)
{
    const CoGuard guard(this);
    const bool screen = which == SfuSource::ScreenShare;
    QString description = screen ? mediaSources().screen : mediaSources().camera;
    if (description.isEmpty() && !screen) {
        const QString device = MediaDevices::firstCamera();
        if (device.isEmpty())
            throw MediaDeviceMissing(QStringLiteral("камера не найдена"));
        description = QStringLiteral("v4l2src device=%1").arg(device);
    }
    std::unique_ptr<ScreenCast> cast;
    if (description.isEmpty() && DesktopPortal::waylandSession()) {
        auto picking = ScreenCast::start(this);
        // The session stays in a local variable until the publication has succeeded, so an
        // exception on the way destroys it too.
        cast = co_await guard(picking);
        description = cast->source();
    }
    if (description.isEmpty()) {
        const QString display = qEnvironmentVariable("DISPLAY");
        // The display name becomes part of a pipeline description, where a space or an exclamation
        // mark would be read as syntax. A name such as :0 passes; an empty one does not.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.:-]+$"));
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !plain.match(display).hasMatch())
            throw StateError(QStringLiteral("показ экрана работает только в сеансе X11"));
        description = QStringLiteral("ximagesrc use-damage=false display-name=%1").arg(display);
    }

    lk::FfiRequest request;
    lk::NewVideoSourceRequest *source = request.mutable_new_video_source();
    source->set_type(lk::VIDEO_SOURCE_NATIVE);
    source->mutable_resolution()->set_width(videoWidth);
    source->mutable_resolution()->set_height(videoHeight);
    source->set_is_screencast(screen);
    lk::FfiResponse response;
    if (!response.ParsePartialFromString(_client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
        || !response.has_new_video_source())
        throw StateError(QStringLiteral("компонент комнат не создал источник видео"));
    const std::uint64_t sourceHandle = response.new_video_source().source().handle().id();
    _handles << sourceHandle;

    lk::FfiRequest create;
    create.mutable_create_video_track()->set_name(screen ? "screen" : "camera");
    create.mutable_create_video_track()->set_source_handle(sourceHandle);
    if (!response.ParsePartialFromString(_client->request(QByteArray::fromStdString(bytesOf(create))).toStdString())
        || !response.has_create_video_track())
        throw StateError(QStringLiteral("компонент комнат не создал видеодорожку"));
    const std::uint64_t track = response.create_video_track().track().handle().id();
    _handles << track;

    // The pipeline starts before the track is published, so a camera that cannot be opened fails
    // here and the others see no empty track. Frames that arrive before the source is stored below
    // are ignored by captureVideo().
    auto feed = std::make_unique<VideoFeed>(this, sourceHandle);
    feed->start(description);
    auto awaited3 = publish(track, screen ? lk::SOURCE_SCREENSHARE : lk::SOURCE_CAMERA);
    const QString sid = co_await guard(awaited3);
    guard.check();
    // Nothing is written to the publication until the room has accepted the track, so a failed
    // attempt leaves it unpublished and it can be started again.
    Publication &publication = screen ? _screen : _camera;
    publication.source = sourceHandle;
    publication.track = track;
    publication.sid = sid;
    publication.muted = false;
    (screen ? _screenFeed : _cameraFeed) = std::move(feed);
    if (cast) {
        QObject::connect(cast.get(), &ScreenCast::ended, this, &LiveKitRoom::onScreenCastEnded);
        _screenCast = std::move(cast);
    }
}

void LiveKitRoom::onScreenCastEnded()
{
    // The session is over on the portal's side: nothing to close. The
    // session object is still telling its listeners.
    if (_screenCast)
        _screenCast.release()->deleteLater();
    // The feed has lost its source, so it goes right away and does not wait for the room to
    // confirm.
    _screenFeed.reset();
    _screenFrame = QImage();
    // unpublish() clears _screen before its first wait, so listeners of the signal below already
    // see no share. The track is zero if the share was not up yet or has been taken down already.
    if (_screen.track)
        detach(unpublish(_screen), this, QStringLiteral("screen share end"));
    Q_EMIT screenShareEnded();
}

void LiveKitRoom::captureVideo(std::uint64_t source, const QByteArray &rgba, int width, int height)
{
    // Frames are queued from the pipeline's thread, so some arrive before publishVideo() has
    // stored the source or after unpublish() has cleared it. They match neither publication and
    // are dropped.
    if (!source || (source != _camera.source && source != _screen.source))
        return;
    // The self view shares the bytes (no copy); a muted camera shows none.
    const Publication &publication = source == _camera.source ? _camera : _screen;
    if (!publication.muted) {
        // The image refers to the pixels without owning them, so a QByteArray on the heap shares
        // them and keeps them alive. The cleanup function deletes it together with the last copy
        // of the image, however long the view holds on to one.
        auto *kept = new QByteArray(rgba);
        (source == _camera.source ? _cameraFrame : _screenFrame) = QImage(
            reinterpret_cast<const uchar *>(kept->constData()), width, height, width * 4, QImage::Format_RGBA8888,
            [](void *bytes) { delete static_cast<QByteArray *>(bytes); }, kept);
        Q_EMIT roomEvent();
    }
    lk::FfiRequest request;
    lk::CaptureVideoFrameRequest *capture = request.mutable_capture_video_frame();
    capture->set_source_handle(source);
    lk::VideoBufferInfo *buffer = capture->mutable_buffer();
    buffer->set_type(lk::RGBA);
    buffer->set_width(std::uint32_t(width));
    buffer->set_height(std::uint32_t(height));
    buffer->set_data_ptr(reinterpret_cast<std::uintptr_t>(rgba.constData()));
    buffer->set_stride(std::uint32_t(width) * 4);
    // The clock counts milliseconds and the library wants microseconds: 1500 ms become 1500000.
    capture->set_timestamp_us(std::int64_t(Clock::instance()->steady().count()) * 1000);
    capture->set_rotation(lk::VIDEO_ROTATION_0);
    try {
        _client->request(QByteArray::fromStdString(bytesOf(request)));
    } catch (const std::exception &) {
        // A refused frame is a dropped frame.
    }
}

void LiveKitRoom::mute(Publication &publication, bool muted)
{
    lk::FfiRequest request;
    request.mutable_local_track_mute()->set_track_handle(publication.track);
    request.mutable_local_track_mute()->set_mute(muted);
    // Throws when the library refuses. The flag below is changed only after that, so it keeps
    // telling the real state of the track.
    _client->request(QByteArray::fromStdString(bytesOf(request)));
    publication.muted = muted;
    // Without this the self view would stand still on the last picture taken before the camera was
    // muted.
    if (muted && &publication == &_camera)
        _cameraFrame = QImage();
}

QCoro::Task<void> LiveKitRoom::unpublish(Publication &publication)
{
    const CoGuard guard(this);
    // Copied first, because the publication it belongs to is reset before the request is sent.
    const QString sid = publication.sid;
    if (&publication == &_screen) {
        _screenFeed.reset();
        _screenCast.reset();
        _screenFrame = QImage();
    }
    // Reset before the wait, so the local view shows the end at once and frames still queued no
    // longer match a source. It stays reset even if the request then fails.
    publication = Publication{};
    lk::FfiRequest request;
    lk::UnpublishTrackRequest *unpublish = request.mutable_unpublish_track();
    unpublish->set_local_participant_handle(_localHandle);
    unpublish->set_track_sid(sid.toStdString());
    unpublish->set_stop_on_unpublish(true);
    lk::FfiResponse response;
    if (!response.ParsePartialFromString(_client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
        || !response.has_unpublish_track())
        throw StateError(QStringLiteral("компонент комнат не снял публикацию"));
    auto awaited2 = callback(response.unpublish_track().async_id(), lk::FfiEvent::kUnpublishTrack);
    const QByteArray encoded = co_await guard(awaited2);
    guard.check();
    lk::FfiEvent event;
    event.ParsePartialFromArray(encoded.constData(), int(encoded.size()));
    if (event.unpublish_track().has_error())
        throw StateError(text(event.unpublish_track().error()));
}

// Takes one picture from a remote track as a JPEG. It opens a second stream on the track, apart
// from the one that feeds the tile, so the picture is neither scaled down nor held back by the
// tile's frame interval.
QCoro::Task<QByteArray> LiveKitRoom::captureFrame(QString identity, QString trackSid)
{
    const CoGuard guard(this);
    Q_UNUSED(identity);
    // Holds only remote tracks that are subscribed at the moment; value() gives zero for any other
    // sid.
    const std::uint64_t track = _remoteTracks.value(trackSid);
    if (!track)
        throw StateError(QStringLiteral("дорожка не принимается"));
    lk::FfiRequest request;
    lk::NewVideoStreamRequest *open = request.mutable_new_video_stream();
    open->set_track_handle(track);
    open->set_type(lk::VIDEO_STREAM_NATIVE);
    open->set_format(lk::RGBA);
    open->set_normalize_stride(true);
    lk::FfiResponse response;
    if (!response.ParsePartialFromString(_client->request(QByteArray::fromStdString(bytesOf(request))).toStdString())
        || !response.has_new_video_stream())
        throw StateError(QStringLiteral("компонент комнат не открыл видеопоток"));
    const std::uint64_t stream = response.new_video_stream().stream().handle().id();

    // The first frame of the stream, or nothing within the time-out.
    struct Waiting
    {
        QPromise<void> promise;
        QByteArray encoded;
        QMetaObject::Connection connection;
        void finish(const QByteArray &event = {})
        {
            // The frame, the time-out and the end of the room can each call this. The first one
            // wins and the later ones change nothing.
            if (promise.future().isFinished())
                return;
            QObject::disconnect(connection);
            encoded = event;
            promise.finish();
        }
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->promise.start();
    const QFuture<void> done = waiting->promise.future();
    waiting->connection = QObject::connect(
        _client, &LiveKitClient::libraryEvent, this, [this, waiting, stream](const QByteArray &encoded) {
            lk::FfiEvent event;
            if (event.ParsePartialFromArray(encoded.constData(), int(encoded.size())) && event.has_video_stream_event()
                && event.video_stream_event().stream_handle() == stream
                && event.video_stream_event().has_frame_received()) {
                // onEvent() was connected earlier, so it has already passed over this event
                // without touching the buffer. The stream may be marked as closed only now: marked
                // before, onEvent() would have dropped the very buffer that is read below. Waiting
                // until the coroutine resumes would be too late for frames that are handled in the
                // meantime.
                waiting->finish(encoded);
                // The buffers of later frames are dropped as they come.
                _closedStreams.insert(stream);
            }
        });
    const QMetaObject::Connection ended
        = QObject::connect(this, &QObject::destroyed, _client, [waiting] { waiting->finish(); });
    Clock::singleShot(std::chrono::seconds(10), this, [waiting] { waiting->finish(); });
    co_await guard(done);
    QObject::disconnect(ended);
    if (guard)
        _closedStreams.insert(stream);
    _client->dropHandle(stream);
    guard.check();
    // No event was stored, so the wait was ended by the time-out and not by a frame.
    if (waiting->encoded.isEmpty())
        throw StateError(QStringLiteral("кадр не пришёл за 10 с"));
    lk::FfiEvent event;
    event.ParsePartialFromArray(waiting->encoded.constData(), int(waiting->encoded.size()));
    const lk::OwnedVideoBuffer &buffer = event.video_stream_event().frame_received().buffer();
    const lk::VideoBufferInfo &info = buffer.info();
    const int width = int(info.width());
    const int height = int(info.height());
    const int stride = info.has_stride() && info.stride() ? int(info.stride()) : width * 4;
    QImage frame;
    if (width > 0 && height > 0 && info.data_ptr() && info.type() == lk::RGBA) {
        const QImage view(reinterpret_cast<const uchar *>(std::uintptr_t(info.data_ptr())), width, height, stride,
                          QImage::Format_RGBA8888);
        // The view lies in the library's buffer, so the pixels are copied before the handle is
        // dropped. The drop happens for an unreadable frame as well, ahead of the check that
        // throws.
        frame = view.copy();
    }
    _client->dropHandle(buffer.handle().id());
    if (frame.isNull())
        throw StateError(QStringLiteral("кадр не прочитался"));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so the picture is reduced to RGB before it is written.
    frame.convertToFormat(QImage::Format_RGB888).save(&out, "JPEG", 85);
    co_return jpeg;
}

QCoro::Task<void> LiveKitRoom::disconnect()
{
    const CoGuard guard(this);
    // Capture and streams end first, so no more frames are sent while the room is being left.
    // Without a room handle there is nobody to tell and the call is done.
    stopMedia();
    closeStreams();
    if (!_roomHandle)
        co_return;
    lk::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(_roomHandle);
    lk::FfiResponse response;
    const std::string answer = _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString();
    // A refused goodbye counts as left, since everything local has already been stopped. The
    // library's handles stay until dispose() or the destructor drops them.
    if (!response.ParsePartialFromString(answer) || !response.has_disconnect())
        co_return;
    auto awaited = callback(response.disconnect().async_id(), lk::FfiEvent::kDisconnect);
    co_await guard(awaited);
    guard.check();
}

QCoro::Task<void> LiveKitRoom::dispose()
{
    // Local cleanup only: it asks the room nothing, waits for nothing and may be repeated. A
    // caller that wants a proper goodbye has to await disconnect() first, because that needs the
    // room handle dropped here.
    stopMedia();
    closeStreams();
    dropHandles();
    _remotes.clear();
    co_return;
}

namespace {

// Initialised when the code is loaded, which is how LiveKitClient::makeRoom() finds a maker once
// it has loaded the media module. The comma expression runs the registration and gives the
// constant its value.
const bool registered
    = (LiveKitClient::registerRoomMaker([](LiveKitClient *client) { return std::make_unique<LiveKitRoom>(client); }),
       true);

} // namespace
