/*
 * Draws a project's wizard page from WizardState and turns presses on it into calls on that state
 * or on the tab's callbacks. A change of the state or of WizardBusy queues one rebuild, which
 * describes the page as lists of KeyedItem and hands them to nested keyed columns, so that only
 * what differs is built again. The estimate view, the change text and the answer fields belong to
 * the screen rather than to a row: retire takes them out before the widgets around them are
 * deleted. Dialog steps are coroutines that check a guard after waiting, since the screen may be
 * gone by then.
 */
#include "ui/wizard/wizard_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_busy.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/snack_bar.h"
#include "ui/estimate/confirm_action.h"
#include "ui/estimate/estimate_view.h"
#include "ui/project/stage_gate_dialog.h"
#include "ui/wizard/wizard_blocks.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Who acts on a phase, in words: the service names a role by its id
// ("analyst"), which is never shown as it is.
QString actorText(const WizardPhase &phase)
{
    // The service's own label wins over the table of roles, and the table wins over the raw actor.
    // With no label, " QA " is trimmed and lowered to "qa" and found in the table.
    const QString label = phase.actorLabel.trimmed();
    if (!label.isEmpty())
        return label;
    const QString actor = phase.actor.trimmed();
    static const QHash<QString, QString> roles = {
        {QStringLiteral("analyst"), QStringLiteral("аналитик")},
        {QStringLiteral("ba"), QStringLiteral("бизнес-аналитик")},
        {QStringLiteral("developer"), QStringLiteral("разработчик")},
        {QStringLiteral("designer"), QStringLiteral("дизайнер")},
        {QStringLiteral("manager"), QStringLiteral("менеджер")},
        {QStringLiteral("pm"), QStringLiteral("менеджер проекта")},
        {QStringLiteral("qa"), QStringLiteral("тестировщик")},
        {QStringLiteral("tester"), QStringLiteral("тестировщик")},
        {QStringLiteral("admin"), QStringLiteral("администратор")},
        {QStringLiteral("owner"), QStringLiteral("владелец")},
        {QStringLiteral("assistant"), QStringLiteral("ассистент")},
        {QStringLiteral("finance"), QStringLiteral("финдиректор")},
        {QStringLiteral("client"), QStringLiteral("заказчик")},
        {QStringLiteral("customer"), QStringLiteral("заказчик")},
        {QStringLiteral("member"), QStringLiteral("участник команды")},
    };
    if (const auto it = roles.constFind(actor.toLower()); it != roles.constEnd())
        return *it;
    // Decides what counts as an id: only Latin letters, digits, underscore, dot and hyphen. So
    // "lead_2" becomes the neutral wording, while a text with a space or a Cyrillic letter does
    // not match and is shown. The star also matches an empty actor, which gets the neutral wording
    // too.
    static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9_.-]*$"));
    // A name is shown as it is; an unknown id is not.
    return id.match(actor).hasMatch() ? QStringLiteral("другой участник команды") : actor;
}

QColor alpha(QColor c, double a)
{
    // The colour is passed by value, so the caller's one keeps its own opacity. The given opacity
    // replaces the old one rather than multiplying it.
    c.setAlphaF(float(a));
    return c;
}

// A box that reacts to a press anywhere on it.
class TapBox : public QFrame
{
public:
    // An empty function is allowed: tap() then does nothing. The hint box without a target relies
    // on this.
    explicit TapBox(std::function<void()> onTap) : _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        build::pressable(this);
    }
    void tap()
    {
        auto run = _onTap; // the tap may rebuild the page and delete this box
        if (run)
            run();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The press counts on release, and only for the left button with the pointer still inside.
        // Dragging out of the box before letting go cancels it, and the event goes on to the base
        // class.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // Accepted before the tap because nothing of the box may be used after it: the
            // callback is free to remove this very box.
            event->accept();
            tap();
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _onTap;
};

// One phase of the grid, painted from its state.
class PhaseCard : public TapBox
{
public:
    // Everything is drawn once, from the arguments; the card has no setters. It follows the state
    // only by being replaced, so whatever is added to its look must also go into the stamp that
    // headerItems gives it.
    PhaseCard(const WizardPhase &phase, bool team, int changesWaiting, const QStringList &working, bool selected,
              std::function<void()> onTap)
        : TapBox(std::move(onTap)), _selected(selected)
    {
        const QString state = phase.state;
        setObjectName(QStringLiteral("wizard.phase.") + phase.key);
        setProperty("phaseState", state);
        setProperty("selected", selected);
        // Any state other than "done" and "current", an empty one included, is drawn as upcoming:
        // grey, with the hollow mark and the faintest fill.
        _color = state == QLatin1String("done") ? WizardColors::green()
            : state == QLatin1String("current") ? WizardColors::blue()
                                                : WizardColors::grey();
        _upcoming = state != QLatin1String("done") && state != QLatin1String("current");
        const QString mark = state == QLatin1String("done") ? QStringLiteral("✓")
            : state == QLatin1String("current")             ? QStringLiteral("●")
                                                            : QStringLiteral("○");
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(2);
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        // A long name wraps in the narrow card rather than being cut.
        auto *head = build::label(mark + QLatin1Char(' ') + phase.stage + QStringLiteral(". ") + phase.title,
                                  build::font(TextStyle::BodyMedium, 13, QFont::DemiBold), _color, true);
        head->setObjectName(QStringLiteral("wizard.phase.title"));
        row->addWidget(head, 1);
        // Running work changes the card in two places: a spinner appears beside the title, and
        // further down the list of work takes the place of the summary.
        if (!working.isEmpty()) {
            auto *spin = new BusySpinner(12, WizardColors::blue());
            spin->setObjectName(QStringLiteral("wizard.phase.spinner"));
            spin->setRunning(true);
            row->addWidget(spin);
        }
        if (changesWaiting > 0) {
            auto *badge = build::badge(QString::number(changesWaiting), WizardColors::red(),
                                       QStringLiteral("wizard.phase.changes"));
            badge->setToolTip(QStringLiteral("Правки заказчика ждут решения: ") + QString::number(changesWaiting));
            row->addWidget(badge);
        }
        column->addLayout(row);
        if (!working.isEmpty()) {
            auto *line = build::label(working.join(QStringLiteral("; ")), build::font(TextStyle::BodySmall, 12),
                                      WizardColors::blue(), true);
            line->setObjectName(QStringLiteral("wizard.phase.working"));
            // Room for two lines of text and 2 px to spare, so a long list of work cannot stretch
            // the whole row of cards. With a line spacing of 16 px the limit is 34 px.
            line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
            column->addWidget(line);
        } else {
            auto *summary = build::label(phase.summary, build::font(TextStyle::BodySmall, 12), {}, true);
            summary->setObjectName(QStringLiteral("wizard.phase.summary"));
            column->addWidget(summary);
        }
        // Only the team sees who acts. The right to act is looked at first, so a viewer who may
        // act reads that it is their own turn, whatever role the phase names.
        if (team) {
            const QString who
                = phase.canAct ? QStringLiteral("действуете вы") : QStringLiteral("действует ") + actorText(phase);
            auto *actor = build::label(who, build::font(TextStyle::LabelSmall, 11), WizardColors::grey());
            actor->setObjectName(QStringLiteral("wizard.phase.actor"));
            column->addWidget(actor);
        }
        // Cards of one row get the height of the tallest, so a shorter card has space left over.
        // The stretch collects it at the bottom and keeps the text at the top.
        column->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal width = _selected ? 2.5 : 1.0;
        // A pen is centred on its path, so half of its width falls outside. Moving the path in by
        // that half keeps the whole line within the widget: 1.25 px for the 2.5 px line of a
        // selected card, 0.5 px for the others.
        const QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath path;
        path.addRoundedRect(r, 10, 10);
        // Selection hides the state's colour: a selected card is blue in fill and border even when
        // it is done or upcoming. Its state can then still be read from the mark and the colour of
        // the title.
        p.fillPath(path, _selected ? alpha(WizardColors::blue(), 0.12) : alpha(_color, _upcoming ? 0.03 : 0.08));
        p.setPen(QPen(_selected ? WizardColors::blue() : alpha(_color, 0.30), width));
        p.drawPath(path);
    }

private:
    QColor _color;
    bool _selected = false;
    bool _upcoming = false;
};

