#pragma once
// The widgets meetings contribute to other screens: the meeting tab of the
// chats tab, the meeting room view and a finished meeting's server video.
// GUI thread only.
#include "core/ports.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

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

    // The view of one server video of a finished meeting (the record
    // whole, as the service sends it); null when meetings give none.
    virtual QWidget *videoRecordingView(QWidget *parent, const QJsonObject &video)
    {
        Q_UNUSED(parent);
        Q_UNUSED(video);
        return nullptr;
    }

    // What the stand-up page's room view calls instead of the service: the
    // leave and end buttons, and the persona and server-video switches with
    // the wanted state (each answers when done, throws the service's error).
    struct StandupRoomCalls
    {
        std::function<void()> leave;
        std::function<void()> end;
        std::function<QCoro::Task<void>(bool)> kelra;
        std::function<QCoro::Task<void>(bool)> serverVideo;
    };
    // The view of the program's one LiveKit room, without a project, titled
    // with the meeting's title; null when meetings give none.
    virtual QWidget *sfuRoomView(QWidget *parent, const QString &title, StandupRoomCalls calls)
    {
        Q_UNUSED(parent);
        Q_UNUSED(title);
        Q_UNUSED(calls);
        return nullptr;
    }
};
