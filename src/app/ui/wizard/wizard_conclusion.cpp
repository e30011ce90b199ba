// The review conclusion box of the requirements review block.
#include "ui/wizard/wizard_conclusion.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_state.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/markdown_view.h"
#include "ui/common/telemetry_watch.h"
#include "ui/wizard/wizard_blocks.h"
#include "ui/wizard/wizard_screen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Text in this box goes through here, so size 14 and normal weight are the defaults in one place.
// A caller that gives no colour passes on an invalid QColor, not black.
QLabel *line(const QString &t, const QColor &c = {}, QFont::Weight weight = QFont::Normal, int size = 14)
{
    return build::label(t, build::font(TextStyle::BodyMedium, size, weight), c, true);
}

// Wires a button and hands the same pointer back, so that a call can be nested straight into
// addWidget. The button is enabled only when `enabled` holds and there is an action, so an empty
// std::function gives a disabled button with no connection. The button is also the connection's
// context, so the handler goes away with it.
QPushButton *hook(QPushButton *b, const QString &id, std::function<void()> action, bool enabled)
{
    b->setEnabled(enabled && bool(action));
    // The enabled state is worked out above, before this line moves the action away; after the
    // move `action` must not be tested or called.
    if (action)
        QObject::connect(b, &QPushButton::clicked, b, Telemetry::on(id, std::move(action)));
    return b;
}

} // namespace

QString WizardConclusion::causeLabel(const QString &cause)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("not_planned"), QStringLiteral("В плане нет задачи")},
        {QStringLiteral("done_but_missing"), QStringLiteral("Задачу закрыли, а требование не выполнено")},
        {QStringLiteral("in_progress"), QStringLiteral("Задача ещё в работе — новых не нужно")},
        {QStringLiteral("asked"), QStringLiteral("Ждёт ответа заказчика")},
        {QStringLiteral("decided"), QStringLiteral("Закрыто решением команды")}};
    // The key doubles as the fallback, so a cause missing from the table still gets a heading:
    // "foo" comes back as "foo".
    return labels.value(cause, cause);
}

// A decided stuck gap lands in both lists, so the two may overlap. Example: G1 (not_planned), G2
// (asked, stuck, undecided) and G3 (not_planned, stuck, decided) give one group, not_planned with
// G1 and G3, and the stuck list G2, G3. No group is made for "asked", because G2 is skipped before
// its cause is looked up.
WizardConclusion::Sorted WizardConclusion::sortGaps(const Conclusion &conclusion,
                                                    const QHash<QString, std::optional<GapDecision>> &decisions)
{
    Sorted out;
    for (const ConclusionGap &gap : conclusion.gaps) {
        const bool stuck = gap.stuck;
        if (stuck)
            out.stuck << gap;
        // The test is whether the hash has an entry for the gap, whatever that entry holds.
        if (stuck && !decisions.contains(gap.id))
            continue;
        const QString cause = gap.cause;
        // A linear search over a list keeps the groups in order of first appearance; a QHash keyed
        // by cause would lose that order. The causes are few, so the search costs little.
        auto it
            = std::find_if(out.groups.begin(), out.groups.end(), [&cause](const auto &g) { return g.first == cause; });
        if (it == out.groups.end())
            out.groups.append({cause, {gap}});
        else
            it->second << gap;
    }
    return out;
}

// Example: round 2, total 40, 31 implemented, 5 open gaps, 8 before and no limit from either
// source give "Круг 2 из 3: реализовано 31 из 40, пробелов плана 5, было 8". Without a previous
// count the last part is left out. The caller adds no label for an empty result.
QString WizardConclusion::roundLine(const ConclusionTotals &totals, std::optional<qint64> answerMaxRounds)
{
    if (!totals.round || !totals.total)
        return {};
    const qint64 limit = totals.maxRounds.value_or(answerMaxRounds.value_or(3));
    QString out = QStringLiteral("Круг ") + *totals.round + QStringLiteral(" из ") + QString::number(limit)
        + QStringLiteral(": реализовано ") + QString::number(totals.implemented) + QStringLiteral(" из ")
        + *totals.total + QStringLiteral(", пробелов плана ") + QString::number(totals.openGaps);
    if (totals.prevOpenGaps)
        out += QStringLiteral(", было ") + *totals.prevOpenGaps;
    return out;
}

