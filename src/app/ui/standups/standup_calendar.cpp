/*
 * Shows a team's meetings and tasks as a month grid, a week with an hour scale or a 28-day list,
 * with filters above and a colour legend below. All data comes from the CalendarState: its changed
 * signal runs render(), which builds the current view on first use and fills it through
 * updateMonth(), updateWeek() or updateList(). Widgets are matched by key and refilled, so click
 * handlers read the item from the widget or cell at click time instead of capturing it when built.
 * Clicks lead to open(), openDay() or recolour(), whose dialogs run as detached coroutines that
 * hold the calendar by QPointer, and the way back is reload().
 */
#include "ui/standups/standup_calendar.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "services/settings/user_colors.h"
#include "services/standups/standup_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/ports/settings_notices_views.h"
#include "ui/standups/meeting_dialog.h"
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Today comes from the program's Clock and not from the system date, so the highlighted day
// follows that clock. The conversion to local time comes before date(), so the day turns at local
// midnight.
QDate today()
{
    return Clock::instance()->now().toLocalTime().date();
}

// A box that runs an action on a click.
class Clickable : public QFrame
{
public:
    // With no action given this still runs setTap(), so a box starts as not clickable, with the
    // normal cursor.
    explicit Clickable(std::function<void()> tap = {}) { setTap(std::move(tap)); }
    void setTap(std::function<void()> tap)
    {
        _tap = std::move(tap);
        if (_tap)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        // Runs for an empty action too, so a box that loses its action, such as a day whose last
        // item went away, also stops being marked as pressable.
        build::pressable(this, bool(_tap));
    }
    bool clickable() const { return bool(_tap); }
    void click()
    {
        // A copy: the action may set another one.
        if (const std::function<void()> tap = _tap)
            tap();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The position is checked because the box that got the press also gets the release: moving
        // the pointer out before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            click();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _tap;
};

// The default alpha of 40 out of 255 is a tint of about 16 %; the today column of the week view
// asks for 18, about 7 %.
QColor soft(const QColor &colour, int alpha = 40)
{
    QColor c = colour;
    c.setAlpha(alpha);
    return c;
}

// The prefix keeps meetings and tasks apart: a meeting and a task that both have the id 7 give m:7
// and t:7, so neither can take over the other's widget.
QString itemKey(const CalItem &item)
{
    return (item.isMeeting ? QStringLiteral("m:") : QStringLiteral("t:")) + item.id();
}

// What changes the parts of an item's row or block (its badges and icon),
// not only its texts.
QByteArray itemStamp(const CalItem &item)
{
    // A live meeting without a video gives live/-/-; once it is transcribed and has one, the stamp
    // is transcribed/v/-. DayColumn compares stamps and builds a new block when they differ. A
    // change of title or time leaves the stamp alone and goes through the widget's set().
    return item.status().toUtf8() + (item.hasVideo() ? "/v" : "/-") + (item.done() ? "/d" : "/-");
}

// One item of a month cell, drawn in one pass: its tint, a stronger left
// edge, the status icon, the start of a meeting and the title.
class ChipView final : public QWidget
{
public:
    ChipView()
    {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(18);
        // The title has no say in the width: a long one would otherwise widen its day's column.
        // paintEvent() shortens the text to the room there is.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        build::pressable(this);
    }
    void setTap(std::function<void()> tap) { _tap = std::move(tap); }
    // Works out again everything paintEvent() draws, badges and icon included. A chip therefore
    // needs no stamp: the same widget can go from one status to another.
    void set(const CalItem &item)
    {
        _item = item;
        _color = item.color();
        _done = item.done();
        // The chip is reused, so both strings start empty: the title is appended to _text, and
        // _video is set only for an item with a video, so an old film icon would stay otherwise.
        _text.clear();
        _video.clear();
        if (item.isMeeting) {
            const Calendar::StatusIcon icon = Calendar::meetingIcon(item.status());
            _glyph = MaterialIcons::glyph(icon.name);
            // A status icon without a colour of its own is drawn in the theme's text colour.
            _glyphColor = icon.color.isValid() ? icon.color : NolvaTokens::current().text();
            _text = StandupTexts::hhmm(item.start) + QLatin1Char(' ');
        } else {
            _glyph = MaterialIcons::glyph(QStringLiteral("check_box_outline_blank"));
            _glyphColor = NolvaTokens::current().text();
        }
        if (item.hasVideo())
            _video = MaterialIcons::glyph(QStringLiteral("movie"));
        _text += item.title();
        setToolTip(item.hint());
        update();
    }
    const CalItem &item() const { return _item; }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), soft(_color));
        p.fillRect(QRect(0, 0, 3, height()), _color);
        // x moves right past each part: 5 at first, 19 after the status icon and 31 when there is
        // a film icon too.
        int x = 5;
        const QFont icons = MaterialIcons::font(12);
        p.setFont(icons);
        p.setPen(_glyphColor);
        p.drawText(QRect(x, 0, 14, height()), Qt::AlignVCenter, _glyph);
        x += 14;
        if (!_video.isEmpty()) {
            p.setPen(NolvaTokens::current().muted());
            p.drawText(QRect(x, 0, 12, height()), Qt::AlignVCenter, _video);
            x += 12;
        }
        QFont font = Typography::font(TextStyle::LabelSmall);
        font.setStrikeOut(_done);
        p.setFont(font);
        p.setPen(NolvaTokens::current().text());
        // The title gets what is left, less 2 px at the right: in a chip 120 px wide with a film
        // icon that is 120 - 31 - 2 = 87 px.
        const QRect textRect(x, 0, width() - x - 2, height());
        p.drawText(textRect, Qt::AlignVCenter, QFontMetrics(font).elidedText(_text, Qt::ElideRight, textRect.width()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The action is copied before it runs, as in Clickable, because it may lead to a new one
        // being set while it is still running.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            if (const std::function<void()> tap = _tap)
                tap();
    }

private:
    std::function<void()> _tap;
    CalItem _item;
    QColor _color;
    QColor _glyphColor;
    QString _glyph;
    QString _video;
    QString _text;
    bool _done = false;
};

