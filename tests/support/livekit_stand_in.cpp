#include "support/livekit_stand_in.h"

#include "core/clock.h"
#include "livekit_signal.pb.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <zlib.h>

Q_LOGGING_CATEGORY(lcStandIn, "nolva.test.livekit", QtInfoMsg)

namespace {

QByteArray gunzip(const std::string &packed)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header instead of a zlib one.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = uInt(packed.size());
    int status = Z_OK;
    // Unpacks in pieces of 16 KiB until zlib reports the end or an error. Truncated input ends the
    // loop too, since a call that can make no progress returns Z_BUF_ERROR, and the result is then
    // empty rather than partial.
    while (status == Z_OK) {
        char chunk[16384];
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this round wrote; the last
        // piece is usually shorter than the buffer.
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : QByteArray();
}

QString sourceName(livekit::TrackSource source)
{
    switch (source) {
    case livekit::MICROPHONE:
        return QStringLiteral("microphone");
    case livekit::CAMERA:
        return QStringLiteral("camera");
    case livekit::SCREEN_SHARE:
        return QStringLiteral("screen_share");
    default:
        return QStringLiteral("unknown");
    }
}

// The JWT's claims, unchecked: the stand-in trusts every token.
QJsonObject claims(const QByteArray &token)
{
    const QList<QByteArray> parts = token.split('.');
    // Anything but header, payload and signature gives an empty object, and join() then falls back
    // to its default identity.
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
}

// These names go into the request log and the requested() signal, so tests compare against them;
// renaming one changes what they see.
const char *requestKind(const livekit::SignalRequest &r)
{
    switch (r.message_case()) {
    case livekit::SignalRequest::kOffer:
        return "offer";
    case livekit::SignalRequest::kAnswer:
        return "answer";
    case livekit::SignalRequest::kTrickle:
        return "trickle";
    case livekit::SignalRequest::kAddTrack:
        return "add_track";
    case livekit::SignalRequest::kMute:
        return "mute";
    case livekit::SignalRequest::kSubscription:
        return "subscription";
    case livekit::SignalRequest::kTrackSetting:
        return "track_setting";
    case livekit::SignalRequest::kLeave:
        return "leave";
    case livekit::SignalRequest::kUpdateLayers:
        return "update_layers";
    case livekit::SignalRequest::kSyncState:
        return "sync_state";
    case livekit::SignalRequest::kPing:
        return "ping";
    case livekit::SignalRequest::kUpdateMetadata:
        return "update_metadata";
    case livekit::SignalRequest::kPingReq:
        return "ping_req";
    default:
        return "other";
    }
}

std::string encode(const livekit::SignalResponse &response)
{
    std::string out;
    response.SerializeToString(&out);
    return out;
}

} // namespace

