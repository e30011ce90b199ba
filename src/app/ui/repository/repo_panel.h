#pragma once
// The repository half of a project's files tab: which host keeps the
// repository, the synchronisation hint, the connection data for a clone,
// the project folder's work branch and local changes, and for the lead the
// promotion of local work to dev and the release of a ready version.
//
// Built by the files tab with the project and its own synchronisation
// action (run by the hint's "Синхронизация"); its object name is
// "repo-<project id>". The panel loads at once and after every action.
#include "models/project.h"
#include "models/repo_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class GitForeignOrigin;
class RepoPanelState;
class QDialog;
class QLayout;

class RepoPanel : public QWidget
{
    Q_OBJECT
public:
    RepoPanel(Project project, std::function<QCoro::Task<void>()> onSync, QWidget *parent = nullptr);
    ~RepoPanel() override;

    RepoPanelState *state() const { return _state; }

private:
    struct Parts;
    void build();
    QWidget *buildErrorPage();
    QWidget *buildLoadingPage();
    QWidget *buildEmptyPage();
    QWidget *buildContentPage();
    QLayout *buildHeader();
    QLayout *buildViewSwitch();
    QWidget *buildSyncCard();
    QWidget *buildConnectCard();
    QWidget *buildMoveCard();
    QWidget *buildChangesCard();
    QWidget *buildBranchCard();
    QWidget *buildLeadCard();
    QWidget *buildRequestsCard();
    void refresh();
    QCoro::Task<bool> confirm(QString title, QString text);
    QCoro::Task<std::optional<RepoRelease>> pickRelease(QList<RepoRelease> candidates);
    QCoro::Task<std::optional<QString>> askText(QDialog *dialog, QString field);
    void act(QCoro::Task<void> task, const QString &what);
    QWidget *requestRow(const RepoMergeRequest &request);
    void fillRequests();
    QCoro::Task<void> showRequest(int number);
    QCoro::Task<bool> switchOrigin(GitForeignOrigin origin, QString folder);

    RepoPanelState *_state = nullptr;
    Parts *_p = nullptr;
};