// A day of the month grid: its background and border drawn, not styled.
class DayCell final : public Clickable
{
public:
    void setFill(const QColor &fill)
    {
        // updateMonth() sets the fill of all the cells on each render, so an unchanged colour
        // returns early and causes no repaint.
        if (fill == _fill)
            return;
        _fill = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), _fill);
        p.setPen(NolvaTokens::current().border());
        // A one-pixel pen draws the right and bottom sides of a rectangle just outside its width
        // and height, so the rectangle is one pixel smaller both ways; without that these two
        // sides would fall outside the cell.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor _fill;
};

// The style is bound to the object name because QLabel is a QFrame as well: a rule for every
// QFrame would give the labels inside the row the same background and left edge. The caller must
// set its object name before it asks for this style.
QString tinted(const QString &name, const QColor &colour)
{
    return build::selector(QStringLiteral("QFrame"), name)
        + QStringLiteral(" { background: %1; border-left: 3px solid %2; border-radius: 4px; }")
              .arg(NolvaTokens::css(soft(colour)), NolvaTokens::css(colour));
}

// A task gets the empty box. A meeting gets its status icon, in the status colour when there is
// one; failing that, tint chooses between the item's colour and the plain text colour.
QLabel *iconOf(const CalItem &item, int size, bool tint)
{
    if (!item.isMeeting)
        return build::icon(QStringLiteral("check_box_outline_blank"), size,
                           tint ? item.color() : NolvaTokens::current().text());
    const Calendar::StatusIcon icon = Calendar::meetingIcon(item.status());
    QColor colour = icon.color;
    if (!colour.isValid())
        colour = tint ? item.color() : NolvaTokens::current().text();
    return build::icon(icon.name, size, colour);
}

// A switch or a filter that is on shows in the primary colour's tint.
void markChecked(QPushButton *button)
{
    // Appends to the style the button already has, so it must run after build::button() has made
    // the button; setting only this rule would drop the rest of its look.
    button->setStyleSheet(button->styleSheet()
                          + QStringLiteral(" QPushButton:checked { background: %1; }")
                                .arg(NolvaTokens::css(NolvaTokens::current().primarySoft())));
}

QFont struck(QFont font, bool on)
{
    font.setStrikeOut(on);
    return font;
}

// Replaces the label's whole style sheet. updateMonth() relies on this to take the today badge off
// a day number when the cell moves to another date.
void colourLabel(QLabel *label, const QColor &colour)
{
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(NolvaTokens::css(colour)));
}

