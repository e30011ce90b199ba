// How the peer-to-peer meeting's captured buffers enter a connection's live
// source: stamped with that pipeline's running time, and only once it plays.
#include "services/meetings/conference_media.h"

#include <gst/gst.h>

#include <QtTest>

namespace {

constexpr const char *caps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// A 10 ms frame of silence.
GstBuffer *frame()
{
    return gst_buffer_new_wrapped(g_new0(guint8, 960), 960);
}

class Pipeline
{
public:
    Pipeline()
    {
        GError *error = nullptr;
        _pipeline = gst_parse_launch(QByteArray("appsrc name=src is-live=true format=time caps=")
                                         .append(caps)
                                         .append(" ! appsink name=out sync=false async=false emit-signals=false")
                                         .constData(),
                                     &error);
        g_clear_error(&error);
        GstClock *clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(_pipeline), clock);
        gst_object_unref(clock);
        _src = gst_bin_get_by_name(GST_BIN(_pipeline), "src");
        _out = gst_bin_get_by_name(GST_BIN(_pipeline), "out");
    }
    ~Pipeline()
    {
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_src);
        gst_object_unref(_out);
        gst_object_unref(_pipeline);
    }
    bool reach(GstState state)
    {
        gst_element_set_state(_pipeline, state);
        GstState now = GST_STATE_NULL;
        return gst_element_get_state(_pipeline, &now, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_FAILURE
            && now == state;
    }
    // The timestamp of the next buffer out, in its running time; none when
    // nothing comes within a second.
    GstClockTime next()
    {
        GstSample *sample = nullptr;
        g_signal_emit_by_name(_out, "try-pull-sample", GST_SECOND, &sample);
        if (!sample)
            return GST_CLOCK_TIME_NONE;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        gst_buffer_extract(buffer, 480, &_byte, 1);
        gst_sample_unref(sample);
        return pts;
    }
    // A byte from the middle of the last buffer out.
    int lastByte() const { return _byte; }
    GstClockTime runningTime() const
    {
        GstClock *clock = gst_element_get_clock(_pipeline);
        const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(_pipeline);
        gst_object_unref(clock);
        return now;
    }
    GstElement *src() const { return _src; }

private:
    GstElement *_pipeline = nullptr;
    GstElement *_src = nullptr;
    GstElement *_out = nullptr;
    guint8 _byte = 0;
};

} // namespace

class TestConferenceFeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // A buffer offered while the connection is still starting (paused) is
    // not kept for later: kept, it came out stamped with the clock's absolute
    // time, hours ahead, and webrtcbin held the sound until then.
    void nothingIsKeptFromBeforePlaying()
    {
        Pipeline p;
        GstBuffer *buffer = frame();
        QVERIFY(!gst_conference::feed(p.src(), buffer, false));
        QVERIFY(p.reach(GST_STATE_PAUSED));
        QVERIFY(!gst_conference::feed(p.src(), buffer, false));
        QVERIFY(p.reach(GST_STATE_PLAYING));
        for (int i = 0; i < 3; ++i)
            QVERIFY(gst_conference::feed(p.src(), buffer, false));
        for (int i = 0; i < 3; ++i) {
            const GstClockTime pts = p.next();
            QVERIFY(GST_CLOCK_TIME_IS_VALID(pts));
            QVERIFY2(pts <= p.runningTime(), qPrintable(QString::number(pts)));
        }
        QVERIFY(!GST_CLOCK_TIME_IS_VALID(p.next()));
        gst_buffer_unref(buffer);
    }

    // A blank frame goes out as zeros; the captured buffer stays as it was.
    void blankFramesAreZeroedCopies()
    {
        Pipeline p;
        QVERIFY(p.reach(GST_STATE_PLAYING));
        GstBuffer *buffer = frame();
        gst_buffer_memset(buffer, 0, 0x5a, 960);
        QVERIFY(gst_conference::feed(p.src(), buffer, true));
        QVERIFY(GST_CLOCK_TIME_IS_VALID(p.next()));
        QCOMPARE(p.lastByte(), 0);
        QVERIFY(gst_conference::feed(p.src(), buffer, false));
        QVERIFY(GST_CLOCK_TIME_IS_VALID(p.next()));
        QCOMPARE(p.lastByte(), 0x5a);
        guint8 byte = 0;
        gst_buffer_extract(buffer, 480, &byte, 1);
        QCOMPARE(int(byte), 0x5a);
        gst_buffer_unref(buffer);
    }
};

QTEST_GUILESS_MAIN(TestConferenceFeed)
#include "tst_conference_feed.moc"
