#pragma once
// The form that answers a coding agent's question call: every question with
// its options (a tap picks, a second tap on a single choice takes it back)
// and a field for the user's own answer. Gives, per question in order, the
// picked labels in pick order followed by the trimmed own answer; none when
// it is closed without answering (close icon, "Закрыть", Escape).
#include "services/agents/agent_questions.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class OptionTile;

class QuestionsForm : public QDialog
{
    Q_OBJECT
public:
    explicit QuestionsForm(QList<AgentQuestion> questions, QWidget *parent = nullptr);

    // The answer of one question: picked labels, then the own answer.
    QStringList answer(int index) const;
    QList<QStringList> answers() const;
    // Every question has an answer.
    bool ready() const;
    void tap(int index, const QString &label);
    void setOwn(int index, const QString &text);

    QList<OptionTile *> tiles(int index) const;
    QPushButton *answerButton() const { return _answer; }
    // The dialog's size inside a window of this size.
    static QSize sizeFor(const QSize &window);

private:
    void refreshTiles(int index);
    void refreshReady();

    QList<AgentQuestion> _questions;
    QList<QStringList> _picked; // in pick order
    QList<QLineEdit *> _own;
    QList<QVBoxLayout *> _tileBoxes;
    QList<QList<OptionTile *>> _tiles;
    QPushButton *_answer = nullptr;
};

// Opens the form window-modal over parent.
QCoro::Task<std::optional<QList<QStringList>>> showQuestionsDialog(QWidget *parent, QList<AgentQuestion> questions);
