/*
 * Draws the interview step of an express version and starts its operations. update() receives the
 * record and the id of the running operation, stores that id, and turns the facts into keyed items
 * for an upper and a lower column, with up to three blocks from setBlocks() between them. An item
 * carries a stamp of what it shows, so unchanged rows keep their widgets. Operations go through
 * run() to the host's act callback with an id, a task factory and a success text; the same id,
 * passed back as `busy`, marks the matching button. Clarifications and sources open dialogs in
 * guarded coroutines, since the step may be destroyed while they wait.
 */
#include "ui/express/express_interview_step.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/telemetry_watch.h"
#include "ui/express/express_audit_block.h"
#include "ui/express/express_audit_critic.h"
#include "ui/shell/busy_ring.h"
#include "ui/wizard/wizard_keyed.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Texts here come largely from the interview and the agent, so the label is forced to plain text:
// a "<b>" in an answer is shown as typed.
QLabel *line(const QString &s, int size, const QColor &color = {}, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(s, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *secondary(const QString &s)
{
    return line(s, 12, NolvaTokens::current().muted());
}

QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()), QString::number(alpha));
}

// One colour drives the whole banner: full strength for the text, 8% for the background and 35%
// for the border, so a caller picks only red or amber.
QLabel *banner(const QString &s, const QColor &color, const QString &objectName)
{
    auto *l = line(s, 13, color);
    l->setObjectName(objectName);
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                    "padding: 8px; }")
                         .arg(NolvaTokens::css(color), rgba(color, 0.08), rgba(color, 0.35)));
    return l;
}

// The keys must match those of the record's matrix, and they also end the object names of the
// matrix rows. The list gives the rows their fixed order, which a QHash could not.
const QList<QPair<QString, QString>> &topics()
{
    static const QList<QPair<QString, QString>> t{
        {QStringLiteral("goal"), QStringLiteral("Цель и эффект")},
        {QStringLiteral("users"), QStringLiteral("Пользователи")},
        {QStringLiteral("scenario"), QStringLiteral("Сценарий")},
        {QStringLiteral("result"), QStringLiteral("Ожидаемый результат")},
        {QStringLiteral("data"), QStringLiteral("Данные")},
        {QStringLiteral("rights"), QStringLiteral("Права")},
        {QStringLiteral("integrations"), QStringLiteral("Интеграции")},
        {QStringLiteral("platforms"), QStringLiteral("Платформы")},
        {QStringLiteral("scope"), QStringLiteral("Границы версии")},
        {QStringLiteral("acceptance"), QStringLiteral("Приёмка")},
    };
    return t;
}

// Any state not named here, an empty one included, reads as open, so an unknown value is never
// shown as confirmed.
QString matrixState(const QString &state)
{
    if (state == QLatin1String("confirmed"))
        return QStringLiteral("Подтверждено");
    if (state == QLatin1String("assumed"))
        return QStringLiteral("Допущение принято");
    if (state == QLatin1String("review"))
        return QStringLiteral("Требует пересмотра");
    if (state == QLatin1String("inapplicable"))
        return QStringLiteral("Неприменимо");
    return QStringLiteral("Открыто");
}

// This and the next three are free coroutines with parameters by value, so the strings live in the
// coroutine frame. The lambdas given to run() merely call them and return the task; their captures
// need not outlive that call.
QCoro::Task<void> retry(QString project, QString session)
{
    auto t = ExpressStepsViewState::of(project)->retryInterviewStep(session);
    co_await std::move(t);
}

QCoro::Task<void> message(QString project, QString text, QString session)
{
    auto t = ExpressStepsViewState::of(project)->addMessage(text, session);
    co_await std::move(t);
}

QCoro::Task<void> rebuildBrief(QString project)
{
    auto t = ExpressStepsViewState::of(project)->rebuildBrief();
    co_await std::move(t);
}

QCoro::Task<void> drafts(QString project)
{
    auto t = ExpressStepsViewState::of(project)->writeDrafts();
    co_await std::move(t);
}

} // namespace

