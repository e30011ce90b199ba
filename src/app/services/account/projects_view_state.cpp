#include "services/account/projects_view_state.h"

#include "core/async.h"
#include "core/open_projects.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_projects.h"

#include <algorithm>

QList<Project> sortedProjects(QList<Project> projects)
{
    std::stable_sort(projects.begin(), projects.end(), [](const Project &a, const Project &b) {
        const bool da = a.createdAt.isValid();
        const bool db = b.createdAt.isValid();
        if (da != db)
            return da;
        if (da)
            return a.createdAt > b.createdAt;
        return a.name < b.name; // plain character-code order
    });
    return projects;
}

ProjectsViewState::ProjectsViewState(QObject *parent) : QObject(parent) {}

QCoro::Task<void> ProjectsViewState::load()
{
    const CoGuard guard(this);
    _error.clear();
    Q_EMIT changed();
    try {
        auto task = NolvaApi::projects();
        const QList<Project> all = co_await guard(task);
        QList<Project> kept;
        for (const Project &project : all)
            if (!project.isClient())
                kept << project;
        kept = sortedProjects(kept);
        _projects = kept;
        _customerOnly = !all.isEmpty() && kept.isEmpty();
        ++_revision;
        Q_EMIT changed();
        OpenProjects::instance()->restore(kept);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка")));
        if (_error.isEmpty())
            _error = QStringLiteral("Неизвестная ошибка");
        Q_EMIT changed();
    }
}
