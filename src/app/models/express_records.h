#pragma once
// Records of a project's express record as the service gives it: the shown
// version, its change lists, the components with their prototypes, designs
// and design systems, and the design briefs. Parsed once when the record is
// loaded; the express tab's blocks read these fields.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One component of the product, as the appearance step shows it.
struct AppearanceComponent
{
    QString id;
    QString name;
    QString kind;
    QString stack;
    QStringList platforms; // empty texts left out
    QString suggestion;    // the service's reason to drop it; "" none
    // The editing dialog edits the record whole and saves it back.
    QJsonObject record;

    static AppearanceComponent of(const QJsonObject &component);
    static QList<AppearanceComponent> list(const QJsonValue &components);
    bool operator==(const AppearanceComponent &) const = default;
};

// One design made for a component's prototype (chosen or on offer).
struct ExpressDesign
{
    QString id;
    QString componentId;
    QString variant;                          // "A", "B", ...
    QString revision;                         // "1" when absent or null
    QString mockupId;                         // the prototype version it was made from
    std::optional<qint64> mockupVersion;      // absent in records of older builds
    std::optional<QString> mockupVersionText; // as the service wrote it; none when absent
    std::optional<qint64> briefVersion;       // none when absent
    // The brief the design was checked against: the key may come null (an
    // unknown brief) or not at all (never checked).
    bool basisGiven = false;
    std::optional<qint64> basedOnBrief; // none when absent or null
    // Handed back as it came: the design engine revises it whole.
    QJsonObject record;

    static ExpressDesign fromJson(const QJsonObject &json);
    // mockupVersion, 0 when absent.
    qint64 builtOn() const { return mockupVersion.value_or(0); }
    bool operator==(const ExpressDesign &) const = default;
};

// One prototype version of a component ("latest" or "approved").
struct MockupVersionRef
{
    QString id;
    qint64 version = 0;
    QString status;      // "draft", "approved", "superseded", ...
    QDateTime createdAt; // invalid when absent or unreadable

    static MockupVersionRef fromJson(const QJsonObject &json);
    bool operator==(const MockupVersionRef &) const = default;
};

// The draft a critic may hold back: the latest prototype's id when it is a
// non-empty text, is not the approved one and is neither approved nor
// superseded.
std::optional<QString> mockupDraftId(const QJsonObject &latest, const QJsonObject &approved);

// One item of the record's "mockups": a component and its prototypes.
struct ExpressMockup
{
    bool hasComponent = false; // "component" is a map
    QString componentId;
    QString componentName;
    std::optional<MockupVersionRef> latest;   // none unless a map
    std::optional<MockupVersionRef> approved; // none unless a map
    std::optional<QString> draftId;           // see mockupDraftId()

    static ExpressMockup fromJson(const QJsonObject &json);
    bool operator==(const ExpressMockup &) const = default;
};

// The designs of one component in "design_states".
struct ExpressDesignState
{
    std::optional<ExpressDesign> chosen; // none unless a map
    QList<ExpressDesign> candidates;

    static ExpressDesignState fromJson(const QJsonObject &json);
    bool operator==(const ExpressDesignState &) const = default;
};

// The design system of one component in "design_systems".
struct ExpressDesignSystem
{
    QString state; // "building", "failed", ...; empty when absent
    bool stale = false;
    qint64 queue = 0;               // places ahead in the queue
    qint64 minutes = 0;             // how long the build has run
    std::optional<QString> version; // none when absent or null
    QString error;

    static ExpressDesignSystem fromJson(const QJsonObject &json);
    bool operator==(const ExpressDesignSystem &) const = default;
};

// A component's design brief (one item of the design briefs list).
struct ExpressDesignBrief
{
    QString componentId;
    bool hasDesign = false;
    QString sameAs; // the donor component; "" none

    static ExpressDesignBrief fromJson(const QJsonObject &json);
    // By component id.
    static QMap<QString, ExpressDesignBrief> byComponent(const QList<QJsonObject> &items);
    bool operator==(const ExpressDesignBrief &) const = default;
};

// One change list the customer gave for the version.
struct ExpressChangeList
{
    QString id;
    QDateTime createdAt; // invalid when absent or unreadable
    qint64 chars = 0;
    QString contentMd;

    static ExpressChangeList fromJson(const QJsonObject &json);
    bool operator==(const ExpressChangeList &) const = default;
};

// One option of an architecture change the technical audit found.
struct ExpressAuditOption
{
    QString id;
    QString title;
    QString effort; // "S", "M", "L", "XL"; anything else has no label
    QString what;
    QString pros;
    QString cons;
    bool operator==(const ExpressAuditOption &) const = default;
};

// One architecture change the technical audit found.
struct ExpressAuditItem
{
    QString id;
    QString change;
    QString risk; // "low", "medium", "high"
    QString impact;
    QString recommended; // the option id
    QString why;         // of the recommendation
    QList<ExpressAuditOption> options;
    bool operator==(const ExpressAuditItem &) const = default;
};

// The version's technical audit ("tech_audit").
struct ExpressAudit
{
    QString state; // "running", "failed", "done", "decided"; empty: never run
    QString error;
    QString summary;
    QString doneAt;    // as the service wrote it
    QString decidedAt; // as the service wrote it
    QStringList lists; // the ids of the change lists it covered
    QList<ExpressAuditItem> items;
    QMap<QString, QString> decisions; // option id by item id, as decided
    int questions = 0;                // questions to the customer it raised

    static ExpressAudit fromJson(const QJsonObject &json);
    bool operator==(const ExpressAudit &) const = default;
};

