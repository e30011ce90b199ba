/*
 * Shows a project's epics and product versions as one scrolling page, drawn from the board held by
 * TasksViewState. A change of that state or a toggled row leads to rebuild(), which describes the
 * page as keyed rows and hands them to KeyedRows. An epic's row is a light EpicSlot, whose card
 * buildNear() makes when scrolling, resizing, showing or a rebuild brings it near the viewport.
 * Builders create widgets with empty labels for the changing texts, and the updates fill them,
 * finding them by object name. Loading, building a version and the task dialog run as detached
 * coroutines.
 */
#include "ui/tasks/tasks_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/markdown_view.h"
#include "ui/common/snack_bar.h"
#include "ui/tasks/task_dialog.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor statusColor(const QString &status)
{
    if (status == QLatin1String("inprogress"))
        return QColor(0xFF1B56CA);
    if (status == QLatin1String("done"))
        return NolvaTokens::green();
    return QColor(0xFF626A75);
}

// A row that reacts to a press anywhere on it.
class PressRow : public QFrame
{
public:
    // The callback may be empty, as for an epic without tasks: the row then keeps the normal
    // cursor and passes mouse releases on to QFrame. The body reads the member because the
    // parameter has been moved from.
    PressRow(std::function<void()> onPress, QWidget *parent = nullptr) : QFrame(parent), _onPress(std::move(onPress))
    {
        if (_onPress)
            setCursor(Qt::PointingHandCursor);
        build::pressable(this, bool(_onPress));
    }
    void press()
    {
        if (_onPress)
            _onPress();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The left button must be let go inside the row, so dragging off it before the release
        // calls the press off.
        if (_onPress && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            event->accept();
            auto run = _onPress; // the press may build this row's card again and retire this one
            run();
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _onPress;
};

// The value is kept in thousandths, so a fraction of 0.5 is stored as 500, and one below 0 or
// above 1 is clamped. Code that later sets the value of such a bar must use the same scale.
QProgressBar *bar(double fraction, int height, const QColor &color)
{
    auto *b = new QProgressBar;
    b->setRange(0, 1000);
    b->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
    b->setTextVisible(false);
    b->setFixedHeight(height);
    // An invalid colour leaves the bar to the platform's style. The corner radius is half the
    // height, in whole pixels: 3 for a bar of 6.
    if (color.isValid())
        b->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: %3px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: %3px; }")
                             .arg(NolvaTokens::css(NolvaTokens::current().subtle()), NolvaTokens::css(color),
                                  QString::number(height / 2)));
    return b;
}

