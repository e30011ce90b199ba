/*
 * Passes stand-up and Kelra room actions on to the one SfuConference instance and to the service.
 * No state is kept here: holds() reads the room anew, and watch() tells when to read it again. For
 * a talk, kelraPass() comes first and its result goes to joinKelraTalk(); leaveKelraTalk() leaves
 * the room without a call to the service.
 */
#include "services/standups/standup_room.h"

#include "core/state_error.h"
#include "models/json_read.h"
#include "services/api/nolva_api_standups.h"
#include "services/meetings/sfu_conference.h"

#include <QJsonObject>
#include <QObject>

namespace StandupRoom {

bool holds(const QString &meetingId)
{
    const SfuConference *room = SfuConference::instance();
    return !meetingId.isEmpty() && room->active() && room->conferenceId() == meetingId;
}

void watch(QObject *context, std::function<void()> onChange)
{
    // The connection ends with context. onChange is not called for the present state, so a caller
    // reads holds() itself at the start.
    QObject::connect(SfuConference::instance(), &SfuConference::changed, context, std::move(onChange));
}

QCoro::Task<void> leave(QString meetingId, bool end)
{
    // The room is left first and outside the try: a failed service call cannot keep the user in
    // it, while an error from the room itself reaches the caller.
    auto leaving = SfuConference::instance()->leave();
    co_await std::move(leaving);
    try {
        auto telling = end ? NolvaApi::endStandup(meetingId) : NolvaApi::leaveStandup(meetingId);
        co_await std::move(telling);
    } catch (...) {
        // The meeting is read again either way.
    }
}

QCoro::Task<void> setKelra(QString meetingId, bool present)
{
    auto sending = present ? NolvaApi::inviteStandupKelra(meetingId) : NolvaApi::dismissStandupKelra(meetingId);
    co_await std::move(sending);
}

QCoro::Task<void> setServerVideo(QString meetingId, bool on)
{
    auto sending = on ? NolvaApi::startStandupVideo(meetingId) : NolvaApi::stopStandupVideo(meetingId);
    co_await std::move(sending);
}

QCoro::Task<KelraPass> kelraPass(QString kind, QString subject)
{
    auto asking = NolvaApi::kelraRoom(kind, subject);
    const QJsonObject reply = co_await std::move(asking);
    // A missing "livekit" reads as undefined, which is not an object, so it ends in the same
    // error.
    const QJsonValue livekit = reply.value(QStringLiteral("livekit"));
    if (!livekit.isObject())
        throw StateError(QStringLiteral("Сервер не выдал пропуск в комнату"));
    const QJsonObject room = livekit.toObject();
    co_return KelraPass{json_read::text(reply.value(QStringLiteral("conference_id"))),
                        json_read::text(room.value(QStringLiteral("token"))),
                        json_read::text(room.value(QStringLiteral("url")))};
}

QCoro::Task<bool> joinKelraTalk(KelraPass pass)
{
    auto joining = SfuConference::instance()->join(QString(), pass.conferenceId, pass.token, pass.url, false);
    co_return co_await std::move(joining);
}

QCoro::Task<void> leaveKelraTalk()
{
    auto leaving = SfuConference::instance()->leave();
    co_await std::move(leaving);
}

} // namespace StandupRoom
