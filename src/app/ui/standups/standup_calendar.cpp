#include "ui/standups/standup_calendar.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "models/json_read.h"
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

QDate today()
{
    return Clock::instance()->now().toLocalTime().date();
}

// A box that runs an action on a click.
class Clickable : public QFrame
{
public:
    explicit Clickable(std::function<void()> tap = {}) : _tap(std::move(tap))
    {
        if (_tap)
            setCursor(Qt::PointingHandCursor);
    }
    bool clickable() const { return bool(_tap); }
    void click()
    {
        if (_tap)
            _tap();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            click();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _tap;
};

QColor soft(const QColor &colour, int alpha = 40)
{
    QColor c = colour;
    c.setAlpha(alpha);
    return c;
}

// One item of a month cell, drawn in one pass: its tint, a stronger left
// edge, the status icon, the start of a meeting and the title.
class ChipView final : public QWidget
{
public:
    ChipView(const CalItem &item, std::function<void()> tap) : _tap(std::move(tap))
    {
        _color = item.color();
        _done = item.done();
        if (item.isMeeting) {
            const Calendar::StatusIcon icon = Calendar::meetingIcon(item.status());
            _glyph = MaterialIcons::glyph(icon.name);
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
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(18);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), soft(_color));
        p.fillRect(QRect(0, 0, 3, height()), _color);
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
        const QRect textRect(x, 0, width() - x - 2, height());
        p.drawText(textRect, Qt::AlignVCenter, QFontMetrics(font).elidedText(_text, Qt::ElideRight, textRect.width()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _tap)
            _tap();
    }

private:
    std::function<void()> _tap;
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
    DayCell(std::function<void()> tap, const QColor &fill) : Clickable(std::move(tap)), _fill(fill) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), _fill);
        p.setPen(NolvaTokens::current().border());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor _fill;
};

QString tinted(const QString &name, const QColor &colour)
{
    return build::selector(QStringLiteral("QFrame"), name)
        + QStringLiteral(" { background: %1; border-left: 3px solid %2; border-radius: 4px; }")
              .arg(NolvaTokens::css(soft(colour)), NolvaTokens::css(colour));
}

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
    button->setStyleSheet(button->styleSheet()
                          + QStringLiteral(" QPushButton:checked { background: %1; }")
                                .arg(NolvaTokens::css(NolvaTokens::current().primarySoft())));
}

QFont struck(QFont font, bool on)
{
    font.setStrikeOut(on);
    return font;
}

} // namespace

StandupCalendar::StandupCalendar(const QString &teamId, bool compact, QWidget *parent)
    : QWidget(parent), _compact(compact)
{
    setObjectName(QStringLiteral("calendar"));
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
    _view = new QVBoxLayout;
    column->addLayout(_view);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    _legend = new QVBoxLayout;
    column->addLayout(_legend);

    connect(_state, &CalendarState::changed, this, &StandupCalendar::render);
    render();
    reload();
}

void StandupCalendar::reload()
{
    detach(_state->reload(), this, QStringLiteral("the stand-up calendar"));
}

StandupCalendar::~StandupCalendar() = default;

void StandupCalendar::render()
{
    _title->setText(Calendar::title(_state->view(), _state->anchor()));
    for (int i = 0; i < _views.size(); ++i)
        _views.at(i)->setChecked(int(_state->view()) == i);
    const QString show = _state->show();
    _meetings->setChecked(show.contains(QLatin1Char('m')));
    _tasks->setChecked(show.contains(QLatin1Char('t')));
    _mine->setChecked(show.contains(QLatin1Char('o')));
    _mine->setVisible(show.contains(QLatin1Char('t')));
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    StandupUi::clear(_view);
    switch (_state->view()) {
    case CalView::Month:
        _view->addWidget(month());
        break;
    case CalView::Week:
        _view->addWidget(week());
        break;
    case CalView::List:
        _view->addWidget(list());
        break;
    }
    legendRow();
}