// The two keyed columns take positions 0 and 1 of the layout. setBlocks() relies on the upper one
// being at 0 when it inserts from position 1.
ExpressInterviewStep::ExpressInterviewStep(Host host, QWidget *parent) : QWidget(parent), _host(std::move(host))
{
    setObjectName(QStringLiteral("express.interview"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(10);
    _top = new KeyedColumn(nullptr, 8, this);
    _top->setObjectName(QStringLiteral("express.interview.top"));
    _bottom = new KeyedColumn(nullptr, 8, this);
    _bottom->setObjectName(QStringLiteral("express.interview.bottom"));
    _column->addWidget(_top);
    _column->addWidget(_bottom);
}

// Any of the three may be null. The layout makes the given widgets children of this step, and they
// stay hidden until an update() shows them.
void ExpressInterviewStep::setBlocks(QWidget *changes, ExpressAuditBlock *audit, ExpressCriticBlock *critic)
{
    // Top, the placed blocks, bottom; a block that does not apply is hidden.
    int at = 1;
    for (QWidget *w : {changes, static_cast<QWidget *>(audit), static_cast<QWidget *>(critic)})
        if (w) {
            // The position advances only for a block that exists, so no gap is left: without
            // `changes`, the audit goes to 1 and the critic to 2, and the lower column moves down
            // behind them.
            _column->insertWidget(at++, w);
            w->hide();
        }
    _changes = changes;
    _audit = audit;
    _critic = critic;
}

void ExpressInterviewStep::setAddChangeList(std::function<void()> action)
{
    _host.addChangeList = std::move(action);
}

QString ExpressInterviewStep::clarificationHint(const QString &missing)
{
    return missing.isEmpty() ? QStringLiteral("Запишите, что сказал заказчик")
                             : QStringLiteral("Что удалось уточнить: ") + missing;
}

// Without a stage there is only the general sentence, with no time and no remark about slowness.
// With one, 125 elapsed seconds become "прошло 2 мин 5 с."
QString ExpressInterviewStep::thinkingText(const QString &stage, qint64 elapsed, bool slow)
{
    if (stage.isEmpty())
        return QStringLiteral("Агент разбирает материалы и готовит следующие вопросы…");
    const qint64 minutes = elapsed / 60;
    // The remainder takes the sign of `elapsed` in C++, so the correction below keeps the seconds
    // part within 0 to 59.
    qint64 seconds = elapsed % 60;
    if (seconds < 0)
        seconds += 60;
    QString s
        = stage + QStringLiteral(" · прошло %1 мин %2 с.").arg(QString::number(minutes), QString::number(seconds));
    if (slow)
        s += QStringLiteral(" Это дольше обычного. Ответы сохранены, можно добавить уточнение.");
    return s;
}

// Names the prompts behind the interview and the brief. The order comes from `keys`, not from the
// record, and a key without a prompt is left out. An interview prompt with number 4 and a blank
// title gives "интервью v4".
QString ExpressInterviewStep::promptLine(const ExpressInterviewFacts &interview)
{
    const QList<QPair<QString, QString>> keys{{QStringLiteral("interview.express"), QStringLiteral("интервью")},
                                              {QStringLiteral("express.brief"), QStringLiteral("бриф")}};
    QStringList parts;
    for (const auto &[key, word] : keys) {
        // The scan has no break on purpose of the result: when a key occurs several times, the
        // last entry in the list wins.
        std::optional<ExpressPrompt> last;
        for (const ExpressPrompt &p : interview.prompts)
            if (p.key == key)
                last = p;
        if (!last)
            continue;
        QString part = word + QStringLiteral(" v") + last->number;
        if (const QString title = last->title.trimmed(); !title.isEmpty())
            part += QStringLiteral(" «") + title + QStringLiteral("»");
        parts << part;
    }
    return parts.join(QStringLiteral(" · "));
}

// Without an act callback the request is dropped silently. The id should equal the operationId of
// the button that starts it, because operationButton() compares that id with `_busy` to place the
// ring.
void ExpressInterviewStep::run(const QString &id, std::function<QCoro::Task<void>()> operation, const QString &done)
{
    if (_host.act)
        _host.act(id, std::move(operation), done);
}

// Returns either the bare button or a row holding a ring and the button, so callers must treat the
// result as a plain QWidget. An empty clickId derives the button's id from its label and leaves
// the click without a telemetry id.
QWidget *ExpressInterviewStep::operationButton(const QString &label, const QString &clickId, const QString &operationId,
                                               bool filled, std::function<void()> action)
{
    auto *b = build::button(filled ? build::Button::Filled : build::Button::Outlined, label,
                            clickId.isEmpty() ? QStringLiteral("express.interview.") + label : clickId);
    // Any running operation disables the button, not just its own, which keeps a second one from
    // being started here. An empty action, such as a change list callback the host did not give,
    // also leaves it disabled.
    b->setEnabled(_busy.isEmpty() && bool(action));
    if (action) {
        // The button belongs to the body the next update replaces.
        auto queued = [this, action] { QMetaObject::invokeMethod(this, action, Qt::QueuedConnection); };
        if (clickId.isEmpty())
            connect(b, &QPushButton::clicked, this, queued);
        else
            connect(b, &QPushButton::clicked, this, Telemetry::on(clickId, queued));
    }
    // The check for an empty operationId matters: when nothing runs `_busy` is empty too, and the
    // two would otherwise compare equal and show a ring.
    if (!operationId.isEmpty() && _busy == operationId) {
        auto *ring = new BusyRing(16);
        ring->setObjectName(b->objectName() + QStringLiteral(".busy"));
        ring->setColor(NolvaTokens::current().primary());
        return Row(4).add(ring).add(b).widget();
    }
    return b;
}

void ExpressInterviewStep::update(const ExpressRecord &record, const QString &busy)
{
    // Must come before the items are built: their stamps and buttons read `_busy`, and a stale
    // value would leave buttons enabled or disabled wrongly.
    _busy = busy;
    const int number = record.version.number;
    // Items keep their widgets while what they show is the same, so a
    // button under the pointer lives through an update.
    _top->update(topItems(record));
    // The change list block and the audit apply from version 2 on; a first version has nothing to
    // compare with a previous one.
    if (_changes)
        _changes->setVisible(number > 1);
    if (_audit) {
        if (number > 1) {
            QStringList ids;
            for (const ExpressChangeList &l : record.changeLists)
                ids << l.id;
            // The audit gets the ids of the record's change lists in their stored order, along
            // with the running operation.
            _audit->update(record.version.techAudit, ids, busy);
        } else {
            _audit->hide();
        }
    }
    // Unlike the audit, the critic block is updated for every version number.
    if (_critic)
        _critic->update(record.critic, busy);
    _bottom->update(bottomItems(record));
}

// Describes rows rather than creating them: the widgets come from the builder functions that the
// column calls. The builders capture copies of the facts, not references into `record`, so they do
// not depend on how long the caller keeps it.
QList<KeyedItem> ExpressInterviewStep::topItems(const ExpressRecord &record)
{
    QList<KeyedItem> items;
    const ExpressInterviewFacts &interview = record.interview;
    const QString agentState = interview.agentState;
    const QString stage = interview.agentStage;
    const qint64 elapsed = interview.agentElapsed;
    const bool slow = interview.agentSlow;
    const QString session = interview.sessionId;
    const QString missing = interview.missingForDesign.join(QStringLiteral(", "));
    const qint64 open = interview.openQuestions;
    // True only when no question is left that could fill the gap. With 0 open questions and goal
    // and data missing, `missing` is "goal, data" and this holds; with 2 open questions it does
    // not.
    const bool nothingOpenButMissing = open == 0 && !missing.isEmpty();
    const bool thinking = agentState == QLatin1String("thinking");

    QString status
        = QStringLiteral("Темы: %1 из %2").arg(QString::number(interview.done), QString::number(interview.total));
    if (open > 0)
        status += QStringLiteral(" · вопросов ждут ответа: %1").arg(open);
    if (interview.readyForDesign)
        status += QStringLiteral(" · для макета хватает");
    // The stamp is a constant, so the label is kept across updates. That is why the builder starts
    // with empty text and the last function writes the current status each time.
    items << KeyedItem{QStringLiteral("status"), QByteArray("label"),
                       [] {
                           auto *statusLine = line(QString(), 13);
                           statusLine->setObjectName(QStringLiteral("express.interview.status"));
                           return statusLine;
                       },
                       [status](QWidget *w) { static_cast<QLabel *>(w)->setText(status); }};

    // An empty matrix gives a null widget, so no empty fold appears before the first entries
    // exist.
    const QHash<QString, ExpressMatrixEntry> matrixMap = interview.matrix;
    items << KeyedItem{QStringLiteral("matrix"), Stamp().record(matrixMap),
                       [this, matrixMap]() -> QWidget * { return matrixMap.isEmpty() ? nullptr : matrix(matrixMap); }};

    // This item exists only while the agent thinks. Its elapsed time changes often, so the stamp
    // is constant here too: the ring and the label stay, and just the text is replaced.
    if (thinking)
        items << KeyedItem{QStringLiteral("thinking"), QByteArray("row"),
                           [] {
                               auto *ring = new BusyRing(14);
                               ring->setColor(NolvaTokens::current().primary());
                               auto *t = line(QString(), 13);
                               t->setObjectName(QStringLiteral("express.interview.thinking"));
                               return Row(8).add(ring, 0, Qt::AlignTop).add(t, 1).widget();
                           },
                           [text = thinkingText(stage, elapsed, slow)](QWidget *w) {
                               // The item's widget is the whole row, so the label is found by its
                               // object name; renaming it in the builder alone would stop the
                               // clock.
                               if (auto *t = w->findChild<QLabel *>(QStringLiteral("express.interview.thinking")))
                                   t->setText(text);
                           }};

    // The fallback depends on whether an error was given, not on its text: an error given as an
    // empty string stays empty.
    const QString error = interview.agentErrorGiven ? interview.agentError : QStringLiteral("неизвестная ошибка");
    // `_busy` is part of the stamp because the buttons in these rows depend on it. Stage and
    // elapsed time are left out: only the thinking row shows them, and including them would
    // rebuild the buttons with every tick of the clock.
    const Stamp agentStamp
        = Stamp().add(agentState).add(error).add(session).add(missing).add(slow).add(nothingOpenButMissing).add(_busy);
    items << KeyedItem{
        QStringLiteral("agent"), agentStamp,
        [this, agentState, error, session, missing, slow, nothingOpenButMissing, thinking]() -> QWidget * {
            // The warning about missing topics is held back while the agent thinks, because its
            // next questions may still cover them.
            return agentRows(agentState, error, session, missing, slow, nothingOpenButMissing && !thinking);
        }};

    const QList<ExpressTopic> topicList = interview.topics;
    items << KeyedItem{
        QStringLiteral("topics"), Stamp().record(topicList), [topicList]() -> QWidget * {
            if (topicList.isEmpty())
                return nullptr;
            const NolvaTokens tokens = NolvaTokens::current();
            auto *chips = new QWidget;
            chips->setObjectName(QStringLiteral("express.interview.topics"));
            auto *flow = new FlowLayout(chips, 6, 6);
            flow->setContentsMargins(0, 0, 0, 0);
            for (const ExpressTopic &t : topicList) {
                const bool covered = t.covered;
                // The mark and the tooltip repeat what the colour says, so a covered topic can be
                // told from an open one without relying on green and grey.
                auto *chip = new QLabel((covered ? QStringLiteral("✓ ") : QStringLiteral("… ")) + t.title);
                chip->setTextFormat(Qt::PlainText);
                chip->setObjectName(QStringLiteral("express.interview.topic"));
                chip->setFont(build::font(TextStyle::LabelMedium, 12));
                chip->setToolTip(covered ? QStringLiteral("Тему обсудили") : QStringLiteral("Тема ещё не закрыта"));
                const QColor c = covered ? NolvaTokens::green() : tokens.muted();
                chip->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 8px; "
                                                   "padding: 2px 8px; }")
                                        .arg(NolvaTokens::css(c), NolvaTokens::css(tokens.border())));
                flow->addWidget(chip);
            }
            return chips;
        }};

    const QString briefState = record.version.briefState;
    const QString reason = record.version.briefReason;
    // Only a failed or a retrying brief has something to say here; any other state gives no row.
    items << KeyedItem{
        QStringLiteral("brief"), Stamp().add(briefState).add(reason), [briefState, reason]() -> QWidget * {
            if (briefState == QLatin1String("failed"))
                return banner(QStringLiteral("Не удалось собрать бриф. ") + reason, NolvaTokens::red(),
                              QStringLiteral("express.interview.brief_failed"));
            if (briefState == QLatin1String("retrying"))
                return line(QStringLiteral("Материалы обновились. Готовлю бриф по последним ответам."), 13);
            return nullptr;
        }};
    // The stamp covers all that basis() reads: whether the basis is tracked, its items and the
    // prompts. A new fact used there has to be added here, or the row would keep its old content.
    items << KeyedItem{QStringLiteral("basis"),
                       Stamp().add(interview.basisTracked).record(interview.basis).record(interview.prompts),
                       [this, interview] { return basis(interview); }};
    return items;
}

