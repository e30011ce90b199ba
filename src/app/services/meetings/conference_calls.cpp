/*
 * Forwards the meeting actions of the tab and the room view to the matching NolvaApi calls and
 * awaits them. The functions share no state and have no catch of their own, so what a failure does
 * is settled by the awaited call and by whoever awaits the wrapper. Arguments come by value
 * because a coroutine outlives the caller's expression.
 */
#include "services/meetings/conference_calls.h"

#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_projects.h"

namespace Meetings {

QCoro::Task<QString> create(QString project, QString title)
{
    auto asking = NolvaApi::createConference(project, title);
    co_return co_await std::move(asking);
}

QCoro::Task<QJsonObject> join(QString project, QString conference)
{
    auto asking = NolvaApi::joinConference(project, conference);
    co_return co_await std::move(asking);
}

QCoro::Task<void> leave(QString project, QString conference)
{
    auto asking = NolvaApi::leaveConference(project, conference);
    co_await std::move(asking);
}

QCoro::Task<void> end(QString project, QString conference)
{
    auto asking = NolvaApi::endConference(project, conference);
    co_await std::move(asking);
}

QCoro::Task<void> setKelra(QString project, QString conference, bool present)
{
    // The conditional evaluates one branch, so a single request goes out: true invites, false
    // dismisses. The room's present state is not looked at first.
    auto asking = present ? NolvaApi::inviteKelra(project, conference) : NolvaApi::dismissKelra(project, conference);
    co_await std::move(asking);
}

QCoro::Task<void> setServerVideo(QString project, QString conference, bool on)
{
    auto asking
        = on ? NolvaApi::startConferenceVideo(project, conference) : NolvaApi::stopConferenceVideo(project, conference);
    co_await std::move(asking);
}

QCoro::Task<void> joined(QString project)
{
    auto telling = NolvaApi::appEvent(project, QStringLiteral("app.conference.join"));
    co_await std::move(telling);
}

QCoro::Task<void> addReference(QString project, QString file, QString note, QString title)
{
    auto sending = NolvaApi::addRef(project, file, note, title);
    co_await std::move(sending);
}

} // namespace Meetings
