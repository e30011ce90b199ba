#pragma once
// The stand-up pages, each new and ready to push onto the root navigator.
#include <QString>

class QWidget;

// What a meeting page does once its meeting is loaded: None shows it;
// Normal and Quiet also open a scheduled or live meeting with a conference
// server in the browser.
enum class StandupJoin { None, Normal, Quiet };

namespace StandupPages {
QWidget *teams();
QWidget *board(const QString &teamId);
QWidget *task(const QString &taskId);
QWidget *meeting(const QString &meetingId, StandupJoin join);
} // namespace StandupPages

namespace StandupPages {
// Questions to Kelra about a team task ("task") or a meeting (any other kind).
QWidget *kelraAsk(const QString &kind, const QString &id, const QString &title);
} // namespace StandupPages
