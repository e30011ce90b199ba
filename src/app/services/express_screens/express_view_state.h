#pragma once
// The mutable state of one project's "Экспресс" tab: the express record of
// the last successful load, the busy and error marks of the tab's
// operations, the folding of the steps and the inputs that step bodies keep
// across updates. Every block of the tab reads this object and redraws on
// changed(), which also passes on the build's and the coding chats'
// changes (at most once per 250 ms window).
//
// Loads carry a number: only the latest one started applies its record or
// its error, and nothing applies once the tab is gone (dispose()). Timers
// run on the clock (core/clock.h) with the durations of ExpressTimings.
// The operations on the service (brief, audit, fixing) run through act().
// GUI thread only.
#include "models/express_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class ExpressBuildViewState;
class ExpressFixQuestions;
class ThrottledListenable;

// Every timer of the express tab, in one set that tests may replace.
struct ExpressTimings
{
    std::chrono::milliseconds reloadDebounce{600};
    std::chrono::milliseconds questionsRefresh{5000};
    std::chrono::milliseconds criticWatch{8000};
    std::chrono::milliseconds designScroll{300};
    std::chrono::milliseconds focusScroll{250};

    static ExpressTimings &current();
    static void reset();
};

// The callbacks of the project screen the tab may use; each may be empty.
struct ExpressCallbacks
{
    std::function<void()> openInterview;
    std::function<void(const QString &componentId)> openMockup;
    std::function<void()> openDesigns;
    std::function<void(const QString &componentId)> openDesign;
    std::function<void()> openFiles;
    std::function<void(bool start)> openCoding;
    std::function<void(const QString &flow)> setFlow;
};

// What the version's launch starts: the working folder, or a copy at the
// commit or tag.
struct ExpressLaunchTarget
{
    QString tag;
    QString sha;
    bool workingFolder = false;
};

// The mark of a step card.
enum class ExpressMark { Done, Current, Todo };

// What was typed into the agents' question cards and their errors, by question key.
struct ExpressAnswerMemory
{
    QHash<QString, QString> fields;
    QHash<QString, QString> errors;
};

// The brief the express record carries.
struct ExpressBriefRecord
{
    bool present = false;
    QString version;
    QDateTime updatedAt; // invalid when missing or unreadable
    QString content;

    // The record's "brief" value (absent unless an object).
    static ExpressBriefRecord from(const QJsonValue &brief);
    bool operator==(const ExpressBriefRecord &) const = default;
};

// The facts of the shown version that the tab's widgets read.
struct ExpressVersionFacts
{
    int number = 0;
    QString state;
    QString deviceId;
    QString ownerId;
    QString attemptId;
    QString revision;
    // The first non-empty of the build's "commit_sha", the version's "plan_sha" and "source_sha".
    QString recoveryCommit;
    QString planMd; // the service's copy of the plan ("build"."plan_md")
    QString acceptedPlanMd;
    QString completionBlock;
    std::optional<int> agents;

    static ExpressVersionFacts from(const QJsonObject &version);
};

class ExpressScreenState : public QObject
{
    Q_OBJECT
public:
    ExpressScreenState(const Project &project, ExpressCallbacks callbacks, QObject *parent = nullptr);
    ~ExpressScreenState() override;

    // ---- Pure view values ----
    // The eleven step ids of the pipeline, in order.
    static const QStringList &stepIds();
    // The ids a step card (1..5) covers.
    static QStringList stepIdsOf(int step);
    static ExpressMark markFor(const QStringList &ids, const QString &next);
    // The Russian name of an operation, by the part of its id before ":".
    static QString operationName(const QString &operationId);
    // The step (1..5) an action card belongs to.
    static int stepOfCard(const QString &key);
    // "dd.MM.yyyy HH:mm" of a time stamp.
    static QString stamp(const QDateTime &at);
    // The title of step 1 for a version number.
    static QString firstStepTitle(int number);
    // "project/express/<id>", or ".../other" for an unknown id.
    static QString telemetryScreen(const QString &next);

    // ---- Life-cycle ----
    // Starts the question refresh, flushes the action cards and loads.
    void initState();
    // Stops every timer and lets go of the change sources; later loads apply nothing.
    void dispose();
    bool mounted() const { return !_disposed; }

