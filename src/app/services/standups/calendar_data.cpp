/*
 * Turns the service's calendar answer into items, groups them by day, lays out the week view's
 * blocks and keeps the state behind the view. CalendarState requests the span that
 * Calendar::range() gives for its view and anchor, and apply() replaces items, legend and palette
 * together before a single changed(). The Calendar functions keep no state of their own. hours()
 * and dayBlocks() both measure a meeting by CalItem::blockEnd(), so a change there moves the grid
 * and the blocks together.
 */
#include "services/standups/calendar_data.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_standups.h"
#include "services/settings/user_colors.h"
#include "services/standups/standup_texts.h"

#include <QJsonArray>

#include <algorithm>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QString names(const QJsonValue &list)
{
    QStringList out;
    for (const QJsonObject &entry : json_read::objects(list))
        out << text(entry, "name");
    return out.join(QStringLiteral(", "));
}

// Asks Clock rather than QDate::currentDate(), so the calendar's today follows the program's
// clock.
QDate todayLocal()
{
    return Clock::instance()->now().toLocalTime().date();
}

QDateTime midnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0));
}

} // namespace

// Fields of both kinds are read whatever the item is; isMeeting decides later which of them are
// used. Any kind other than "meeting" counts as a task, so a default-made item is one too.
CalItem::CalItem(const QJsonObject &item)
{
    isMeeting = text(item, "kind") == QLatin1String("meeting");
    start = StandupTexts::at(item.value(QStringLiteral("start")));
    end = StandupTexts::at(item.value(QStringLiteral("end")));
    _id = text(item, "id");
    _title = text(item, "title");
    _status = text(item, "status");
    _hasVideo = json_read::boolean(item.value(QStringLiteral("has_video")));
    _mine = json_read::boolean(item.value(QStringLiteral("mine")));
    _color = text(item, "color");
    _projects = names(item.value(QStringLiteral("projects")));
    _team = text(json_read::object(item.value(QStringLiteral("team"))), "name");
    _workgroup = text(item, "workgroup");
    _assignee = text(item, "assignee");
    _project = text(item, "project");
    _dueDate = text(item, "due_date");
    _late = json_read::boolean(item.value(QStringLiteral("late")));
    _inRoom = json_read::integer(item.value(QStringLiteral("in_room")));
}

QString CalItem::id() const
{
    return _id;
}

QString CalItem::title() const
{
    return _title;
}

QString CalItem::status() const
{
    return _status;
}

bool CalItem::done() const
{
    return status() == QLatin1String("done");
}

bool CalItem::hasVideo() const
{
    return _hasVideo;
}

bool CalItem::mine() const
{
    return _mine;
}

QColor CalItem::color() const
{
    return colorFromHex(_color);
}

QString CalItem::subtitle() const
{
    if (isMeeting)
        return _projects.isEmpty() ? _team : _projects;
    // Empty parts are left out so that no separator stands without a neighbour.
    QStringList parts;
    for (const QString &part : {_assignee, _project})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral(" · "));
}

QString CalItem::hint() const
{
    QStringList lines{title()};
    if (isMeeting) {
        lines << QStringLiteral("%1–%2 · %3")
                     .arg(StandupTexts::hhmm(start), StandupTexts::hhmm(end), StandupTexts::meetingStatus(status()));
        if (!_projects.isEmpty())
            lines << QStringLiteral("Проекты: ") + _projects;
        if (_inRoom > 0)
            lines << QStringLiteral("Сейчас в комнате: ") + QString::number(_inRoom);
        if (hasVideo())
            lines << QStringLiteral("Есть видеозапись");
    } else {
        QString due = QStringLiteral("Задача · срок ") + _dueDate;
        if (_late)
            due += QStringLiteral(" · просрочено");
        lines << due;
        if (!_assignee.isEmpty())
            lines << QStringLiteral("Кто: ") + _assignee;
        if (!_project.isEmpty())
            lines << QStringLiteral("Проект: ") + _project;
    }
    // One arg() call fills both places at once, so a "%2" inside a team's name isn't taken for a
    // placeholder.
    lines << QStringLiteral("Команда «%1» · %2").arg(_team, _workgroup);
    return lines.join(QLatin1Char('\n'));
}

