/*
 * Draws the design tab of a project: a left pane with component chips, the brief and the build
 * controls, and a right pane with a card per batch holding a row per variant letter. Clicks go to
 * DesignScreenState, mostly as coroutines started through run(), and the state's changed signal
 * leads back to render(), which reads the state afresh. Cards and rows live in hashes and are
 * reused between redraws, while the short progress lists are rebuilt when a text stamp of their
 * builds changes. The screen also registers itself with the state as its UI, and the methods at
 * the end supply dialogs, snack bar, clipboard and page opening.
 */
#include "ui/designs/design_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/designs/design_service.h"
#include "services/designs/design_tokens.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"
#include "ui/designs/design_brief_dialog.h"
#include "ui/designs/design_links_dialog.h"
#include "ui/designs/design_screen_dialogs.h"
#include "ui/ports/agent_setup_views.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// QColor::fromRgba reads the number as AARRGGBB, so the leading FF is full opacity. Both colours
// are fixed and do not follow the light or dark theme, unlike those taken from NolvaTokens.
const QColor green = QColor::fromRgba(0xFF2A9D67);
const QColor amber = QColor::fromRgba(0xFF8A4B00);

QLabel *wrapped(const QString &t, TextStyle style = TextStyle::BodyMedium, const QColor &c = {})
{
    return build::label(t, style, c, true);
}

// An empty text hides the label, so callers pass QString() to mean that there is nothing to show
// and the layout closes the gap.
void setShown(QLabel *label, const QString &t)
{
    label->setText(t);
    label->setVisible(!t.isEmpty());
}

QProgressBar *progress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // A range of 0 to 0 makes Qt draw a running busy animation instead of a percentage. No value
    // has to be set on these bars; progress is told by the stage text beside them.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    return bar;
}

// Lines cut at `lines` lines of the label's font.
void limitLines(QLabel *label, int lines)
{
    // The height comes from the font the label has at this moment, so set the font first. With a
    // line spacing of 17, two lines give 17 * 2 + 2 = 36 pixels; longer text is clipped there
    // without an ellipsis.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
}

// The box is a QLabel handed out as its base class QFrame. The constructor casts it back with
// static_cast, which holds only as long as a QLabel is what gets created here.
QFrame *swatch(QWidget *parent)
{
    auto *box = new QLabel(parent);
    box->setFixedSize(22, 22);
    return box;
}

// Just the #rrggbb text from QColor::name() reaches the style sheet, not the raw value. A value
// that does not parse leaves a bordered transparent square, and the tooltip shows the text as it
// was given.
void paintSwatch(QLabel *box, const QString &value)
{
    const std::optional<QColor> c = DesignPalette::parseHex(value);
    box->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid #D9D9E3; border-radius: 4px; }")
                           .arg(c ? c->name() : QStringLiteral("transparent")));
    box->setToolTip(value);
}

// Folds a list of builds into one string, so that a redraw can be decided by a plain comparison. A
// build of variant A at stage "layout" whose last log line is "ok" gives "A|layout|ok"; with no
// runner or an empty log it gives "A|layout|". Builds are joined by line breaks, and an empty list
// gives an empty string.
QString buildsStamp(const QList<const DesignBuild *> &builds)
{
    QStringList parts;
    for (const DesignBuild *b : builds)
        parts << b->variant + QLatin1Char('|') + b->stage + QLatin1Char('|')
                + (b->runner && !b->runner->lines().isEmpty() ? b->runner->lines().constLast() : QString());
    return parts.join(QLatin1Char('\n'));
}

} // namespace

// ---- a variant row ----