// An epic's place on the board. Its card is built when the place comes near
// the viewport; until then the place stands empty at the card's estimated
// height. The card, once built, stays while its row's key and stamp stay.
class EpicSlot final : public QWidget
{
public:
    EpicSlot(QString epicId, int tasksShown, std::function<QWidget *()> build)
        : _epicId(std::move(epicId)), _tasksShown(tasksShown), _build(std::move(build)), _layout(new QVBoxLayout(this))
    {
        _layout->setContentsMargins(0, 0, 0, 0);
    }
    const QString &epicId() const { return _epicId; }
    int tasksShown() const { return _tasksShown; }
    // The height of the place while its card is not built.
    void estimate(int height)
    {
        // A built card takes its own height, so a late estimate must not fix it again.
        if (!_card)
            setFixedHeight(height);
    }
    QWidget *card() const { return _card; }
    // Kept for the build, set on a built card at once. A read that left the
    // epic as it was touches nothing: its labels keep their text and style,
    // so the page is not laid out again.
    void setUpdate(const BoardEpic &epic, std::function<void(QWidget *)> update)
    {
        // The earlier update stays in place here; it holds an epic equal to this one.
        if (_shown && sameEpic(*_shown, epic))
            return;
        _shown = epic;
        _update = std::move(update);
        // Without a card the update is just stored, and build() runs it.
        if (_card && _update)
            _update(_card);
    }
    // Puts the real card in the empty place, once; further calls return at the start. The stored
    // update runs after the card is in the layout, since the card comes from its builder with
    // empty labels.
    void build()
    {
        if (_card)
            return;
        _card = _build();
        // The builder is not needed again, and dropping it frees the epic it captured.
        _build = {};
        // estimate() fixed the height by setting both limits, so both are lifted; otherwise the
        // card would be squeezed into the estimate.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        _layout->addWidget(_card);
        if (_update)
            _update(_card);
        // A layout shows a new child of a visible parent on a later turn and gives a hidden one no
        // room. Showing the card now lets buildNear() measure its height in the same pass.
        if (isVisible())
            _card->show();
    }

private:
    QString _epicId;
    int _tasksShown = 0;
    std::function<QWidget *()> _build;
    // Decides whether a read changed something the card depends on. A field newly drawn by
    // updateEpic() has to be compared here too, or its changes would not reach a card already
    // shown.
    static bool sameEpic(const BoardEpic &a, const BoardEpic &b)
    {
        if (a.id != b.id || a.title != b.title || a.status != b.status || a.tasksDone != b.tasksDone
            || a.tasksTotal != b.tasksTotal || a.done != b.done || a.total != b.total
            || a.reviewVerdict != b.reviewVerdict || a.reviewSource != b.reviewSource || a.hasTasks != b.hasTasks
            || a.tasks.size() != b.tasks.size())
            return false;
        // The sizes are known to be equal here, so the index fits both lists. Tasks are compared
        // by position, which makes a new order count as a change.
        for (qsizetype i = 0; i < a.tasks.size(); ++i) {
            const BoardTask &x = a.tasks.at(i);
            const BoardTask &y = b.tasks.at(i);
            if (x.id != y.id || x.title != y.title || x.status != y.status || x.available != y.available)
                return false;
        }
        return true;
    }

    std::function<void(QWidget *)> _update;
    std::optional<BoardEpic> _shown;
    QVBoxLayout *_layout = nullptr;
    QWidget *_card = nullptr;
};

// Places before the viewport's top and after its bottom whose cards are
// built with the shown ones, as a share of the viewport's height.
constexpr double kAbove = 0.5;
constexpr double kBelow = 0.5;
// The least look-ahead below, for a viewport not laid out yet.
constexpr int kLeastBelow = 300;

} // namespace

// The order matters: the state's signals are connected before the load starts, and _rows exists
// before the first rebuild(), which draws the waiting row while there is no board.
TasksScreen::TasksScreen(const Project &project, bool canEdit, QWidget *parent)
    : QScrollArea(parent), _project(project), _canEdit(canEdit), _state(new TasksViewState(project.id, this))
{
    setObjectName(QStringLiteral("tasks.screen"));
    // updated() follows the rebuild, so its listeners find the rows that match the new state.
    connect(_state, &TasksViewState::changed, this, [this] {
        rebuild();
        Q_EMIT updated();
    });
    connect(_state, &TasksViewState::snack, this, [this](const QString &text) { SnackBar::show(this, text); });
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *f5 = new QAction(this);
    f5->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 reloads while the focus is on this screen or a widget inside it, and leaves the rest of
    // the window alone.
    f5->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QAction::triggered, this, [this] { detach(load(), this, QStringLiteral("tasks load")); });
    addAction(f5);
    _page = new QWidget;
    _page->setObjectName(QStringLiteral("tasks.page"));
    auto *outer = new QVBoxLayout(_page);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    outer->addLayout(body);
    outer->addStretch();
    // The rows get an inner layout to themselves; the margins and the closing stretch belong to
    // the outer one and stay out of their handling.
    _rows = std::make_unique<KeyedRows>(body);
    setWidget(_page);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildNear(); });
    rebuild();
    detach(load(), this, QStringLiteral("tasks load"));
}

