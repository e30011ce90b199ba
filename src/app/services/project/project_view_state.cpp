/*
 * Reads the project card and the two rail counters from the service, marks the project's opening
 * and saves the zero document. Each load parses into a local optional and copies it into the
 * object only after a successful answer, then emits changed(); a failure therefore leaves the old
 * value alone. Since the object can be deleted during an await, the guard is tested before any
 * member is touched again.
 */
#include "services/project/project_view_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_projects.h"
#include "services/api/nolva_api_reviews.h"

#include <algorithm>
#include <climits>
#include <cmath>

std::optional<int> ProjectViewState::wholeNumber(const QJsonValue &v)
{
    if (v.isDouble())
        return record_fields::integer(v, 0);
    bool ok = false;
    const double d = json_read::text(v).trimmed().toDouble(&ok);
    if (ok && std::isfinite(d))
        return int(std::clamp(d, double(INT_MIN), double(INT_MAX)));
    return std::nullopt;
}

ProjectCard ProjectCard::fromJson(const QJsonObject &o)
{
    ProjectCard c;
    c.membership = json_read::object(o.value(QLatin1String("my")));
    c.permission = json_read::text(c.membership.value(QLatin1String("permission")));
    // A name that is not a string stays unset, which lets a caller tell "not given" from an empty
    // name.
    if (o.value(QLatin1String("name")).isString())
        c.name = o.value(QLatin1String("name")).toString();
    c.stage = ProjectViewState::wholeNumber(o.value(QLatin1String("stage")));
    const QString stageName = json_read::text(o.value(QLatin1String("stage_name")));
    c.stageName = stageName.isEmpty() ? json_read::text(o.value(QLatin1String("phase_label"))) : stageName;
    const QJsonValue flow = o.value(QLatin1String("flow"));
    if (flow.isString())
        c.flow = flow.toString();
    return c;
}

ProjectViewState::ProjectViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

QCoro::Task<std::optional<ProjectCard>> ProjectViewState::loadCard()
{
    const CoGuard guard(this);
    std::optional<ProjectCard> card;
    try {
        auto task = NolvaApi::project(_projectId);
        const QJsonObject answer = co_await guard(task);
        card = ProjectCard::fromJson(answer);
    } catch (...) {
    }
    // The handler above swallows every exception, also the one for a deleted object, so this test
    // must come before _card is written.
    if (!guard || !card)
        co_return std::nullopt;
    _card = card;
    Q_EMIT changed();
    co_return card;
}

QCoro::Task<bool> ProjectViewState::loadQuestionCount()
{
    const CoGuard guard(this);
    std::optional<int> open;
    try {
        auto task = NolvaApi::interviewQuestionCount(_projectId);
        const QJsonObject answer = co_await guard(task);
        // An answer without a readable number counts as 0 and as a success; only an exception
        // leaves the optional unset.
        open = wholeNumber(answer.value(QLatin1String("open"))).value_or(0);
    } catch (...) {
    }
    if (!guard || !open)
        co_return false;
    _openQuestions = *open;
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<bool> ProjectViewState::loadChangesWaiting()
{
    const CoGuard guard(this);
    std::optional<int> waiting;
    try {
        auto task = NolvaApi::changes(_projectId);
        const QList<QJsonObject> items = co_await guard(task);
        // Set only once the answer is there, so an empty list gives 0 and true, while a failed
        // call gives false.
        waiting = 0;
        for (const QJsonObject &item : items) {
            const QString state = json_read::text(item.value(QLatin1String("state")));
            // Both states wait for the user: states "proposed", "failed" and any other one give 2.
            if (state == QLatin1String("proposed") || state == QLatin1String("failed"))
                ++*waiting;
        }
    } catch (...) {
    }
    if (!guard || !waiting)
        co_return false;
    _changesWaiting = *waiting;
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<void> ProjectViewState::markOpened()
{
    // Nothing of this object is used after the await, so no guard is needed.
    auto task = NolvaApi::appEvent(_projectId, QStringLiteral("app.open"));
    co_await std::move(task);
}

ZeroIdeaState::ZeroIdeaState(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId)) {}

QCoro::Task<bool> ZeroIdeaState::save(QString content)
{
    const CoGuard guard(this);
    _busy = true;
    _failure = nullptr;
    Q_EMIT changed();
    bool saved = false;
    try {
        auto task = NolvaApi::saveZeroDocument(_projectId, content);
        co_await guard(task);
        saved = true;
    } catch (...) {
        // The exception may mean that this object is gone, in which case _failure must not be
        // written.
        if (!guard)
            co_return false;
        _failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    // Reached after success and failure alike, so listeners of changed() see the save ended with
    // _failure already settled.
    _busy = false;
    Q_EMIT changed();
    co_return saved;
}
