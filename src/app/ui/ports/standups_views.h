#pragma once
// The widgets team stand-ups contribute: the stand-ups page the projects
// screen opens ("Планёрка"), and the opener of the stand-up link paths of
// the service's notifications ("/standup", "/standup/<team>",
// "/standup/t/<task>", "/standup/m/<meeting>") for the notification centre.
// GUI thread only.
#include "core/ports.h"

#include <QString>
#include <QWidget>

class StandupsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // A new stand-ups page, pushed onto the root navigator by the caller.
    virtual QWidget *standupsPage() = 0;
    // Opens what a stand-up link path names; any other text does nothing.
    virtual void openStandupLink(const QString & /*link*/) {}
};
