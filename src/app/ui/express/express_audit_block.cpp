/*
 * Draws the technical audit box and keeps the user's picks between redraws. When the inputs of
 * update change, the whole body is replaced, and fill picks one view, tested in this order:
 * running, not covering the current lists, failed, decisions per change, nothing to decide. Radio
 * presses write only to _choice, which the accept button hands to the host as it stands at the
 * press. Starting an audit and accepting decisions go out through the actions, and their outcome
 * shows here only once a later update brings new inputs.
 */
#include "ui/express/express_audit_block.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/shell/busy_ring.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

namespace {

QLabel *line(const QString &s, int size, const QColor &color = {}, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(s, build::font(TextStyle::BodyMedium, size, weight), color, true);
    // Summaries, impacts and error texts from the audit pass through here. QLabel guesses the
    // format by default, so without this a text holding "<b>" could be rendered as markup instead
    // of being shown as written.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *secondary(const QString &s)
{
    return line(s, 12, NolvaTokens::current().muted());
}

// Anything but low and high gets amber: medium, an empty value and a level unknown here.
QColor riskColor(const QString &risk)
{
    if (risk == QLatin1String("low"))
        return NolvaTokens::green();
    if (risk == QLatin1String("high"))
        return NolvaTokens::red();
    return NolvaTokens::amber();
}

// Style sheet form of a colour, with alpha as a fraction; the alpha inside c is ignored. Pure red
// with 0.35 gives "rgba(255, 0, 0, 0.35)".
QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()), QString::number(alpha));
}

} // namespace

