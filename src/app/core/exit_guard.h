#pragma once
// Answers a request to quit: lists the work that quitting would cut off,
// lets the user decide when some runs, and stops the services (3 s at most)
// before the application ends. Services register their work lines and stop
// steps here; the root screen installs the confirmation dialog and the
// notice that shows what the final steps could not do (settings not saved).
// The limits run on the clock (core/clock.h).
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

class ExitGuard : public QObject
{
    Q_OBJECT
public:
    enum class Answer { Exit, Cancel };

    // Slots of the work lines, in the order the dialog lists them.
    enum WorkSource {
        CodingChats = 1,
        ExpressBuilds,
        MockupBuilds,
        DesignBuilds,
        AgentJobs,
        PromoRuns,
        DemoTunnels,
        FullReview,
        InterviewRecording,
        Conference,
        Transcriptions,
        RunningAgents, // every agent of the agent registry that works on a turn
        AgentInstalls, // running installs of the agent setup
        DataDownloads, // downloads from the data volumes of hosted environments
    };

    // Slots of the stop steps, run in this order.
    enum StopStep {
        SuspendAgentResume = 1,
        StopUsagePolling,
        StopExpressBuilds,
        StopCodingChats,
        StopMockupBuilds,
        StopDesignBuilds,
        StopAgentJobs,
        StopPromoRuns,
        StopDemoTunnels,
        StopAgentRunner,
        StopRunningAgents, // whatever agent still runs
        StopAgentSetup,    // installs and sign-ins of the agent setup
    };

    using WorkLines = std::function<QStringList()>;
    using Step = std::function<QCoro::Task<void>()>;
    // Shows the confirmation over the work lines: true to quit, false or none
    // (dismissed) to stay. Installed by the root screen while it is shown.
    using Confirm = std::function<QCoro::Task<std::optional<bool>>(QStringList lines)>;

    static ExitGuard *instance();
    static void resetForTests();

    // One provider per slot; registering a slot again replaces it.
    void registerWork(WorkSource slot, WorkLines lines);
    void registerStop(StopStep slot, Step step);
    // Slots of the steps after the decision to quit.
    enum FinalStep { TelemetryShutdown = 1 };

    // Steps after the decision to quit, each with its own limit, run by
    // finishExit: the slotted ones first, then the others (such as the
    // settings writes) in registration order. A final step that could not
    // do its work throws StateError with the text for the user.
    void registerFinal(FinalStep slot, QString name, Step step, std::chrono::milliseconds limit);
    void registerFinal(QString name, Step step, std::chrono::milliseconds limit);
    // `available` tells whether there is a screen to ask on right now.
    void setConfirm(Confirm confirm, std::function<bool()> available = {});
    bool canConfirm() const;

    // Shows the failures of the final steps to the user before the program
    // ends (one text each); completes when the user closed it. Installed by
    // the root screen; without it the texts are only logged.
    using FailureNotice = std::function<QCoro::Task<void>(QStringList texts)>;
    void setFailureNotice(FailureNotice notice);
    // The failures of the last finishExit, in step order.
    QStringList exitFailures() const { return _exitFailures; }

    // The current work lines, in slot order. A failing provider gives none.
    QStringList activeWork() const;

    QCoro::Task<Answer> onExitRequested();
    // Runs the stop steps in order; returns when all ran or the limit passed
    // (steps not begun by then are skipped).
    QCoro::Task<void> stopAll(std::chrono::milliseconds limit = std::chrono::seconds(3));
    // Runs the final steps after the answer was Exit, then hands their
    // failures to the failure notice.
    QCoro::Task<void> finishExit();

    bool asking() const { return _asking; }

Q_SIGNALS:
    void askingChanged(bool asking);
    // The final steps ended with failures (before the notice is shown).
    void exitFailed(const QStringList &texts);

private:
    struct Final
    {
        int order;
        QString name;
        Step step;
        std::chrono::milliseconds limit;
    };

    void setAsking(bool asking);

    std::map<int, WorkLines> _work;
    std::map<int, Step> _stops;
    std::vector<Final> _finals;
    Confirm _confirm;
    std::function<bool()> _confirmAvailable;
    FailureNotice _failureNotice;
    QStringList _exitFailures;
    bool _asking = false;
};
