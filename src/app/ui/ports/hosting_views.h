#pragma once
// The widgets hosting and versions contribute to other screens: the launch
// panel of one product version (start, stop, the product run panel of its
// components). GUI thread only.
#include "core/ports.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

// One runnable component of a version's local run, for the hint under the panel.
struct RunPanelComponent
{
    QString name;
    QString kind; // the recipe kind: "compose", "dockerfile" or an app kind
    bool running = false;
};

struct VersionRunPanelSpec
{
    Project project;
    QString versionLabel;      // "v" followed by the build number
    bool workingFolder = true; // the run starts the project's working folder, not a version copy
    QString startTitle;        // the start button's idle label
    // What a version copy starts from (a working-folder run needs neither).
    QString tag;
    QString sha;
    // Moves a component whose port someone else holds to a free port: "" when
    // done, else the text to show. Reaches only the working folder's run.
    std::function<QCoro::Task<QString>(QString component)> movePort;
    // The line under the product run panel for the run's components; "" none.
    std::function<QString(const QList<RunPanelComponent> &components)> hint;
};

class HostingViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    virtual QWidget *versionRunPanel(const VersionRunPanelSpec &spec, QWidget *parent) = 0;
};
