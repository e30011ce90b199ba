// The agent setup's terminal text: 40,000 characters of sign-in output
// with colour codes and OSC-8 links in 512-byte chunks through the sign-in
// output handler (append, cap, parse the whole), per-chunk median, 99th
// percentile and total, beside the floor (the same expressions once over
// the final text); then plain() over a 10 MB installer log beside its raw
// regular-expression passes.
#include "bench_report.h"
#include "services/agent_setup/agent_setup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Lines are built from a counter, so the text is the same on every run. Counter 0 yields all three
// kinds of line, and the link and the code next fall together at 77. The final cut counts UTF-16
// units and may end mid-line or inside an escape sequence.
QString signInOutput(int size)
{
    QString text;
    int i = 0;
    while (text.size() < size) {
        text += QStringLiteral("\x1b[1;3%1mStep %2\x1b[0m waiting for the browser…\r\n")
                    .arg(QString::number(i % 8), QString::number(i));
        if (i % 7 == 0)
            text += QStringLiteral("\x1b]8;;https://claude.ai/oauth/authorize?code=true&state=%1\x07Sign "
                                   "in\x1b]8;;\x07 or https://claude.ai/\r\n")
                        .arg(QString::number(i));
        if (i % 11 == 0)
            text += QStringLiteral("Enter this code: ABCD-%1\r\n").arg(QString::number(1000 + i));
        ++i;
    }
    return text.left(size);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    const QString output = signInOutput(40000);
    const QByteArray bytes = output.toUtf8();
    std::vector<qint64> chunks;
    // Carried from one call to the next; what it holds after the loop is also the text the floor
    // parses, so the floor has to come second.
    QString kept;
    QElapsedTimer total;
    total.start();
    for (qsizetype at = 0; at < bytes.size(); at += 512) {
        // Decoding happens before the chunk's own timer starts: it counts in the total but not in
        // the median or the 99th percentile.
        const QString chunk = QString::fromUtf8(bytes.mid(at, 512));
        QElapsedTimer one;
        one.start();
        const LoginPrompt prompt = AgentSetup::takeLoginChunk(kept, chunk);
        chunks.push_back(one.nsecsElapsed());
        Q_UNUSED(prompt);
    }
    const qint64 totalNs = total.nsecsElapsed();
    std::sort(chunks.begin(), chunks.end());
    const qint64 median = chunks[chunks.size() / 2];
    // With at most 100 chunks, as here, this picks the last index, the slowest chunk: 80 chunks
    // give 80 * 99 / 100 = 79.
    const qint64 p99 = chunks[std::min(chunks.size() - 1, chunks.size() * 99 / 100)];

    QElapsedTimer floorTimer;
    floorTimer.start();
    const LoginPrompt once = AgentSetup::parseLoginPrompt(kept);
    const qint64 floorNs = floorTimer.nsecsElapsed();
    std::printf("sign-in output: %zu chunks of 512 bytes, %lld characters\n", chunks.size(), qlonglong(output.size()));
    std::printf("  per chunk: median %.3f ms, p99 %.3f ms (target <= 2 ms); total %.1f ms\n", ms(median), ms(p99),
                ms(totalNs));
    // The floor is raised to at least 1 ns so that the ratio never divides by zero.
    std::printf("  floor (one parse of the final text): %.3f ms; median chunk / floor = %.2f\n", ms(floorNs),
                double(median) / double(std::max<qint64>(floorNs, 1)));
    std::printf("  url %s, code %s\n", qPrintable(once.url), qPrintable(once.code));

    QString log;
    const QString line = QStringLiteral("\x1b[32m[install]\x1b[0m unpacking node_modules/pkg/file.js\x1b[K\r\n");
    // Whole lines of 58 characters are added, so the log ends slightly over the limit, at
    // 10,000,012 characters.
    while (log.size() < 10 * 1000 * 1000)
        log += line;
    QElapsedTimer plainTimer;
    plainTimer.start();
    const QString plain = AgentSetup::plain(log);
    const qint64 plainNs = plainTimer.nsecsElapsed();
    // Order matters: the last pass also removes a bare escape character, so run first it would
    // leave "[32m" behind as text. Likewise the fifth matches the opening of a link sequence and
    // would strand its address. Tab, line feed and carriage return survive. In this log only the
    // fourth pass finds anything, three sequences a line.
    static const QRegularExpression passes[] = {
        QRegularExpression(QStringLiteral("\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)")),
        QRegularExpression(QStringLiteral("\\x1B\\[[0-9]*C")),
        QRegularExpression(QStringLiteral("\\x1B\\[[0-9;]*[ABEFGHf]")),
        QRegularExpression(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]")),
        QRegularExpression(QStringLiteral("\\x1B[@-Z\\\\-_]")),
        QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F]")),
    };
    QElapsedTimer rawTimer;
    rawTimer.start();
    // The copy shares its data until the first replacement that changes it, so that duplication
    // falls inside the timed part.
    QString raw = log;
    for (const QRegularExpression &re : passes)
        raw.replace(re, QString());
    const qint64 rawNs = rawTimer.nsecsElapsed();
    std::printf("plain over %lld characters: %.1f ms; raw passes %.1f ms; ratio %.2f (%lld characters left)\n",
                qlonglong(log.size()), ms(plainNs), ms(rawNs), double(plainNs) / double(std::max<qint64>(rawNs, 1)),
                qlonglong(plain.size()));
    bench::report({"agent setup: sign-in chunk p99", ms(p99), ms(floorNs), "ms", 2});
    bench::report({"agent setup: plain() of a 10 MB log", ms(plainNs), ms(rawNs), "ms", 0});
    // The results of both reports are ignored, so a missed target does not change the exit code.
    return 0;
}