QDateTime CalItem::blockEnd() const
{
    if (!start.isValid())
        return {};
    // From 10:00, an end at 11:00 stays 11:00, while an end at 10:10, a missing end or one before
    // the start gives 10:30.
    const QDateTime until = end.isValid() ? end : start;
    const QDateTime least = start.addSecs(30 * 60);
    return until > least ? until : least;
}

namespace Calendar {

StatusIcon meetingIcon(const QString &status)
{
    // fromRgb() ignores the alpha byte, so these six-digit values come out opaque.
    if (status == QLatin1String("transcribed"))
        return {QStringLiteral("check_circle"), QColor::fromRgb(0x16A34A)};
    if (status == QLatin1String("live"))
        return {QStringLiteral("sensors"), QColor::fromRgb(0xDC2626)};
    if (status == QLatin1String("ended") || status == QLatin1String("processing"))
        return {QStringLiteral("hourglass_top"), {}};
    if (status == QLatin1String("failed"))
        return {QStringLiteral("warning_amber"), QColor::fromRgb(0xEA580C)};
    return {QStringLiteral("videocam"), {}};
}

QDateTime weekStart(const QDateTime &time)
{
    const QDate day = time.date();
    // Monday is day 1, so Thursday 5 March 2026 (day 4) goes back 3 days to 2 March. Counting in
    // days rather than seconds keeps the result at midnight across a clock change.
    return midnight(day.addDays(-(day.dayOfWeek() - 1)));
}

QList<QDate> grid(const QDate &anchor)
{
    const QDate first = weekStart(midnight(QDate(anchor.year(), anchor.month(), 1))).date();
    // Six weeks fit any month: the worst case, 31 days starting on a Sunday, takes 6 + 31 = 37
    // cells. March 2026 is such a month and runs from 23 February to 5 April.
    QList<QDate> days;
    days.reserve(42);
    for (int i = 0; i < 42; ++i)
        days << first.addDays(i);
    return days;
}

std::pair<QDateTime, QDateTime> range(CalView view, const QDate &anchor)
{
    switch (view) {
    case CalView::Month: {
        const QList<QDate> days = grid(anchor);
        // The end is the midnight after the last day, so that day is wholly inside the span.
        return {midnight(days.first()), midnight(days.last().addDays(1))};
    }
    case CalView::Week: {
        const QDate monday = weekStart(midnight(anchor)).date();
        return {midnight(monday), midnight(monday.addDays(7))};
    }
    case CalView::List:
        break;
    }
    // The list starts at the anchor itself, not at its Monday, and covers four weeks.
    return {midnight(anchor), midnight(anchor.addDays(28))};
}

std::pair<int, int> hours(const QList<CalItem> &meetings)
{
    // The meetings can widen these hours but not narrow them.
    int startHour = 8;
    int endHour = 20;
    for (const CalItem &item : meetings) {
        if (!item.isMeeting || !item.start.isValid())
            continue;
        startHour = std::min(startHour, item.start.time().hour());
        const QDateTime blockEnd = item.blockEnd();
        // An end on a later day reaches the bottom of the grid.
        const int last = blockEnd.date() > item.start.date()
            ? 24
            : blockEnd.time().hour() + (blockEnd.time().minute() > 0 ? 1 : 0);
        // A part of an hour takes the whole row: an end at 20:15 gives 21, one at exactly 20:00
        // leaves 20.
        endHour = std::max(endHour, last);
    }
    // hour() is at most 23, so the lower bound stays within 24, as std::clamp requires.
    endHour = std::clamp(endHour, startHour + 1, 24);
    return {startHour, endHour};
}

QList<CalBlock> dayBlocks(const QList<CalItem> &meetings, const QDate &day, int startHour, int endHour)
{
    // Indexes are sorted instead of the meetings, so that CalBlock::item still points into the
    // caller's list. Meetings with the same start keep their order there.
    QList<int> order;
    for (int i = 0; i < meetings.size(); ++i)
        if (meetings.at(i).start.isValid())
            order << i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return meetings.at(a).start < meetings.at(b).start; });
    QList<CalBlock> blocks;
    QList<QDateTime> laneEnds;
    QList<int> cluster; // indexes into blocks
    QDateTime clusterEnd;
    // The number of lanes is known only when a run of overlapping meetings has ended, so it is
    // written back to the run's blocks here.
    const auto closeCluster = [&] {
        for (int b : cluster)
            blocks[b].lanes = int(laneEnds.size());
        cluster.clear();
        laneEnds.clear();
        clusterEnd = {};
    };
    const int gridMinutes = (endHour - startHour) * 60;
    for (int index : order) {
        const CalItem &item = meetings.at(index);
        // For 10:00–11:00, 10:30–11:30 and 11:00–12:00 the third starts before the cluster's end
        // of 11:30 and stays in it. It takes lane 0, free since 11:00, and all three blocks get 2
        // lanes. A meeting at 12:00 would open a new cluster.
        if (!cluster.isEmpty() && item.start >= clusterEnd)
            closeCluster();
        int lane = 0;
        // Takes the first free lane; a lane that ends exactly at this start counts as free.
        while (lane < laneEnds.size() && laneEnds.at(lane) > item.start)
            ++lane;
        const QDateTime blockEnd = item.blockEnd();
        if (lane == laneEnds.size())
            laneEnds << blockEnd;
        else
            laneEnds[lane] = blockEnd;
        // Keeps the latest end, not the last one, so a long early meeting holds the cluster open
        // past shorter ones.
        if (!clusterEnd.isValid() || blockEnd > clusterEnd)
            clusterEnd = blockEnd;
        const QDateTime gridStart(day, QTime(startHour, 0));
        const int top = std::clamp(int(gridStart.secsTo(item.start) / 60), 0, gridMinutes);
        // A block that ends on another day is drawn to the bottom of the grid.
        const int bottom = blockEnd.date() == day ? int(gridStart.secsTo(blockEnd) / 60) : gridMinutes;
        CalBlock block;
        block.item = index;
        block.lane = lane;
        block.topMinutes = top;
        // On a grid from 8 to 24 (960 minutes) a meeting at 23:50 has its top at 950 and 10
        // minutes left, which are raised to 15.
        block.heightMinutes = std::clamp(bottom - top, 15, 1440);
        cluster << int(blocks.size());
        blocks << block;
    }
    // No later meeting closes the last cluster; without this call its blocks would keep the
    // default of one lane.
    closeCluster();
    return blocks;
}