    // ---- Loading ----
    // One load of the record; never fails (a failure becomes the "load" card and error()).
    QCoro::Task<void> load();
    // Debounced load: repeated calls within the debounce give one load.
    void scheduleLoad();
    // Unfolds step 2 and asks the frame to scroll to it after the next frame.
    void showDesignStep();

    // ---- Operations ----
    using Operation = std::function<QCoro::Task<void>()>;
    // Runs one operation of the screen: busy marks, attempt records, the
    // failure card, the notice and the reload after it. Never fails.
    QCoro::Task<void> act(QString operationId, Operation operation, QString componentId = {}, QString done = {});
    // Unfolds the step of an action card and, on the next turn of the event
    // loop, asks the frame to scroll to it ("load" also loads again);
    // `then` runs right after that request.
    void focusStep(const QString &key, std::function<void()> then = {});
    // Fixes the current version (the ordered pass of the fixing block), asking through `questions`.
    void fix(std::shared_ptr<ExpressFixQuestions> questions);
    // Saves a hand-edited brief as a new brief version.
    QCoro::Task<void> saveBrief(QString content);
    // Runs the technical audit of the current version.
    void runTechAudit();
    // Sends the audit decisions (item id -> option id) of the current version.
    void decideAudit(QMap<QString, QString> decisions);
    // Shows the build chat of a lane ("" the main one) in the project's chats.
    void openAgentChat(const QString &lane);
    // What the version's launch starts: the working folder when this
    // computer built the version, else a copy at its commit or tag.
    ExpressLaunchTarget launchTarget() const;
    // Starts the launch session of the shown version ("v" and its number)
    // with the launch target, when nothing runs on the tab and the version
    // is built ("ready" or "fixed").
    void startLaunch();
    // Has the build agent move a component of the working folder's run
    // whose port someone else holds to a free port: "" when the agent took
    // the task, else why not (the build's reason).
    static QCoro::Task<QString> moveToFreePort(Project project, QString component);
    // The plan text a version was accepted with: the build's copy, else the
    // service's record of the version's revision; "" when unknown.
    static QCoro::Task<QString> acceptedPlan(ExpressBuildViewState *build, QJsonObject version);

    // ---- Action cards of the project ----
    // The cards kept on this computer for this project, in their order.
    QList<ExpressActionCard> openCards() const;
    // Raises (or updates) the card of that source of a project's version, or resolves it.
    static void reportCard(const Project &project, int version, const QString &source, const QString &command,
                           const QString &detail, const QString &title);
    static void resolveCard(const QString &projectId, const QString &source);
    // The step a card of that source stands for is done in that version.
    static bool cardCompleted(const QString &source, const QJsonObject &version);

    // ---- Derived values ----
    const Project &project() const { return _project; }
    const ExpressCallbacks &callbacks() const { return _callbacks; }
    // The project's express build as the tab reads and drives it.
    ExpressBuildViewState *build() const;
    bool hasRecord() const { return _express.has_value(); }
    // The record as loaded: handed whole to the pending actions' state,
    // which reads it itself. Blocks read record().
    QJsonObject express() const { return _express.value_or(QJsonObject()); }
    // The record of the last successful load, parsed; empty before one.
    const ExpressRecord &record() const { return _record; }
    // The shown version as loaded: handed whole to the build's and the
    // change dialog's own readers.
    QJsonObject version() const;
    int number() const;
    QString versionState() const;
    QString next() const;
    // "readiness"."action", else "next"."hint".
    QString nextAction() const;
    QString folder() const;
    bool awaitingPlanApproval() const;
    bool planning() const;
    ExpressVersionFacts versionFacts() const;
    ExpressBriefRecord brief() const;
    // What holds the plan back: the audit's reason and the components without a design.
    QString auditBlock() const;
    QStringList designBlock() const;
    // The customer's first idea ("" none).
    QString originalIdea() const;
    // The record has no first idea yet and asks for one.
    bool zeroMissing() const;
    // The helper count the record holds, if any.
    std::optional<int> recordAgents() const;
    // The version's branch.
    QString branch() const;
    // The version's build report ("report_md").
    QString reportMd() const;