// Defined here, where KeyedRows is a complete type, as std::unique_ptr needs in order to delete
// it.
TasksScreen::~TasksScreen() = default;

// Both operation names start the same load; other names are ignored, and so are the arguments.
void TasksScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("load") || op == QLatin1String("scheduleLoad"))
        detach(load(), this, QStringLiteral("tasks load"));
}

void TasksScreen::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, so that the viewport has its new size when buildNear() measures
    // against it.
    QScrollArea::resizeEvent(event);
    buildNear();
}

void TasksScreen::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    buildNear();
}

// Guesses the height of a card not built yet, from measured heights where there are some. With
// none measured, an open epic with 3 tasks gets 76 + 3 * 26 = 154.
int TasksScreen::estimatedHeight(const QString &epicId, int tasksShown) const
{
    // _heights holds heights of closed cards, so it does not serve an epic whose tasks are shown.
    if (const auto known = _heights.constFind(epicId); known != _heights.constEnd() && tasksShown == 0)
        return *known;
    const int closed = _closedHeight > 0 ? _closedHeight : 76;
    return closed + tasksShown * (_taskHeight > 0 ? _taskHeight : 26);
}

// Brings the page's geometry up to date at once, so that positions and heights read right
// afterwards are real. buildNear() calls it before it looks for places and again after it has
// built cards.
void TasksScreen::layOutNow()
{
    // As the scroll area lays its page out on the next turn.
    QLayout *layout = _page->layout();
    layout->activate();
    const int width = _page->width();
    // Wrapped labels need more height on a narrower page, so the height is asked for at the
    // present width.
    const int needed = layout->hasHeightForWidth() ? _page->heightForWidth(width) : _page->minimumSizeHint().height();
    // The page is at least as tall as the viewport: with 500 needed and a viewport of 700 it gets
    // 700.
    const int height = std::max(needed, viewport()->height());
    if (height != _page->height())
        _page->resize(width, height);
}

// Builds the cards in and around the viewport, in rounds, since new cards move the places after
// them. It stops when a round finds nothing to build, or after eight rounds; what is then still
// empty waits for the next scroll, resize, show or rebuild.
void TasksScreen::buildNear()
{
    // Resizing the page and setting the scroll value can make the scroll bar report a change,
    // which calls this method again. The flag turns such nested calls away.
    if (_buildingNear)
        return;
    _buildingNear = true;
    QScrollBar *scroll = verticalScrollBar();
    // Built cards take their own heights, so the places after them move:
    // until no further place comes near.
    for (int round = 0; round < 8; ++round) {
        layOutNow();
        const int top = scroll->value();
        const int height = viewport()->height();
        // With the viewport 400 high and scrolled to 1000, the band runs from 1000 - 200 = 800 to
        // 1000 + 400 + 300 = 1700, as the least look-ahead of 300 exceeds half the height.
        const int from = top - int(height * kAbove);
        const int to = top + height + std::max(int(height * kBelow), kLeastBelow);
        QList<EpicSlot *> near;
        for (QWidget *w : _rows->widgets()) {
            auto *slot = dynamic_cast<EpicSlot *>(w);
            // Rows that are not epics drop out through the cast. A place counts if it overlaps the
            // band: with the band from 800, one at 700 that is 76 high ends at 776 and is left
            // out.
            if (slot && !slot->card() && slot->y() + slot->height() > from && slot->y() < to)
                near << slot;
        }
        if (near.isEmpty())
            break;
        // The first place in view stays where it is on the screen while
        // cards above it take their heights.
        QWidget *anchor = nullptr;
        for (QWidget *w : _rows->widgets())
            if (w->y() + w->height() > top) {
                anchor = w;
                break;
            }
        // Negative when the anchor begins above the viewport's top: at 950 with the top at 1000 it
        // is -50.
        const int anchorAt = anchor ? anchor->y() - top : 0;
        for (EpicSlot *slot : std::as_const(near)) {
            slot->build();
            // Remembered by epic id, so that a new slot for this epic, made after a toggle, builds
            // its card at once.
            _builtEpics.insert(slot->epicId());
        }
        layOutNow();
        const int closedBefore = _closedHeight;
        const int taskBefore = _taskHeight;
        for (EpicSlot *slot : std::as_const(near)) {
            const int h = slot->height();
            // A closed card gives the height kept for its own epic and the default for the others.
            // An open one serves to measure a single task row, and that is done just once.
            if (slot->tasksShown() == 0) {
                _heights.insert(slot->epicId(), h);
                _closedHeight = h;
            } else if (_taskHeight == 0) {
                const auto rows = slot->card()->findChildren<QWidget *>(QStringLiteral("tasks.task.open"));
                if (!rows.isEmpty())
                    _taskHeight = rows.first()->height();
            }
        }
        // The first built cards tell what the others will take.
        if (closedBefore == 0 || taskBefore == 0)
            if (_closedHeight != closedBefore || _taskHeight != taskBefore) {
                // estimate() skips built cards, so this moves the empty places alone. Once a
                // closed card and a task row have both been measured before a round, this step is
                // left out.
                for (QWidget *w : _rows->widgets())
                    if (auto *slot = dynamic_cast<EpicSlot *>(w))
                        slot->estimate(estimatedHeight(slot->epicId(), slot->tasksShown()));
                layOutNow();
            }
        // If the anchor was at 1040 with the top at 1000, its offset is 40. When cards above it
        // grow by 30 it lands at 1070, and scrolling to 1070 - 40 = 1030 keeps it still on the
        // screen. At the very top nothing is corrected, so the page stays at its start.
        if (anchor && top > 0 && anchor->y() - top != anchorAt)
            scroll->setValue(anchor->y() - anchorAt);
    }
    _buildingNear = false;
}