// A row of the list view or of a day's dialog: the item's icon, its time,
// its title with its badges and its subtitle. Its parts follow the item's
// stamp; its texts are set again by set().
class CalRow final : public Clickable
{
public:
    CalRow(const CalItem &item, bool wide, std::function<void()> tap) : Clickable(std::move(tap)), _wide(wide)
    {
        // Must come before set(), which reads the object name to build the row's style.
        setObjectName(QStringLiteral("calendar.row"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 4, 6, 4);
        _icon = new QWidget;
        _iconLayout = new QHBoxLayout(_icon);
        _iconLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(_icon);
        _time = build::label(QString(), TextStyle::LabelMedium, NolvaTokens::current().muted());
        layout->addWidget(_time);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *titleRow = new QHBoxLayout;
        _title = build::label(QString(), TextStyle::BodyMedium);
        _title->setObjectName(QStringLiteral("calendar.row.title"));
        titleRow->addWidget(_title);
        // The badges are made only here, from the status and the video at the time of building,
        // and set() never touches them. A row kept after one of these changed would show old
        // badges, which is why the list passes itemStamp() with each row.
        if (item.isMeeting && item.status() == QLatin1String("transcribed"))
            titleRow->addWidget(
                build::label(QStringLiteral(" · разобрана"), TextStyle::BodySmall, NolvaTokens::green()));
        if (item.isMeeting && item.status() == QLatin1String("live"))
            titleRow->addWidget(build::label(QStringLiteral(" · идёт"), TextStyle::BodySmall, NolvaTokens::red()));
        if (item.isMeeting && item.hasVideo())
            titleRow->addWidget(build::icon(QStringLiteral("movie"), 14, NolvaTokens::current().muted()));
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        _subtitle = build::label(QString(), TextStyle::BodySmall, NolvaTokens::current().muted());
        texts->addWidget(_subtitle);
        layout->addLayout(texts, 1);
        set(item);
    }
    // Refreshes what may change without a new row: colour, hint, time, title, strike-out and
    // subtitle. The constructor ends with it, so a row is complete before any update runs.
    void set(const CalItem &item)
    {
        _item = item;
        const QString name = objectName();
        setStyleSheet(tinted(name, item.color()));
        setToolTip(item.hint());
        // The icon takes the item's colour.
        const QColor colour = item.color();
        // The icon is made again only when the colour changes, so a repeated set() leaves it
        // alone. The count check covers the first call, when _iconColour is still an invalid
        // colour and an item with an invalid colour would compare as equal.
        if (colour != _iconColour || !_iconLayout->count()) {
            _iconColour = colour;
            // takeAt() only takes the item out of the layout and deletes neither it nor its
            // widget, so both are deleted here. It returns null once the layout is empty, which
            // ends the loop.
            while (QLayoutItem *old = _iconLayout->takeAt(0)) {
                delete old->widget();
                delete old;
            }
            _iconLayout->addWidget(iconOf(item, 18, true));
        }
        QString time;
        // A wide row, as in a day's dialog, shows a meeting's start and end, and a fixed word for
        // a task. A narrow one, as in the list, shows only the start, and for a task the text
        // stays empty and the label is hidden.
        if (item.isMeeting)
            time = _wide ? StandupTexts::hhmm(item.start) + QStringLiteral("–") + StandupTexts::hhmm(item.end)
                         : StandupTexts::hhmm(item.start);
        else if (_wide)
            time = QStringLiteral("срок");
        _time->setText(time);
        _time->setVisible(!time.isEmpty());
        _title->setText(item.title());
        _title->setFont(struck(_title->font(), item.done()));
        const QString subtitle = item.subtitle();
        _subtitle->setText(subtitle);
        _subtitle->setVisible(!subtitle.isEmpty());
    }
    const CalItem &item() const { return _item; }

private:
    bool _wide;
    CalItem _item;
    QColor _iconColour;
    QWidget *_icon = nullptr;
    QHBoxLayout *_iconLayout = nullptr;
    QLabel *_time = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
};

// A meeting block of the week view.
class BlockView final : public Clickable
{
public:
    // Only the icon depends on the item here; the text and the colours stay empty until set() is
    // called. DayColumn::setBlocks() calls the update right after the build, so an unfilled block
    // is never left in place.
    BlockView(const CalItem &item, bool compact) : _compact(compact)
    {
        setObjectName(QStringLiteral("calendar.block"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(3, 1, 3, 1);
        row->setSpacing(2);
        row->addWidget(iconOf(item, 10, false), 0, Qt::AlignTop);
        _text = build::label(QString(), TextStyle::LabelSmall);
        // The block's width is given by its lane, so the text must not ask for more; with many
        // lanes it is simply cut.
        _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(_text, 1, Qt::AlignTop);
    }
    void set(const CalItem &item)
    {
        _item = item;
        setStyleSheet(tinted(objectName(), item.color()));
        setToolTip(item.hint());
        QString text = StandupTexts::hhmm(item.start);
        // A compact column is too narrow for titles, so the block shows only the start and the
        // rest is in the tooltip.
        if (!_compact)
            text += QLatin1Char(' ') + item.title();
        _text->setText(text);
    }
    const CalItem &item() const { return _item; }

private:
    bool _compact;
    CalItem _item;
    QLabel *_text = nullptr;
};

// A task's mark of the compact week view.
class MarkButton final : public QToolButton
{
public:
    // Written by each update and read on a click, so a button that is kept opens the item it shows
    // now.
    CalItem item;
};

// The hour grid of one day of the week view; meeting blocks are children
// placed by their lanes, kept by key.
class DayColumn final : public QWidget
{
public:
    DayColumn(int hourPx) : _hourPx(hourPx) {}
    // What the calendar asks for: key and stamp decide whether an existing widget can stay, build
    // makes a new one and update fills either kind. The geometry is separate from the stamp, so a
    // meeting that moves keeps its widget.
    struct Block
    {
        QString key;
        QByteArray stamp;
        CalBlock geometry;
        std::function<QWidget *()> build;
        std::function<void(QWidget *)> update;
    };
    // Nine hours at 40 px make the column at least 360 px high. Each value is compared first, so a
    // render that changes nothing causes neither a new layout nor a repaint.
    void setHours(int hours, bool today)
    {
        if (hours != _hours) {
            _hours = hours;
            setMinimumHeight(hours * _hourPx);
            updateGeometry();
        }
        if (today != _today) {
            _today = today;
            update();
        }
    }
    // Takes over the widgets whose key and stamp still match, builds the others, fills them all
    // and then places them. At the end _blocks holds exactly the given blocks in the given order.
    void setBlocks(const QList<Block> &blocks)
    {
        QList<Placed> next;
        for (const Block &b : blocks) {
            QPointer<QWidget> widget;
            // The last condition skips a widget that was deleted elsewhere, whose QPointer is
            // null. A match is taken out of _blocks, so two blocks with the same key can't end up
            // sharing one widget, and what is left after the loop is what is no longer wanted.
            for (qsizetype i = 0; i < _blocks.size(); ++i)
                if (_blocks.at(i).key == b.key && _blocks.at(i).stamp == b.stamp && _blocks.at(i).block) {
                    widget = _blocks.takeAt(i).block;
                    break;
                }
            if (!widget) {
                widget = b.build();
                // setParent() hides a widget, and a child added to a visible parent stays hidden
                // until it is shown, so show() has to follow.
                widget->setParent(this);
                widget->show();
            }
            b.update(widget);
            next << Placed{b.key, b.stamp, widget, b.geometry};
        }
        // These are the widgets no block claimed: their item has left this day, or its stamp
        // changed and a new widget stands in its place.
        for (const Placed &p : std::as_const(_blocks))
            KeyedRows::retire(p.block);
        _blocks = next;
        place();
    }
    QSize sizeHint() const override { return {60, _hours * _hourPx}; }

protected:
    // Lane widths are a share of the column's width, so the blocks are placed again on each
    // resize.
    void resizeEvent(QResizeEvent *) override { place(); }
    void paintEvent(QPaintEvent *) override;

private:
    struct Placed
    {
        QString key;
        QByteArray stamp;
        QPointer<QWidget> block;
        CalBlock geometry;
    };
    // Turns minutes and lanes into pixels. At 40 px an hour, a block 90 minutes from the top and
    // 45 long starts at 60 px and is 30 - 2 = 28 px high; in lane 1 of 2 of a 200 px column it
    // starts at 100 px and is 99 px wide. The pixels taken off leave a gap between neighbours.
    void place()
    {
        const double width = this->width();
        for (const Placed &p : std::as_const(_blocks)) {
            if (!p.block)
                continue;
            // At least one lane, so the division is always defined; the sizes below are held at 1
            // px or more for the same reason, since a very short meeting would otherwise get a
            // zero or negative height.
            const int lanes = std::max(1, p.geometry.lanes);
            const double laneWidth = width / lanes;
            const int top = int(p.geometry.topMinutes / 60.0 * _hourPx);
            const int height = std::max(1, int(p.geometry.heightMinutes / 60.0 * _hourPx) - 2);
            p.block->setGeometry(int(p.geometry.lane * laneWidth), top, std::max(1, int(laneWidth) - 1), height);
        }
    }

    int _hours = 0;
    int _hourPx;
    bool _today = false;
    QList<Placed> _blocks;
};

void DayColumn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const NolvaTokens tokens = NolvaTokens::current();
    if (_today)
        painter.fillRect(rect(), soft(tokens.primary(), 18));
    painter.setPen(tokens.border());
    // The lines use the same hour height as place(), so a meeting that begins on the hour starts
    // at its line. The loop includes _hours itself, for the line that closes the last hour.
    for (int h = 0; h <= _hours; ++h)
        painter.drawLine(0, h * _hourPx, width(), h * _hourPx);
}

} // namespace

// One of the 42 cells of the month grid, kept for the life of the view. The widgets belong to
// their Qt parents; day and shown are replaced on each update and are what a click on the cell
// opens.
struct StandupCalendar::MonthCell
{
    DayCell *cell = nullptr;
    QLabel *number = nullptr;
    QLabel *more = nullptr;
    std::unique_ptr<KeyedRows> items;
    QDate day;
    QList<CalItem> shown;
};

// One day of the week view, from top to bottom: the header, the box of task deadlines and the hour
// column. As in a month cell, day and shown hold what a click on the header opens.
struct StandupCalendar::WeekDay
{
    Clickable *header = nullptr;
    QLabel *label = nullptr;
    std::unique_ptr<KeyedRows> deadlines;
    DayColumn *column = nullptr;
    QDate day;
    QList<CalItem> shown;
};

StandupCalendar::StandupCalendar(const QString &teamId, bool compact, QWidget *parent)
    : QWidget(parent), _compact(compact)
{
    setObjectName(QStringLiteral("calendar"));
    // The state is a child of the calendar and goes with it.
    _state = new CalendarState(teamId, compact, this);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *headerBox = new QWidget;
    auto *header = new FlowLayout(headerBox, 6, 4);
    QToolButton *back = build::iconButton(QStringLiteral("chevron_left"), 20, tokens.text(), QStringLiteral("Назад"),
                                          QStringLiteral("calendar.prev"));
    StandupUi::onClick(back, QStringLiteral("calendar.prev"), [this] { _state->shift(-1); });
    QToolButton *forward = build::iconButton(QStringLiteral("chevron_right"), 20, tokens.text(),
                                             QStringLiteral("Вперёд"), QStringLiteral("calendar.next"));
    StandupUi::onClick(forward, QStringLiteral("calendar.next"), [this] { _state->shift(1); });
    QPushButton *now
        = build::button(build::Button::Outlined, QStringLiteral("Сегодня"), QStringLiteral("calendar.today"));
    StandupUi::onClick(now, QStringLiteral("calendar.today"), [this] { _state->today(); });
    _title = build::label(QString(), TextStyle::TitleSmall);
    _title->setObjectName(QStringLiteral("calendar.title"));
    header->addWidget(back);
    header->addWidget(forward);
    header->addWidget(now);
    header->addWidget(_title);
    const QList<std::pair<CalView, QString>> views{{CalView::Month, QStringLiteral("Месяц")},
                                                   {CalView::Week, QStringLiteral("Неделя")},
                                                   {CalView::List, QStringLiteral("Список")}};
    // Indexed by the number of the CalView value, and render() compares that number with a
    // button's position in _views. The enum, this table and the list of buttons must therefore
    // keep the same order. It is static so that the click handlers can still read it after the
    // constructor has returned.
    static const char *keys[] = {"month", "week", "list"};
    for (const auto &[view, label] : views) {
        QPushButton *b = build::button(build::Button::Outlined, label,
                                       QStringLiteral("calendar.view.") + QLatin1String(keys[int(view)]));
        b->setCheckable(true);
        markChecked(b);
        connect(b, &QPushButton::clicked, this, [this, view = view] {
            Telemetry::tap(QStringLiteral("calendar.view.") + QLatin1String(keys[int(view)]));
            _state->setView(view);
        });
        header->addWidget(b);
        _views << b;
    }
    column->addWidget(headerBox);

    auto *filtersBox = new QWidget;
    auto *filters = new FlowLayout(filtersBox, 6, 4);
    filters->addWidget(build::label(QStringLiteral("Показывать:")));
    // Each filter has a letter that the state keeps in its show() string: m for meetings, t for
    // tasks, o for only mine. The button just toggles its letter, and render() sets the check mark
    // from the string.
    const auto filterChip = [this, filters](const QString &label, const QString &id, QChar letter) {
        QPushButton *b = build::button(build::Button::Outlined, label, id);
        b->setCheckable(true);
        markChecked(b);
        StandupUi::onClick(b, id, [this, letter] { _state->toggle(letter); });
        filters->addWidget(b);
        return b;
    };
    _meetings = filterChip(QStringLiteral("Встречи"), QStringLiteral("calendar.filter.meetings"), QLatin1Char('m'));
    _tasks = filterChip(QStringLiteral("Задачи"), QStringLiteral("calendar.filter.tasks"), QLatin1Char('t'));
    _mine = filterChip(QStringLiteral("Только мои"), QStringLiteral("calendar.filter.mine"), QLatin1Char('o'));
    column->addWidget(filtersBox);

    _error = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("calendar.error"));
    column->addWidget(_error);
    // Empty until render() adds the first view; the legend's layout below is likewise filled by
    // legendRow().
    _view = new QVBoxLayout;
    column->addLayout(_view);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    _legend = new QVBoxLayout;
    column->addLayout(_legend);

