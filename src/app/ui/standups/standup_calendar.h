#pragma once
// The stand-up calendar: a month grid, a week with an hour grid or a 28-day
// list of the meetings and team tasks of a team (or of all the user's
// teams), with filters, a colour legend and navigation. A meeting opens
// its dialog, a task its page, a day its day dialog; the calendar reloads
// after each. Redrawn whole from its state on every change (it holds no
// input fields).
#include "services/standups/calendar_data.h"

#include <QWidget>

#include <memory>

class KeyedRows;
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
    void render();
    QWidget *month();
    QWidget *week();
    QWidget *list();
    void legendRow();
    QWidget *chip(const CalItem &item);
    QWidget *row(const CalItem &item, bool wide, std::function<void()> onClick, const QString &id);
    void open(const CalItem &item);
    void openDay(const QDate &day, const QList<CalItem> &items);
    void recolour(const QJsonObject &entry);

    CalendarState *_state = nullptr;
    bool _compact = false;
    QLabel *_title = nullptr;
    QLabel *_error = nullptr;
    QList<QPushButton *> _views;
    QPushButton *_meetings = nullptr;
    QPushButton *_tasks = nullptr;
    QPushButton *_mine = nullptr;
    QVBoxLayout *_view = nullptr;
    QVBoxLayout *_legend = nullptr;
    std::unique_ptr<KeyedRows> _legendRows;
};
