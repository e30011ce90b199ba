#pragma once
// The "Задачи" tab: the project's epics with progress, review marks and
// tasks, and the product versions with their notes; a member with edit
// rights has the service build a new version from the epics closed since
// the last one. A task opens its card (TaskDialog). Draws TasksViewState.
#include "models/project.h"
#include "services/tasks/tasks_view_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QScrollArea>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class KeyedRows;
class QVBoxLayout;

class TasksScreen final : public QScrollArea, public ProjectTabScreen
{
    Q_OBJECT
public:
    TasksScreen(const Project &project, bool canEdit, QWidget *parent = nullptr);
    ~TasksScreen() override;

    void projectCall(const QString &op, const QJsonObject &args) override;

    // Never fails: a failure is kept as error().
    QCoro::Task<void> load();

    TasksViewState *state() const { return _state; }
    std::optional<TasksBoard> board() const { return _state->board(); }
    QString error() const { return _state->error(); }
    bool building() const { return _state->building(); }
    QSet<QString> expanded() const { return _expanded; }

    // "впереди", "в работе", "готово"; other statuses as they are.
    static QString statusLabel(const QString &status) { return TasksViewState::statusLabel(status); }

Q_SIGNALS:
    // After every update of the board.
    void updated();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    // Builds the cards of the epics in or near the viewport.
    void buildNear();
    // The page's layout and height brought up to date at once.
    void layOutNow();
    int estimatedHeight(const QString &epicId, int tasksShown) const;
    QWidget *epicCard(const BoardEpic &epic);
    static void updateEpic(QWidget *card, const BoardEpic &epic);
    QWidget *releaseRow(const BoardRelease &release);
    void toggle(QSet<QString> &open, const QString &key);
    void buildRelease();
    void openTask(const QString &taskId);

    Project _project;
    bool _canEdit = false;
    TasksViewState *_state = nullptr;
    QSet<QString> _expanded;
    QSet<QString> _openReleases;
    // Epics whose card has been built: a card built again (opened, closed)
    // is built at once, in place of the one shown.
    QSet<QString> _builtEpics;
    // The last height of each built card and of a closed card and a task
    // row, for the places of cards not built yet.
    QHash<QString, int> _heights;
    int _closedHeight = 0;
    int _taskHeight = 0;
    bool _buildingNear = false;

    QWidget *_page = nullptr;
    std::unique_ptr<KeyedRows> _rows;
};
