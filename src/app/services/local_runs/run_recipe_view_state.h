#pragma once
// The service side of the local run wizard: storing one component's run
// recipe for the whole project and asking the service's model for one,
// with the busy mark and the failure text. One per wizard; GUI thread
// only; changed() after every change.
#include "services/local_runs/run_plan.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class RunRecipeViewState : public QObject
{
    Q_OBJECT
public:
    // `name` is the component, `path` its folder in the project.
    RunRecipeViewState(QString projectId, QString name, QString path, QObject *parent = nullptr);

    bool busy() const { return _busy; }
    QString error() const { return _error; }

    // Stores `plan`; the recipe as the service stored it, none on a failure
    // (kept as the error).
    QCoro::Task<std::optional<RunPlan>> save(RunPlan plan);
    // The model's recipe, none on a failure (kept as the error).
    QCoro::Task<std::optional<RunPlan>> suggest();

Q_SIGNALS:
    void changed();

private:
    void begin();
    void end(const QString &error);

    QString _projectId;
    QString _name;
    QString _path;
    bool _busy = false;
    QString _error;
};
