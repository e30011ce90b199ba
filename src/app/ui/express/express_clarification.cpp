/*
 * Shows a change raised during a build next to the accepted plan and sends the participant's
 * decision on it. decideExpressChange() reads the plan, opens the dialog and reports whether it
 * was accepted. Inside, _disposition, _selected, _reason, _error and _saving hold the state; the
 * handlers for the choice and the ticks change it and call render(), which rewrites the fact lines
 * and brings the controls in step. save() checks the input, posts the decision and either accepts
 * the dialog or shows the error and lets the user try again.
 */
#include "ui/express/express_clarification.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/state_error.h"
#include "core/typography.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/express_screens/express_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel *plain(const QString &text, const QColor &color = {})
{
    QLabel *label = build::label(text, TextStyle::BodyMedium, color, true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// The first text of each pair is the value kept in _disposition and sent by save(), the second is
// its label in the combo box. "apply" and "defer" are also compared or assigned by name elsewhere
// in the dialog, so renaming a value here means changing those places too.
QList<std::pair<QString, QString>> ExpressClarificationDialog::dispositions()
{
    return {{QStringLiteral("defer"), QStringLiteral("В следующую итерацию")},
            {QStringLiteral("journal"), QStringLiteral("Сохранить как пояснение")},
            {QStringLiteral("apply"), QStringLiteral("Изменить текущий план")}};
}

ExpressClarificationDialog::ExpressClarificationDialog(ExpressBuildViewState *build, ExpressChangeRecord change,
                                                       QJsonObject version, QString plan, QStringList missingTasks,
                                                       QWidget *parent)
    : QDialog(parent), _build(build), _change(std::move(change)), _version(ExpressDecisionVersion::from(version))
{
    setObjectName(QStringLiteral("express.change"));
    setWindowTitle(QStringLiteral("Уточнение к сборке"));
    const int number = _version.number;
    // The same plan text is read twice: as items, which give the checkboxes and the plan lines,
    // and as lanes, which give the dependencies between tasks for the list of available ones.
    _items = ExpressPlan::parsePlan(plan, number, true);
    _lanes = ExpressPlan::parseLanePlan(plan, number);
    QStringList known;
    for (const PlanItem &item : std::as_const(_items))
        if (!item.number.isEmpty())
            known << item.number;
    // Preselects the missing tasks first and then the affected ones, dropping numbers the plan
    // does not have and repeats. With plan items 1, 2 and 3, missing 2 and 9 and affected 2 and 3,
    // the selection becomes 2, 3. An unknown number would have no checkbox, so the user could not
    // remove it.
    for (const QString &n : std::as_const(missingTasks))
        if (known.contains(n) && !_selected.contains(n))
            _selected << n;
    for (const QString &text : std::as_const(_change.affectedTasks))
        if (known.contains(text) && !_selected.contains(text))
            _selected << text;
    // A change without a turn id can only be applied: the combo box is hidden below and the
    // disposition stays at "apply", which also makes the task ticks visible. With a turn id the
    // dialog starts at "defer".
    const bool noTurn = _change.turnId.isEmpty();
    _disposition = noTurn ? QStringLiteral("apply") : QStringLiteral("defer");
    _reason = _change.reason;

    const NolvaTokens tokens = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto *heading = build::label(QStringLiteral("Уточнение к сборке"), TextStyle::TitleLarge);
    heading->setObjectName(QStringLiteral("express.change.title"));
    outer->addWidget(heading);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(520);
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("express.change.body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    // What the change is about, in a card of its own above the decision.
    Card facts(QStringLiteral("express.change.facts"));
    facts.fill(tokens.subtle()).radius(10).inset(12).spacing(6);
    // render() adds its lines to this layout. The static cast checks nothing, so the card's frame
    // has to keep a vertical box layout.
    _top = static_cast<QVBoxLayout *>(facts.frame()->layout());
    layout->addWidget(facts.frame());

    _choice = new QComboBox(body);
    _choice->setObjectName(QStringLiteral("express.change.disposition"));
    for (const auto &[value, label] : dispositions())
        _choice->addItem(label, value);
    _choice->setCurrentIndex(_choice->findData(_disposition));
    _choice->setVisible(!noTurn);
    // activated() is sent for a user's choice and not for setCurrentIndex(), so setting the start
    // value above calls neither the telemetry nor render() before the other widgets exist.
    connect(_choice, &QComboBox::activated, this, [this](int index) {
        Telemetry::tap(QStringLiteral("express.change.disposition"), _choice->itemData(index).toString());
        setDisposition(_choice->itemData(index).toString());
    });
    layout->addWidget(_choice);

    _ticks = new QWidget(body);
    auto *ticks = new QVBoxLayout(_ticks);
    ticks->setContentsMargins(0, 0, 0, 0);
    ticks->addWidget(build::label(QStringLiteral("Какие задачи и их проверки затронуты?"), TextStyle::TitleSmall));
    for (const PlanItem &item : std::as_const(_items)) {
        // Items without a number cannot be selected, since the number is the key in _selected;
        // they get no checkbox here and no line in render().
        if (item.number.isEmpty())
            continue;
        auto *box = new QCheckBox(item.number + QStringLiteral(". ") + item.text, _ticks);
        // The number at the end of the object name is read back by render(), so the prefix must
        // keep exactly three dot-separated parts.
        box->setObjectName(QStringLiteral("express.change.item.") + item.number);
        box->setFont(Typography::font(TextStyle::BodyMedium));
        box->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.text())));
        box->setChecked(_selected.contains(item.number));
        const QString n = item.number;
        connect(box, &QCheckBox::toggled, this, [this, n](bool on) { setTicked(n, on); });
        ticks->addWidget(box);
        _boxes << box;
    }
    layout->addWidget(_ticks);

    layout->addWidget(build::label(QStringLiteral("Причина решения"), TextStyle::TitleSmall));
    _reasonField = new QLineEdit(_reason, body);
    _reasonField->setObjectName(QStringLiteral("express.change.reason"));
    _reasonField->setFont(Typography::font(TextStyle::BodyMedium));
    // The reason is copied on each edit without a render(), so the field is not touched while the
    // user types.
    connect(_reasonField, &QLineEdit::textEdited, this, [this](const QString &text) { _reason = text; });
    layout->addWidget(_reasonField);
    _errorLine = plain(QString(), NolvaTokens::red());
    _errorLine->setObjectName(QStringLiteral("express.change.error"));
    layout->addWidget(_errorLine);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    _close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("express.change.close"));
    _save = build::button(build::Button::Filled, QStringLiteral("Сохранить решение"),
                          QStringLiteral("express.change.save"));
    _save->setDefault(true);
    outer->addLayout(Row(8).stretch().add(_close).add(_save).layout());
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express-change.confirm"), [this] {
                detach(save(), this, QStringLiteral("change decision"));
            }));
    // The first render() needs the widgets created above, as it uses the choice, ticks, reason,
    // error line and both buttons without null checks.
    render();
}

