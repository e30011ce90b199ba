#pragma once
// The commits of one branch (the service's, or one only in the project
// folder) or the pushes of the repository, in the repository panel; the
// details of each, and switching the folder to a branch or a commit.
#include "models/project.h"
#include "models/repo_records.h"

#include <QWidget>

#include <memory>
#include <optional>

class ErrorNotice;
class KeyedRows;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class RepoHistoryState;
class BusySpinner;

class RepoHistory : public QWidget
{
    Q_OBJECT
public:
    // `onChanged` runs after the view switched the folder.
    RepoHistory(Project project, std::function<void()> onChanged, QWidget *parent = nullptr);
    ~RepoHistory() override;
    RepoHistoryState *state() const { return _state; }

    static QDialog *switchDialog(const QString &label, bool commit, const QString &target, QWidget *parent);

private:
    void build();
    void refresh();
    void fillChips();
    void fillList();
    QWidget *commitRow(const HistoryCommit &commit);
    QWidget *pushRow(const RepoPush &push);
    void openCommit(const QString &sha);

    Project _project;
    RepoHistoryState *_state = nullptr;
    QStackedWidget *_pages = nullptr;
    ErrorNotice *_error = nullptr;
    QWidget *_detached = nullptr;
    QLabel *_detachedText = nullptr;
    QPushButton *_back = nullptr;
    QWidget *_chips = nullptr;
    QToolButton *_others = nullptr;
    std::unique_ptr<KeyedRows> _chipRows; // by branch name, then the others' button
    QPushButton *_switchBranch = nullptr;
    QLabel *_unpushed = nullptr;
    BusySpinner *_spinner = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_rows = nullptr;
    QLabel *_empty = nullptr;
    QPushButton *_more = nullptr;
    // The rows shown: built again when anything they show changed.
    struct Shown
    {
        bool pushView = false;
        QString head;
        QString folder;
        QList<HistoryCommit> commits;
        QList<RepoPush> pushes;
        bool operator==(const Shown &) const = default;
    };
    QList<QStringList> _shownOthers; // what the others' menu lists
    std::optional<Shown> _shownRows;
};
