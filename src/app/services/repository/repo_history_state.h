#pragma once
// The history of the project repository in the repository panel: the
// branches (the service's and those only in the project folder), the pages
// of one branch's commits, the pushes, where the folder's checkout stands,
// and switching the folder to a branch or a commit when nothing works in it.
// Branches only in the folder are read from the folder's git.
//
// Only the newest list load that began sets the list; "Показать ещё" takes
// each page once. Results that arrive after the view closed change nothing.
#include "core/async.h"
#include "models/project.h"
#include "models/repo_records.h"
#include "services/git_sync/local_git.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class RepoHistoryState : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // The switch confirmation: the label ("коммит 1a2b3c4d", "ветку dev"), the target, whether a commit.
        std::function<QCoro::Task<bool>(QString label, QString target, bool commit)> confirmSwitch;
        std::function<void(QString text)> snack;
        // Run after the folder was switched.
        std::function<void()> changed;
    };

    RepoHistoryState(Project project, QObject *parent = nullptr);
    ~RepoHistoryState() override;

    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }
    // What the panel knows of the folder; a change of `pushes` reloads the list.
    void setFolder(QString folder, QString folderBranch, int unpushed);
    void setPushes(bool pushes);

    QString folder() const { return _folder; }
    QString folderBranch() const { return _folderBranch; }
    int unpushed() const { return _unpushed; }
    bool pushes() const { return _pushes; }
    const QList<RepoBranch> &branches() const { return _branches; }
    QString work() const { return _work; }
    QString ref() const { return _ref; }
    QStringList localOnly() const { return _localOnly; }
    LocalHead head() const { return _head; }
    const QList<HistoryCommit> &commits() const { return _commits; }
    bool more() const { return _more; }
    const QList<RepoPush> &pushList() const { return _pushList; }
    bool loading() const { return _loading; }
    bool loadingMore() const { return _loadingMore; }
    QString error() const { return _error; }
    bool local() const { return _localOnly.contains(_ref); }
    bool started() const { return _started; }

    // Chips: the main ones in order, then the others behind the menu.
    QStringList mainChips() const;
    QStringList otherBranches() const;
    QString otherChipText() const;
    bool offersBranchSwitch() const;
    bool detached() const;
    QString detachedText() const;
    QString unpushedText() const;

    static QString shortSha(const QString &sha);
    static QString commitLine(const HistoryCommit &commit);
    static QString pushTitle(const RepoPush &push);
    static QString pushSubtitle(const RepoPush &push);
    // A local time: "сегодня 09:05", "03.11 17:40", "28.12.2024 23:59"; "" when unreadable.
    static QString repoWhen(const QString &iso, const QDateTime &now = QDateTime::currentDateTime());
    // Why a target may not become a git argument; "" when it may.
    static QCoro::Task<QString> refusedTarget(QString target, bool commit);
    static HistoryCommit commitRecord(const LocalCommit &commit);

    void start();
    QCoro::Task<void> init();
    QCoro::Task<void> reload();
    QCoro::Task<void> loadMore();
    void select(const QString &name);
    QCoro::Task<void> switchFolder(QString target, bool commit = false);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<CommitPage> page(int skip);

    Project _project;
    Hooks _hooks;
    QString _folder;
    QString _folderBranch;
    int _unpushed = 0;
    bool _pushes = false;
    bool _started = false;
    QList<RepoBranch> _branches;
    QString _work;
    QString _ref;
    QStringList _localOnly;
    LocalHead _head;
    QList<HistoryCommit> _commits;
    bool _more = false;
    QList<RepoPush> _pushList;
    bool _loading = true;
    bool _loadingMore = false;
    QString _error;
    quint64 _listSerial = 0;
};
