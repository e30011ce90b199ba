#pragma once
// "Process console": a modal dialog that starts one child process, shows
// its combined output live and tells whether it ended well. The output view
// is refreshed at most 20 times a second however fast the process prints,
// and holds only the console's bounded tail. Closing the dialog, for any
// reason, ends the process's whole tree when it still runs.
#include "services/process_console/console_process.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <chrono>

class ClockTimer;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ProcessConsole : public QDialog
{
    Q_OBJECT
public:
    using StartOp = ConsoleProcess::StartOp;
    static constexpr std::chrono::milliseconds refresh{50};

    ProcessConsole(QString title, StartOp start, QString hint, QWidget *parent = nullptr);
    ~ProcessConsole() override;

    // Opens the console over context and waits until it is closed: true
    // when the process had ended with exit code 0.
    static QCoro::Task<bool> show(QWidget *context, QString title, StartOp start, QString hint = {});
    static QString tail(const QString &text) { return ConsoleProcess::tail(text); }

    ConsoleProcess *process() const { return _process; }
    QPlainTextEdit *view() const { return _view; }
    QString statusText() const;
    bool waitingShown() const;
    bool hintShown() const;
    // Times the output view was filled (for the refresh limit).
    int refreshes() const { return _refreshes; }

protected:
    void done(int result) override;

private:
    void scheduleRefresh();
    void refreshView();
    void updateState();

    ConsoleProcess *_process = nullptr;
    QString _hint;
    QLabel *_status = nullptr;
    QProgressBar *_busy = nullptr;
    QPlainTextEdit *_view = nullptr;
    QLabel *_waiting = nullptr;
    QLabel *_hintLabel = nullptr;
    QPushButton *_copy = nullptr;
    QPushButton *_stop = nullptr;
    QPushButton *_close = nullptr;
    ClockTimer *_timer = nullptr;
    bool _dirty = false;
    qsizetype _shown = 0;
    quint64 _shownTotal = 0;
    int _refreshes = 0;
    bool _closed = false;
};
