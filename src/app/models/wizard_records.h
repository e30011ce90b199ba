#pragma once
// Records of a project's wizard as the service gives them: the wizard
// record with its phases, documents, development track, requirements
// matrix and components; the preparation run and its questions; the
// customer changes, recent reviews and the review conclusion; the busy
// work of the project. Lenient: an absent field or one of the wrong kind
// reads as its default.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// One item of a phase's stage gate.
struct WizardGateItem
{
    QString label;
    bool done = false;
    bool optional = false; // "blocking" is exactly false
    QString kind;          // "document" or another requirement
    QString statusLabel;   // the status it needs; "" shows no state
    QString currentStatus; // of a document; "" when it does not exist yet

    static WizardGateItem fromJson(const QJsonObject &json);
    bool operator==(const WizardGateItem &) const = default;
};

struct WizardGate
{
    QString toName; // the next phase
    QList<WizardGateItem> items;

    static WizardGate fromJson(const QJsonObject &json);
    bool operator==(const WizardGate &) const = default;
};

// A document entry of a phase.
struct WizardDocument
{
    QString id;
    QString label;
    QString type;
    QString status;
    QString version;
    QString source; // "ai", "upload", "edit", "change" or none
    bool exists = false;
    bool generating = false;
    qint64 contradictions = 0;
    qint64 contradictionsFixing = 0;
    qint64 contradictionsAsked = 0;
    QString auditState;
    bool optional = false; // its gate entry says "blocking" is exactly false
    QStringList how;       // "generate", ...
    // Handed untouched to the document dialogs, which read further keys:
    // the stage gate's entry (none when not a map) and the whole entry.
    std::optional<QJsonObject> gateAsSent;
    QJsonObject asSent;

    static WizardDocument fromJson(const QJsonObject &json);
    bool operator==(const WizardDocument &) const = default;
};

struct WizardPhase
{
    QString key;
    QString state; // "done", "current" or upcoming
    QString stage; // its number, as text
    QString title;
    QString summary;
    QString actor;      // a role id or a name
    QString actorLabel; // the service's words for the actor; "" when it gave none
    bool canAct = false;
    QStringList blocks; // the block kinds, in order
    QList<WizardDocument> documents;
    std::optional<WizardGate> gate; // none when the phase has no gate map

    static WizardPhase fromJson(const QJsonObject &json);
    // The first document of the type; none when absent.
    std::optional<WizardDocument> document(const QString &type) const;
    bool operator==(const WizardPhase &) const = default;
};

// Where the hint leads; present only when the hint has a non-empty target map.
struct WizardHintTarget
{
    bool advance = false; // "advance" is a number: the stage move
    QString route;
    QString app;
    QString phase;
    bool operator==(const WizardHintTarget &) const = default;
};

struct WizardHint
{
    QString text;
    QString confirm;
    QString action; // "wait", "changes", ...
    QString component;
    QString change;
    std::optional<WizardHintTarget> target;
    bool operator==(const WizardHint &) const = default;
};

struct WizardInterview
{
    bool started = false;
    QStringList uncovered;
    bool operator==(const WizardInterview &) const = default;
};

struct WizardBoard
{
    qint64 epics = 0;
    qint64 done = 0;
    qint64 tasks = 0;
    bool operator==(const WizardBoard &) const = default;
};

// The development track.
struct WizardDevelopment
{
    std::optional<QString> step; // "prep", "coding", "audit", ...; present when the key is
    std::optional<qint64> round; // likewise
    qint64 accepted = 0;
    qint64 epics = 0;
    bool hasCurrent = false; // "current" is a map with keys
    QString currentId;
    QString currentTitle;
    bool stalled = false;
    qint64 questions = 0;
    qint64 decisionsPending = 0;
    QString conclusionState;
    qint64 conclusionEpics = 0;

    static WizardDevelopment fromJson(const QJsonObject &json);
    // The track's step and round: "coding" and 1 when absent.
    QString trackStep() const { return step.value_or(QStringLiteral("coding")); }
    qint64 trackRound() const { return round.value_or(1); }
    bool operator==(const WizardDevelopment &) const = default;
};

struct WizardRequirement
{
    QString id;
    QString title;
    QString status; // "implemented", "partial", "missing" or another
    QString statusLabel;
    bool operator==(const WizardRequirement &) const = default;
};

// The requirements matrix.
struct WizardMatrix
{
    bool hasRegistry = false;
    qint64 implemented = 0;
    qint64 partial = 0;
    qint64 missing = 0;
    qint64 unknown = 0; // the count under the empty key
    qint64 total = 0;
    QList<WizardRequirement> requirements;

    static WizardMatrix fromJson(const QJsonObject &json);
    bool operator==(const WizardMatrix &) const = default;
};

// A component of the project.
struct WizardComponent
{
    QString id;
    QString name;
    QString kind;
    QString path;
    QString stack;
    QStringList platforms; // the items of a list
    // The platforms as the editor shows them: the list joined by ", ", or
    // the text form of anything else.
    QString platformsText;
    QString purpose;
    bool approved = false; // "state" is "approved"

    static WizardComponent fromJson(const QJsonObject &json);
    bool operator==(const WizardComponent &) const = default;
};

// The prototype line of a component with an interface.
struct WizardMockup
{
    QString componentId;
    QString componentName;
    QString componentKind;
    std::optional<QString> approvedVersion; // present when "approved" is a map with keys
    std::optional<QString> latestVersion;   // likewise for "latest"
    bool latestShared = false;              // "latest" has the status "shared"
    bool operator==(const WizardMockup &) const = default;
};

struct WizardComponents
{
    QList<WizardComponent> items;
    bool canLead = false;
    bool proposing = false;
    QList<WizardMockup> mockups;
    bool notReady = false; // "not_ready" has a text

