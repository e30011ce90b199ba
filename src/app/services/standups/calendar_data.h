#pragma once
// The stand-up calendar's data: the range a view shows, the request for it,
// the items, the filters and the geometry of the week view's blocks. The
// calendar widget renders it. A reply for a range that a newer request
// has replaced is dropped. GUI thread only.
#include "models/standup_records.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

enum class CalView { Month, Week, List };

// A meeting or a task of the calendar, read from the service's item.
struct CalItem
{
    bool isMeeting = false; // "kind" is "meeting"
    QDateTime start;        // local; invalid when missing or unparsable
    QDateTime end;

    explicit CalItem(const QJsonObject &item = {});

    QString id() const;
    QString title() const;
    QString status() const;
    bool done() const;
    bool hasVideo() const;
    bool mine() const;
    QColor color() const;
    // Meeting: its projects' names, else its team's name. Task: assignee · project.
    QString subtitle() const;
    // The tool tip's lines.
    QString hint() const;
    // The later of the end (or the start) and the start plus 30 minutes;
    // invalid without a start.
    QDateTime blockEnd() const;
    // The task's due day as the service wrote it; empty when absent.
    QString dueDate() const { return _dueDate; }

private:
    QString _id;
    QString _title;
    QString _status;
    bool _hasVideo = false;
    bool _mine = false;
    QString _color;
    QString _projects; // the names, joined with ", "
    QString _team;     // its name
    QString _workgroup;
    QString _assignee;
    QString _project;
    QString _dueDate;
    bool _late = false;
    qint64 _inRoom = 0;
};

// A meeting block of one day column of the week view.
struct CalBlock
{
    int item = 0; // index into the day's meetings
    int lane = 0;
    int lanes = 1;
    int topMinutes = 0;    // from the grid's first hour
    int heightMinutes = 0; // 15 … 1440
};

namespace Calendar {
// The icon of a meeting status by its icon-font name, and its colour
// (invalid: the default colour).
struct StatusIcon
{
    QString name;
    QColor color;
};
StatusIcon meetingIcon(const QString &status);
// Local midnight of the Monday of the date's week.
QDateTime weekStart(const QDateTime &time);
// The 42 days from the Monday on or before the 1st of the anchor's month.
QList<QDate> grid(const QDate &anchor);
// From and to (local) of a view at an anchor day.
std::pair<QDateTime, QDateTime> range(CalView view, const QDate &anchor);
// The first and last-plus-one hour of the week's grid (8 and 20 at least).
std::pair<int, int> hours(const QList<CalItem> &meetings);
// The lanes and geometry of one day's meetings (sorted by start) on a
// grid from `startHour` to `endHour`.
QList<CalBlock> dayBlocks(const QList<CalItem> &meetings, const QDate &day, int startHour, int endHour);
// The items shown by the filter letters ("m" meetings, "t" tasks, "o" only mine).
QList<CalItem> visible(const QList<CalItem> &items, const QString &show);
// Items by day key: meetings by their start's day, tasks by their
// "due_date" text; meetings first, each kind by start.
QHash<QString, QList<CalItem>> byDay(const QList<CalItem> &items);
// "Март 2026", "2 марта – 8 марта", "С 5 марта".
QString title(CalView view, const QDate &anchor);
// The anchor one step back (-1) or forward (+1).
QDate shifted(CalView view, const QDate &anchor, int step);
} // namespace Calendar

class CalendarState final : public QObject
{
    Q_OBJECT
public:
    // `teamId` empty: all the user's teams. `listFirst`: open in the list view.
    CalendarState(QString teamId, bool listFirst, QObject *parent = nullptr);

    QString teamId() const { return _teamId; }
    CalView view() const { return _view; }
    QDate anchor() const { return _anchor; }
    QList<CalItem> items() const { return _items; }
    QList<CalendarLegend> legend() const { return _legend; }
    QStringList palette() const { return _palette; }
    QString error() const { return _error; }
    QString show() const { return _show; }
    // "team" with a team, else "all".
    QString scope() const;

    // Each of these changes the state and reloads.
    void setView(CalView view);
    void shift(int step);
    void today();
    // Switches a filter letter and stores the filters.
    void toggle(QChar letter);

    QCoro::Task<void> reload();
    // Takes a calendar answer: its items, legend and palette; clears the error.
    void apply(const QJsonObject &answer);

    QList<CalItem> visibleItems() const { return Calendar::visible(_items, _show); }

Q_SIGNALS:
    void changed();

private:
    QString _teamId;
    CalView _view;
    QDate _anchor;
    QList<CalItem> _items;
    QList<CalendarLegend> _legend;
    QStringList _palette;
    QString _error;
    QString _show;
    quint64 _sequence = 0;
};
