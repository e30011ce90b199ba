#pragma once
// The data sides of the stand-up pages: the teams list, one team's board,
// one team task and the meeting now started. Each keeps the service's last
// answer, the text of its last load failure and what its forms send, and
// says changed() after every change. A failure of an action is told once
// through message() (the page shows it as a snack) and leaves the data as
// it was. Answers that arrive after the object is gone change nothing.
// GUI thread only.
#include "models/standup_records.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace Standups {

// Starts a meeting of the team now; its id. Throws the service's error, or
// StateError "Платформа не создала встречу" when the answer has no id.
QCoro::Task<QString> meetNow(QString teamId);
// A stand-up meeting's record.
QCoro::Task<StandupMeeting> meeting(QString meetingId);
// Confirms a draft task the meeting's analysis proposed (its status becomes "open").
QCoro::Task<void> confirmTask(QString taskId);
// Kelra's answer to a question about a task or a meeting, with the earlier turns.
QCoro::Task<KelraAnswer> askKelra(QString kind, QString subject, QString question, QList<KelraTurn> history);

} // namespace Standups

// The user's stand-up teams.
class StandupsListState final : public QObject
{
    Q_OBJECT
public:
    explicit StandupsListState(QObject *parent = nullptr);

    QCoro::Task<void> load();

    // None until the first successful load.
    const std::optional<QList<StandupTeam>> &teams() const { return _teams; }
    QString loadError() const { return _loadError; }

    // "Следующая: пн, 03.02 09:05 · открытых задач: 3 · черновиков: 2".
    static QString teamLine(const StandupTeam &team);

Q_SIGNALS:
    void changed();
    // After every successful load.
    void loaded();

private:
    std::optional<QList<StandupTeam>> _teams;
    QString _loadError;
};

// One team's board, its scheduling and its task actions.
class TeamBoardState final : public QObject
{
    Q_OBJECT
public:
    explicit TeamBoardState(QString teamId, QObject *parent = nullptr);

    QString teamId() const { return _teamId; }

    QCoro::Task<void> load();
    // Schedules a meeting at a local start (scheduleBody()); true when it
    // went through (the board then reloads). busy() while it runs.
    QCoro::Task<bool> schedule(QString title, QDateTime start, int minutes, bool weekly);
    QCoro::Task<void> cancelMeeting(QString meetingId);
    // Creates a task (taskBody()); true when it was created (the board then
    // reloads), false also for an empty title, which sends nothing.
    QCoro::Task<bool> addTask(QString title, QString projectId, QString assigneeId, std::optional<QDate> due);
    // Sends `changes`, the body of the change, as they are.
    QCoro::Task<void> changeTask(QString taskId, QJsonObject changes);
    QCoro::Task<void> setTaskStatus(QString taskId, QString status);
    QCoro::Task<void> setTaskDue(QString taskId, QDate due);
    QCoro::Task<void> removeTask(QString taskId);

    const std::optional<TeamBoard> &board() const { return _board; }
    QString loadError() const { return _loadError; }
    bool busy() const { return _busy; }

    QString teamName() const;
    bool admin() const;
    bool sfu() const;
    // The user administers the team or is the task's assignee.
    bool mayAct(const TeamTask &task) const;
    std::optional<BoardMeeting> next() const;
    QList<TeamTask> tasksWithStatus(const QString &status) const;
    // At most 12 done tasks, the latest "done_at" first.
    QList<TeamTask> doneTasks() const;
    // Scheduled and live meetings in the service's order.
    QList<BoardMeeting> comingMeetings() const;
    // The other meetings, the latest start (or planned start) first.
    QList<BoardMeeting> pastMeetings() const;
    // "assignable", or "members" when it is absent.
    QList<TeamPerson> assignable() const;

    // The body of a meeting scheduled at a local start.
    static QJsonObject scheduleBody(const QString &title, const QDateTime &start, int minutes, bool weekly);
    // The body of a new task; none when the trimmed title is empty.
    static std::optional<QJsonObject> taskBody(const QString &title, const QString &projectId,
                                               const QString &assigneeId, const std::optional<QDate> &due);
    // An open task due before `today` ("due_date" text sorts before today's day).
    static bool overdue(const TeamTask &task, const QDate &today);

Q_SIGNALS:
    void changed();
    void loaded();
    void message(const QString &text);

private:
    QString _teamId;
    std::optional<TeamBoard> _board;
    QString _loadError;
    bool _busy = false;
};

// One team task and its form.
class TeamTaskState final : public QObject
{
    Q_OBJECT
public:
    explicit TeamTaskState(QString taskId, QObject *parent = nullptr);

    QString taskId() const { return _taskId; }

    // Loads the task and refills the form (formFilled()). With keepEdits
    // the fields the user changed against the task loaded before keep what
    // was typed; the others take the service's values.
    QCoro::Task<void> load(bool keepEdits = false);
    // Sends the changes (the body of the change) and reloads; busy() until
    // the reload has ended.
    QCoro::Task<void> save(QJsonObject changes);
    // save() of the form's changes, or of a new status.
    QCoro::Task<void> saveForm();
    QCoro::Task<void> setStatus(QString status);
    // Deletes the task; deleted() on success.
    QCoro::Task<void> remove();

    const std::optional<TeamTaskAnswer> &answer() const { return _answer; }
    // Empty until loaded.
    TeamTask task() const;
    QString loadError() const { return _loadError; }
    bool busy() const { return _busy; }
    bool canEdit() const;
    bool canDelete() const;
    bool admin() const;
    QString teamName() const;
    // The people of the assignee list; the task's assignee who is not among
    // them comes last, marked not in the team.
    QList<TeamPerson> people() const;

    // The form.
    QString title;
    QString details;
    QString assigneeId;
    QString projectId;
    QString dueDate; // "YYYY-MM-DD" or empty
    QString dueTime; // "HH:MM" or empty

    bool dirty() const;
    // What the form changed against the loaded task, as the body saveForm() sends.
    QJsonObject formChanges() const;

Q_SIGNALS:
    void changed();
    // The form was refilled from the loaded task.
    void formFilled();
    void message(const QString &text);
    void deleted();

private:
    QString _taskId;
    std::optional<TeamTaskAnswer> _answer;
    QString _loadError;
    bool _busy = false;
};
