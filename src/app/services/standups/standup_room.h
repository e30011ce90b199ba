#pragma once
// A stand-up meeting in the program's one LiveKit room: whether the room
// holds a meeting, leaving or ending it, and the persona and server-video
// switches of the room view. The page never joins the room itself. Also
// the voice talk with Kelra about a task or a meeting in the service's
// room. GUI thread only.
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QObject;

namespace StandupRoom {

// True while the room is connected to this meeting.
bool holds(const QString &meetingId);
// Calls onChange while context lives whenever the room changes.
void watch(QObject *context, std::function<void()> onChange);
// Leaves the room, then tells the service the user left (or ended the
// meeting for everyone); the service's failure is ignored.
QCoro::Task<void> leave(QString meetingId, bool end);
// Brings Kelra into the meeting or sends her away; throws the service's error.
QCoro::Task<void> setKelra(QString meetingId, bool present);
// Starts or stops the server's video recording; throws the service's error.
QCoro::Task<void> setServerVideo(QString meetingId, bool on);

// The service's pass to Kelra's room for a talk about a task ("task") or a
// meeting (any other kind).
struct KelraPass
{
    QString conferenceId;
    QString token;
    QString url;
};
// Asks for the pass; throws the service's error, or "Сервер не выдал
// пропуск в комнату" when the answer carries none.
QCoro::Task<KelraPass> kelraPass(QString kind, QString subject);
// Joins the pass's room without a project, microphone on and camera off,
// leaving any room joined before; false when the join failed (the room's
// error says why).
QCoro::Task<bool> joinKelraTalk(KelraPass pass);
// Leaves the room.
QCoro::Task<void> leaveKelraTalk();

} // namespace StandupRoom
