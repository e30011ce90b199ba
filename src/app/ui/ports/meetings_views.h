#pragma once
// The widgets meetings contribute to other screens: the meeting tab of the
// chats tab, the meeting room view and a finished meeting's server video.
// GUI thread only.
#include "core/ports.h"
#include "models/project.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

class MeetingsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // ---- The chats tab ----

    // ---- Stand-up meeting page ----

    // The view of one server video of a finished meeting (the record
    // whole, as the service sends it); null when meetings give none.
    virtual QWidget *videoRecordingView(QWidget *parent, const QJsonObject &video)
    {
        Q_UNUSED(parent);
        Q_UNUSED(video);
        return nullptr;
    }
};
