#pragma once
// The service calls of the meeting tab and the room view: meetings of a
// project, joining, leaving and ending them, the persona and the server
// video in a room, the tab's journal event and a frame kept as a
// prototype reference.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

namespace Meetings {

// The new meeting's id; empty when the answer has none.
QCoro::Task<QString> create(QString project, QString title);
// The join answer: "livekit" ("url", "token"), "kelra" ("available").
QCoro::Task<QJsonObject> join(QString project, QString conference);
QCoro::Task<void> leave(QString project, QString conference);
QCoro::Task<void> end(QString project, QString conference);
// Brings the persona into the room (true) or sends her away (false).
QCoro::Task<void> setKelra(QString project, QString conference, bool present);
// Starts (true) or stops (false) the server video of the room.
QCoro::Task<void> setServerVideo(QString project, QString conference, bool on);
// "app.conference.join" in the project's journal; failures are swallowed.
QCoro::Task<void> joined(QString project);
QCoro::Task<void> addReference(QString project, QString file, QString note, QString title);

} // namespace Meetings