QWidget *StandupCalendar::chip(const CalItem &item)
{
    auto *box = new ChipView(item, Telemetry::on(QStringLiteral("calendar.item"), [this, item] { open(item); }));
    box->setObjectName(QStringLiteral("calendar.chip"));
    return box;
}

QWidget *StandupCalendar::row(const CalItem &item, bool wide, std::function<void()> onClick, const QString &id)
{
    const QString name = QStringLiteral("calendar.row");
    auto *box = new Clickable(Telemetry::on(id, std::move(onClick)));
    box->setObjectName(name);
    box->setStyleSheet(tinted(name, item.color()));
    box->setToolTip(item.hint());
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(iconOf(item, 18, true));
    QString time;
    if (item.isMeeting)
        time = wide ? StandupTexts::hhmm(item.start) + QStringLiteral("–") + StandupTexts::hhmm(item.end)
                    : StandupTexts::hhmm(item.start);
    else if (wide)
        time = QStringLiteral("срок");
    if (!time.isEmpty())
        layout->addWidget(build::label(time, TextStyle::LabelMedium, NolvaTokens::current().muted()));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleRow = new QHBoxLayout;
    QLabel *title = build::label(item.title(), TextStyle::BodyMedium);
    title->setObjectName(QStringLiteral("calendar.row.title"));
    title->setFont(struck(title->font(), item.done()));
    titleRow->addWidget(title);
    if (item.isMeeting && item.status() == QLatin1String("transcribed"))
        titleRow->addWidget(build::label(QStringLiteral(" · разобрана"), TextStyle::BodySmall, NolvaTokens::green()));
    if (item.isMeeting && item.status() == QLatin1String("live"))
        titleRow->addWidget(build::label(QStringLiteral(" · идёт"), TextStyle::BodySmall, NolvaTokens::red()));
    if (item.isMeeting && item.hasVideo())
        titleRow->addWidget(build::icon(QStringLiteral("movie"), 14, NolvaTokens::current().muted()));
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    if (const QString subtitle = item.subtitle(); !subtitle.isEmpty())
        texts->addWidget(build::label(subtitle, TextStyle::BodySmall, NolvaTokens::current().muted()));
    layout->addLayout(texts, 1);
    return box;
}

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
    const QHash<QString, QList<CalItem>> days = Calendar::byDay(_state->visibleItems());
    const QList<QDate> cells = Calendar::grid(_state->anchor());
    const QDate now = today();
    for (int i = 0; i < cells.size(); ++i) {
        const QDate day = cells.at(i);
        const QList<CalItem> items = days.value(StandupTexts::key(day));
        const bool outside = day.month() != _state->anchor().month();
        auto *cell = new DayCell(items.isEmpty() ? std::function<void()>()
                                                 : Telemetry::on(QStringLiteral("calendar.day"),
                                                                 [this, day, items] { openDay(day, items); }),
                                 outside ? tokens.subtle() : tokens.surface());
        cell->setObjectName(QStringLiteral("calendar.cell.") + StandupTexts::key(day));
        cell->setFixedHeight(_compact ? 46 : 96);
        cell->setMinimumWidth(0);
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(3, 2, 3, 2);
        column->setSpacing(1);
        QLabel *number
            = build::label(QString::number(day.day()), TextStyle::LabelSmall, outside ? tokens.muted() : tokens.text());
        if (day == now) {
            QFont f = number->font();
            f.setBold(true);
            number->setFont(f);
            number->setStyleSheet(
                QStringLiteral("QLabel { background: %1; color: white; border-radius: 8px; padding: 0 4px; }")
                    .arg(NolvaTokens::css(tokens.primary())));
        }
        column->addWidget(number, 0, Qt::AlignLeft);
        if (_compact) {
            auto *markers = new QHBoxLayout;
            markers->setSpacing(2);
            for (const CalItem &item : items) {
                auto *dot = new QFrame;
                dot->setObjectName(QStringLiteral("calendar.marker"));
                dot->setFixedSize(8, 8);
                dot->setToolTip(item.hint());
                dot->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: %2px; }")
                                       .arg(NolvaTokens::css(item.color()),
                                            item.isMeeting ? QStringLiteral("4") : QStringLiteral("1")));
                markers->addWidget(dot);
            }
            markers->addStretch(1);
            column->addLayout(markers);
        } else {
            const qsizetype shown = items.size() > 3 ? 2 : items.size();
            for (qsizetype k = 0; k < shown; ++k)
                column->addWidget(chip(items.at(k)));
            if (items.size() > 3) {
                QLabel *more = build::label(QStringLiteral("ещё %1").arg(items.size() - 2), TextStyle::LabelSmall,
                                            tokens.muted());
                more->setObjectName(QStringLiteral("calendar.more"));
                column->addWidget(more);
            }
        }
        column->addStretch(1);
        grid->addWidget(cell, 1 + i / 7, i % 7);
    }
    for (int d = 0; d < 7; ++d)
        grid->setColumnStretch(d, 1);
    return box;
}

