/*
 * Shows the pending actions of an express project and carries out the one whose button is pressed.
 * The view state supplies the rows and the errors; each change of it runs render(), which rebuilds
 * the row list and hands it to the list view's model. The view measures and paints rows through
 * its delegate and emits rowPressed, which leads to execute() and on to runRow(), where the row's
 * source string picks the dialog, state call or screen callback. An action is bracketed by the
 * state's begin() and end(), and a failure travels as an exception up to execute().
 */
#include "ui/express/pending_actions_panel.h"

#include "services/api/error_text.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "core/state_error.h"
#include "core/typography.h"
#include "models/json_read.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/express_screens/pilot_evidence.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/express/express_clarification.h"
#include "ui/express/pending_actions_dialogs.h"
#include "ui/ports/interviews_views.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace PendingActionRows;

namespace {

// The number of rows shown until the user expands the list.
constexpr int collapsedRows = 3;

// Reads one setting through a getter pointer; empty while there is no settings object.
QString settingsText(QString (AppSettings::*get)() const)
{
    AppSettings *settings = AppSettings::instance();
    return settings ? (settings->*get)() : QString();
}

QLabel *plainLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

namespace {

// The panel's frame: a rounded border in the tone of the panel, painted
// rather than styled.
class ActionsBox : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    // The colour comes from the dynamic property "tone", which render() sets; a change of it needs
    // an explicit update() to be seen.
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(property("tone").value<QColor>(), 1));
        // The half pixel inset puts the 1 pixel pen inside the widget, where the edges would
        // otherwise be cut in half.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

// _project has to be initialised before _state, because the initialiser of _state moves the
// parameter away.
PendingActionsPanel::PendingActionsPanel(Project project, QWidget *parent)
    : QFrame(parent), _project(project), _state(new PendingActionsViewState(std::move(project), this))
{
    setObjectName(QStringLiteral("express.actions"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _box = new ActionsBox(this);
    _box->setObjectName(QStringLiteral("express.actions.box"));
    outer->addWidget(_box);
    outer->addStretch(1);
    auto *layout = new QVBoxLayout(_box);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);
    auto *header = new QHBoxLayout;
    _icon = new QLabel(_box);
    header->addWidget(_icon);
    _title = build::label(QString(), TextStyle::TitleSmall);
    _title->setObjectName(QStringLiteral("express.actions.title"));
    header->addWidget(_title, 1);
    _refresh = build::iconButton(QStringLiteral("refresh"), 18, NolvaTokens::current().muted(),
                                 QStringLiteral("Обновить действия"), QStringLiteral("express.actions.refresh"));
    connect(_refresh, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("express.actions.refresh"), [this] { load(); }));
    header->addWidget(_refresh);
    layout->addLayout(header);
    _loadLine = plainLabel(QString(), _box);
    _loadLine->setObjectName(QStringLiteral("express.actions.loadError"));
    layout->addWidget(_loadLine);
    _actionLine = plainLabel(QString(), _box);
    _actionLine->setObjectName(QStringLiteral("express.actions.actionError"));
    _actionLine->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _actionLine->setStyleSheet(QStringLiteral("color: %1").arg(NolvaTokens::css(NolvaTokens::red())));
    layout->addWidget(_actionLine);
    _view = new PendingRowsView(_box);
    layout->addWidget(_view);
    // Telemetry gets only the part of the source before the first slash: "task/17" is reported as
    // "task". The wrapped handler is called at once, and the action itself runs detached from the
    // click.
    connect(_view, &PendingRowsView::rowPressed, this, [this](const PendingAction &row) {
        Telemetry::on(
            QStringLiteral("express.actions.run"),
            [this, row] { detach(execute(row), this, QStringLiteral("pending action")); },
            row.source.section(QLatin1Char('/'), 0, 0))();
    });
    _toggle = build::button(build::Button::Text, QString(), QStringLiteral("express.actions.toggle"));
    connect(_toggle, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.actions.expand"), [this] {
                _expanded = !_expanded;
                render();
            }));
    layout->addWidget(_toggle, 0, Qt::AlignLeft);

    connect(_state, &PendingActionsViewState::changed, this, &PendingActionsPanel::render);
    connect(_state, &PendingActionsViewState::loaded, this, &PendingActionsPanel::loaded);
    // Settles texts and visibility before any record has arrived.
    render();
}

PendingActionsPanel::~PendingActionsPanel() = default;

void PendingActionsPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    _state->setActive(true);
}

void PendingActionsPanel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // A hide event also comes when the window is minimised, while isVisible() stays true; the
    // state is then kept active. Only a real hide turns it off.
    _state->setActive(isVisible());
}

