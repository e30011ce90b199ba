/*
 * Runs the log stream of one job run and gathers its text for display. A first start() detaches
 * stream(), which appends each piece to the log and emits changed(); the end, good or failed, sets
 * done and emits once more. After the await the guard is checked before members are touched, since
 * the state may be gone by then.
 */
#include "services/hosting/job_console_state.h"

#include "core/async.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_hosting.h"

JobConsoleState::JobConsoleState(QString project, JobRun run, QObject *parent)
    : QObject(parent), _project(std::move(project)), _run(std::move(run))
{}

QString JobConsoleState::title() const
{
    return _run.name + QStringLiteral(" · ") + _run.env;
}

void JobConsoleState::start()
{
    // A second call would append the same log again, so the flag is set before the stream is
    // detached and is not reset.
    if (_started)
        return;
    _started = true;
    detach(stream(), this, QStringLiteral("job log"));
}

QCoro::Task<void> JobConsoleState::stream()
{
    const CoGuard guard(this);
    const QString run = _run.id;
    try {
        auto streaming = NolvaApi::jobLogs(
            _project, run,
            [this](const QString &piece) {
                _log += piece;
                Q_EMIT changed();
            },
            this);
        co_await guard(streaming);
    } catch (...) {
        if (!guard)
            co_return;
        // A failure keeps the text received so far; the error follows on its own line, and the
        // stream still counts as done.
        _log += QLatin1Char('\n') + errorText(std::current_exception()) + QLatin1Char('\n');
    }
    if (!guard)
        co_return;
    _done = true;
    Q_EMIT changed();
}