QList<CalItem> visible(const QList<CalItem> &items, const QString &show)
{
    QList<CalItem> out;
    const bool meetings = show.contains(QLatin1Char('m'));
    const bool tasks = show.contains(QLatin1Char('t'));
    const bool mineOnly = show.contains(QLatin1Char('o'));
    for (const CalItem &item : items) {
        // The "o" letter narrows the tasks alone: "mto" shows all meetings and the user's own
        // tasks.
        if (item.isMeeting ? meetings : (tasks && (!mineOnly || item.mine())))
            out << item;
    }
    return out;
}

QHash<QString, QList<CalItem>> byDay(const QList<CalItem> &items)
{
    QHash<QString, QList<CalItem>> days;
    for (const CalItem &item : items) {
        if (item.isMeeting) {
            if (item.start.isValid())
                days[StandupTexts::key(item.start.date())] << item;
            continue;
        }
        const QString due = item.dueDate();
        const QDate day = QDate::fromString(due, QStringLiteral("yyyy-MM-dd"));
        // The due text itself becomes the key, so it must match the form of StandupTexts::key()
        // exactly; otherwise tasks and meetings of one day would land under different keys.
        if (day.isValid() && StandupTexts::key(day) == due)
            days[due] << item;
    }
    for (QList<CalItem> &list : days)
        std::stable_sort(list.begin(), list.end(), [](const CalItem &a, const CalItem &b) {
            if (a.isMeeting != b.isMeeting)
                return a.isMeeting;
            // Items without a start count as 0, and the stable sort leaves them in the order they
            // came in.
            const qint64 sa = a.start.isValid() ? a.start.toMSecsSinceEpoch() : 0;
            const qint64 sb = b.start.isValid() ? b.start.toMSecsSinceEpoch() : 0;
            return sa < sb;
        });
    return days;
}