// Lays its cards out in columns by its own width; the cards are keyed by
// phase and built again only when what they show changed.
class PhaseGrid : public QWidget
{
public:
    explicit PhaseGrid(WizardScreen *screen) : _screen(screen)
    {
        setObjectName(QStringLiteral("wizard.phases"));
        // The grid takes no spare height from the layout; its height follows from its width
        // through heightForWidth.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void update(const QList<KeyedItem> &items)
    {
        // Cards still wanted are moved from _entries to next one by one, so what is left in
        // _entries after the loop is exactly what is no longer listed.
        QHash<QString, Entry> next;
        QList<QPointer<QWidget>> cards;
        bool built = false;
        for (const KeyedItem &item : items) {
            // The first item with a key wins and later ones are skipped. Without this a second
            // card would overwrite the first in the map, and the first could no longer be found by
            // a later update.
            if (next.contains(item.key))
                continue;
            Entry entry = _entries.take(item.key);
            // An entry without a card is either a new key, for which take() gave an empty entry,
            // or a card deleted elsewhere, which the QPointer shows as null. Both are built like a
            // changed one.
            if (!entry.card || entry.stamp != item.stamp) {
                built = true;
                KeyedColumn::prepareChange(this);
                if (entry.card)
                    _screen->retire(entry.card);
                // Here the builder must return a widget, since the result is used at once. A null,
                // which KeyedItem allows in general, has no meaning in the grid.
                entry = Entry{item.stamp, item.build()};
                entry.card->setParent(this);
            }
            next.insert(item.key, entry);
            cards << entry.card;
        }
        // The lists are compared pointer by pointer and in order, so a mere change of order counts
        // as well. Going from A, B, C to A, C leaves B in _entries, which also asks for the pause.
        if (cards != _cards || !_entries.isEmpty())
            KeyedColumn::prepareChange(this); // one layout pass for the update
        for (const Entry &gone : std::as_const(_entries))
            if (gone.card)
                _screen->retire(gone.card);
        _entries = next;
        // Most updates end here: same cards, same order, nothing built. The grid is then neither
        // placed nor measured again.
        if (cards == _cards && !built)
            return; // nothing to lay out again
        // A child added to a parent that is already visible stays hidden until it is shown. For
        // cards that were kept this changes nothing.
        for (const QPointer<QWidget> &c : cards)
            if (c)
                c->show();
        _cards = cards;
        // Placed by hand because the grid may keep its size, and then no resize event would come
        // to do it. updateGeometry afterwards tells the layout above that the needed height may
        // have changed.
        place(width(), true);
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // The hints measure the real cards at two sample widths. At 800 px there are 4 columns of (800
    // - 24) / 4 = 194 px, at 200 px there are 2 of (200 - 8) / 2 = 96 px.
    QSize sizeHint() const override { return {800, heightForWidth(800)}; }
    QSize minimumSizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        place(width(), true);
        // A new width can change the number of columns or the wrapping, and with it the height.
        // The layout is asked again only when the height is really off, so a resize that already
        // fits does not start another round.
        if (height() != heightForWidth(width()))
            updateGeometry();
    }

private:
    struct Entry
    {
        Stamp stamp;
        QPointer<QWidget> card;
    };

    // Measuring and placing share this one pass, so the height promised by heightForWidth agrees
    // with where the cards end up. With apply false nothing moves and only the total height is
    // returned.
    int place(int width, bool apply) const
    {
        QList<QWidget *> cards;
        for (const QPointer<QWidget> &c : _cards)
            if (c)
                cards << c.data();
        const int n = WizardScreen::columnsFor(width);
        // The 8 px gaps lie between the columns only, so n columns have n - 1 of them: at 1200 px,
        // (1200 - 56) / 8 = 143. A width smaller than the gaps would give a negative result, hence
        // the lower bound of 1.
        const int cardWidth = std::max(1, (width - 8 * (n - 1)) / n);
        int y = 0;
        for (int i = 0; i < cards.size(); i += n) {
            int rowHeight = 0;
            for (int j = i; j < std::min<int>(i + n, int(cards.size())); ++j) {
                QWidget *c = cards[j];
                const int h = c->hasHeightForWidth() ? c->heightForWidth(cardWidth) : c->sizeHint().height();
                // The row's height is known only after every card in it is measured, so the cards
                // are placed in a second loop.
                rowHeight = std::max(rowHeight, h);
            }
            for (int j = i; j < std::min<int>(i + n, int(cards.size())); ++j)
                if (apply)
                    cards[j]->setGeometry((j - i) * (cardWidth + 8), y, cardWidth, rowHeight);
            y += rowHeight + 8;
        }
        // Each row added a gap below itself, and the last one is taken off again. Rows of 90 and
        // 70 px give y = 176 and a height of 168. Without cards y - 8 is negative, and the result
        // is 0.
        return std::max(0, y - 8);
    }

    WizardScreen *_screen;
    // Two views of the same cards: _entries finds a card by key and holds the stamp it was built
    // from, _cards holds the order for place(). update() must set both together.
    QHash<QString, Entry> _entries;
    QList<QPointer<QWidget>> _cards;
};

// A card frame holding one keyed column.
QFrame *keyedCard(WizardScreen *screen, const QString &name)
{
    // The suffix ".items" ties this to columnOf, which searches by it. Change the name in both
    // places or the column is not found.
    QFrame *card = WizardBlocks::card(name);
    auto *column = new KeyedColumn(screen, 4);
    column->setObjectName(name + QStringLiteral(".items"));
    card->layout()->addWidget(column);
    return card;
}

KeyedColumn *columnOf(QWidget *card)
{
    // Looks among direct children only, so a column deeper inside the card is not picked up.
    // rebuild() uses the result without a check, so a card made by keyedCard must keep its
    // objectName.
    return card->findChild<KeyedColumn *>(card->objectName() + QStringLiteral(".items"), Qt::FindDirectChildrenOnly);
}

} // namespace