namespace {

// The hour grid of one day of the week view; meeting blocks are children
// placed by their lanes.
class DayColumn final : public QWidget
{
public:
    DayColumn(int hours, int hourPx, bool today) : _hours(hours), _hourPx(hourPx), _today(today)
    {
        setMinimumHeight(hours * hourPx);
    }
    struct Placed
    {
        QWidget *block;
        CalBlock geometry;
    };
    void add(QWidget *block, const CalBlock &geometry)
    {
        block->setParent(this);
        _blocks << Placed{block, geometry};
    }
    QSize sizeHint() const override { return {60, _hours * _hourPx}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const double width = this->width();
        for (const Placed &p : std::as_const(_blocks)) {
            const int lanes = std::max(1, p.geometry.lanes);
            const double laneWidth = width / lanes;
            const int top = int(p.geometry.topMinutes / 60.0 * _hourPx);
            const int height = std::max(1, int(p.geometry.heightMinutes / 60.0 * _hourPx) - 2);
            p.block->setGeometry(int(p.geometry.lane * laneWidth), top, std::max(1, int(laneWidth) - 1), height);
        }
    }
    void paintEvent(QPaintEvent *) override;

private:
    int _hours;
    int _hourPx;
    bool _today;
    QList<Placed> _blocks;
};

} // namespace

void DayColumn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const NolvaTokens tokens = NolvaTokens::current();
    if (_today)
        painter.fillRect(rect(), soft(tokens.primary(), 18));
    painter.setPen(tokens.border());
    for (int h = 0; h <= _hours; ++h)
        painter.drawLine(0, h * _hourPx, width(), h * _hourPx);
}