// The server side of the client's one peer connection.
struct LiveKitStandIn::Media
{
    explicit Media(LiveKitStandIn *owner) : owner(owner)
    {
        gst_init_check(nullptr, nullptr, nullptr);
        pipeline = gst_pipeline_new(nullptr);
        webrtc = gst_element_factory_make("webrtcbin", nullptr);
        // Without the webrtcbin plugin the pipeline stays idle and webrtc stays null. Callers test
        // webrtc before they queue feeds or pass on the first offer, and signalling still works.
        if (!webrtc)
            return;
        // All m-lines share one transport, so there is a single connection to set up however many
        // tracks there are.
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        gst_bin_add(GST_BIN(pipeline), webrtc);
        // The handlers are connected before the pipeline plays, so that no early candidate, pad or
        // state change is missed.
        g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&Media::onCandidate), this);
        g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Media::onPad), this);
        g_signal_connect(webrtc, "notify::connection-state", G_CALLBACK(&Media::onState), this);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Media()
    {
        // The callbacks hold a bare pointer to this object, so they are cut off before anything is
        // torn down. The pipeline then has to reach the NULL state before its last reference goes.
        if (webrtc)
            g_signal_handlers_disconnect_matched(webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    static void onCandidate(GstElement *, guint line, gchar *candidate, gpointer data)
    {
        auto *self = static_cast<Media *>(data);
        const QString text = QString::fromUtf8(candidate);
        // The callback can come on a GStreamer thread, while the socket belongs to the owner's
        // thread. The lambda takes the owner and a copy of the text, not self, because this Media
        // may be gone by the time it runs.
        QMetaObject::invokeMethod(
            self->owner,
            [owner = self->owner, line, text] {
                if (!owner->_media)
                    return;
                QJsonObject init{{QStringLiteral("candidate"), text}, {QStringLiteral("sdpMLineIndex"), int(line)}};
                if (line < uint(owner->_media->mids.size()))
                    init.insert(QStringLiteral("sdpMid"), owner->_media->mids[int(line)]);
                livekit::SignalResponse r;
                r.mutable_trickle()->set_candidateinit(
                    QJsonDocument(init).toJson(QJsonDocument::Compact).toStdString());
                // One peer connection carries both directions, so candidates for the feeds sent to
                // the client are marked as the publisher's too.
                r.mutable_trickle()->set_target(livekit::PUBLISHER);
                owner->send(encode(r));
            },
            Qt::QueuedConnection);
    }

    static void onPad(GstElement *, GstPad *pad, gpointer data)
    {
        auto *self = static_cast<Media *>(data);
        // The sink pads that start() requests raise this signal as well; media from the client
        // comes out of source pads.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // The transceiver says what the client sends on this pad.
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        // Reading an object property hands over a reference, which is released below once the kind
        // and the m-line are known.
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
        guint line = 0;
        if (transceiver) {
            g_object_get(transceiver, "kind", &kind, "mlineindex", &line, nullptr);
            gst_object_unref(transceiver);
        }
        QString media = kind == GST_WEBRTC_KIND_AUDIO ? QStringLiteral("audio")
            : kind == GST_WEBRTC_KIND_VIDEO           ? QStringLiteral("video")
                                                      : QString();
        // The bundle's RTP may be filed under another m-line than the
        // client's offer gave it: the stream's own caps say what it is.
        QString codec;
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            if (const char *m = gst_structure_get_string(s, "media"))
                media = QString::fromUtf8(m);
            codec = QString::fromUtf8(gst_structure_get_string(s, "encoding-name"));
            gst_caps_unref(caps);
        }
        QMetaObject::invokeMethod(
            self->owner,
            [owner = self->owner, line, media, codec] {
                qCInfo(lcStandIn) << "media arrives on m-line" << line << media << codec;
                Q_EMIT owner->mediaArrived(media);
            },
            Qt::QueuedConnection);
        // Incoming media is thrown away, but the pad still needs a peer: data pushed into an
        // unlinked pad is an error that would end the stream. With sync off nothing waits for the
        // clock, and with async off the new sink does not hold up the pipeline's state.
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline), sink);
        // An element added to a running pipeline starts out stopped and has to be brought to the
        // pipeline's state by hand.
        gst_element_sync_state_with_parent(sink);
        GstPad *in = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    }

    static void onState(GstElement *webrtc, GParamSpec *, gpointer data)
    {
        auto *self = static_cast<Media *>(data);
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        qCDebug(lcStandIn) << "media connection state" << int(state);
        // Posted rather than emitted directly, so that receivers run on the owner's thread and not
        // inside webrtcbin's notification.
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
            QMetaObject::invokeMethod(self->owner, &LiveKitStandIn::mediaConnected, Qt::QueuedConnection);
    }

    // What onAnswer() needs to link webrtcbin's reply to the offer it belongs to. Made in offer()
    // and deleted at the end of onAnswer().
    struct Answering
    {
        Media *media;
        quint32 id;
    };

    static void onAnswer(GstPromise *promise, gpointer data)
    {
        auto *a = static_cast<Answering *>(data);
        // The reply may be missing, or hold an error instead of an answer; in both cases desc
        // stays null and the client gets no answer.
        const GstStructure *s = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription *desc = nullptr;
        if (s)
            gst_structure_get(s, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        if (desc) {
            // The description is applied here unchanged; the rewriting in answer() affects just
            // the text the client receives.
            g_signal_emit_by_name(a->media->webrtc, "set-local-description", desc, nullptr);
            gchar *text = gst_sdp_message_as_text(desc->sdp);
            const QByteArray sdp(text);
            g_free(text);
            gst_webrtc_session_description_free(desc);
            // The SDP is copied and handed over with the offer's id, because answer() uses the
            // socket and mids, which belong to the owner's thread.
            QMetaObject::invokeMethod(
                a->media->owner, [owner = a->media->owner, sdp, id = a->id] { owner->answer(sdp, id); },
                Qt::QueuedConnection);
        } else {
            qCWarning(lcStandIn) << "webrtcbin made no answer";
        }
        // offer() gives up its promise to this callback, so the promise and its context are
        // released here on both paths.
        gst_promise_unref(promise);
        delete a;
    }

    // A feed of a remote participant; sent once it has an m-line.
    struct Feed
    {
        QString identity;
        QString sid;
        LiveKitStandIn::Feed kind = LiveKitStandIn::Feed::Camera;
        // Empty while the feed waits for a slot. place() sets it once the source is running, and
        // answer() uses it to find the feed's section in the SDP.
        QString mid;
        // Written into the answer: without it (and without a MID header
        // extension, which webrtcbin does not add) the client cannot tell
        // which of its bundled receive slots the RTP is for.
        quint32 ssrc = 0;
        int toneHz = 440;
        // Borrowed: the pipeline owns the source from the moment start() adds it. Null until then.
        GstElement *source = nullptr;
        // The client was asked for a receive slot for it.
        bool requested = false;
        // Set for good when the participant leaves. A feed still waiting for a slot is then passed
        // over by place() and requestSlots().
        bool stopped = false;

        bool video() const { return kind != LiveKitStandIn::Feed::Tone; }
    };

    void add(const QString &identity, const QString &sid, LiveKitStandIn::Feed kind, int toneHz)
    {
        Feed f;
        f.identity = identity;
        f.sid = sid;
        f.kind = kind;
        f.toneHz = toneHz;
        // Feeds are marked as stopped but stay in the list, so its size gives a number not used
        // before: the third feed gets 0x5eed0002.
        f.ssrc = 0x5eed0000u + quint32(feeds.size());
        feeds << f;
    }

    // For flags such as "recvonly", which have no value to look up and can be found by their key
    // alone.
    static bool hasAttribute(const GstSDPMedia *media, const char *key)
    {
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            if (qstrcmp(gst_sdp_media_get_attribute(media, i)->key, key) == 0)
                return true;
        }
        return false;
    }

    // The payload type the offer gives the codec ("VP8", "opus"), else -1.
    static int payloadType(const GstSDPMedia *media, const char *codec)
    {
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute *a = gst_sdp_media_get_attribute(media, i);
            if (qstrcmp(a->key, "rtpmap") != 0 || !a->value)
                continue;
            // A value such as "96 VP8/90000" splits into the number and the codec with its clock
            // rate. The slash in the comparison keeps a longer codec name with the same start from
            // matching, and case is ignored, as SDP does for codec names.
            const QList<QByteArray> parts = QByteArray(a->value).split(' ');
            if (parts.size() == 2 && parts[1].toLower().startsWith(QByteArray(codec).toLower() + '/'))
                return parts[0].toInt();
        }
        return -1;
    }

    // Puts every waiting feed into a free receive slot of the offer (set as
    // the remote description): a new m-line of its kind that the client
    // receives on. webrtcbin cannot turn a transceiver it answered before
    // from inactive to sending, so slots of earlier answers stay unused.
    void place(const GstSDPMessage *offer)
    {
        // The m-lines of the last answer count as taken, along with those of placed feeds, so what
        // remains is new in this offer.
        QStringList taken = mids;
        for (const Feed &f : std::as_const(feeds)) {
            if (!f.mid.isEmpty())
                taken << f.mid;
        }
        for (Feed &f : feeds) {
            if (!f.mid.isEmpty() || f.stopped)
                continue;
            for (guint line = 0; line < gst_sdp_message_medias_len(offer); ++line) {
                const GstSDPMedia *m = gst_sdp_message_get_media(offer, line);
                const char *mid = gst_sdp_media_get_attribute_val(m, "mid");
                // A slot fits if it has the feed's kind, a mid nobody holds, a port other than 0
                // and the client only receiving on it. If "0" and "1" were answered before and the
                // offer adds video "2" as recvonly, the first waiting camera gets "2" and a second
                // one goes on waiting.
                if (qstrcmp(gst_sdp_media_get_media(m), f.video() ? "video" : "audio") != 0 || !mid
                    || taken.contains(QString::fromUtf8(mid)) || gst_sdp_media_get_port(m) == 0
                    || !hasAttribute(m, "recvonly"))
                    continue;
                if (start(f, line, payloadType(m, f.video() ? "VP8" : "opus"))) {
                    f.mid = QString::fromUtf8(mid);
                    taken << f.mid;
                }
                // The first fitting slot ends the search even if the source could not start. The
                // feed's mid is then still empty, so the next offer tries it again.
                break;
            }
        }
    }

    // The feed's source into webrtcbin's sink for the m-line, sending only.
    bool start(Feed &f, guint line, int pt)
    {
        // The payload type must be the number the client gave the codec in this very m-line, so
        // there is no default to fall back on.
        if (pt < 0) {
            qCWarning(lcStandIn) << "the offer's m-line" << line << "has no codec for" << f.sid;
            return false;
        }
        QByteArray description;
        switch (f.kind) {
        case LiveKitStandIn::Feed::Camera:
            description = "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=320,height=240,framerate=15/1 ! "
                          "videoconvert ! vp8enc deadline=1 ! rtpvp8pay pt=";
            break;
        case LiveKitStandIn::Feed::ScreenShare:
            description = "videotestsrc is-live=true pattern=checkers-8 ! video/x-raw,width=480,height=270,"
                          "framerate=15/1 ! videoconvert ! vp8enc deadline=1 ! rtpvp8pay pt=";
            break;
        case LiveKitStandIn::Feed::Tone:
            description = "audiotestsrc is-live=true wave=sine freq=" + QByteArray::number(f.toneHz)
                + " volume=0.3 ! audioconvert ! audioresample ! audio/x-raw,rate=48000 ! opusenc ! "
                  "rtpopuspay pt=";
            break;
        }
        // The same SSRC is written into the answer by answer(); if the two differed, the client
        // could not match the packets to the track.
        description += QByteArray::number(pt) + " ssrc=" + QByteArray::number(f.ssrc);
        GError *error = nullptr;
        // TRUE exposes the payloader's unlinked output as a pad of the bin, which is fetched by
        // the name "src" below.
        GstElement *source = gst_parse_bin_from_description(description.constData(), TRUE, &error);
        if (!source) {
            qCWarning(lcStandIn) << "no feed" << f.sid << (error ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        // The number in the pad name picks the m-line: "sink_2" sends on the third section of the
        // offer.
        const QByteArray name = "sink_" + QByteArray::number(line);
        GstPad *sink = gst_element_request_pad_simple(webrtc, name.constData());
        if (!sink) {
            qCWarning(lcStandIn) << "webrtcbin gave no" << name;
            // The source is not in the pipeline yet, so nobody else would free it.
            gst_object_unref(source);
            return false;
        }
        gst_bin_add(GST_BIN(pipeline), source);
        const QByteArray msid = "PA_" + f.identity.toUtf8() + "|" + f.sid.toUtf8();
        // The property is looked up first because setting one that the pad's class lacks draws a
        // GLib warning. answer() writes the msid lines in any case.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid"))
            g_object_set(sink, "msid", msid.constData(), nullptr);
        GstPad *out = gst_element_get_static_pad(source, "src");
        gst_pad_link(out, sink);
        gst_object_unref(out);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // The counterpart of the client's recvonly: this side sends on the m-line and expects
            // nothing back.
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(transceiver);
        }
        gst_object_unref(sink);
        // Started last, when the output is linked; a live source running earlier would push into
        // an unlinked pad and stop with an error.
        gst_element_sync_state_with_parent(source);
        f.source = source;
        qCInfo(lcStandIn) << "feed" << f.sid << "on m-line" << line;
        return true;
    }

    // The participant's feeds stop sending (their m-lines stay).
    void stop(const QString &identity)
    {
        for (Feed &f : feeds) {
            if (f.identity != identity || f.stopped)
                continue;
            f.stopped = true;
            if (f.source) {
                // The lock comes first so that a state change of the pipeline cannot start the
                // source again. The element stays in the pipeline and its m-line in the session.
                gst_element_set_locked_state(f.source, TRUE);
                gst_element_set_state(f.source, GST_STATE_NULL);
            }
        }
    }

    // Returns false if the SDP cannot be parsed. True means that an answer was asked for, not that
    // there is one: it arrives later through onAnswer().
    bool offer(const std::string &sdp, quint32 id)
    {
        GstSDPMessage *message = nullptr;
        gst_sdp_message_new(&message);
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(sdp.data()), guint(sdp.size()), message)
            != GST_SDP_OK) {
            // On this path the message is still ours to free. Below, the description takes it over
            // and frees it along with itself.
            gst_sdp_message_free(message);
            return false;
        }
        GstWebRTCSessionDescription *desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
        // The remote description's transceivers exist once it is set.
        GstPromise *set = gst_promise_new();
        g_signal_emit_by_name(webrtc, "set-remote-description", desc, set);
        // Blocks until webrtcbin has applied the offer, because place() works on the transceivers
        // this creates.
        gst_promise_wait(set);
        gst_promise_unref(set);
        // Has to come between the remote description and create-answer: a feed linked after that
        // would not be in the answer as sending.
        place(desc->sdp);
        gst_webrtc_session_description_free(desc);
        GstPromise *promise = gst_promise_new_with_change_func(&Media::onAnswer, new Answering{this, id}, nullptr);
        g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
        return true;
    }

    void candidate(const QByteArray &json)
    {
        const QJsonObject init = QJsonDocument::fromJson(json).object();
        const QByteArray text = init.value(QStringLiteral("candidate")).toString().toUtf8();
        // An empty candidate marks the end of the client's list and adds no address.
        if (text.isEmpty())
            return;
        // webrtcbin goes by the m-line index alone, so sdpMid is not read; a missing index counts
        // as 0.
        g_signal_emit_by_name(webrtc, "add-ice-candidate", guint(init.value(QStringLiteral("sdpMLineIndex")).toInt()),
                              text.constData());
    }

    LiveKitStandIn *owner;
    GstElement *pipeline = nullptr;
    // Owned by the pipeline. Null means that no media can flow in this session.
    GstElement *webrtc = nullptr;
    // The mids of the last answer in m-line order, so an m-line index from webrtcbin can be used
    // directly as an index here.
    QStringList mids;
    QList<Feed> feeds;
};