// Keeps the callbacks and flags in _in and passes the record on to the state, which works out the
// rows.
void PendingActionsPanel::setInputs(Inputs inputs)
{
    // Copied out before the move, so that _in is complete when setRecord() is called: a change
    // signalled from there runs render(), which reads _in.
    QJsonObject express = inputs.express;
    const int loadNumber = inputs.loadNumber;
    const bool planAwaitingApproval = inputs.planAwaitingApproval;
    _in = std::move(inputs);
    _state->setRecord(std::move(express), loadNumber, planAwaitingApproval);
}

void PendingActionsPanel::load()
{
    _state->load();
}

// Brings every widget in line with the state. It runs on each change and on toggling, so it may
// depend on nothing but the state, _in and _expanded.
void PendingActionsPanel::render()
{
    const QList<PendingAction> visible = _state->rows();
    const QString loadError = _state->loadError();
    const QString actionError = _state->actionError();
    const bool any = !visible.isEmpty();
    // The inner box is hidden and not the panel itself, since the panel's own show and hide events
    // switch the state on and off. An error keeps the box on screen even with no rows.
    _box->setVisible(any || !loadError.isEmpty() || !actionError.isEmpty());
    const NolvaTokens tokens = NolvaTokens::of(palette());
    const QColor tone = any ? NolvaTokens::amber() : tokens.muted();
    _box->setProperty("tone", tone);
    _box->update();
    _icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("assignment"), 20, tone));
    _title->setText(any ? QStringLiteral("Требует действия · ") + QString::number(visible.size())
                        : QStringLiteral("Требует действия"));
    // The refresh button is offered only as the way out of a failed load, and is disabled while a
    // load is running.
    _refresh->setVisible(!loadError.isEmpty());
    _refresh->setEnabled(!_state->loading());
    _loadLine->setVisible(!loadError.isEmpty());
    _loadLine->setText(QStringLiteral("Не удалось обновить список действий. ") + loadError);
    _actionLine->setVisible(!actionError.isEmpty());
    _actionLine->setText(actionError);

    const QString device = settingsText(&AppSettings::deviceId);
    const QString user = settingsText(&AppSettings::userId);
    // With 5 rows and the list collapsed, 3 are shown and the toggle offers 2 more. With 3 rows or
    // fewer the toggle is hidden, so the count in its text does not matter then.
    const qsizetype shown = _expanded ? visible.size() : std::min<qsizetype>(collapsedRows, visible.size());
    QList<PendingRow> rows;
    rows.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i)
        rows << shownRow(visible.at(i), visible.at(i).belongsToOther(device, user));
    _view->rowsModel()->setRows(std::move(rows));
    _view->setVisible(shown > 0);
    _toggle->setVisible(visible.size() > collapsedRows);
    _toggle->setText(_expanded ? QStringLiteral("Свернуть список")
                               : QStringLiteral("Показать ещё ") + QString::number(visible.size() - collapsedRows));
    _toggle->setIcon(MaterialIcons::icon(_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 18,
                                         tokens.primary()));
    // Sent last, when the rows and the visibility of all parts are already settled.
    Q_EMIT updated();
}

// Turns an action into what the delegate draws. The owner line is filled only for a row that
// belongs to someone else and has an owner name; otherwise it stays empty and takes no space.
PendingRow PendingActionsPanel::shownRow(const PendingAction &row, bool other) const
{
    PendingRow out;
    out.row = row;
    out.title = row.title;
    if (other && !row.ownerName.isEmpty())
        out.owner = QStringLiteral("Исполнитель · ") + row.ownerName;
    out.detail = row.detail;
    // The label and the enabled flag are decided by the state, which also needs to know whether
    // the scope review is ready.
    const Button state = _state->button(row, _in.scopeReviewReady);
    out.button = state.label;
    out.enabled = state.enabled;
    return out;
}

QCoro::Task<void> PendingActionsPanel::execute(PendingAction row)
{
    // A row the state refuses to begin is dropped here, without an end() call.
    if (!_state->begin(row))
        co_return;
    const CoGuard guard(this);
    QString error;
    // Whatever runRow() throws becomes the text given to end(), so the steps below it need no
    // error handling of their own.
    try {
        auto work = runRow(row);
        co_await guard(work);
    } catch (const ContextGone &) {
        // The panel is gone, so neither it nor its state may be touched any more.
        co_return;
    } catch (...) {
        if (guard)
            error = errorText(std::current_exception());
    }
    if (!guard)
        co_return;
    // An empty error means that the action finished or that the user called it off.
    _state->end(row, error);
}

