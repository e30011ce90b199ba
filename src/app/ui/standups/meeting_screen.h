#pragma once
// The page of one stand-up meeting: its state and agenda, joining in the
// browser, and after the service's analysis its summary, the draft tasks
// to confirm and the items it found. The meeting room itself is not
// embedded in this build.
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"

#include <QJsonObject>

#include <optional>

class ErrorNotice;
class QStackedWidget;

class StandupMeetingScreen final : public StandupPage
{
    Q_OBJECT
public:
    StandupMeetingScreen(const QString &meetingId, StandupJoin join, QWidget *parent = nullptr);

    std::optional<QJsonObject> meeting() const { return _meeting; }
    QCoro::Task<void> load();

private:
    QCoro::Task<void> start();
    void join();
    void render();
    QCoro::Task<void> confirm(QString taskId);

    QString _id;
    StandupJoin _join;
    std::optional<QJsonObject> _meeting;
    QString _error;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_notice = nullptr;
    QVBoxLayout *_overview = nullptr;
    QWidget *_copy = nullptr;
    QWidget *_toTeam = nullptr;
};
