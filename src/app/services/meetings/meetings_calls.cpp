/*
 * Forwards the meeting screens' requests to NolvaApi, turning the conference list into Meeting
 * records and passing keepVideo's answer through unchanged.
 */
#include "services/meetings/meetings_calls.h"

#include "services/api/nolva_api_interviews.h"

namespace Meetings {

QCoro::Task<QList<Meeting>> ofProject(QString project)
{
    auto asking = NolvaApi::conferences(project);
    co_return Meeting::listOf(co_await std::move(asking));
}

QCoro::Task<QString> keepVideo(QString recording)
{
    auto asking = NolvaApi::keepVideo(recording);
    co_return co_await std::move(asking);
}

} // namespace Meetings
