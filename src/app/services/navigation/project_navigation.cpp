/*
 * Keeps a list of screens per project id, each with a callback, and passes a route to the newest
 * one still alive. A screen enters through attach() and leaves through detach(), which also runs
 * when the screen is destroyed, so callers of open() need no screen pointer. The functions of
 * ProjectRoutes only build values: a tab, an optional section and an optional call for that tab's
 * screen. Nothing opens until such a value is given to open().
 */
#include "services/navigation/project_navigation.h"

#include "core/test_resets.h"

// TeamChat and Chats differ by one letter here ("chat", "chats"), and Prototype maps to "mockup".
// A value outside the enumerators gives an empty string.
QString tabTargetKey(TabTarget target)
{
    switch (target) {
    case TabTarget::Express:
        return QStringLiteral("express");
    case TabTarget::Wizard:
        return QStringLiteral("wizard");
    case TabTarget::Tasks:
        return QStringLiteral("tasks");
    case TabTarget::Chats:
        return QStringLiteral("chats");
    case TabTarget::TeamChat:
        return QStringLiteral("chat");
    case TabTarget::Coding:
        return QStringLiteral("coding");
    case TabTarget::Prototype:
        return QStringLiteral("mockup");
    case TabTarget::Design:
        return QStringLiteral("design");
    case TabTarget::Files:
        return QStringLiteral("files");
    case TabTarget::Infra:
        return QStringLiteral("infra");
    case TabTarget::Artifacts:
        return QStringLiteral("artifacts");
    case TabTarget::Promo:
        return QStringLiteral("promo");
    }
    return {};
}

namespace {
ProjectNavigation *g_navigation = nullptr;
}

ProjectNavigation *ProjectNavigation::instance()
{
    if (!g_navigation) {
        g_navigation = new ProjectNavigation;
        TestResets::add(QStringLiteral("ProjectNavigation"), &ProjectNavigation::resetForTests);
    }
    return g_navigation;
}

// Empties the registry but keeps the object, so pointers from instance() stay valid. Screens
// destroyed later still call detach(), which then finds no project and returns.
void ProjectNavigation::resetForTests()
{
    if (g_navigation)
        g_navigation->_live.clear();
}

void ProjectNavigation::attach(const QString &projectId, QObject *screen, Opener open)
{
    if (!screen)
        return;
    // Drops the screen's old entry first, so attaching again moves it to the end: A, B, A leaves
    // B, A, with A live.
    detach(projectId, screen);
    _live[projectId].append(Entry{screen, std::move(open)});
    // The captured pointer is only compared, never dereferenced.
    connect(screen, &QObject::destroyed, this, [this, projectId, screen] { detach(projectId, screen); });
}

void ProjectNavigation::detach(const QString &projectId, QObject *screen)
{
    auto it = _live.find(projectId);
    if (it == _live.end())
        return;
    // Qt clears a QPointer before it emits destroyed(), so a dying screen is matched by its null
    // entry, not by its address.
    it->removeIf([screen](const Entry &e) { return e.screen.isNull() || e.screen.data() == screen; });
    if (it->isEmpty())
        _live.erase(it);
}

QObject *ProjectNavigation::live(const QString &projectId) const
{
    const QList<Entry> entries = _live.value(projectId);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        if (it->screen)
            return it->screen.data();
    return nullptr;
}

bool ProjectNavigation::open(const QString &projectId, const ProjectRoute &route)
{
    // Works on a copy, so a callback that attaches or detaches screens cannot invalidate the loop.
    const QList<Entry> entries = _live.value(projectId);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        // An entry without a callback is passed over, so the route may reach an older screen than
        // the one live() returns.
        if (!it->screen || !it->open)
            continue;
        it->open(route);
        // True means that a callback ran, not that the tab was shown.
        return true;
    }
    return false;
}

namespace ProjectRoutes {

QString prototypeMode()
{
    return QStringLiteral("Прототип");
}

QString designMode()
{
    return QStringLiteral("Дизайн");
}

ProjectRoute tab(ProjectTabId tab, const QString &section)
{
    ProjectRoute r;
    r.tab = tab;
    r.section = section;
    return r;
}

namespace {
ProjectRoute withCall(ProjectRoute route, TabTarget target, const QString &op, const QJsonObject &args = {})
{
    // Replaces any earlier call, with classicFlowOnly back at false.
    route.then = TabCall{target, op, args};
    return route;
}
} // namespace

ProjectRoute interview()
{
    return tab(ProjectTabId::Interview);
}

ProjectRoute mockup(const QString &componentId)
{
    ProjectRoute r = tab(ProjectTabId::Mockups, prototypeMode());
    // Without an id the route carries no call and just shows the section; "c7" adds
    // selectComponent with {"component": "c7"}.
    if (!componentId.isEmpty())
        r = withCall(r, TabTarget::Prototype, QStringLiteral("selectComponent"), {{"component", componentId}});
    return r;
}

ProjectRoute mockupVersion(const QString &mockupId)
{
    return withCall(tab(ProjectTabId::Mockups, prototypeMode()), TabTarget::Prototype, QStringLiteral("showMockup"),
                    {{"mockup", mockupId}});
}

ProjectRoute designs()
{
    return tab(ProjectTabId::Mockups, designMode());
}

ProjectRoute design(const QString &componentId)
{
    ProjectRoute r = designs();
    if (!componentId.isEmpty())
        r = withCall(r, TabTarget::Design, QStringLiteral("selectComponent"), {{"component", componentId}});
    return r;
}

ProjectRoute makeDesign(const QString &componentId, const QString &prototypeId)
{
    return withCall(designs(), TabTarget::Design, QStringLiteral("makeFromPrototype"),
                    {{"component", componentId}, {"prototype", prototypeId}});
}

ProjectRoute files()
{
    return withCall(tab(ProjectTabId::Files), TabTarget::Files, QStringLiteral("startSync"));
}

ProjectRoute coding(bool start)
{
    ProjectRoute r = tab(ProjectTabId::Chats, ProjectTabs::chatsAi());
    if (start) {
        r = withCall(r, TabTarget::Coding, QStringLiteral("startAuto"));
        // Set after withCall(), which fills the optional dereferenced here and would reset the
        // flag.
        r.then->classicFlowOnly = true;
    }
    return r;
}

ProjectRoute documents()
{
    ProjectRoute r = withCall(tab(ProjectTabId::Express), TabTarget::Express, QStringLiteral("showDesignStep"));
    // forRole() includes either Express or Wizard, never both, so the fallback serves the screens
    // that lack the Express tab.
    r.orElse.push_back(
        withCall(tab(ProjectTabId::Wizard), TabTarget::Wizard, QStringLiteral("openBlock"), {{"block", "documents"}}));
    return r;
}

ProjectRoute prep()
{
    return withCall(tab(ProjectTabId::Wizard), TabTarget::Wizard, QStringLiteral("openBlock"), {{"block", "prep"}});
}

ProjectRoute tasks()
{
    return tab(ProjectTabId::Tasks);
}

ProjectRoute local()
{
    return withCall(tab(ProjectTabId::Infra), TabTarget::Infra, QStringLiteral("showLocal"));
}

ProjectRoute infra()
{
    return tab(ProjectTabId::Infra);
}

} // namespace ProjectRoutes
