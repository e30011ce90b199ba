#pragma once
// The calendar's dialog of one stand-up meeting ("standup-meeting"): its
// time, team, projects, who attended, the team's previous analysed meeting,
// and the ways on: the link, the meeting page, joining in the browser.
// Loads the meeting first; nothing shows when `context` went away
// meanwhile. Completes when the dialog has closed (a page opened from it
// is pushed right after).
#include "models/standup_records.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

QCoro::Task<void> showStandupMeetingDialog(QWidget *context, QString meetingId);

namespace StandupMeetingDialog {
// "Понедельник, 5 января, 10:00–10:45 · 45 мин"; empty without a start.
QString timeLine(const StandupMeeting &meeting);
// Whether a member's id is among the attended ids (numbers read as text).
bool attended(const StandupMeeting &meeting, const QString &memberId);
} // namespace StandupMeetingDialog
