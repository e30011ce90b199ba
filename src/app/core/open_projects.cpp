/*
 * Keeps the open project tabs and the active position, and saves both through the settings.
 * Position 0 means no project, and the tab at list index i has position i + 1. load() only reads
 * the saved ids; restore() turns them into tabs once the projects are known. Later changes to the
 * tabs or the active position are saved before changed() is emitted.
 */
#include "core/open_projects.h"

#include "core/app_settings.h"
#include "core/test_resets.h"

#include <QHash>

#include <algorithm>

namespace {
// Returns a reference to the pointer, so instance() and resetForTests() change the same one.
OpenProjects *&slot()
{
    static OpenProjects *instance = nullptr;
    return instance;
}
} // namespace

OpenProjects *OpenProjects::instance()
{
    if (!slot()) {
        slot() = new OpenProjects();
        TestResets::add(QStringLiteral("open projects"), [] { OpenProjects::resetForTests(); });
    }
    return slot();
}

void OpenProjects::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

// The upper bound is the size itself, as positions start one past the list index: with 3 tabs, 5
// becomes 3.
int OpenProjects::clamped(int index) const
{
    return std::clamp(index, 0, int(_tabs.size()));
}

// Clamped on reading, because between load() and restore() the saved position may point past the
// tabs.
int OpenProjects::activeIndex() const
{
    return clamped(_active);
}

std::optional<Project> OpenProjects::activeProject() const
{
    const int index = activeIndex();
    if (index == 0)
        return std::nullopt;
    return _tabs.at(index - 1);
}

int OpenProjects::indexOf(const QString &projectId) const
{
    for (int i = 0; i < _tabs.size(); ++i)
        if (_tabs.at(i).id == projectId)
            return i;
    return -1;
}

bool OpenProjects::isOpen(const QString &projectId) const
{
    return indexOf(projectId) >= 0;
}

// Open tabs are searched first, so a tab's copy wins over the known project. An empty key is
// refused, as it would match a project with an empty slug.
std::optional<Project> OpenProjects::find(const QString &idOrSlug) const
{
    if (idOrSlug.isEmpty())
        return std::nullopt;
    for (const QList<Project> *list : {&_tabs, &_known})
        for (const Project &project : *list)
            if (project.id == idOrSlug || project.slug == idOrSlug)
                return project;
    return std::nullopt;
}

void OpenProjects::load(AppSettings *settings)
{
    _settings = settings;
    if (!settings)
        return;
    const QString scope = settings->tabsScope();
    // Another scope's tabs must not mix with this one's, so they go before the new ids are read.
    if (scope != _scope) {
        _tabs.clear();
        _known.clear();
        _active = 0;
        _scope = scope;
    }
    _savedIds = settings->openProjectIds();
    _active = settings->activeProjectTab();
    Q_EMIT changed();
}

void OpenProjects::restore(const QList<Project> &projects)
{
    _known = projects;
    QHash<QString, Project> byId;
    for (const Project &project : projects)
        byId.insert(project.id, project);

    for (Project &tab : _tabs) {
        const auto fresh = byId.constFind(tab.id);
        if (fresh != byId.constEnd())
            tab = *fresh;
    }

    // Taken before the removal, while the position still fits the list.
    const auto active = activeProject();
    const int before = _tabs.size();
    _tabs.erase(
        std::remove_if(_tabs.begin(), _tabs.end(), [&byId](const Project &tab) { return !byId.contains(tab.id); }),
        _tabs.end());
    if (_tabs.size() != before) {
        // With A, B, C open and C active at 3, losing B gives 1 + 1 = 2. If the active project
        // itself is gone, -1 + 1 = 0 selects no project.
        const int position = active ? indexOf(active->id) : -1;
        _active = position + 1;
        persist();
    }

    if (!_savedIds.isEmpty()) {
        for (const QString &id : std::as_const(_savedIds)) {
            const auto saved = byId.constFind(id);
            // Ids without a project, and those already open, are skipped.
            if (saved != byId.constEnd() && !isOpen(id))
                _tabs.append(*saved);
        }
        // Used up once, so a later restore() doesn't reopen tabs closed since.
        _savedIds.clear();
        _active = clamped(_active);
        persist();
    }
    Q_EMIT changed();
}

void OpenProjects::open(const Project &project)
{
    const int index = indexOf(project.id);
    if (index >= 0) {
        _tabs[index] = project;
        setActive(index + 1);
        return;
    }
    _tabs.append(project);
    // The new last tab's position equals the size.
    _active = _tabs.size();
    persist();
    Q_EMIT changed();
}

void OpenProjects::setActive(int index)
{
    const int next = clamped(index);
    if (next == activeIndex())
        return;
    _active = next;
    persist();
    Q_EMIT changed();
}

void OpenProjects::close(const QString &projectId)
{
    const int index = indexOf(projectId);
    if (index < 0)
        return;
    _tabs.removeAt(index);
    // With A, B, C open and B active at 2, closing A gives 1, still B. Closing B also gives 1, now
    // its left neighbour A.
    if (_active > index)
        --_active;
    _active = clamped(_active);
    persist();
    Q_EMIT changed();
}

void OpenProjects::rename(const QString &projectId, const QString &name)
{
    const int index = indexOf(projectId);
    if (index < 0)
        return;
    _tabs[index].name = name;
    // Nothing to save here, as the settings hold only ids.
    Q_EMIT changed();
}

// Both arguments are list indexes from 0, not tab positions. A bad from is ignored, while to is
// clamped.
void OpenProjects::reorder(int from, int to)
{
    if (from < 0 || from >= _tabs.size())
        return;
    to = std::clamp(to, 0, int(_tabs.size()) - 1);
    if (from == to)
        return;
    // The active project is followed by id, since the move shifts positions.
    const auto active = activeProject();
    _tabs.move(from, to);
    if (active)
        _active = indexOf(active->id) + 1;
    persist();
    Q_EMIT changed();
}

void OpenProjects::persist()
{
    if (!_settings)
        return;
    // Tabs of one server and account are never written under another's keys.
    if (_settings->tabsScope() != _scope)
        return;
    QStringList ids;
    for (const Project &tab : std::as_const(_tabs))
        ids << tab.id;
    _settings->setOpenProjectIds(ids);
    _settings->setActiveProjectTab(_active);
}