    // ---- Fields the blocks read and change ----
    QString error() const { return _error; }
    QString busy() const { return _busy; }
    QString notice() const { return _notice; }
    bool ideaOpen() const { return _ideaOpen; }
    int loadSeq() const { return _loadSeq; }
    QSet<QString> busyComponents() const { return _busyComponents; }
    QMap<QString, QString> componentErrors() const { return _componentErrors; }
    // The design briefs by component id.
    QMap<QString, ExpressDesignBrief> briefs() const { return _briefs; }
    QSet<int> opened() const { return _opened; }
    QSet<int> closed() const { return _closed; }
    bool designFocusPending() const { return _designFocusPending; }
    std::optional<int> agentsChoice() const { return _agentsChoice; }
    QString fixStage() const { return _fixStage; }
    QString fixError() const { return _fixError; }
    // The release's independent review run of each version fixed here, by
    // number: handed to the review panel as it came.
    QMap<int, QJsonObject> fixRuns() const { return _fixRuns; }
    bool reloadPending() const;
    bool criticWatching() const;
    bool questionsRefreshing() const;

    // Answers typed into the agents' question cards, by question key.
    ExpressAnswerMemory answerMemory;
    // Collapsible tiles the user opened, by key ("express-plan-<N>").
    QSet<QString> openTiles;

    // Setters: each is one state update followed by changed().
    void setError(const QString &error);
    // The screen-wide busy mark of a block that runs its own request ("critic").
    void setBusy(const QString &busy);
    void setNotice(const QString &notice);
    void setIdeaOpen(bool open);
    void setAgentsChoice(int agents);
    void setFix(const QString &stage, const QString &error);
    // Unfolds (true) or folds a step.
    void setStepOpen(int step, bool open);
    // Whether a step card is unfolded, given its mark and default.
    bool stepOpen(int step, ExpressMark mark, bool expandByDefault) const;
    // The frame scrolled step 2 into view.
    void designScrolled();
    // A generic update (blocks changing the public fields above).
    void update() { Q_EMIT changed(); }

    // The step the frame is asked to scroll to (0 none), cleared by the frame.
    int scrollRequest() const { return _scrollRequest; }
    void clearScrollRequest() { _scrollRequest = 0; }

    // A mockup draft that is neither approved nor replaced, if any.
    static std::optional<QString> mockupDraftId(const QJsonObject &latest, const QJsonObject &approved);
    // Whether a critic summary is working (set by the critic records' area; a
    // summary whose next action is "wait" or that has a running run counts
    // without it).
    static std::function<bool(const QJsonObject &critic)> criticWorking;
    // The critic watch is needed for this record.
    static bool criticWatchNeeded(const QJsonObject &record);

Q_SIGNALS:
    // After every state update and (throttled) every change of the build and the coding chats.
    void changed();
    // The frame should scroll the step card into view (1..5).
    void scrollToStep(int step, std::chrono::milliseconds duration);
    // A load applied its record (its number) or its error.
    void loaded(int seq);

private:
    void watchCritic();
    void refreshQuestions();
    void ensureSignals();
    bool superseded(int seq) const { return _disposed || seq != _loadSeq; }

    Project _project;
    ExpressCallbacks _callbacks;
    std::optional<QJsonObject> _express;
    ExpressRecord _record;
    QString _error;
    QString _busy;
    QString _notice;
    bool _ideaOpen = true;
    int _loadSeq = 0;
    QSet<QString> _busyComponents;
    QMap<QString, QString> _componentErrors;
    ClockTimer *_reloadTimer = nullptr;
    ClockTimer *_questionsTimer = nullptr;
    ClockTimer *_criticTimer = nullptr;
    ThrottledListenable *_signals = nullptr;
    int _signalsListener = 0;
    QMap<QString, ExpressDesignBrief> _briefs;
    QSet<int> _opened;
    QSet<int> _closed;
    bool _designFocusPending = false;
    std::optional<int> _agentsChoice;
    QString _fixStage;
    QString _fixError;
    QMap<int, QJsonObject> _fixRuns;
    int _scrollRequest = 0;
    bool _disposed = false;
};
