#pragma once
// The details of a commit or a push of the repository history: who, when,
// the message, a push's commits, and every changed file with its diff on
// opening. A commit's dialog may offer to switch the folder onto it.
#include "services/repository/repo_changes.h"

#include <QDialog>
#include <QSize>

#include <functional>
#include <optional>

class FileDiffState;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class DiffView;

// One changed file: its row, and its diff below while open.
class FileDiffRow : public QWidget
{
    Q_OBJECT
public:
    FileDiffRow(QString base, QString head, FileChange change, RepoChanges::FetchDiff fetch, QWidget *parent = nullptr);
    FileDiffState *state() const { return _state; }
    DiffView *diffView() const { return _diff; }

private:
    void refresh();

    FileDiffState *_state = nullptr;
    QLabel *_chevron = nullptr;
    QLabel *_error = nullptr;
    QWidget *_progress = nullptr;
    DiffView *_diff = nullptr;
};

class RepoChangeDialog : public QDialog
{
    Q_OBJECT
public:
    // `fetchDiff` reads a file's diff; `onSwitch` (may be empty) switches the folder onto the commit.
    RepoChangeDialog(QString title, RepoChanges::Fetch fetch, RepoChanges::FetchDiff fetchDiff,
                     std::function<void()> onSwitch, QString projectId, QWidget *parent);

    static RepoChangeDialog *commit(QWidget *over, const QString &projectId, const QString &sha,
                                    std::function<void()> onSwitch = {});
    static RepoChangeDialog *localCommit(QWidget *over, const QString &folder, const QString &sha,
                                         std::function<void()> onSwitch);
    static RepoChangeDialog *push(QWidget *over, const QString &projectId, const RepoPush &push);
    // 85 % by 80 % of the window, within 480–1100 by 360–900.
    static QSize sizeFor(const QSize &window);

    const std::optional<ChangeDetails> &data() const { return _data; }
    QString error() const { return _error; }

private:
    void start();
    void refresh();
    void fillBody();

    QString _title;
    RepoChanges::Fetch _fetch;
    RepoChanges::FetchDiff _fetchDiff;
    std::function<void()> _onSwitch;
    QString _projectId;
    std::optional<ChangeDetails> _data;
    QString _error;
    QStackedWidget *_pages = nullptr;
    QLabel *_errorLabel = nullptr;
    QVBoxLayout *_body = nullptr;
    QPushButton *_switch = nullptr;
};