// Combines three separate reasons to speak up: a stopped agent, topics still missing, and a slow
// agent in a session that can take a clarification. They may appear together, in that order.
QWidget *ExpressInterviewStep::agentRows(const QString &agentState, const QString &error, const QString &session,
                                         const QString &missing, bool slow, bool missingShown)
{
    // An idle agent with a session, nothing missing and no delay needs no rows, so null is
    // returned. Slowness alone counts only with a session, since a clarification has to be sent to
    // one.
    if (agentState != QLatin1String("failed") && !missingShown && (session.isEmpty() || !slow))
        return nullptr;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString project = _host.project;
    if (agentState == QLatin1String("failed")) {
        column->addWidget(banner(QStringLiteral("Агент интервью остановился: ") + error, NolvaTokens::red(),
                                 QStringLiteral("express.interview.failed")));
        // Shares the operation id "retry" with the button for rereading answers below. One needs
        // the state "failed" and the other "idle", so the two are never drawn together and one
        // ring is enough.
        column->addWidget(operationButton(QStringLiteral("Продолжить интервью"),
                                          QStringLiteral("express.interview.retry"), QStringLiteral("retry"), false,
                                          [this, project, session] {
                                              run(
                                                  QStringLiteral("retry"),
                                                  [project, session] { return retry(project, session); },
                                                  QStringLiteral("Агент продолжил интервью"));
                                          }),
                          0, Qt::AlignLeft);
    }
    if (missingShown)
        column->addWidget(
            banner(QStringLiteral("Открытых вопросов нет, но для прототипа ещё нужны: ") + missing
                       + QStringLiteral(". Добавьте уточнение по этим темам или попросите агента перечитать "
                                        "ответы."),
                   NolvaTokens::amber(), QStringLiteral("express.interview.missing")));
    // Without a session there is nothing to attach a clarification to, so the row is omitted even
    // when topics are missing.
    if (!session.isEmpty() && (slow || missingShown)) {
        Row row(8);
        auto *clarifyButton = build::button(build::Button::Outlined, QStringLiteral("Ввести уточнение"),
                                            QStringLiteral("express.interview.clarify"));
        clarifyButton->setEnabled(_busy.isEmpty());
        // The click opens a dialog first, so it does not go through run(); the operation starts
        // only after text has been entered.
        connect(clarifyButton, &QPushButton::clicked, this, [this, session, missing] {
            detach(clarify(session, missing), this, QStringLiteral("interview clarification"));
        });
        row.add(clarifyButton);
        // Rereading is offered to an idle agent only. A slow agent that is still thinking gets
        // just the clarification button.
        if (agentState == QLatin1String("idle")) {
            row.add(operationButton(QStringLiteral("Перечитать ответы"), QString(), QStringLiteral("retry"), false,
                                    [this, project, session] {
                                        run(
                                            QStringLiteral("retry"),
                                            [project, session] { return retry(project, session); },
                                            QStringLiteral("Агент перечитывает ответы"));
                                    }));
        }
        row.stretch();
        column->addLayout(row.layout());
    }
    return box;
}