QString title(CalView view, const QDate &anchor)
{
    const QStringList &genitive = StandupTexts::monthsGenitive();
    switch (view) {
    case CalView::Month: {
        // A copy, so raising its first letter leaves the shared month list as it is.
        QString month = StandupTexts::monthsNominative().at(anchor.month() - 1);
        month[0] = month.at(0).toUpper();
        return QStringLiteral("%1 %2").arg(month, QString::number(anchor.year()));
    }
    case CalView::Week: {
        const QDate monday = weekStart(midnight(anchor)).date();
        const QDate sunday = monday.addDays(6);
        return QStringLiteral("%1 %2 – %3 %4")
            .arg(QString::number(monday.day()), genitive.at(monday.month() - 1), QString::number(sunday.day()),
                 genitive.at(sunday.month() - 1));
    }
    case CalView::List:
        break;
    }
    return QStringLiteral("С %1 %2").arg(QString::number(anchor.day()), genitive.at(anchor.month() - 1));
}

QDate shifted(CalView view, const QDate &anchor, int step)
{
    // Steps from the 1st because addMonths() shortens late days: 31 January plus one month would
    // be 28 February, and the day would stay 28 from then on.
    if (view == CalView::Month)
        return QDate(anchor.year(), anchor.month(), 1).addMonths(step);
    // The list moves by one week as well, so its neighbouring four-week spans overlap by three.
    return anchor.addDays(7 * step);
}

} // namespace Calendar

CalendarState::CalendarState(QString teamId, bool listFirst, QObject *parent)
    : QObject(parent), _teamId(std::move(teamId)), _view(listFirst ? CalView::List : CalView::Month),
      _anchor(todayLocal())
{
    AppSettings *settings = AppSettings::instance();
    // Without a settings store both meetings and tasks are shown. scope() can be called here
    // because _teamId is already set.
    _show = settings ? settings->calShow(scope()) : QStringLiteral("mt");
}

QString CalendarState::scope() const
{
    return _teamId.isEmpty() ? QStringLiteral("all") : QStringLiteral("team");
}

void CalendarState::setView(CalView view)
{
    _view = view;
    // Signalled before the reload, so the view switches at once and shows the items it has until
    // the answer comes.
    Q_EMIT changed();
    detach(reload(), this, QStringLiteral("the stand-up calendar"));
}

void CalendarState::shift(int step)
{
    _anchor = Calendar::shifted(_view, _anchor, step);
    Q_EMIT changed();
    detach(reload(), this, QStringLiteral("the stand-up calendar"));
}

void CalendarState::today()
{
    _anchor = todayLocal();
    Q_EMIT changed();
    detach(reload(), this, QStringLiteral("the stand-up calendar"));
}

void CalendarState::toggle(QChar letter)
{
    // The order of the letters doesn't matter, as visible() only looks for their presence. No
    // reload is needed, because the filters apply to items already held.
    if (_show.contains(letter))
        _show.remove(letter);
    else
        _show.append(letter);
    if (AppSettings *settings = AppSettings::instance())
        detach(settings->setCalShow(scope(), _show), nullptr, QStringLiteral("the calendar filters"));
    Q_EMIT changed();
}

void CalendarState::apply(const QJsonObject &answer)
{
    // A part missing from the answer leaves its list empty rather than keeping the earlier one.
    _error.clear();
    _items.clear();
    for (const QJsonObject &item : json_read::objects(answer.value(QStringLiteral("items"))))
        _items << CalItem(item);
    _legend.clear();
    for (const QJsonObject &entry : json_read::objects(answer.value(QStringLiteral("legend"))))
        _legend << CalendarLegend::fromJson(entry);
    _palette.clear();
    for (const QJsonValue &colour : answer.value(QStringLiteral("palette")).toArray())
        _palette << json_read::text(colour);
    Q_EMIT changed();
}

QCoro::Task<void> CalendarState::reload()
{
    // The object may be gone once the wait ends, so the guard is tested before any member is read,
    // _sequence included.
    const CoGuard guard(this);
    // After two quick shifts, request 1 finds _sequence at 2 and gives way to request 2, whichever
    // answer comes first.
    const quint64 number = ++_sequence;
    const auto [from, to] = Calendar::range(_view, _anchor);
    try {
        auto asking = NolvaApi::standupCalendar(from, to, _teamId);
        const QJsonObject answer = co_await guard(asking);
        // A reply for a range a newer request replaced is dropped.
        if (!guard || number != _sequence)
            co_return;
        apply(answer);
    } catch (...) {
        // A replaced request's failure is dropped too, or its error would appear over the newer
        // range.
        if (!guard || number != _sequence)
            co_return;
        // The items stay as they were, so a failed reload adds an error without emptying the
        // calendar.
        _error = errorText(std::current_exception());
        Q_EMIT changed();
    }
}