    // The signal is connected before anything is read, so no change is missed. The first render()
    // shows the controls and the view from the state as it stands, and reload() then starts the
    // reading.
    connect(_state, &CalendarState::changed, this, &StandupCalendar::render);
    render();
    reload();
}

// Used at the start and again after a meeting's dialog, a new colour or a task's page, since each
// of them may change what the calendar shows.
void StandupCalendar::reload()
{
    detach(_state->reload(), this, QStringLiteral("the stand-up calendar"));
}

// MonthCell and WeekDay are defined only above, and destroying the calendar destroys them, so the
// destructor has to be defined here, where both types are complete.
StandupCalendar::~StandupCalendar() = default;

// The one way from the state to the widgets. It can run any number of times and leaves the
// controls, the current view and the legend matching the state; the hidden views are not updated
// until they are chosen again.
void StandupCalendar::render()
{
    _title->setText(Calendar::title(_state->view(), _state->anchor()));
    for (int i = 0; i < _views.size(); ++i)
        _views.at(i)->setChecked(int(_state->view()) == i);
    const QString show = _state->show();
    // With show() equal to mt the first two filters are checked and the third is not. With m alone
    // the third button is hidden as well, because it is offered only while tasks are shown.
    _meetings->setChecked(show.contains(QLatin1Char('m')));
    _tasks->setChecked(show.contains(QLatin1Char('t')));
    _mine->setChecked(show.contains(QLatin1Char('o')));
    _mine->setVisible(show.contains(QLatin1Char('t')));
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    // Each view is built when first shown and only hidden after.
    QWidget *shown = nullptr;
    // The update follows directly after the first build, since month(), week() and list() create
    // only the frame, and it also brings a view up to date that was hidden while the state
    // changed.
    switch (_state->view()) {
    case CalView::Month:
        shown = _month ? _month : (_month = month());
        updateMonth();
        break;
    case CalView::Week:
        shown = _week ? _week : (_week = week());
        updateWeek();
        break;
    case CalView::List:
        shown = _list ? _list : (_list = list());
        updateList();
        break;
    }
    // Only a view that was just built is missing from the layout; adding it on each render would
    // put it there twice.
    if (_view->indexOf(shown) < 0)
        _view->addWidget(shown);
    for (QWidget *view : {_month, _week, _list})
        if (view)
            view->setVisible(view == shown);
    legendRow();
}

