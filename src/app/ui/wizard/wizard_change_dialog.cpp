/*
 * Shows one change with its documents, technical audit and per-point options, and hands the user's
 * answer back to a coroutine. The constructor builds the whole layout once, and the buttons it
 * creates all end in finishWith, which stores the answer before closing the dialog. The selected
 * options live in _choice: it is seeded before the audit section is built, updated by the option
 * tiles, read by refreshMain to enable the main button, and copied into the result for a Decide
 * answer. ask ties this together by creating the dialog, awaiting its end and returning the stored
 * result.
 */
#include "ui/wizard/wizard_change_dialog.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/option_tile.h"
#include "ui/common/telemetry_watch.h"
#include "ui/wizard/wizard_blocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A default QColor is invalid, so callers pass {} when they need to reach the weight or size
// arguments without choosing a colour.
QLabel *line(const QString &t, const QColor &c = {}, QFont::Weight weight = QFont::Normal, int size = 14)
{
    return build::label(t, build::font(TextStyle::BodyMedium, size, weight), c, true);
}

// The theme is read at each call, so a label gets the colour that is current when it is built.
QColor secondary()
{
    return NolvaTokens::current().dark() ? QColor(0xB0, 0xB8, 0xC4) : WizardColors::grey();
}

} // namespace

// An unknown state comes back unchanged, so a new code shows up raw instead of as blank text.
QString ChangeDialog::stateLabel(const QString &state)
{
    static const QHash<QString, QString> labels{{QStringLiteral("analyzing"), QStringLiteral("разбирается")},
                                                {QStringLiteral("proposed"), QStringLiteral("ждёт решения")},
                                                {QStringLiteral("applied"), QStringLiteral("принята")},
                                                {QStringLiteral("rejected"), QStringLiteral("отклонена")},
                                                {QStringLiteral("failed"), QStringLiteral("не разобрана")}};
    return labels.value(state, state);
}

QString ChangeDialog::riskLabel(const QString &risk)
{
    if (risk == QLatin1String("low"))
        return QStringLiteral("риск низкий");
    if (risk == QLatin1String("medium"))
        return QStringLiteral("риск средний");
    if (risk == QLatin1String("high"))
        return QStringLiteral("риск высокий");
    return risk;
}

// Unlike the state and risk labels, an unknown size gives an empty string. auditItem relies on
// that to leave the effort suffix off the option title.
QString ChangeDialog::effortLabel(const QString &effort)
{
    static const QHash<QString, QString> labels{{QStringLiteral("S"), QStringLiteral("часы")},
                                                {QStringLiteral("M"), QStringLiteral("день-два")},
                                                {QStringLiteral("L"), QStringLiteral("неделя")},
                                                {QStringLiteral("XL"), QStringLiteral("переписать компонент")}};
    return labels.value(effort);
}