WizardScreen::WizardScreen(Project project, WizardCallbacks callbacks, int eventCount,
                           std::shared_ptr<WizardMemory> memory, QWidget *parent)
    : QScrollArea(parent), _project(std::move(project)), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("wizard.screen"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);

    _changeText = new QPlainTextEdit;
    _changeText->setObjectName(QStringLiteral("wizard.change.text"));
    _changeText->setPlaceholderText(QStringLiteral("Например: заказчик просит отправлять счёт ещё и в WhatsApp"));
    // Created once and parked hidden on the screen until a block takes it into its row. What the
    // user has typed therefore does not depend on the life of any row.
    _changeText->setParent(this);
    _changeText->hide();

    auto *refresh = new QAction(this);
    refresh->setShortcut(QKeySequence::Refresh);
    // The refresh key works only while the focus is in this screen or in one of its children, so
    // other parts of the window can use the same key for themselves.
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QAction::triggered, this,
            [this] { detach(_state->load(), _state, QStringLiteral("wizard load")); });
    addAction(refresh);

    // A hidden parent for widgets waiting to be deleted. Moving them here takes them off the page
    // at once, and retire() knows by this parent that a widget has already been dealt with.
    _retired = new QWidget(this);
    _retired->hide();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("wizard.page"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(16, 16, 16, 16);
    _body = new KeyedColumn(this, 12);
    _body->setObjectName(QStringLiteral("wizard.body"));
    pageLayout->addWidget(_body);
    // Spare height goes below the body, so a short page stays at the top instead of being spread
    // over the window.
    pageLayout->addStretch();
    setWidget(page);
    _page = page;

    // Needed before the first rebuild, which reads it throughout. It is a child of the screen,
    // while the builders and click handlers that hold it mostly do so through a QPointer.
    _state = new WizardState(_project.id, eventCount, std::move(memory), this);
    connect(_state, &WizardState::changed, this, &WizardScreen::scheduleRebuild);
    connect(_state, &WizardState::snack, this, &WizardScreen::snack);
    // The estimate view exists only once a phase with an estimate has been shown. Until then there
    // is nothing to reload, and a view made later loads itself when it is created.
    connect(_state, &WizardState::estimateReloadWanted, this, [this] {
        if (_estimate)
            detach(_estimate->load(), _estimate, QStringLiteral("estimate load"));
    });
    connect(WizardBusy::instance(), &WizardBusy::changed, this, &WizardScreen::scheduleRebuild);
    // The first page is drawn directly instead of being queued. It has to come last, because it
    // uses the state, the body and the retired holder set up above.
    rebuild();
}

WizardScreen::~WizardScreen()
{
    // WizardBusy is shared and reached through instance(), so it is not tied to this screen. The
    // QObject base would cut the connection too, but only at its very end, after the members here
    // are gone; until then a signal could still reach scheduleRebuild.
    disconnect(WizardBusy::instance(), nullptr, this, nullptr);
}

WizardCallbacks WizardScreen::callbacksFor(const ProjectTabContext &context)
{
    WizardCallbacks out;
    auto open = context.open;
    // Without a way to open routes every callback stays empty, loadCard included. Callers test
    // each one before use, so an empty callback means that the step is skipped.
    if (!open)
        return out;
    out.openInterview = [open] { open(ProjectRoutes::interview()); };
    out.openTasks = [open] { open(ProjectRoutes::tasks()); };
    out.openFiles = [open] { open(ProjectRoutes::files()); };
    out.openCoding = [open](bool start) { open(ProjectRoutes::coding(start)); };
    // Left empty when the project may not use this part. followHint then does not stop at a
    // "local" target but goes on to its route or phase.
    if (context.infraAllowed)
        out.openLocal = [open] { open(ProjectRoutes::local()); };
    out.openMockup = [open](const QString &component) { open(ProjectRoutes::mockup(component)); };
    out.loadCard = context.reloadCard;
    return out;
}

