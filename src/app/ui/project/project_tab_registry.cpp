/*
 * Holds one process-wide map from a tab title or part name to the function that builds its widget.
 * create() builds on createOptional() and falls back to a placeholder page both for an unknown key
 * and for a factory that returns null, while callers of createOptional() must handle the null
 * themselves.
 */
#include "ui/project/project_tab_registry.h"

#include "core/nolva_theme.h"

#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QHash<QString, ProjectTabRegistry::Factory> &factories()
{
    // Built on first use, so a registration that runs from a static initialiser of another source
    // file finds a ready map whatever the initialisation order.
    static QHash<QString, ProjectTabRegistry::Factory> map;
    return map;
}
} // namespace

void ProjectTabRegistry::registerTab(const QString &key, Factory factory)
{
    // An empty factory removes the key, so has() is not true for a key whose factory cannot be
    // called. A second registration under one key replaces the first.
    if (factory)
        factories().insert(key, std::move(factory));
    else
        factories().remove(key);
}

void ProjectTabRegistry::unregisterTab(const QString &key)
{
    factories().remove(key);
}

bool ProjectTabRegistry::has(const QString &key)
{
    return factories().contains(key);
}

QWidget *ProjectTabRegistry::createOptional(const QString &key, const ProjectTabContext &context, QWidget *parent)
{
    const auto it = factories().constFind(key);
    if (it == factories().constEnd())
        return nullptr;
    return (*it)(context, parent);
}

QWidget *ProjectTabRegistry::create(const QString &key, const ProjectTabContext &context, QWidget *parent)
{
    if (auto *widget = createOptional(key, context, parent))
        return widget;
    return placeholder(key, parent);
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
    label->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::current().muted())));
    layout->addStretch();
    layout->addWidget(label);
    layout->addStretch();
    return page;
}

void ProjectTabRegistry::clearForTests()
{
    factories().clear();
}