// The slots connected here capture this rather than the change parameter, which is a reference
// that may not outlive the constructor. Later code reads the _change and _choice members instead.
ChangeDialog::ChangeDialog(const WizardChange &change, bool actionable, QWidget *parent)
    : QDialog(parent), _change(change), _actionable(actionable)
{
    setObjectName(Telemetry::dialog(QStringLiteral("change")));
    TelemetryWatch::nameDialog(this, QStringLiteral("change"));
    setWindowTitle(QStringLiteral("Правка №") + change.number);
    // Seeds _choice with the stored decision, or with the recommended option if there is none.
    // With decisions {p1: a}, and b recommended for both p1 and p2, the result is {p1: a, p2: b}.
    // A point with neither gets no entry, which refreshMain treats as still undecided. This has to
    // run before auditBlock, because the tiles read _choice to mark the selected option.
    for (const WizardChange::Point &point : change.points) {
        const QString id = point.id;
        QString chosen = change.decisions.value(id);
        if (chosen.isEmpty())
            chosen = point.recommended;
        if (!chosen.isEmpty())
            _choice.insert(id, chosen);
    }

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(build::label(windowTitle(), TextStyle::TitleLarge));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setFixedWidth(640);
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto *changeText = line(change.text);
    QFont italic = changeText->font();
    italic.setItalic(true);
    changeText->setFont(italic);
    changeText->setObjectName(QStringLiteral("change.text"));
    l->addWidget(changeText);
    if (!change.note.isEmpty())
        l->addWidget(line(change.note, WizardColors::red()));
    if (!change.proposalSummary.isEmpty())
        l->addWidget(line(change.proposalSummary));
    if (change.needsNewWork)
        l->addWidget(line(QStringLiteral("🛠 Нужна работа: ") + change.workSummary));
    if (change.affectsEstimate)
        l->addWidget(
            line(QStringLiteral("⚠ Может сдвинуть смету или сроки — их правка не трогает."), WizardColors::amber()));
    const QList<WizardChange::Document> &documents = change.documents;
    // Each edit becomes one line: a mark, the section and an optional note. Action "add" on
    // section "Scope" with note "new" gives "+ Scope — new". Any action other than "add" or
    // "remove" gets "~".
    for (const WizardChange::Document &d : documents) {
        l->addWidget(line(d.title + (d.newDocument ? QStringLiteral(" — подписан, будет новая редакция") : QString()),
                          {}, QFont::DemiBold));
        if (!d.why.isEmpty())
            l->addWidget(line(d.why, secondary(), QFont::Normal, 12));
        for (const WizardChange::Edit &e : d.edits) {
            const QString mark = e.action == QLatin1String("add") ? QStringLiteral("+")
                : e.action == QLatin1String("remove")             ? QStringLiteral("−")
                                                                  : QStringLiteral("~");
            QString edit = mark + QLatin1Char(' ') + e.section;
            if (!e.note.isEmpty())
                edit += QStringLiteral(" — ") + e.note;
            l->addWidget(line(edit));
        }
    }
    const QString state = change.state;
    // The audit section is left out once the change is applied or rejected; every other state gets
    // it, including ones this code does not know.
    if (state != QLatin1String("applied") && state != QLatin1String("rejected")) {
        l->addSpacing(8);
        l->addWidget(auditBlock());
    }
    if (state == QLatin1String("applied")) {
        for (const WizardChange::Document &d : change.applied)
            l->addWidget(line(QStringLiteral("📄 ") + d.title + QStringLiteral(" — ")
                              + (d.newDocument ? QStringLiteral("новая редакция") : QStringLiteral("новая версия"))));
        const QStringList &ids = change.newIds;
        if (!ids.isEmpty())
            l->addWidget(
                line(QStringLiteral("✨ В работу добавлено: ") + ids.join(QStringLiteral(", ")), WizardColors::green()));
    }
    l->addStretch();
    // The scroll area takes ownership of content here; until this call content has no parent.
    scroll->setWidget(content);
    scroll->setMinimumWidth(660);
    // The size hint is only meaningful after all the lines above are in the layout. A hint of 300
    // gives a minimum height of 308, while a hint of 900 is capped at 520 and the rest scrolls.
    scroll->setMinimumHeight(std::min(520, content->sizeHint().height() + 8));
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    auto *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("change.close"));
    connect(close, &QPushButton::clicked, this, [this] { finishWith(Result::Kind::None); });
    buttons->addWidget(close);
    buttons->addStretch();
    // Without _actionable only the close button exists and _main is never created, which is why
    // mainAction and refreshMain check it for null.
    if (_actionable) {
        auto *reject
            = build::button(build::Button::Outlined, QStringLiteral("Отклонить"), QStringLiteral("change.reject"));
        connect(reject, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("change.reject"), [this] { finishWith(Result::Kind::Reject); }));
        buttons->addWidget(reject);
        const QString auditState = change.auditState;
        // A new audit cannot be requested while one is running. An empty audit state means none
        // has been made yet, so the button offers a first audit instead of a repeat.
        if (auditState != QLatin1String("running")) {
            auto *audit = build::button(build::Button::Outlined,
                                        auditState.isEmpty() ? QStringLiteral("Провести аудит")
                                                             : QStringLiteral("Аудит заново"),
                                        QStringLiteral("change.audit"));
            connect(audit, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("change.audit"), [this] { finishWith(Result::Kind::Audit); }));
            buttons->addWidget(audit);
        }
        // Exactly one main button is made, and the order of the tests matters. A finished audit
        // with points asks for decisions first, even if documents are present. Otherwise a change
        // without documents can only be retried, and one with documents can be applied. For
        // example, audit state "decided" with one document leads to the apply button.
        if (auditState == QLatin1String("done") && !change.points.isEmpty()) {
            _decides = true;
            _main = build::button(build::Button::Filled, QStringLiteral("Принять решения"),
                                  QStringLiteral("change.decide"));
            connect(_main, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("change.decide"), [this] { finishWith(Result::Kind::Decide); }));
        } else if (documents.isEmpty()) {
            _main = build::button(build::Button::Filled, QStringLiteral("Разобрать ещё раз"),
                                  QStringLiteral("change.retry"), QStringLiteral("refresh"));
            connect(_main, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("change.retry"), [this] { finishWith(Result::Kind::Retry); }));
        } else {
            _main = build::button(build::Button::Filled, QStringLiteral("Принять"), QStringLiteral("change.apply"));
            // This enabled state survives the refreshMain call below, because refreshMain returns
            // early unless _decides is set.
            _main->setEnabled(change.auditBlock.isEmpty());
            connect(_main, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("change.apply"), [this] { finishWith(Result::Kind::Apply); }));
        }
        buttons->addWidget(_main);
        // Sets the initial state of the decide button from the seeded choices; afterwards the
        // tiles trigger the same check on each selection.
        refreshMain();
    }
    outer->addLayout(buttons);
}