// Draws the ten topics under a fold. Opening it changes the existing widgets directly, so it needs
// neither a new stamp nor an update().
QWidget *ExpressInterviewStep::matrix(const QHash<QString, ExpressMatrixEntry> &entries)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("express.interview.matrix"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *head = new QToolButton;
    head->setObjectName(QStringLiteral("express.interview.matrix.toggle"));
    head->setText(QStringLiteral("Основания для перехода"));
    head->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    head->setArrowType(_matrixOpen ? Qt::DownArrow : Qt::RightArrow);
    head->setAutoRaise(true);
    head->setFont(build::font(TextStyle::TitleSmall, 13, QFont::DemiBold));
    column->addWidget(head, 0, Qt::AlignLeft);
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("express.interview.matrix.rows"));
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(8, 0, 0, 0);
    rowsColumn->setSpacing(6);
    // Walks the fixed topic list, not the hash: the order is stable, and entries under other keys
    // are not drawn.
    for (const auto &[key, label] : topics()) {
        // A topic missing from the hash gets a default entry instead of being skipped, so gaps in
        // the matrix remain visible as rows.
        const ExpressMatrixEntry entry = entries.value(key);
        auto *title = line(label + QStringLiteral(" · ") + matrixState(entry.state), 13, {}, QFont::DemiBold);
        title->setObjectName(QStringLiteral("express.interview.matrix.") + key);
        auto *value = line(entry.value, 13);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setVisible(!value->text().isEmpty());
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(title);
        texts->addWidget(value);
        Row row(8);
        row.add(texts, 1);
        const QString source = entry.source;
        // The button appears only for an entry with a source reference. The reference is copied
        // into the handler, since `entry` ends with this loop pass.
        if (!source.isEmpty()) {
            auto *open = build::button(build::Button::Text, QStringLiteral("Источник"),
                                       QStringLiteral("express.interview.source.") + key);
            connect(open, &QPushButton::clicked, this,
                    [this, source] { detach(openSource(source), this, QStringLiteral("interview source")); });
            row.add(open, 0, Qt::AlignTop);
        }
        rowsColumn->addLayout(row.layout());
    }
    rows->setVisible(_matrixOpen);
    column->addWidget(rows);
    connect(head, &QToolButton::clicked, this, [this, head, rows] {
        // The fold state is kept in the step, not in the button, so a matrix rebuilt after new
        // answers opens the way the user left it.
        _matrixOpen = !_matrixOpen;
        head->setArrowType(_matrixOpen ? Qt::DownArrow : Qt::RightArrow);
        rows->setVisible(_matrixOpen);
    });
    return box;
}

