#pragma once
// The "Задачи" tab: the project's epics with progress, review marks and
// tasks, and the product versions with their notes; a member with edit
// rights has the service build a new version from the epics closed since
// the last one. A task opens its card (TaskDialog).
//
// Loads may overlap (project events, retry, after a version build): each
// carries its number and only the latest started one applies its answer
// or its error.
#include "models/project.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QScrollArea>
#include <QSet>
#include <QString>

#include <optional>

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

    std::optional<QJsonObject> epics() const { return _epics; }
    std::optional<QJsonObject> releases() const { return _releases; }
    QString error() const { return _error; }
    bool building() const { return _building; }
    QSet<QString> expanded() const { return _expanded; }

    // "впереди", "в работе", "готово"; other statuses as they are.
    static QString statusLabel(const QString &status);
    // " · ✓ принят сверкой", " · ✓ принят ревью", " · ↻ на доработке" or "".
    static QString reviewMark(const QJsonObject &review);

Q_SIGNALS:
    void updated();

private:
    void rebuild();
    QWidget *epicCard(const QJsonObject &epic);
    QWidget *releaseRow(const QJsonObject &release);
    void buildRelease();
    QCoro::Task<void> buildReleaseTask();
    void openTask(const QString &taskId);

    Project _project;
    bool _canEdit = false;
    std::optional<QJsonObject> _epics;
    std::optional<QJsonObject> _releases;
    QString _error;
    bool _building = false;
    QSet<QString> _expanded;
    QSet<QString> _openReleases;
    quint64 _loads = 0;

    QWidget *_page = nullptr;
    QVBoxLayout *_layout = nullptr;
};
