// The one-shot runner's handling of Claude Code output: stream-JSON lines
// of about 1 KB through every handler a run applies (AI log reader,
// progress line, steps, sign-in check, final-line detector) on one core.
// Prints lines per second beside the floor: a plain QJsonDocument parse of
// the same lines.
#include "bench_report.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/runner_lines.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/agent_setup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstdio>
#include <memory>

namespace {

// Stands in for the agent setup's sign-in check, so that the runner's lines meet a real pattern
// search.
class SignInLines final : public AgentSetupPort
{
public:
    bool loginLine(const QString &line) const override
    {
        // Static, so the pattern is compiled once, on the first call, and not for each line. The
        // gap after "OAuth token" may hold up to 40 characters but no full stop: "OAuth token has
        // expired" matches, "OAuth token. It expired" does not.
        static const QRegularExpression expired(
            QStringLiteral("OAuth (?:session|token)[^.\\n]{0,40}(?:expired|revoked|invalid)|Failed to "
                           "authenticate|Invalid API key|Please run /login|Not logged in|authentication_error|"
                           "authentication_failed|invalid_grant"),
            QRegularExpression::CaseInsensitiveOption);
        // The length test comes first and spares long lines the search. It counts UTF-16 units,
        // not bytes.
        return line.size() < 2000 && expired.match(line).hasMatch();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Comes before the first use of the log, so standard paths asked for from here on are Qt's
    // test locations.
    QStandardPaths::setTestModeEnabled(true);
    AiLog::instance()->setEnabled(true);
    // A sign-in check of the kind the agent setup installs.
    Ports::install<AgentSetupPort>(std::make_unique<SignInLines>());

    // The first argument sets the number of lines; 50,000 without one.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    // One sentence is 56 characters, so 14 of them make 784, enough for both cuts below (430 and
    // 560).
    const QString filler = QString::fromUtf8("Строка ответа агента с кириллицей и цифрами 0123456789. ").repeated(14);
    QStringList lines;
    lines.reserve(count);
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        QJsonObject block;
        // Every fifth line (4, 9, 14 and so on) is a tool call, the others text: 10,000 against
        // 40,000 in the default run.
        if (i % 5 == 4)
            block = QJsonObject{{"type", "tool_use"},
                                {"id", QString("tool_%1").arg(i)},
                                {"name", "Read"},
                                {"input",
                                 QJsonObject{{"file_path", "/project/src/file_" + QString::number(i) + ".cpp"},
                                             {"note", filler.left(430)}}}};
        else
            block = QJsonObject{{"type", "text"}, {"text", filler.left(560)}};
        const QJsonObject message{{"id", QString("msg_%1").arg(i)},
                                  {"model", "claude-opus"},
                                  {"content", QJsonArray{block}},
                                  {"usage", QJsonObject{{"input_tokens", 1200 + i % 100}, {"output_tokens", 80}}}};
        const QJsonObject line{{"type", "assistant"}, {"message", message}, {"session_id", "bench-session"}};
        // The compact form has no line breaks, which keeps each message one line of the stream.
        lines << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
        // Counted in UTF-8, where a Cyrillic letter takes two bytes; QString's own size would give
        // a lower figure.
        bytes += lines.last().toUtf8().size();
    }

    AgentRunner runner;
    int steps = 0;
    runner.onStep = [&steps](const AgentStep &) { ++steps; };
    int finals = 0;
    QElapsedTimer clock;
    // All lines are built before the clock starts, so making the JSON is not part of the figure.
    clock.start();
    for (const QString &line : std::as_const(lines))
        finals += runner.claudeOutput(line) ? 1 : 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("runner lines: %d lines (%.0f bytes a line) in %.2f s\n", count, double(bytes) / count, seconds);
    std::printf("  %.0f lines per second (target: 20000 or more), %d steps, %d final lines, %lld progress lines kept\n",
                count / seconds, steps, finals, qlonglong(runner.lines().size()));
    clock.restart();
    int parsed = 0;
    // The conversion to UTF-8 is timed too, since the floor starts from the same QString lines as
    // the runner.
    for (const QString &line : std::as_const(lines))
        parsed += QJsonDocument::fromJson(line.toUtf8()).isObject() ? 1 : 0;
    const double floorSeconds = clock.nsecsElapsed() / 1e9;
    std::printf("floor: plain QJsonDocument parse of the same lines: %.2f s, %.0f lines per second (%d parsed)\n",
                floorSeconds, count / floorSeconds, parsed);
    // Higher is better here, so the target is a minimum: 50,000 lines must pass in 2.5 s or less.
    // The result is not used for the exit code; a miss shows only in the printed row.
    bench::report({"runner lines", count / seconds, count / floorSeconds, "lines/s", 20000, true});
    return 0;
}