void WizardScreen::projectCall(const QString &op, const QJsonObject &args)
{
    // Both names end in scheduleLoad, so a "load" from outside is not run as a direct load() here.
    // An operation not listed below is ignored without a message.
    if (op == QLatin1String("scheduleLoad") || op == QLatin1String("load"))
        _state->scheduleLoad();
    else if (op == QLatin1String("reloadCritic"))
        detach(_state->reloadCritic(), _state, QStringLiteral("wizard critic"));
    else if (op == QLatin1String("onPrepProgress"))
        _state->onPrepProgress(args);
    else if (op == QLatin1String("openBlock"))
        _state->onOpenBlock(args);
}

int WizardScreen::columnsFor(int width)
{
    // The bounds themselves belong to the smaller layout: 1100 px still gives 4 columns and 1101
    // gives 8, 700 gives 2 and 701 gives 4. The result is at least 2, so dividing by it in
    // PhaseGrid::place is fine.
    if (width > 1100)
        return 8;
    if (width > 700)
        return 4;
    return 2;
}

bool WizardScreen::allowed(const QString &operation) const
{
    // Nothing is allowed until a record has been loaded. team() follows the same rule, so before
    // that the viewer is treated as not being of the team.
    const auto &wizard = _state->wizard();
    return wizard && wizard->actions.contains(operation);
}

bool WizardScreen::team() const
{
    const auto &w = _state->wizard();
    return w && w->team;
}

bool WizardScreen::prepRunning() const
{
    // Preparation is known from two sources, the run itself and the list of busy items. Either one
    // is enough, so it counts as running even if only one of them has heard of it.
    const auto run = _state->prepRun();
    if (run && run->running())
        return true;
    for (const WizardBusyItem &item : _state->busy())
        if (item.kind == QLatin1String("prep"))
            return true;
    return false;
}

QStringList WizardScreen::workingAt(const QString &stage) const
{
    const auto run = _state->prepRun();
    const bool running = run && run->running();
    const QString progress = running ? run->progress : QString();
    // With progress "3/5" the text ends in those figures, without any it is the general phrase. A
    // busy item of kind "prep" uses its own label until there is progress to show.
    const QString prepText = progress.isEmpty() ? QStringLiteral("идёт подготовка к разработке")
                                                : QStringLiteral("подготовка: ") + progress;
    QStringList out;
    bool prepListed = false;
    for (const WizardBusyItem &item : _state->busy()) {
        if (item.stage != stage)
            continue;
        if (item.kind == QLatin1String("prep")) {
            out << (progress.isEmpty() ? item.label : prepText);
            prepListed = true;
        } else {
            out << item.label;
        }
    }
    // The run is going but the busy list has no preparation for this stage. It is then credited to
    // the first phase that has a "prep" block.
    if (running && !prepListed) {
        for (const WizardPhase &p : _state->phases())
            if (p.blocks.contains(QStringLiteral("prep"))) {
                if (p.stage == stage)
                    out << prepText;
                // Stops at the first phase with the block even when its stage is not the one asked
                // for. If stages 2 and 4 both have "prep", this fallback gives the text for stage
                // 2 and nothing for stage 4.
                break;
            }
    }
    return out;
}

QString WizardScreen::screenName() const
{
    const WizardPhase selected = _state->selectedPhase();
    // Named after the first block of the phase, or after the stage if it has none: blocks
    // "review", "changes" give project/wizard/review, and stage 3 without blocks gives
    // project/wizard/stage-3.
    return QStringLiteral("project/wizard/")
        + (selected.blocks.isEmpty() ? QStringLiteral("stage-") + selected.stage : selected.blocks.first());
}

void WizardScreen::act(const QString &key, std::function<QCoro::Task<void>()> operation, const QString &done)
{
    detach(_state->act(key, std::move(operation), done), _state, QStringLiteral("wizard operation"));
}

void WizardScreen::snack(const QString &text)
{
    SnackBar::show(this, text);
}

QCoro::Task<bool> WizardScreen::confirm(QString title, QString message, QString action)
{
    // The texts are taken by value because this is a coroutine: it may go on after the caller's
    // strings are gone, and a reference would then point to nothing.
    const CoGuard guard(this);
    auto ask = confirmAction(this, title, message, action);
    const bool yes = co_await guard(ask);
    co_return yes;
}

QLineEdit *WizardScreen::answerField(const QString &questionId)
{
    // Asking for an unknown question adds an empty pointer to the map, which is then filled, so
    // each question gets its own field and gets the same one back on later calls. A field deleted
    // meanwhile reads as null and is made anew. It is hidden on the screen until a row takes it.
    QPointer<QLineEdit> &field = _answers[questionId];
    if (!field) {
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("wizard.prep-question.field"));
        field->setPlaceholderText(QStringLiteral("Свой ответ"));
        field->hide();
    }
    return field;
}

QCoro::Task<void> WizardScreen::followHint()
{
    const CoGuard guard(this);
    // A copy, because the record in the state may be replaced while the question below is open.
    // The hint that was confirmed is then still the one that is followed.
    const WizardHint hint = _state->wizard().value_or(WizardRecord()).hint;
    if (!hint.target)
        co_return;
    const WizardHintTarget target = *hint.target;
    const bool advanceTo = target.advance;
    // A target that advances the stage is not confirmed here: advance() opens a dialog of its own.
    // The other targets ask first, with a standard title if the hint has none.
    if (!advanceTo) {
        const QString title = hint.confirm;
        auto ask = confirm(title.isEmpty() ? QStringLiteral("Перейти?") : title, hint.text, QStringLiteral("Перейти"));
        const bool yes = co_await guard(ask);
        // The guard is tested before anything of the screen is used, since the screen may have
        // been closed while the question was open.
        if (!guard || !yes)
            co_return;
    }
    const QString route = target.route;
    const QString app = target.app;
    const QString phase = target.phase;
    // Targets with an app are tried first, also when the hint advances. "coding" without its
    // callback stops at the empty branch below instead of falling through to the route, unlike
    // "local", which falls through.
    if (app == QLatin1String("coding") && _callbacks.openCoding) {
        _callbacks.openCoding(false);
    } else if (app == QLatin1String("coding")) {
    } else if (app == QLatin1String("local") && _callbacks.openLocal) {
        _callbacks.openLocal();
    } else if (app == QLatin1String("mockup")) {
        if (_callbacks.openMockup)
            _callbacks.openMockup(hint.component);
    } else if (!advanceTo) {
        const QString change = hint.change;
        // A hint about changes counts only if it names one. Otherwise its route is tried, and its
        // phase comes last.
        if (hint.action == QLatin1String("changes") && !change.isEmpty()) {
            // The phase is chosen before the change is opened, so the page is already set to the
            // phase the hint points to.
            if (!phase.isEmpty())
                _state->select(phase);
            WizardBlocks::openChange(*this, WizardChangeRow{change, {}, {}, {}, {}});
        } else if (route == QLatin1String("interview")) {
            if (_callbacks.openInterview)
                _callbacks.openInterview();
        } else if (route == QLatin1String("tasks")) {
            if (_callbacks.openTasks)
                _callbacks.openTasks();
        } else if (!phase.isEmpty()) {
            _state->select(phase);
        }
    } else {
        // Reached only by an advancing target that none of the app branches has taken.
        auto move = advance();
        co_await guard(move);
    }
}