ExpressAuditBlock::ExpressAuditBlock(Actions actions, QWidget *parent) : QFrame(parent), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("express.audit"));
    // The dot of the object name has to be escaped in the selector, otherwise the style sheet
    // reads ".audit" as a class. The id also keeps the background off child labels, which are
    // QFrames too.
    setStyleSheet(QStringLiteral("QFrame#express\\.audit { background: %1; border-radius: 10px; }")
                      .arg(rgba(NolvaTokens::amber(), 0.06)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    // The heading sits in the outer layout, outside _body, so rebuilds leave it alone.
    column->addWidget(line(QStringLiteral("Технический аудит"), 14, {}, QFont::Bold));
    setVisible(false);
}

// A level unknown here is shown as the raw value, so the item's risk label still says something.
QString ExpressAuditBlock::riskLabel(const QString &risk)
{
    if (risk == QLatin1String("low"))
        return QStringLiteral("риск низкий");
    if (risk == QLatin1String("medium"))
        return QStringLiteral("риск средний");
    if (risk == QLatin1String("high"))
        return QStringLiteral("риск высокий");
    return risk;
}

// An unknown or missing size gives an empty text, and item() then leaves the effort out of the
// option's title.
QString ExpressAuditBlock::effortLabel(const QString &effort)
{
    if (effort == QLatin1String("S"))
        return QStringLiteral("часы");
    if (effort == QLatin1String("M"))
        return QStringLiteral("день-два");
    if (effort == QLatin1String("L"))
        return QStringLiteral("неделя");
    if (effort == QLatin1String("XL"))
        return QStringLiteral("переписать компонент");
    return {};
}

// Compares the two sets of list ids, whatever their order. With audit.lists {a, b}: listIds {a, b}
// is current, {a, b, c} is stale because c is not covered, and {a} is stale because the sizes
// differ, 2 against 1. The ids in listIds must be distinct, as their plain count is compared with
// the size of a set.
bool ExpressAuditBlock::stale(const ExpressAudit &audit, const QStringList &listIds)
{
    const QString &state = audit.state;
    // A running audit is left to finish: its progress stays on show even when the lists have
    // changed meanwhile.
    if (state == QLatin1String("running"))
        return false;
    // An empty state means that no audit was made; fill words its note differently for this case.
    if (state.isEmpty())
        return true;
    QSet<QString> covered;
    for (const QString &id : audit.lists)
        covered.insert(id);
    for (const QString &id : listIds)
        if (!covered.contains(id))
            return true;
    // Each current list is covered at this point, so a difference in size means the audit also
    // covered a list that is no longer there.
    return covered.size() != listIds.size();
}

void ExpressAuditBlock::update(const ExpressAudit &audit, const QStringList &listIds, const QString &busy)
{
    // The same inputs keep the body (and a press on its buttons).
    if (_body && audit == _audit && listIds == _listIds && busy == _busy) {
        // Visibility is set again even when the body is kept, by the same rule as in fill.
        setVisible(!(_audit.state.isEmpty() && _listIds.isEmpty()));
        return;
    }
    _audit = audit;
    _listIds = listIds;
    _busy = busy;
    rebuild();
}

// The change runs from the event loop, after the click handler has returned. With this block as
// the context object, Qt drops the queued call if the block is destroyed first.
void ExpressAuditBlock::later(std::function<void()> change)
{
    // The pressed button belongs to the body being replaced.
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void ExpressAuditBlock::rebuild()
{
    if (_body) {
        // deleteLater waits for the event loop, so the old body is hidden now; otherwise both
        // bodies would take up room in the layout until then.
        _body->hide();
        _body->deleteLater();
    }
    // Has no parent while it is being filled; addWidget below hands it to the block.
    _body = new QWidget;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    fill(column);
    // Added when complete, so a shown box shows all of it at once.
    static_cast<QVBoxLayout *>(layout())->addWidget(_body);
    _body->show();
}

void ExpressAuditBlock::fill(QVBoxLayout *column)
{
    const QString state = _audit.state;
    // Hidden only when there is neither an audit nor a list. An empty state with one list id still
    // shows the box, with the note and the button for a first audit.
    setVisible(!(state.isEmpty() && _listIds.isEmpty()));
    if (state == QLatin1String("running")) {
        auto *ring = new BusyRing(14);
        ring->setColor(NolvaTokens::current().primary());
        auto *running
            = line(QStringLiteral("Архитектор ищет правки, которые меняют состав, стек или платформы, и готовит "
                                  "варианты с ценой. Обычно 1–2 минуты."),
                   13);
        running->setObjectName(QStringLiteral("express.audit.running"));
        column->addLayout(Row(8).add(ring, 0, Qt::AlignTop).add(running, 1).layout());
        return;
    }
    // Must come before the failed and result views: an error or a set of options that belongs to
    // other lists is not shown, only the offer to run again. This covers a decided audit too, so a
    // new list takes its decisions off the screen.
    if (stale(_audit, _listIds)) {
        auto *note = line(state.isEmpty()
                              ? QStringLiteral("Список правок ещё не прошёл технический аудит.")
                              : QStringLiteral("После аудита пришёл новый список правок — проведите аудит заново."),
                          13);
        note->setObjectName(QStringLiteral("express.audit.stale"));
        column->addWidget(note);
        column->addWidget(runButton(state), 0, Qt::AlignLeft);
        return;
    }
    if (state == QLatin1String("failed")) {
        const QColor red = NolvaTokens::red();
        auto *banner = line(QStringLiteral("Аудит не прошёл: ") + _audit.error, 13, red);
        banner->setObjectName(QStringLiteral("express.audit.failed"));
        banner->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; "
                                             "padding: 8px; }")
                                  .arg(rgba(red, 0.08), rgba(red, 0.35)));
        column->addWidget(banner);
        column->addWidget(runButton(state), 0, Qt::AlignLeft);
        return;
    }
    if (!_audit.items.isEmpty()) {
        decisionsView(column, state);
        return;
    }
    // Reached when the audit covers the current lists and found no architecture changes.
    QString none = QStringLiteral("Архитектурных правок нет — правки идут обычным порядком.");
    if (const QString summary = _audit.summary; !summary.isEmpty())
        none += QLatin1Char(' ') + summary;
    auto *noneLine = line(none, 13);
    noneLine->setObjectName(QStringLiteral("express.audit.none"));
    column->addWidget(noneLine);
    column->addWidget(runButton(state), 0, Qt::AlignLeft);
}