// Always returns a box, even an empty one, because the basis line and the prompt line are decided
// independently.
QWidget *ExpressInterviewStep::basis(const ExpressInterviewFacts &interview)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("express.interview.basis"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const NolvaTokens tokens = NolvaTokens::current();
    const QList<ExpressBasisItem> &items = interview.basis;
    if (interview.basisTracked && !items.isEmpty()) {
        auto *rowWidget = new QWidget;
        auto *flow = new FlowLayout(rowWidget, 6, 4);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->addWidget(line(QStringLiteral("Основа:"), 13, {}, QFont::Bold));
        // Set when the goal or the current operation has no value. Other unknown items are drawn
        // with a dash but do not turn the conclusion into a warning.
        bool gap = false;
        for (int i = 0; i < items.size(); ++i) {
            const ExpressBasisItem &item = items[i];
            if (i > 0)
                flow->addWidget(line(QStringLiteral("·"), 13, tokens.muted()));
            const QString value = item.value;
            const bool known = !value.isEmpty();
            auto *part = line(item.title + (known ? QStringLiteral(" ✓") : QStringLiteral(" —")), 13,
                              known ? NolvaTokens::green() : tokens.muted());
            part->setObjectName(QStringLiteral("express.interview.basis.item"));
            // Without wrapping, the flow layout moves a whole item to the next row instead of
            // breaking its title and mark apart.
            part->setWordWrap(false);
            part->setToolTip(known ? value : QStringLiteral("ещё не выяснено"));
            flow->addWidget(part);
            const QString key = item.key;
            // For example, a known goal with an empty "operation" gives the amber line about a
            // hypothesis, while an empty item under another key, with both of these known, still
            // gives the calm one.
            if (!known && (key == QLatin1String("goal") || key == QLatin1String("operation")))
                gap = true;
        }
        column->addWidget(rowWidget);
        if (gap)
            column->addWidget(line(QStringLiteral("Без цели и текущего процесса бриф будет гипотезой — выясните их в "
                                                  "интервью."),
                                   12, NolvaTokens::amber()));
        else
            column->addWidget(
                secondary(QStringLiteral("Цель и текущий процесс выяснены: бриф опирается на них, а не на гипотезу.")));
    }
    // Shown even when the basis is not tracked; with neither of the two prompt kinds in the record
    // the line is left out.
    if (const QString prompts = promptLine(interview); !prompts.isEmpty())
        column->addWidget(secondary(QStringLiteral("Промпты: ") + prompts));
    return box;
}

