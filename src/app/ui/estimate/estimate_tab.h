#pragma once
// The "Смета" tab: the estimate section of the project in a scrolling page.
// The project screen's "load" reloads it.
#include "ui/project_tabs/project_tab_registry.h"

#include <QScrollArea>

class EstimateView;

class EstimateTab final : public QScrollArea, public ProjectTabScreen
{
    Q_OBJECT
public:
    EstimateTab(const ProjectTabContext &context, QWidget *parent = nullptr);
    void projectCall(const QString &op, const QJsonObject &args) override;
    EstimateView *view() const { return _view; }

private:
    EstimateView *_view = nullptr;
};
