#pragma once
// The state of a project's "Задачи" tab without its widgets: the epics
// with their tasks and totals, the product versions and the epics closed
// since the last one, the load and the build of a new version.
//
// Loads may overlap (project events, retry, after a version build): each
// carries its number and only the latest started one applies its answer
// or its error. GUI thread only; answers that arrive after the state is
// gone are dropped.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

struct BoardTask
{
    QString id;
    QString title;
    QString status;
    bool available = false; // nothing blocks it

    static BoardTask fromJson(const QJsonObject &o);
};

struct BoardEpic
{
    QString id;
    QString title;
    QString status;
    QString tasksDone; // as the service wrote it
    QString tasksTotal;
    double done = 0;
    double total = 0;
    QString reviewVerdict; // "accepted", "rework" or ""
    QString reviewSource;  // "full" for the full review
    bool hasTasks = false; // the answer carries the task list
    QList<BoardTask> tasks;

    static BoardEpic fromJson(const QJsonObject &o);
};

struct BoardTotals
{
    QString epicsDone;
    QString epics;
    QString tasksDone;
    QString tasks;
    QString progressText; // "" without a progress
    double progress = 0;  // percent
};

struct BoardRelease
{
    QString version;
    QString state;
    QString notesMd;
    int epics = 0;

    static BoardRelease fromJson(const QJsonObject &o);
};

struct TasksBoard
{
    BoardTotals totals;
    QList<BoardEpic> epics;
    QList<BoardRelease> releases;
    int candidates = 0; // closed epics for a new version

    static TasksBoard fromJson(const QJsonObject &epics, const QJsonObject &releases);
};

// One task's card: its epic, section, acceptance, prerequisites and requirements.
struct TaskCard
{
    struct Source
    {
        QString plain; // a source sent as a text
        QString documentId;
        QString documentTitle;
        QString path;
        QString section;
    };
    struct Requirement
    {
        QString id;
        QString statement;
        QList<Source> sources;
    };
    QString title;
    QString status;
    QString epicId;
    QString epicTitle;
    QString epicGoal;
    QString sectionMd;
    QStringList acceptance;
    QList<BoardTask> prerequisites;
    QList<Requirement> requirements;

    static TaskCard fromJson(const QJsonObject &o);
};

class TasksViewState final : public QObject
{
    Q_OBJECT
public:
    explicit TasksViewState(QString projectId, QObject *parent = nullptr);

    // Never fails: a failure is kept as error().
    QCoro::Task<void> load();
    // Asks the service for a new version, then reloads; one at a time.
    // The snack bar's text comes out of snack().
    QCoro::Task<void> buildRelease();
    // One task's card; throws ApiError.
    QCoro::Task<TaskCard> task(QString taskId);

    std::optional<TasksBoard> board() const { return _board; }
    QString error() const { return _error; }
    bool building() const { return _building; }

    // "впереди", "в работе", "готово"; other statuses as they are.
    static QString statusLabel(const QString &status);
    // " · ✓ принят сверкой", " · ✓ принят ревью", " · ↻ на доработке" or "".
    static QString reviewMark(const BoardEpic &epic);

Q_SIGNALS:
    void changed();
    void snack(const QString &text);

private:
    QString _projectId;
    std::optional<TasksBoard> _board;
    QString _error;
    bool _building = false;
    quint64 _loads = 0;
};