class DesignScreen::VariantRow : public QFrame
{
public:
    // Creates the widgets empty and wires the buttons; set() supplies the content. The handlers
    // read _design and _latest at the moment of the click, so a row that outlives several
    // revisions acts on the one it was last given. BatchCard::set() calls set() right after
    // construction, before a click can arrive.
    VariantRow(DesignScreen *screen, QString id) : _screen(screen), _id(std::move(id))
    {
        setObjectName(QStringLiteral("design.variant.") + _id);
        auto *outer = new QBoxLayout(QBoxLayout::LeftToRight, this);
        _outer = outer;
        outer->setContentsMargins(10, 8, 10, 8);
        auto *lines = new QVBoxLayout();
        outer->addLayout(lines, 1);
        auto *titleRow = new QHBoxLayout();
        _star = build::icon(QStringLiteral("star"), 16, green);
        titleRow->addWidget(_star);
        _title = build::label(QString(), TextStyle::LabelLarge);
        _title->setObjectName(QStringLiteral("design.variant.title"));
        titleRow->addWidget(_title);
        _sub = build::label(QString(), TextStyle::BodySmall, NolvaTokens::current().muted());
        _sub->setObjectName(QStringLiteral("design.variant.revision"));
        titleRow->addWidget(_sub, 1);
        lines->addLayout(titleRow);
        _note = wrapped(QString());
        _note->setObjectName(QStringLiteral("design.variant.note"));
        limitLines(_note, 2);
        lines->addWidget(_note);
        _earlier = wrapped(QString(), TextStyle::BodySmall, green);
        _earlier->setObjectName(QStringLiteral("design.variant.earlier"));
        lines->addWidget(_earlier);
        _info = wrapped(QString(), TextStyle::BodySmall, NolvaTokens::current().muted());
        _info->setObjectName(QStringLiteral("design.variant.info"));
        lines->addWidget(_info);
        _problems = wrapped(QString(), TextStyle::BodySmall, amber);
        _problems->setObjectName(QStringLiteral("design.variant.problems"));
        lines->addWidget(_problems);
        _bar = progress(this);
        lines->addWidget(_bar);

        _buttons = new QWidget(this);
        auto *buttons = new FlowLayout(_buttons, 6, 6);
        _open
            = build::button(build::Button::Outlined, QStringLiteral("Открыть"), QStringLiteral("design.variant.open"));
        _choose = build::button(build::Button::Filled, QStringLiteral("Принять эту правку"),
                                QStringLiteral("design.variant.choose"));
        _revise = build::button(build::Button::Outlined, QStringLiteral("По заметкам"),
                                QStringLiteral("design.variant.revise"));
        _more = build::iconButton(QStringLiteral("more_vert"), 20, NolvaTokens::current().text(), QStringLiteral("Ещё"),
                                  QStringLiteral("design.variant.download"));
        // The button has no click handler of its own: InstantPopup opens the menu on press, and
        // the work is done by the three actions.
        _more->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(_more);
        _html = menu->addAction(QStringLiteral("Скачать одним HTML"));
        _html->setObjectName(QStringLiteral("design.variant.download.html"));
        _zip = menu->addAction(QStringLiteral("Скачать архивом"));
        _zip->setObjectName(QStringLiteral("design.variant.download.zip"));
        _delete = menu->addAction(QStringLiteral("Удалить"));
        _delete->setObjectName(QStringLiteral("design.variant.download.delete"));
        _more->setMenu(menu);
        for (QWidget *w : {static_cast<QWidget *>(_open), static_cast<QWidget *>(_choose),
                           static_cast<QWidget *>(_revise), static_cast<QWidget *>(_more)})
            buttons->addWidget(w);
        outer->addWidget(_buttons, 0, Qt::AlignTop);

        // The screen creates its state before any card or row exists, so the pointer can be taken
        // here and captured by the handlers.
        DesignScreenState *state = screen->state();
        connect(_open, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.variant.open"), [this, state] {
                    _screen->run(state->open(_latest, _design), QStringLiteral("design open"));
                }));
        connect(_choose, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("design.variant.choose"), [this, state] {
                    _screen->run(state->choose(_design), QStringLiteral("design choose"));
                }));
        connect(_revise, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("design.variant.revise"), [this, state] {
                    _screen->run(state->revise(_design), QStringLiteral("design revise"));
                }));
        connect(_html, &QAction::triggered, this, [this, state] {
            // Menu actions report their tap by hand, whereas the buttons above are wrapped in
            // Telemetry::on. A new menu entry needs its own tap call to be counted.
            Telemetry::tap(QStringLiteral("design.variant.download.html"));
            // The flag picks the format: true asks for the single HTML page, false, as in the next
            // action, for the archive.
            _screen->run(state->download(_design, true), QStringLiteral("design download"));
        });
        connect(_zip, &QAction::triggered, this, [this, state] {
            Telemetry::tap(QStringLiteral("design.variant.download.zip"));
            _screen->run(state->download(_design, false), QStringLiteral("design download"));
        });
        connect(_delete, &QAction::triggered, this, [this, state] {
            Telemetry::tap(QStringLiteral("design.variant.download.delete"));
            _screen->run(state->remove(_design), QStringLiteral("design delete"));
        });
    }

    // Shows revision `d` in the row. `latest` is what DesignScreenState::latest() gave for the
    // batch and is kept for open(); `batch` holds the full set of revisions and serves to work out
    // the revision number, the rounds and an earlier accepted revision.
    void set(const DesignRecord &d, const QList<DesignRecord> &latest, const QList<DesignRecord> &batch)
    {
        DesignScreenState *state = _screen->state();
        const NolvaTokens t = NolvaTokens::current();
        _design = d;
        _latest = latest;
        // Named by the revision it shows now.
        _id = d.id;
        setObjectName(QStringLiteral("design.variant.") + _id);
        const bool chosen = d.isChosen();
        const QString letter = d.variant;
        const QList<DesignRecord> revisions = DesignScreenState::revisions(batch, letter);
        const int number = DesignScreenState::revisionNumber(batch, d);
        const std::optional<DesignRecord> earlier = DesignScreenState::earlierChosen(batch, d);
        const bool building = state->buildingLetter(letter);
        const qint64 open = d.openPins;
        const QStringList &problems = d.problems;

        _star->setVisible(chosen);
        _title->setText(QStringLiteral("Вариант ") + letter);
        // The form of arg() with several arguments takes strings, hence QString::number. It fills
        // both places in one pass, so a percent sign inside the version text is not taken for a
        // placeholder.
        _sub->setText(QStringLiteral("  правка %1 · по прототипу v%2").arg(QString::number(number), d.mockupVersion));
        setShown(_note, d.note);
        setShown(_earlier,
                 earlier ? QStringLiteral("★ принята раньше: правка %1 · по прототипу v%2 — эта правка ещё "
                                          "не принята")
                               .arg(QString::number(DesignScreenState::revisionNumber(batch, *earlier)),
                                    earlier->mockupVersion)
                         : QString());
        // Collects just the facts that apply and joins them with dots. A chosen variant with 2
        // open pins and 3 revisions, not being built, reads "выбран для разработки · новых
        // заметок: 2 · кругов: 3". A single revision is not counted as rounds, and with no facts
        // at all the label is hidden.
        QStringList info;
        if (chosen)
            info << QStringLiteral("выбран для разработки");
        if (open > 0)
            info << QStringLiteral("новых заметок: %1").arg(open);
        if (revisions.size() >= 2)
            info << QStringLiteral("кругов: %1").arg(revisions.size());
        const QString stage = state->buildingStage(letter);
        if (!stage.isEmpty())
            info << stage;
        setShown(_info, info.join(QStringLiteral(" · ")));
        setShown(_problems,
                 problems.isEmpty() ? QString() : QStringLiteral("⚠ замечаний к вёрстке: %1").arg(problems.size()));
        // The label gives just the number of problems; their full texts are in the tooltip, one
        // per line.
        _problems->setToolTip(problems.join(QLatin1Char('\n')));
        _bar->setVisible(building);

        _choose->setVisible(!chosen);
        // The wording depends on the history of the letter: after an earlier accepted revision the
        // button offers to accept this edit, otherwise it offers to choose the variant.
        _choose->setText(earlier ? QStringLiteral("Принять эту правку") : QStringLiteral("Выбрать"));
        // A revision needs a ready engine and must not start while the same letter is being built.
        // Opening, choosing and downloading are not held back by either condition.
        _revise->setEnabled(state->engineReady() && !building);
        // A chosen revision offers neither choosing nor deletion: both controls are hidden rather
        // than greyed out.
        _delete->setVisible(!chosen);
        const QColor tint
            = chosen ? (t.dark() ? QColor::fromRgba(0xFF1B2C4A) : QColor::fromRgba(0xFFE3ECF9)) : t.raised();
        // The rule is tied to the object name, because child labels are QFrames too and would
        // otherwise take on the border and background. As the name follows the revision id, the
        // rule is written anew on each call, after setObjectName(); one made for the former id
        // would no longer match.
        setStyleSheet(build::selector(QStringLiteral("QFrame"), objectName())
                      + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(tint.name(), t.border().name()));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // From 560 pixels the buttons stand to the right of the text and are capped at 420, so
        // that they cannot squeeze it out. At 559 the same layout turns into a column, and the cap
        // is lifted so that the buttons can use the full width.
        const bool wide = width() >= 560;
        _outer->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        _buttons->setMaximumWidth(wide ? 420 : QWIDGETSIZE_MAX);
        QFrame::resizeEvent(event);
    }