LiveKitStandIn::LiveKitStandIn(QObject *parent)
    : QObject(parent),
      _server(new QWebSocketServer(QStringLiteral("livekit-stand-in"), QWebSocketServer::NonSecureMode, this))
{
    QObject::connect(_server, &QWebSocketServer::newConnection, this, &LiveKitStandIn::onConnection);
}

LiveKitStandIn::~LiveKitStandIn()
{
    _media.reset();
}

bool LiveKitStandIn::listen(const QHostAddress &address)
{
    // No port is given, so the system picks a free one; url() has the real port once this has
    // succeeded.
    return _server->listen(address);
}

QString LiveKitStandIn::url() const
{
    return QStringLiteral("ws://%1:%2").arg(_server->serverAddress().toString()).arg(_server->serverPort());
}

void LiveKitStandIn::addParticipant(const Participant &participant, std::chrono::milliseconds after)
{
    // With a client joined and no delay the participant appears at once. Otherwise it is kept for
    // the next join(), and its delay counts from that join, not from this call.
    if (_socket && after.count() == 0) {
        _present << participant;
        // The client hears of the participant and its tracks first, and is asked for receive slots
        // for them after that.
        sendParticipant(participant, false);
        startFeeds(participant);
        requestSlots();
        return;
    }
    _scripted.append({participant, after});
}