// Gives no result of its own: rebuild() reads the board or the error from _state.
QCoro::Task<void> TasksScreen::load()
{
    auto t = _state->load();
    co_await std::move(t);
}

// Serves epics and versions alike; the caller passes the set that holds the open ones. The set
// must change before rebuild(), which derives the row's stamp from it, and with that whether the
// card is made again.
void TasksScreen::toggle(QSet<QString> &open, const QString &key)
{
    if (open.contains(key))
        open.remove(key);
    else
        open.insert(key);
    rebuild();
}

// Describes the whole page anew from the state. The key names a row, the stamp says when its
// widget must be made again, and the update refreshes a widget that stays. What is in neither the
// stamp nor the update does not reach a row that already stands.
void TasksScreen::rebuild()
{
    const NolvaTokens tokens = NolvaTokens::current();
    QList<KeyedRows::Row> rows;
    // Takes the stamp before the update, the other way round from the fields of KeyedRows::Row, so
    // that rows with a stamp alone stay short to write.
    auto add = [&rows](const QString &key, std::function<QWidget *()> build, QByteArray stamp = {},
                       std::function<void(QWidget *)> update = {}) {
        rows.append({key, std::move(build), std::move(update), std::move(stamp)});
    };
    const std::optional<TasksBoard> board = _state->board();
    // The state's error is looked at just in this branch; once there is a board, the board is
    // drawn.
    if (!board) {
        const QString error = _state->error();
        if (error.isEmpty()) {
            add(QStringLiteral("loading"), [] {
                auto *spin = new QProgressBar;
                spin->setObjectName(QStringLiteral("tasks.loading"));
                spin->setRange(0, 0);
                spin->setTextVisible(false);
                spin->setFixedWidth(160);
                auto *row = new QWidget;
                auto *l = new QVBoxLayout(row);
                l->setContentsMargins(0, 120, 0, 0);
                l->addWidget(spin, 0, Qt::AlignCenter);
                return row;
            });
        } else {
            // The message is the row's stamp because the notice has no update: a different error
            // has to make a new one.
            add(
                QStringLiteral("error"),
                [this, error] {
                    auto *notice = new ErrorNotice(
                        CaughtError(error), [this] { detach(load(), this, QStringLiteral("tasks load")); }, false);
                    notice->setObjectName(QStringLiteral("tasks.error"));
                    return notice;
                },
                error.toUtf8());
        }
        _rows->setRows(rows);
        return;
    }

    auto heading
        = [](const QString &t) { return build::label(t, build::font(TextStyle::TitleLarge, 18, QFont::Bold)); };
    add(QStringLiteral("epics"), [this, tokens, heading] {
        auto *refresh = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(),
                                          QStringLiteral("Обновить (F5)"), QStringLiteral("tasks.refresh"));
        connect(refresh, &QToolButton::clicked, this, [this] { detach(load(), this, QStringLiteral("tasks load")); });
        return Row(8).add(heading(QStringLiteral("🗂 Эпики")), 1).add(refresh).widget();
    });
    add(QStringLiteral("explain"), [tokens] {
        return build::label(QStringLiteral("Эпики планирует подготовка к разработке, закрывает агент разработчика "
                                           "— правкой файлов эпиков docs/roadmap/ и пушем."),
                            TextStyle::BodyMedium, tokens.muted(), true);
    });
    if (board->epics.isEmpty()) {
        add(QStringLiteral("no-epics"), [tokens] {
            auto *none = build::label(QStringLiteral("Эпиков пока нет — они появятся после подготовки к разработке."),
                                      TextStyle::BodyMedium, tokens.muted(), true);
            none->setObjectName(QStringLiteral("tasks.no-epics"));
            return none;
        });
    } else {
        // The box is made once without figures; its update writes the line and the bar after each
        // read.
        const BoardTotals totals = board->totals;
        add(
            QStringLiteral("totals"),
            [tokens] {
                auto *box = new QWidget;
                auto *l = new QVBoxLayout(box);
                l->setContentsMargins(0, 0, 0, 0);
                l->setSpacing(10);
                auto *line = build::label(QString(), TextStyle::BodyMedium, {}, true);
                line->setObjectName(QStringLiteral("tasks.totals"));
                l->addWidget(line);
                auto *progress = bar(0, 6, tokens.primary());
                progress->setObjectName(QStringLiteral("tasks.progress"));
                l->addWidget(progress);
                return box;
            },
            {},
            [totals](QWidget *box) {
                const QString progressText = totals.progressText;
                box->findChild<QLabel *>(QStringLiteral("tasks.totals"))
                    ->setText(QStringLiteral("Эпиков закрыто ") + totals.epicsDone + QStringLiteral(" из ")
                              + totals.epics + QStringLiteral(", задач ") + totals.tasksDone + QStringLiteral(" из ")
                              + totals.tasks
                              + (progressText.isEmpty() ? QString()
                                                        : QStringLiteral(" — ") + progressText + QStringLiteral("%")));
                // The board gives percent and the bar counts thousandths, so 50 becomes 0.5 and
                // then 500.
                box->findChild<QProgressBar *>(QStringLiteral("tasks.progress"))
                    ->setValue(int(std::clamp(totals.progress / 100.0, 0.0, 1.0) * 1000));
            });
        for (const BoardEpic &epic : board->epics) {
            // Built again when it opens or closes, or its list of tasks changes.
            const bool open = epic.hasTasks && _expanded.contains(epic.id);
            // An open epic with tasks A and B gets the parts "tasks", "open", "A" and "B", joined
            // by a control character so that neighbouring ids do not run together. Titles and
            // statuses are left out, since they go through the update and need no new card.
            QStringList stamp{epic.hasTasks ? QStringLiteral("tasks") : QString(),
                              open ? QStringLiteral("open") : QString()};
            if (open)
                for (const BoardTask &task : epic.tasks)
                    stamp << task.id;
            // The lambdas hold copies of the epic, because the board is a local here and a slot
            // may build its card long after this method has returned.
            add(
                QStringLiteral("epic:") + epic.id,
                [this, epic, open] {
                    const int tasksShown = open ? int(epic.tasks.size()) : 0;
                    auto *slot = new EpicSlot(epic.id, tasksShown, [this, epic] { return epicCard(epic); });
                    slot->estimate(estimatedHeight(epic.id, tasksShown));
                    // An epic whose card was built before gets it straight away, so opening or
                    // closing it does not put an estimated empty place in its stead.
                    if (_builtEpics.contains(epic.id))
                        slot->build();
                    return slot;
                },
                stamp.join(QChar(0x1f)).toUtf8(),
                [epic](QWidget *slot) {
                    // The cast holds because the builder under this key returns an EpicSlot. The
                    // slot, not the row list, decides when the inner update runs, as the card may
                    // not exist yet.
                    static_cast<EpicSlot *>(slot)->setUpdate(epic, [epic](QWidget *card) { updateEpic(card, epic); });
                });
        }
    }
    // Epics gone from the board are built afresh should they come back.
    QSet<QString> onBoard;
    for (const BoardEpic &epic : board->epics)
        onBoard.insert(epic.id);
    _builtEpics.removeIf([&onBoard](const QString &id) { return !onBoard.contains(id); });
    _heights.removeIf([&onBoard](QHash<QString, int>::iterator it) { return !onBoard.contains(it.key()); });

    const int candidates = board->candidates;
    // Decides whether the row has its button. It is also the row's stamp, so the row is made again
    // when the button has to come or go.
    const bool canBuild = _canEdit && candidates > 0;
    const bool building = _state->building();
    add(
        QStringLiteral("versions"),
        [this, heading, canBuild] {
            Row versions(8);
            versions.add(heading(QStringLiteral("🏷 Версии продукта")), 1);
            if (canBuild) {
                auto *build = build::button(build::Button::Filled, QStringLiteral("Собрать версию"),
                                            QStringLiteral("tasks.release.build"));
                connect(build, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("tasks.release.build"), [this] { buildRelease(); }));
                versions.add(build);
            }
            QWidget *row = versions.widget();
            row->layout()->setContentsMargins(0, 8, 0, 0);
            return row;
        },
        QByteArray(canBuild ? "build" : ""),
        [building](QWidget *row) {
            // The button is absent when there is nothing to build or no right to edit. A build
            // under way just disables it, so another cannot be started from here meanwhile.
            if (auto *b = row->findChild<QPushButton *>(QStringLiteral("tasks.release.build")))
                b->setEnabled(!building);
        });
    if (candidates > 0)
        add(
            QStringLiteral("candidates"),
            [tokens] {
                auto *l = build::label(QString(), TextStyle::BodyMedium, tokens.muted());
                l->setObjectName(QStringLiteral("tasks.candidates"));
                return l;
            },
            {},
            [candidates](QWidget *l) {
                static_cast<QLabel *>(l)->setText(QStringLiteral("Закрыто эпиков для новой версии: ")
                                                  + QString::number(candidates));
            });
    if (board->releases.isEmpty())
        add(QStringLiteral("no-releases"), [tokens] {
            auto *l = build::label(QStringLiteral("Версий ещё не выпускали."), TextStyle::BodyMedium, tokens.muted());
            l->setObjectName(QStringLiteral("tasks.no-releases"));
            return l;
        });
    for (const BoardRelease &release : board->releases) {
        // The notes are drawn by the builder, so they join the stamp while the version is open; a
        // closed one shows none and need not be made again when they change.
        const bool open = _openReleases.contains(release.version);
        add(
            QStringLiteral("release:") + release.version, [this, release] { return releaseRow(release); },
            open ? (QStringLiteral("open\x1f") + release.notesMd).toUtf8() : QByteArray(),
            [release](QWidget *card) {
                // A version in the state "generating" with 3 epics reads "собирается · эпиков: 3";
                // in other states the first part is missing.
                QString sub;
                if (release.state == QLatin1String("generating"))
                    sub += QStringLiteral("собирается · ");
                sub += QStringLiteral("эпиков: ") + QString::number(release.epics);
                card->findChild<QLabel *>(QStringLiteral("tasks.release.line"))->setText(sub);
            });
    }
    // The new rows may have put unbuilt places into view without a scroll or resize to announce
    // them, hence the call after this one.
    _rows->setRows(rows);
    buildNear();
}

