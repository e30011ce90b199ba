/*
 * Sends the user's words to the agents of a build in two ways: a free message typed in a dialog,
 * and a card that answers one question an agent asked. A message goes either to a lane or into the
 * clarification path, depending on whether a revision is active and whether the text merely asks
 * to go on. The card keeps its draft and last error in an answer memory under a key of project,
 * question scope and question text, so a card built again for the same question picks them up. Its
 * buttons follow the build's state through render(), which runs on each change signal from the
 * build.
 */
#include "ui/express/express_questions.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/state_error.h"
#include "services/api/api_error.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ExpressQuestions {

QString haltedText()
{
    return QStringLiteral("Продолжай работу с того места, где остановился.");
}

// True only when the whole trimmed text is a request to go on. "Продолжай работу!" matches in any
// letter case with one optional closing mark, while "продолжай с тестами" does not, because the
// pattern is anchored at both ends. sayTo relies on this to keep such phrases from being recorded
// as clarifications.
bool isResumePhrase(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(продолжай( работу)?|продолжить|повтори(ть)?|resume)[.!]?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // The halted text has more words than the pattern allows, so it needs its own comparison,
    // which is exact in case and punctuation.
    const QString trimmed = text.trimmed();
    // The phrase the dialog offers for a halted agent asks only to go on.
    return pattern.match(trimmed).hasMatch() || trimmed == haltedText();
}

// The same wording in another project or question scope gives a different key, so drafts and
// errors don't mix between them. submit() also compares this key to detect that the build has
// moved on.
QString questionKey(const ExpressBuildViewState &build, const QString &text)
{
    return build.project().id + QLatin1Char('/') + build.questionScope() + QLatin1Char('/') + text;
}