private:
    DesignScreen *_screen;
    QString _id;
    // The revision last passed to set(); it is what the handlers open, choose, revise, download or
    // delete.
    DesignRecord _design;
    QList<DesignRecord> _latest;
    QBoxLayout *_outer = nullptr;
    QLabel *_star = nullptr;
    QLabel *_title = nullptr;
    QLabel *_sub = nullptr;
    QLabel *_note = nullptr;
    QLabel *_earlier = nullptr;
    QLabel *_info = nullptr;
    QLabel *_problems = nullptr;
    QProgressBar *_bar = nullptr;
    QWidget *_buttons = nullptr;
    QPushButton *_open = nullptr;
    QPushButton *_choose = nullptr;
    QPushButton *_revise = nullptr;
    QToolButton *_more = nullptr;
    QAction *_html = nullptr;
    QAction *_zip = nullptr;
    QAction *_delete = nullptr;
};

// ---- a batch card ----

class DesignScreen::BatchCard : public QFrame
{
public:
    // Builds the frame of the card once for a batch id. That id is fixed, so unlike in a variant
    // row the object name and its style rule are set here and not again; the content comes with
    // set().
    BatchCard(DesignScreen *screen, QString batch) : _screen(screen), _batch(std::move(batch))
    {
        const NolvaTokens t = NolvaTokens::current();
        setObjectName(QStringLiteral("design.batch.") + _batch);
        setStyleSheet(build::selector(QStringLiteral("QFrame"), objectName())
                      + QStringLiteral(" { border: 1px solid %1; border-radius: 10px; }").arg(t.border().name()));
        auto *column = new QVBoxLayout(this);
        auto *head = new QHBoxLayout();
        _header = build::label(QString(), TextStyle::TitleSmall, {}, true);
        _header->setObjectName(QStringLiteral("design.batch.header"));
        head->addWidget(_header, 1);
        auto *openAll
            = build::button(build::Button::Outlined, QStringLiteral("Открыть все"), QStringLiteral("design.open-all"));
        auto *share = build::button(build::Button::Outlined, QStringLiteral("Ссылка заказчику"),
                                    QStringLiteral("design.links"));
        head->addWidget(openAll);
        head->addWidget(share);
        column->addLayout(head);
        // Holds variant rows and nothing else, so that a row's place in this layout equals its
        // place in the list of letters. A stretch or spacer at the front would break the ordering
        // pass in set().
        _rows = new QVBoxLayout();
        column->addLayout(_rows);
        // Pending builds get a widget of their own so that the whole block can be hidden at once
        // when there are none.
        _pendingBox = new QWidget(this);
        _pending = new QVBoxLayout(_pendingBox);
        _pending->setContentsMargins(0, 0, 0, 0);
        column->addWidget(_pendingBox);
        _more = build::button(build::Button::Text, QStringLiteral("Ещё вариант по описанию"),
                              QStringLiteral("design.custom.more"), QStringLiteral("add"));
        column->addWidget(_more, 0, Qt::AlignLeft);

        DesignScreenState *state = screen->state();
        connect(openAll, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.open-all"), [this, state] {
                    // constFirst() must not be called on an empty list, so a click without records
                    // is dropped. With records, the first one stands for the batch, here and for
                    // the client links.
                    if (!_latest.isEmpty())
                        _screen->run(state->open(_latest, _latest.constFirst()), QStringLiteral("design open"));
                }));
        connect(share, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.links"), [this, state] {
                    if (!_latest.isEmpty())
                        _screen->run(state->links(_latest.constFirst()), QStringLiteral("design links"));
                }));
        connect(_more, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.custom.more"), [this, state] {
                    if (_latest.isEmpty())
                        return;
                    // Adds to this batch: the mockup is taken from its first record, and the
                    // letters in use go along. The button in the left pane calls the same method
                    // with nothing but an empty mockup id.
                    _screen->run(state->custom(_latest.constFirst().mockupId, _batch, _taken),
                                 QStringLiteral("design custom"));
                }));
    }

    // Brings the card in line with `batch` in three passes: fill or create rows, drop the letters
    // that are gone, then put the rest in order. The first pass has to precede the last, which
    // looks letters up in the hash and uses the result unchecked.
    void set(const QList<DesignRecord> &batch)
    {
        DesignScreenState *state = _screen->state();
        _latest = DesignScreenState::latest(batch);
        _header->setText(state->batchHeader(batch));
        _taken.clear();
        // A variant's row stays while its revisions come and go.
        QStringList ids;
        for (const DesignRecord &d : _latest) {
            const QString id = d.variant;
            ids << id;
            _taken << d.variant;
            // An unknown letter gives a null pointer, which marks a row to be created. The key is
            // the letter, while the constructor takes the revision id for its name: when A moves
            // from revision r1 to r2, the lookup still finds A's row and set() renames it.
            VariantRow *row = _variantRows.value(id);
            if (!row) {
                row = new VariantRow(_screen, d.id);
                _variantRows.insert(id, row);
            }
            row->set(d, _latest, batch);
        }
        // erase() returns the next position, so the iterator is stepped by hand just in the other
        // branch. deleteLater() puts off the deletion until control is back in the event loop,
        // since this pass may be reached from a handler of one of the row's own buttons.
        for (auto it = _variantRows.begin(); it != _variantRows.end();) {
            if (!ids.contains(it.key())) {
                it.value()->deleteLater();
                it = _variantRows.erase(it);
            } else {
                ++it;
            }
        }
        for (int i = 0; i < ids.size(); ++i) {
            VariantRow *row = _variantRows.value(ids.at(i));
            // A new row is in no layout yet and gives -1, so it is inserted; rows already in place
            // are left alone. With rows A and C and letters A, B, C, A stays at 0, B goes in at 1
            // and pushes C to 2, where C is then found in place.
            if (_rows->indexOf(row) != i) {
                _rows->removeWidget(row);
                _rows->insertWidget(i, row);
                // The row was made without a parent and is adopted by a card that may already be
                // on screen, so it is shown explicitly.
                row->show();
            }
        }
        // Pending rows hold no controls: drawn again when they change.
        const QList<const DesignBuild *> pending = state->pending(batch);
        // A letter being built is in use too, even if it has no row yet. This runs before the
        // stamp is compared, because _taken was cleared above and must be complete even when the
        // pending rows are not redrawn.
        for (const DesignBuild *b : pending)
            _taken << b->variant;
        const QString stamp = buildsStamp(pending);
        if (stamp != _pendingStamp) {
            _pendingStamp = stamp;
            // takeAt() hands over the layout item, and the item does not own its widget, so both
            // are deleted. Deleting at once is possible here, unlike for the variant rows, as
            // these boxes have no handlers that could be running.
            while (QLayoutItem *item = _pending->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const DesignBuild *b : pending) {
                auto *box = new QWidget(_pendingBox);
                box->setObjectName(QStringLiteral("design.pending.") + b->variant);
                auto *col = new QVBoxLayout(box);
                col->setContentsMargins(10, 6, 10, 6);
                auto *title
                    = build::label(QStringLiteral("Вариант %1 — %2")
                                       .arg(b->variant, b->stage.isEmpty() ? QStringLiteral("работаю…") : b->stage),
                                   TextStyle::LabelLarge, {}, true);
                title->setObjectName(QStringLiteral("design.pending.title"));
                col->addWidget(title);
                if (!b->note.isEmpty()) {
                    auto *note = wrapped(b->note, TextStyle::BodySmall, NolvaTokens::current().muted());
                    limitLines(note, 2);
                    col->addWidget(note);
                }
                col->addWidget(progress(box));
                _pending->addWidget(box);
                box->show();
            }
        }
        _pendingBox->setVisible(!pending.isEmpty());
        _more->setEnabled(state->engineReady());
    }

