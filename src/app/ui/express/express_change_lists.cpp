/*
 * Builds the widgets that present a version's change lists and runs the dialog that collects a new
 * one. The block builders read an ExpressRecord once and hand back a finished widget, so a later
 * change of the record appears after the caller builds the block again. Posting to the project's
 * state is left to the caller's Act runner: the retry button and addChanges() give it a lambda
 * that starts retryStep() or sendList(). addChanges() first waits for showChangesDialog(), which
 * opens ExpressChangesDialog and turns the way it ended into an optional text.
 */
#include "ui/express/express_change_lists.h"
#include "ui/common/telemetry_watch.h"

#include "core/nolva_theme.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/dictation_hook.h"
#include "ui/common/markdown_view.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ExpressChangeLists {
namespace {

// The base of the text labels below. The format is fixed to plain text because lists and agent
// errors are free text: with Qt's automatic detection, something like "<b>" in a list could be
// rendered as markup instead of shown as typed. An empty name leaves the label without an object
// name.
QLabel *plain(const QString &text, const QString &name = {})
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The colour is read from the current theme while the label is built and stored in its style
// sheet, so a label that already exists keeps its old colour after a theme change until it is
// built again.
QLabel *secondary(const QString &text, const QString &name = {})
{
    QLabel *label = plain(text, name);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px").arg(NolvaTokens::css(NolvaTokens::current().muted())));
    return label;
}

QWidget *spinnerRow(const QString &text, const QString &name)
{
    auto *row = new QWidget;
    row->setObjectName(name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *spin = new QProgressBar(row);
    // An equal minimum and maximum of 0 puts QProgressBar into its busy mode, which shows movement
    // without a percentage.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setFixedSize(16, 16);
    layout->addWidget(spin);
    layout->addWidget(plain(text), 1);
    return row;
}

QLabel *titleLabel(const QString &text)
{
    QLabel *label = plain(text);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(13);
    label->setFont(font);
    return label;
}

// The parameters are taken by value on purpose of lifetime: the coroutine frame then owns its
// strings, and the button or lambda that started the work may be gone while the post is still
// running. The state object is looked up by project id when the work starts, so the widgets hold
// no pointer to it.
QCoro::Task<void> retryStep(QString projectId, QString session)
{
    auto post = ExpressStepsViewState::of(projectId)->retryInterviewStep(session);
    co_await std::move(post);
}

QCoro::Task<void> sendList(QString projectId, int version, QString list)
{
    auto post = ExpressStepsViewState::of(projectId)->addChanges(version, list);
    co_await std::move(post);
}

} // namespace

// Converts to the local zone before formatting: 21:30 UTC is shown as "00:30" on a machine at
// UTC+3. The date is dropped, so moments of different days can look alike.
QString hhmm(const std::optional<QDateTime> &moment)
{
    if (!moment)
        return QString();
    return moment->toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString versionLine(const ExpressVersionRecord &version)
{
    const QString state = version.state;
    // The raw state is the fallback text, so a state that no branch below knows still appears in
    // the line instead of leaving it blank.
    QString text = state;
    if (state == QLatin1String("interview"))
        text = QStringLiteral("интервью и макет");
    else if (state == QLatin1String("building"))
        text = QStringLiteral("собирается");
    else if (state == QLatin1String("ready"))
        text = QStringLiteral("собрана, показываем");
    else if (state == QLatin1String("fixed")) {
        // Version 3 in state "fixed" with the tag "r3" gives "v3: зафиксирована (r3)"; without a
        // tag the brackets are left out.
        text = QStringLiteral("зафиксирована");
        const QString tag = version.gitTag;
        if (!tag.isEmpty())
            text += QStringLiteral(" (") + tag + QLatin1Char(')');
    }
    return QStringLiteral("v") + QString::number(version.number) + QStringLiteral(": ") + text;
}

// Draws one of three bodies from the interview agent's state: "thinking", "failed", or anything
// else, which counts as parsed. The operation id in busy affects just the enabled state of the
// retry button. With a null parent the returned box belongs to the caller until it is put into a
// layout or given a parent.
QWidget *changesBlock(const QString &projectId, const ExpressRecord &express, const QString &busy, const Act &act,
                      QWidget *parent)
{
    const QList<ExpressChangeList> &lists = express.changeLists;
    const bool briefStale = express.briefStale;
    const ExpressInterviewFacts &interview = express.interview;
    const QString planned = express.version.changesMd.trimmed();
    const QString agentState = interview.agentState;
    const qint64 openQuestions = interview.openQuestions;
    const int number = express.version.number;

    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("express.changes"));
    // The dot in the object name has to be escaped, since an unescaped one would start a class
    // selector in the style sheet. Selecting by object name also keeps the background and the
    // radius off the labels inside the box.
    box->setStyleSheet(
        QStringLiteral("QFrame#express\\.changes { background: rgba(27,86,202,13); border-radius: 8px; }"));
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(titleLabel(QStringLiteral("Правки к версии ") + QString::number(number)));
    // This early return also protects the summary below, which calls lists.last() and needs at
    // least one list. The agent's state is not looked at while there is nothing to parse.
    if (lists.isEmpty()) {
        layout->addWidget(
            plain(QStringLiteral("Списка правок от заказчика ещё нет — добавьте его кнопкой ниже: текстом "
                                 "или надиктовав. Агент разберёт его по пунктам."),
                  QStringLiteral("express.changes.received")));
        return box;
    }
    // The count covers the whole record, while the length is that of the last list: two lists, the
    // last with 830 characters received at 14:05, read "Принято списков: 2 · последний в 14:05,
    // 830 знаков".
    layout->addWidget(plain(QStringLiteral("Принято списков: ") + QString::number(lists.size())
                                + QStringLiteral(" · последний в ") + hhmm(express.lastChangesAt())
                                + QStringLiteral(", ") + QString::number(lists.last().chars)
                                + QStringLiteral(" знаков. Лежат в интервью версии и во «Файлах», папка «Экспресс»."),
                            QStringLiteral("express.changes.received")));
    if (agentState == QLatin1String("thinking")) {
        layout->addWidget(spinnerRow(QStringLiteral("Агент разбирает список по пунктам и решает, что уточнить у "
                                                    "заказчика. Обычно 1–2 минуты."),
                                     QStringLiteral("express.changes.parsing")));
    } else if (agentState == QLatin1String("failed")) {
        QLabel *banner = plain(QStringLiteral("Агент интервью не разобрал список: ") + interview.agentError,
                               QStringLiteral("express.changes.failed"));
        banner->setStyleSheet(
            QStringLiteral("background: rgba(190,34,42,30); color: %1; padding: 8px; border-radius: 6px")
                .arg(NolvaTokens::css(NolvaTokens::red())));
        layout->addWidget(banner);
        auto *retry = build::button(build::Button::Outlined, QStringLiteral("Повторить разбор"),
                                    QStringLiteral("express.changes.retry"));
        // Disabled while any operation of the screen runs. The state is fixed at build time, so
        // the block must be rebuilt when busy changes.
        retry->setEnabled(busy.isEmpty());
        // Copied out because interview refers into the caller's record, which need not exist any
        // more when the button is clicked.
        const QString session = interview.sessionId;
        QObject::connect(retry, &QPushButton::clicked, box,
                         Telemetry::on(QStringLiteral("express.interview.retry"), [act, projectId, session] {
                             // An empty runner is tolerated here, as calling an empty
                             // std::function would throw. The inner lambda is not a coroutine
                             // itself: it passes its captures to retryStep(), which keeps its own
                             // copies, so the lambda may be destroyed once the task has been made.
                             if (act)
                                 act(
                                     QStringLiteral("retry"),
                                     [projectId, session] { return retryStep(projectId, session); },
                                     QStringLiteral("Агент снова разбирает список правок"));
                         }));
        layout->addWidget(retry, 0, Qt::AlignLeft);
    } else {
        // Zero questions, and also a negative count, give the text that nothing needs clarifying;
        // from 1 up the number is shown.
        layout->addWidget(plain(openQuestions < 1
                                    ? QStringLiteral("Агент разобрал список: уточнять у заказчика нечего.")
                                    : QStringLiteral("Агент разобрал список: вопросов к заказчику — ")
                                        + QString::number(openQuestions)
                                        + QStringLiteral(". Ответьте в интервью или оставьте умолчания — сборка "
                                                         "пойдёт с ними."),
                                QStringLiteral("express.changes.parsed")));
        // Parsing and rewriting are separate stages: the agent can be done with the list while the
        // brief is still stale, so the spinner row appears below the parsed text and not in place
        // of it.
        if (briefStale) {
            layout->addWidget(spinnerRow(QStringLiteral("Бриф справа и правки версии переписываются по списку…"),
                                         QStringLiteral("express.changes.rewriting")));
            layout->addWidget(
                secondary(QStringLiteral("Не обновились за несколько минут — нажмите «Пересобрать бриф».")));
        }
    }
    // Shown after a failed parse as well as after a finished one. It is held back while the agent
    // thinks or the brief is stale, when a row above usually tells what is going on; a version
    // that already has planned changes needs no such promise.
    if (planned.isEmpty() && !briefStale && agentState != QLatin1String("thinking"))
        layout->addWidget(secondary(QStringLiteral("Правки версии соберутся вместе с брифом."),
                                    QStringLiteral("express.changes.later")));
    return box;
}

QWidget *iterationChanges(const ExpressRecord &express, QWidget *parent)
{
    QStringList texts;
    // Blank lists are dropped before numbering, so the numbers in the titles count the lists
    // shown: if the second of three is blank, the titles run "Список правок 1" and "Список правок
    // 2", the latter over the third list received. A single remaining list gets a title without a
    // number.
    for (const ExpressChangeList &list : express.changeLists)
        if (!list.contentMd.trimmed().isEmpty())
            texts << list.contentMd;
    auto *column = new QWidget(parent);
    column->setObjectName(QStringLiteral("express.iteration"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        layout->addWidget(titleLabel(texts.size() == 1 ? QStringLiteral("Запрошенные изменения")
                                                       : QStringLiteral("Список правок ") + QString::number(i + 1)));
        // The customer's words are shown as typed, while the planned changes further down are
        // rendered as Markdown.
        QLabel *body = plain(texts.at(i), QStringLiteral("express.iteration.list"));
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(body);
    }
    const int number = express.version.number;
    layout->addWidget(titleLabel(QStringLiteral("Что агент сборки сделает в версии ") + QString::number(number)));
    const QString planned = express.version.changesMd;
    // Returns before the stale check, so the warning that the plan misses the last list appears
    // just when there is a plan to warn about.
    if (planned.trimmed().isEmpty()) {
        layout->addWidget(
            plain(QStringLiteral("Состав ещё уточняется в интервью."), QStringLiteral("express.iteration.none")));
        return column;
    }
    auto *view = new MarkdownView(planned, column);
    view->setObjectName(QStringLiteral("express.iteration.planned"));
    layout->addWidget(view);
    if (express.briefStale) {
        QLabel *warning = plain(QStringLiteral("Этот состав ещё не учитывает последний список правок."),
                                QStringLiteral("express.iteration.stale"));
        warning->setStyleSheet(QStringLiteral("color: %1").arg(NolvaTokens::css(NolvaTokens::amber())));
        layout->addWidget(warning);
    }
    return column;
}

// The context widget is used before the first suspension and not after it, so the coroutine does
// not depend on it surviving the dialog. The other arguments are copies kept in the coroutine
// frame.
QCoro::Task<void> addChanges(QWidget *context, QString projectId, int version, Act act)
{
    auto asking = showChangesDialog(context, version, true);
    const std::optional<QString> text = co_await std::move(asking);
    // Three cases end here without an operation: a cancelled dialog, a blank text and an empty
    // runner. The dialog is opened with required set, so it offers no way to go on without a list.
    if (!text || text->trimmed().isEmpty() || !act)
        co_return;
    const QString list = *text;
    act(
        QStringLiteral("changes"), [projectId, version, list] { return sendList(projectId, version, list); },
        QStringLiteral("Список правок принят — ход разбора виден в блоке «Правки к версии ") + QString::number(version)
            + QStringLiteral("»"));
}

} // namespace ExpressChangeLists

ExpressChangesDialog::ExpressChangesDialog(int version, bool required, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("express.changesDialog"));
    setWindowTitle(QStringLiteral("Что меняем в версии ") + QString::number(version) + QLatin1Char('?'));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("Опишите или надиктуйте всё, что заказчик хочет поменять после показа: что "
                                            "исправить, что добавить, что убрать, нужны ли новые устройства (планшет, "
                                            "ТВ…). Списком, как есть — можно вставить из письма или заметок. Агент "
                                            "разнесёт это по брифу и спросит только о том, что непонятно."),
                             this);
    intro->setWordWrap(true);
    intro->setMinimumWidth(720);
    layout->addWidget(intro);
    layout->addSpacing(10);
    _field = new QPlainTextEdit(this);
    _field->setObjectName(QStringLiteral("express.changesDialog.text"));
    _field->setPlaceholderText(QStringLiteral("1. Добавить экспорт задач в Excel\n2. Версия для планшета\n3. …"));
    // The height limits follow the font: with a line spacing of 17 pixels the field may be from 17
    // * 10 + 12 = 182 to 17 * 18 + 12 = 318 pixels high.
    const int line = _field->fontMetrics().lineSpacing();
    _field->setMinimumHeight(line * 10 + 12);
    _field->setMaximumHeight(line * 18 + 12);
    // follow() uses _send, which is created further down, so the field's text must not be set
    // between this connection and that point.
    connect(_field, &QPlainTextEdit::textChanged, this, &ExpressChangesDialog::follow);
    layout->addWidget(_field);
    layout->addSpacing(8);
    // create() may return null, in which case the dialog goes without a dictation button.
    if (QWidget *dictation = DictationButtons::create(this, QStringLiteral("Надиктовать"),
                                                      [this](const QString &text) { addDictated(text); }))
        layout->addWidget(dictation, 0, Qt::AlignLeft);
    auto *box = new QDialogButtonBox(this);
    auto *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.changesDialog.cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The skip button has the action role, which does not close a dialog by itself. Its handler
    // clears the result and accepts, and that is how going on without a list differs from
    // cancelling: both leave no text, but the dialog codes differ.
    if (!required) {
        auto *skip = box->addButton(QStringLiteral("Без списка — пусть спросит агент"), QDialogButtonBox::ActionRole);
        skip->setObjectName(QStringLiteral("express.changesDialog.skip"));
        connect(skip, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express-changes.skip"), [this] {
                    _result.clear();
                    accept();
                }));
    }
    // The accept role places the button; the box's accepted() signal is not connected, so the
    // dialog closes through the click handler, which stores the trimmed text first and stays open
    // if nothing is left of it.
    _send = box->addButton(required ? QStringLiteral("Добавить") : QStringLiteral("Начать итерацию"),
                           QDialogButtonBox::AcceptRole);
    _send->setObjectName(QStringLiteral("express.changesDialog.send"));
    connect(_send, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express-changes.send"), [this] {
                _result = _field->toPlainText().trimmed();
                if (!_result.isEmpty())
                    accept();
            }));
    layout->addWidget(box);
    _field->setFocus();
    // Called once by hand because no text change has happened yet; the empty field disables the
    // send button.
    follow();
}