// The strings are taken by value because a coroutine outlives the call expression: references to
// temporaries would dangle once it suspends. `context` is used only to find the parent window,
// before the first suspension, so it may be gone by the time the dialog ends.
QCoro::Task<std::optional<QString>> WizardConclusion::askNote(QWidget *context, QString title, QString body,
                                                              QString confirm, bool required)
{
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/wizard-note"));
    // The dialog deletes itself on closing, so its field must not be touched after the wait below;
    // the text is picked up in the callback instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("wizard-note"));
    auto *l = new QVBoxLayout(dialog);
    l->addWidget(build::label(title, TextStyle::TitleLarge, {}, true));
    auto *b = build::label(body, TextStyle::BodyMedium, {}, true);
    b->setFixedWidth(480);
    l->addWidget(b);
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("wizard-note.field"));
    l->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("wizard-note.cancel"));
    auto *ok = build::button(build::Button::Filled, confirm, QStringLiteral("wizard-note.ok"));
    // Spaces at the ends do not count: "  ок " trims to two characters and keeps a required note's
    // button disabled, while "нет" enables it. With `required` false the button stays enabled even
    // for an empty field.
    auto check = [ok, field, required] { ok->setEnabled(!required || field->text().trimmed().size() >= 3); };
    // textChanged fires only on a change, so the initial state has to be set by hand; otherwise a
    // required note could be confirmed while still empty.
    check();
    QObject::connect(field, &QLineEdit::textChanged, ok, check);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(ok);
    l->addLayout(row);
    QString note;
    // `note` is captured by reference, which works because it lives in the coroutine's frame and
    // that frame stays alive while the wait is suspended.
    auto wait = awaitDialog(dialog, [&note](QDialog *d, int) {
        if (auto *f = d->findChild<QLineEdit *>(QStringLiteral("wizard-note.field")))
            note = f->text().trimmed();
    });
    const DialogEnd end = co_await std::move(wait);
    // A dialog destroyed from outside counts as a cancel. Nothing returned means "do not go on",
    // while an empty string is a confirmed note without text; callers must keep the two apart.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return note;
}