private:
    DesignScreen *_screen;
    QString _batch;
    QLabel *_header = nullptr;
    QVBoxLayout *_rows = nullptr;
    QWidget *_pendingBox = nullptr;
    QVBoxLayout *_pending = nullptr;
    // A value that buildsStamp() cannot return: its result is either empty or contains a "|". The
    // first set() therefore sees a difference and goes through the drawing branch.
    QString _pendingStamp = QStringLiteral("-");
    QPushButton *_more = nullptr;
    QList<DesignRecord> _latest;
    // Letters of the shown variants followed by those of the pending builds, rebuilt by each set()
    // and passed to custom() when another variant is requested.
    QStringList _taken;
    QHash<QString, VariantRow *> _variantRows; // by variant letter
};

// ---- the screen ----

DesignScreen::DesignScreen(const ProjectTabContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("design.screen"));
    _state = new DesignScreenState(context.project, this);
    // The state learns of its screen before reload() is started at the end of the constructor; the
    // destructor takes the pointer back.
    _state->setUi(this);
    const NolvaTokens t = NolvaTokens::current();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The order in which pages are added fixes the numbers used in render(): 0 is the spinner, 1
    // the hint about missing components, 2 the two working panes.
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    auto *wait = new QWidget(_pages);
    auto *waitColumn = new QVBoxLayout(wait);
    waitColumn->addStretch(1);
    waitColumn->addWidget(new BusySpinner(28, t.primary(), wait), 0, Qt::AlignCenter);
    waitColumn->addStretch(1);
    _pages->addWidget(wait);

    auto *none
        = wrapped(QStringLiteral("Макеты собираются для компонентов с интерфейсом: утвердите состав компонентов и "
                                 "соберите прототип — затем здесь появится бриф дизайна и варианты."),
                  TextStyle::BodyLarge, t.muted());
    none->setObjectName(QStringLiteral("design.no-components"));
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(40, 40, 40, 40);
    _pages->addWidget(none);

    auto *main = new QWidget(_pages);
    auto *panes = new QHBoxLayout(main);
    panes->setContentsMargins(0, 0, 0, 0);
    _pages->addWidget(main);

    // left pane
    auto *leftScroll = new QScrollArea(main);
    leftScroll->setObjectName(QStringLiteral("design.left"));
    leftScroll->setFixedWidth(340);
    leftScroll->setWidgetResizable(true);
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *left = new QWidget(leftScroll);
    auto *column = new QVBoxLayout(left);
    column->addWidget(build::label(QStringLiteral("Компонент"), TextStyle::LabelLarge));
    _chipsHost = new QWidget(left);
    _chips = new FlowLayout(_chipsHost);
    _chipRows = std::make_unique<KeyedRows>(_chips);
    column->addWidget(_chipsHost);

    // brief card
    auto *briefCard = new QFrame(left);
    briefCard->setObjectName(QStringLiteral("design.brief"));
    briefCard->setStyleSheet(build::selector(QStringLiteral("QFrame"), briefCard->objectName())
                             + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                   .arg(t.raised().name(), t.border().name()));
    auto *briefColumn = new QVBoxLayout(briefCard);
    auto *briefHead = new QHBoxLayout();
    briefHead->addWidget(build::label(QStringLiteral("Бриф дизайна"), TextStyle::TitleSmall));
    _briefState = build::label(QStringLiteral("○ ждёт отправки"), TextStyle::BodySmall, t.muted());
    _briefState->setObjectName(QStringLiteral("design.brief.state"));
    briefHead->addWidget(_briefState);
    briefHead->addStretch(1);
    briefColumn->addLayout(briefHead);
    _sameAs = wrapped(QString(), TextStyle::BodySmall);
    _sameAs->setObjectName(QStringLiteral("design.brief.same-as"));
    briefColumn->addWidget(_sameAs);
    _swatchRow = new QWidget(briefCard);
    _swatchRow->setObjectName(QStringLiteral("design.brief.swatches"));
    auto *swatchLayout = new QHBoxLayout(_swatchRow);
    swatchLayout->setContentsMargins(0, 0, 0, 0);
    swatchLayout->setSpacing(4);
    // The boxes are made once and then shown or hidden. The count of 8 belongs together with the
    // firstColors(8) call in renderBrief(): more colours than boxes would not be drawn.
    for (int i = 0; i < 8; ++i) {
        auto *box = static_cast<QLabel *>(swatch(_swatchRow));
        _swatches << box;
        swatchLayout->addWidget(box);
    }
    swatchLayout->addStretch(1);
    briefColumn->addWidget(_swatchRow);
    _briefDescription = wrapped(QString(), TextStyle::BodySmall, t.muted());
    _briefDescription->setObjectName(QStringLiteral("design.brief.description"));
    limitLines(_briefDescription, 3);
    briefColumn->addWidget(_briefDescription);
    _noBrief = wrapped(QStringLiteral("Опишите словами, добавьте примеры и выберите палитру — по брифу агент сверстает "
                                      "макеты."),
                       TextStyle::BodySmall, t.muted());
    briefColumn->addWidget(_noBrief);
    auto *briefButtonsHost = new QWidget(briefCard);
    auto *briefButtons = new FlowLayout(briefButtonsHost);
    _editBrief
        = build::button(build::Button::Outlined, QStringLiteral("Составить бриф"), QStringLiteral("design.brief.edit"));
    _sendBrief = build::button(build::Button::Filled, QStringLiteral("Заказчику"), QStringLiteral("design.brief.send"));
    _approveBrief
        = build::button(build::Button::Text, QStringLiteral("Утверждён устно"), QStringLiteral("design.brief.approve"));
    briefButtons->addWidget(_editBrief);
    briefButtons->addWidget(_sendBrief);
    briefButtons->addWidget(_approveBrief);
    briefColumn->addWidget(briefButtonsHost);
    column->addWidget(briefCard);

    // build card
    auto *buildCard = new QFrame(left);
    buildCard->setObjectName(QStringLiteral("design.build-card"));
    buildCard->setStyleSheet(build::selector(QStringLiteral("QFrame"), buildCard->objectName())
                             + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                   .arg(t.raised().name(), t.border().name()));
    auto *buildColumn = new QVBoxLayout(buildCard);
    buildColumn->addWidget(build::label(QStringLiteral("Собрать макеты"), TextStyle::TitleSmall));
    _noPrototype
        = wrapped(QStringLiteral("Сначала прототип: макет верстается по нему."), TextStyle::BodySmall, t.muted());
    _noPrototype->setObjectName(QStringLiteral("design.no-prototype"));
    buildColumn->addWidget(_noPrototype);
    _versionsBox = new QWidget(buildCard);
    auto *versionsColumn = new QVBoxLayout(_versionsBox);
    versionsColumn->setContentsMargins(0, 0, 0, 0);
    versionsColumn->addWidget(build::label(QStringLiteral("По прототипу"), TextStyle::LabelMedium));
    _versions = new QComboBox(_versionsBox);
    _versions->setObjectName(QStringLiteral("design.prototype-version"));
    versionsColumn->addWidget(_versions);
    versionsColumn->addWidget(build::label(QStringLiteral("Вариантов"), TextStyle::LabelMedium));
    auto *counts = new QHBoxLayout();
    counts->setSpacing(0);
    // The buttons are appended in the order 1, 2, 3, so the one at index i stands for i + 1
    // variants. renderBuild() relies on this when it sets the check marks; there is no exclusive
    // button group to do it.
    for (int n = 1; n <= 3; ++n) {
        auto *b = new QPushButton(QString::number(n), _versionsBox);
        b->setObjectName(QStringLiteral("design.count.%1").arg(n));
        b->setCheckable(true);
        counts->addWidget(b, 1);
        _counts << b;
        connect(b, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("design.count"), [this, n] { _state->setVariantCount(n); }));
    }
    versionsColumn->addLayout(counts);
    _busyBox = new QWidget(_versionsBox);
    auto *busyColumn = new QVBoxLayout(_busyBox);
    busyColumn->setContentsMargins(0, 0, 0, 0);
    auto *busyRowsHost = new QWidget(_busyBox);
    _busyRows = new QVBoxLayout(busyRowsHost);
    _busyRows->setContentsMargins(0, 0, 0, 0);
    busyColumn->addWidget(busyRowsHost);
    _stop = build::button(build::Button::Outlined, QStringLiteral("Остановить"), QStringLiteral("design.stop"));
    busyColumn->addWidget(_stop, 0, Qt::AlignLeft);
    versionsColumn->addWidget(_busyBox);
    _build = build::button(build::Button::Filled, QString(), QStringLiteral("design.build"), QStringLiteral("brush"));
    versionsColumn->addWidget(_build);
    _custom = build::button(build::Button::Outlined, QStringLiteral("Свой вариант по описанию"),
                            QStringLiteral("design.custom"));
    versionsColumn->addWidget(_custom);
    // The banner comes from a port that may not be registered. The pointer is therefore tested
    // before use, here and in renderBuild().
    if (AgentSetupViews *views = Ports::get<AgentSetupViews>())
        _claudeBanner = views->claudeMissingBanner({QStringLiteral("design")}, true, _versionsBox);
    if (_claudeBanner)
        versionsColumn->addWidget(_claudeBanner);
    _connect = build::button(build::Button::Outlined, QString(), QStringLiteral("design.engine.connect"));
    versionsColumn->addWidget(_connect);
    _settings = build::button(build::Button::Outlined, QStringLiteral("Настроить агента макетов"),
                              QStringLiteral("design.engine.settings"));
    versionsColumn->addWidget(_settings);
    buildColumn->addWidget(_versionsBox);
    _briefHint = wrapped(QString(), TextStyle::BodySmall, t.muted());
    _briefHint->setObjectName(QStringLiteral("design.brief-hint"));
    buildColumn->addWidget(_briefHint);
    _buildErrors = wrapped(QString(), TextStyle::BodySmall, NolvaTokens::red());
    _buildErrors->setObjectName(QStringLiteral("design.build-errors"));
    // Makes the text selectable, so that a build error can be copied out with the mouse.
    _buildErrors->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buildColumn->addWidget(_buildErrors);
    column->addWidget(buildCard);

    _error = wrapped(QString(), TextStyle::BodySmall, NolvaTokens::red());
    _error->setObjectName(QStringLiteral("design.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_error);
    column->addStretch(1);
    leftScroll->setWidget(left);
    panes->addWidget(leftScroll);

    auto *divider = new QFrame(main);
    divider->setFrameShape(QFrame::VLine);
    panes->addWidget(divider);

    // right pane
    _right = new QStackedWidget(main);
    auto *empty = wrapped(QStringLiteral("Макетов пока нет: составьте бриф и соберите варианты"), TextStyle::BodyLarge,
                          t.muted());
    empty->setObjectName(QStringLiteral("design.no-designs"));
    empty->setAlignment(Qt::AlignCenter);
    // The first page added, index 0, is the hint and the scrolling list of batches becomes index
    // 1; renderBatches() switches between them by these numbers.
    _right->addWidget(empty);
    auto *rightScroll = new QScrollArea(_right);
    rightScroll->setWidgetResizable(true);
    rightScroll->setFrameShape(QFrame::NoFrame);
    auto *batches = new QWidget(rightScroll);
    _batchColumn = new QVBoxLayout(batches);
    // The stretch stays the last item and pushes the cards to the top. Cards are inserted by index
    // in front of it, so with n cards the places 0 to n - 1 are theirs.
    _batchColumn->addStretch(1);
    rightScroll->setWidget(batches);
    _right->addWidget(rightScroll);
    panes->addWidget(_right, 1);

    connect(_editBrief, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.brief.edit"), [this] {
                run(_state->editBrief(), QStringLiteral("design brief"));
            }));
    connect(_sendBrief, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.brief.send"), [this] {
                run(_state->sendBrief(), QStringLiteral("design brief send"));
            }));
    connect(_approveBrief, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.brief.approve"), [this] {
                run(_state->approveBrief(), QStringLiteral("design brief approve"));
            }));
    // activated is emitted for a choice made by the user, not for an index set by code. The item's
    // data holds the mockup id, so the state remembers an id and not a position that shifts when
    // versions are added.
    connect(_versions, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("design.prototype-version"), [this](int index) {
                _state->setSelectedVersion(_versions->itemData(index).toString());
            }));
    connect(_build, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.build"), [this] {
                run(_state->build(), QStringLiteral("design build"));
            }));
    connect(_custom, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.custom"), [this] {
                run(_state->custom(QString()), QStringLiteral("design custom"));
            }));
    connect(_stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.stop"), [this] {
                run(_state->stopBuilds(), QStringLiteral("design stop"));
            }));
    connect(_connect, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("design.engine.connect"), [this] { _state->connectEngine(); }));
    connect(_settings, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design.engine.settings"), [this] {
                agentSettings(AiRouting::agentFor(QStringLiteral("design")));
            }));

    // Connected before the reload starts, so that a change it reports cannot be missed. The direct
    // call to render() draws the state as it stands until then.
    connect(_state, &DesignScreenState::changed, this, &DesignScreen::render);
    render();
    run(_state->reload(), QStringLiteral("design reload"));
}

