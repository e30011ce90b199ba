/*
 * Finds the python and docker programs, stores their paths and reports a status line for each. The
 * state is replaced as a whole through setState(), which emits changed() only on a real
 * difference, while _field keeps the latest text of each path field. filled() announces paths that
 * came from the search or the file picker. findAndCheck() and pick() turn back while the state is
 * busy; savePath() has no such test and may overlap with other work, so the coroutines copy _state
 * afresh after a wait.
 */
#include "services/settings/tool_paths.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/native_picker.h"
#include "core/shell_env.h"
#include "services/agents/terminal_agent_session.h"
#include "services/local_env/local_env.h"

#include <QFileInfo>

namespace {

constexpr std::chrono::seconds kPythonLimit{10};

// Index into _field; the constructor fills 0 and 1 directly, so the two must agree.
int slot(ToolPaths::Tool tool)
{
    return tool == ToolPaths::Tool::Python ? 0 : 1;
}

// Adds a line break only where one is missing: "a" and "b" give "a\nb", and so do "a\n" and "b".
// With an empty first part the second is returned alone, trimmed.
QString joined(const QString &first, const QString &second)
{
    QString text = first;
    if (!first.isEmpty() && !second.isEmpty() && !first.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return (text + second).trimmed();
}

} // namespace

QString ToolPaths::programName(Tool tool)
{
    return tool == Tool::Python ? QStringLiteral("python3") : QStringLiteral("docker");
}

QString ToolPaths::hint(Tool tool)
{
    return tool == Tool::Python ? QStringLiteral("/usr/bin/python3") : QStringLiteral("/usr/bin/docker");
}

QString ToolPaths::stored(Tool tool)
{
    const AppSettings *settings = AppSettings::instance();
    if (!settings)
        return {};
    return tool == Tool::Python ? settings->pythonPath() : settings->dockerPath();
}

ToolPaths::ToolPaths(QObject *parent) : QObject(parent)
{
    _search = [](QString name) { return TerminalAgentSession::resolveExecutable(std::move(name), false); };
    _field[0] = stored(Tool::Python);
    _field[1] = stored(Tool::Docker);
}

QString ToolPaths::status(Tool tool) const
{
    return tool == Tool::Python ? _state.pythonStatus : _state.dockerStatus;
}

void ToolPaths::setState(State next)
{
    // Stops needless signals: setting a status that is already shown does not emit changed().
    if (next == _state)
        return;
    _state = std::move(next);
    Q_EMIT changed();
}

void ToolPaths::setStatus(Tool tool, const QString &text)
{
    // Works on a copy of the current state, so the busy flags and the other tool's line are
    // carried over.
    State next = _state;
    (tool == Tool::Python ? next.pythonStatus : next.dockerStatus) = text;
    setState(next);
}

QCoro::Task<void> ToolPaths::store(Tool tool, QString path)
{
    AppSettings *settings = AppSettings::instance();
    // Unlike stored(), which gives an empty path here, writing without settings throws, so that
    // the callers' catch blocks can show a failure text.
    if (!settings)
        throw StateError(QStringLiteral("Не удалось записать путь в настройки приложения"));
    auto writing = tool == Tool::Python ? settings->setPythonPath(path) : settings->setDockerPath(path);
    co_await std::move(writing);
}

QCoro::Task<QString> ToolPaths::pythonCheck(QString path)
{
    ProcessSpec spec;
    spec.program = path;
    spec.arguments = {QStringLiteral("--version")};
    spec.timeout = kPythonLimit;
    spec.killGrace = std::chrono::milliseconds(500);
    auto environment = ShellEnv::processEnvironment();
    spec.environment = co_await std::move(environment);
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome out = co_await std::move(running);
    // Both streams are joined because old Python releases print their version to stderr.
    if (out.ok())
        co_return joined(out.stdoutText(), out.stderrText());
    // A non-zero exit puts stderr first, as the reason is usually there. For the other kinds of
    // failure the outcome's own message is returned.
    if (out.kind == ProcessOutcome::ExitCode)
        co_return QStringLiteral("python не ответил: ") + joined(out.stderrText(), out.stdoutText());
    co_return out.message;
}

QString ToolPaths::dockerStatusFor(const QString &state, const QString &detail)
{
    if (state == QLatin1String("running"))
        return detail.isEmpty() ? QStringLiteral("Docker работает") : QStringLiteral("Docker работает · ") + detail;
    if (state == QLatin1String("missing"))
        return QStringLiteral("Docker не найден — выберите docker вручную.");
    // Every state other than "running" and "missing" ends here. With the detail "no socket" the
    // line becomes the base text, a colon and "no socket".
    const QString base = QStringLiteral("Программа найдена, но Docker Desktop не запущен");
    return detail.isEmpty() ? base : base + QStringLiteral(": ") + detail;
}

QCoro::Task<void> ToolPaths::findAndCheck()
{
    if (_state.busy())
        co_return;
    const CoGuard guard(this);
    // Marks the search and clears both status lines before the first co_await, so a second call
    // made during the waits finds the state busy.
    setState({true, false, {}, {}});
    try {
        auto findingPython = _search(programName(Tool::Python));
        const QString python = co_await guard(findingPython);
        auto findingDocker = _search(programName(Tool::Docker));
        const QString docker = co_await guard(findingDocker);
        for (const auto &[tool, path] : {std::pair{Tool::Python, python}, std::pair{Tool::Docker, docker}}) {
            const QFileInfo file(path);
            // A search that found nothing gives an empty path, which is not absolute, so the tool
            // is skipped and its stored path and field stay as they were.
            if (!file.isAbsolute() || !file.isFile())
                continue;
            auto storing = store(tool, path);
            co_await guard(storing);
            // The field and the signal follow a successful store; if store() throws, neither
            // happens and the loop ends in the catch below.
            _field[slot(tool)] = path;
            Q_EMIT filled(tool, path);
        }
        // The check uses the stored path, not the one just found, so a path chosen by hand earlier
        // is still checked when the search finds nothing.
        const QString pythonPath = stored(Tool::Python);
        QString pythonStatus = QStringLiteral("Python не найден — выберите python3 вручную.");
        if (!pythonPath.isEmpty()) {
            auto checking = pythonCheck(pythonPath);
            pythonStatus = co_await guard(checking);
        }
        setStatus(Tool::Python, pythonStatus);
        // Without a stored docker path no probe is run, and "missing" leads to the "not found"
        // line.
        DockerProbe probe{QStringLiteral("missing"), {}};
        if (!stored(Tool::Docker).isEmpty()) {
            auto probing = LocalEnv::dockerProbe();
            probe = co_await guard(probing);
        }
        setStatus(Tool::Docker, dockerStatusFor(probe.state, probe.detail));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard.alive())
            throw ContextGone();
        setStatus(Tool::Python, QStringLiteral("Не удалось закончить поиск или сохранить пути. Попробуйте ещё раз."));
    }
    // Copied only now, because the status lines changed during the search. Both the normal end and
    // a handled failure come through here, or the state would stay busy.
    State next = _state;
    next.searching = false;
    setState(next);
}