// The build makes an empty chip and the update fills it, so the same pair serves a new chip and a
// kept one. Month cells and the deadlines of the wide week view share it.
KeyedRows::Row StandupCalendar::chipRow(const CalItem &item)
{
    auto build = [this] {
        auto *chip = new ChipView;
        chip->setObjectName(QStringLiteral("calendar.chip"));
        chip->setTap(Telemetry::on(QStringLiteral("calendar.item"), [this, chip] {
            // A copy, because item() returns a reference into the chip, and opening the item can
            // lead to a reload that gives the chip another item.
            const CalItem picked = chip->item();
            open(picked);
        }));
        return static_cast<QWidget *>(chip);
    };
    auto update = [item](QWidget *w) { static_cast<ChipView *>(w)->set(item); };
    return {itemKey(item), build, update};
}

// A row for a day's dialog, with its click reported under the given id. The list view makes its
// rows itself, because their handlers need the row's own pointer.
QWidget *StandupCalendar::row(const CalItem &item, bool wide, std::function<void()> onClick, const QString &id)
{
    return new CalRow(item, wide, Telemetry::on(id, std::move(onClick)));
}

// Builds the weekday headings and 42 empty cells; dates, colours and items come from
// updateMonth().
QWidget *StandupCalendar::month()
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("calendar.month"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (int d = 0; d < 7; ++d)
        grid->addWidget(build::label(StandupTexts::shortWeekdays().at(d), TextStyle::LabelSmall, tokens.muted()), 0, d,
                        Qt::AlignCenter);
    // Six weeks always: the cells stay and show the anchor's month.
    _cells.clear();
    _cells.reserve(42);
    for (int i = 0; i < 42; ++i) {
        MonthCell entry;
        entry.cell = new DayCell;
        entry.cell->setFixedHeight(_compact ? 46 : 96);
        entry.cell->setMinimumWidth(0);
        // The width of the contents is ignored, so with equal column stretch the seven columns
        // stay equally wide whatever their titles.
        entry.cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto *column = new QVBoxLayout(entry.cell);
        column->setContentsMargins(3, 2, 3, 2);
        column->setSpacing(1);
        entry.number = build::label(QString(), TextStyle::LabelSmall, tokens.text());
        column->addWidget(entry.number, 0, Qt::AlignLeft);
        auto *itemsBox = new QWidget;
        QBoxLayout *items = nullptr;
        // Compact cells hold small markers side by side, wide ones hold chips one under the other;
        // updateMonth() makes its choice by the same flag.
        if (_compact) {
            items = new QHBoxLayout(itemsBox);
            items->setSpacing(2);
            column->addWidget(itemsBox, 0, Qt::AlignLeft);
        } else {
            items = new QVBoxLayout(itemsBox);
            items->setSpacing(1);
            column->addWidget(itemsBox);
        }
        items->setContentsMargins(0, 0, 0, 0);
        entry.items = std::make_unique<KeyedRows>(items);
        entry.more = build::label(QString(), TextStyle::LabelSmall, tokens.muted());
        entry.more->setObjectName(QStringLiteral("calendar.more"));
        entry.more->hide();
        column->addWidget(entry.more);
        column->addStretch(1);
        // Row 0 holds the weekday names. Cell 10, for example, goes to row 1 + 10 / 7 = 2 and
        // column 10 % 7 = 3.
        grid->addWidget(entry.cell, 1 + i / 7, i % 7);
        _cells.push_back(std::move(entry));
    }
    for (int d = 0; d < 7; ++d)
        grid->setColumnStretch(d, 1);
    return box;
}

