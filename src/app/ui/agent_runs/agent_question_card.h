#pragma once
// One development question of the service inside the development questions
// dialog: what it holds up and rests on, the question, the decision in
// force, the answer options (asked of the service's AI when there are
// none), the user's own answer, and the ways to settle it: answer, answer
// and file a customer change when the answer departs from what was
// approved, or pass it to the customer's interview. Every action goes to
// the service; after each the dialog reloads its questions, and a settling
// action moves it on. Only one action runs at a time.
#include "models/project.h"
#include "services/agent_runs/agent_questions_view_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class KeyedRows;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class AgentQuestionCard : public QWidget
{
    Q_OBJECT
public:
    using Reload = std::function<QCoro::Task<void>()>;

    AgentQuestionCard(Project project, DevQuestion question, Reload onReload,
                      std::function<void(QString id)> onAnswered, std::function<void()> onNext, QStringList holds = {},
                      QWidget *parent = nullptr);
    ~AgentQuestionCard() override;

    // The fresh copy of the question after a reload.
    void setQuestion(const DevQuestion &question);
    DevQuestion question() const { return _question; }
    QString id() const { return _question.id; }
    QString chosen() const { return _chosen; }
    // "" while no action runs, else "suggest", "answer", "amend" or "ask".
    QString running() const { return _running; }
    QPlainTextEdit *ownAnswer() const { return _own; }

    static QString holdsLine(const QStringList &holds, const DevQuestion &question);
    static QString sourcesLine(const DevQuestion &question);
    static QString decisionLine(const DevQuestion &question);
    static QString changeText(const DevQuestion &question, const DevQuestionOption &option, const QString &ownAnswer);

Q_SIGNALS:
    // An action ended (its notices shown, the card refreshed).
    void actionEnded(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void rebuildButtons();
    void pick(const QString &label);
    std::optional<DevQuestionOption> chosenOption() const;
    QWidget *noticeAnchor() const;
    void notice(const QString &text) const;

    void suggest();
    void answer();
    void answerAndAmend();
    QCoro::Task<void> askCustomer();
    QCoro::Task<void> run(QString name, std::function<QCoro::Task<void>()> work, QString doneText, bool settles);
    AgentQuestionsViewState *state() const;
    QCoro::Task<void> amend(QString ownAnswer, DevQuestionOption option);

    Project _project;
    DevQuestion _question;
    Reload _onReload;
    std::function<void(QString)> _onAnswered;
    std::function<void()> _onNext;
    QStringList _holds;
    QString _chosen;
    QString _running;
    bool _autoAsked = false;
    QPointer<QWidget> _anchor;

    QWidget *_upper = nullptr;
    QVBoxLayout *_upperLayout = nullptr;
    QPlainTextEdit *_own = nullptr;
    QWidget *_buttons = nullptr;
    // The parts above the own answer and the buttons, kept by key.
    std::unique_ptr<KeyedRows> _upperRows;
    std::unique_ptr<KeyedRows> _buttonRows;
};

// Asks for the text that goes to the customer's interview.
class AskCustomerDialog : public QDialog
{
    Q_OBJECT
public:
    AskCustomerDialog(const QString &text, QWidget *parent = nullptr);
    QPlainTextEdit *field() const { return _field; }
    QString text() const;

private:
    QPlainTextEdit *_field = nullptr;
};