QWidget *StandupCalendar::week()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const int leftWidth = _compact ? 28 : 40;
    const int hourPx = _compact ? 26 : 40;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("calendar.week"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    grid->setColumnMinimumWidth(0, leftWidth);
    const QDate monday = Calendar::weekStart(QDateTime(_state->anchor(), QTime(0, 0))).date();
    const QHash<QString, QList<CalItem>> days = Calendar::byDay(_state->visibleItems());
    QList<CalItem> weekMeetings;
    for (int d = 0; d < 7; ++d)
        for (const CalItem &item : days.value(StandupTexts::key(monday.addDays(d))))
            if (item.isMeeting)
                weekMeetings << item;
    const auto [startHour, endHour] = Calendar::hours(weekMeetings);
    box->setProperty("startHour", startHour);
    box->setProperty("endHour", endHour);
    grid->addWidget(build::label(_compact ? QString() : QStringLiteral("Сроки"), TextStyle::LabelSmall, tokens.muted()),
                    1, 0);
    auto *hoursColumn = new QWidget;
    auto *hoursLayout = new QVBoxLayout(hoursColumn);
    hoursLayout->setContentsMargins(0, 0, 0, 0);
    hoursLayout->setSpacing(0);
    for (int h = startHour; h < endHour; ++h) {
        QLabel *label = build::label(QStringLiteral("%1:00").arg(h), TextStyle::LabelSmall, tokens.muted());
        label->setObjectName(QStringLiteral("calendar.hour"));
        label->setFixedHeight(hourPx);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        hoursLayout->addWidget(label);
    }
    grid->addWidget(hoursColumn, 2, 0);
    const QDate now = today();
    for (int d = 0; d < 7; ++d) {
        const QDate day = monday.addDays(d);
        const QList<CalItem> items = days.value(StandupTexts::key(day));
        auto *header = new Clickable(items.isEmpty() ? std::function<void()>()
                                                     : Telemetry::on(QStringLiteral("calendar.day"),
                                                                     [this, day, items] { openDay(day, items); }));
        header->setObjectName(QStringLiteral("calendar.day.") + StandupTexts::key(day));
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 0, 0);
        QLabel *label
            = build::label(StandupTexts::shortWeekdays().at(d) + QLatin1Char(' ') + QString::number(day.day()),
                           TextStyle::LabelMedium, day == now ? tokens.primary() : tokens.muted());
        if (day == now) {
            QFont f = label->font();
            f.setBold(true);
            label->setFont(f);
        }
        headerRow->addWidget(label, 0, Qt::AlignCenter);
        grid->addWidget(header, 0, 1 + d);

        auto *deadlines = new QWidget;
        auto *deadlineColumn = new QVBoxLayout(deadlines);
        deadlineColumn->setContentsMargins(0, 0, 0, 0);
        deadlineColumn->setSpacing(1);
        QList<CalItem> meetings;
        for (const CalItem &item : items) {
            if (item.isMeeting) {
                meetings << item;
                continue;
            }
            if (_compact) {
                auto *mark = new QToolButton;
                mark->setObjectName(QStringLiteral("calendar.item"));
                mark->setAutoRaise(true);
                mark->setIcon(MaterialIcons::icon(QStringLiteral("check_box_outline_blank"), 12, item.color()));
                mark->setToolTip(item.hint());
                connect(mark, &QToolButton::clicked, this,
                        Telemetry::on(QStringLiteral("calendar.item"), [this, item] { open(item); }));
                deadlineColumn->addWidget(mark);
            } else {
                deadlineColumn->addWidget(chip(item));
            }
        }
        grid->addWidget(deadlines, 1, 1 + d);
        auto *column = new DayColumn(endHour - startHour, hourPx, day == now);
        column->setObjectName(QStringLiteral("calendar.column.") + StandupTexts::key(day));
        const QList<CalBlock> blocks = Calendar::dayBlocks(meetings, day, startHour, endHour);
        for (const CalBlock &geometry : blocks) {
            const CalItem &item = meetings.at(geometry.item);
            const QString name = QStringLiteral("calendar.block");
            auto *block = new Clickable(Telemetry::on(QStringLiteral("calendar.item"), [this, item] { open(item); }));
            block->setObjectName(name);
            block->setStyleSheet(tinted(name, item.color()));
            block->setToolTip(item.hint());
            auto *row = new QHBoxLayout(block);
            row->setContentsMargins(3, 1, 3, 1);
            row->setSpacing(2);
            row->addWidget(iconOf(item, 10, false), 0, Qt::AlignTop);
            QString text = StandupTexts::hhmm(item.start);
            if (!_compact)
                text += QLatin1Char(' ') + item.title();
            QLabel *label2 = build::label(text, TextStyle::LabelSmall);
            label2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(label2, 1, Qt::AlignTop);
            column->add(block, geometry);
        }
        grid->addWidget(column, 2, 1 + d);
        grid->setColumnStretch(1 + d, 1);
    }
    return box;
}

