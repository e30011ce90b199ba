#include "services/account/new_project_view_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/account/account.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_projects.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

namespace {

QString idText(const QJsonValue &value)
{
    return value.isString() || value.isDouble() ? json_read::text(value) : QString();
}

Workgroup workgroupOf(const QJsonObject &o)
{
    return {idText(o.value(QLatin1String("id"))), o.value(QLatin1String("name")).toString(),
            json_read::text(o.value(QLatin1String("role")))};
}

WorkgroupTeam teamOf(const QJsonObject &o)
{
    return {idText(o.value(QLatin1String("id"))), o.value(QLatin1String("name")).toString()};
}

ProjectSource sourceOf(const QJsonObject &o)
{
    return {idText(o.value(QLatin1String("id"))), o.value(QLatin1String("name")).toString(),
            o.value(QLatin1String("slug")).toString()};
}

template<typename T, typename F>
QList<T> typed(const QList<QJsonObject> &records, F read)
{
    QList<T> out;
    out.reserve(records.size());
    for (const QJsonObject &o : records)
        out << read(o);
    return out;
}

} // namespace

NewProjectViewState::NewProjectViewState(QObject *parent)
    : QObject(parent), _flow(Account::instance()->express() ? QStringLiteral("express") : QStringLiteral("classic"))
{}

QString NewProjectViewState::sourceName() const
{
    for (const ProjectSource &source : _sources)
        if (source.id == _source)
            return source.name;
    return {};
}

QCoro::Task<void> NewProjectViewState::start()
{
    const CoGuard guard(this);
    auto groups = loadGroups();
    try {
        auto refresh = Account::instance()->refresh();
        co_await guard(refresh);
    } catch (...) {
        // The account keeps its last flags; the form stays as it is.
    }
    guard.check();
    // An express account loses the flow choice; any other result leaves the flow.
    if (Account::instance()->express())
        _flow = QStringLiteral("express");
    Q_EMIT changed();
    co_await guard(groups);
}

QCoro::Task<void> NewProjectViewState::loadGroups()
{
    const CoGuard guard(this);
    try {
        auto task = NolvaApi::workgroups();
        const QList<QJsonObject> groups = co_await guard(task);
        _workgroups = typed<Workgroup>(groups, workgroupOf);
        _workgroup = _workgroups.isEmpty() ? QString() : _workgroups.first().id;
        Q_EMIT changed();
        if (!_workgroup.isEmpty()) {
            auto teams = loadTeams();
            co_await guard(teams);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        Q_EMIT changed();
    }
}

QCoro::Task<void> NewProjectViewState::loadTeams()
{
    const CoGuard guard(this);
    const QString workgroup = _workgroup;
    QList<QJsonObject> teams;
    try {
        auto task = NolvaApi::teams(workgroup);
        teams = co_await guard(task);
    } catch (...) {
        // No team choice then.
    }
    guard.check();
    if (_workgroup != workgroup)
        co_return;
    _teams = typed<WorkgroupTeam>(teams, teamOf);
    Q_EMIT changed();
    auto sources = loadSources();
    co_await guard(sources);
}

QCoro::Task<void> NewProjectViewState::loadSources()
{
    const CoGuard guard(this);
    const QString workgroup = _workgroup;
    bool canClone = false;
    for (const Workgroup &group : std::as_const(_workgroups))
        if (group.id == workgroup)
            canClone = group.role != QLatin1String("guest");
    QList<QJsonObject> sources;
    if (canClone) {
        try {
            auto task = NolvaApi::workgroupProjects(workgroup);
            sources = co_await guard(task);
        } catch (...) {
            sources.clear();
        }
    }
    guard.check();
    if (_workgroup != workgroup)
        co_return;
    _sources = typed<ProjectSource>(sources, sourceOf);
    Q_EMIT changed();
    Q_EMIT sourcesLoaded();
}

void NewProjectViewState::selectWorkgroup(const QString &id)
{
    _workgroup = id;
    _team.clear();
    _source.clear();
    _teams.clear();
    _sources.clear();
    Q_EMIT changed();
    detach(loadTeams(), this, QStringLiteral("loading the teams"));
}

void NewProjectViewState::selectTeam(const QString &id)
{
    _team = id;
    Q_EMIT changed();
}

void NewProjectViewState::selectSource(const QString &id)
{
    _source = id;
    Q_EMIT changed();
}

void NewProjectViewState::setFlow(const QString &flow)
{
    _flow = flow;
    Q_EMIT changed();
}

void NewProjectViewState::setError(const QString &text)
{
    _error = text;
    Q_EMIT changed();
}

QCoro::Task<bool> NewProjectViewState::create(QString name, QString slug, QString idea,
                                              std::function<QString()> recordedFile)
{
    const CoGuard guard(this);
    if (_creating)
        co_return false;
    _creating = true;
    _error.clear();
    Q_EMIT changed();
    try {
        auto task = NolvaApi::createProject(_workgroup, name, slug, idea, _team, _source, _flow);
        // The project exists once this answers: the account is refreshed and the
        // recording goes up even when the dialog is gone meanwhile.
        const QJsonObject created = co_await guard.outlive(task);
        const QString id = idText(created.value(QStringLiteral("id")));
        detach(Account::instance()->refresh(), nullptr, QStringLiteral("refreshing the account"));
        if (id.isEmpty()) {
            guard.check();
            _error = QStringLiteral(
                "Платформа не вернула созданный проект. Обновите список проектов: возможно, он уже создан.");
            _creating = false;
            Q_EMIT changed();
            co_return false;
        }
        // The project exists now; the upload below goes on even when the dialog is gone.
        const QString recorded = guard && recordedFile ? recordedFile() : QString();
        if (!recorded.isEmpty() && QFileInfo::exists(recorded)) {
            try {
                DocumentUploadOptions options;
                options.type = QStringLiteral("upload");
                options.folder = QStringLiteral("Интервью");
                auto upload = NolvaApi::uploadDocument(id, recorded, QStringLiteral("Идея проекта — запись разговора"),
                                                       options);
                co_await guard.outlive(upload);
            } catch (...) {
                // A lost recording upload does not undo the project.
            }
        }
        guard.check();
        _createdId = id;
        _creating = false;
        Q_EMIT changed();
        co_return true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        _creating = false;
        Q_EMIT changed();
    }
    co_return false;
}