QList<KeyedItem> ExpressInterviewStep::bottomItems(const ExpressRecord &record)
{
    QList<KeyedItem> items;
    const int number = record.version.number;
    // A change list can be added only from version 2 on and only while that version is still in
    // its interview state.
    const bool changes = number > 1 && record.version.state == QLatin1String("interview");
    items << fixedItem(QStringLiteral("defaults"), [] {
        return secondary(QStringLiteral("У каждого вопроса есть умолчание: не ответили — команда идёт с ним, а "
                                        "заказчик увидит его в брифе в разделе «Решения по умолчанию»."));
    });
    // Stamps `number < 2` instead of the number, so moving from version 2 to 3 does not rebuild
    // the row by itself. Callbacks cannot be compared, so just their presence is stamped; giving
    // the host a missing one rebuilds the row at the next update.
    const Stamp buttonsStamp
        = Stamp().add(number < 2).add(changes).add(_busy).add(bool(_host.addChangeList)).add(bool(_host.openInterview));
    items << KeyedItem{QStringLiteral("buttons"), buttonsStamp, [this, number, changes] {
                           auto *buttons = new QWidget;
                           auto *flow = new FlowLayout(buttons, 8, 6);
                           flow->setContentsMargins(0, 0, 0, 0);
                           if (changes)
                               flow->addWidget(operationButton(QStringLiteral("Добавить список правок"),
                                                               QStringLiteral("express.interview.changes"),
                                                               QStringLiteral("changes"), true, _host.addChangeList));
                           // The first version makes the interview the main, filled button. Later
                           // versions outline it, leaving the emphasis to the change list button
                           // when that is drawn.
                           auto *open = build::button(number < 2 ? build::Button::Filled : build::Button::Outlined,
                                                      number < 2 ? QStringLiteral("Открыть интервью")
                                                                 : QStringLiteral("Интервью по правкам"),
                                                      QStringLiteral("express.interview.open"));
                           // Depends on the callback alone and not on `_busy`, so the interview
                           // can be opened while an operation runs.
                           open->setEnabled(bool(_host.openInterview));
                           if (_host.openInterview)
                               connect(open, &QPushButton::clicked, this,
                                       Telemetry::on(QStringLiteral("express.interview.open"), _host.openInterview));
                           flow->addWidget(open);
                           const QString project = _host.project;
                           // The id "brief" is given twice, to the button for its ring and to
                           // run() for the operation; the two must stay equal. The drafts button
                           // below follows the same pattern with "drafts".
                           flow->addWidget(operationButton(
                               QStringLiteral("Пересобрать бриф"), QStringLiteral("express.brief.rebuild"),
                               QStringLiteral("brief"), false, [this, project] {
                                   run(
                                       QStringLiteral("brief"), [project] { return rebuildBrief(project); },
                                       QStringLiteral("Бриф пересобирается по интервью — появится справа"));
                               }));
                           flow->addWidget(operationButton(
                               QStringLiteral("Черновики BRD/FRS/SRS"), QStringLiteral("express.brief.drafts"),
                               QStringLiteral("drafts"), false, [this, project] {
                                   run(
                                       QStringLiteral("drafts"), [project] { return drafts(project); },
                                       QStringLiteral("BRD, FRS и SRS собираются черновиками — во «Файлах», папка "
                                                      "«Экспресс»"));
                               }));
                           return buttons;
                       }};

    QStringList draftParts;
    for (const ExpressDraft &d : record.drafts) {
        // Building takes precedence over failed, and both over the version, so a rebuild hides the
        // result of the previous attempt until it ends.
        QString state;
        if (d.building)
            state = QStringLiteral("собирается");
        else if (d.failed)
            state = QStringLiteral("не собрался");
        else
            state = QStringLiteral("v") + d.version;
        // A "brd" draft of version 2 and an "frs" draft being built give "BRD: v2 · FRS:
        // собирается" once joined.
        draftParts << d.type.toUpper() + QStringLiteral(": ") + state;
    }
    const QString draftsText = draftParts.join(QStringLiteral(" · "));
    // The joined text is itself the stamp, since it is everything the row shows. No drafts means
    // an empty text and no row.
    items << KeyedItem{QStringLiteral("drafts"), Stamp().add(draftsText), [draftsText]() -> QWidget * {
                           if (draftsText.isEmpty())
                               return nullptr;
                           auto *draftsLine = secondary(draftsText);
                           draftsLine->setObjectName(QStringLiteral("express.interview.drafts"));
                           return draftsLine;
                       }};
    return items;
}