// Returns either the button itself or, while the audit request is in flight, a row holding a ring
// and the button. Callers should treat the result as a plain widget.
QWidget *ExpressAuditBlock::runButton(const QString &state)
{
    auto *b
        = build::button(build::Button::Outlined,
                        state.isEmpty() ? QStringLiteral("Провести аудит") : QStringLiteral("Провести аудит заново"),
                        QStringLiteral("express.audit.run"), QStringLiteral("fact_check"));
    // Any operation on the screen blocks the button, not just the audit: with _busy "decide" it is
    // disabled but has no ring.
    b->setEnabled(_busy.isEmpty() && bool(_actions.run));
    // The ring takes the place of the icon. The button is disabled and left unconnected here; the
    // change of _busy at the end of the request rebuilds the body with a fresh one.
    if (_busy == QLatin1String("audit")) {
        b->setIcon({});
        auto *ring = new BusyRing(16);
        ring->setObjectName(QStringLiteral("express.audit.run.busy"));
        ring->setColor(NolvaTokens::current().primary());
        return Row(6).add(ring).add(b).stretch().widget();
    }
    if (_actions.run)
        connect(b, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.audit.run"), _actions.run));
    return b;
}

void ExpressAuditBlock::decisionsView(QVBoxLayout *column, const QString &state)
{
    const QList<ExpressAuditItem> &items = _audit.items;
    // Identifies one result together with one set of decisions. Rebuilds for a new _busy keep the
    // stamp, so picks not yet accepted survive them. A new audit or newly accepted decisions
    // change one of the two times, and the picks are then filled again and the edit mode ends.
    const QString stamp = _audit.doneAt + QLatin1Char('|') + _audit.decidedAt;
    if (!_stamped || stamp != _stamp) {
        _stamped = true;
        _stamp = stamp;
        _editing = false;
        _choice.clear();
        // A decision already made wins over the recommendation. With decisions {x: "2"} and "1"
        // recommended for both x and y, _choice becomes {x: "2", y: "1"}.
        for (const ExpressAuditItem &i : items)
            _choice.insert(i.id, _audit.decisions.contains(i.id) ? _audit.decisions.value(i.id) : i.recommended);
    }
    const bool decided = state == QLatin1String("decided");
    // Before the decision the options are open at once; afterwards they are read-only until the
    // edit button sets _editing.
    const bool editable = decided ? _editing : true;
    const int questions = _audit.questions;

    if (const QString summary = _audit.summary; !summary.isEmpty())
        column->addWidget(line(summary, 13));
    if (!decided) {
        auto *warn = line(QStringLiteral("Правки меняют архитектуру — выберите вариант по каждой. Пока решения нет, "
                                         "сборка закрыта."),
                          13, NolvaTokens::amber());
        warn->setObjectName(QStringLiteral("express.audit.closed"));
        column->addWidget(warn);
    }
    for (const ExpressAuditItem &i : items)
        column->addWidget(item(i, editable));
    if (questions >= 1)
        column->addWidget(secondary(QStringLiteral("Вопросы заказчику о цели: %1 — они в интервью версии, у каждого "
                                                   "умолчание. Ответы — повод провести аудит заново.")
                                        .arg(questions)));

    Row buttons(8);
    if (editable) {
        auto *decide = build::button(build::Button::Filled, QStringLiteral("Принять решения"),
                                     QStringLiteral("express.audit.decide"));
        decide->setEnabled(_busy.isEmpty() && bool(_actions.decide));
        if (_busy == QLatin1String("decide")) {
            auto *ring = new BusyRing(16);
            ring->setColor(NolvaTokens::current().primary());
            buttons.add(ring);
        }
        // The map is read at the press, not when the button is made, since radio presses change
        // _choice without a rebuild.
        if (_actions.decide)
            connect(decide, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("express.audit.decide"), [this] { _actions.decide(_choice); }));
        buttons.add(decide);
    } else {
        auto *edit = build::button(build::Button::Outlined, QStringLiteral("Изменить решения"),
                                   QStringLiteral("express.audit.edit"));
        connect(edit, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.audit.edit"), [this] {
                    // Rebuilding replaces the pressed button, hence the detour through later. The
                    // stamp is unchanged, so decisionsView keeps _editing and the earlier
                    // decisions appear as the checked options.
                    later([this] {
                        _editing = true;
                        rebuild();
                    });
                }));
        buttons.add(edit);
    }
    buttons.add(runButton(state));
    if (questions >= 1) {
        auto *toQuestions = build::button(build::Button::Text, QStringLiteral("К вопросам"),
                                          QStringLiteral("express.audit.to-questions"));
        toQuestions->setEnabled(bool(_actions.openInterview));
        if (_actions.openInterview)
            connect(toQuestions, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("express.audit.to-questions"), _actions.openInterview));
        buttons.add(toQuestions);
    }
    buttons.stretch();
    column->addLayout(buttons.layout());
}

