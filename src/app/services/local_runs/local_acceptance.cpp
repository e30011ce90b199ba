/*
 * Reads the acceptance block of run.json into a list of commands, runs them one after another in
 * the given folder and builds a JSON record of the run. Loading checks the whole block and throws
 * before anything is started. Verification first checks the environment's endpoints, then runs the
 * commands in recipe order and throws at the first one that fails or overruns its limit. A record
 * is therefore returned only when each command has exited with 0.
 */
#include "services/local_runs/local_acceptance.h"

#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/signal_wait.h"
#include "core/state_error.h"
#include "services/agents/terminal_agent_session.h"
#include "services/express_common/express_paths.h"
#include "services/local_runs/express_environment.h"
#include "services/local_runs/run_plan.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <memory>

// The base is initialised before the member, so the text is copied for what() before message is
// moved from.
AcceptanceFormatError::AcceptanceFormatError(QString message)
    : std::runtime_error(message.toStdString()), _message(std::move(message))
{}

namespace {

// JSON keeps argument boundaries visible: the two arguments echo and "a b" give ["echo","a b"],
// where joining with spaces would look like three.
QString compact(const QStringList &argv)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(argv)).toJson(QJsonDocument::Compact));
}

// The last tailLimit characters of a command's output, both streams.
struct Tail
{
    QString text;
    // One decoder per stream, because a chunk can end in the middle of a UTF-8 character. The
    // decoder keeps the partial bytes until the next chunk, and a shared one would join them to
    // bytes of the other stream.
    QStringDecoder out{QStringDecoder::Utf8};
    QStringDecoder err{QStringDecoder::Utf8};
    void add(QStringDecoder &decoder, const QByteArray &bytes)
    {
        // Trimmed after each chunk, so a command that prints without end cannot grow the text
        // without bound.
        text += decoder.decode(bytes);
        if (text.size() > LocalAcceptance::tailLimit)
            text = text.right(LocalAcceptance::tailLimit);
    }
};

} // namespace

// Throws AcceptanceFormatError at the first problem, so a returned object has a scenario that is
// not blank and at least one command, each with a program name.
LocalAcceptance LocalAcceptance::fromRecipe(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AcceptanceFormatError(error.errorString());
    const QString noScenario
        = QStringLiteral("Добавьте в run.json сценарий acceptance со списком команд проверки готовности и результата.");
    if (!doc.isObject())
        throw AcceptanceFormatError(noScenario);
    const QJsonValue block = doc.object().value(QLatin1String("acceptance"));
    if (!block.isObject())
        throw AcceptanceFormatError(noScenario);
    const QJsonObject acceptance = block.toObject();
    const QJsonValue scenario = acceptance.value(QLatin1String("scenario"));
    if (!scenario.isString() || scenario.toString().trimmed().isEmpty())
        throw AcceptanceFormatError(noScenario);
    const QString badCommands
        = QStringLiteral("В acceptance.commands нужны команды проверки в виде списков аргументов.");
    const QJsonValue commands = acceptance.value(QLatin1String("commands"));
    if (!commands.isArray() || commands.toArray().isEmpty())
        throw AcceptanceFormatError(badCommands);
    LocalAcceptance out;
    for (const QJsonValue &item : commands.toArray()) {
        if (!item.isArray() || item.toArray().isEmpty())
            throw AcceptanceFormatError(badCommands);
        QStringList argv;
        for (const QJsonValue &word : item.toArray()) {
            // Arguments are not converted: ["sleep", 5] is refused, ["sleep", "5"] is accepted.
            if (!word.isString())
                throw AcceptanceFormatError(badCommands);
            argv << word.toString();
        }
        // Only the program name must not be blank; later arguments may be empty strings.
        if (argv.first().trimmed().isEmpty())
            throw AcceptanceFormatError(badCommands);
        out._commands << argv;
    }
    out._scenario = scenario.toString();
    // A missing mode or any other value means not isolated and is not an error.
    out._isolated = acceptance.value(QLatin1String("mode")).toString() == QLatin1String("isolated");
    return out;
}

// An unreadable file gives StateError, while bad contents give the AcceptanceFormatError of
// fromRecipe().
LocalAcceptance LocalAcceptance::load(const QString &folder)
{
    const QString path = ExpressPaths::existing(folder, QStringLiteral("run.json"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, f.errorString()));
    return fromRecipe(QString::fromUtf8(f.readAll()));
}

// One command per line, in order. A line break inside an argument is escaped by the JSON form, so
// it does not split a line.
QString LocalAcceptance::description() const
{
    QStringList lines;
    for (const QStringList &argv : _commands)
        lines << compact(argv);
    return lines.join(QLatin1Char('\n'));
}