DesignScreen::~DesignScreen()
{
    // Withdraws the screen from the state first, before the members and child widgets of the
    // screen are destroyed, so that the state no longer holds a pointer to a screen being torn
    // down.
    _state->setUi(nullptr);
}

void DesignScreen::run(QCoro::Task<void> task, const QString &what)
{
    // Starts a task without waiting for it: the click handler returns while the work goes on, and
    // results reach the screen through the state's changed signal. The task is moved, so the
    // caller's handle is used up; `what` names the work.
    detach(std::move(task), this, what);
}

void DesignScreen::projectCall(const QString &op, const QJsonObject &args)
{
    // The name of the operation also ends the label of the task: an operation "x" runs as "design
    // x".
    run(_state->projectCall(op, args), QStringLiteral("design ") + op);
}

// ---- drawing ----

void DesignScreen::render()
{
    // Loading is tested before the component list, as the list may still be empty at that time and
    // the hint about missing components would show too early. Either early return leaves the
    // hidden panes as they were last drawn.
    if (_state->loading()) {
        _pages->setCurrentIndex(0);
        return;
    }
    if (_state->components().isEmpty()) {
        _pages->setCurrentIndex(1);
        return;
    }
    _pages->setCurrentIndex(2);
    renderChips();
    renderBrief();
    renderBuild();
    setShown(_error, _state->error());
    renderBatches();
}