void LiveKitStandIn::removeParticipant(const QString &identity)
{
    for (qsizetype i = 0; i < _present.size(); ++i) {
        if (_present[i].identity == identity) {
            // Copied out before the list shrinks, because the farewell update still needs the
            // data. The loop must not go on after this, as the positions have moved.
            const Participant gone = _present.takeAt(i);
            sendParticipant(gone, true);
            if (_media)
                _media->stop(identity);
            return;
        }
    }
}

void LiveKitStandIn::publish(const QString &identity, Feed feed)
{
    for (Participant &p : _present) {
        if (p.identity != identity)
            continue;
        // A reference to the participant's own flag, so setting it below also changes what later
        // updates list. Publishing a feed that is already on does nothing.
        bool &on = feed == Feed::Camera ? p.camera : feed == Feed::ScreenShare ? p.screenShare : p.tone;
        if (on)
            return;
        on = true;
        sendParticipant(p, false);
        // Without webrtcbin the track is still announced, but no media follows.
        if (_media && _media->webrtc)
            _media->add(identity, trackSid(identity, feed), feed, p.toneHz);
        requestSlots();
        return;
    }
}

void LiveKitStandIn::setMuted(const QString &identity, Feed feed, bool muted)
{
    const QString sid = trackSid(identity, feed);
    // Removing before adding keeps one entry for a track however often it is muted, so a single
    // unmute clears it. Muting changes the announced flag; the source goes on sending.
    _mutedTracks.removeAll(sid);
    if (muted)
        _mutedTracks << sid;
    for (const Participant &p : std::as_const(_present)) {
        if (p.identity == identity)
            sendParticipant(p, false);
    }
}

