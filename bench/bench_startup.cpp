// Start-up of Nolva Helper beside a minimal Qt Widgets window with the same
// kind of content (tabs, Cyrillic labels, one button in the sign-in
// button's colour): each started alternately under a private Xvfb, a fresh
// home each run, timed from exec to the first frame that shows the button's
// colour (X damage events on the root window, then a pixel check of the
// damaged area), with the peak resident memory once the window has settled.
// Prints the medians and their ratios. A second floor, the same window that
// also asks the update feed's address once it shows (the HTTPS request
// Nolva Helper's start makes), is the honest one for memory (that request's
// TLS start is most of the difference to the bare window); the painted time
// is judged against both. Where the program's own time goes:
// start it with NOLVA_STARTUP_TRACE set to the CLOCK_MONOTONIC nanoseconds
// of the exec, and it prints its start-up marks to standard error.
//   bench_startup [runs]
#include "bench_report.h"
#include "core/nolva_theme.h"
#include "services/updates/updates_network.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Steady = std::chrono::steady_clock;

struct Run
{
    double firstFrameMs = -1;
    double peakRssMb = -1;
};

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

double peakRssMb(pid_t pid)
{
    const QByteArray status = [&] {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = Steady::now() + std::chrono::seconds(5);
    while (Steady::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class Screen
{
public:
    bool open(const std::string &display)
    {
        _c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(_c))
            return false;
        _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(_c, &xcb_damage_id);
        if (!ext || !ext->present)
            return false;
        _damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(_c, xcb_damage_query_version(_c, 1, 1), nullptr));
        _damage = xcb_generate_id(_c);
        xcb_damage_create(_c, _damage, _root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(_c);
        return true;
    }
    ~Screen()
    {
        if (_c)
            xcb_disconnect(_c);
    }

    void drain()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(_c))
            free(e);
    }

    // Waits for a damaged area holding at least `pixels` pixels of `rgb`;
    // the time it was seen, or none by the deadline or when `pid` ended.
    std::optional<Steady::time_point> waitFor(uint32_t rgb, int pixels, Steady::time_point deadline, pid_t pid)
    {
        const int fd = xcb_get_file_descriptor(_c);
        while (Steady::now() < deadline) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(_c)) {
                const bool damage = (e->response_type & 0x7f) == _damageEvent;
                xcb_rectangle_t area{};
                if (damage)
                    area = reinterpret_cast<xcb_damage_notify_event_t *>(e)->area;
                free(e);
                if (damage && count(area, rgb) >= pixels)
                    return Steady::now();
            }
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return std::nullopt;
    }

private:
    int count(const xcb_rectangle_t &area, uint32_t rgb)
    {
        if (area.width == 0 || area.height == 0)
            return 0;
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            _c, xcb_get_image(_c, XCB_IMAGE_FORMAT_Z_PIXMAP, _root, area.x, area.y, area.width, area.height, ~0u),
            nullptr);
        if (!image)
            return 0;
        const int bytes = xcb_get_image_data_length(image);
        const uint8_t *data = xcb_get_image_data(image);
        int n = 0;
        for (int i = 0; i + 3 < bytes; i += 4) {
            const uint32_t pixel = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
            n += pixel == rgb ? 1 : 0;
        }
        free(image);
        return n;
    }

    xcb_connection_t *_c = nullptr;
    xcb_window_t _root = 0;
    xcb_damage_damage_t _damage = 0;
    uint8_t _damageEvent = 0;
};

std::vector<std::string> freshEnvironment(const QString &home, const std::string &display)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        for (const char *drop : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME=",
                                 "XDG_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="})
            if (entry.rfind(drop, 0) == 0)
                goto skip;
        env.push_back(entry);
    skip:;
    }
    for (const char *sub : {"config", "data", "cache", "state", "runtime"})
        QDir().mkpath(home + u'/' + QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string h = home.toStdString();
    env.push_back("HOME=" + h);
    env.push_back("XDG_CONFIG_HOME=" + h + "/config");
    env.push_back("XDG_DATA_HOME=" + h + "/data");
    env.push_back("XDG_CACHE_HOME=" + h + "/cache");
    env.push_back("XDG_STATE_HOME=" + h + "/state");
    env.push_back("XDG_RUNTIME_DIR=" + h + "/runtime");
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    return env;
}

