#pragma once
// Executes the AI jobs the service queues for this computer while some of
// its AI work is routed here: polls every 2 s, claims waiting jobs (two at
// most run at once), has each answered by the local agent through the
// documents' text task and posts the answer or the error back. At exit the
// running jobs are told to the service as not answered and their agents
// are stopped.
//
// GUI thread only; one shared instance. Timers run on the Clock.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class AgentRunner;
class ClockTimer;

class AgentJobs : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{2000};
    static constexpr int maxRunning = 2;

    static AgentJobs *instance();
    static void resetForTests();

    // Starts the periodic poll once; later calls return the running timer.
    ClockTimer *start();
    // Some of the service's AI work is routed here and a token is stored.
    static bool enabled();
    QCoro::Task<void> poll();
    // At exit: the running jobs are posted as not answered, their agent runs
    // stopped; a job ending afterwards posts nothing.
    static QCoro::Task<void> stopAll();
    // The exit confirmation's line while jobs run.
    static QStringList workingNow();

    // Ids of the running jobs, in the order of claiming.
    QStringList runningIds() const;
    QString purposeOf(const QString &id) const;

    // The text task that answers a job (DocAi::complete unless a test puts
    // its own); runner is the job's own agent runner.
    using Answerer = std::function<QCoro::Task<QString>(QString system, QString user, QString answerFile,
                                                        QString projectId, QPointer<AgentRunner> runner)>;
    static void setAnswerer(Answerer answerer);

Q_SIGNALS:
    void changed();

private:
    struct Job
    {
        QString id;
        QString purpose;
        QPointer<AgentRunner> runner;
    };

    AgentJobs() = default;
    QCoro::Task<void> runJob(QString id, QJsonObject job, quint64 generation);
    QCoro::Task<void> stopRunning();
    int indexOf(const QString &id) const;

    ClockTimer *_timer = nullptr;
    bool _busy = false;
    QList<Job> _running;
    // Counts the exits: a job of an earlier generation posts nothing.
    quint64 _generation = 0;
};