// The order of the tests matters: exact sources such as "change/apply" must come before the prefix
// that also matches them. A source that nothing here recognises goes to the screen through
// onFocusAction.
QCoro::Task<void> PendingActionsPanel::runRow(PendingAction row)
{
    const CoGuard guard(this);
    const QString source = row.source;
    if (source == QLatin1String("pilot-evidence")) {
        auto work = submitPilot(row);
        co_await guard(work);
    } else if (source == QLatin1String("brief-retry") || source == QLatin1String("interview-retry")) {
        auto work = guarded(this, _state->retryAgentStep(row));
        co_await guard(work);
        auto again = reload();
        co_await guard(again);
    } else if (source.startsWith(QLatin1String("task/"))) {
        auto work = answerTask(row);
        co_await guard(work);
    } else if (source.startsWith(QLatin1String("question/"))) {
        // Answered by hand in the interview's dialog; without it, in the interview tab.
        if (InterviewsViews *views = Ports::get<InterviewsViews>()) {
            const CoGuard guard(this);
            // The id is the source without its prefix: "question/abc" asks for "abc".
            auto dialog
                = views->showInterviewAnswer(this, row.project, source.mid(int(qstrlen("question/"))), row.title);
            const std::optional<bool> sent = co_await guard(dialog);
            // The record is reloaded only when an answer was really sent, not when the dialog was
            // closed.
            if (guard && sent && *sent) {
                auto again = reload();
                co_await guard(again);
            }
        } else if (_in.onOpenInterview) {
            _in.onOpenInterview();
        }
    } else if (source == QLatin1String("change/apply")) {
        // A queued change has nothing left to decide, so it is retried without the decision dialog
        // of the next branch.
        auto work = retryQueued();
        co_await guard(work);
    } else if (source.startsWith(QLatin1String("change/")) && row.hasChange) {
        const CoGuard guard(this);
        ExpressBuildViewState *build = ExpressBuildViewState::of(_project);
        // The build state is set to the version of the row before the decision starts, as the
        // dialog works with that state.
        build->followVersion(row.version);
        auto deciding = decideExpressChange(this, build, row.change, _state->facts().version);
        const bool decided = co_await guard(deciding);
        if (decided && guard) {
            auto again = reload();
            co_await guard(again);
        }
    } else if (_state->canSaveResult(row)) {
        // Tested ahead of the "git/" branch: a row whose result can be saved gets the commit
        // dialog, even if its source has that prefix, and the others merely open the files.
        auto work = saveResult();
        co_await guard(work);
    } else if (source.startsWith(QLatin1String("git/"))) {
        if (_in.onOpenFiles)
            _in.onOpenFiles();
    } else if (source == QLatin1String("interview")) {
        if (_in.onOpenInterview)
            _in.onOpenInterview();
    } else if (source.startsWith(QLatin1String("permission/"))) {
        const QString lane = source.mid(int(qstrlen("permission/")));
        // The main lane is passed on as an empty id: "permission/main" gives "", "permission/x7"
        // gives "x7".
        if (_in.onOpenAgentChat)
            _in.onOpenAgentChat(lane == QLatin1String("main") ? QString() : lane);
    } else if (_in.onFocusAction) {
        // The whole source is handed over, prefix included.
        _in.onFocusAction(source);
    }
}

// Asks the screen for a fresh record through onReload and waits for it; without that callback it
// does nothing. load() is different: it goes to the view state alone.
QCoro::Task<void> PendingActionsPanel::reload()
{
    const CoGuard guard(this);
    if (_in.onReload) {
        auto work = guarded(this, _in.onReload());
        co_await guard(work);
    }
}

QCoro::Task<std::optional<QString>> PendingActionsPanel::ask(QString question)
{
    const CoGuard guard(this);
    auto asking = PendingActionsDialogs::ask(this, question);
    const std::optional<QString> answer = co_await guard(asking);
    co_return answer;
}

// Asks for the answer with the row's title as the question. The reload and the load follow only
// after a successful send; an exception from it skips both and is shown as the action's error.
QCoro::Task<void> PendingActionsPanel::answerTask(PendingAction row)
{
    const CoGuard guard(this);
    auto asking = ask(row.title);
    const std::optional<QString> answer = co_await guard(asking);
    if (!answer || !guard)
        co_return;
    auto send = _state->answerTask(row, *answer);
    co_await guard(send);
    auto again = reload();
    co_await guard(again);
    _state->load();
}

