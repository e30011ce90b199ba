// The local meeting recorder: its command lines, device choice, labels and
// sidecars as tables, and real ffmpeg recording a private X server (Xvfb)
// with the test's own microphone on the private sound server. A scripted
// ffmpeg that ignores "q" shows the interrupt and the kill on a manual clock.

// private_mic.h uses QAudioDevice without including it.
#include <QAudioDevice>

#include "core/local_store.h"
#include "core/method_channel.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/meetings/conf_video.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/private_mic.h"
#include "support/private_x_server.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Waits up to 30 seconds and returns the trimmed standard output. The result is empty when the
// program cannot start or takes too long, and the exit code is not looked at, so callers judge by
// the text.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Seconds of video ffprobe can read from the file: its packets at 15 fps.
double playableSeconds(const QString &file)
{
    // Packets are counted by reading through the file, which needs no stored duration and so also
    // works for a recording that was cut off.
    const QString packets = run(QStringLiteral("ffprobe"),
                                {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                 "stream=nb_read_packets", "-of", "csv=p=0", file});
    // 15 is the -framerate given to ffmpeg, so 45 packets are 3 seconds. Output that is not a
    // number counts as 0.
    return packets.toDouble() / 15.0;
}

double probedDuration(const QString &file)
{
    bool ok = false;
    const double d
        = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file})
              .toDouble(&ok);
    return ok ? d : playableSeconds(file);
}