// Gives the fixed cells the dates around the anchor and the items of each date. Everything a cell
// showed before is overwritten, since after a change of month the same cell stands for another
// day.
void StandupCalendar::updateMonth()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QHash<QString, QList<CalItem>> days = Calendar::byDay(_state->visibleItems());
    const QList<QDate> cells = Calendar::grid(_state->anchor());
    const QDate now = today();
    for (int i = 0; i < int(_cells.size()) && i < cells.size(); ++i) {
        MonthCell &c = _cells[i];
        const QDate day = cells.at(i);
        const QList<CalItem> items = days.value(StandupTexts::key(day));
        // Comparing the month number is enough: six weeks can't reach the same month of another
        // year.
        const bool outside = day.month() != _state->anchor().month();
        c.day = day;
        c.shown = items;
        c.cell->setObjectName(QStringLiteral("calendar.cell.") + StandupTexts::key(day));
        c.cell->setFill(outside ? tokens.subtle() : tokens.surface());
        // A day without items gets an empty action, which also takes away the hand cursor. The
        // handler captures the cell's index and reads the day and its items at click time, as
        // copies that a later update of the cell can't change.
        c.cell->setTap(items.isEmpty() ? std::function<void()>()
                                       : Telemetry::on(QStringLiteral("calendar.day"), [this, i] {
                                             const QDate picked = _cells[i].day;
                                             const QList<CalItem> pickedItems = _cells[i].shown;
                                             openDay(picked, pickedItems);
                                         }));
        c.number->setText(QString::number(day.day()));
        QFont f = c.number->font();
        f.setBold(day == now);
        c.number->setFont(f);
        if (day == now)
            c.number->setStyleSheet(
                QStringLiteral("QLabel { background: %1; color: white; border-radius: 8px; padding: 0 4px; }")
                    .arg(NolvaTokens::css(tokens.primary())));
        else
            colourLabel(c.number, outside ? tokens.muted() : tokens.text());
        QList<KeyedRows::Row> rows;
        if (_compact) {
            for (const CalItem &item : items)
                rows.append({itemKey(item),
                             [] {
                                 auto *dot = new QFrame;
                                 dot->setObjectName(QStringLiteral("calendar.marker"));
                                 dot->setFixedSize(8, 8);
                                 return static_cast<QWidget *>(dot);
                             },
                             [item](QWidget *dot) {
                                 dot->setToolTip(item.hint());
                                 // The markers are 8 px squares, so a radius of 4 makes a meeting
                                 // a circle and a radius of 1 leaves a task nearly square.
                                 dot->setStyleSheet(
                                     QStringLiteral("QFrame { background: %1; border-radius: %2px; }")
                                         .arg(NolvaTokens::css(item.color()),
                                              item.isMeeting ? QStringLiteral("4") : QStringLiteral("1")));
                             }});
        } else {
            // Three items are shown as three chips. From four on there are two chips and a line
            // with the rest: four items give two chips and a count of 2, so the line never stands
            // for a single item that would have fitted in its place.
            const qsizetype shown = items.size() > 3 ? 2 : items.size();
            for (qsizetype k = 0; k < shown; ++k)
                rows.append(chipRow(items.at(k)));
        }
        c.items->setRows(rows);
        // The limit of 3 and the 2 taken off below must match the choice of chips above, or the
        // count would be wrong.
        const bool more = !_compact && items.size() > 3;
        if (more)
            c.more->setText(QStringLiteral("ещё %1").arg(items.size() - 2));
        c.more->setVisible(more);
    }
}

// Builds a grid of eight columns, the hour labels and seven days, and three rows: day headers,
// deadlines and hours. The dates and the range of hours are set by updateWeek().
QWidget *StandupCalendar::week()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const int leftWidth = _compact ? 28 : 40;
    // The columns keep this height for good, while updateWeek() works out the same pair of values
    // again for the hour labels. If the two differed, the labels would drift away from the lines.
    const int hourPx = _compact ? 26 : 40;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("calendar.week"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    grid->setColumnMinimumWidth(0, leftWidth);
    grid->addWidget(build::label(_compact ? QString() : QStringLiteral("Сроки"), TextStyle::LabelSmall, tokens.muted()),
                    1, 0);
    _hoursBox = new QWidget;
    auto *hoursLayout = new QVBoxLayout(_hoursBox);
    hoursLayout->setContentsMargins(0, 0, 0, 0);
    // No spacing or margins, so that label number n starts exactly n hours below the top, like the
    // lines of the columns.
    hoursLayout->setSpacing(0);
    _hours = std::make_unique<KeyedRows>(hoursLayout);
    grid->addWidget(_hoursBox, 2, 0);
    _days.clear();
    _days.reserve(7);
    for (int d = 0; d < 7; ++d) {
        WeekDay entry;
        entry.header = new Clickable;
        auto *headerRow = new QHBoxLayout(entry.header);
        headerRow->setContentsMargins(0, 0, 0, 0);
        entry.label = build::label(QString(), TextStyle::LabelMedium, tokens.muted());
        headerRow->addWidget(entry.label, 0, Qt::AlignCenter);
        grid->addWidget(entry.header, 0, 1 + d);
        auto *deadlines = new QWidget;
        auto *deadlineColumn = new QVBoxLayout(deadlines);
        deadlineColumn->setContentsMargins(0, 0, 0, 0);
        deadlineColumn->setSpacing(1);
        entry.deadlines = std::make_unique<KeyedRows>(deadlineColumn);
        grid->addWidget(deadlines, 1, 1 + d);
        entry.column = new DayColumn(hourPx);
        grid->addWidget(entry.column, 2, 1 + d);
        grid->setColumnStretch(1 + d, 1);
        _days.push_back(std::move(entry));
    }
    return box;
}

