#pragma once
// The dialogs of the "Управление" tab: role and right of a member, removal,
// calling people in with the invitation link, switching the stage gates
// off, the documents reset with its outcome, and the project's deletion with
// what the service left behind. Each is awaited without a nested loop and
// answers what its opener needs; closing a dialog answers no.
#include "services/project_admin/project_admin_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>
#include <utility>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// A titled dialog with a column of content and a row of buttons.
class AdminDialog : public QDialog
{
    Q_OBJECT
public:
    AdminDialog(const QString &name, const QString &title, int width, QWidget *parent);

    QVBoxLayout *body() const { return _body; }
    // A button at the end of the row; `accepts` closes with yes, else with no.
    QPushButton *addButton(const QString &text, const QString &objectName, bool filled, bool accepts,
                           const QColor &color = {});
    // The slug line and field; the button is enabled only while the field
    // holds the slug (white space around it and letter case ignored). A
    // project without a slug is confirmed by its name the same way; with
    // neither the button stays disabled.
    QLineEdit *addSlugConfirmation(const QString &slug, const QString &name, QPushButton *confirm);

    // Opens window-modal over the parent; true when it closed with yes.
    static QCoro::Task<bool> ask(AdminDialog *dialog, std::function<void(AdminDialog *)> read = {});

private:
    QVBoxLayout *_body = nullptr;
    QHBoxLayout *_buttons = nullptr;
};

namespace AdminDialogs {

// Role and right; the chosen pair, or none.
QCoro::Task<std::optional<std::pair<QString, QString>>> editMember(QWidget *parent, AdminMember member);
QCoro::Task<bool> confirmRemove(QWidget *parent, AdminMember member);
// E-mail (trimmed) and role, or none.
QCoro::Task<std::optional<std::pair<QString, QString>>> invite(QWidget *parent, QList<WorkgroupPerson> offer,
                                                               QStringList funcs, bool admin);
QCoro::Task<void> showLink(QWidget *parent, QString email, QString url);
QCoro::Task<bool> confirmGatesOff(QWidget *parent);
// The typed confirmation when the reset was confirmed, else none.
QCoro::Task<std::optional<QString>> confirmReset(QWidget *parent, ResetPreview preview, QString slug,
                                                 QString projectName);
// True when "Документы из кода" was chosen.
QCoro::Task<bool> resetDone(QWidget *parent, ResetResult result, bool folderBound);
QCoro::Task<std::optional<QString>> confirmDestroy(QWidget *parent, QString projectName, QString slug);
QCoro::Task<void> showWarnings(QWidget *parent, QStringList warnings);

} // namespace AdminDialogs