QCoro::Task<void> sayTo(QWidget *context, ExpressBuildViewState *build, QString laneId, QString title, bool halted,
                        Clarify clarify)
{
    const CoGuard guard(context);
    // The build can be destroyed while the dialog is open, so it is tested again after each wait
    // before use.
    QPointer<ExpressBuildViewState> alive(build);
    auto *dialog = new QDialog(context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.say"));
    dialog->setWindowTitle(QStringLiteral("Написать: ") + title);
    auto *layout = new QVBoxLayout(dialog);
    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("express.say.text"));
    field->setPlainText(halted ? haltedText() : QString());
    // The field grows from three text lines to eight: with a line spacing of 16 the minimum height
    // is 60 and the maximum 140.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumSize(480, line * 3 + 12);
    field->setMaximumHeight(line * 8 + 12);
    layout->addWidget(field);
    auto *box = new QDialogButtonBox(dialog);
    auto *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.say.cancel"));
    auto *send = box->addButton(QStringLiteral("Отправить"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("express.say.send"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(send, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("express-say.send"), [dialog] { dialog->accept(); }));
    layout->addWidget(box);
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    // The dialog deletes itself on close, taking the field with it. The text is therefore copied
    // out in the wait's callback into shared storage that outlives both.
    auto text = std::make_shared<QString>();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-say"));
    auto wait = awaitDialog(dialog, [field, text](QDialog *, int) { *text = field->toPlainText().trimmed(); });
    const DialogEnd end = co_await guard.outlive(wait);
    if (end.deleted || end.code != QDialog::Accepted || text->isEmpty() || !alive || !guard)
        co_return;
    // With an active revision, "добавь фильтр" becomes a clarification, but "продолжай" still goes
    // to the lane. Without one, any text goes to the lane.
    if (!alive->activeRevision().isEmpty() && !isResumePhrase(*text)) {
        // A caller's own handler replaces both the submission and the notice below.
        if (clarify) {
            auto work = clarify(*text);
            co_await guard(work);
        } else {
            auto work = alive->submitClarification(*text);
            co_await guard(work);
            if (guard)
                SnackBar::show(context,
                               QStringLiteral("Уточнение записано. Проверьте его в блоке «Требует действия» "
                                              "вверху Экспресса."));
        }
        co_return;
    }
    auto saying = alive->say(*text, laneId);
    const bool delivered = co_await guard(saying);
    // Read after the wait, when the build may be gone; an empty reason falls back to the text
    // about a working agent.
    const QString refusal = alive ? alive->message() : QString();
    if (!delivered && guard)
        SnackBar::show(context,
                       refusal.isEmpty() ? QStringLiteral("Агент сейчас работает — дождитесь конца хода") : refusal);
}

} // namespace ExpressQuestions

ExpressQuestionCard::ExpressQuestionCard(ExpressBuildViewState *build, LaneQuestion question,
                                         ExpressAnswerMemory *memory, Reload reload, QWidget *parent)
    : QFrame(parent), _build(build), _memory(memory), _reload(std::move(reload))
{
    setObjectName(QStringLiteral("express.question"));
    _text = question.text;
    // Fixed at construction and never recomputed for the card. Without a build it stays empty, and
    // render() shows only the waiting note.
    _key = build ? ExpressQuestions::questionKey(*build, _text) : QString();
    const QColor amber = NolvaTokens::amber();
    setStyleSheet(
        QStringLiteral("QFrame#express\\.question { background: rgba(%1,%2,%3,28); border: 1px solid "
                       "rgba(%1,%2,%3,120); border-radius: 8px; }")
            .arg(QString::number(amber.red()), QString::number(amber.green()), QString::number(amber.blue())));
    auto *layout = new QVBoxLayout(this);
    auto *ask = build::label(QStringLiteral("Агент спрашивает: ") + _text, TextStyle::BodyMedium, {}, true);
    QFont bold = ask->font();
    bold.setWeight(QFont::DemiBold);
    ask->setFont(bold);
    // The question is the agent's text, so any markup in it is shown literally.
    ask->setTextFormat(Qt::PlainText);
    layout->addWidget(ask);
    const QString fallback = question.fallback;
    if (!fallback.isEmpty()) {
        auto *line = build::label(QStringLiteral("Его умолчание: ") + fallback, TextStyle::BodySmall, {}, true);
        line->setTextFormat(Qt::PlainText);
        line->setObjectName(QStringLiteral("express.question.default.text"));
        layout->addWidget(line);
    }
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setTextFormat(Qt::PlainText);
    _error->setObjectName(QStringLiteral("express.question.error"));
    layout->addWidget(_error);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("express.question.field"));
    _field->setPlaceholderText(QStringLiteral("Ответ агенту"));
    // The draft is restored before textChanged is connected, because that handler calls render(),
    // which uses widgets created further down.
    if (_memory)
        _field->setText(_memory->fields.value(_key));
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (_memory)
            _memory->fields.insert(_key, text);
        render();
    });
    layout->addWidget(_field);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    _sending = build::label(QStringLiteral("Отправляем ответ…"), TextStyle::BodySmall);
    footer->addWidget(_sending);
    _answer
        = build::button(build::Button::Filled, QStringLiteral("Ответить"), QStringLiteral("express.question.answer"));
    connect(_answer, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.question.answer"), [this] {
                detach(submit(_field->text().trimmed()), this, QStringLiteral("question answer"));
            }));
    footer->addWidget(_answer);
    // The button exists only when the agent gave a default, so render() has to test _accept before
    // touching it.
    if (!fallback.isEmpty()) {
        _accept = build::button(build::Button::Outlined, QStringLiteral("Принять умолчание"),
                                QStringLiteral("express.question.default"));
        connect(_accept, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.question.default"), [this, fallback] {
                    // The default is sent as an ordinary answer with a prefix: for "да" the agent
                    // gets "принять умолчание: да". Whatever is typed in the field is ignored.
                    detach(submit(QStringLiteral("принять умолчание: ") + fallback), this,
                           QStringLiteral("question answer"));
                }));
        footer->addWidget(_accept);
    }
    _note = build::label(QString(), TextStyle::BodySmall, {}, true);
    _note->setTextFormat(Qt::PlainText);
    _note->setObjectName(QStringLiteral("express.question.note"));
    footer->addWidget(_note, 1);
    _sync = build::button(build::Button::Text, QStringLiteral("Синхронизировать сейчас"),
                          QStringLiteral("express.question.sync"));
    connect(_sync, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.question.sync"), [this] {
                // The card is passed as a parameter, not captured: a coroutine keeps its
                // parameters in its frame, while a lambda's captures would die with the lambda
                // when this handler returns. Reports are retried first, then the reload runs if
                // there is one, and the questions are refreshed last.
                auto run = [](ExpressQuestionCard *self) -> QCoro::Task<void> {
                    const CoGuard guard(self);
                    QPointer<ExpressBuildViewState> build(self->_build);
                    if (!build)
                        co_return;
                    auto retry = build->retryReports();
                    co_await guard(retry);
                    if (guard && self->_reload) {
                        auto reload = self->_reload();
                        co_await guard(reload);
                    }
                    if (guard && build) {
                        auto refresh = build->refreshTaskQuestions();
                        co_await guard(refresh);
                    }
                };
                detach(run(this), this, QStringLiteral("question sync"));
            }));
    footer->addWidget(_sync);
    footer->addStretch();
    layout->addLayout(footer);
    if (build)
        connect(build, &ExpressBuildViewState::changed, this, &ExpressQuestionCard::render);
    render();
}

