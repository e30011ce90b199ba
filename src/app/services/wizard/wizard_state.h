#pragma once
// The state of a project's wizard tab without its widgets: the wizard
// record, the extra records the selected phase's blocks need (preparation
// run and questions, reviews and their conclusion, customer changes, the
// critic overview), how they are loaded and kept fresh (debounce, watchers
// of a running preparation and of a conclusion being written, the
// service's busy list), the phase selection, the short-term memory that
// lets the tab reappear at once, and the operation runner of the blocks.
//
// GUI thread only. Every wait runs on Clock; results that arrive after the
// state is gone are dropped. Messages for a snack bar come out of snack().
#include "models/wizard_records.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ClockTimer;

// One stored version of a wizard document, as its history lists it.
struct WizardDocumentVersion
{
    struct Change
    {
        QString kind; // "added", "removed" or another change
        QString section;
        QString what;
    };
    QString version;
    QString sourceLabel;
    QString fileName;
    QString author;
    QString createdAt;
    QString auditState;
    QString auditSummary;
    QStringList contradicted; // customer answers it contradicts
    QStringList answered;     // open questions it answers
    QList<Change> changes;

    static WizardDocumentVersion fromJson(const QJsonObject &o);
};

// One customer change request as its dialog shows it.
struct WizardChange
{
    struct Edit
    {
        QString action; // "add", "remove" or another edit
        QString section;
        QString note;
    };
    struct Document
    {
        QString title;
        bool newDocument = false; // signed: a new edition, not a version
        QString why;
        QList<Edit> edits;
    };
    struct Option
    {
        QString id;
        QString title;
        QString effort; // "S", "M", "L", "XL"
        QString what;
        QString pros;
        QString cons;
    };
    // A point of the technical audit and its options.
    struct Point
    {
        QString id;
        QString change;
        QString risk;
        QString impact;
        QString recommended;
        QString why;
        QList<Option> options;
    };
    QString id;
    QString number;
    QString text;
    QString note;
    QString state;
    QString auditBlock; // why it cannot be applied; "" when it can
    QString proposalSummary;
    bool needsNewWork = false;
    QString workSummary;
    bool affectsEstimate = false;
    QList<Document> documents;
    QString auditState;
    QString auditError;
    QString auditSummary;
    QList<Point> points;
    QHash<QString, QString> decisions; // point id -> option id
    int auditQuestions = 0;
    QList<Document> applied;
    QStringList newIds;

    static WizardChange fromJson(const QJsonObject &o);
};

// What the tab remembers between its builds.
struct WizardSnapshot
{
    int eventCount = 0;
    QDateTime takenAt;
    WizardRecord wizard;
    QString phase;
    std::optional<PrepRun> prepRun;
    QList<PrepQuestion> prepQuestions;
    QList<WizardChangeRow> changes;
    QList<WizardReview> reviews;
    std::optional<ConclusionAnswer> conclusion;
    std::optional<QJsonObject> critic;
    QSet<QString> loaded;
};

// One per project screen, handed to every wizard tab it builds.
struct WizardMemory
{
    std::optional<WizardSnapshot> last;
};

class WizardState : public QObject
{
    Q_OBJECT
public:
    // `eventCount`: the wizard-relevant project events the project screen
    // had counted when it built the tab.
    WizardState(QString projectId, int eventCount, std::shared_ptr<WizardMemory> memory, QObject *parent = nullptr);
    ~WizardState() override;

    // The document types that carry the critic.
    static QStringList mainDocumentTypes();
    // The component kinds and their labels, in the component editor's order.
    static QList<std::pair<QString, QString>> componentKinds();
    // "В «Инфраструктуре»: …" for what a component save added; "" for nothing.
    static QString infraReport(const QJsonObject &answer);

    // Re-reads the wizard record, then the extras of the selected phase.
    // One at a time: a call during a load makes one more load after it.
    QCoro::Task<void> load();
    // load() 300 ms after the last call.
    void scheduleLoad();
    // Selects the first phase whose blocks hold `kind`.
    void openBlock(const QString &kind);
    // A "prep.progress" event: {"run_id", "stage", "progress"}.
    void onPrepProgress(const QJsonObject &payload);
    // openBlock() of a call's {"block": a block kind}.
    void onOpenBlock(const QJsonObject &args);
    // Re-reads the critic overview when it is loaded.
    QCoro::Task<void> reloadCritic();
    // Fetches the conclusion again; a failure keeps the one shown.
    QCoro::Task<void> reloadConclusion();
    void select(const QString &phase);
    QCoro::Task<void> loadExtras();

