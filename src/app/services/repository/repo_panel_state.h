#pragma once
// The state of the repository panel of one project: the service's records
// of the repository, its merge requests, branch flow and connection data,
// the project folder's branch and local changes, the busy action and the
// view; the action runner every card uses, and the panel's flows
// (promotion, release, synchronisation, the work branch, commit and push,
// the git key).
//
// The panel fills the hooks for what needs a window: confirmations, the
// release pick, the two text prompts, the snack bar and the clipboard.
// The state is the panel's child: results that arrive after the panel
// closed change nothing. GUI thread only.
#include "core/async.h"
#include "models/project.h"
#include "models/repo_records.h"
#include "services/api/error_text.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class RepoPanelState : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>()>;
    struct Hooks
    {
        // A yes/no question: true only for "Да".
        std::function<QCoro::Task<bool>(QString title, QString text)> confirm;
        // One of the release candidates, or nothing when dismissed.
        std::function<QCoro::Task<std::optional<RepoRelease>>(QList<RepoRelease> candidates)> pickRelease;
        // The new branch's name typed after the prefix ("" without one).
        std::function<QCoro::Task<std::optional<QString>>(QString prefix)> askBranch;
        // The commit message, prefilled with the suggestion.
        std::function<QCoro::Task<std::optional<QString>>(int files, QString suggestion)> askMessage;
        // The title of a new merge request (the dialog names the branches).
        std::function<QCoro::Task<std::optional<QString>>(QString heading)> askRequestTitle;
        // Opens one merge request; returns when its dialog closed.
        std::function<QCoro::Task<void>(int number)> showRequest;
        // Asks to point the folder at the project's repository; true when it now does.
        std::function<QCoro::Task<bool>(GitForeignOrigin origin, QString folder)> switchOrigin;
        std::function<void(QString text)> snack;
        std::function<void(QString text)> copy;
    };

    enum View { Overview = 0, Commits = 1, Pushes = 2 };
    static constexpr int shownLines = 8;
    static constexpr int shownFinished = 30;
    static QString maskedKey() { return QString(16, QChar(0x2022)); }

    RepoPanelState(Project project, Action onSync, QObject *parent = nullptr);
    ~RepoPanelState() override;

    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }

    const Project &project() const { return _project; }
    const std::optional<RepoRecord> &repo() const { return _repo; }
    const std::optional<MergeInfo> &mergeInfo() const { return _mergeInfo; }
    const std::optional<RepoFlow> &flow() const { return _flow; }
    const std::optional<RepoConnect> &connect() const { return _connect; }
    LocalChanges changes() const { return _changes; }
    QString branch() const { return _branch; }
    QString error() const { return _error; }
    QString busy() const { return _busy; }
    int view() const { return _view; }
    bool showKey() const { return _showKey; }
    bool loading() const { return _loads > 0; }

    void setView(int view);
    void toggleKey();

    bool gitea() const;
    bool external() const;
    bool canLead() const;
    bool readOnly() const;
    QString myBranch() const;
    QString workBranch() const;
    QString dir() const;
    // The branches that may be merged into the folder, in order.
    QStringList mainBranches() const;
    QStringList repoBranches() const;

    // Texts the panel shows.
    QString subtitle() const;
    QString webUrl() const; // the external host's page; empty when not http(s)
    QString devRow() const;
    QString prodRow() const;
    bool canPromote() const;
    QString branchTitle() const;
    QString branchNote() const;
    bool allSent() const;
    QString changesSummary() const;
    QString pushLabel() const;
    QString connectKeyText() const;
    bool hasKey() const;
    QString connectNote() const;

    // Merge requests: the open ones, the first finished ones and their count.
    QList<RepoMergeRequest> openRequests() const;
    QList<RepoMergeRequest> finishedRequests() const;
    int finishedCount() const;
    // The line of a project without any request; empty when there are some.
    QString noRequestsText() const;
    QString requestHeading() const;
    // The move to the built-in Gitea host.
    bool offersMove() const;
    QString moveTitle() const;

    // Releases that may ship: "ready" and not shipped, in the service's order.
    static QList<RepoRelease> releaseCandidates(const QJsonObject &releases);
    // A typed branch name in the shape the repository takes.
    static QString branchName(const QString &typed);

    // Reads everything again. Only the newest load that began sets the state.
    QCoro::Task<void> load();
    void startLoad();

    // Runs an action under the busy text; its failure is one snack and nothing.
    template<typename T>
    QCoro::Task<std::optional<T>> run(QString busy, std::function<QCoro::Task<T>()> action);
    QCoro::Task<bool> runStep(QString busy, std::function<QCoro::Task<void>()> action);

    QCoro::Task<void> promote();
    QCoro::Task<void> ship();
    QCoro::Task<void> syncNow();
    QCoro::Task<void> switchTo(QString branch);
    QCoro::Task<void> pull(QString branch);
    QCoro::Task<void> newBranch();
    QCoro::Task<void> commit();
    QCoro::Task<void> send();
    QCoro::Task<void> copy(QString text, QString message);
    QCoro::Task<void> openRequest();
    QCoro::Task<void> showRequest(int number);
    QCoro::Task<void> migrate();
    QCoro::Task<void> syncAfterMove();
    QCoro::Task<void> rotateKey();

    // A failure's text without its first "Exception: ".
    static QString withoutException(QString text);
    // Why the folder may not change now (an agent or a build at work in it); empty when it may.
    static QCoro::Task<QString> workInFolder(Project project, QString folder);

Q_SIGNALS:
    void changed();

private:
    QList<RepoMergeRequest> requests() const;
    static QCoro::Task<QJsonObject> syncAndOpen(Project project, QString folder, QString branch, QString title);
    void setBusy(const QString &busy);
    void snack(const QString &text) const;
    QCoro::Task<bool> confirm(QString title, QString text);

    Project _project;
    Action _onSync;
    Hooks _hooks;
    std::optional<RepoRecord> _repo;
    std::optional<MergeInfo> _mergeInfo;
    std::optional<RepoFlow> _flow;
    std::optional<RepoConnect> _connect;
    bool _showKey = false;
    LocalChanges _changes;
    QString _branch;
    QString _error;
    QString _busy;
    int _view = Overview;
    quint64 _loadSerial = 0;
    int _loads = 0;
};

template<typename T>
QCoro::Task<std::optional<T>> RepoPanelState::run(QString busy, std::function<QCoro::Task<T>()> action)
{
    const CoGuard guard(this);
    setBusy(busy);
    std::optional<T> result;
    QString failure;
    try {
        auto task = action();
        result.emplace(co_await guard(task));
    } catch (const GitSyncException &e) {
        failure = e.message();
    } catch (...) {
        failure = withoutException(errorText(std::current_exception()));
    }
    guard.check();
    setBusy(QString());
    if (!result)
        snack(failure);
    co_return result;
}