// Returns the fact lines as currently shown, in display order, without the error text.
QStringList ExpressClarificationDialog::lines() const
{
    QStringList out;
    for (const QLabel *label : _lineLabels)
        out << label->text();
    return out;
}

// Escape, the close button of the window and "Закрыть" all end up here, so the dialog cannot be
// dismissed while a decision is being sent. accept() does not pass through this check, which lets
// save() close the dialog with _saving still set.
void ExpressClarificationDialog::reject()
{
    if (_saving)
        return;
    QDialog::reject();
}

void ExpressClarificationDialog::setDisposition(const QString &value)
{
    _disposition = value;
    render();
}

// Keeps _selected free of repeats. It runs inside a checkbox's own signal, which works because
// render() deletes text labels and leaves the checkboxes alive.
void ExpressClarificationDialog::setTicked(const QString &number, bool on)
{
    if (on && !_selected.contains(number))
        _selected << number;
    if (!on)
        _selected.removeAll(number);
    render();
}

void ExpressClarificationDialog::render()
{
    // Deleting the labels also takes them out of the layout; the list must be cleared right after,
    // or lines() and the next render() would use dangling pointers.
    qDeleteAll(_lineLabels);
    _lineLabels.clear();
    auto add = [&](const QString &text) {
        QLabel *label = plain(text);
        _lineLabels << label;
        _top->addWidget(label);
    };
    const QString text = _change.text;
    if (!text.isEmpty())
        add(QStringLiteral("Новое уточнение: ") + text);
    if (_change.turnId.isEmpty())
        add(QStringLiteral("Выберите пункты принятого плана и опишите изменение. После подготовки новой редакции её "
                           "можно проверить и принять на этапе «План»."));
    // Goes through the plan and not through _selected, so the lines keep the plan's order whatever
    // order the boxes were ticked in.
    for (const PlanItem &item : std::as_const(_items)) {
        if (item.number.isEmpty() || !_selected.contains(item.number))
            continue;
        QString line = QStringLiteral("По текущему плану: ") + item.number + QStringLiteral(". ") + item.text;
        if (!item.criterion.isEmpty())
            line += QStringLiteral(" — ") + item.criterion;
        if (!item.owner.isEmpty())
            line += QStringLiteral(" · исполнитель: ") + item.owner;
        add(line);
    }
    if (!_selected.isEmpty()) {
        for (const LaneItem &item : std::as_const(_lanes.items)) {
            if (item.state != QLatin1String("todo") || _selected.contains(item.id) || item.afterAll)
                continue;
            bool selectedDependency = false;
            for (const QString &dep : item.after)
                selectedDependency = selectedDependency || _selected.contains(dep);
            if (selectedDependency || !_lanes.unmet(item).isEmpty())
                continue;
            add(QStringLiteral("Доступен по зависимостям: ") + item.id + QStringLiteral(". ") + item.title);
        }
    }
    add(QStringLiteral("Решение принимает участник, ведущий сборку."));
    // The pairs hold pointers to the record's lists, so the lists are not copied; empty ones
    // produce no line.
    for (const auto &[names, label] :
         {std::pair{&_change.scenarios, "Сценарии"}, std::pair{&_change.components, "Компоненты"},
          std::pair{&_change.checks, "Проверки"}}) {
        if (!names->isEmpty())
            add(QString::fromUtf8(label) + QStringLiteral(": ") + names->join(QStringLiteral(", ")));
    }
    if (_change.irreversible)
        add(QStringLiteral("Затронута необратимая операция."));
    add(QStringLiteral("Принятая редакция: ") + _version.revision);

    _choice->setEnabled(!_saving);
    // Hiding the ticks does not clear them: the selection survives a switch to another disposition
    // and back, and the plan lines above go on showing it.
    _ticks->setVisible(_disposition == QLatin1String("apply"));
    for (QCheckBox *box : std::as_const(_boxes)) {
        // Without the blocker, a setChecked() that changes the box would send toggled(), and
        // setTicked() would call render() again from inside this loop.
        const QSignalBlocker block(box);
        // Takes the name from its fourth part to the end, so a number with dots stays whole:
        // "express.change.item.2.1" gives "2.1".
        box->setChecked(_selected.contains(box->objectName().section(QLatin1Char('.'), 3)));
        box->setEnabled(!_saving);
    }
    _reasonField->setEnabled(!_saving);
    _errorLine->setText(_error);
    _errorLine->setVisible(!_error.isEmpty());
    _close->setEnabled(!_saving);
    _save->setEnabled(!_saving);
    Q_EMIT updated();
}