// Makes the card's widgets with empty labels; updateEpic() fills them. The object names tie the
// two together, so a name changed here must change there as well.
QWidget *TasksScreen::epicCard(const BoardEpic &epic)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString id = epic.id;
    Card card(QStringLiteral("tasks.epic.") + id);
    card.fill(tokens.surface()).border(tokens.border()).radius(10).inset(12).spacing(6);
    const bool hasTasks = epic.hasTasks;
    // Stays empty for an epic without tasks, which makes its row inert.
    std::function<void()> onPress;
    if (hasTasks)
        onPress = Telemetry::on(QStringLiteral("tasks.epic.toggle"), [this, id] { toggle(_expanded, id); });
    auto *row = new PressRow(onPress);
    row->setObjectName(QStringLiteral("tasks.epic.toggle"));
    row->setProperty("epic", id);
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    auto *title = build::label(QString(), TextStyle::TitleSmall, {}, true);
    title->setObjectName(QStringLiteral("tasks.epic.title"));
    left->addWidget(title);
    auto *sub = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
    sub->setObjectName(QStringLiteral("tasks.epic.line"));
    left->addWidget(sub);
    rl->addLayout(left, 1);
    auto *statusLabel = build::label(QString(), TextStyle::LabelMedium);
    statusLabel->setObjectName(QStringLiteral("tasks.epic.status"));
    rl->addWidget(statusLabel, 0, Qt::AlignTop);
    card.add(row);
    auto *progress = bar(0, 4, NolvaTokens::green());
    progress->setObjectName(QStringLiteral("tasks.epic.progress"));
    card.add(progress);
    // Reads the set when the card is built, which may be later than the rebuild that made the
    // slot. toggle() calls rebuild() after each change, so the set and the row's stamp agree.
    if (hasTasks && _expanded.contains(id)) {
        for (const BoardTask &task : epic.tasks) {
            const QString taskId = task.id;
            auto *taskRow
                = new PressRow(Telemetry::on(QStringLiteral("tasks.task.open"), [this, taskId] { openTask(taskId); }));
            taskRow->setObjectName(QStringLiteral("tasks.task.open"));
            // updateEpic() reads this property to match the row with its task.
            taskRow->setProperty("task", taskId);
            auto *tl = new QHBoxLayout(taskRow);
            tl->setContentsMargins(8, 2, 0, 2);
            tl->addWidget(build::label(taskId, build::monoFont(12), tokens.muted()));
            auto *taskTitle = build::label(QString(), TextStyle::BodyMedium, tokens.primary(), true);
            taskTitle->setObjectName(QStringLiteral("tasks.task.title"));
            tl->addWidget(taskTitle, 1);
            auto *ts = build::label(QString(), TextStyle::LabelMedium);
            ts->setObjectName(QStringLiteral("tasks.task.status"));
            tl->addWidget(ts);
            card.add(taskRow);
        }
    }
    return card.frame();
}

