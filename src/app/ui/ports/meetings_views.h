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

    // Whether the chats tab offers the section "Конференции".
    virtual bool offersMeetingTab() const { return false; }
    // The project's meeting tab, made the first time the section opens.
    virtual QWidget *meetingTab(QWidget *parent, const Project &project)
    {
        Q_UNUSED(parent);
        Q_UNUSED(project);
        return nullptr;
    }

    // ---- Stand-up meeting page ----
};
