#pragma once
// "Запуск": the card of the local environment panel that lists the
// project's components as the service describes them, tells how each would
// run and whether its service is up, and starts, stops, opens and sets up
// each one (or all). A component without a stored recipe gets a detected
// one, shown in the run wizard on its first start. Starts go through the
// process console. Built once per environment record; the rows follow the
// running states, the busy state and the notice in place.
#include "models/hosting_records.h"
#include "models/project.h"
#include "services/local_runs/local_run.h"
#include "services/local_runs/run_plan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

class LocalRunCard : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(RunEnvironment environment READ environment WRITE setEnvironment)
public:
    using Changed = std::function<QCoro::Task<void>()>;

    using Entry = RunEntry;

    LocalRunCard(Project project, QString folder, RunEnvironment environment, Changed onChanged,
                 QWidget *parent = nullptr);

    RunEnvironment environment() const { return _environment; }
    // A different record rebuilds the rows and asks for the running states.
    void setEnvironment(const RunEnvironment &environment);

    QList<Entry> entries() const { return _entries; }
    // The entry's recipe: the stored one, else a detected one. An
    // unreadable stored recipe gives the detected one and sets `unreadable`.
    RunPlan planOf(const Entry &entry, QString *unreadable = nullptr) const;
    bool stored(const Entry &entry) const;
    QString busy() const { return _busy; }
    QString message() const { return _message; }
    bool isRunning(const QString &name) const { return _running.value(name); }
    // The running states were asked for since the last record.
    bool statusKnown() const { return _statusKnown; }
    // The address that fills "{backend}" for an app.
    QString backendFor(const RunPlan &app) const;
    QStringList services() const;

    static QString summary(const RunPlan &plan);

    QCoro::Task<void> start(Entry entry);
    QCoro::Task<void> stop(Entry entry);
    QCoro::Task<void> startAll();

Q_SIGNALS:
    // The running states, the busy state or the notice changed.
    void updated();

private:
    struct RowWidgets
    {
        QWidget *row = nullptr;
        QLabel *icon = nullptr;
        QLabel *name = nullptr;
        QLabel *summary = nullptr;
        QWidget *share = nullptr;
        QVBoxLayout *shareSlot = nullptr;
        QPushButton *setup = nullptr;
        QPushButton *open = nullptr;
        QPushButton *stop = nullptr;
        QPushButton *start = nullptr;
    };

    void buildRows();
    void refreshRows();
    void updateRow(const Entry &entry, RowWidgets &row);
    void setMessage(const QString &text);
    QCoro::Task<void> status();
    QCoro::Task<std::optional<RunPlan>> wizard(Entry entry, bool forStart);
    QCoro::Task<void> startWith(Entry entry, std::optional<RunPlan> chosen);
    LocalRun runner() const;

    Project _project;
    QString _folder;
    RunEnvironment _environment;
    Changed _onChanged;
    QList<Entry> _entries;
    QMap<QString, bool> _running;
    QString _busy;
    QString _message;
    bool _statusKnown = false;
    quint64 _generation = 0;

    QPushButton *_startAll = nullptr;
    QVBoxLayout *_rowsColumn = nullptr;
    QLabel *_empty = nullptr;
    QLabel *_notice = nullptr;
    QList<RowWidgets> _rows;
};
