#pragma once
// The epic flow of one coding service (the project's main one): the flow
// and its questions as the service reports them, the epic commands, the
// epic reviews and the documents-impact check, and continuous development
// over the project's epics, step by step on the clock.
//
// Part of CodingService, living as long as it; GUI thread only.
#include "models/coding_records.h"
#include "services/agent_runs/agent_questions_view_state.h"
#include "services/coding/coding_chat.h"
#include "services/coding/epic_progress.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class ClockTimer;
class CodingService;

// Why continuous development stopped on one epic.
struct StopReport
{
    QString epicId;
    QString epicTitle;
    QString reason;
    QString lastWords;
    QList<DevQuestion> decided; // what the agent decided by itself meanwhile
};

// A review chat whose agent must write a result file.
struct PendingReview
{
    QString chatId;
    QString epic; // "__docs_impact__" for the documents-impact check
    QString commit;
    QString output; // absolute path of the result file
};

class CodingFlow
{
public:
    explicit CodingFlow(CodingService &service) : _svc(service) {}

    // ---- Epic flow and commands ----
    QCoro::Task<void> loadFlow();
    // Reloads the flow of the project's main service when it loaded one.
    static QCoro::Task<void> refreshFlow(QString projectId);
    std::optional<QJsonObject> flow() const { return _flow; }
    // The same flow read once into records; none before the first load.
    std::optional<CodingFlowRecord> flowRecord() const { return _flowRecord; }
    QString flowError() const { return _flowError; }
    QString myBranch() const { return _myBranch; }
    QList<QJsonObject> openQuestions() const { return _openQuestions; }
    // The same questions read once, for the screens.
    QList<DevQuestion> openQuestionRecords() const { return _openQuestionRecords; }
    QList<ImpactTask> impactTasks() const { return _impactTasks; }
    QList<QJsonObject> epics() const;
    std::optional<QJsonObject> currentEpic() const;
    QStringList myComponents() const;
    bool isMine(const QJsonObject &epic) const;
    // One epic command ("start", "continue", "review", "rework"); never fails.
    QCoro::Task<void> runCommand(QString command, QJsonObject epic, QString label);
    // The folder sync before a command: a note for the chat, empty when all
    // went to the service. Replaceable (tests, the express build).
    using SyncFolder = std::function<QCoro::Task<QString>(QString folder)>;
    void setSyncFolder(SyncFolder hook) { _syncHook = std::move(hook); }
    QCoro::Task<QString> syncFolder(QString folder);
    QCoro::Task<QString> syncFolderDirect(QString folder);
    // The commit id of a folder's HEAD; empty on any failure.
    static QCoro::Task<QString> head(QString folder);
    // Team mode: opens a merge request of the user's branch.
    QCoro::Task<MergeRequest> requestMerge(QString title);
    // Team mode: the files where main conflicts with the user's branch.
    QCoro::Task<QStringList> pullMain();

    // ---- Epic review ----
    QMap<QString, QJsonObject> epicReviews() const { return _epicReviews; }
    QCoro::Task<void> acceptIndependentEpic(QString epicId, QJsonObject run, QString note, QString override);
    QCoro::Task<void> runImpact();
    bool checkingImpact() const;

    // ---- Epic progress ----
    EpicProgress progressOf(const QJsonObject &epic);
    EpicPhase phaseOf(const QJsonObject &epic);
    std::optional<PendingReview> pendingReview() const { return _pendingReview; }
    QString reviewEpic() const { return _reviewEpic; }
    QString prepStage() const { return _prepStage; }

    // ---- Continuous development (state read by the screen) ----
    bool autoOn() const { return _auto; }
    QString autoNote() const { return _autoNote; }
    bool autoAttention() const { return _autoAttention; }
    bool autoFinished() const { return _autoFinished; }
    std::optional<StopReport> stopReport() const { return _stopReport; }
    void autoStop(const QString &note, bool attention = false, bool finished = false, bool notifyUser = true);
    QCoro::Task<void> startAuto(bool keepSkipped = false);
    void stopAuto();
    QCoro::Task<void> skipStopped();
    QCoro::Task<void> retryStopped();
    void dismissAutoNote();
    QCoro::Task<void> loadDecided();
    bool developmentPaused() const;
    QSet<QString> skipped() const { return _skipped; }
    std::optional<QDateTime> autoStartedAt() const { return _autoStartedAt; }
    // The next step of continuous development, 2 s ahead.
    void autoNext();

    // Forgets the pending review of the chat; true when there was one.
    bool dropReviewOf(const ChatPtr &chat);
    // The review chat's turn ended: its verdict is read.
    void finishReview(const ChatPtr &chat);

private:
    // True when the review command goes on to the review chat.
    QCoro::Task<bool> independentReview(QJsonObject epic);
    QCoro::Task<void> openReviewChat(QJsonObject epic, QString folder, QJsonObject command);
    QCoro::Task<void> recordReview(ChatPtr chat, PendingReview review);
    QCoro::Task<void> finishIndependentEpic(QJsonObject epic, std::optional<QJsonObject> run);
    QCoro::Task<void> finishImpact(ChatPtr chat, QString output);
    void maybeResume();
    QCoro::Task<void> autoStep();
    QCoro::Task<void> autoDocs(int pending);
    QCoro::Task<std::optional<QJsonObject>> waitPrep();
    QCoro::Task<void> autoAudit();
    QCoro::Task<std::optional<QJsonObject>> waitConclusion(QString conclusionId);
    std::optional<QJsonObject> autoEpic() const;
    void report(const QJsonObject &epic, const QString &reason);
    void waitForAnswers();
    void postQuestionsStop(const std::optional<QJsonObject> &epic, const QString &text);

    CodingService &_svc;

    // epics
    QHash<QString, std::pair<std::optional<QDateTime>, EpicProgress>> _progressCache;
    std::optional<PendingReview> _pendingReview;
    QString _reviewEpic;
    QString _prepStage;

    // flow
    std::optional<QJsonObject> _flow;
    std::optional<CodingFlowRecord> _flowRecord;
    QString _flowError;
    QString _myBranch;
    QList<QJsonObject> _openQuestions;
    QList<DevQuestion> _openQuestionRecords;
    QList<ImpactTask> _impactTasks;
    SyncFolder _syncHook;
    QMap<QString, QJsonObject> _epicReviews;

    // continuous development
    QSet<QString> _skipped;
    std::optional<QDateTime> _autoStartedAt;
    QHash<QString, int> _lastDone;
    QHash<QString, int> _idleTurns;
    QHash<QString, int> _emptyReviews;
    QHash<QString, int> _reviewCount;
    bool _docsTried = false;
    bool _auto = false;
    QString _autoNote;
    bool _autoAttention = false;
    bool _autoFinished = false;
    std::optional<StopReport> _stopReport;
    ClockTimer *_autoTimer = nullptr;
};
