#pragma once
// The log of one job run as it streams from the service: the text so far,
// whether the stream has ended (or failed: the error's text closes the log).
// The state's end ends the log request.
#include "models/infra_records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class JobConsoleState : public QObject
{
    Q_OBJECT
public:
    JobConsoleState(QString project, JobRun run, QObject *parent = nullptr);

    const JobRun &run() const { return _run; }
    QString log() const { return _log; }
    bool done() const { return _done; }
    // "name · env".
    QString title() const;

    // Opens the stream; pieces and the end arrive as changed().
    void start();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> stream();

    QString _project;
    JobRun _run;
    QString _log;
    bool _done = false;
    bool _started = false;
};
