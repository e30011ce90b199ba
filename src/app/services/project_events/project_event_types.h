#pragma once
// Typed events of a project's live channel, for ProjectEvents::on<E>().
#include "services/project_events/project_events.h"

// A signalling frame of the peer-to-peer meeting ("signal", "conf.peers",
// "conf.peer_joined", "conf.peer_left"): the meeting takes the whole frame.
struct MeetingSignal
{
    QString type;
    QString room;
    QString from;
    QJsonObject payload;
    QJsonObject frame;

    static QStringList types() { return {QStringLiteral("signal"), QStringLiteral("conf.peer*")}; }
    static MeetingSignal read(const ProjectEvent &event);
};

// The service has new notices for the user ("notification").
struct ServerNotification
{
    QJsonObject payload;

    static QStringList types() { return {QStringLiteral("notification")}; }
    static ServerNotification read(const ProjectEvent &event) { return {event.payload}; }
};