// Works from the card and the epic alone, so the callbacks that call it need no pointer to the
// screen. It expects a card from epicCard() and uses the labels it looks up without a null check.
void TasksScreen::updateEpic(QWidget *card, const BoardEpic &epic)
{
    const auto setStatus = [](QLabel *label, const QString &text, const QString &status) {
        label->setText(text);
        // A style sheet set again polishes the label and lays its card out anew.
        const QString style
            = QStringLiteral("color: %1; background: transparent;").arg(NolvaTokens::css(statusColor(status)));
        if (label->styleSheet() != style)
            label->setStyleSheet(style);
    };
    auto *toggle = card->findChild<QWidget *>(QStringLiteral("tasks.epic.toggle"));
    toggle->findChild<QLabel *>(QStringLiteral("tasks.epic.title"))->setText(epic.title);
    toggle->findChild<QLabel *>(QStringLiteral("tasks.epic.line"))
        ->setText(epic.id + QStringLiteral(" · задач ") + epic.tasksDone + QStringLiteral("/") + epic.tasksTotal
                  + TasksViewState::reviewMark(epic));
    setStatus(toggle->findChild<QLabel *>(QStringLiteral("tasks.epic.status")), TasksScreen::statusLabel(epic.status),
              epic.status);
    // A total of 0 gives an empty bar and avoids the division.
    card->findChild<QProgressBar *>(QStringLiteral("tasks.epic.progress"))
        ->setValue(int(std::clamp(epic.total > 0 ? epic.done / epic.total : 0.0, 0.0, 1.0) * 1000));
    // A closed card has no such rows, and the loop does nothing. Rows are matched by task id
    // rather than position; one whose task is not in the epic keeps its texts.
    for (QWidget *row : card->findChildren<QWidget *>(QStringLiteral("tasks.task.open"))) {
        const QString taskId = row->property("task").toString();
        const auto task = std::find_if(epic.tasks.cbegin(), epic.tasks.cend(),
                                       [&taskId](const BoardTask &t) { return t.id == taskId; });
        if (task == epic.tasks.cend())
            continue;
        row->findChild<QLabel *>(QStringLiteral("tasks.task.title"))->setText(task->title);
        // "available" only says that nothing blocks the task; one begun or done is not to be taken.
        const bool available = task->available && (task->status.isEmpty() || task->status == QLatin1String("todo"));
        setStatus(row->findChild<QLabel *>(QStringLiteral("tasks.task.status")),
                  available ? QStringLiteral("можно брать") : TasksScreen::statusLabel(task->status), task->status);
    }
}