// Fills the week that holds the anchor. The range of hours is settled first, for all seven days
// together, and only then is each day filled, because every column and the hour labels share one
// scale.
void StandupCalendar::updateWeek()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const int hourPx = _compact ? 26 : 40;
    const QDate monday = Calendar::weekStart(QDateTime(_state->anchor(), QTime(0, 0))).date();
    const QHash<QString, QList<CalItem>> days = Calendar::byDay(_state->visibleItems());
    QList<CalItem> weekMeetings;
    for (int d = 0; d < 7; ++d)
        for (const CalItem &item : days.value(StandupTexts::key(monday.addDays(d))))
            if (item.isMeeting)
                weekMeetings << item;
    const auto [startHour, endHour] = Calendar::hours(weekMeetings);
    _week->setProperty("startHour", startHour);
    _week->setProperty("endHour", endHour);
    QList<KeyedRows::Row> hours;
    // The end is exclusive: a range from 9 to 18 gives nine labels, 9:00 to 17:00, and columns
    // nine hours high. The text depends only on the key, so these rows need no update.
    for (int h = startHour; h < endHour; ++h)
        hours.append({QString::number(h), [h, hourPx, tokens] {
                          QLabel *label
                              = build::label(QStringLiteral("%1:00").arg(h), TextStyle::LabelSmall, tokens.muted());
                          label->setObjectName(QStringLiteral("calendar.hour"));
                          label->setFixedHeight(hourPx);
                          label->setAlignment(Qt::AlignTop | Qt::AlignRight);
                          return static_cast<QWidget *>(label);
                      }});
    _hours->setRows(hours);
    const QDate now = today();
    for (int d = 0; d < int(_days.size()); ++d) {
        WeekDay &w = _days[d];
        const QDate day = monday.addDays(d);
        const QList<CalItem> items = days.value(StandupTexts::key(day));
        w.day = day;
        w.shown = items;
        // As in the month, a day without items can't be clicked, and the handler finds its day by
        // index at click time.
        w.header->setTap(items.isEmpty() ? std::function<void()>()
                                         : Telemetry::on(QStringLiteral("calendar.day"), [this, d] {
                                               const QDate picked = _days[d].day;
                                               const QList<CalItem> pickedItems = _days[d].shown;
                                               openDay(picked, pickedItems);
                                           }));
        w.header->setObjectName(QStringLiteral("calendar.day.") + StandupTexts::key(day));
        w.label->setText(StandupTexts::shortWeekdays().at(d) + QLatin1Char(' ') + QString::number(day.day()));
        colourLabel(w.label, day == now ? tokens.primary() : tokens.muted());
        QFont f = w.label->font();
        f.setBold(day == now);
        w.label->setFont(f);

        QList<KeyedRows::Row> deadlines;
        QList<CalItem> meetings;
        // Tasks go to the deadlines above the grid; meetings are collected for the hour column.
        for (const CalItem &item : items) {
            if (item.isMeeting) {
                meetings << item;
                continue;
            }
            // A compact column has room only for an icon, so a task becomes a small button with
            // its text in the tooltip instead of a chip.
            if (_compact) {
                auto build = [this] {
                    auto *mark = new MarkButton;
                    mark->setObjectName(QStringLiteral("calendar.item"));
                    mark->setAutoRaise(true);
                    connect(mark, &QToolButton::clicked, this,
                            Telemetry::on(QStringLiteral("calendar.item"), [this, mark] {
                                const CalItem picked = mark->item;
                                open(picked);
                            }));
                    return static_cast<QWidget *>(mark);
                };
                auto update = [item](QWidget *widget) {
                    auto *mark = static_cast<MarkButton *>(widget);
                    mark->item = item;
                    mark->setIcon(MaterialIcons::icon(QStringLiteral("check_box_outline_blank"), 12, item.color()));
                    mark->setToolTip(item.hint());
                };
                deadlines.append({itemKey(item), build, update});
            } else {
                deadlines.append(chipRow(item));
            }
        }
        w.deadlines->setRows(deadlines);
        w.column->setObjectName(QStringLiteral("calendar.column.") + StandupTexts::key(day));
        w.column->setHours(endHour - startHour, day == now);
        QList<DayColumn::Block> blocks;
        for (const CalBlock &geometry : Calendar::dayBlocks(meetings, day, startHour, endHour)) {
            // The geometry refers to its meeting by index, so the lookup must use the same list,
            // in the same order, that was given to dayBlocks().
            const CalItem item = meetings.at(geometry.item);
            auto build = [this, item] {
                auto *block = new BlockView(item, _compact);
                block->setTap(Telemetry::on(QStringLiteral("calendar.item"), [this, block] {
                    const CalItem picked = block->item();
                    open(picked);
                }));
                return static_cast<QWidget *>(block);
            };
            auto update = [item](QWidget *widget) { static_cast<BlockView *>(widget)->set(item); };
            // The stamp goes along because the block's icon is chosen when it is built: a meeting
            // that goes live gets a new block, while a new title only runs the update.
            blocks.append({itemKey(item), itemStamp(item), geometry, build, update});
        }
        w.column->setBlocks(blocks);
    }
}

QWidget *StandupCalendar::list()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("calendar.list"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _listRows = std::make_unique<KeyedRows>(column);
    return box;
}

// Lists the 28 days from the anchor on, each as a heading followed by its items, and leaves out
// the days that have none. All of it is one flat list of rows in display order.
void StandupCalendar::updateList()
{
    const QHash<QString, QList<CalItem>> days = Calendar::byDay(_state->visibleItems());
    const QDate now = today();
    QList<KeyedRows::Row> rows;
    for (int i = 0; i < 28; ++i) {
        const QDate day = _state->anchor().addDays(i);
        const QList<CalItem> items = days.value(StandupTexts::key(day));
        if (items.isEmpty())
            continue;
        const QString dayKey = StandupTexts::key(day);
        rows.append({QStringLiteral("day:") + dayKey,
                     [] {
                         QLabel *heading = build::label(QString(), TextStyle::LabelLarge);
                         heading->setObjectName(QStringLiteral("calendar.list.day"));
                         return static_cast<QWidget *>(heading);
                     },
                     [day, now](QWidget *w) {
                         auto *heading = static_cast<QLabel *>(w);
                         heading->setText(StandupTexts::dayTitle(day));
                         colourLabel(heading,
                                     day == now ? NolvaTokens::current().primary() : NolvaTokens::current().muted());
                     }});
        for (const CalItem &item : items) {
            auto build = [this, item] {
                auto *row = new CalRow(item, false, {});
                // Set after the row exists, because the handler needs the row's pointer to read
                // the item it shows at the time of the click.
                row->setTap(Telemetry::on(QStringLiteral("calendar.item"), [this, row] {
                    const CalItem picked = row->item();
                    open(picked);
                }));
                return static_cast<QWidget *>(row);
            };
            auto update = [item](QWidget *w) { static_cast<CalRow *>(w)->set(item); };
            // The day is part of the key, so an item that came under two days would still have two
            // rows with different keys. The stamp stands for the badges, which only the
            // constructor makes.
            rows.append({itemKey(item) + QLatin1Char('@') + dayKey, build, update, itemStamp(item)});
        }
    }
    // One row stands in for an empty list; its key differs from the day and item keys, and its
    // text never changes, so it has no update.
    if (rows.isEmpty())
        rows.append({QStringLiteral("none"), [] {
                         QLabel *none = build::label(QStringLiteral("Ничего не запланировано."), TextStyle::BodyMedium,
                                                     NolvaTokens::current().muted());
                         none->setObjectName(QStringLiteral("calendar.list.none"));
                         return static_cast<QWidget *>(none);
                     }});
    _listRows->setRows(rows);
}

