#pragma once
// The teams list of the stand-ups: the user's teams with their next
// meeting, task counts and meet now, beside the calendar of all of them.
// A team opens its board; the list reloads when the board closes.
#include "ui/standups/standup_ui.h"

#include <memory>

class ErrorNotice;
class KeyedRows;
class QStackedWidget;
class StandupCalendar;
class StandupsListState;

class StandupsScreen final : public StandupPage
{
    Q_OBJECT
public:
    explicit StandupsScreen(QWidget *parent = nullptr);
    ~StandupsScreen() override;

    StandupsListState *state() const { return _state; }
    StandupColumns *columns() const { return _columns; }
    StandupCalendar *calendar() const { return _calendar; }
    void load();

private:
    void render();

    StandupsListState *_state = nullptr;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_error = nullptr;
    QLabel *_empty = nullptr;
    StandupColumns *_columns = nullptr;
    StandupCalendar *_calendar = nullptr;
    QWidget *_teams = nullptr;
    std::unique_ptr<KeyedRows> _teamRows;
};