QString ChangeDialog::mainAction() const
{
    return _main ? _main->text() : QString();
}

void ChangeDialog::refreshMain()
{
    if (!_main || !_decides)
        return;
    // Every point needs an option: the service takes one per point.
    bool complete = true;
    for (const WizardChange::Point &point : _change.points)
        complete = complete && !_choice.value(point.id).isEmpty();
    _main->setEnabled(complete);
}

// The result must be complete before accept or reject, since closing the dialog is what lets the
// waiting code read it. Choices are copied only for Decide, so the other kinds carry none. Escape
// goes straight to QDialog::reject and leaves _result as it was initialised.
void ChangeDialog::finishWith(Result::Kind kind)
{
    _result.kind = kind;
    if (kind == Result::Kind::Decide)
        _result.decisions = _choice;
    if (kind == Result::Kind::None)
        reject();
    else
        accept();
}

// Returns a widget without a parent; the caller's layout adopts it. The text follows the audit
// state, and any state other than running, failed or empty is treated as an audit with findings,
// or without them if there are no points.
QWidget *ChangeDialog::auditBlock()
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("change.audit-block"));
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    const QString state = _change.auditState;
    if (state == QLatin1String("running")) {
        l->addWidget(line(QStringLiteral(
            "🧭 Идёт технический аудит: ищем пункты, которые меняют "
            "состав, "
            "стек "
            "или "
            "платформы.")));
    } else if (state == QLatin1String("failed")) {
        l->addWidget(
            line(QStringLiteral("🧭 Технический аудит не прошёл: ") + _change.auditError,
                 WizardColors::red()));
    } else if (state.isEmpty()) {
        l->addWidget(
            line(QStringLiteral("🧭 Правка ещё не прошла технический аудит.")));
    } else if (_change.points.isEmpty()) {
        l->addWidget(line(QStringLiteral(
            "🧭 Технический аудит: архитектурных пунктов нет.")));
    } else {
        l->addWidget(line(QStringLiteral("🧭 Технический аудит"), {}, QFont::DemiBold));
        if (!_change.auditSummary.isEmpty())
            l->addWidget(line(_change.auditSummary));
        // Once the points are decided, or when the dialog is read-only, auditItem shows the chosen
        // option as text instead of tiles.
        const bool editable = _actionable && state != QLatin1String("decided");
        for (const WizardChange::Point &point : _change.points)
            l->addWidget(auditItem(point, editable));
        if (_change.auditQuestions > 0)
            l->addWidget(line(QStringLiteral("Вопросы заказчику о цели: ") + QString::number(_change.auditQuestions)
                                  + QStringLiteral(" — в вопросах проекта, у каждого умолчание."),
                              secondary(), QFont::Normal, 12));
    }
    const QString block = _change.auditBlock;
    // Explains the disabled apply button, so it is pointless in a read-only dialog. The block text
    // sits in mid-sentence and gets its full stop here.
    if (!block.isEmpty() && _actionable) {
        auto *b
            = line(QStringLiteral("Применить правку нельзя: ") + block + QStringLiteral("."), WizardColors::amber());
        b->setObjectName(QStringLiteral("change.audit-blocked"));
        l->addWidget(b);
    }
    return w;
}

