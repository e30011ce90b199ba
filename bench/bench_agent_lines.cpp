// Agent output throughput: stream-JSON lines of about 1 KB read from a real
// process through decoding, line splitting, JSON parsing, the session's
// event handling, the AI log readers and the expired sign-in test of the
// agent setup (installed as the program installs it). Prints lines per second beside
// the floor: a plain QProcess loop that splits the raw bytes at line breaks
// and parses each line with QJsonDocument, over the same bytes, the two
// alternating, the best round of each.
#include "bench_report.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// Seconds the plain loop takes over the file; -1 when it fails.
double plainLoop(const QString &cat, const QString &file, int expected)
{
    QProcess process;
    QByteArray pending;
    int parsed = 0;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        pending += process.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            const QJsonDocument doc = QJsonDocument::fromJson(pending.mid(start, end - start));
            if (doc.isObject())
                ++parsed;
            start = end + 1;
        }
        pending.remove(0, start);
    });
    QElapsedTimer clock;
    clock.start();
    process.start(cat, {file});
    if (!process.waitForStarted() || !spinUntil([&] { return process.state() == QProcess::NotRunning; }, 600000))
        return -1;
    QCoreApplication::processEvents();
    return parsed == expected ? clock.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program's main() does
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TempSettings settings;
    AiLog::instance()->setEnabled(true);
    // As in the program: every output line also goes to the sign-in test.
    AgentSetupArea::install();

    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    QTemporaryDir dir;
    const QString file = dir.filePath("stream.jsonl");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QString filler
            = QString::fromUtf8("Строка ответа агента с кириллицей и цифрами 0123456789. ").repeated(14);
        for (int i = 0; i < lines; ++i) {
            QJsonObject message;
            QJsonObject block;
            if (i % 5 == 4) {
                block = QJsonObject{{"type", "tool_use"},
                                    {"id", QString("tool_%1").arg(i)},
                                    {"name", "Read"},
                                    {"input",
                                     QJsonObject{{"file_path", "/project/src/file_" + QString::number(i) + ".cpp"},
                                                 {"note", filler.left(430)}}}};
            } else {
                block = QJsonObject{{"type", "text"}, {"text", filler.left(560)}};
            }
            message = QJsonObject{{"id", QString("msg_%1").arg(i)},
                                  {"model", "claude-opus"},
                                  {"content", QJsonArray{block}},
                                  {"usage", QJsonObject{{"input_tokens", 1200 + i % 100}, {"output_tokens", 80}}}};
            const QJsonObject line{{"type", "assistant"}, {"message", message}, {"session_id", "bench-session"}};
            f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    const qint64 bytes = QFileInfo(file).size();

    // The login shell's search path is read once per program run: not
    // part of the output path.
    awaitTask(ShellEnv::path(), 120000);
    // Both run the same program by its path: a session given a path looks
    // nothing up, as the program's sessions given a chosen agent's path.
    const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
    if (cat.isEmpty())
        return 1;
    // Seconds one session takes over the file; -1 when it did not end.
    int events = 0;
    const auto sessionRun = [&]() -> double {
        TerminalAgentSession session(cat + QLatin1Char(' ') + file, dir.path());
        bool exited = false;
        events = 0;
        QObject::connect(&session, &TerminalAgentSession::event, &session, [&](const AgentEvent &e) {
            ++events;
            if (std::holds_alternative<AgentExited>(e))
                exited = true;
        });
        QElapsedTimer clock;
        clock.start();
        awaitTask(session.start());
        if (!spinUntil([&] { return exited; }, 600000))
            return -1;
        return clock.nsecsElapsed() / 1e9;
    };
    // Alternate rounds, the best of each: neither path gets the other's
    // warm caches or grown heap alone. The AI log is full from the first
    // round on, as in a program that has run a while.
    const int rounds = 3;
    double seconds = 0;
    double floorSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        const double ours = sessionRun();
        if (ours < 0) {
            std::printf("the session did not end\n");
            return 1;
        }
        const double plain = plainLoop(cat, file, lines);
        if (plain <= 0) {
            std::printf("the plain loop failed\n");
            return 1;
        }
        seconds = round == 0 ? ours : std::min(seconds, ours);
        floorSeconds = round == 0 ? plain : std::min(floorSeconds, plain);
    }
    std::printf("agent output: %d lines (%.1f MB, %.0f bytes a line), best of %d rounds: %.2f s\n", lines, bytes / 1e6,
                double(bytes) / lines, rounds, seconds);
    std::printf("  %.0f lines per second, %d events, %lld AI log entries kept\n", lines / seconds, events,
                qlonglong(AiLog::instance()->entries().size()));
    std::printf("floor: plain QProcess + byte split + QJsonDocument, best of %d: %.2f s, %.0f lines per second\n",
                rounds, floorSeconds, lines / floorSeconds);
    const bool met
        = bench::report({"agent output lines", lines / seconds, lines / floorSeconds, "lines/s", 0.6, true, true});
    return met ? 0 : 1;
}
