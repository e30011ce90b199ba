#pragma once
// The stand-up calendar: a month grid, a week with an hour grid or a 28-day
// list of the meetings and team tasks of a team (or of all the user's
// teams), with filters, a colour legend and navigation. A meeting opens
// its dialog, a task its page, a day its day dialog; the calendar reloads
// after each. Built once and updated in place from its state on every
// change: each view is built when first shown, the month's 42 day cells
// stay and are labelled anew, and chips, blocks, rows and the legend are
// kept by key.
#include "services/standups/calendar_data.h"
#include "ui/common/keyed_rows.h"

#include <QWidget>

#include <memory>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

class StandupCalendar final : public QWidget
{
    Q_OBJECT
public:
    // `teamId` empty: all the user's teams. `compact`: the team board's
    // smaller form, opening in the list view.
    StandupCalendar(const QString &teamId, bool compact, QWidget *parent = nullptr);
    ~StandupCalendar() override;

    CalendarState *state() const { return _state; }
    void reload();

private:
    struct MonthCell;
    struct WeekDay;
    void render();
    QWidget *month();
    QWidget *week();
    QWidget *list();
    void updateMonth();
    void updateWeek();
    void updateList();
    void legendRow();
    KeyedRows::Row chipRow(const CalItem &item);
    QWidget *row(const CalItem &item, bool wide, std::function<void()> onClick, const QString &id);
    void open(const CalItem &item);
    void openDay(const QDate &day, const QList<CalItem> &items);
    void recolour(const CalendarLegend &entry);

    CalendarState *_state = nullptr;
    bool _compact = false;
    QLabel *_title = nullptr;
    QLabel *_error = nullptr;
    QList<QPushButton *> _views;
    QPushButton *_meetings = nullptr;
    QPushButton *_tasks = nullptr;
    QPushButton *_mine = nullptr;
    QVBoxLayout *_view = nullptr;
    QWidget *_month = nullptr;
    QWidget *_week = nullptr;
    QWidget *_list = nullptr;
    std::vector<MonthCell> _cells;
    std::vector<WeekDay> _days;
    QWidget *_hoursBox = nullptr;
    std::unique_ptr<KeyedRows> _hours;
    std::unique_ptr<KeyedRows> _listRows;
    QVBoxLayout *_legend = nullptr;
    std::unique_ptr<KeyedRows> _legendRows;
};
