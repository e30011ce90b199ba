/*
 * Reads a project's stage gates and moves the project to its next stage. load() stores the parsed
 * answer, and the static functions work out from it and the project record which gate comes next
 * and whether it is open. advance() sends that gate's stage to the service and returns the
 * sentence for the user, or none when nothing was done or the call failed. Failures are kept as
 * text in _error and announced by changed().
 */
#include "services/project/stage_gate_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_projects.h"
#include "services/project/project_view_state.h"

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QList<GateRequirement> requirements(const QJsonValue &v)
{
    QList<GateRequirement> out;
    for (const QJsonObject &r : json_read::objects(v))
        out << GateRequirement{text(r, "label"), text(r, "artifact_type"), text(r, "required_status"),
                               text(r, "current_status")};
    return out;
}

} // namespace

StageGates StageGates::fromJson(const QJsonObject &o)
{
    StageGates g;
    g.stage = ProjectViewState::wholeNumber(o.value(QLatin1String("stage")));
    for (const QJsonObject &gate : json_read::objects(o.value(QLatin1String("gates"))))
        g.gates << StageGate{ProjectViewState::wholeNumber(gate.value(QLatin1String("stage"))), text(gate, "name"),
                             requirements(gate.value(QLatin1String("missing"))),
                             requirements(gate.value(QLatin1String("skipped")))};
    return g;
}

StageGateState::StageGateState(Project project, QObject *parent) : QObject(parent), _project(std::move(project)) {}

int StageGateState::currentStage(const std::optional<StageGates> &answer, const Project &project)
{
    // The service's answer is fresher than the project record, which serves only when the answer
    // has no stage.
    if (answer && answer->stage)
        return *answer->stage;
    return project.stage;
}

std::optional<StageGate> StageGateState::nextGate(const std::optional<StageGates> &answer, const Project &project)
{
    if (!answer)
        return std::nullopt;
    const int next = currentStage(answer, project) + 1;
    // With current stage 3 the gate of stage 4 is looked for. A gate without a readable stage is
    // an empty optional and matches no number; after the last stage nothing is found.
    for (const StageGate &gate : answer->gates)
        if (gate.stage == next)
            return gate;
    return std::nullopt;
}

bool StageGateState::ready(const std::optional<StageGates> &answer, const Project &project)
{
    const auto gate = nextGate(answer, project);
    // Only missing requirements hold the gate shut; skipped ones do not. Without an answer or a
    // next gate the result is false.
    return gate && gate->missing.isEmpty();
}

QCoro::Task<void> StageGateState::load()
{
    const CoGuard guard(this);
    try {
        auto task = NolvaApi::gates(_project.id);
        const QJsonObject answer = co_await guard(task);
        _answer = StageGates::fromJson(answer);
    } catch (const ContextGone &) {
        // The object is gone, so neither _error nor changed() may be touched.
        co_return;
    } catch (...) {
        const QString message = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        if (!guard)
            co_return;
        _error = message; // nothing is known of the gates: only the error shows
    }
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> StageGateState::advance()
{
    const CoGuard guard(this);
    const auto gate = nextGate(_answer, _project);
    // Refuses a second call while one is running. Missing requirements are not looked at here;
    // ready() answers for them.
    if (!gate || _busy)
        co_return std::nullopt;
    _busy = true;
    Q_EMIT changed();
    // nextGate() matched this stage against a number, so it is set and the 0 is never used.
    const int stage = gate->stage.value_or(0);
    try {
        auto task = NolvaApi::setStage(_project.id, stage);
        co_await guard(task);
        // _busy stays set after success: _answer still holds the old stage, and another call would
        // only send the same stage again.
        co_return QStringLiteral("Проект перешёл на этап «") + gate->name
            + QStringLiteral("». Список проектов обновится при следующем открытии.");
    } catch (const ContextGone &) {
        co_return std::nullopt;
    } catch (...) {
        const QString message = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        if (!guard)
            co_return std::nullopt;
        _error = message;
        // After a failure the step may be tried again, so _busy is released before changed() tells
        // the listeners.
        _busy = false;
        Q_EMIT changed();
    }
    co_return std::nullopt;
}