    // Runs one operation of a block: marks it as `acting`, then the done
    // text and a reload, or the error's text; never fails.
    QCoro::Task<void> act(QString key, std::function<QCoro::Task<void>()> operation, QString done);
    // A critic request of a document: marks "critic-<id>" as acting, shows
    // a failure, then re-reads the critic overview whatever happened.
    QCoro::Task<void> runCritic(QString documentId, std::function<QCoro::Task<void>()> request);
    QCoro::Task<void> proposeComponents();
    // Creates (empty id) or updates a component; reports what the service
    // added to the infrastructure before the done text.
    QCoro::Task<void> saveComponent(QJsonObject component, QString id);
    QCoro::Task<void> deleteComponent(QString id);
    // "Проверено — работает": the journal event, whose failure is shown.
    QCoro::Task<void> markLocalChecked();

    // The blocks' operations, each through act() under its busy key.
    // A document of `type` written by the AI; `label` names it in the snack bar.
    QCoro::Task<void> generateDocument(QString type, QString label);
    QCoro::Task<void> createRepo();
    // Starts (or resumes) the preparation; `done` is the snack bar's text.
    QCoro::Task<void> startPrep(QString done);
    // An answer to a preparation question: a picked option or own text.
    QCoro::Task<void> answerPrep(QString questionId, QString option, QString answer);
    // The critic's next step of a document: "review", or "check" of the
    // review's findings; other actions send nothing. Through runCritic().
    QCoro::Task<void> criticStep(QString documentId, QString action, QString reviewId, QStringList checks);
    enum class ChangeStep { Audit, Retry, Apply, Reject };
    QCoro::Task<void> changeStep(ChangeStep step, QString changeId, QString done);
    // Decisions on the audit points of a change: point id -> option id.
    QCoro::Task<void> decideChangeAudit(QString changeId, QHash<QString, QString> decisions);
    // Files a customer change; `created` gets its number once the service took it.
    QCoro::Task<void> createChange(QString text, std::function<void(const QString &number)> created);
    QCoro::Task<void> approveComponent(QString id);
    QCoro::Task<void> approveAllComponents();
    QCoro::Task<void> startConclusion();
    // A decision on a conclusion's gap, then the conclusion again.
    QCoro::Task<void> decideRequirement(QString gapId, QString decision, QString note);
    // Puts the conclusion's epics into the plan; the snack bar names them.
    QCoro::Task<void> applyConclusion(QString conclusionId, bool force);
    // Ends development with the known gaps, then the conclusion again.
    QCoro::Task<void> finishConclusion(QString conclusionId, QString note);

    // Reads for the blocks' dialogs; they throw ApiError.
    QCoro::Task<QList<WizardDocumentVersion>> documentVersions(QString documentId);
    QCoro::Task<WizardChange> change(QString changeId);

    QList<WizardPhase> phases() const;
    // The selected phase; an empty one when none is.
    WizardPhase selectedPhase() const;
    QString phaseWith(const QString &kind) const;
    const std::optional<WizardRecord> &wizard() const { return _wizard; }
    QString error() const { return _error; }
    QString phase() const { return _phase; }
    QString acting() const { return _acting; }
    const std::optional<PrepRun> &prepRun() const { return _prepRun; }
    const QList<PrepQuestion> &prepQuestions() const { return _prepQuestions; }
    const QList<WizardChangeRow> &changes() const { return _changes; }
    const QList<WizardReview> &reviews() const { return _reviews; }
    const std::optional<ConclusionAnswer> &conclusion() const { return _conclusion; }
    // The critic overview of the main documents, as the service sent it:
    // handed on whole to the critic's own record (CriticOverview), which
    // reads it; the wizard reads none of its keys.
    const std::optional<QJsonObject> &critic() const { return _critic; }
    // The project's items of the service's busy list.
    QList<WizardBusyItem> busy() const;
    QSet<QString> loaded() const { return _loaded; }
    bool loading() const { return _loading; }
    bool watchingPrep() const;
    bool watchingConclusion() const;

Q_SIGNALS:
    void changed();
    void snack(const QString &text);
    // After every wizard load: the embedded estimate section reloads.
    void estimateReloadWanted();

private:
    // A component approval: the request under the busy key "comp", then its
    // infrastructure report as a snack.
    QCoro::Task<void> approveComponents(std::function<QCoro::Task<QJsonObject>()> request);

    QCoro::Task<std::optional<QJsonObject>> readCritic();
    void watchPrep();
    void watchConclusion();
    void prepTick();
    void conclusionTick();
    void remember();
    void onBusy();
    QString busyKeys() const;

    QString _projectId;
    int _eventCount = 0;
    std::shared_ptr<WizardMemory> _memory;

    std::optional<WizardRecord> _wizard;
    QString _error;
    QString _phase;
    QString _acting;
    std::optional<PrepRun> _prepRun;
    QList<PrepQuestion> _prepQuestions;
    QList<WizardChangeRow> _changes;
    QList<WizardReview> _reviews;
    std::optional<ConclusionAnswer> _conclusion;
    std::optional<QJsonObject> _critic;
    QSet<QString> _loaded;
    bool _loading = false;
    bool _reloadPending = false;
    QString _busyKeys;

    ClockTimer *_loadTimer = nullptr;
    ClockTimer *_prepTimer = nullptr;
    ClockTimer *_conclusionTimer = nullptr;
};