// Explains the procedure, lets the user pick a file and delivers it. The attempt opened by
// startPilot() is given back with cancelPilot() on both early returns, that is when the dialog or
// the file picker is left without a choice.
QCoro::Task<void> PendingActionsPanel::submitPilot(PendingAction row)
{
    const CoGuard guard(this);
    const PendingActionsViewState::Pilot pilot = _state->startPilot(row);
    QString text
        = pilot.procedure + QStringLiteral("\n\nФайл в проекте: ") + QString::fromLatin1(PilotEvidence::protocolPath);
    // A protocol that already exists is announced as being replaced, here and in the label of the
    // button.
    if (pilot.previous)
        text += QStringLiteral("\nВыбранный файл заменит текущий протокол.");
    auto asking = PendingActionsDialogs::choose(
        this, QStringLiteral("express.pilot"), QStringLiteral("Протокол пилота"), text,
        {{QStringLiteral("express.pilot.cancel"), QStringLiteral("Отмена")},
         {QStringLiteral("express.pilot.choose"),
          pilot.previous ? QStringLiteral("Выбрать JSON для замены") : QStringLiteral("Выбрать JSON")}});
    const QString pressed = co_await guard(asking);
    // Only the second button has its name returned, so any non-empty answer means going on to the
    // picker.
    if (pressed.isEmpty() || !guard) {
        _state->cancelPilot(pilot);
        co_return;
    }
    auto picking = NativePicker::pickFile();
    const std::optional<QString> chosen = co_await guard(picking);
    if (!chosen || !guard) {
        _state->cancelPilot(pilot);
        co_return;
    }
    auto delivering = _state->deliverPilot(row, pilot, *chosen);
    co_await guard(delivering);
    if (!guard)
        co_return;
    // Reached only after the delivery went through; a failed one throws past this line.
    SnackBar::show(this, QStringLiteral("Протокол сохранён и передан агенту для проверки."), 4000);
    _state->load();
}

QCoro::Task<void> PendingActionsPanel::retryQueued()
{
    const CoGuard guard(this);
    ExpressBuildViewState *build = ExpressBuildViewState::of(_project);
    // Comes before the retry, so that the build state is on the version given by the current
    // facts.
    build->followVersion(_state->facts().number);
    auto retry = guarded(this, build->retryQueuedChange());
    co_await guard(retry);
    auto again = reload();
    co_await guard(again);
}

// Prepares the result, shows the user its folder, commit and files, and sends it only after
// confirmation. The same Result object is shown and then sent, so what was confirmed is what is
// passed on.
QCoro::Task<void> PendingActionsPanel::saveResult()
{
    const CoGuard guard(this);
    auto preparing = _state->prepareResult();
    const PendingActionsViewState::Result result = co_await guard(preparing);
    QString text = QStringLiteral("Папка: ") + result.folder + QStringLiteral("\nВетка: local\nТекущий коммит: ")
        + result.commit + QStringLiteral("\n\n");
    // An empty file list is not an error: everything is committed already and only the sending
    // remains.
    text += result.files.isEmpty() ? QStringLiteral("Все файлы результата уже сохранены.")
                                   : QStringLiteral("В коммит войдут:\n") + result.files.join(QLatin1Char('\n'));
    text += QStringLiteral("\n\nЕсли сборка включает изменения исходного кода, сохраните их в разделе «Файлы».\n\n"
                           "Helper отправит сохранённые коммиты ветки local в репозиторий проекта.");
    auto asking = PendingActionsDialogs::choose(
        this, QStringLiteral("express.result"), QStringLiteral("Сохранить результат сборки"), text,
        {{QStringLiteral("express.result.cancel"), QStringLiteral("Отмена")},
         {QStringLiteral("express.result.files"), QStringLiteral("Открыть файлы")},
         {QStringLiteral("express.result.send"), QStringLiteral("Отправить в local")}});
    const QString pressed = co_await guard(asking);
    // Opening the files ends the action without sending; the user has to press the row again
    // afterwards.
    if (pressed == QLatin1String("express.result.files")) {
        if (_in.onOpenFiles)
            _in.onOpenFiles();
        co_return;
    }
    // Covers the cancel button and a closed window, both of which answer "".
    if (pressed != QLatin1String("express.result.send"))
        co_return;
    Telemetry::tap(QStringLiteral("express.result.confirm"));
    auto sending = _state->sendResult(result);
    const std::optional<QString> saved = co_await guard(sending);
    // No commit came back, so there is nothing to announce and no reason to reload.
    if (!saved)
        co_return;
    // Checked once more before the panel is used as the parent of the snack bar.
    guard.check();
    SnackBar::show(this, QStringLiteral("Репозиторий подтвердил коммит ") + *saved + QLatin1Char('.'), 4000);
    auto again = reload();
    co_await guard(again);
}

// ---- Rows model ----

QVariant PendingRowsModel::data(const QModelIndex &index, int role) const
{
    // The delegate reads rows() directly; these roles serve whoever goes through the general model
    // interface.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const PendingRow &row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case OwnerRole:
        return row.owner;
    case DetailRole:
        return row.detail;
    case ButtonRole:
        return row.button;
    case EnabledRole:
        return row.enabled;
    case RowRole:
        return QVariant::fromValue(row.row);
    default:
        return {};
    }
}

// ---- Rows view ----