// One lane of a version's build as the service keeps it.
struct ExpressBuildLane
{
    bool map = true; // the entry was a map; other entries show nothing
    QString id;      // "" the main agent
    QString item;    // the plan item it works on; "" none
    QString title;
    QString state;
    QString note;
    qint64 done = 0;
    qint64 total = 0; // items of its own plan; 0 none
    bool operator==(const ExpressBuildLane &) const = default;
};

// The last check the build agent ran.
struct ExpressBuildCheck
{
    QString command;
    QString evidence;
    bool operator==(const ExpressBuildCheck &) const = default;
};

// The status of a version's build: this computer's build, or the copy the
// service keeps ("version"."build").
struct ExpressBuildStatus
{
    bool empty = true; // no status at all
    QString state;     // "blocked", "planning", ...
    QString current;   // the item in work
    // The last map among "checks" (a list, or a map holding it as "value").
    std::optional<ExpressBuildCheck> lastCheck;
    QString lastCommand;
    QString evidence;
    QString commitSha;
    QString note;
    QString planMd;
    qint64 done = 0;
    qint64 total = 0;
    std::optional<QList<ExpressBuildLane>> lanes; // none unless a list

    static ExpressBuildStatus fromJson(const QJsonObject &json);
    bool operator==(const ExpressBuildStatus &) const = default;
};

// The shown version's facts the blocks read.
struct ExpressVersionRecord
{
    // Held within int, as the build reads versions: past its range, the end.
    int number = 0;
    QString state; // "interview", "building", "ready", "fixed", ...
    QString changesMd;
    QString gitTag;
    QString revision;    // "" before its build journal exists
    QString briefState;  // "brief_operation": "running", "retrying", "failed", ...
    QString briefReason; // why it failed
    ExpressAudit techAudit;
    ExpressBuildStatus build;

    static ExpressVersionRecord fromJson(const QJsonObject &json);
    bool operator==(const ExpressVersionRecord &) const = default;
};

// One row of the interview's matrix, by topic key.
struct ExpressMatrixEntry
{
    QString state; // "confirmed", "assumed", "review", "inapplicable"; else open
    QString value;
    QString source; // a reference to open; "" none
    bool operator==(const ExpressMatrixEntry &) const = default;
};

struct ExpressTopic
{
    QString title;
    bool covered = false;
    bool operator==(const ExpressTopic &) const = default;
};

// One item of the brief's basis.
struct ExpressBasisItem
{
    QString key; // "goal", "operation", ...
    QString title;
    QString value; // trimmed; "" not found out yet
    bool operator==(const ExpressBasisItem &) const = default;
};

// A prompt the interview or the brief was made with.
struct ExpressPrompt
{
    QString key;    // "interview.express", "express.brief"
    QString number; // as the service wrote it
    QString title;
    bool operator==(const ExpressPrompt &) const = default;
};

// The version's interview.
struct ExpressInterviewFacts
{
    QString sessionId;
    qint64 openQuestions = 0;
    qint64 done = 0;  // topics covered
    qint64 total = 0; // topics in all
    bool readyForDesign = false;
    QStringList missingForDesign; // empty texts left out
    QString agentState;           // "thinking", "failed", "idle", ...; empty when absent
    QString agentError;           // "" when absent
    bool agentErrorGiven = false; // the agent's record has an "error"
    QString agentStage;           // "stage_title"
    qint64 agentElapsed = 0;      // seconds
    bool agentSlow = false;
    // By topic key; empty when absent or not a map.
    QHash<QString, ExpressMatrixEntry> matrix;
    QList<ExpressTopic> topics;
    bool basisTracked = false;
    QList<ExpressBasisItem> basis;
    QList<ExpressPrompt> prompts;

    static ExpressInterviewFacts fromJson(const QJsonObject &json);
    bool operator==(const ExpressInterviewFacts &) const = default;
};

// A BRD/FRS/SRS draft of the version.
struct ExpressDraft
{
    QString type;
    QString version; // as the service wrote it
    bool building = false;
    bool failed = false;

    static ExpressDraft fromJson(const QJsonObject &json);
    bool operator==(const ExpressDraft &) const = default;
};

// An action card kept on this computer.
struct ExpressActionCard
{
    qint64 version = 0;
    QString source; // what raised it: "environment/start-build", "agent/…", ...
    QString detail;
    // A retry hands the card back to the build as it was kept.
    QJsonObject asKept;

    static ExpressActionCard fromJson(const QJsonObject &json);
};

// The express record, typed.
struct ExpressRecord
{
    ExpressVersionRecord version;
    QList<ExpressVersionRecord> versions; // every version, in the service's order
    QString codeReviewMode;               // of the release review; "", "off", ...
    ExpressInterviewFacts interview;
    QList<ExpressChangeList> changeLists; // in the service's order
    bool briefStale = false;              // the brief lags behind the last change list
    QList<AppearanceComponent> components;
    bool componentsProposing = false;
    QList<ExpressMockup> mockups;
    QMap<QString, ExpressDesign> designs;              // by component id
    QHash<QString, ExpressDesignState> designStates;   // by component id
    QHash<QString, ExpressDesignSystem> designSystems; // by component id; absent: none yet
    QStringList designBlock;                           // what holds the design step back
    QString reviseBlock;                               // why a prototype revision waits; "" none
    QList<ExpressDraft> drafts;
    // Handed whole to the critic summary's own parser; never read by key.
    QJsonValue critic;
    std::optional<qint64> briefVersion; // none without a brief or its version

    static ExpressRecord fromJson(const QJsonObject &json);
    // "created_at" of the last change list, none when absent or unparsable.
    std::optional<QDateTime> lastChangesAt() const;
    QString componentName(const QString &id) const;
    bool operator==(const ExpressRecord &) const = default;
};
