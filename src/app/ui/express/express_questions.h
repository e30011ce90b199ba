#pragma once
// Questions the build agents ask and messages the user writes to them.
//
// The answer card of one open question keeps what was typed and its error
// in an ExpressAnswerMemory that the screen owns, keyed by the question's
// key (project, the build's question scope, the text), so a redrawn card
// keeps its text and a card of an older tick is never shown again.
//
// A message written while the build has an installed task kit goes to the
// service as a clarification of the version; only a bare phrase asking the
// agent to go on or repeat goes straight to it. The phrase that "Продолжить…"
// puts into the dialog counts as such a phrase when it is sent unchanged.
#include "models/lane_question.h"
#include "services/express_screens/express_view_state.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>

class ExpressBuildViewState;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ExpressQuestions {

// The text "Продолжить…" puts into the message dialog.
QString haltedText();
// The text only asks the agent to go on or to repeat.
bool isResumePhrase(const QString &text);
// The key of a question in the build's current scope.
QString questionKey(const ExpressBuildViewState &build, const QString &text);

// Hands a clarification to the screen's operation runner.
using Clarify = std::function<QCoro::Task<void>(QString text)>;

// The message dialog to the main agent (empty lane) or one helper lane.
// `clarify` records a clarification (the screen's operation "clarification");
// without one the build's submitClarification runs directly.
QCoro::Task<void> sayTo(QWidget *context, ExpressBuildViewState *build, QString laneId, QString title,
                        bool halted = false, Clarify clarify = {});

} // namespace ExpressQuestions

// The answer card of one open question of the build.
class ExpressQuestionCard : public QFrame
{
    Q_OBJECT
public:
    using Reload = std::function<QCoro::Task<void>()>;
    ExpressQuestionCard(ExpressBuildViewState *build, LaneQuestion question, ExpressAnswerMemory *memory,
                        Reload reload = {}, QWidget *parent = nullptr);

    QString key() const { return _key; }
    // Sends an answer for the key the card was drawn for.
    QCoro::Task<void> submit(QString answer);

Q_SIGNALS:
    void changed();

private:
    void render();

    QPointer<ExpressBuildViewState> _build;
    ExpressAnswerMemory *_memory = nullptr;
    Reload _reload;
    QString _key;
    QString _text;
    QLabel *_error = nullptr;
    QLineEdit *_field = nullptr;
    QLabel *_sending = nullptr;
    QPushButton *_answer = nullptr;
    QPushButton *_accept = nullptr;
    QLabel *_note = nullptr;
    QPushButton *_sync = nullptr;
};