QWidget *StandupCalendar::list()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("calendar.list"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QHash<QString, QList<CalItem>> days = Calendar::byDay(_state->visibleItems());
    const QDate now = today();
    bool any = false;
    for (int i = 0; i < 28; ++i) {
        const QDate day = _state->anchor().addDays(i);
        const QList<CalItem> items = days.value(StandupTexts::key(day));
        if (items.isEmpty())
            continue;
        any = true;
        QLabel *heading = build::label(StandupTexts::dayTitle(day), TextStyle::LabelLarge,
                                       day == now ? NolvaTokens::current().primary() : NolvaTokens::current().muted());
        heading->setObjectName(QStringLiteral("calendar.list.day"));
        column->addWidget(heading);
        for (const CalItem &item : items)
            column->addWidget(row(
                item, false, [this, item] { open(item); }, QStringLiteral("calendar.item")));
    }
    if (!any) {
        QLabel *none = build::label(QStringLiteral("Ничего не запланировано."), TextStyle::BodyMedium,
                                    NolvaTokens::current().muted());
        none->setObjectName(QStringLiteral("calendar.list.none"));
        column->addWidget(none);
    }
    return box;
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
    for (const QJsonObject &entry : _state->legend()) {
        const QString label = json_read::text(entry.value(QStringLiteral("label")));
        const QString team = json_read::text(entry.value(QStringLiteral("team")));
        const QString workgroup = json_read::text(entry.value(QStringLiteral("workgroup")));
        const QString color = json_read::text(entry.value(QStringLiteral("color")));
        auto build = [this] {
            auto *item = new QPushButton;
            item->setObjectName(QStringLiteral("calendar.color"));
            item->setFlat(true);
            item->setCursor(Qt::PointingHandCursor);
            StandupUi::onClick(item, QStringLiteral("calendar.color"),
                               [this, item] { recolour(item->property("entry").toJsonObject()); });
            return static_cast<QWidget *>(item);
        };
        auto update = [entry, label, team, workgroup, color](QWidget *w) {
            auto *item = static_cast<QPushButton *>(w);
            item->setProperty("entry", entry);
            item->setText(QStringLiteral("● ") + build::literal(label));
            item->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; }")
                                    .arg(NolvaTokens::css(colorFromHex(color))));
            item->setToolTip(QStringLiteral("Команда «%1» · %2 — щёлкните, чтобы сменить цвет").arg(team, workgroup));
        };
        rows.append({QStringLiteral("team:") + team + QLatin1Char('/') + workgroup, build, update});
    }
    _legendRows->setRows(rows);
}

namespace {

QCoro::Task<void> recolourFlow(QPointer<StandupCalendar> calendar, QJsonObject entry, QStringList palette)
{
    SettingsNoticesViews *views = Ports::get<SettingsNoticesViews>();
    if (!views || !calendar)
        co_return;
    const QString label = json_read::text(entry.value(QStringLiteral("label")));
    auto picking = views->pickMyColor(calendar, json_read::text(entry.value(QStringLiteral("key"))),
                                      json_read::text(entry.value(QStringLiteral("color"))), palette,
                                      QStringLiteral("Цвет «%1»").arg(label));
    const std::optional<QString> chosen = co_await std::move(picking);
    if (chosen && calendar)
        calendar->reload();
}

QCoro::Task<void> meetingFlow(QPointer<StandupCalendar> calendar, QString id)
{
    auto showing = showStandupMeetingDialog(calendar, id);
    co_await std::move(showing);
    if (calendar)
        calendar->reload();
}

QCoro::Task<void> dayFlow(QPointer<StandupCalendar> calendar, QDate day, QList<CalItem> items,
                          std::function<QWidget *(const CalItem &, std::function<void()>)> makeRow,
                          std::function<void(const CalItem &)> openItem)
{
    if (!calendar)
        co_return;
    auto *dialog = new QDialog(calendar);
    dialog->setObjectName(QStringLiteral("standup-day"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(StandupTexts::dayTitle(day));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(StandupTexts::dayTitle(day), TextStyle::TitleMedium));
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
    if (calendar && *chosen)
        openItem(**chosen);
}

} // namespace

void StandupCalendar::recolour(const QJsonObject &entry)
{
    detach(recolourFlow(this, entry, _state->palette()), this, QStringLiteral("a calendar colour"));
}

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
