#pragma once
// The dialog of one customer change request: the change, the agent's
// proposal, the technical audit with a choice per point, and the decision
// buttons. It only answers what the user chose; the wizard carries it out
// after the dialog has closed.
#include "services/wizard/wizard_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>

class QPushButton;
class QVBoxLayout;

class ChangeDialog : public QDialog
{
    Q_OBJECT
public:
    struct Result
    {
        enum class Kind { None, Reject, Audit, Retry, Apply, Decide };
        Kind kind = Kind::None;
        QHash<QString, QString> decisions; // for Decide: point id -> option id
    };

    ChangeDialog(const WizardChange &change, bool actionable, QWidget *parent = nullptr);

    // Shows the dialog for the change and waits for its result.
    static QCoro::Task<Result> ask(QWidget *context, WizardChange change, bool actionable);

    // "analyzing" -> "разбирается" and so on; other states as they come.
    static QString stateLabel(const QString &state);
    static QString riskLabel(const QString &risk);
    static QString effortLabel(const QString &effort);

    Result result() const { return _result; }
    // The option chosen for each audit point.
    QHash<QString, QString> choice() const { return _choice; }
    // The main button's text; empty when none is offered.
    QString mainAction() const;

private:
    void finishWith(Result::Kind kind);
    QWidget *auditBlock();
    QWidget *auditItem(const WizardChange::Point &point, bool editable);
    void refreshMain();

    WizardChange _change;
    bool _actionable = false;
    QHash<QString, QString> _choice;
    Result _result;
    QPushButton *_main = nullptr;
    bool _decides = false;
};