// Ids follow from identity and kind alone, so "u1" has the camera "TR_u1" and the screen
// "TR_u1_screen". Updates, feeds and the mute list agree without a lookup table.
QString LiveKitStandIn::trackSid(const QString &identity, Feed feed)
{
    switch (feed) {
    case Feed::Camera:
        return QStringLiteral("TR_") + identity;
    case Feed::ScreenShare:
        return QStringLiteral("TR_%1_screen").arg(identity);
    case Feed::Tone:
        return QStringLiteral("TR_%1_tone").arg(identity);
    }
    return {};
}

void LiveKitStandIn::fillParticipant(livekit::ParticipantInfo *info, const Participant &p)
{
    info->set_sid(("PA_" + p.identity).toStdString());
    info->set_identity(p.identity.toStdString());
    info->set_name(p.name.toStdString());
    info->set_metadata(p.metadata.toStdString());
    info->set_state(livekit::ParticipantInfo::ACTIVE);
    info->set_joined_at(QDateTime::currentSecsSinceEpoch());
    // One counter serves all participants and rises with each description, so a later update of a
    // participant has a higher version than an earlier one.
    info->set_version(++_infoVersion);
    info->set_is_publisher(p.camera || p.screenShare || p.tone);
    const auto video = [&](Feed feed, livekit::TrackSource source, const char *name, int width, int height) {
        livekit::TrackInfo *track = info->add_tracks();
        track->set_sid(trackSid(p.identity, feed).toStdString());
        track->set_type(livekit::VIDEO);
        track->set_source(source);
        track->set_name(name);
        track->set_width(width);
        track->set_height(height);
        track->set_mime_type("video/VP8");
        track->set_muted(_mutedTracks.contains(track->sid().c_str()));
    };
    // The sizes repeat the ones in the source descriptions of Media::start(); a change in one
    // place needs the other.
    if (p.camera)
        video(Feed::Camera, livekit::CAMERA, "camera", 320, 240);
    if (p.screenShare)
        video(Feed::ScreenShare, livekit::SCREEN_SHARE, "screen", 480, 270);
    if (p.tone) {
        livekit::TrackInfo *track = info->add_tracks();
        track->set_sid(trackSid(p.identity, Feed::Tone).toStdString());
        track->set_type(livekit::AUDIO);
        track->set_source(livekit::MICROPHONE);
        track->set_name("tone");
        track->set_mime_type("audio/opus");
        track->set_muted(_mutedTracks.contains(track->sid().c_str()));
    }
}

void LiveKitStandIn::startFeeds(const Participant &participant)
{
    // Only queues the feeds. The sources are created in Media::place(), once an offer has room for
    // them.
    if (!_media || !_media->webrtc)
        return;
    const auto add = [&](bool on, Feed feed) {
        if (on)
            _media->add(participant.identity, trackSid(participant.identity, feed), feed, participant.toneHz);
    };
    add(participant.camera, Feed::Camera);
    add(participant.screenShare, Feed::ScreenShare);
    add(participant.tone, Feed::Tone);
}

void LiveKitStandIn::requestSlots()
{
    if (!_media)
        return;
    int audios = 0;
    int videos = 0;
    // Counts waiting feeds that were not asked for yet and marks them, so calling this again asks
    // for nothing twice. A new participant with camera and tone gives one audio and one video.
    for (Media::Feed &f : _media->feeds) {
        if (!f.mid.isEmpty() || f.requested || f.stopped)
            continue;
        f.requested = true;
        ++(f.video() ? videos : audios);
    }
    if (audios + videos == 0)
        return;
    livekit::SignalResponse r;
    r.mutable_media_sections_requirement()->set_num_audios(quint32(audios));
    r.mutable_media_sections_requirement()->set_num_videos(quint32(videos));
    send(encode(r));
    qCInfo(lcStandIn) << "asks for receive slots:" << audios << "audio" << videos << "video";
    Q_EMIT mediaRequested(audios, videos);
}