namespace {

// Space above and below the contents of a row, in pixels.
constexpr int rowPadding = 6;
// A long list scrolls inside the panel rather than pushing the steps away.
constexpr int tallest = 420;
// The gap between the text column and the button.
constexpr int buttonGap = 12;
// Added on each side of the button's label, both across and down.
constexpr int buttonPadding = 8;

// Paints a row: the title (medium weight), the owner line, the detail
// (smaller), a divider above every row but the first, and the flat button.
// Texts wrap; heights are measured once per width and text.
class PendingRowsDelegate final : public QStyledItemDelegate
{
public:
    // The fonts are set once here and not changed later, which is why the height cache can leave
    // them out of its key.
    explicit PendingRowsDelegate(PendingRowsView *view) : QStyledItemDelegate(view), _view(view)
    {
        _title = view->font();
        _title.setWeight(QFont::Medium);
        _plain = view->font();
        _small = view->font();
        _small.setPointSizeF(_small.pointSizeF() * 0.9);
        _button = Typography::font(TextStyle::LabelLarge);
    }

    // A null rectangle stands for a part the row does not have; painting and hit testing skip it.
    struct Layout
    {
        QRect title;
        QRect owner;
        QRect detail;
        QRect button;
    };

    // The parts of a row laid out in a rectangle of the given width at (0, 0).
    Layout layoutOf(const PendingRow &row, int width) const
    {
        // Example: width 400 and a label 84 wide give a button of 100 and a text column of 288. A
        // title 20 high sits at y 6 and a detail 32 high at y 28, so the text ends at 60 and the
        // row is 66 high. A button 34 high is then centred at y 16.
        Layout l;
        const QFontMetrics buttonMetrics(_button);
        const int buttonWidth = buttonMetrics.horizontalAdvance(row.button) + 2 * buttonPadding;
        // At least 40 pixels are left for wrapping, however narrow the view or long the label.
        const int textWidth = std::max(40, width - buttonWidth - buttonGap);
        int y = rowPadding;
        auto place = [&](const QString &text, const QFont &font) {
            if (text.isEmpty())
                return QRect();
            // The height of 100000 stands for no limit: only the width makes the text wrap.
            const QRect r = QFontMetrics(font).boundingRect(QRect(0, 0, textWidth, 100000),
                                                            Qt::TextWordWrap | Qt::AlignLeft, text);
            const QRect placed(0, y, textWidth, r.height());
            y += r.height() + 2;
            return placed;
        };
        l.title = place(row.title, _title);
        l.owner = place(row.owner, _plain);
        // The detail goes through QTextLayout and not boundingRect, because selecting text in it
        // needs the position of each line and character.
        if (!row.detail.isEmpty()) {
            QTextLayout lines(row.detail);
            const int height = layDetail(lines, textWidth);
            l.detail = QRect(0, y, textWidth, height);
            y += height + 2;
        }
        // Takes back the 2 pixel gap after the last part; a row without text still counts as one
        // title line high.
        const int textBottom = std::max(y - 2, rowPadding + QFontMetrics(_title).height());
        const int buttonHeight = buttonMetrics.height() + 2 * buttonPadding;
        const int height = std::max(textBottom + rowPadding, buttonHeight + 2 * rowPadding);
        l.button = QRect(width - buttonWidth, (height - buttonHeight) / 2, buttonWidth, buttonHeight);
        return l;
    }

    // The detail's lines at a width from (0, 0); their height.
    int layDetail(QTextLayout &lines, int width) const
    {
        // Measuring, painting and hit testing all come through here. Given the same width they
        // break the lines alike, so a click lands on the character that is drawn there.
        lines.setFont(_small);
        QTextOption option;
        // Breaks inside a word when it has to, so that a long path or id does not run under the
        // button.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lines.setTextOption(option);
        qreal y = 0;
        lines.beginLayout();
        for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        lines.endLayout();
        // Rounded up, so the last line is not cut off.
        return int(std::ceil(y));
    }

    // The position in the detail under a point of the row (row coordinates);
    // -1 outside the detail unless clamp.
    int detailCursorAt(const PendingRow &row, int width, QPoint at, bool clamp) const
    {
        const Layout l = layoutOf(row, width);
        // Without a detail there is no position to give, even when clamping.
        if (l.detail.isNull() || (!clamp && !l.detail.contains(at)))
            return -1;
        QTextLayout lines(row.detail);
        layDetail(lines, l.detail.width());
        const QPointF local = at - l.detail.topLeft();
        // Only a clamped point can lie above the text; it counts as the start.
        if (local.y() < 0)
            return 0;
        for (int i = 0; i < lines.lineCount(); ++i) {
            const QTextLine line = lines.lineAt(i);
            if (local.y() < line.y() + line.height())
                return line.xToCursor(local.x());
        }
        // Below the last line, which is the end of the text.
        return int(row.detail.size());
    }