namespace {

// Sends the team's decision on one stuck gap. The button's text serves again as the start of the
// note dialog's title and as its confirming button.
void decide(WizardScreen &screen, ConclusionGap gap, QString key, QString buttonText)
{
    // The lambda captures nothing on purpose: the closure dies when decide() returns, while the
    // coroutine may still be suspended, and captures would then dangle. Parameters are copied into
    // the coroutine's frame. apply() and finish() below follow the same pattern.
    auto run = [](QPointer<WizardScreen> self, QString gapId, QString key, QString buttonText) -> QCoro::Task<void> {
        QString note;
        // These two keys leave the requirement unmet, so they need a reason of at least three
        // characters. The others, "ask" and "rework", skip the dialog and send an empty note.
        if (key == QLatin1String("accepted") || key == QLatin1String("deferred")) {
            auto ask = WizardConclusion::askNote(
                self, buttonText + QStringLiteral(": ") + gapId,
                QStringLiteral("Почему? Это увидят команда и заказчик в перечне отклонений."), buttonText, true);
            const std::optional<QString> got = co_await std::move(ask);
            // The screen may have been destroyed while the dialog was open, so the QPointer is
            // checked before any use after the wait. A cancelled dialog sends nothing.
            if (!self || !got)
                co_return;
            note = *got;
        }
        // For "ask" and "rework" nothing has been awaited yet, so the screen passed in is still
        // there and needs no second check.
        auto decide = self->state()->decideRequirement(gapId, key, note);
        co_await std::move(decide);
    };
    detach(run(QPointer<WizardScreen>(&screen), gap.id, key, buttonText), &screen,
           QStringLiteral("conclusion decision"));
}

// Asks first, then enters the epics. `force` picks the question and is passed on to the service.
// The id and the epic count are copied out because the conclusion belongs to the button's handler,
// which may be gone before the user answers.
void apply(WizardScreen &screen, const Conclusion &conclusion, bool force)
{
    auto run = [](QPointer<WizardScreen> self, QString id, int epics, bool force) -> QCoro::Task<void> {
        auto ask = force
            ? self->confirm(QStringLiteral("Ещё один круг разработки?"),
                            QStringLiteral("Предел автоматических кругов пройден или пробелов не стало меньше. "
                                           "Внести эпики и пройти ещё круг — решение команды, автопилот "
                                           "этого не делает."),
                            QStringLiteral("Ещё круг"))
            : self->confirm(QStringLiteral("Внести эпики в план (") + QString::number(epics) + QStringLiteral(")?"),
                            QStringLiteral("Эпики лягут в репозиторий как эпики подготовки: с номерами из "
                                           "реестра, задачами и ссылками на требования. Агент разработки "
                                           "возьмёт их в работу, а следующая сверка покажет, сошлось ли."),
                            QStringLiteral("Внести в план"));
        const bool yes = co_await std::move(ask);
        if (!self || !yes)
            co_return;
        // Unlike the decision and the finish, this operation is not awaited: it is detached with
        // the state as its context, and the coroutine ends here.
        detach(self->state()->applyConclusion(id, force), self->state(), QStringLiteral("wizard operation"));
    };
    detach(run(QPointer<WizardScreen>(&screen), conclusion.id, conclusion.epicCount, force), &screen,
           QStringLiteral("conclusion apply"));
}

// Closes the development with gaps left open. The comment is optional, so confirming an empty
// field goes on with an empty string and only a cancel stops it.
void finish(WizardScreen &screen, const Conclusion &conclusion)
{
    auto run = [](QPointer<WizardScreen> self, QString id) -> QCoro::Task<void> {
        auto ask = WizardConclusion::askNote(
            self, QStringLiteral("Завершить разработку с известными пробелами?"),
            QStringLiteral("Всё, что сверка не засчитала, войдёт в документ «Перечень отклонений к приёмке» вместе с "
                           "решениями по требованиям. Документ — в «Файлах», его можно отправить заказчику на подпись. "
                           "Комментарий команды — по желанию."),
            QStringLiteral("Завершить"), false);
        const std::optional<QString> note = co_await std::move(ask);
        // This tests whether there is a note at all, not whether it has text.
        if (!self || !note)
            co_return;
        auto finish = self->state()->finishConclusion(id, *note);
        co_await std::move(finish);
    };
    detach(run(QPointer<WizardScreen>(&screen), conclusion.id), &screen, QStringLiteral("conclusion finish"));
}

// Returns null when no task was closed or started, and the caller must check for that; finished
// epics alone do not bring up the box. The frame has no parent until the caller puts it into a
// layout.
QWidget *boardUpdate(const ConclusionTotals &totals)
{
    const QStringList &closed = totals.closed;
    const QStringList &started = totals.started;
    const QStringList &epicsDone = totals.epicsDone;
    if (closed.isEmpty() && started.isEmpty())
        return nullptr;
    // Works on a copy of the colour, so that lowering its alpha to 8 percent tints this box alone.
    QColor fill = WizardColors::green();
    fill.setAlphaF(0.08f);
    QFrame *box = Card(QStringLiteral("wizard.conclusion.board")).fill(fill).radius(8).inset(10).spacing(2).frame();
    box->layout()->addWidget(line(QStringLiteral("Сверка обновила доску эпиков"), {}, QFont::DemiBold));
    if (!closed.isEmpty())
        box->layout()->addWidget(line(QStringLiteral("✓ закрыто как реализованное: ") + QString::number(closed.size())
                                          + QStringLiteral(" · ") + closed.join(QStringLiteral(", ")),
                                      {}, QFont::Normal, 12));
    if (!started.isEmpty())
        box->layout()->addWidget(line(QStringLiteral("◐ сделано частично — в работе: ")
                                          + QString::number(started.size()) + QStringLiteral(" · ")
                                          + started.join(QStringLiteral(", ")),
                                      {}, QFont::Normal, 12));
    if (!epicsDone.isEmpty())
        box->layout()->addWidget(line(QStringLiteral("🏁 эпики готовы целиком: ") + epicsDone.join(QStringLiteral(", ")),
                                      {}, QFont::Normal, 12));
    return box;
}

// Example: id R-7, title "Вход", status "не выполнено", stuck label "2 захода" and note "нет
// формы" give "R-7 Вход — не выполнено, 2 захода · нет формы". With `stuck` false the stuck label
// is dropped, which is how a decided gap reads in its cause group.
QString gapLine(const ConclusionGap &gap, bool stuck)
{
    QString out = gap.id + QLatin1Char(' ') + gap.title + QStringLiteral(" — ") + gap.statusLabel;
    if (stuck && !gap.stuckLabel.isEmpty())
        out += QStringLiteral(", ") + gap.stuckLabel;
    if (!gap.note.isEmpty())
        out += QStringLiteral(" · ") + gap.note;
    return out;
}

} // namespace