Run measure(Screen &screen, const std::vector<std::string> &args, const std::string &display, uint32_t rgb)
{
    QTemporaryDir home;
    const std::vector<std::string> env = freshEnvironment(home.path(), display);
    screen.drain();
    Run run;
    const Steady::time_point start = Steady::now();
    const pid_t pid = spawn(args, env);
    if (pid < 0)
        return run;
    const auto seen = screen.waitFor(rgb, 400, start + std::chrono::seconds(15), pid);
    if (seen) {
        run.firstFrameMs = std::chrono::duration<double, std::milli>(*seen - start).count();
        // The window settles (the rest of its start-up steps) before the
        // peak is read.
        ::usleep(700000);
        run.peakRssMb = peakRssMb(pid);
    }
    end(pid);
    return run;
}

double median(std::vector<double> v)
{
    std::erase_if(v, [](double x) { return x < 0; });
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const std::string helper = NOLVA_BUILD_DIR "/src/host/nolva-helper";
    const std::string floor = QCoreApplication::applicationDirPath().toStdString() + "/startup_floor";
    const std::string fetchFloor = floor + "_fetch";
    const std::string feed = UpdatesNetwork::downloadsUrl().toStdString() + "/linux.json";
    const QColor colour = NolvaTokens(false).primary();
    const uint32_t rgb = colour.rgb() & 0xFFFFFF;

    // A private server: its display number comes back on a pipe.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const std::vector<std::string> xvfb{"/usr/bin/Xvfb", "-displayfd", std::to_string(pipeFds[1]),
                                        "-screen",       "0",          "1440x900x24",
                                        "-noreset",      "-nolisten",  "tcp"};
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    const pid_t server = spawn(xvfb, env);
    ::close(pipeFds[1]);
    char number[16] = {};
    pollfd p{pipeFds[0], POLLIN, 0};
    if (server < 0 || ::poll(&p, 1, 10000) <= 0 || ::read(pipeFds[0], number, sizeof number - 1) <= 0) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    const std::string display = ":" + std::string(number, strcspn(number, "\n"));
    Screen screen;
    if (!screen.open(display)) {
        std::printf("no X damage extension on %s\n", display.c_str());
        end(server);
        return 1;
    }
    const std::string hex = colour.name().toStdString();
    std::vector<double> helperMs, floorMs, fetchMs, helperMb, floorMb, fetchMb;
    // One unmeasured start of each fills the file cache.
    measure(screen, {helper}, display, rgb);
    measure(screen, {floor, hex}, display, rgb);
    measure(screen, {fetchFloor, hex, feed}, display, rgb);
    for (int i = 0; i < runs; ++i) {
        const Run h = measure(screen, {helper}, display, rgb);
        const Run f = measure(screen, {floor, hex}, display, rgb);
        const Run ff = measure(screen, {fetchFloor, hex, feed}, display, rgb);
        helperMs.push_back(h.firstFrameMs);
        helperMb.push_back(h.peakRssMb);
        floorMs.push_back(f.firstFrameMs);
        floorMb.push_back(f.peakRssMb);
        fetchMs.push_back(ff.firstFrameMs);
        fetchMb.push_back(ff.peakRssMb);
    }
    end(server);
    const double hMs = median(helperMs), fMs = median(floorMs), ffMs = median(fetchMs), hMb = median(helperMb),
                 fMb = median(floorMb), ffMb = median(fetchMb);
    std::printf("%d interleaved runs under Xvfb 1440x900, fresh home each\n", runs);
    std::printf("exec to painted sign-in screen: Nolva Helper %.0f ms, floor window %.0f ms (ratio %.2f)\n", hMs, fMs,
                fMs > 0 ? hMs / fMs : 0.0);
    std::printf("peak resident memory: Nolva Helper %.1f MB, floor window %.1f MB (ratio %.2f)\n", hMb, fMb,
                fMb > 0 ? hMb / fMb : 0.0);
    std::printf("the floor window asking %s as it shows: painted %.0f ms, %.1f MB (Nolva Helper's ratios %.2f, "
                "%.2f)\n",
                feed.c_str(), ffMs, ffMb, ffMs > 0 ? hMs / ffMs : 0.0, ffMb > 0 ? hMb / ffMb : 0.0);
    const bool painted = hMs > 0 && fMs > 0 && ffMs > 0;
    bool met = bench::report({"start-up to painted sign-in, bare window", hMs, fMs, "ms", 1.3, false, true});
    met &= bench::report({"start-up to painted sign-in, window asking the feed", hMs, ffMs, "ms", 1.1, false, true});
    met &= bench::report({"start-up peak RSS, window asking the feed", hMb, ffMb, "MB", 1.15, false, true});
    bench::report({"start-up peak RSS, bare window", hMb, fMb, "MB", 0});
    return painted && met ? 0 : 1;
}