QWidget *ExpressAuditBlock::item(const ExpressAuditItem &i, bool editable)
{
    auto *box = new QWidget;
    // A copy, because the radio handlers below keep the id beyond this call.
    const QString id = i.id;
    box->setObjectName(QStringLiteral("express.audit.item.") + id);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    const QString risk = i.risk;
    // The class name is required: the local variable of the same name hides the static method,
    // even in its own initializer.
    auto *riskLabel = line(ExpressAuditBlock::riskLabel(risk), 12, riskColor(risk));
    riskLabel->setObjectName(QStringLiteral("express.audit.risk"));
    riskLabel->setWordWrap(false);
    column->addLayout(Row(8).add(line(i.change, 13, {}, QFont::Bold), 1).add(riskLabel, 0, Qt::AlignTop).layout());
    if (const QString impact = i.impact; !impact.isEmpty())
        column->addWidget(secondary(impact));

    const QList<ExpressAuditOption> &options = i.options;
    const QString chosen = _choice.value(id);
    if (!editable) {
        // The dash stays when the chosen id matches none of the options, for instance when nothing
        // was chosen.
        QString title = QStringLiteral("—");
        for (const ExpressAuditOption &o : options)
            if (o.id == chosen) {
                title = o.title;
                break;
            }
        auto *decision = line(QStringLiteral("Решение: ") + title, 13);
        decision->setObjectName(QStringLiteral("express.audit.decision"));
        column->addWidget(decision);
        return box;
    }
    // One group per change, so picking an option here does not clear the pick of another change.
    // The box owns it and takes it along when the body is deleted.
    auto *group = new QButtonGroup(box);
    const QString recommended = i.recommended;
    for (const ExpressAuditOption &o : options) {
        const QString optionId = o.id;
        QString title = o.title;
        if (const QString effort = effortLabel(o.effort); !effort.isEmpty())
            title += QStringLiteral(" · ") + effort;
        // For a title "A" with effort "M" that is also recommended, the text ends up as "A ·
        // день-два · рекомендуем".
        if (optionId == recommended)
            title += QStringLiteral(" · рекомендуем");
        auto *radio = new QRadioButton(title);
        radio->setObjectName(QStringLiteral("express.audit.option.") + optionId);
        radio->setFont(build::font(TextStyle::BodyMedium, 13));
        // Set before toggled is connected below, so restoring a pick is not counted as a tap. An
        // empty choice leaves all the radios unchecked.
        radio->setChecked(!chosen.isEmpty() && optionId == chosen);
        group->addButton(radio);
        column->addWidget(radio);
        QStringList sub;
        if (const QString what = o.what; !what.isEmpty())
            sub << what;
        if (const QString pros = o.pros; !pros.isEmpty())
            sub << QStringLiteral("Плюсы: ") + pros;
        if (const QString cons = o.cons; !cons.isEmpty())
            sub << QStringLiteral("Минусы: ") + cons;
        if (!sub.isEmpty()) {
            auto *subtitle = secondary(sub.join(QLatin1Char('\n')));
            subtitle->setContentsMargins(24, 0, 0, 0);
            column->addWidget(subtitle);
        }
        // Switching from one option to another fires toggled twice, off for the old and on for the
        // new; only the second is stored.
        connect(radio, &QRadioButton::toggled, this, [this, id, optionId](bool on) {
            if (!on)
                return;
            Telemetry::tap(QStringLiteral("express.audit.choice"));
            _choice.insert(id, optionId);
        });
    }
    if (const QString why = i.why; !why.isEmpty())
        column->addWidget(secondary(QStringLiteral("Почему рекомендуем: ") + why));
    return box;
}