    // Computes the full height of a row and remembers it. Layout asks for heights often, and
    // wrapping the text each time would be costly.
    int heightOf(const PendingRow &row, int width) const
    {
        // The separator keeps neighbouring fields apart, so "ab" with "c" and "a" with "bc" get
        // different keys. The button label belongs to the key because its width narrows the text
        // column; the enabled flag changes no size and is left out.
        const QChar gap(0x1f);
        const QString key
            = QString::number(width) + gap + row.title + gap + row.owner + gap + row.detail + gap + row.button;
        if (auto it = _heights.constFind(key); it != _heights.constEnd())
            return *it;
        const Layout l = layoutOf(row, width);
        // bottom() of a QRect is the last pixel inside it, hence the 1 added. A missing part has a
        // bottom of -1 and so does not win the maximum.
        const int bottom = std::max({l.title.bottom(), l.owner.bottom(), l.detail.bottom()}) + 1;
        const int height = std::max(bottom + rowPadding, l.button.bottom() + 1 + rowPadding);
        // Each new width or text adds entries, so the cache is emptied as a whole once it has
        // grown past 4096.
        if (_heights.size() > 4096)
            _heights.clear();
        _heights.insert(key, height);
        return height;
    }

    // Uses the viewport's width, as fit() does, so the rows and the height of the view are
    // computed from the same numbers.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // The cast holds only while the view is given a PendingRowsModel directly; a proxy model
        // in between would break it, here and in paint().
        const auto *model = static_cast<const PendingRowsModel *>(index.model());
        const int width = std::max(1, _view->viewport()->width());
        return QSize(width, heightOf(model->rows().at(index.row()), width));
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *model = static_cast<const PendingRowsModel *>(index.model());
        const PendingRow &row = model->rows().at(index.row());
        const NolvaTokens t = NolvaTokens::of(_view->palette());
        const QRect r = option.rect;
        const Layout l = layoutOf(row, r.width());
        p->save();
        // From here on everything is drawn in row coordinates, the ones layoutOf() answers in.
        p->translate(r.topLeft());
        if (index.row() > 0) {
            p->setPen(QPen(t.border(), 1));
            p->drawLine(0, 0, r.width(), 0);
        }
        const QColor ink = _view->palette().color(QPalette::Text);
        auto text = [p](const QRect &where, const QFont &font, const QColor &color, const QString &s) {
            if (where.isNull())
                return;
            p->setFont(font);
            p->setPen(color);
            p->drawText(where, Qt::TextWordWrap | Qt::AlignLeft, s);
        };
        text(l.title, _title, ink, row.title);
        text(l.owner, _plain, ink, row.owner);
        if (!l.detail.isNull()) {
            QTextLayout lines(row.detail);
            layDetail(lines, l.detail.width());
            QList<QTextLayout::FormatRange> marked;
            // A click without a drag leaves a span of length 0, for which nothing is highlighted.
            if (const auto [start, length] = _view->selectedSpan(index.row()); length > 0) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = length;
                range.format.setBackground(_view->palette().color(QPalette::Highlight));
                range.format.setForeground(_view->palette().color(QPalette::HighlightedText));
                marked << range;
            }
            p->setPen(ink);
            lines.draw(p, l.detail.topLeft(), marked);
        }
        // The style's hover flag covers the whole row, so the pointer is compared with the button
        // separately. The position is read live; mouseMoveEvent() repaints the viewport to keep
        // this current.
        const bool hover = row.enabled && (option.state & QStyle::State_MouseOver)
            && l.button.contains(_view->viewport()->mapFromGlobal(QCursor::pos()) - r.topLeft());
        if (hover) {
            QColor wash = t.primary();
            wash.setAlphaF(0.08f);
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            p->setBrush(wash);
            p->drawRoundedRect(l.button, 6, 6);
        }
        // The focus frame goes round the button and not the row, since Enter and Space press that
        // button.
        if (option.state & QStyle::State_HasFocus && _view->hasFocus()) {
            QPen focus(t.primary(), 1, Qt::DotLine);
            p->setPen(focus);
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(l.button.adjusted(1, 1, -1, -1), 6, 6);
        }
        p->setFont(_button);
        p->setPen(row.enabled ? t.primary() : t.muted());
        p->drawText(l.button, Qt::AlignCenter | Qt::TextSingleLine, row.button);
        p->restore();
    }

private:
    PendingRowsView *_view;
    QFont _title;
    QFont _plain;
    QFont _small;
    QFont _button;
    // Row heights by width and texts; mutable because sizeHint() and heightOf() are const.
    mutable QHash<QString, int> _heights;
};

} // namespace