// Converts to UTC first, which is what makes the appended Z true: 15:30:00.250 at +03:00 becomes
// 12:30:00.250Z.
QString LocalAcceptance::timeStamp(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Strings and callbacks are taken by value so that they survive suspension. The object itself must
// outlive the task, since the scenario and description() are read after the last command. The
// isolated argument decides here, not the mode stored from the recipe.
QCoro::Task<QJsonObject> LocalAcceptance::verify(QString folder, QString commit, bool isolated,
                                                 std::function<void()> scenarioStarts,
                                                 std::function<void(const QString &)> progress) const
{
    const QJsonObject environment = ExpressEnvironment::readEnvironment(folder);
    auto checking = ExpressEnvironment::checkEndpoints(environment, !isolated, true);
    // Awaited before scenarioStarts, so if this check throws, the callback is not called and no
    // command runs.
    co_await std::move(checking);
    if (scenarioStarts)
        scenarioStarts();
    QJsonArray checks;
    const QList<QStringList> commands = _commands;
    for (int i = 0; i < commands.size(); ++i) {
        const QStringList argv = commands.at(i);
        // Joined with spaces for reading only, as in "Проверка 1 из 3 · npm test"; the process
        // gets the separate arguments.
        const QString label
            = QStringLiteral("Проверка %1 из %2 · ").arg(QString::number(i + 1), QString::number(commands.size()))
            + argv.join(QLatin1Char(' '));
        if (progress)
            progress(label);
        auto resolving = TerminalAgentSession::resolveExecutable(argv.first());
        const QString program = co_await std::move(resolving);
        auto envTask = ShellEnv::processEnvironment();
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = argv.mid(1);
        spec.workingDirectory = folder;
        spec.environment = co_await std::move(envTask);
        // Context of the output connections, new for each command; they end with it, whether the
        // pass completes or throws.
        auto holder = std::make_unique<QObject>();
        auto starting = ChildProcess::start(std::move(spec), holder.get());
        ChildProcess *process = co_await std::move(starting);
        // Shared with both handlers, so the text stays alive as long as either of them can still
        // be called.
        auto tail = std::make_shared<Tail>();
        QObject::connect(process, &ChildProcess::output, holder.get(),
                         [tail](const QByteArray &bytes) { tail->add(tail->out, bytes); });
        QObject::connect(process, &ChildProcess::errorOutput, holder.get(),
                         [tail](const QByteArray &bytes) { tail->add(tail->err, bytes); });
        // A command may already be over by now; waiting for a finished signal that has been sent
        // would use up the whole limit.
        if (process->running()) {
            auto waiting = waitForSignal(process, &ChildProcess::finished, commandLimit);
            co_await std::move(waiting);
        }
        // Still running after the wait means that the limit ran out.
        if (process->running()) {
            // Handling the kill may delete the process object; the guard then turns null and the
            // wait is skipped.
            QPointer<ChildProcess> guard(process);
            process->kill();
            if (guard && guard->running()) {
                auto ending = waitForSignal(process, &ChildProcess::finished, drainLimit);
                co_await std::move(ending);
            }
            // Thrown whether or not the killed process ended in time. The minutes are written out
            // in the text, so a change of commandLimit has to be made here too.
            throw AcceptanceCommandError(label + QStringLiteral(" не завершилась за 18 минут.\n") + tail->text,
                                         QStringLiteral("command_timeout"));
        }
        // The runner reads both pipes to their end before it reports the exit.
        const int code = process->exitCode().value_or(-1);
        // A missing exit code was turned into -1 and so counts as a failure.
        if (code != 0) {
            // "Failed to connect to localhost port 8080" gives port 8080 and the kind
            // service_unreachable. Other hosts do not match and stay command_failed. Only the kept
            // tail of the output is searched.
            static const QRegularExpression refused(
                QStringLiteral("Failed to connect to (127\\.0\\.0\\.1|localhost|::1) port (\\d+)"),
                QRegularExpression::CaseInsensitiveOption);
            const auto m = refused.match(tail->text);
            QString message;
            // Also serves as the flag that picks the error kind below.
            std::optional<int> port;
            if (m.hasMatch()) {
                port = m.captured(2).toInt();
                message = QStringLiteral("Локальный сервис не отвечает на %1:%2. Запустите приёмку с подготовкой "
                                         "компонентов.\n")
                              .arg(m.captured(1), m.captured(2));
            }
            // Appended, so the hint about the local service, if there is one, comes before the
            // exit code and output.
            message += QStringLiteral("Команда %1 завершилась с кодом %2.\n").arg(compact(argv), QString::number(code))
                + tail->text;
            throw AcceptanceCommandError(
                message, port ? QStringLiteral("service_unreachable") : QStringLiteral("command_failed"), code, port);
        }
        // The literal 0 is exact, since other codes have thrown above.
        checks.append(
            QJsonObject{{QStringLiteral("argv"), QJsonArray::fromStringList(argv)}, {QStringLiteral("exit_code"), 0}});
    }
    QJsonObject result;
    result.insert(QStringLiteral("commit_sha"), commit);
    // This and scenario_passed are constants because a failed command or an exception from the
    // endpoint check never gets this far.
    result.insert(QStringLiteral("components_ready"), true);
    result.insert(QStringLiteral("scenario_passed"), true);
    result.insert(QStringLiteral("scenario"), _scenario);
    result.insert(QStringLiteral("command"), description());
    result.insert(QStringLiteral("checks"), checks);
    result.insert(QStringLiteral("os"), hostSystem());
    result.insert(QStringLiteral("architecture"), hostArchitecture());
    // Taken after the last command, so it marks the end of the run.
    result.insert(QStringLiteral("checked_at"), timeStamp(Clock::instance()->now()));
    co_return result;
}