// Asks for the text first and sends it as an operation afterwards. The arguments are taken by
// value because they are needed again after the dialog closes, when the row that held the button
// may have been rebuilt.
QCoro::Task<void> ExpressInterviewStep::clarify(QString session, QString missing)
{
    const CoGuard guard(this);
    // The parent is the step, not the button's row, so an update that replaces the row leaves the
    // open dialog alone.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("interview-clarification"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Уточнение для интервью"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->addWidget(build::label(QStringLiteral("Уточнение для интервью"), TextStyle::TitleLarge));
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("interview-clarification.text"));
    edit->setPlaceholderText(clarificationHint(missing));
    // The field grows between 3 and 8 text lines plus 12 pixels: with a line spacing of 16 that is
    // 60 to 140 pixels. Taking the spacing from the font keeps this right for other text sizes.
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(3 * lineHeight + 12);
    edit->setMaximumHeight(8 * lineHeight + 12);
    column->addWidget(edit);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"),
                                 QStringLiteral("interview-clarification.cancel"));
    auto *save = build::button(build::Button::Filled, QStringLiteral("Сохранить"),
                               QStringLiteral("interview-clarification.save"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addLayout(Row(8).stretch().add(cancel).add(save).layout());
    dialog->setMinimumWidth(480);
    edit->setFocus();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("interview-clarification"));
    // Lives in the coroutine frame, so it can be read after the dialog has deleted itself. It is
    // filled only on acceptance.
    QString typed;
    auto waiting = awaitDialog(dialog, [&typed, edit](QDialog *, int code) {
        if (code == QDialog::Accepted)
            typed = edit->toPlainText().trimmed();
    });
    const DialogEnd end = co_await guard(waiting);
    // One test covers both a cancel and a save with nothing but spaces, since either leaves
    // `typed` empty; no blank message is sent.
    if (end.deleted || typed.isEmpty())
        co_return;
    const QString project = _host.project;
    run(
        QStringLiteral("clarify"), [project, typed, session] { return message(project, typed, session); },
        QStringLiteral("Уточнение сохранено в интервью"));
}

