/*
 * Puts one EstimateView in a scrolling page and turns the project screen's load calls into reloads
 * of it; the view starts its first load in its own constructor.
 */
#include "ui/estimate/estimate_tab.h"

#include "core/async.h"
#include "ui/estimate/estimate_view.h"

#include <QVBoxLayout>

EstimateTab::EstimateTab(const ProjectTabContext &context, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("estimate.tab"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    // Copied out of the context so the callback below owns it after this constructor returns; an
    // empty one is passed on as empty, not wrapped.
    auto open = context.open;
    _view = new EstimateView(
        context.project.id, context.project.name, context.project.isClient() || context.client,
        open ? std::function<void()>([open] { open(ProjectRoutes::prep()); }) : std::function<void()>(), page);
    layout->addWidget(_view);
    setWidget(page);
}

void EstimateTab::projectCall(const QString &op, const QJsonObject &)
{
    // Both names start the same full reload; other calls and the arguments are ignored.
    if (op == QLatin1String("load") || op == QLatin1String("scheduleLoad"))
        detach(_view->load(), _view, QStringLiteral("estimate load"));
}