void LiveKitStandIn::endSession()
{
    if (!_socket)
        return;
    livekit::SignalResponse r;
    // Tells the client that the session is over for good and that it should not try to come back.
    r.mutable_leave()->set_can_reconnect(false);
    r.mutable_leave()->set_reason(livekit::SERVER_SHUTDOWN);
    r.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    send(encode(r));
    // The leave message is pushed out before dropClient() closes the socket.
    _socket->flush();
    dropClient();
}

void LiveKitStandIn::cutConnection()
{
    // Makes join() turn away the next client that connects, which is the one coming back after the
    // cut.
    _refuseReturn = true;
    // abort() closes without a closing handshake, as a lost network would. If the socket's own
    // disconnected handler has already dropped the client, the call below returns at once.
    if (_socket)
        _socket->abort();
    dropClient();
}

void LiveKitStandIn::setSpeakers(const QStringList &identities)
{
    // A change list: the new speakers active, the ones that stopped not.
    livekit::SignalResponse r;
    const auto add = [&](const QString &identity, bool active) {
        livekit::SpeakerInfo *speaker = r.mutable_speakers_changed()->add_speakers();
        // The client's own id is the fixed one from join(); the others follow the "PA_" rule of
        // fillParticipant().
        speaker->set_sid(identity == _identity ? "PA_client" : ("PA_" + identity).toStdString());
        speaker->set_level(active ? 0.8f : 0.0f);
        speaker->set_active(active);
    };
    // Going from speakers a and b to b and c sends a as inactive, then b and c as active.
    for (const QString &identity : std::as_const(_speakers)) {
        if (!identities.contains(identity))
            add(identity, false);
    }
    for (const QString &identity : identities)
        add(identity, true);
    _speakers = identities;
    send(encode(r));
}

void LiveKitStandIn::updateRoom(const QString &metadata, bool recording)
{
    livekit::SignalResponse r;
    livekit::Room *room = r.mutable_room_update()->mutable_room();
    // The same id and name as in the join response, so that the client takes this as an update of
    // the room it is in.
    room->set_sid("RM_standin");
    room->set_name("stand-in");
    room->set_metadata(metadata.toStdString());
    room->set_active_recording(recording);
    send(encode(r));
}

void LiveKitStandIn::dropClient()
{
    if (!_socket)
        return;
    QWebSocket *socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    socket->setParent(this); // gone with the stand-in at the latest
    socket->close();
    socket->deleteLater();
    _media.reset();
    // Delayed participants remember the number they were scheduled under, and arrive only if it is
    // still current.
    ++_session;
}

void LiveKitStandIn::onConnection()
{
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        // The newest connection wins, and the old one is dropped before join() sets up its own
        // socket and media.
        if (_socket) {
            qCWarning(lcStandIn) << "a second client while one is joined: the first is dropped";
            dropClient();
        }
        join(socket);
    }
}

void LiveKitStandIn::send(const std::string &encoded)
{
    // With no client the message is discarded, so callers can change the room at any time without
    // checking.
    if (_socket)
        _socket->sendBinaryMessage(QByteArray::fromStdString(encoded));
}