// The heading, the arrow and the notes are settled here for the life of the card, and the line
// under the heading is left to the update in rebuild(). Opening or closing changes the row's
// stamp, which brings a new card with the other arrow.
QWidget *TasksScreen::releaseRow(const BoardRelease &release)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString version = release.version;
    Card card(QStringLiteral("tasks.release.") + version);
    card.fill(tokens.surface()).border(tokens.border()).radius(10).inset(10).spacing(4);
    const bool open = _openReleases.contains(version);
    auto *row = new PressRow([this, version] { toggle(_openReleases, version); });
    row->setObjectName(QStringLiteral("tasks.release.toggle"));
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *left = new QVBoxLayout;
    left->addWidget(build::label(QStringLiteral("Версия ") + version, TextStyle::TitleSmall));
    auto *subLabel = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    subLabel->setObjectName(QStringLiteral("tasks.release.line"));
    left->addWidget(subLabel);
    rl->addLayout(left, 1);
    rl->addWidget(
        build::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 20, tokens.muted()));
    card.add(row);
    if (open) {
        auto *notes = new MarkdownView(release.notesMd);
        notes->setObjectName(QStringLiteral("tasks.release.notes"));
        card.add(notes);
    }
    return card.frame();
}

void TasksScreen::buildRelease()
{
    // Tied to _state, while the other coroutines started in this class are tied to the screen.
    detach(_state->buildRelease(), _state, QStringLiteral("tasks release"));
}

// showTaskDialog() takes the id by value, so its coroutine does not depend on the pressed row,
// which a rebuild may retire while the dialog is open.
void TasksScreen::openTask(const QString &taskId)
{
    detach(showTaskDialog(this, _project.id, taskId), this, QStringLiteral("task card"));
}