QCoro::Task<void> WizardScreen::advance()
{
    const CoGuard guard(this);
    StageGateDialog *dialog = showStageInfo(this, _project);
    // Without a dialog there is nothing to wait for, and the steps below still run: the card and
    // the wizard are loaded again in either case.
    if (dialog) {
        // Waits until it closes (or goes), whether or not the stage moved.
        auto closed = awaitDialog(dialog);
        (void)co_await guard(closed);
    }
    if (!guard)
        co_return;
    if (_callbacks.loadCard)
        _callbacks.loadCard();
    // The choice of phase is cleared before loading, so the fresh record is not shown with a phase
    // picked for the stage before.
    _state->select(QString());
    auto reload = _state->load();
    co_await guard(reload);
}

void WizardScreen::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
}

void WizardScreen::scheduleRebuild()
{
    // Signals that arrive before the queued call runs share one rebuild: three changes of the
    // state and one of the busy list redraw the page once.
    if (_rebuildQueued)
        return;
    _rebuildQueued = true;
    // Queued so that the handler which caused the change can finish before its widgets are
    // replaced. With the screen as context the call is dropped if the screen is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the rebuild, so a change signalled while it runs queues another one
            // instead of being lost.
            _rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

QWidget *WizardScreen::loadingView()
{
    QFrame *card = WizardBlocks::card(QStringLiteral("wizard.loading"));
    // The cast is not checked, so WizardBlocks::card must keep giving its frame a QVBoxLayout.
    // emptyView depends on the same.
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    auto *spin = new BusySpinner(14, NolvaTokens::current().muted());
    spin->setRunning(true);
    layout->addLayout(
        Row(8)
            .add(build::label(QStringLiteral("🧭 ИИ-мастер"),
                              build::font(TextStyle::TitleLarge, 18, QFont::Bold)))
            .add(spin)
            .add(build::label(QStringLiteral("Собираю картину проекта…"), TextStyle::BodyMedium, WizardColors::grey()))
            .stretch()
            .layout());
    auto *tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("wizard.loading.tiles"));
    auto *flow = new FlowLayout(tiles, 8, 8);
    // Eight grey tiles hold the place of the phase cards while there is no record. Each has a
    // fixed size, and the flow layout wraps them to the width.
    for (int i = 0; i < 8; ++i) {
        QFrame *tile
            = Card(QStringLiteral("wizard.loading.tile")).fill(NolvaTokens::current().subtle()).radius(10).frame();
        tile->setFixedSize(150, 64);
        flow->addWidget(tile);
    }
    layout->addWidget(tiles);
    return card;
}