namespace WizardBlocks {

// Builds the whole box from the state as it is now, and nothing here updates it later: a change
// shows only when the box is built again. The parts follow the conclusion's state: none yet and
// "generating" return early, "proposed" brings the decisions and epics, "applied" the list of what
// was entered.
QWidget *conclusion(WizardScreen &screen)
{
    const ConclusionAnswer answer = screen.state()->conclusion().value_or(ConclusionAnswer());
    const Conclusion c = answer.conclusion.value_or(Conclusion());
    // A missing answer and a missing conclusion both turn into default values above, so the code
    // below needs no null checks; this flag keeps "no conclusion" apart from an empty one.
    const bool has = answer.conclusion.has_value();
    const bool canAct = answer.canAct;
    const QString state = c.state;
    // Every button of the box is disabled while some operation runs. The value is read once, at
    // build time.
    const bool idle = screen.state()->acting().isEmpty();
    QPointer<WizardScreen> self(&screen);

    auto *outer = new QWidget;
    outer->setObjectName(QStringLiteral("wizard.conclusion"));
    auto *ol = new QVBoxLayout(outer);
    ol->setContentsMargins(0, 8, 0, 0);
    QFrame *box = Card(QStringLiteral("wizard.conclusion.box"))
                      .border(NolvaTokens::current().border())
                      .radius(8)
                      .inset(12)
                      .spacing(4)
                      .frame();
    ol->addWidget(box);
    // The cast is unchecked and relies on Card giving its frame a vertical layout.
    auto *l = static_cast<QVBoxLayout *>(box->layout());
    auto *head = new QHBoxLayout;
    head->addWidget(line(QStringLiteral("🧾 Итог сверки"), {}, QFont::Bold, 15), 1);
    // Needs both the right to act and a registry. While a conclusion is being generated the button
    // stays visible but disabled, so a second run cannot be started from here.
    if (canAct && answer.hasRegistry) {
        head->addWidget(hook(
            build::button(build::Button::Text,
                          has ? QStringLiteral("Подвести итог заново") : QStringLiteral("Подвести итог"),
                          QStringLiteral("wizard.conclusion.build")),
            QStringLiteral("wizard.conclusion.build"),
            [self] {
                if (self)
                    detach(self->state()->startConclusion(), self->state(), QStringLiteral("wizard operation"));
            },
            idle && state != QLatin1String("generating")));
    }
    l->addLayout(head);
    if (!has) {
        l->addWidget(line(QStringLiteral("Итога ещё нет: он подводится сам после полной сверки кода. Можно подвести и "
                                         "по текущим вердиктам."),
                          WizardColors::grey()));
        return outer;
    }
    // Returns before the totals, gaps and epics, so nothing half-built is shown next to the
    // spinner.
    if (state == QLatin1String("generating")) {
        auto *spin = new BusySpinner(14, WizardColors::blue());
        spin->setRunning(true);
        l->addLayout(Row(8)
                         .add(spin)
                         .add(line(QStringLiteral("Подвожу итог: пробелы плана и эпики, которые их закроют…")), 1)
                         .layout());
        return outer;
    }
    const ConclusionTotals &totals = c.totals;
    const QString round = WizardConclusion::roundLine(totals, answer.maxRounds);
    if (!round.isEmpty()) {
        auto *r = line(round, totals.diverging ? WizardColors::orange() : QColor(), QFont::DemiBold);
        r->setObjectName(QStringLiteral("wizard.conclusion.round"));
        l->addWidget(r);
    }
    if (state == QLatin1String("finished"))
        l->addWidget(
            line(QStringLiteral("🏁 Разработка завершена — перечень отклонений в «Файлах»"), {}, QFont::DemiBold));
    l->addWidget(new MarkdownView(c.summaryMd));
    if (QWidget *board = boardUpdate(totals))
        l->addWidget(board);
    const QHash<QString, std::optional<GapDecision>> &decisions = answer.decisions;
    const WizardConclusion::Sorted sorted = WizardConclusion::sortGaps(c, decisions);
    // A stuck gap that has a decision is listed here under its cause and again in the stuck
    // section, there together with the decision.
    for (const auto &[cause, gaps] : sorted.groups) {
        // Work in progress needs nothing from the team, hence grey; any other cause is red, one
        // without a label of its own included.
        auto *h
            = line(WizardConclusion::causeLabel(cause) + QStringLiteral(" (") + QString::number(gaps.size())
                       + QStringLiteral(")"),
                   cause == QLatin1String("in_progress") ? WizardColors::grey() : WizardColors::red(), QFont::DemiBold);
        h->setObjectName(QStringLiteral("wizard.conclusion.group"));
        l->addWidget(h);
        for (const ConclusionGap &g : gaps)
            l->addWidget(line(gapLine(g, false)));
    }
    // The keys are what the service receives, and decide() compares against the first two, so a
    // renamed key has to change there as well. The list order is the order of the buttons.
    static const QList<std::pair<QString, QString>> choices{
        {QStringLiteral("accepted"), QStringLiteral("Принять как есть")},
        {QStringLiteral("deferred"), QStringLiteral("В следующую версию")},
        {QStringLiteral("ask"), QStringLiteral("Спросить заказчика")},
        {QStringLiteral("rework"), QStringLiteral("Доделать ещё раз")}};
    if (!sorted.stuck.isEmpty()) {
        l->addWidget(divider(20));
        auto *h = line(QStringLiteral("Не прошли и после доработки — решите по каждому (")
                           + QString::number(sorted.stuck.size()) + QStringLiteral(")"),
                       WizardColors::orange(), QFont::DemiBold);
        h->setObjectName(QStringLiteral("wizard.conclusion.stuck"));
        l->addWidget(h);
        l->addWidget(line(QStringLiteral("Третьего захода автоматически не будет: решает человек."),
                          WizardColors::grey(), QFont::Normal, 12));
        for (const ConclusionGap &g : sorted.stuck) {
            l->addWidget(line(gapLine(g, true)));
            // Empty both when the hash has no entry and when the entry holds no decision; either
            // way the gap counts as open here and may get its buttons.
            const std::optional<GapDecision> d = decisions.value(g.id);
            if (d) {
                QString t = QStringLiteral("✓ Решение: ") + d->label;
                if (!d->note.isEmpty())
                    t += QStringLiteral(" — ") + d->note;
                auto *dl = line(t, WizardColors::green(), QFont::Normal, 12);
                dl->setObjectName(QStringLiteral("wizard.conclusion.decision"));
                l->addWidget(dl);
            } else if (canAct && state == QLatin1String("proposed")) {
                auto *row = new QHBoxLayout;
                for (const auto &[key, label] : choices) {
                    // The click comes long after this loop has ended, so the handler keeps its own
                    // copies of the gap, the key and the text.
                    const ConclusionGap gap = g;
                    const QString k = key;
                    const QString bt = label;
                    auto *b = hook(
                        build::button(build::Button::Outlined, label, QStringLiteral("wizard.gap.decide")),
                        QStringLiteral("wizard.gap.decide"),
                        [self, gap, k, bt] {
                            if (self)
                                decide(*self, gap, k, bt);
                        },
                        idle);
                    // All four buttons share one id; this property tells them apart.
                    b->setProperty("decision", key);
                    row->addWidget(b);
                }
                row->addStretch();
                l->addLayout(row);
            }
        }
    }
    const QList<ConclusionEpic> &epics = c.epics;
    const QString blocked = answer.blocked;
    const bool proposed = state == QLatin1String("proposed");
    // Capturing by reference is fine here because the lambda is called only inside this function.
    // The click handler within it outlives the function and so copies the conclusion and the
    // screen pointer.
    auto finishButton = [&] {
        return hook(
            build::button(build::Button::Text, QStringLiteral("🏁 Завершить с известными пробелами"),
                          QStringLiteral("wizard.conclusion.finish")),
            QStringLiteral("wizard.conclusion.finish"),
            [self, c] {
                if (self)
                    finish(*self, c);
            },
            idle);
    };
    if (proposed && !epics.isEmpty()) {
        l->addWidget(divider(20));
        l->addWidget(line(QStringLiteral("Чтобы код сошёлся с требованиями — эпики на пробелы"), {}, QFont::DemiBold));
        for (const ConclusionEpic &e : epics) {
            l->addWidget(line(e.title, {}, QFont::DemiBold));
            for (const ConclusionTask &t : e.tasks)
                l->addWidget(line(QStringLiteral("• ") + t.title + QStringLiteral(" (")
                                  + t.requirementIds.join(QStringLiteral(", ")) + QStringLiteral(") — ") + t.result));
        }
        // The reason is shown even to those who cannot act. It also swaps the button below: with a
        // reason, only the forced round with its own warning is offered, and without one the plain
        // entry into the plan.
        if (!blocked.isEmpty())
            l->addWidget(line(QStringLiteral("Эпики сами не вносятся: ") + blocked + QStringLiteral("."),
                              WizardColors::orange()));
        if (canAct) {
            auto *row = new QHBoxLayout;
            if (!blocked.isEmpty())
                row->addWidget(hook(
                    build::button(build::Button::Outlined, QStringLiteral("↻ Всё равно ещё круг"),
                                  QStringLiteral("wizard.conclusion.apply-force")),
                    QStringLiteral("wizard.conclusion.apply-force"),
                    [self, c] {
                        if (self)
                            apply(*self, c, true);
                    },
                    idle));
            else
                row->addWidget(hook(
                    build::button(build::Button::Filled, QStringLiteral("📌 Внести эпики в план"),
                                  QStringLiteral("wizard.conclusion.apply")),
                    QStringLiteral("wizard.conclusion.apply"),
                    [self, c] {
                        if (self)
                            apply(*self, c, false);
                    },
                    idle));
            row->addWidget(finishButton());
            row->addStretch();
            l->addLayout(row);
        }
    } else if (proposed && canAct && (!sorted.groups.isEmpty() || !sorted.stuck.isEmpty())) {
        // With no epics proposed there is nothing to enter, so finishing is the one way on.
        // Example: no epics and one stuck gap give just this button; no epics and no gaps give
        // none.
        l->addWidget(finishButton(), 0, Qt::AlignLeft);
    }
    if (state == QLatin1String("applied")) {
        l->addWidget(divider(20));
        l->addWidget(line(QStringLiteral("Внесено в план"), {}, QFont::DemiBold));
        // Reads the applied epics, not the proposed ones used above, and shows their ids.
        for (const ConclusionEpic &a : c.applied)
            l->addWidget(line(a.id + QLatin1Char(' ') + a.title));
        l->addWidget(line(QStringLiteral("Дальше: агент разработки закрывает задачи, потом — новая полная сверка."),
                          WizardColors::grey(), QFont::Normal, 12));
    }
    // The widget has no parent yet; whoever called for the block takes it over.
    return outer;
}

} // namespace WizardBlocks
