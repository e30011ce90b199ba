/*
 * Saves a component's recipe through the service or asks the service for a suggestion, and reports
 * progress to the view. Both requests run between begin() and end(), which set the busy mark and
 * error before emitting changed(). The guard ties each coroutine to this object, which may be
 * destroyed while an answer is awaited.
 */
#include "services/local_runs/run_recipe_view_state.h"

#include "core/async.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_hosting.h"

#include <QJsonObject>

RunRecipeViewState::RunRecipeViewState(QString projectId, QString name, QString path, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _name(std::move(name)), _path(std::move(path))
{}

void RunRecipeViewState::begin()
{
    _busy = true;
    _error.clear();
    Q_EMIT changed();
}

void RunRecipeViewState::end(const QString &error)
{
    _busy = false;
    _error = error;
    Q_EMIT changed();
}

QCoro::Task<std::optional<RunPlan>> RunRecipeViewState::save(RunPlan plan)
{
    const CoGuard guard(this);
    begin();
    std::optional<RunPlan> stored;
    QString failure;
    try {
        auto saving = NolvaApi::saveLocalRun(_projectId, _name, plan.toJson());
        const QJsonObject answer = co_await guard(saving);
        // A wrongly typed answer throws here and ends up as a failure text, like a failed request.
        stored = RunPlan::fromJson(answer, QStringLiteral("saved"));
    } catch (const ContextGone &) {
        // Must precede the catch-all: once the object is gone, end() may not touch its members.
        throw;
    } catch (...) {
        failure = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
    }
    guard.check();
    end(stored ? QString() : failure);
    co_return stored;
}

QCoro::Task<std::optional<RunPlan>> RunRecipeViewState::suggest()
{
    const CoGuard guard(this);
    begin();
    std::optional<RunPlan> suggested;
    QString failure;
    try {
        auto asking = NolvaApi::suggestLocalRun(_projectId, _name, _path);
        const QJsonObject answer = co_await guard(asking);
        suggested = RunPlan::fromJson(answer, QStringLiteral("ai"));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        failure = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
    }
    // Checked again because an ordinary error can also arrive after the object has gone.
    guard.check();
    end(suggested ? QString() : QStringLiteral("ИИ не ответил: ") + failure);
    co_return suggested;
}