QWidget *WizardScreen::emptyView()
{
    QFrame *card = WizardBlocks::card(QStringLiteral("wizard.empty"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    QPointer<WizardState> reload(_state);
    auto *refresh = build::iconButton(QStringLiteral("refresh"), 18, WizardColors::grey(),
                                      QStringLiteral("Обновить (F5)"), QStringLiteral("wizard.refresh"));
    connect(refresh, &QToolButton::clicked, this, [reload] {
        if (reload)
            detach(reload->load(), reload, QStringLiteral("wizard load"));
    });
    layout->addLayout(Row(8)
                          .add(build::label(QStringLiteral("🧭 ИИ-мастер"),
                                            build::font(TextStyle::TitleLarge, 18, QFont::Bold)))
                          .stretch()
                          .add(refresh)
                          .layout());
    auto *note = build::label(QStringLiteral("У проекта пока нет этапов мастера. Они появятся, когда платформа "
                                             "подготовит план проекта; обновите вкладку позже."),
                              TextStyle::BodyMedium, WizardColors::grey(), true);
    note->setObjectName(QStringLiteral("wizard.empty.text"));
    layout->addWidget(note);
    return card;
}

QList<KeyedItem> WizardScreen::headerItems(const WizardRecord &wizard)
{
    // Builds no widgets itself: it only describes them, and it runs at every rebuild. The stamps
    // decide which builders are called, so these hold copies of what they draw.
    const QList<WizardPhase> phases = _state->phases();
    QList<KeyedItem> items;
    // Only the parts the answer has: no "этап  из 0 ·" shells.
    QString stageText;
    // Stage 2 of 8 phases with a name gives "этап 2 из 8 · " and the name. Without phases the "из
    // 8" goes, and without a stage the name stands alone, with no separator before it.
    if (!wizard.stage.isEmpty())
        stageText = QStringLiteral("этап ") + wizard.stage
            + (phases.isEmpty() ? QString() : QStringLiteral(" из ") + QString::number(phases.size()));
    if (!wizard.stageName.isEmpty())
        stageText += (stageText.isEmpty() ? QString() : QStringLiteral(" · ")) + wizard.stageName;
    const QString next = wizard.nextStageName;
    QPointer<WizardState> reload(_state);
    items << KeyedItem{
        QStringLiteral("head"), Stamp().add(stageText).add(next), [reload, stageText, next, this] {
            auto *w = new QWidget;
            Row head(8);
            head.add(build::label(QStringLiteral("🧭 ИИ-мастер"),
                                  build::font(TextStyle::TitleLarge, 18, QFont::Bold)));
            if (!stageText.isEmpty()) {
                QLabel *stage = WizardBlocks::chip(stageText, WizardColors::blue());
                stage->setObjectName(QStringLiteral("wizard.stage"));
                head.add(stage);
            }
            if (!next.isEmpty()) {
                auto *n = build::label(QStringLiteral("  → ") + next, TextStyle::BodyMedium, WizardColors::grey());
                n->setObjectName(QStringLiteral("wizard.next-stage"));
                head.add(n);
            }
            head.stretch();
            auto *refresh = build::iconButton(QStringLiteral("refresh"), 18, WizardColors::grey(),
                                              QStringLiteral("Обновить (F5)"), QStringLiteral("wizard.refresh"));
            connect(refresh, &QToolButton::clicked, this, [reload] {
                if (reload)
                    detach(reload->load(), reload, QStringLiteral("wizard load"));
            });
            head.add(refresh);
            auto *row = head.layout();
            row->setContentsMargins(0, 0, 0, 0);
            w->setLayout(row);
            return w;
        }};
    items << spacingItem(QStringLiteral("head-space"), 4);

    const bool isTeam = team();
    const int waiting = wizard.changesWaiting;
    QList<KeyedItem> cards;
    int index = 0;
    for (const WizardPhase &p : phases) {
        const QString key = p.key;
        const QStringList working = workingAt(p.stage);
        // The number of waiting changes belongs to the whole project, so it is put only on phases
        // that show the changes. The others get 0, which means no badge, and their cards stay when
        // the number moves.
        const int changes = p.blocks.contains(QStringLiteral("changes")) ? waiting : 0;
        const bool selected = key == _state->phase();
        QPointer<WizardState> state(_state);
        // The position is part of the key, so two phases with the same key still get a card each
        // where the grid would drop the second. The price is that a phase moving from place 0 to 1
        // is built again.
        cards << KeyedItem{QString::number(index++) + QLatin1Char(':') + key,
                           Stamp().record(p).add(isTeam).add(changes).add(working.join(QChar(0x1e))).add(selected),
                           [p, isTeam, changes, working, selected, state, key]() -> QWidget * {
                               return new PhaseCard(p, isTeam, changes, working, selected,
                                                    Telemetry::act(QStringLiteral("wizard.phase"), [state, key] {
                                                        if (state)
                                                            state->select(key);
                                                    }));
                           }};
    }
    // The stamp is constant, so the grid itself stays and only its refresh runs. That hands over
    // the new cards, and the grid compares each by its own stamp.
    items << KeyedItem{QStringLiteral("grid"), QByteArray("grid"), [this] { return new PhaseGrid(this); },
                       [cards](QWidget *w) { static_cast<PhaseGrid *>(w)->update(cards); }};
    items << spacingItem(QStringLiteral("grid-space"), 6);

    const WizardHint hint = wizard.hint;
    // A hint without a text is not shown; one without a target only says.
    if (hint.text.trimmed().isEmpty())
        return items;
    const bool leads = hint.target.has_value();
    // The box lives in this screen's column.
    items << KeyedItem{
        QStringLiteral("hint"), Stamp().record(hint), [this, hint, leads] {
            auto *box = new TapBox(
                leads ? Telemetry::on(QStringLiteral("wizard.hint"),
                                      [this] { detach(followHint(), this, QStringLiteral("wizard hint")); })
                      : std::function<void()>());
            // TapBox sets the hand cursor for every box. A hint that leads nowhere must not look
            // like something to press.
            if (!leads)
                box->unsetCursor();
            box->setProperty("leads", leads);
            // Has to be set before the style sheet below, whose selector is made from this name.
            box->setObjectName(QStringLiteral("wizard.hint"));
            const NolvaTokens tokens = NolvaTokens::current();
            const bool wait = hint.action == QLatin1String("wait");
            const QColor fill = wait ? tokens.subtle() : tokens.primarySoft();
            box->setProperty("neutral", wait);
            box->setStyleSheet(build::selector(QStringLiteral("QFrame"), box->objectName())
                               + QStringLiteral("{background:%1;border-radius:8px;}").arg(fill.name(QColor::HexArgb)));
            auto *boxRow = new QHBoxLayout(box);
            boxRow->setContentsMargins(12, 10, 12, 10);
            auto *hintText = build::label(QStringLiteral("👉 ") + hint.text, TextStyle::BodyMedium, {}, true);
            hintText->setObjectName(QStringLiteral("wizard.hint.text"));
            boxRow->addWidget(hintText, 1);
            if (leads)
                boxRow->addWidget(build::label(QStringLiteral("нажмите, чтобы перейти →"),
                                               build::font(TextStyle::BodySmall, 12), WizardColors::grey()));
            return box;
        }};
    return items;
}

QWidget *WizardScreen::workingLine(const QStringList &working)
{
    // A null widget means that the item shows nothing. The 8 px above the line belong to the outer
    // widget, so the gap disappears along with it.
    if (working.isEmpty())
        return nullptr;
    auto *outer = new QWidget;
    auto *column = new QVBoxLayout(outer);
    column->setContentsMargins(0, 8, 0, 0);
    QFrame *box = Card(QStringLiteral("wizard.working"), Qt::Horizontal)
                      .fill(alpha(WizardColors::blue(), 0.07))
                      .radius(8)
                      .inset(QMargins(10, 6, 10, 6))
                      .spacing(8)
                      .frame();
    auto *spin = new BusySpinner(12, WizardColors::blue());
    spin->setRunning(true);
    box->layout()->addWidget(spin);
    auto *line = build::label(QStringLiteral("Сейчас: ") + working.join(QStringLiteral("; ")), TextStyle::BodyMedium,
                              WizardColors::blue(), true);
    line->setObjectName(QStringLiteral("wizard.working.text"));
    static_cast<QBoxLayout *>(box->layout())->addWidget(line, 1);
    column->addWidget(box);
    return outer;
}

QList<KeyedItem> WizardScreen::phaseItems(const WizardRecord &wizard, const WizardPhase &phase)
{
    const bool isTeam = team();
    const QStringList blocks = phase.blocks;
    const QString first = blocks.value(0);
    // Decides where components and mockups go: near the top if the phase begins with one of them,
    // after the documents otherwise. The keys are the same in both places.
    const bool early = first == QLatin1String("components") || first == QLatin1String("mockups");
    auto has = [&blocks](const char *kind) { return blocks.contains(QLatin1String(kind)); };

    QList<KeyedItem> items;
    const QString heading = phase.stage + QStringLiteral(". ") + phase.title;
    const QString summaryText = phase.summary;
    items << KeyedItem{QStringLiteral("title"), Stamp().add(heading), [heading] {
                           QLabel *l = WizardBlocks::title(heading);
                           l->setObjectName(QStringLiteral("wizard.phase-card.title"));
                           return l;
                       }};
    items << KeyedItem{QStringLiteral("summary"), Stamp().add(summaryText), [summaryText] {
                           QLabel *l = build::label(summaryText, TextStyle::BodyMedium, WizardColors::grey(), true);
                           l->setObjectName(QStringLiteral("wizard.phase-card.summary"));
                           return l;
                       }};
    const QStringList working = workingAt(phase.stage);
    // Joined with a separator character rather than the "; " seen on screen, so two entries do not
    // stamp the same as one entry that contains "; ".
    items << KeyedItem{QStringLiteral("working"), Stamp().add(working.join(QChar(0x1e))),
                       [this, working] { return workingLine(working); }};
    items << spacingItem(QStringLiteral("head-space"), 12);

    // A block built when its stamp changes.
    auto whole
        = [&items](const QString &kind, Stamp stamp, std::function<QWidget *()> build, const QString &key = QString()) {
              // The kind doubles as the key unless another key is given. That is needed when one
              // kind can appear twice in a phase, since keys must differ within a column.
              items << KeyedItem{key.isEmpty() ? kind : key, std::move(stamp), [build, kind]() -> QWidget * {
                                     QWidget *w = build();
                                     if (w)
                                         w->setProperty("wizardBlock", kind);
                                     return w;
                                 }};
          };
    // A block that keeps its rows and updates them.
    auto rows = [&items, this](const QString &kind, const QString &name, const QString &key,
                               std::function<QList<KeyedItem>()> make) {
        // With a constant stamp the block outlives every update, and make() runs in its refresh to
        // bring the current rows. A row whose own key and stamp are the same keeps its widget and
        // what was typed in it.
        items << KeyedItem{key, QByteArray("rows"),
                           [this, kind, name] {
                               auto *block = new KeyedColumn(this, 6);
                               block->setObjectName(name);
                               block->setProperty("wizardBlock", kind);
                               return block;
                           },
                           [make](QWidget *w) { static_cast<KeyedColumn *>(w)->update(make()); }};
    };
    // The builders run after this function has returned, so they capture this pointer and copies
    // of the record and phase, not references to the parameters.
    WizardScreen *self = this;
    if (has("interview") && isTeam)
        whole(QStringLiteral("interview"), WizardBlocks::interviewStamp(*this, wizard, phase),
              [self, wizard, phase] { return WizardBlocks::interview(*self, wizard, phase); });
    if (has("components") && isTeam && early)
        rows(QStringLiteral("components"), QStringLiteral("wizard.components"), QStringLiteral("components"),
             [self, wizard] { return WizardBlocks::components(*self, wizard); });
    if (has("mockups") && isTeam && early)
        whole(QStringLiteral("mockups"), WizardBlocks::mockupsStamp(wizard),
              [self, wizard] { return WizardBlocks::mockups(*self, wizard); });
    // The team gets the preparation and a divider, and the link to the tasks comes for everybody.
    // Its stamp is constant, as nothing in it changes.
    if (has("prep")) {
        if (isTeam) {
            whole(QStringLiteral("prep"), WizardBlocks::prepStamp(*this, wizard),
                  [self, wizard] { return WizardBlocks::prep(*self, wizard); });
            items << fixedItem(QStringLiteral("prep-divider"), [] { return WizardBlocks::divider(); });
        }
        whole(QStringLiteral("tasks"), QByteArray("fixed"), [self] { return WizardBlocks::toTasks(*self); });
    }
    // The view is built for one kind of viewer and cannot be switched. If it was made for a client
    // and the viewer now proves to be of the team, true != false asks for a new one.
    if (has("estimate") && (!_estimate || _estimateClient != !isTeam)) {
        // The estimate is a kept widget, so retire() only hides it and moves it out of the column
        // without deleting it. The delete that follows is what ends it.
        if (_estimate)
            retire(_estimate);
        delete _estimate;
        _estimateClient = !isTeam;
        QPointer<WizardState> state(_state);
        _estimate = new EstimateView(_project.id, _project.name, _estimateClient, [state] {
            if (state)
                state->openBlock(QStringLiteral("prep"));
        });
        _estimate->setObjectName(QStringLiteral("wizard.estimate"));
        _estimate->setProperty("wizardBlock", QStringLiteral("estimate"));
        // Loaded once, when the view is made. Later rebuilds reuse the view with its contents, and
        // further loads come through estimateReloadWanted.
        detach(_estimate->load(), _estimate, QStringLiteral("estimate load"));
    }
    if (has("estimate")) {
        QPointer<EstimateView> view(_estimate);
        // The stamp is the address of the view: the same view stays where it is, another one takes
        // its place. The builder makes nothing, it only hands over the widget the screen already
        // has.
        items << KeyedItem{QStringLiteral("estimate"), Stamp().add(qint64(quintptr(_estimate.data()))),
                           [view]() -> QWidget * { return view.data(); }};
    }
    if (has("review") && isTeam) {
        // Whether the changes are shown within the review is part of the key, so the block is made
        // anew when they join or leave instead of having its rows adjusted.
        const bool withChanges = has("changes");
        rows(QStringLiteral("review"), QStringLiteral("wizard.review"),
             withChanges ? QStringLiteral("review+changes") : QStringLiteral("review"),
             [self, wizard, withChanges] { return WizardBlocks::review(*self, wizard, withChanges); });
    }
    if (has("documents") && isTeam)
        rows(QStringLiteral("documents"), QStringLiteral("wizard.documents"), QStringLiteral("documents"),
             [self, phase] { return WizardBlocks::documents(*self, phase); });
    if (has("components") && isTeam && !early)
        rows(QStringLiteral("components"), QStringLiteral("wizard.components"), QStringLiteral("components"),
             [self, wizard] { return WizardBlocks::components(*self, wizard); });
    if (has("mockups") && isTeam && !early)
        whole(QStringLiteral("mockups"), WizardBlocks::mockupsStamp(wizard),
              [self, wizard] { return WizardBlocks::mockups(*self, wizard); });
    // Changes get a block of their own only without a review, which takes them in itself.
    // Otherwise the same changes would be listed twice.
    if (has("changes") && isTeam && !has("review")) {
        items << fixedItem(QStringLiteral("changes-divider"), [] { return WizardBlocks::divider(); });
        rows(QStringLiteral("changes"), QStringLiteral("wizard.changes"), QStringLiteral("changes"),
             [self] { return WizardBlocks::changes(*self); });
    }
    // Has its own key because a phase may hold both "prep" and "releases", and the plain "tasks"
    // key is then taken.
    if (has("releases") && !has("review"))
        whole(
            QStringLiteral("tasks"), QByteArray("fixed"), [self] { return WizardBlocks::toTasks(*self); },
            QStringLiteral("tasks-releases"));
    if (isTeam)
        whole(QStringLiteral("gate"), WizardBlocks::gateStamp(*this, phase, wizard),
              [self, phase, wizard] { return WizardBlocks::gate(*self, phase, wizard); });
    return items;
}

QList<QWidget *> WizardScreen::keptWidgets() const
{
    // What is listed here survives retire(). A new input that has to outlive its row must be
    // added, or it is deleted together with the block around it.
    QList<QWidget *> out;
    if (_estimate)
        out << _estimate.data();
    if (_changeText)
        out << _changeText.data();
    for (const QPointer<QLineEdit> &field : std::as_const(_answers))
        if (field)
            out << field.data();
    return out;
}

void WizardScreen::retire(QWidget *widget)
{
    // A widget already waiting in the holder is left alone, so retiring it twice does no harm.
    if (!widget || widget->parentWidget() == _retired)
        return;
    // Rescues kept widgets at any depth: retiring a block with two answer fields in it first moves
    // both fields, hidden, to the screen. Deleting the block would otherwise delete them as its
    // children.
    for (QWidget *kept : keptWidgets())
        if (kept == widget || widget->isAncestorOf(kept)) {
            kept->hide();
            kept->setParent(this);
        }
    // If the widget is itself a kept one, the loop has already parked it on the screen, and it
    // must not be deleted.
    if (keptWidgets().contains(widget))
        return;
    widget->hide();
    widget->setParent(_retired);
    widget->deleteLater();
}

void WizardScreen::rebuild()
{
    _rebuildQueued = false;
    // A kept field under the cursor may move to a new row: it keeps its focus.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // If the focus is outside this screen it is none of its business, and a rebuild in the
    // background must not pull it here.
    if (focused && !isAncestorOf(focused))
        focused = nullptr;
    // Remembered because replacing blocks can make the page shorter for a moment, and the scroll
    // bar then cuts its value to the smaller range.
    const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;

    QList<KeyedItem> items;
    const auto wizard = _state->wizard();
    if (!wizard) {
        // The error is looked at only when there is no record. With one in hand the page stays as
        // it is, whatever error() says.
        if (!_state->error().isEmpty()) {
            QPointer<WizardState> state(_state);
            const QString error = _state->error();
            items << KeyedItem{QStringLiteral("error"), Stamp().add(error), [state, error] {
                                   auto *notice = new ErrorNotice(
                                       CaughtError(error),
                                       [state] {
                                           if (state)
                                               detach(state->load(), state, QStringLiteral("wizard load"));
                                       },
                                       false);
                                   notice->setObjectName(QStringLiteral("wizard.error"));
                                   return notice;
                               }};
        } else {
            items << fixedItem(QStringLiteral("loading"), [this] { return loadingView(); });
        }
    } else {
        const QList<WizardPhase> phases = _state->phases();
        const WizardPhase selected = _state->selectedPhase();
        Telemetry::screen(screenName(), _project.id);
        if (phases.isEmpty()) {
            items << KeyedItem{QStringLiteral("empty"), QByteArray("empty"), [this] { return emptyView(); }};
        } else {
            // Both lists are made from the same record before any widget is touched. The refresh
            // functions below carry them by value to the inner columns.
            const QList<KeyedItem> header = headerItems(*wizard);
            const QList<KeyedItem> card = phaseItems(*wizard, selected);
            items << KeyedItem{QStringLiteral("header"), QByteArray("card"),
                               [this] { return keyedCard(this, QStringLiteral("wizard.header")); },
                               [header](QWidget *w) { columnOf(w)->update(header); }};
            // The frame stays also when another phase is chosen. Inside it, items with the same
            // key and a new stamp, such as the title, are replaced, and blocks with rows just take
            // the rows of the new phase.
            items << KeyedItem{QStringLiteral("phase"), QByteArray("card"),
                               [this] { return keyedCard(this, QStringLiteral("wizard.phase-card")); },
                               [card](QWidget *w) { columnOf(w)->update(card); }};
        }
    }
    _body->update(items);

    // Moving a field to a new parent costs it its focus. It is given back only if the field still
    // exists and can be seen; one that was retired or parked is hidden and stays without it.
    if (focused && focused->isVisible() && QApplication::focusWidget() != focused)
        focused->setFocus(Qt::OtherFocusReason);
    // Set after the update, when the new contents are in place. If the page has become shorter,
    // the bar limits the value to its end.
    if (verticalScrollBar() && verticalScrollBar()->value() != scroll)
        verticalScrollBar()->setValue(scroll);
    // Sent last, so a listener finds the new widgets with focus and scroll position already
    // restored.
    Q_EMIT rebuilt();
}
