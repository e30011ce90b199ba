// The process console under a flood: a child prints 50 MB of lines flat
// out into an open console (offscreen). Prints the event loop's stalls (a
// 5 ms timer's lateness), the output view's repaints a second, the
// program's memory growth and whether the kept text follows the tail rule.
// Targets: stalls at most 50 ms at the 99th percentile, at most 30 repaints
// a second, under 50 MB more memory.
#include "bench_report.h"
#include "core/child_process.h"
#include "ui/local_env/process_console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the number from the VmRSS line of the process status: "VmRSS:   12345 kB" loses its first
// 6 characters and the spaces, and the first word left is 12345. Returns 0 when the file can't be
// opened or has no such line.
qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Counts the paint events of the object it is installed on and passes every event on, so the
// watched widget still paints. A scroll area paints its content on its viewport, so the filter
// belongs there and not on the view itself.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// p99 of the event-loop stalls while a plain QProcess streams the same
// output into a plain QPlainTextEdit that keeps its last lines.
double plainStalls(const QString &script)
{
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setMaximumBlockCount(20000);
    view.show();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The decoder keeps state between calls, so a Cyrillic letter split across two reads is still
    // decoded whole.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QObject::connect(&process, &QProcess::readyRead, &view, [&] {
        QString chunk = decoder.decode(process.readAll());
        // appendPlainText starts a new paragraph by itself; a newline left at the end would add an
        // empty line after each chunk.
        if (chunk.endsWith(u'\n'))
            chunk.chop(1);
        view.appendPlainText(chunk);
    });
    std::vector<double> stalls;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Lateness against the 5 ms interval: a tick after 12 ms counts as 7 ms, an early one as
        // 0.
        stalls.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 5.0));
        sinceTick.restart();
    });
    QEventLoop loop;
    // Connected before the process starts, so its end can't be missed and leave the loop running.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    ticker.start();
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    loop.exec();
    std::sort(stalls.begin(), stalls.end());
    // The index is rounded down: with 201 samples it is 200 * 0.99 = 198, the third largest.
    return stalls.empty() ? 0 : stalls[size_t(double(stalls.size() - 1) * 0.99)];
}

} // namespace

// Runs the flood through ProcessConsole first, with a ticker sampling stalls and memory and a
// filter counting repaints, all on the GUI thread. The figures are taken once the event loop has
// quit; only then does the plain floor run, on the same script. The optional argument is the
// output size in megabytes.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 50;
    // head cuts at a byte count (50 MB is 52428800), which may fall inside a line or a letter. The
    // first echo ends that broken line, so "last-line" stands on a line of its own for the tail
    // check below.
    const QString script
        = QStringLiteral("yes 'строка вывода консоли 0123456789 abcdefghijklmnopqrstuvwxyz' | head -c ")
        + QString::number(megabytes * 1024 * 1024) + QStringLiteral("; echo; echo last-line");

    // Taken before the console exists, so the growth includes the console's own widgets and not
    // just the text.
    const qint64 before = residentKb();
    qint64 peak = before;
    ProcessConsole console(
        QStringLiteral("Поток"),
        [script](QObject *parent) {
            ProcessSpec spec;
            spec.program = QStringLiteral("bash");
            spec.arguments = {QStringLiteral("-c"), script};
            spec.environment = ChildProcess::ownEnvironment();
            return ChildProcess::start(spec, parent);
        },
        QString());
    PaintCounter counter;
    console.view()->viewport()->installEventFilter(&counter);
    console.QWidget::show();

    std::vector<double> stalls;
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stalls.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 5.0));
        sinceTick.restart();
        // The peak is sampled at each tick, since memory may fall again before the end. The clock
        // was restarted just above, so the time of this read belongs to the next interval.
        peak = std::max(peak, residentKb());
    });
    ticker.start();
    // The 200 ms of waiting are part of the wall time that the repaints are divided by, and the
    // ticker goes on sampling through them.
    QObject::connect(console.process(), &ConsoleProcess::finished, &app, [&] {
        // One more frame for the last refresh.
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
    });
    app.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;
    peak = std::max(peak, residentKb());

    std::sort(stalls.begin(), stalls.end());
    const double p99 = stalls.empty() ? 0 : stalls[size_t(double(stalls.size() - 1) * 0.99)];
    const double worst = stalls.empty() ? 0 : stalls.back();
    const double paintsPerSecond = counter.paints / seconds;
    const double growthMb = double(peak - before) / 1024.0;
    const QString text = console.view()->toPlainText();
    // The text must begin with the cut mark, so a run too small for anything to be cut reports the
    // rule as broken. The 64 characters over the limit leave room for the mark's line.
    const bool tailKept = text.startsWith(QStringLiteral("… начало вывода обрезано …\n"))
        && text.endsWith(QStringLiteral("\nlast-line\n")) && text.size() <= ConsoleProcess::limit + 64;

    std::printf("process console: %lld MB of output in %.2f s, exit code %d\n", qlonglong(megabytes), seconds,
                console.process()->exitCode().value_or(-99));
    std::printf("  event-loop stalls: p99 %.1f ms, worst %.1f ms over %zu ticks (target: p99 <= 50 ms) %s\n", p99,
                worst, stalls.size(), p99 <= 50 ? "ok" : "MISSED");
    std::printf("  repaints: %.1f a second (%d in all; target: <= 30) %s; view refreshes %d\n", paintsPerSecond,
                counter.paints, paintsPerSecond <= 30 ? "ok" : "MISSED", console.refreshes());
    std::printf("  memory growth: %.1f MB (target: < 50 MB) %s\n", growthMb, growthMb < 50 ? "ok" : "MISSED");
    std::printf("  tail rule: %s (%lld characters kept)\n", tailKept ? "kept" : "BROKEN", qlonglong(text.size()));
    // Runs after the peak was read, so the plain view's memory doesn't count as the console's
    // growth.
    const double floorP99 = plainStalls(script);
    std::printf("floor: plain QProcess into a plain QPlainTextEdit: stalls p99 %.1f ms\n", floorP99);
    // The floor passed on is at least 0.1 ms, so it is never zero even when the plain run had no
    // measurable stalls.
    bench::report({"process console, event-loop stall p99", p99, std::max(floorP99, 0.1), "ms", 50});
    // The exit code depends on all four checks, including the repaints, memory and tail rule that
    // are not passed to the report. The floor has no part in it.
    return p99 <= 50 && paintsPerSecond <= 30 && growthMb < 50 && tailKept ? 0 : 1;
}