PendingRowsView::PendingRowsView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("express.actions.rows"));
    _model = new PendingRowsModel(this);
    setModel(_model);
    setItemDelegate(new PendingRowsDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // Rows are not selectable: the selection in this view is a span of characters in one detail,
    // kept in _selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Moves must arrive with no button held as well, for the cursor shape and the hover wash.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    // The height is set by fit() and must not be stretched by the layout around the view.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_model, &QAbstractItemModel::modelReset, this, &PendingRowsView::fit);
    connect(_model, &QAbstractItemModel::dataChanged, this, &PendingRowsView::fit);
    // Any kind of row change may remove or alter the selected row, so the selection is checked
    // again after each.
    connect(_model, &QAbstractItemModel::modelReset, this, &PendingRowsView::keepSelection);
    connect(_model, &QAbstractItemModel::rowsInserted, this, &PendingRowsView::keepSelection);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, &PendingRowsView::keepSelection);
    connect(_model, &QAbstractItemModel::dataChanged, this, &PendingRowsView::keepSelection);
}

QSize PendingRowsView::sizeHint() const
{
    return QSize(QListView::sizeHint().width(), _height);
}

QSize PendingRowsView::minimumSizeHint() const
{
    return QSize(0, _height);
}

// Sets the view's height to the sum of its rows, up to the limit above which it scrolls. Rows of
// 66 and 46 give 112 plus the frame; anything from 420 on gives 420.
void PendingRowsView::fit()
{
    const auto *delegate = static_cast<const PendingRowsDelegate *>(itemDelegate());
    // Remembered so that resizeEvent() refits only on a new width. The change of height made here
    // then causes no second round.
    _width = viewport()->width();
    int height = 2 * frameWidth();
    for (const PendingRow &row : _model->rows()) {
        height += delegate->heightOf(row, std::max(1, _width));
        // Further rows cannot change the result, so they are not measured.
        if (height >= tallest)
            break;
    }
    height = std::min(height, tallest);
    if (height != _height) {
        _height = height;
        setFixedHeight(height);
        // Every layout up to the window takes the new height on its next pass.
        for (QWidget *w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
            if (w->layout())
                w->layout()->invalidate();
    }
    // Needed even when the total is unchanged, as the single rows may have different heights now.
    scheduleDelayedItemsLayout();
}

// The button's rectangle in viewport coordinates, scrolling included. A row out of range gives an
// empty rectangle, which contains no point.
QRect PendingRowsView::buttonRect(int row) const
{
    if (row < 0 || row >= _model->rows().size())
        return {};
    const QRect r = visualRect(_model->index(row));
    const auto *delegate = static_cast<const PendingRowsDelegate *>(itemDelegate());
    return delegate->layoutOf(_model->rows().at(row), r.width()).button.translated(r.topLeft());
}

// The same for the detail; also empty when the row has none.
QRect PendingRowsView::detailRect(int row) const
{
    if (row < 0 || row >= _model->rows().size())
        return {};
    const QRect r = visualRect(_model->index(row));
    const auto *delegate = static_cast<const PendingRowsDelegate *>(itemDelegate());
    return delegate->layoutOf(_model->rows().at(row), r.width()).detail.translated(r.topLeft());
}

// Translates a viewport point into row coordinates and asks the delegate. Callers may pass the row
// of an invalid index, which is -1 and answers -1.
int PendingRowsView::detailCursorAt(int row, const QPoint &pos, bool clamp) const
{
    if (row < 0 || row >= _model->rows().size())
        return -1;
    const QRect r = visualRect(_model->index(row));
    const auto *delegate = static_cast<const PendingRowsDelegate *>(itemDelegate());
    return delegate->detailCursorAt(_model->rows().at(row), r.width(), pos - r.topLeft(), clamp);
}

// Finds the selected row by its key and not by its index, so the selection follows a row that
// moved. If the detail has changed meanwhile, the stored character positions no longer fit and the
// answer is -1.
int PendingRowsView::selectedRow() const
{
    if (!_selection)
        return -1;
    const QList<PendingRow> &rows = _model->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).row.key() == _selection->key)
            return rows.at(i).detail == _selection->detail ? i : -1;
    return -1;
}

// Start and length, whichever way the drag went: anchor 12 and cursor 5 give {5, 7}.
std::pair<int, int> PendingRowsView::selectedSpan(int row) const
{
    if (row < 0 || row != selectedRow())
        return {0, 0};
    const int start = std::min(_selection->anchor, _selection->cursor);
    return {start, std::abs(_selection->cursor - _selection->anchor)};
}

QString PendingRowsView::selectedText() const
{
    // With nothing selected the row is -1 and the length 0, so _selection is not dereferenced
    // below.
    const auto [start, length] = selectedSpan(selectedRow());
    return length > 0 ? _selection->detail.mid(start, length) : QString();
}

// Drops a selection whose row has vanished or got a new detail, also in the middle of a drag.
void PendingRowsView::keepSelection()
{
    if (_selection && selectedRow() < 0)
        clearSelection();
}