void LiveKitStandIn::join(QWebSocket *socket)
{
    const QUrl address = socket->requestUrl();
    qCInfo(lcStandIn) << "client connects to" << address.path();
    const QUrlQuery query(address);
    // The join request travels in the URL: base64url text around a wrapper message, whose content
    // is the real request, gzipped or plain.
    const QByteArray wrapped
        = QByteArray::fromBase64(query.queryItemValue(QStringLiteral("join_request"), QUrl::FullyDecoded).toLatin1(),
                                 QByteArray::Base64UrlEncoding);
    livekit::WrappedJoinRequest w;
    livekit::JoinRequest request;
    bool read = w.ParseFromArray(wrapped.constData(), int(wrapped.size()));
    if (read) {
        const QByteArray inner = w.compression() == livekit::WrappedJoinRequest::GZIP
            ? gunzip(w.join_request())
            : QByteArray::fromStdString(w.join_request());
        read = request.ParseFromArray(inner.constData(), int(inner.size()));
    }
    // A connection with another path or an unreadable request is closed before it becomes the
    // current client, so it leaves no session state behind.
    if (address.path() != QLatin1String("/rtc/v1") || !read) {
        qCWarning(lcStandIn) << "not a join request:" << address.path();
        socket->setParent(this);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    // Set before the refusal below, because endSession() does nothing without a current socket.
    _socket = socket;
    if (_refuseReturn) {
        // The client comes back after a cut: the session is over.
        qCInfo(lcStandIn) << "a client returns after the cut (reconnect" << request.reconnect() << "): sent away";
        endSession();
        return;
    }
    // The join is no signalling message and never reaches onMessage(), so it is logged here to
    // stand first among this client's requests.
    _requests << QStringLiteral("join");
    Q_EMIT requested(QStringLiteral("join"));
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, &LiveKitStandIn::onMessage);
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // A late signal from a socket that has been replaced must not drop the client that took
        // its place.
        if (socket != _socket)
            return;
        qCInfo(lcStandIn) << "client socket closed";
        dropClient();
        Q_EMIT clientGone();
    });

    _version = QString::fromStdString(request.client_info().version());
    _protocol = request.client_info().protocol();
    QByteArray token = socket->request().rawHeader("Authorization");
    if (token.startsWith("Bearer "))
        token = token.mid(7);
    const QJsonObject c = claims(token);
    // A token without a readable "sub" claim joins as "me".
    _identity = c.value(QStringLiteral("sub")).toString(QStringLiteral("me"));
    qCInfo(lcStandIn) << "join: client" << _version << "protocol" << _protocol << "identity" << _identity << "offer"
                      << request.has_publisher_offer() << "tracks" << request.add_track_requests_size();

    livekit::SignalResponse r;
    livekit::JoinResponse *j = r.mutable_join();
    j->mutable_room()->set_sid("RM_standin");
    j->mutable_room()->set_name("stand-in");
    j->mutable_room()->set_creation_time(QDateTime::currentSecsSinceEpoch());
    livekit::ParticipantInfo *me = j->mutable_participant();
    me->set_sid("PA_client");
    me->set_identity(_identity.toStdString());
    me->set_name(c.value(QStringLiteral("name")).toString().toStdString());
    me->set_state(livekit::ParticipantInfo::JOINED);
    me->set_joined_at(QDateTime::currentSecsSinceEpoch());
    me->mutable_permission()->set_can_publish(true);
    me->mutable_permission()->set_can_subscribe(true);
    me->mutable_permission()->set_can_publish_data(true);
    const int session = _session;
    for (const auto &[participant, after] : std::as_const(_scripted)) {
        // Participants without a delay are part of the join response itself, so the client sees
        // them as already present. Their feeds are queued further down, when Media exists.
        if (after.count() == 0) {
            _present << participant;
            fillParticipant(j->add_other_participants(), participant);
            continue;
        }
        Clock::singleShot(after, this, [this, session, participant] {
            // The client may have left, or another may have joined, while the delay ran; the
            // participant then stays away.
            if (session != _session || !_socket)
                return;
            _present << participant;
            sendParticipant(participant, false);
            startFeeds(participant);
            requestSlots();
        });
    }
    // The script is used up by this join, and a later client does not get the same arrivals again.
    _scripted.clear();
    j->set_server_version("1.9.0");
    // These values are announced to the client; onMessage() answers its pings, but no timeout is
    // kept on this side.
    j->set_ping_timeout(15);
    j->set_ping_interval(5);
    j->mutable_server_info()->set_edition(livekit::ServerInfo::Standard);
    j->mutable_server_info()->set_version("1.9.0");
    j->mutable_server_info()->set_protocol(17);
    // The join response has to be the first message the client gets, so it goes out before Media
    // exists and can produce answers or candidates.
    send(encode(r));

    _media = std::make_unique<Media>(this);
    if (!_media->webrtc) {
        qCWarning(lcStandIn) << "no webrtcbin: the client's media cannot connect";
        return;
    }
    // Queued before the offer is handled, so that place() can use free slots in this first offer
    // already.
    for (const Participant &p : std::as_const(_present))
        startFeeds(p);
    // With an offer, answer() asks for the missing slots after it has placed what fits. Without
    // one, the request is what brings the client to make an offer.
    if (request.has_publisher_offer())
        _media->offer(request.publisher_offer().sdp(), request.publisher_offer().id());
    else
        requestSlots();
}

void LiveKitStandIn::answer(const QByteArray &sdp, quint32 id)
{
    // The call was queued from a GStreamer callback, and the client may have been dropped since.
    if (!_media)
        return;
    // Built anew from each answer, because onCandidate() and place() need the m-lines of the
    // latest one in their order.
    _media->mids.clear();
    for (const QByteArray &line : sdp.split('\n')) {
        if (line.startsWith("a=mid:"))
            _media->mids << QString::fromUtf8(line.mid(6).trimmed());
    }
    livekit::SignalResponse r;
    r.mutable_answer()->set_type("answer");
    r.mutable_answer()->set_id(id);
    // The client files a track under the "PA_<sid>|TR_<sid>" stream of its
    // msid; webrtcbin writes its own, so each feed's section gets that one,
    // with the feed's SSRC.
    QHash<QByteArray, QByteArray> msids;
    for (const Media::Feed &f : std::as_const(_media->feeds)) {
        if (f.mid.isEmpty())
            continue;
        (*r.mutable_answer()->mutable_mid_to_track_id())[f.mid.toStdString()] = f.sid.toStdString();
        // For the camera of "u1" this gives "PA_u1|TR_u1 TR_u1": the stream id, then the track id.
        const QByteArray stream = "PA_" + f.identity.toUtf8() + '|' + f.sid.toUtf8() + ' ' + f.sid.toUtf8();
        const QByteArray ssrc = "a=ssrc:" + QByteArray::number(f.ssrc);
        msids.insert(f.mid.toUtf8(),
                     "a=msid:" + stream + "\r\n" + ssrc + " cname:PA_" + f.identity.toUtf8() + "\r\n" + ssrc
                         + " msid:" + stream);
    }
    QList<QByteArray> out;
    QByteArray mid;
    for (const QByteArray &raw : sdp.split('\n')) {
        const QByteArray line = raw.trimmed();
        // A new section begins and its mid is not known yet; clearing it keeps the previous feed's
        // rules from reaching into this section.
        if (line.startsWith("m="))
            mid.clear();
        if (line.startsWith("a=mid:")) {
            mid = line.mid(6);
            out << line;
            // The feed's own lines go in right behind its mid line, as part of that section.
            if (msids.contains(mid))
                out << msids.value(mid);
            continue;
        }
        // webrtcbin's own msid and ssrc lines would contradict the ones just added. Sections
        // without a feed keep theirs.
        if (msids.contains(mid) && (line.startsWith("a=msid:") || line.startsWith("a=ssrc:")))
            continue;
        if (!line.isEmpty())
            out << line;
    }
    // Trimming took the carriage returns off, so the lines are joined with CRLF again, with one at
    // the end, as SDP requires.
    r.mutable_answer()->set_sdp((out.join("\r\n") + "\r\n").toStdString());
    send(encode(r));
    // Feeds this offer had no room for wait for slots of their own.
    requestSlots();
}