void DesignScreen::renderChips()
{
    const QString selected = _state->selected();
    QList<KeyedRows::Row> rows;
    for (const DesignComponent &c : _state->components()) {
        // These are copies because the functions stored in the row outlast this turn of the loop,
        // and the click handler outlasts the whole render. A reference to `c` would be left
        // dangling.
        const QString id = c.id;
        const QString name = c.name;
        const bool building = _state->service().buildingComponent(id);
        // A row consists of the key, a function that makes the chip and a function that fills it.
        // What can change between renders, the name, the check mark and the spinner, belongs in
        // the filling function; the making function sets up just what is fixed for the id.
        rows.append({id,
                     [this, id] {
                         auto *chip = new QWidget;
                         auto *row = new QHBoxLayout(chip);
                         row->setContentsMargins(0, 0, 0, 0);
                         row->setSpacing(2);
                         auto *b = new QPushButton(chip);
                         b->setObjectName(QStringLiteral("design.component"));
                         b->setProperty("component", id);
                         b->setCheckable(true);
                         row->addWidget(b);
                         auto *spin = new BusySpinner(12, NolvaTokens::current().primary(), chip);
                         row->addWidget(spin);
                         // The flag delivered with clicked is ignored: the chip asks for its
                         // component whichever way the button has toggled. The check mark comes
                         // from the state, through the filling function below.
                         connect(b, &QPushButton::clicked, this,
                                 Telemetry::onArg<bool>(QStringLiteral("design.component"), [this, id](bool) {
                                     run(_state->selectComponent(id), QStringLiteral("design select"));
                                 }));
                         return chip;
                     },
                     [name, checked = id == selected, building](QWidget *chip) {
                         // Found by type, which works because the chip is made with one push
                         // button and one spinner. A second widget of either type would make the
                         // lookup ambiguous.
                         auto *b = chip->findChild<QPushButton *>();
                         b->setText(build::literal(name));
                         b->setChecked(checked);
                         chip->findChild<BusySpinner *>()->setVisible(building);
                     }});
    }
    _chipRows->setRows(rows);
}

