/*
 * Keeps two maps of factories, one for tabs and one for parts, and builds widgets from them on
 * request. Areas fill the maps through registerTab and registerPart, and the project screen later
 * calls the create methods with its context. A tab falls back to a placeholder page, while a part
 * can also be asked for in a form that reports its absence as nullptr.
 */
#include "ui/project_tabs/project_tab_registry.h"

#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "core/typography.h"

#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace {
struct Factories
{
    // Keyed by the enum values.
    QHash<int, ProjectTabRegistry::Factory> tabs;
    QHash<int, ProjectTabRegistry::Factory> parts;
};

// Built on first use, so an area can register at any time without depending on the order of static
// initialization. The object is never deleted, which keeps the maps usable during shutdown, and
// the test reset is added just once, along with it.
Factories &factories()
{
    static Factories *f = [] {
        TestResets::add(QStringLiteral("ProjectTabRegistry"), &ProjectTabRegistry::clearForTests);
        return new Factories;
    }();
    return *f;
}

// Storing no empty factory is what lets has() mean "can be called" and lets the create methods
// call an entry without testing it.
void put(QHash<int, ProjectTabRegistry::Factory> &map, int key, ProjectTabRegistry::Factory factory)
{
    if (factory)
        map.insert(key, std::move(factory));
    else
        map.remove(key);
}
} // namespace

QString projectTabPartTitle(ProjectTabPart part)
{
    switch (part) {
    case ProjectTabPart::Prototype:
        return QStringLiteral("Прототип");
    case ProjectTabPart::Design:
        return QStringLiteral("Дизайн");
    case ProjectTabPart::LocalRuntime:
        return QStringLiteral("Локальная среда");
    case ProjectTabPart::CodingChats:
        return QStringLiteral("С ИИ");
    case ProjectTabPart::AgentUsage:
        return QStringLiteral("Расход агентов");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new part is left without a title.
    return {};
}

void ProjectTabRegistry::registerTab(ProjectTabId tab, Factory factory)
{
    put(factories().tabs, int(tab), std::move(factory));
}

void ProjectTabRegistry::registerPart(ProjectTabPart part, Factory factory)
{
    put(factories().parts, int(part), std::move(factory));
}

bool ProjectTabRegistry::has(ProjectTabId tab)
{
    return factories().tabs.contains(int(tab));
}

bool ProjectTabRegistry::has(ProjectTabPart part)
{
    return factories().parts.contains(int(part));
}

QWidget *ProjectTabRegistry::create(ProjectTabId tab, const ProjectTabContext &context, QWidget *parent)
{
    const auto it = factories().tabs.constFind(int(tab));
    // The placeholder covers two cases: no factory for the tab, and a factory that returned
    // nullptr. The caller therefore gets a page either way.
    if (it != factories().tabs.constEnd())
        if (QWidget *widget = (*it)(context, parent))
            return widget;
    return placeholder(ProjectTabs::title(tab), parent);
}

QWidget *ProjectTabRegistry::createPart(ProjectTabPart part, const ProjectTabContext &context, QWidget *parent)
{
    // constFind leaves the map unchanged, where operator[] would insert an empty factory and make
    // has() report the part as present.
    const auto it = factories().parts.constFind(int(part));
    if (it == factories().parts.constEnd())
        return nullptr;
    return (*it)(context, parent);
}

QWidget *ProjectTabRegistry::createPartOrPlaceholder(ProjectTabPart part, const ProjectTabContext &context,
                                                     QWidget *parent)
{
    if (QWidget *widget = createPart(part, context, parent))
        return widget;
    return placeholder(projectTabPartTitle(part), parent);
}

QWidget *ProjectTabRegistry::placeholder(const QString &title, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("project.placeholder"));
    page->setProperty("tabTitle", title);
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(QStringLiteral("«%1» — раздел появится в следующей версии").arg(title), page);
    label->setObjectName(QStringLiteral("project.placeholder.title"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Typography::font(TextStyle::BodyMedium));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::current().muted())));
    layout->addStretch();
    layout->addWidget(label);
    layout->addStretch();
    return page;
}

// Empties the maps but keeps the object that holds them, so registering again works at once.
void ProjectTabRegistry::clearForTests()
{
    factories().tabs.clear();
    factories().parts.clear();
}