// The file is closed when the function returns, so callers can read it at once. A failed QVERIFY
// marks the test as failed but leaves only this helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// The table tests call the static functions of ConfVideo and need no recorder. The recording tests
// use its single shared instance, so each must leave it stopped, and cleanup() sees to that after
// a failure. The microphone lives for the whole run, the project for one test.
class TstConfVideo : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateMic> _mic;
    // Empty when ffmpeg, ffprobe and an X server are all there. Otherwise it holds the reason that
    // the recording tests give for skipping.
    QString _ffmpegSkip;
    QString _project;

    ConfVideo *video() { return ConfVideo::instance(); }

    // Plays the host side of the channel on which the recorder asks for its window's frame. The
    // frame is captured by value because the handler outlives this call. Other methods are
    // answered as not implemented.
    void answerWindowFrame(const QVariant &frame)
    {
        MethodChannel(QStringLiteral("nolva/screen_capture"), MethodChannel::Host)
            .setMethodCallHandler([frame](const MethodCall &call, const MethodReply &reply) {
                if (call.method == QLatin1String("windowFrame"))
                    reply.success(frame);
                else
                    reply.notImplemented();
            });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A Wayland session on the developer's machine would make start() refuse, as
        // waylandRefused() shows, although these tests record an X server of their own.
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        // ffprobe is needed as well, because the recordings are checked by reading them back.
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || QStandardPaths::findExecutable("ffprobe").isEmpty())
            _ffmpegSkip = "ffmpeg is not installed";
        else if (QGuiApplication::platformName() != QLatin1String("xcb"))
            _ffmpegSkip = "no X server (Xvfb) to record";
        _mic = std::make_unique<PrivateMic>();
    }

    void cleanupTestCase() { _mic.reset(); }

    void init()
    {
        TestResets::resetAll();
        // A new id gives each test a project folder without recordings, which is what lets the
        // tests compare exact list sizes.
        _project = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void cleanup()
    {
        // Reached with a recording still running when a test fails halfway. It has to end before
        // the reset, and 60 seconds leave room for the 15 that a stubborn ffmpeg may take.
        if (video()->recording())
            awaitTask(video()->stop(), 60000);
        TestResets::resetAll();
    }

    // An invalid QVariant in "frame" stands for no window, which means the whole screen. The
    // expected text is put together from the parts below, so each row spells out only what
    // differs.
    void arguments_data()
    {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QVariant>("frame");
        QTest::addColumn<QString>("expected");
        // At 15 frames a second, -g 30 puts a keyframe at least every 2 seconds. Fragments begin
        // at keyframes (frag_keyframe below), so a recording that is cut off loses about that much
        // at its end.
        const QString codec = "-c:v libx264 -preset veryfast -crf 28 -pix_fmt yuv420p -g 30";
        const QString tail = "-movflags +frag_keyframe+empty_moov+default_base_moof -flush_packets 1 -y /r/out.mp4";
        const QString head = "-hide_banner -loglevel warning -f x11grab -framerate 15 -draw_mouse 1";
        const QString sound = "-f pulse -i vmic";
        const QString aac = "-c:a aac -b:a 128k";
        QTest::newRow("whole screen")
            << "vmic" << QVariant()
            << QStringList{head, "-video_size 1600x1000 -i :7+0,0", sound, codec, aac, tail}.join(' ');
        // The window's position counts from its own screen: 1600 + 10 gives 1610. The sides are
        // rounded down to even numbers, 1281 to 1280 and 721 to 720, because yuv420p with x264
        // needs even sizes.
        QTest::newRow("window on the second screen, odd sides")
            << "vmic" << QVariant::fromValue(AppWindowFrame{10, 20, 1281, 721, 1})
            << QStringList{head, "-video_size 1280x720 -i :7+1610,20", sound, codec, aac, tail}.join(' ');
        // A frame without a width is no usable window. The whole first screen is recorded,
        // although the frame names the second one.
        QTest::newRow("no width: the first screen")
            << "vmic" << QVariant::fromValue(AppWindowFrame{10, 20, 0, 721, 1})
            << QStringList{head, "-video_size 1600x1000 -i :7+0,0", sound, codec, aac, tail}.join(' ');
        // An empty source drops both the pulse input and the audio codec, so ffmpeg is not asked
        // to encode a stream it does not have.
        QTest::newRow("no microphone: video only")
            << "" << QVariant() << QStringList{head, "-video_size 1600x1000 -i :7+0,0", codec, tail}.join(' ');
        // Clipped to the screen before rounding. Across, -11 to 389 becomes 0 to 389, and 389 is
        // rounded down to 388. Down, 900 to 1200 ends at the screen's 1000, which leaves 100.
        // x11grab cannot capture an area beyond the screen.
        QTest::newRow("window partly off its screen")
            << "vmic" << QVariant::fromValue(AppWindowFrame{-11, 900, 400, 300, 0})
            << QStringList{head, "-video_size 388x100 -i :7+0,900", sound, codec, aac, tail}.join(' ');
    }

    void arguments()
    {
        QFETCH(QString, audio);
        QFETCH(QVariant, frame);
        QFETCH(QString, expected);
        CaptureInputs in;
        in.display = ":7";
        // The second screen begins where the first ends, at x = 1600, so a missing screen offset
        // would show in the expected arguments.
        in.screens = {QRect(0, 0, 1600, 1000), QRect(1600, 0, 1920, 1080)};
        in.audio = audio;
        std::optional<AppWindowFrame> f;
        // captureArgs() takes an empty optional as "no window", so an invalid variant is not
        // turned into a frame of zeros.
        if (frame.isValid())
            f = frame.value<AppWindowFrame>();
        QCOMPARE(ConfVideo::captureArgs("/r/out.mp4", in, f).join(' '), expected);
    }

    // The listing has the form printed by "ffmpeg -sources pulse": one source a line, the default
    // marked with an asterisk, and a description in brackets after the name. The choice falls on
    // the wanted device, then the default, then the first in the list, with monitors left out at
    // each step.
    void audioSource_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("chosen");
        const QString heading = "Auto-detected sources for pulse:\n";
        const QString monitor = "  spk.monitor [Monitor of Null Output] (none)\n";
        QTest::newRow("the default") << heading + monitor + "  usb-mic [USB]\n* vmic [Virtual] (none)\n"
                                     << ""
                                     << "vmic";
        QTest::newRow("the chosen device when listed") << heading + "* vmic [Virtual]\n  usb-mic [USB]\n"
                                                       << "usb-mic"
                                                       << "usb-mic";
        // A saved device that is no longer listed does not stop the recording: the default takes
        // its place.
        QTest::newRow("a chosen device that is gone") << heading + "* vmic [Virtual]\n  usb-mic [USB]\n"
                                                      << "old"
                                                      << "vmic";
        // The monitor comes first in the list but is passed over, so the first real input is
        // usb-mic.
        QTest::newRow("no default: the first") << heading + monitor + "  usb-mic [USB]\n  vmic [V]\n"
                                               << ""
                                               << "usb-mic";
        // A monitor carries what the speakers play. Here it is both wanted and the default, and
        // vmic is still chosen.
        QTest::newRow("a monitor never, even as default") << heading + "* spk.monitor [Monitor of Null]\n  vmic [V]\n"
                                                          << "spk.monitor"
                                                          << "vmic";
        // The empty result is the "no microphone" case of arguments_data(), so the recording goes
        // on with video only.
        QTest::newRow("only monitors: no sound") << heading + monitor << ""
                                                 << "";
        QTest::newRow("no listing") << ""
                                    << ""
                                    << "";
    }

    void audioSource()
    {
        QFETCH(QString, listing);
        QFETCH(QString, wanted);
        QFETCH(QString, chosen);
        QCOMPARE(ConfVideo::preferredAudioSource(listing, wanted), chosen);
    }

    // The texts are made while the table is built, so one comparison serves size, length, part,
    // date, file name and error reason alike.
    void labels_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        // Size, length and part vary by row. The start time is fixed, at 7 March 2025, 09:05, for
        // the "when" row.
        const auto rec = [](qint64 size, int duration, int part) {
            ConfRecording r;
            r.sizeBytes = size;
            r.durationS = duration;
            r.part = part;
            r.startedAt = QDateTime(QDate(2025, 3, 7), QTime(9, 5));
            return r;
        };
        // One byte below a megabyte is still shown in KB: 1048575 / 1024 is 1023.999, rounded to
        // 1024.
        QTest::newRow("size in KB") << rec(1048575, 0, 1).sizeLabel() << "1024 КБ";
        // 5.57 MB is rounded to the nearest whole number, 6, not cut to 5. The GB row below keeps
        // one decimal.
        QTest::newRow("size in MB") << rec(5 * 1048576 + 600000, 0, 1).sizeLabel() << "6 МБ";
        QTest::newRow("size in GB") << rec(1610612736, 0, 1).sizeLabel() << "1.5 ГБ";
        QTest::newRow("no length") << rec(1, 0, 1).durationLabel() << "";
        // 3725 seconds are 62 minutes and 5 seconds. Minutes run past 59 instead of turning into
        // hours.
        QTest::newRow("length") << rec(1, 3725, 1).durationLabel() << "62:05";
        QTest::newRow("first part") << rec(1, 0, 1).partLabel() << "";
        QTest::newRow("second part") << rec(1, 0, 2).partLabel() << "часть 2";
        QTest::newRow("when") << rec(1, 0, 1).whenLabel() << "7 марта, 09:05";
        QTest::newRow("file name") << ConfVideo::recordingName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)))
                                   << "conf-20260102-030405.mp4";
        // Empty lines and progress lines beginning with "frame=" say nothing about the failure, so
        // the last line that is neither is used, without its surrounding spaces.
        QTest::newRow("reason: the last telling line")
            << ConfVideo::reason({"first", "  :7: cannot open display  ", "frame=  10 fps", ""})
            << ":7: cannot open display";
        // 200 characters are cut to 160, with an ellipsis added after them.
        QTest::newRow("reason: cut at 160") << ConfVideo::reason({QString(200, 'x')}) << QString(160, 'x') + "…";
        // With nothing left but progress and blanks, a general text is used, so the reason is
        // never empty.
        QTest::newRow("reason: none") << ConfVideo::reason({"frame=1", " "}) << "ffmpeg завершился с ошибкой";
    }

    void labels()
    {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }

    // Sidecars as the program writes them and as hands or crashes leave them.
    void listing_data()
    {
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("part");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("fileTime");
        // Empty bytes mean that no sidecar is written at all. The recording is still listed, with
        // the defaults: no title, 0 seconds, part 1, whole screen and the file's own time.
        QTest::newRow("none") << QByteArray() << "" << 0 << 1 << true << true;
        // The fraction of a second is dropped, so 61.9 becomes 61.
        QTest::newRow("full") << QByteArray(
            "{\"conference_id\":\"c\",\"title\":\"Планёрка\",\"started_at\":\"2025-03-07T09:05:00.000\","
            "\"duration_s\":61.9,\"part\":2,\"whole_screen\":false}")
                              << "Планёрка" << 61 << 2 << false << false;
        // Values of the wrong type are converted where that is possible: the number 7 becomes the
        // title "7" and the text "42" the length 42. The word given for the part is no number, so
        // the part stays 1.
        QTest::newRow("text for numbers")
            << QByteArray("{\"title\":7,\"duration_s\":\"42\",\"part\":\"два\"}") << "7" << 42 << 1 << true << true;
        QTest::newRow("not JSON") << QByteArray("{oops") << "" << 0 << 1 << true << true;
        QTest::newRow("not an object") << QByteArray("[1,2]") << "" << 0 << 1 << true << true;
        // A time that cannot be parsed falls back to the file's time, and the text "no" is not a
        // boolean, so whole_screen keeps its default of true.
        QTest::newRow("bad start time") << QByteArray("{\"started_at\":\"вчера\",\"whole_screen\":\"no\"}") << "" << 0
                                        << 1 << true << true;
    }

    void listing()
    {
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, title);
        QFETCH(int, duration);
        QFETCH(int, part);
        QFETCH(bool, whole);
        QFETCH(bool, fileTime);
        const QString dir = awaitTask(ConfVideo::confDir(_project));
        const QString file = dir + "/conf-20250307-090500.mp4";
        writeFile(file, QByteArray(3000, 'v'));
        // A damaged sidecar is written and must be tolerated. With empty bytes the file stays
        // missing, which is a different case from an empty one.
        if (!sidecar.isEmpty())
            writeFile(file + ".json", sidecar);
        const QList<ConfRecording> list = awaitTask(ConfVideo::list(_project));
        QCOMPARE(list.size(), 1);
        const ConfRecording &r = list.first();
        QCOMPARE(r.file, file);
        QCOMPARE(r.title, title);
        QCOMPARE(r.durationS, duration);
        QCOMPARE(r.part, part);
        QCOMPARE(r.wholeScreen, whole);
        QCOMPARE(r.sizeBytes, qint64(3000));
        // Either the time of the file or the sidecar's started_at, never a mix of both.
        if (fileTime)
            QCOMPARE(r.startedAt, QFileInfo(file).lastModified());
        else
            QCOMPARE(r.startedAt, QDateTime(QDate(2025, 3, 7), QTime(9, 5)));
    }

    // Newest first by the sidecar's time, not the file's; the sidecar keeps
    // its keys in order; removing takes both files.
    void orderWriteAndRemove()
    {
        const QString dir = awaitTask(ConfVideo::confDir(_project));
        const QString older = dir + "/a.mp4";
        const QString newer = dir + "/b.mp4";
        writeFile(newer, "n");
        writeFile(older, "o"); // written last: the newer file time
        ConfVideo::writeSidecar(older, "c1", 1, QDateTime(QDate(2025, 1, 1), QTime(10, 0)), "старая", true, 5);
        // The duration is left out here, as at the start of a recording, and is written as 0. The
        // quotes in the title check the escaping.
        ConfVideo::writeSidecar(newer, "c2", 2, QDateTime(QDate(2025, 1, 2), QTime(10, 0)), "новая \"в кавычках\"",
                                false);
        QFile side(newer + ".json");
        QVERIFY(side.open(QIODevice::ReadOnly));
        // Compared as text, because a parsed QJsonObject sorts its keys and would hide their
        // order.
        QCOMPARE(QString::fromUtf8(side.readAll()).trimmed(),
                 QString("{\"conference_id\":\"c2\",\"title\":\"новая \\\"в "
                         "кавычках\\\"\",\"started_at\":\"2025-01-02T10:00:00.000\","
                         "\"duration_s\":0,\"part\":2,\"whole_screen\":false}"));
        QList<ConfRecording> list = awaitTask(ConfVideo::list(_project));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).title, QString("новая \"в кавычках\""));
        QCOMPARE(list.at(1).title, QString("старая"));
        // The first entry is the newer recording. Its sidecar has to go with it, or a later
        // recording of that name could pick up the old title and time.
        ConfVideo::remove(list.at(0));
        QVERIFY(!QFile::exists(newer));
        QVERIFY(!QFile::exists(newer + ".json"));
        list = awaitTask(ConfVideo::list(_project));
        QCOMPARE(list.size(), 1);
    }

    // Parts started within one second never share a name.
    void uniqueNames()
    {
        const QString dir = awaitTask(ConfVideo::confDir(_project));
        const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
        // A link to nowhere: QFile::exists() follows links and reports it as missing. The "-2"
        // name must still count as taken, because writing its sidecar would go through the link.
        QVERIFY(QFile::link(dir + "/nowhere", dir + "/conf-20260304-050607-2.mp4.json"));
        // The calls have the same arguments and yet give different names, so a claim must leave
        // its mark in the folder. The first gets the plain name, the second skips "-2" because of
        // the link and gets "-3", and the third gets "-4".
        QCOMPARE(ConfVideo::claimName(dir, at), dir + "/conf-20260304-050607.mp4");
        QCOMPARE(ConfVideo::claimName(dir, at), dir + "/conf-20260304-050607-3.mp4");
        QCOMPARE(ConfVideo::claimName(dir, at), dir + "/conf-20260304-050607-4.mp4");
    }

    // A "conf" folder that is a link out of the project store is refused, and
    // a start there fails with the reason instead of writing outside.
    void confLinkOutRefused()
    {
        QTemporaryDir outside;
        const QString store = awaitTask(LocalStore::dirFor(_project));
        // The link is in place before the project's folder is first asked for, so confDir() finds
        // "conf" there already.
        QVERIFY(QFile::link(outside.path(), store + "/conf"));
        bool threw = false;
        try {
            awaitTask(ConfVideo::confDir(_project));
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        // On a machine without ffmpeg the start could fail for another reason and would say
        // nothing about the link.
        if (_ffmpegSkip.isEmpty()) {
            QVERIFY(!awaitTask(video()->start("c", _project, "t", true)));
            QVERIFY2(video()->error().startsWith("Запись не началась: "), qPrintable(video()->error()));
            // The refusal has to come before anything is written, so not even a claimed name may
            // be left in the linked folder.
            QVERIFY(QDir(outside.path()).isEmpty());
        }
    }

    void waylandRefused()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        const bool started = awaitTask(video()->start("c", _project, "t", true));
        // Removed before the checks, because a failing QVERIFY returns at once and the variable
        // would then make later tests fail too.
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!started);
        QCOMPARE(video()->error(), QString("Запись экрана работает только в сеансе X11"));
        QVERIFY(!video()->recording());
    }

    // Three seconds of screen and microphone read back as about three seconds.
    void recordsThreeSeconds()
    {
        if (!_ffmpegSkip.isEmpty())
            QSKIP(qPrintable(_ffmpegSkip));
        // Without the private microphone the device setting is empty and the sound check below is
        // left out. The video is tested either way.
        TempSettings settings(
            {{"main_device", _mic->skipReason().isEmpty() ? QVariant(_mic->device()) : QVariant(QString())}});
        QVERIFY(awaitTask(video()->start("conf-1", _project, "Обзор", true)));
        QVERIFY(video()->recording());
        // A second start reports success but changes nothing: the conference id and the source
        // stay those of the first call, as the next two checks show.
        QVERIFY(awaitTask(video()->start("other", _project, "другая", false))); // already recording: unchanged
        QCOMPARE(video()->conferenceId(), QString("conf-1"));
        QVERIFY(video()->wholeScreen());
        QTRY_VERIFY_WITH_TIMEOUT(video()->elapsed() >= 3s, 20000);
        const std::optional<QString> file = awaitTask(video()->stop(), 30000);
        QVERIFY(file);
        QVERIFY(!video()->recording());
        const double seconds = probedDuration(*file);
        // The limits are wide because ffmpeg needs time to begin and to finish, so the file is
        // seldom exactly 3 seconds long.
        QVERIFY2(seconds > 2.4 && seconds < 4.5, qPrintable(QString::number(seconds)));
        if (_mic->skipReason().isEmpty()) {
            const QString streams
                = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", *file});
            QVERIFY2(streams.contains("audio"), qPrintable(streams));
        }
        const QJsonObject side = ConfVideo::readSidecar(*file);
        // An orderly stop writes the length into the sidecar, which has 0 while the recording
        // runs.
        QVERIFY(side.value("duration_s").toInt() >= 2);
        QCOMPARE(side.value("part").toInt(), 1);
        QCOMPARE(side.value("title").toString(), QString("Обзор"));
        // With nothing running, stop() gives an empty optional and no error.
        QVERIFY(!awaitTask(video()->stop())); // nothing records any more
    }

    // Window, screen, window within one second: three files, parts 1 to 3.
    void switchesMakeParts()
    {
        if (!_ffmpegSkip.isEmpty())
            QSKIP(qPrintable(_ffmpegSkip));
        // Odd sides again: 401x301 has to reach ffmpeg as 400x300.
        answerWindowFrame(QVariantMap{{"x", 10}, {"y", 20}, {"width", 401}, {"height", 301}, {"display", 0}});
        QVERIFY(awaitTask(video()->start("conf-2", _project, "Части", false)));
        QVERIFY(video()->processId() > 0);
        // Linux shows a running process's arguments in /proc, separated by zero bytes. Turned into
        // spaces, they can be searched as one text.
        const QString cmdline = QString::fromUtf8([&] {
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(video()->processId()));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()
                                                      .replace('\0', ' '));
        QVERIFY2(cmdline.contains("-video_size 400x300"), qPrintable(cmdline));
        // A switch ends the current file and starts the next part with the other source.
        awaitTask(video()->switchSource(true), 30000);
        QCOMPARE(video()->part(), 2);
        // The elapsed time begins again with each part and does not run on from the first.
        QVERIFY(video()->elapsed() < 2s);
        awaitTask(video()->switchSource(false), 30000);
        QCOMPARE(video()->part(), 3);
        const std::optional<QString> last = awaitTask(video()->stop(), 30000);
        QVERIFY(last);
        // After the stop the part number is back at 1 for the next recording.
        QCOMPARE(video()->part(), 1);
        const QList<ConfRecording> list = awaitTask(ConfVideo::list(_project));
        QCOMPARE(list.size(), 3);
        QSet<int> parts;
        QSet<QString> files;
        for (const ConfRecording &r : list) {
            parts << r.part;
            files << r.file;
            QCOMPARE(r.wholeScreen, r.part == 2);
            QCOMPARE(r.title, QString("Части"));
            QVERIFY(r.sizeBytes > 0);
        }
        QCOMPARE(parts, (QSet<int>{1, 2, 3}));
        // The parts may begin within the same second, so three different paths show that none was
        // overwritten.
        QCOMPARE(files.size(), 3);
    }

    // ffmpeg killed in the middle leaves a part that plays, its sidecar at 0 s.
    void killLeavesPlayablePart()
    {
        if (!_ffmpegSkip.isEmpty())
            QSKIP(qPrintable(_ffmpegSkip));
        QSignalSpy changes(video(), &ConfVideo::changed);
        QVERIFY(awaitTask(video()->start("conf-3", _project, "Обрыв", true)));
        // Taken while recording, since stop() will have no file to return after the crash.
        const QString file = video()->currentFile();
        // The first fragment is on disk once a keyframe has followed it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 2000 && video()->elapsed() >= 5s, 20000);
        // SIGKILL cannot be handled, so ffmpeg has no chance to finish the file. The result 0
        // confirms that the process was still there to be killed.
        QVERIFY(::kill(pid_t(video()->processId()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!video()->recording(), 10000);
        QVERIFY2(video()->error().startsWith("Запись остановилась: "), qPrintable(video()->error()));
        // The packets are counted directly, because a file that was cut off need not hold a usable
        // duration.
        const double seconds = playableSeconds(file);
        QVERIFY2(seconds >= 1, qPrintable(QString::number(seconds)));
        // The default of -1 tells a missing key from a real 0. The sidecar is thus already there
        // from the start, with the length not yet filled in.
        QCOMPARE(ConfVideo::readSidecar(file).value("duration_s").toInt(-1), 0);
        QVERIFY(!awaitTask(video()->stop()));
    }

    // An ffmpeg that ignores "q" gets SIGINT after 10 s and SIGKILL 5 s later.
    void stubbornFfmpeg()
    {
        QTemporaryDir bin;
        const QString marks = bin.filePath("marks");
        // Asked for its sources, the script lists none and exits, so the recording starts without
        // sound. Otherwise it notes each SIGINT and carries on, and it never reads the "q" on its
        // input.
        writeFile(bin.filePath("ffmpeg"),
                  QStringLiteral("#!/bin/sh\n"
                                 "for a in \"$@\"; do [ \"$a\" = -sources ] && exit 0; done\n"
                                 "trap 'echo int >> %1' INT\n"
                                 "echo started >> %1\n"
                                 "while :; do sleep 0.05; done\n")
                      .arg(marks)
                      .toUtf8());
        QFile::setPermissions(bin.filePath("ffmpeg"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // The scripted ffmpeg has to be found first. PATH is put back straight after the start,
        // before the first check that could leave the test.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        // Reset after PATH has changed, so that no environment remembered from before hides the
        // script.
        ShellEnv::resetForTests();
        ManualClock clock;
        const bool started = awaitTask(video()->start("conf-4", _project, "Упрямый", true));
        qputenv("PATH", path);
        QVERIFY(started);
        // Kept here because the process is still to be checked after the recorder has let go of
        // it.
        const qint64 pid = video()->processId();
        const auto readMarks = [&] {
            QFile f(marks);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // The script sets its trap before it writes "started". Waiting for that word makes sure
        // SIGINT cannot arrive while it would still end the script.
        QTRY_VERIFY(readMarks().contains("started"));
        auto stopping = video()->stop();
        // Two layers: the outer optional says whether stop() has finished, the inner one is its
        // result, the file or nothing.
        auto done = std::make_shared<std::optional<std::optional<QString>>>();
        // The lambda captures nothing and takes its values as parameters. The lambda object is
        // gone after this statement, and captures would go with it, while parameters live on in
        // the coroutine.
        auto driver = [](QCoro::Task<std::optional<QString>> task,
                         std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<void> {
            out->emplace(co_await std::move(task));
        }(std::move(stopping), done);
        // Just before the 10 second limit nothing may have been sent yet.
        clock.advance(9900ms);
        QVERIFY(!readMarks().contains("int"));
        clock.advance(100ms);
        QTRY_VERIFY(readMarks().contains("int"));
        // The script survives the interrupt, so stop() has to go on waiting.
        QVERIFY(ProcessTree::alive(pid));
        QVERIFY(!*done);
        // 14.8 seconds in all since the stop, still short of the 15 at which the kill is due.
        clock.advance(4900ms);
        QVERIFY(ProcessTree::alive(pid));
        clock.advance(100ms);
        QTRY_VERIFY(!ProcessTree::alive(pid));
        QTRY_VERIFY(done->has_value());
        // Even after a kill, stop() returns the file, since what was recorded up to then is kept.
        QVERIFY(done->value().has_value());
        QVERIFY(!video()->recording());
    }
};

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the application must be gone before the server it
    // draws on.
    PrivateXServer x;
    // The platform is chosen when QGuiApplication is built, so the variable has to be set before
    // that. If the server does not start, the platform stays as it was, and the recording tests
    // are skipped unless it is xcb anyway.
    if (x.start())
        qputenv("QT_QPA_PLATFORM", "xcb");
    int code = 0;
    {
        QGuiApplication app(argc, argv);
        TstConfVideo test;
        code = QTest::qExec(&test, argc, argv);
    }
    return code;
}

#include "tst_conf_video.moc"