// Loads the source before creating a dialog, so a failed load reports through the host and opens
// nothing.
QCoro::Task<void> ExpressInterviewStep::openSource(QString reference)
{
    const CoGuard guard(this);
    InterviewSource source;
    try {
        auto t = ExpressStepsViewState::of(_host.project)->source(reference);
        source = co_await guard(t);
    } catch (...) {
        const CaughtError caught = CaughtError::fromException(std::current_exception());
        // The step may have been destroyed during the load, so this check comes before `_host`, a
        // member, is touched. The error text is taken first, while the exception is still current.
        guard.check();
        if (_host.setError)
            _host.setError(caught.text);
        co_return;
    }
    guard.check();
    // Falls back from the title to the author and then to a fixed heading, so the window is never
    // left unnamed.
    QString title = source.title;
    if (title.isEmpty())
        title = source.author;
    if (title.isEmpty())
        title = QStringLiteral("Источник решения");
    // The text comes first, then `contentMd`, and at last the reference itself, so that a source
    // without content still shows what was referred to.
    QString body = source.text;
    if (body.isEmpty())
        body = source.contentMd;
    if (body.isEmpty())
        body = reference;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("interview-source"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleLarge, {}, true));
    auto *scroll = new QScrollArea;
    // The body goes into a plain text label, so markup in `contentMd` appears as its raw
    // characters.
    auto *content = line(body, 13);
    content->setObjectName(QStringLiteral("interview-source.text"));
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The fixed width makes long text grow downwards and scroll vertically. The scroll area's
    // minimum of 680 leaves 30 pixels for its frame and scroll bar.
    content->setFixedWidth(650);
    scroll->setWidget(content);
    scroll->setWidgetResizable(false);
    scroll->setMinimumWidth(680);
    column->addWidget(scroll);
    auto *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("interview-source.close"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addLayout(Row(8).stretch().add(close).layout());
    TelemetryWatch::nameDialog(dialog, QStringLiteral("interview-source"));
    // The result is not used, as closing is the only outcome; waiting keeps the coroutine alive
    // for as long as the dialog is open.
    auto waiting = awaitDialog(dialog);
    co_await guard(waiting);
}