QCoro::Task<void> ExpressClarificationDialog::save()
{
    // The flag is set before the first suspension, so a second click during the request returns
    // here instead of posting the decision twice.
    if (_saving)
        co_return;
    // The task check concerns "apply" alone and runs before the controls are locked. An empty
    // reason is rejected for each disposition, through the error path below.
    if (_disposition == QLatin1String("apply") && _selected.isEmpty()) {
        _error = QStringLiteral("Выберите затронутые задачи");
        render();
        co_return;
    }
    const CoGuard guard(this);
    _saving = true;
    _error.clear();
    render();
    try {
        const QString reason = _reason.trimmed();
        if (reason.isEmpty())
            throw StateError(QStringLiteral("Опишите причину изменения."));
        // _build may be null when the dialog opens, because decideExpressChange() passes null if
        // the state went away during the plan reading. The user then sees this message instead of
        // a crash.
        if (!_build)
            throw StateError(QStringLiteral("Изменились редакция или машина сборки. Обновите проект."));
        // The attempt id and the revision are those of the version the dialog was opened with, so
        // the decision names the plan the user actually saw. The selected numbers are sent with
        // each disposition, not just with "apply".
        auto decide = _build->decideChange(_change.turnId, _disposition, _selected, reason, _version.attemptId,
                                           _version.revision);
        co_await guard(decide);
        // The dialog may have been destroyed during the request; after that no member may be
        // touched, so both this path and the catch block test the guard first.
        if (!guard)
            co_return;
        accept();
        co_return;
    } catch (...) {
        if (!guard)
            co_return;
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
    }
    // Reached after a failure: the controls are unlocked again with the choice, ticks and reason
    // kept, so the user can correct them and retry.
    _saving = false;
    render();
}

QCoro::Task<bool> decideExpressChange(QWidget *context, ExpressBuildViewState *build, ExpressChangeRecord change,
                                      QJsonObject version, QStringList missingTasks)
{
    const CoGuard guard(context);
    // Tracks the build state across the plan reading, during which it may be destroyed; a raw
    // pointer handed to the dialog afterwards could dangle.
    QPointer<ExpressBuildViewState> alive(build);
    auto reading = ExpressScreenState::acceptedPlan(build, version);
    const QString plan = co_await guard(reading);
    // The context is the dialog's parent, so if it is gone after the reading no dialog is opened
    // and the answer is false.
    if (!guard)
        co_return false;
    auto *dialog = new ExpressClarificationDialog(alive.data(), change, version, plan, missingTasks, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-change"));
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await guard.outlive(wait);
    // The dialog deletes itself on closing, so the answer comes from the recorded end and not from
    // the dialog. True means that save() succeeded, as that is where the dialog's code accepts it.
    co_return !end.deleted && end.code == QDialog::Accepted;
}