void DesignScreen::renderBrief()
{
    const DesignBrief brief = _state->brief();
    const bool has = _state->hasBrief();
    const QString status = brief.status;
    const bool review = brief.clientReview;
    QString state;
    // Approved and shared are told by the status. With any other status a brief meant for client
    // review waits to be sent, and one without review is a draft. With no brief the text stays
    // empty and the label is hidden.
    if (has) {
        if (status == QLatin1String("approved"))
            state = QStringLiteral("✓ утверждён");
        else if (status == QLatin1String("shared"))
            state = QStringLiteral("● у заказчика");
        else
            state = review ? QStringLiteral("○ ждёт отправки") : QStringLiteral("черновик");
    }
    setShown(_briefState, state);
    const QString sameAs = brief.sameAs;
    setShown(_sameAs, has && !sameAs.isEmpty() ? QStringLiteral("Общий с компонентом «%1»").arg(sameAs) : QString());
    const QStringList colors = brief.look.firstColors(8);
    _swatchRow->setVisible(has && !colors.isEmpty());
    for (int i = 0; i < _swatches.size(); ++i) {
        // With five colours the boxes 0 to 4 are painted and shown, and 5 to 7 are hidden. The
        // second check keeps colors.at(i) within the list.
        _swatches.at(i)->setVisible(i < colors.size());
        if (i < colors.size())
            paintSwatch(_swatches.at(i), colors.at(i));
    }
    setShown(_briefDescription, has ? brief.description : QString());
    _noBrief->setVisible(!has);
    _editBrief->setText(has ? QStringLiteral("Изменить бриф") : QStringLiteral("Составить бриф"));
    // Both buttons remain while the brief is with the client, so a shared brief can be sent again
    // or marked as approved. They disappear on approval, and are not offered for a brief without
    // client review.
    const bool send = has && review && status != QLatin1String("approved");
    _sendBrief->setVisible(send);
    _approveBrief->setVisible(send);
}

void DesignScreen::renderBuild()
{
    const QList<Mockup> versions = _state->versions();
    _noPrototype->setVisible(versions.isEmpty());
    _versionsBox->setVisible(!versions.isEmpty());
    // The drop-down is filled again only when its items change.
    QStringList items;
    QStringList ids;
    for (const Mockup &m : versions) {
        items << QStringLiteral("Версия %1 · %2").arg(QString::number(m.version), DesignScreenState::versionState(m));
        ids << m.id;
    }
    QStringList shown;
    QStringList shownIds;
    for (int i = 0; i < _versions->count(); ++i) {
        shown << _versions->itemText(i);
        shownIds << _versions->itemData(i).toString();
    }
    // Texts and ids are both compared, because a version can keep its id while the state named in
    // its text changes.
    if (shown != items || shownIds != ids) {
        // clear() and the first addItem() move the current index; with signals blocked, listeners
        // do not hear of these passing values.
        const QSignalBlocker block(_versions);
        _versions->clear();
        for (int i = 0; i < items.size(); ++i)
            _versions->addItem(items.at(i), ids.at(i));
    }
    {
        const QSignalBlocker block(_versions);
        // An id that is not in the list gives -1, which makes the combo box show no selection. The
        // index is set on each render, since filling the list leaves it at a position unrelated to
        // the state.
        _versions->setCurrentIndex(int(ids.indexOf(_state->selectedVersion())));
    }
    // With a count of 2 the button at index 1 is checked and the others are cleared, whatever the
    // last click did to them.
    for (int i = 0; i < _counts.size(); ++i)
        _counts.at(i)->setChecked(i + 1 == _state->variantCount());

    const QList<const DesignBuild *> busy = _state->busyBuilds();
    const bool ready = _state->engineReady();
    const QString stamp = buildsStamp(busy);
    // The stamp includes the last log line of each runner, so the rows follow the log as well as
    // the stage. When nothing has changed, they stay as they are.
    if (stamp != _busyStamp) {
        _busyStamp = stamp;
        while (QLayoutItem *item = _busyRows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const DesignBuild *b : busy) {
            auto *box = new QWidget();
            auto *col = new QVBoxLayout(box);
            col->setContentsMargins(0, 0, 0, 0);
            auto *line = wrapped(QStringLiteral("Вариант %1: %2")
                                     .arg(b->variant, b->stage.isEmpty() ? QStringLiteral("работаю…") : b->stage),
                                 TextStyle::BodySmall);
            line->setObjectName(QStringLiteral("design.busy.") + b->variant);
            col->addWidget(line);
            col->addWidget(progress(box));
            // A build may have no runner, or one that has not written a line yet; then just the
            // stage and the bar are drawn.
            if (b->runner && !b->runner->lines().isEmpty()) {
                auto *log = build::label(b->runner->lines().constLast(), build::monoFont(11),
                                         NolvaTokens::current().muted(), true);
                limitLines(log, 2);
                col->addWidget(log);
            }
            _busyRows->addWidget(box);
            box->show();
        }
    }
    _busyBox->setVisible(!busy.isEmpty());
    // The controls below exclude one another. While builds run, the busy list with the stop button
    // is shown alone. When idle, a ready engine shows the build buttons; otherwise the Claude
    // banner comes first, then the connect button for codex or kimi, then the settings button. An
    // idle engine that is not ready, with agent codex and no need for Claude, thus shows the
    // connect button.
    const bool showBuild = busy.isEmpty() && ready;
    _build->setVisible(showBuild);
    _custom->setVisible(showBuild);
    _build->setText(_state->buildLabel());
    // Building needs both a ready brief and a selected prototype version. The custom variant takes
    // its state from this button, so the condition is written once.
    _build->setEnabled(_state->briefReady() && !_state->selectedVersion().isEmpty());
    _custom->setEnabled(_build->isEnabled());
    const bool needsClaude = busy.isEmpty() && !ready && AiRouting::needsClaude(QStringLiteral("design"));
    if (_claudeBanner)
        _claudeBanner->setVisible(needsClaude);
    const QString agent = AiRouting::agentFor(QStringLiteral("design"));
    const bool connectShown = busy.isEmpty() && !ready && !needsClaude
        && (agent == QLatin1String("codex") || agent == QLatin1String("kimi"));
    _connect->setVisible(connectShown);
    _connect->setText(QStringLiteral("Подключить ") + AgentEngines::label(agent));
    _settings->setVisible(busy.isEmpty() && !ready && !needsClaude && !connectShown);

    // A ready brief needs no hint. Otherwise the hint tells apart the two reasons why building is
    // blocked: the brief exists but awaits approval, or there is none.
    setShown(_briefHint,
             _state->briefReady() ? QString()
                                  : (_state->hasBrief() ? QStringLiteral("Бриф ждёт утверждения заказчиком.")
                                                        : QStringLiteral("Сначала бриф дизайна.")));
    setShown(_buildErrors, _state->buildErrors().join(QLatin1Char('\n')));
}