    static WizardComponents fromJson(const QJsonObject &json);
    bool operator==(const WizardComponents &) const = default;
};

// The wizard record of a project.
struct WizardRecord
{
    bool team = false;
    QString currentPhase;
    QSet<QString> actions; // the operations the answer allows (exactly true)
    QString stage;
    QString stageName;
    QString nextStageName;
    int changesWaiting = 0; // held within int
    WizardHint hint;
    bool gatesOff = false;
    bool earlyRepo = false;
    bool canMoveStage = false;
    WizardInterview interview;
    WizardBoard board;
    qint64 decisionsPending = 0;
    std::optional<WizardDevelopment> development; // none when not a map
    std::optional<WizardMatrix> matrix;           // none when not a map
    WizardComponents components;
    QList<WizardPhase> phases;

    static WizardRecord fromJson(const QJsonObject &json);
    // The phase with the key; none when absent.
    std::optional<WizardPhase> phase(const QString &key) const;
    bool operator==(const WizardRecord &) const = default;
};

// The latest preparation run.
struct PrepRun
{
    QString id;
    QString state; // "running", "ok", "failed", ...
    QString stage;
    QString error;
    std::optional<qint64> requirements; // present when the summary has the key
    std::optional<qint64> epics;
    std::optional<qint64> tasks;
    qint64 fromMemory = 0;
    qint64 askedModel = 0;
    QString progress; // of a running preparation

    static PrepRun fromJson(const QJsonObject &json);
    bool running() const { return state == QLatin1String("running"); }
    bool operator==(const PrepRun &) const = default;
};

struct PrepOption
{
    QString label;
    QString consequence;
    bool operator==(const PrepOption &) const = default;
};

// A question of the preparation to the developer.
struct PrepQuestion
{
    QString id;
    QString state; // "open", "answered", "resolved", ...
    QString summary;
    bool blocksAll = false; // "blocking_scope" is "global"
    QString recommendation;
    QList<PrepOption> options; // the map items only

    static PrepQuestion fromJson(const QJsonObject &json);
    bool operator==(const PrepQuestion &) const = default;
};

// A customer change as the changes list shows it.
struct WizardChangeRow
{
    QString id;
    QString number;
    QString text;
    QString state; // "analyzing", "proposed", "failed", "applied", ...
    QString note;

    static WizardChangeRow fromJson(const QJsonObject &json);
    bool operator==(const WizardChangeRow &) const = default;
};

// A recent code review.
struct WizardReview
{
    QString id;
    bool full = false; // "kind" is "full"
    QString ref;
    QString verdict;
    QString createdAt; // ISO text
    QString summaryMd;

    static WizardReview fromJson(const QJsonObject &json);
    bool operator==(const WizardReview &) const = default;
};

// One requirement the review conclusion counts as a gap.
struct ConclusionGap
{
    QString id;
    QString title;
    QString statusLabel;
    QString stuckLabel;
    QString note;
    QString cause;      // "not_planned", "asked", "decided", ...
    bool stuck = false; // still open after its rework

    static ConclusionGap fromJson(const QJsonObject &o);
    bool operator==(const ConclusionGap &) const = default;
};

struct ConclusionTask
{
    QString title;
    QStringList requirementIds;
    QString result;
    bool operator==(const ConclusionTask &) const = default;
};

struct ConclusionEpic
{
    QString id;
    QString title;
    QList<ConclusionTask> tasks;
    bool operator==(const ConclusionEpic &) const = default;
};

// The round totals of a conclusion.
struct ConclusionTotals
{
    std::optional<QString> round; // as text; present when the key is
    std::optional<QString> total;
    std::optional<qint64> maxRounds;
    qint64 implemented = 0;
    qint64 openGaps = 0;
    std::optional<QString> prevOpenGaps;
    bool diverging = false; // "converging" is exactly false
    QStringList closed;     // tasks the review closed
    QStringList started;
    QStringList epicsDone;

    static ConclusionTotals fromJson(const QJsonObject &json);
    bool operator==(const ConclusionTotals &) const = default;
};

struct Conclusion
{
    QString id;
    QString state; // "generating", "proposed", "applied", "finished", ...
    QString summaryMd;
    ConclusionTotals totals;
    QList<ConclusionGap> gaps;
    QList<ConclusionEpic> epics; // the map items only
    int epicCount = 0;           // all items of the list
    QList<ConclusionEpic> applied;

    static Conclusion fromJson(const QJsonObject &json);
    bool operator==(const Conclusion &) const = default;
};

// A team decision on a stuck gap.
struct GapDecision
{
    QString label;
    QString note;
    bool operator==(const GapDecision &) const = default;
};

// The conclusion answer: the conclusion, who may act and the decisions.
struct ConclusionAnswer
{
    std::optional<Conclusion> conclusion; // none when not a map
    bool canAct = false;
    bool hasRegistry = false; // of the live matrix
    QString blocked;          // why the epics are not put in on their own
    std::optional<qint64> maxRounds;
    // Gap id -> its decision; none for a value that is not a map (the gap
    // counts as decided all the same).
    QHash<QString, std::optional<GapDecision>> decisions;

    static ConclusionAnswer fromJson(const QJsonObject &json);
    bool generating() const { return conclusion && conclusion->state == QLatin1String("generating"); }
    bool operator==(const ConclusionAnswer &) const = default;
};

// An item of the project's busy list as the wizard shows it.
struct WizardBusyItem
{
    QString kind; // "prep" for the preparation
    QString stage;
    QString label;

    static WizardBusyItem fromJson(const QJsonObject &json);
    bool operator==(const WizardBusyItem &) const = default;
};
