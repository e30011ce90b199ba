#pragma once
// The meetings' calls of the service that the meeting screens make.
#include "models/meeting_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace Meetings {

// The project's meetings, newest first as the service lists them.
QCoro::Task<QList<Meeting>> ofProject(QString project);
// Restarts a server video's retention; the new deletion date.
QCoro::Task<QString> keepVideo(QString recording);

} // namespace Meetings