// Builds one audit point, either as selectable tiles or as a single line with the decision.
// Selection is fixed when a tile is created, so a click stores the new choice and rebuilds the
// point's whole tile list.
QWidget *ChangeDialog::auditItem(const WizardChange::Point &point, bool editable)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("change.point"));
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(4);
    const QString risk = point.risk;
    l->addWidget(line(point.change + QStringLiteral(" · ") + riskLabel(risk),
                      risk == QLatin1String("high") ? WizardColors::red() : QColor(), QFont::DemiBold));
    if (!point.impact.isEmpty())
        l->addWidget(line(point.impact, secondary(), QFont::Normal, 12));
    const QString id = point.id;
    const QList<WizardChange::Option> options = point.options;
    if (editable) {
        auto *list = new QWidget;
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        l->addWidget(list);
        // The function sits behind a shared pointer so that it can hand itself to the tiles it
        // creates and still be callable after this method returns.
        auto fill = std::make_shared<std::function<void()>>();
        QPointer<QWidget> guard(list);
        *fill = [this, guard, listLayout, options, point, id, fill] {
            // The raw listLayout pointer belongs to the guarded widget, so this one check covers
            // both.
            if (!guard)
                return;
            // takeAt gives up ownership of the layout item but not of its widget, so each is
            // disposed of separately. Without this step a rebuild would append a second set of
            // tiles below the first.
            while (QLayoutItem *item = listLayout->takeAt(0)) {
                if (item->widget())
                    item->widget()->deleteLater();
                delete item;
            }
            for (const WizardChange::Option &o : options) {
                const QString oid = o.id;
                QString label = o.title;
                const QString effort = effortLabel(o.effort);
                if (!effort.isEmpty())
                    label += QStringLiteral(" · ") + effort;
                if (oid == point.recommended)
                    label += QStringLiteral(" · рекомендуем");
                QStringList lines;
                if (!o.what.isEmpty())
                    lines << o.what;
                if (!o.pros.isEmpty())
                    lines << QStringLiteral("Плюсы: ") + o.pros;
                if (!o.cons.isEmpty())
                    lines << QStringLiteral("Минусы: ") + o.cons;
                // The tile holds the filler weakly, so a tile does not prolong its life, and a
                // click after its release skips the rebuild.
                std::weak_ptr<std::function<void()>> again = fill;
                auto *tile = new OptionTile(label, lines.join(QLatin1Char('\n')), _choice.value(id) == oid, false,
                                            [this, id, oid, again] {
                                                Telemetry::tap(QStringLiteral("change.choice"));
                                                // The choice is stored before refreshMain runs,
                                                // because that check reads _choice.
                                                _choice.insert(id, oid);
                                                refreshMain();
                                                // The rebuild is queued because it removes the very
                                                // tile whose callback is running. The queued call
                                                // holds its own strong reference, and Qt drops it if
                                                // the dialog is destroyed first.
                                                if (auto f = again.lock())
                                                    QMetaObject::invokeMethod(
                                                        this, [f] { (*f)(); }, Qt::QueuedConnection);
                                            });
                tile->setObjectName(QStringLiteral("change.option"));
                tile->setProperty("optionId", oid);
                listLayout->addWidget(tile);
            }
        };
        (*fill)();
        // The list keeps its filler alive as long as it lives.
        auto *holder = new QObject(list);
        // The filler captures its own shared pointer, which forms a cycle that would never be
        // freed. Emptying the function when the list's child object is destroyed drops those
        // captures and breaks it.
        QObject::connect(holder, &QObject::destroyed, [fill] { *fill = {}; });
        if (!point.why.isEmpty())
            l->addWidget(line(QStringLiteral("Почему рекомендуем: ") + point.why, secondary(), QFont::Normal, 12));
    } else {
        // The dash remains if the choice for this point matches none of its options.
        QString chosen = QStringLiteral("—");
        for (const WizardChange::Option &o : options)
            if (o.id == _choice.value(id)) {
                chosen = o.title;
                break;
            }
        auto *decided = line(QStringLiteral("Решение: ") + chosen);
        decided->setObjectName(QStringLiteral("change.point.decision"));
        l->addWidget(decided);
    }
    return w;
}

// The change is taken by value so that the coroutine owns its copy. The context pointer is used
// only before the wait, so it need not outlive the dialog.
QCoro::Task<ChangeDialog::Result> ChangeDialog::ask(QWidget *context, WizardChange change, bool actionable)
{
    QPointer<ChangeDialog> dialog = new ChangeDialog(change, actionable, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Result result;
    // The dialog deletes itself on close, so its answer is copied out in the callback instead of
    // being read after the wait. The captured local stays valid meanwhile because it lives in the
    // coroutine frame.
    auto wait = awaitDialog(dialog, [&result](QDialog *d, int) { result = static_cast<ChangeDialog *>(d)->result(); });
    const DialogEnd end = co_await std::move(wait);
    // A dialog that was destroyed rather than answered yields a default result.
    if (end.deleted)
        co_return Result();
    co_return result;
}
