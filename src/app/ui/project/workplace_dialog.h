#pragma once
// "Рабочее место": whether this computer is ready for agent work on a
// project — the checks with their fixes, a re-check, the agent sign-in
// check and a terminal in the project folder.
#include "core/workplace_check.h"
#include "models/project.h"
#include "ui/common/error_notice.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class WorkplaceCheckRow : public QWidget
{
    Q_OBJECT
public:
    explicit WorkplaceCheckRow(const WorkplaceCheck &check, QWidget *parent = nullptr);
    const WorkplaceCheck &check() const { return _check; }
    // What decides the row's parts; a check of the same shape is shown in
    // place by setCheck.
    static QByteArray shape(const WorkplaceCheck &check);
    void setCheck(const WorkplaceCheck &check);
    // Green when passed, red for a failed required check, amber otherwise.
    static QColor statusColor(const WorkplaceCheck &check);

private:
    WorkplaceCheck _check;
};

class WorkplaceDialog : public QDialog
{
    Q_OBJECT
public:
    using Checked = std::function<void(const QList<WorkplaceCheck> &)>;

    WorkplaceDialog(const Project &project, const QString &folder, std::optional<QList<WorkplaceCheck>> checks,
                    Checked onChecked, QWidget *parent = nullptr);

    std::optional<QList<WorkplaceCheck>> checks() const { return _checks; }
    bool busy() const { return _busy; }
    QList<WorkplaceCheckRow *> rows() const { return _rows; }

    // Replaces how the terminal is opened (tests); it answers whether a
    // terminal was started.
    static void setTerminalOpener(std::function<bool(const QString &folder)> opener);
    // What the dialog says when no terminal could be started; empty otherwise.
    QString terminalError() const;
    // The title of the shown failure of the last check; empty when it did not fail.
    QString failure() const;

protected:
    void done(int result) override;

private:
    void startRun();
    void startLogin();
    void openTerminal();
    QCoro::Task<void> run();
    QCoro::Task<void> login();
    void refresh();
    // Shows a check's failure, or hides it (none).
    void showFailure(const std::optional<CaughtError> &failure);

    Project _project;
    QString _folder;
    std::optional<QList<WorkplaceCheck>> _checks;
    Checked _onChecked;
    bool _busy = false;
    bool _closed = false;

    QProgressBar *_progress = nullptr;
    QVBoxLayout *_rowsLayout = nullptr;
    QList<WorkplaceCheckRow *> _rows;
    QPushButton *_check = nullptr;
    QPushButton *_login = nullptr;
    QPushButton *_terminal = nullptr;
    QLabel *_terminalError = nullptr;
    ErrorNotice *_failure = nullptr;
};
