#pragma once
// The log of one job run as it streams: the run's name and environment with
// a small indicator while the log goes on, the log in a dark panel
// ("Ожидание вывода…" while empty), "Скопировать" and "Закрыть". Closing it
// ends the log request.
#include "models/infra_records.h"

#include <QDialog>
#include <QString>

class BusySpinner;
class ClockTimer;
class JobConsoleState;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

class JobConsole : public QDialog
{
    Q_OBJECT
public:
    JobConsole(const QString &project, const JobRun &run, QWidget *parent = nullptr);
    ~JobConsole() override;

    JobConsoleState *state() const { return _state; }

protected:
    void done(int result) override;

private:
    void render();
    // A flood of pieces is drawn at most once a frame; the end at once.
    void scheduleRender();

    JobConsoleState *_state = nullptr;
    QLabel *_title = nullptr;
    BusySpinner *_spinner = nullptr;
    QStackedWidget *_pages = nullptr;
    QPlainTextEdit *_log = nullptr;
    qsizetype _shown = 0; // characters of the log already in the view
    ClockTimer *_frame = nullptr;
    bool _pending = false;
};
