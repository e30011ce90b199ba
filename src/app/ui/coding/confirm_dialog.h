#pragma once
// The coding screen's yes-or-no dialogs (deleting a chat, skipping the
// coding stage, starting continuous development): a title, texts, an
// optional check box and the two actions. Awaited without a nested loop.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;

class ConfirmDialog : public QDialog
{
    Q_OBJECT
public:
    struct Spec
    {
        QString name; // telemetry dialog name
        QString title;
        QString text;
        QString note; // grey, under the text
        QString cancel = QStringLiteral("Отмена");
        QString confirm;
        QString confirmId; // click id of the confirm action
        int width = 0;     // 0: the natural width
        // A check box, shown when its title is given.
        QString checkTitle;
        QString checkSubtitle;
        QString checkId;
        bool checked = false;
    };
    explicit ConfirmDialog(Spec spec, QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return _confirm; }
    QCheckBox *checkBox() const { return _check; }

    struct Result
    {
        bool yes = false;
        bool checked = false;
    };
    // Opens the dialog window-modal over parent.
    static QCoro::Task<Result> ask(QWidget *parent, Spec spec);

private:
    QPushButton *_confirm = nullptr;
    QCheckBox *_check = nullptr;
};
