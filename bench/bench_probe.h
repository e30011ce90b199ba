#pragma once
// What the screen benchmarks measure besides wall time: the event loop's
// stalls (the lateness of a 5 ms timer, so every stall of the GUI thread
// counts whatever caused it), the GUI thread's own processor time, the
// process's memory, and each side of a comparison run in a process of its
// own (so one side's memory and caches are not the other's), taking turns.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(p / 100.0 * double(values.size())) - 1));
    return values[at];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 50);
}

// The GUI thread's processor time, in milliseconds.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// "VmRSS" or "VmHWM" (the peak) of this process, in MB.
inline double memoryMb(const char *field = "VmRSS")
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Lateness of a 5 ms timer on the GUI thread while it runs, and the GUI
// thread's share of a processor over the same time.
class LoopProbe : public QObject
{
public:
    void start()
    {
        _gaps.clear();
        _wall.start();
        _cpu = threadCpuMs();
        _last = _wall.nsecsElapsed();
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _wall.nsecsElapsed();
            _gaps.push_back(std::max(0.0, double(now - _last) / 1e6 - 5.0));
            _last = now;
        });
        _timer.start();
    }
    void stop()
    {
        _timer.stop();
        _timer.disconnect();
        _busy = (threadCpuMs() - _cpu) / (double(_wall.nsecsElapsed()) / 1e6) * 100.0;
    }
    double stallP99() const { return percentile(_gaps, 99); }
    double stallMax() const { return _gaps.empty() ? 0 : *std::max_element(_gaps.begin(), _gaps.end()); }
    double busyPercent() const { return _busy; }
    size_t samples() const { return _gaps.size(); }

private:
    QTimer _timer;
    QElapsedTimer _wall;
    qint64 _last = 0;
    double _cpu = 0;
    double _busy = 0;
    std::vector<double> _gaps;
};

// Runs this program again with the arguments and returns what it printed
// on its standard output; empty when it failed.
inline QByteArray runSelf(const QStringList &args)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<QByteArray> bytes;
        bytes.push_back("/proc/self/exe");
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(out[1]);
    QByteArray got;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0)
            break;
        got.append(buffer, n);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : QByteArray();
}

// "key=value" pairs of a line a side printed that starts with "RESULT".
inline QMap<QString, double> resultOf(const QByteArray &output)
{
    QMap<QString, double> out;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("RESULT"))
            continue;
        for (const QByteArray &pair : line.mid(6).trimmed().split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                out.insert(QString::fromLatin1(pair.left(eq)), pair.mid(eq + 1).toDouble());
        }
    }
    return out;
}

} // namespace bench