void PendingRowsView::clearSelection()
{
    _selection.reset();
    // Ends a drag in progress too; further moves are treated as plain hovering.
    _selecting = false;
    viewport()->update();
}

// Answers for disabled buttons as well; press() is the place that turns those away.
int PendingRowsView::buttonAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !buttonRect(index.row()).contains(pos))
        return -1;
    return index.row();
}

// The one way to emit rowPressed, for mouse and keyboard alike; a disabled row or one out of range
// is ignored.
void PendingRowsView::press(int row)
{
    if (row < 0 || row >= _model->rows().size() || !_model->rows().at(row).enabled)
        return;
    // A copy: the press may change the rows.
    const PendingAction pressed = _model->rows().at(row).row;
    Q_EMIT rowPressed(pressed);
}

void PendingRowsView::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // Only remembers the button; the action starts on release, so it can still be called off by
    // moving away.
    _pressedRow = event->button() == Qt::LeftButton ? buttonAt(at) : -1;
    if (event->button() == Qt::LeftButton) {
        const int row = indexAt(at).row();
        // A press on a button does not begin a text selection, and without clamping a press beside
        // the detail does not either.
        const int cursor = _pressedRow < 0 ? detailCursorAt(row, at, false) : -1;
        if (cursor >= 0) {
            const PendingRow &shown = _model->rows().at(row);
            // Anchor and cursor start at the same character, an empty selection that the drag then
            // extends. The key and the detail are stored to recognise the row later.
            _selection = DetailSelection{shown.row.key(), shown.detail, cursor, cursor};
            _selecting = true;
            viewport()->update();
        } else if (_selection) {
            // A left press elsewhere drops the old selection. Other buttons leave it alone, so the
            // context menu can still copy it.
            clearSelection();
        }
    }
    QListView::mousePressEvent(event);
}

void PendingRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = event->button() == Qt::LeftButton ? buttonAt(event->position().toPoint()) : -1;
    // Press and release must meet on the button of the same row.
    const bool hit = row >= 0 && row == _pressedRow;
    _pressedRow = -1;
    if (_selecting && event->button() == Qt::LeftButton) {
        _selecting = false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Fills the separate selection clipboard for pasting with the middle button, on platforms
        // that have one; the ordinary clipboard is left untouched.
        if (const QString text = selectedText(); !text.isEmpty() && clipboard->supportsSelection())
            clipboard->setText(text, QClipboard::Selection);
    }
    QListView::mouseReleaseEvent(event);
    // Comes last, since the handlers may change the rows and nothing here relies on them
    // afterwards.
    if (hit)
        press(row);
}

void PendingRowsView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (_selecting && (event->buttons() & Qt::LeftButton)) {
        // Clamped, so a drag that leaves the detail keeps selecting up to its nearest position. If
        // the row is lost the answer is -1 and the cursor stays.
        if (const int cursor = detailCursorAt(selectedRow(), at, true); cursor >= 0)
            _selection->cursor = cursor;
        viewport()->update();
        // The base class does not see the drag, so it does not act on it as a list.
        return;
    }
    const int row = buttonAt(at);
    if (row >= 0 && _model->rows().at(row).enabled)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(detailCursorAt(indexAt(at).row(), at, false) >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
    // The hover wash depends on where the pointer is within a row, so each move needs a repaint.
    viewport()->update();
    QListView::mouseMoveEvent(event);
}

void PendingRowsView::keyPressEvent(QKeyEvent *event)
{
    // Takes the copy key only when there is selected text; otherwise the base class gets the
    // event.
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && currentIndex().isValid()) {
        // Acts on the current row. The key counts as handled even when that row is disabled and
        // press() does nothing.
        press(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void PendingRowsView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // A new width wraps the texts differently and so changes the heights; a new height alone does
    // not.
    if (viewport()->width() != _width)
        fit();
}

void PendingRowsView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    const PendingRow &row = _model->rows().at(index.row());
    QStringList lines{row.title};
    if (!row.owner.isEmpty())
        lines << row.owner;
    if (!row.detail.isEmpty())
        lines << row.detail;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Offered only when the menu is opened on the very row that holds the selection.
    if (const QString selected = selectedText(); !selected.isEmpty() && index.row() == selectedRow())
        menu->addAction(QStringLiteral("Копировать выделенное"), menu,
                        [selected] { QGuiApplication::clipboard()->setText(selected); });
    // Copies title, owner and detail on lines of their own, leaving out the empty ones. Both
    // actions hold their text by value, so the rows may change while the menu is open.
    menu->addAction(QStringLiteral("Копировать текст"), menu,
                    [text = lines.join(QLatin1Char('\n'))] { QGuiApplication::clipboard()->setText(text); });
    menu->popup(event->globalPos());
}
