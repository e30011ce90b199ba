#pragma once
// The widgets team stand-ups contribute: the stand-ups page the projects
// screen opens ("Планёрка"). GUI thread only.
#include "core/ports.h"

#include <QWidget>

class StandupsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // A new stand-ups page, pushed onto the root navigator by the caller.
    virtual QWidget *standupsPage() = 0;
};