void StandupCalendar::legendRow()
{
    // Built once; a team's colour entry stays while the team does.
    const NolvaTokens tokens = NolvaTokens::current();
    if (!_legendRows) {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("calendar.legend"));
        auto *flow = new FlowLayout(box, 10, 4);
        _legendRows = std::make_unique<KeyedRows>(flow);
        _legend->addWidget(box);
    }
    QList<KeyedRows::Row> rows;
    // The text serves as the key, behind a prefix that keeps it apart from the teams' entries. The
    // inner function copies its values, because it is handed on in the row list and must not refer
    // to this call's parameters.
    const auto fixed = [&](const QString &icon, const QColor &colour, const QString &text) {
        rows.append({QStringLiteral("fixed:") + text, [icon, colour, text, tokens] {
                         auto *entry = new QWidget;
                         auto *row = new QHBoxLayout(entry);
                         row->setContentsMargins(0, 0, 0, 0);
                         row->setSpacing(0);
                         row->addWidget(build::icon(icon, 14, colour));
                         row->addWidget(build::label(text, TextStyle::LabelSmall, tokens.muted()));
                         return entry;
                     }});
    };
    fixed(QStringLiteral("videocam"), tokens.muted(), QStringLiteral(" встреча"));
    fixed(QStringLiteral("check_box_outline_blank"), tokens.muted(), QStringLiteral(" задача"));
    fixed(QStringLiteral("check_circle"), NolvaTokens::green(), QStringLiteral(" разобрана"));
    fixed(QStringLiteral("movie"), tokens.muted(), QStringLiteral(" есть видео"));
    for (const CalendarLegend &entry : _state->legend()) {
        const QString label = entry.label;
        const QString team = entry.team;
        const QString workgroup = entry.workgroup;
        const QString color = entry.color;
        auto build = [this] {
            auto *item = new QPushButton;
            item->setObjectName(QStringLiteral("calendar.color"));
            item->setFlat(true);
            item->setCursor(Qt::PointingHandCursor);
            StandupUi::onClick(item, QStringLiteral("calendar.color"),
                               [this, item] { recolour(item->property("entry").value<CalendarLegend>()); });
            return static_cast<QWidget *>(item);
        };
        // The whole entry is stored on the button as a property and read back on a click, so a
        // kept button recolours with the team's present key and colour.
        auto update = [entry, label, team, workgroup, color](QWidget *w) {
            auto *item = static_cast<QPushButton *>(w);
            item->setProperty("entry", QVariant::fromValue(entry));
            item->setText(QStringLiteral("● ") + build::literal(label));
            item->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; }")
                                    .arg(NolvaTokens::css(colorFromHex(color))));
            item->setToolTip(QStringLiteral("Команда «%1» · %2 — щёлкните, чтобы сменить цвет").arg(team, workgroup));
        };
        // The colour is not in the key: after a recolour the same button just gets its new style.
        rows.append({QStringLiteral("team:") + team + QLatin1Char('/') + workgroup, build, update});
    }
    _legendRows->setRows(rows);
}

namespace {

// The parameters are taken by value because they must live on while the coroutine waits; a
// reference to the caller's entry could be dangling by then. The calendar may be closed meanwhile,
// so it is checked again after the wait.
QCoro::Task<void> recolourFlow(QPointer<StandupCalendar> calendar, CalendarLegend entry, QStringList palette)
{
    SettingsNoticesViews *views = Ports::get<SettingsNoticesViews>();
    if (!views || !calendar)
        co_return;
    auto picking
        = views->pickMyColor(calendar, entry.key, entry.color, palette, QStringLiteral("Цвет «%1»").arg(entry.label));
    const std::optional<QString> chosen = co_await std::move(picking);
    // Without a chosen colour nothing is read again. With one, the reload fetches the legend and
    // the items anew instead of patching the colour in here.
    if (chosen && calendar)
        calendar->reload();
}

QCoro::Task<void> meetingFlow(QPointer<StandupCalendar> calendar, QString id)
{
    auto showing = showStandupMeetingDialog(calendar, id);
    co_await std::move(showing);
    // Reads again however the dialog ended, since the meeting may have been changed in it.
    if (calendar)
        calendar->reload();
}

// Shows the items of one day and opens the picked one after the dialog has closed, so the two
// never lie on top of each other. Row making and opening come in as functions, because a free
// function can't call the calendar's own private ones.
QCoro::Task<void> dayFlow(QPointer<StandupCalendar> calendar, QDate day, QList<CalItem> items,
                          std::function<QWidget *(const CalItem &, std::function<void()>)> makeRow,
                          std::function<void(const CalItem &)> openItem)
{
    if (!calendar)
        co_return;
    auto *dialog = new QDialog(calendar);
    dialog->setObjectName(QStringLiteral("standup-day"));
    // The dialog deletes itself when it closes, so nothing after the wait may touch it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(StandupTexts::dayTitle(day));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(StandupTexts::dayTitle(day), TextStyle::TitleMedium));
    // Shared by the row handlers and this coroutine, so the choice outlives the dialog and its
    // rows. It stays empty when the dialog is closed without a pick.
    auto chosen = std::make_shared<std::optional<CalItem>>();
    for (const CalItem &item : items)
        column->addWidget(makeRow(item, [dialog, chosen, item] {
            *chosen = item;
            dialog->accept();
        }));
    QPushButton *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("standup-day.close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(close, 0, Qt::AlignRight);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("standup-day"));
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
    // The functions passed in hold a plain pointer to the calendar. They may run only while it
    // exists: the rows are made before the wait, and here the QPointer is checked first.
    if (calendar && *chosen)
        openItem(**chosen);
}

} // namespace

void StandupCalendar::recolour(const CalendarLegend &entry)
{
    detach(recolourFlow(this, entry, _state->palette()), this, QStringLiteral("a calendar colour"));
}

// A meeting opens in a dialog over the calendar, a task as a page of its own; the reload is part
// of meetingFlow() for the first and a callback for the second.
void StandupCalendar::open(const CalItem &item)
{
    if (item.isMeeting) {
        detach(meetingFlow(this, item.id()), this, QStringLiteral("a meeting of the calendar"));
        return;
    }
    StandupUi::push(StandupPages::task(item.id()), this, [this] { reload(); });
}

void StandupCalendar::openDay(const QDate &day, const QList<CalItem> &items)
{
    // The cells and headers of empty days have no action, and this check keeps any other caller
    // from getting an empty dialog too.
    if (items.isEmpty())
        return;
    detach(dayFlow(
               this, day, items,
               [this](const CalItem &item, std::function<void()> pick) {
                   return row(item, true, std::move(pick), QStringLiteral("standup-day.item"));
               },
               [this](const CalItem &item) { open(item); }),
           this, QStringLiteral("a calendar day"));
}