QCoro::Task<void> ToolPaths::savePath(Tool tool, QString text)
{
    const CoGuard guard(this);
    // The field takes the new text before the write starts, which lets the catch below tell
    // whether this save is still the latest.
    _field[slot(tool)] = text;
    setStatus(tool, {});
    try {
        auto storing = store(tool, text);
        co_await guard(storing);
    } catch (...) {
        guard.check();
        // A failure is shown only for the text still in the field. If "/a" fails to save after the
        // user has gone on to "/ab", the message would belong to an outdated text and is dropped.
        if (_field[slot(tool)] == text)
            setStatus(tool, QStringLiteral("Путь не сохранился. Измените его или выберите файл ещё раз."));
    }
}

QCoro::Task<void> ToolPaths::pick(Tool tool)
{
    if (_state.busy())
        co_return;
    const CoGuard guard(this);
    State picking = _state;
    picking.picking = true;
    setState(picking);
    std::optional<QString> path;
    try {
        auto asking = NativePicker::pickFile();
        path = co_await guard(asking);
    } catch (...) {
        // If this object is still there, the picking mark is taken back before the error goes on
        // to the caller; otherwise later picks and searches would be turned away.
        guard.check();
        State next = _state;
        next.picking = false;
        setState(next);
        throw;
    }
    guard.check();
    // No path or an empty one means nothing was chosen, so the field and the stored path are left
    // alone.
    if (path && !path->isEmpty()) {
        _field[slot(tool)] = *path;
        Q_EMIT filled(tool, *path);
        // A failed write does not throw out of savePath() but becomes the tool's status line, so
        // the picking mark is still cleared afterwards.
        auto saving = savePath(tool, *path);
        co_await guard(saving);
    }
    // savePath() may have changed the status lines, so the copy made before the picker opened must
    // not be reused here.
    State next = _state;
    next.picking = false;
    setState(next);
}