// Puts dictated text on a line of its own: "1. Excel" followed by a dictated "2. TV" becomes two
// lines, and an empty field takes the text as it is. Replacing the text fires textChanged, so
// follow() updates the send button without a call here.
void ExpressChangesDialog::addDictated(const QString &text)
{
    const QString now = _field->toPlainText().trimmed();
    _field->setPlainText(now.isEmpty() ? text : now + QLatin1Char('\n') + text);
    // setPlainText() puts the cursor at the start; moving it to the end lets typing continue after
    // the dictated part.
    _field->moveCursor(QTextCursor::End);
}

void ExpressChangesDialog::follow()
{
    _send->setEnabled(!_field->toPlainText().trimmed().isEmpty());
}

QCoro::Task<std::optional<QString>> showChangesDialog(QWidget *context, int version, bool required)
{
    auto *dialog = new ExpressChangesDialog(version, required, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-changes"));
    // The dialog deletes itself on closing, so its text is copied into a string shared with the
    // callback, and the dialog pointer is not touched after the wait. The cast in the callback
    // matters: result() on a plain QDialog is the integer code, not the text.
    auto result = std::make_shared<QString>();
    auto wait = awaitDialog(dialog,
                            [result](QDialog *d, int) { *result = static_cast<ExpressChangesDialog *>(d)->result(); });
    const DialogEnd end = co_await std::move(wait);
    // Only an accepted dialog yields a value, and that value may be empty. A dialog destroyed
    // before it could end counts as cancelled.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return QString(*result);
}