void DesignScreen::renderBatches()
{
    const QList<QList<DesignRecord>> batches = DesignScreenState::batches(_state->designs());
    _right->setCurrentIndex(batches.isEmpty() ? 0 : 1);
    QStringList ids;
    for (const QList<DesignRecord> &batch : batches) {
        // Relies on batches() returning groups with at least one record, since constFirst() must
        // not be called on an empty list. The first record supplies the key of its card.
        const QString id = batch.constFirst().batch;
        ids << id;
        BatchCard *card = _cards.value(id);
        if (!card) {
            // Made without a parent: the layout adopts the card in the ordering pass below, which
            // inserts it because a card in no layout has the index -1.
            card = new BatchCard(this, id);
            _cards.insert(id, card);
        }
        card->set(batch);
    }
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!ids.contains(it.key())) {
            // Deletion is put off, because a render may be triggered from a button inside this
            // very card. The hash entry goes at once, so the card is not found again.
            it.value()->deleteLater();
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < ids.size(); ++i) {
        BatchCard *card = _cards.value(ids.at(i));
        // A card dropped above still sits in the layout until the event loop deletes it. If X at 0
        // was dropped and Y stands at 1, Y is wanted at 0, so it is taken out and inserted in
        // front of X.
        if (_batchColumn->indexOf(card) != i) {
            _batchColumn->removeWidget(card);
            _batchColumn->insertWidget(i, card);
            card->show();
        }
    }
}

// ---- the window side ----

void DesignScreen::snack(const QString &text)
{
    SnackBar::show(this, text);
}

void DesignScreen::copy(const QString &text)
{
    QApplication::clipboard()->setText(text);
}

void DesignScreen::openPage(const QUrl &url)
{
    SystemOpener::openPage(url);
}

QCoro::Task<bool> DesignScreen::editBrief(QString componentId, QString name, QList<DesignComponent> others)
{
    // The task is kept in a local of the coroutine until it is awaited; the result of the dialog
    // is passed on unchanged.
    auto showing = showDesignBrief(this, componentId, name, others, _state->project());
    co_return co_await std::move(showing);
}

QCoro::Task<void> DesignScreen::briefSent(QString url)
{
    auto showing = DesignDialogs::briefSent(this, url);
    co_await std::move(showing);
}

void DesignScreen::connectAgent(const QString &agent)
{
    static const QStringList own{QStringLiteral("claude"), QStringLiteral("claude-server"), QStringLiteral("codex"),
                                 QStringLiteral("kimi")};
    // These agents have a setup view of their own, and "claude-server" uses the one for "claude".
    // The view is opened if the port is registered and accepts the agent. The return stands
    // outside that test, so an agent from the list does not go on to the general settings; any
    // other agent does.
    if (own.contains(agent)) {
        const QString setup = agent == QLatin1String("claude-server") ? QStringLiteral("claude") : agent;
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        if (views && views->canSetUp(setup))
            views->setUp(setup, this);
        return;
    }
    agentSettings(agent);
}

void DesignScreen::agentSettings(const QString &agent)
{
    // sectionFor() maps the agent to its section, so the settings open at the agent in question
    // rather than at the start.
    run(showAiSettings(this, AiSettingsOverlay::sectionFor(agent)), QStringLiteral("design ai settings"));
}

QCoro::Task<bool> DesignScreen::confirmChoose(QString letter, std::optional<int> reviewed)
{
    // The screen can go away while the question is open, so the await runs through a guard bound
    // to this screen. The parameters are taken by value because the coroutine frame must keep them
    // across the suspension; a reference could dangle by then. The other questions below follow
    // the same pattern.
    const CoGuard guard(this);
    auto asking = DesignDialogs::confirmChoose(this, letter, reviewed);
    const bool yes = co_await guard(asking);
    co_return yes;
}

QCoro::Task<std::optional<bool>> DesignScreen::confirmRevise(QString letter, int fresh, int inWork, QStringList notes)
{
    const CoGuard guard(this);
    auto asking = DesignDialogs::confirmRevise(this, letter, fresh, inWork, notes);
    // The optional keeps a missing answer apart from false. An optional that holds false still
    // tests as true, so a caller has to check for a value first and then read it.
    const std::optional<bool> answer = co_await guard(asking);
    co_return answer;
}

QCoro::Task<QString> DesignScreen::customText(QString letter)
{
    const CoGuard guard(this);
    auto asking = DesignDialogs::customText(this, letter);
    const QString text = co_await guard(asking);
    co_return text;
}

QCoro::Task<bool> DesignScreen::confirmDelete(QString letter, QString version)
{
    const CoGuard guard(this);
    auto asking = DesignDialogs::confirmDelete(this, letter, version);
    const bool yes = co_await guard(asking);
    co_return yes;
}

QCoro::Task<void> DesignScreen::links(DesignRecord design)
{
    // Just the ids of the project and the design go to the dialog. This task ends when the dialog
    // is closed.
    auto showing = showDesignLinks(this, _state->project().id, design.id);
    co_await std::move(showing);
}