void LiveKitStandIn::sendParticipant(const Participant &participant, bool gone)
{
    livekit::SignalResponse r;
    livekit::ParticipantInfo *info = r.mutable_update()->add_participants();
    fillParticipant(info, participant);
    // Has to follow fillParticipant(), which marks the participant as active and lists its tracks.
    if (gone) {
        info->set_state(livekit::ParticipantInfo::DISCONNECTED);
        info->clear_tracks();
    }
    send(encode(r));
}

void LiveKitStandIn::onMessage(const QByteArray &message)
{
    livekit::SignalRequest request;
    if (!request.ParseFromArray(message.constData(), int(message.size()))) {
        qCWarning(lcStandIn) << "unreadable signalling request" << message.size() << "bytes";
        return;
    }
    const QString kind = QString::fromLatin1(requestKind(request));
    qCDebug(lcStandIn) << "<-" << kind;
    // Logged before it is handled, while requested() is emitted afterwards, so a test woken by the
    // signal finds the effects in place.
    _requests << kind;
    switch (request.message_case()) {
    case livekit::SignalRequest::kOffer:
        if (_media)
            _media->offer(request.offer().sdp(), request.offer().id());
        break;
    case livekit::SignalRequest::kTrickle:
        if (_media)
            _media->candidate(QByteArray::fromStdString(request.trickle().candidateinit()));
        break;
    case livekit::SignalRequest::kAddTrack: {
        const livekit::AddTrackRequest &add = request.add_track();
        Track t;
        // Numbered by position: the first track the client publishes is "TR_1", the next "TR_2".
        t.sid = QStringLiteral("TR_%1").arg(_tracks.size() + 1);
        t.cid = QString::fromStdString(add.cid());
        t.name = QString::fromStdString(add.name());
        // Any type other than video is filed as audio.
        t.kind = add.type() == livekit::VIDEO ? QStringLiteral("video") : QStringLiteral("audio");
        t.source = sourceName(add.source());
        t.muted = add.muted();
        _tracks << t;
        livekit::SignalResponse r;
        // The client's own id is sent back so that it can match this reply to the track it asked
        // to publish.
        r.mutable_track_published()->set_cid(add.cid());
        livekit::TrackInfo *info = r.mutable_track_published()->mutable_track();
        info->set_sid(t.sid.toStdString());
        info->set_type(add.type());
        info->set_name(add.name());
        info->set_muted(add.muted());
        info->set_width(add.width());
        info->set_height(add.height());
        info->set_source(add.source());
        send(encode(r));
        qCInfo(lcStandIn) << "published" << t.sid << t.kind << t.source << t.name;
        Q_EMIT trackPublished(t);
        break;
    }
    case livekit::SignalRequest::kMute: {
        const QString sid = QString::fromStdString(request.mute().sid());
        // An unknown id changes no track, but trackMuted() is emitted all the same.
        for (Track &t : _tracks) {
            if (t.sid == sid)
                t.muted = request.mute().muted();
        }
        Q_EMIT trackMuted(sid, request.mute().muted());
        break;
    }
    case livekit::SignalRequest::kPing: {
        livekit::SignalResponse r;
        r.set_pong(QDateTime::currentMSecsSinceEpoch());
        send(encode(r));
        break;
    }
    case livekit::SignalRequest::kPingReq: {
        livekit::SignalResponse r;
        // The client's timestamp is returned as it came, which lets the client work out the round
        // trip by its own clock.
        r.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
        r.mutable_pong_resp()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
        send(encode(r));
        break;
    }
    case livekit::SignalRequest::kLeave:
        qCInfo(lcStandIn) << "client leaves";
        // This case returns early, so it emits requested() itself. clientLeft() follows the drop,
        // when there is no current client any more, and clientGone() is not emitted for an orderly
        // leave.
        Q_EMIT requested(kind);
        dropClient();
        Q_EMIT clientLeft();
        return;
    default:
        break;
    }
    Q_EMIT requested(kind);
}