// Shows exactly one of three states: sending, open for an answer, or waiting. Sending wins over
// open, and a missing build counts as waiting, without the sync button.
void ExpressQuestionCard::render()
{
    const QString error = _memory ? _memory->errors.value(_key) : QString();
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    const bool sending = _build && _build->answering(_text);
    const bool open = _build && !sending && _build->canAnswer(_text);
    const bool waiting = !sending && !open;
    _sending->setVisible(sending);
    _answer->setVisible(open);
    // A blank or whitespace-only answer can't be sent; the default button doesn't depend on the
    // field.
    _answer->setEnabled(!_field->text().trimmed().isEmpty());
    if (_accept)
        _accept->setVisible(open);
    _note->setVisible(waiting);
    _sync->setVisible(waiting && _build);
    if (waiting) {
        const QString note = _build ? _build->questionNote() : QString();
        _note->setText(note.isEmpty() ? QStringLiteral("Сверяем вопрос с платформой. Когда он будет готов к ответу, "
                                                       "кнопки появятся здесь.")
                                      : note);
    }
    // Emitted on every render, even if nothing looks different, so a directly connected slot must
    // not lead back to render().
    Q_EMIT changed();
}

// A failure is written to the answer memory under the card's key, and render() reads it from
// there, so the message also appears on a card built later for the same question.
QCoro::Task<void> ExpressQuestionCard::submit(QString answer)
{
    QPointer<ExpressBuildViewState> build(_build);
    if (!build || ExpressQuestions::questionKey(*build, _text) != _key)
        co_return; // the build moved on since the card was drawn
    const CoGuard guard(this);
    ExpressAnswerMemory *memory = _memory;
    const QString key = _key;
    // Clearing the old error first removes it from view and lets the test at the end reflect this
    // attempt alone.
    if (memory)
        memory->errors.remove(key);
    render();
    try {
        auto sending = build->answer(_text, answer);
        co_await guard(sending);
    } catch (...) {
        int status = 0;
        // Rethrown to sort the failure by type: an ApiError supplies its status, anything else
        // leaves 0 and gets the general text. A 403 asks for the right to answer, while a 500 says
        // the answer is unconfirmed.
        try {
            throw;
        } catch (const ApiError &e) {
            status = e.status();
        } catch (...) {
        }
        if (guard && memory)
            memory->errors.insert(key,
                                  status == 403 ? QStringLiteral("Попросите владельца проекта дать право отвечать "
                                                                 "на вопросы.")
                                                : QStringLiteral("Подтверждение ответа не получено. Сверяем с "
                                                                 "платформой. Если вопрос останется, повторите "
                                                                 "отправку."));
        if (guard)
            render();
    }
    // The stored error doubles as the failure flag, since C++ doesn't allow co_await inside a
    // catch handler. The refresh finds out whether the question is still open, as an answer
    // without confirmation may have arrived.
    if (build && memory && memory->errors.contains(key)) {
        auto refresh = build->refreshTaskQuestions();
        co_await guard(refresh);
    }
}
