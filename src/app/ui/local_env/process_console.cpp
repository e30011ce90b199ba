/*
 * Shows a child process's output in a modal dialog and turns its exit code into the dialog's
 * result. ConsoleProcess signals new output, which scheduleRefresh() gathers into timed calls of
 * refreshView(); its finish triggers a last refresh and updateState(). Closing goes through
 * done(), which stops the timer and closes the process before the dialog ends. The static show()
 * wraps all this in one awaitable call.
 */
#include "ui/local_env/process_console.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

// The process is started by the constructor itself, as its last step. The signals are connected
// and the running state is drawn before begin(), so output or a failure that arrives at once isn't
// missed.
ProcessConsole::ProcessConsole(QString title, StartOp start, QString hint, QWidget *parent)
    : QDialog(parent), _hint(std::move(hint))
{
    setObjectName("dialog/process-console");
    setWindowTitle(title);
    setModal(true);
    TelemetryWatch::nameDialog(this, QStringLiteral("process-console"));

    auto *column = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    auto *titleLabel = build::label(title, TextStyle::TitleMedium);
    titleLabel->setObjectName("console.title");
    head->addWidget(titleLabel);
    _busy = new QProgressBar(this);
    _busy->setObjectName("console.busy");
    // An empty range makes the bar an endless busy indicator, as there is no progress to measure.
    _busy->setRange(0, 0);
    _busy->setFixedSize(48, 6);
    _busy->setTextVisible(false);
    head->addWidget(_busy);
    _status = build::label(QString(), TextStyle::BodyMedium);
    _status->setObjectName("console.status");
    head->addWidget(_status);
    head->addStretch(1);
    column->addLayout(head);

    _view = new QPlainTextEdit(this);
    _view->setObjectName("console.output");
    _view->setReadOnly(true);
    // Without this each appended piece of output would be kept a second time in the undo history.
    _view->setUndoRedoEnabled(false);
    _view->setLineWrapMode(QPlainTextEdit::NoWrap);
    _view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = build::monoFont(12);
    mono.setPointSizeF(11.5);
    _view->setFont(mono);
    _view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #10161F; color: #FFFFFF; border-radius: 8px; }"));
    column->addWidget(_view, 1);
    _waiting = build::label(QStringLiteral("Ожидание вывода…"), TextStyle::BodySmall, NolvaTokens::grey());
    _waiting->setObjectName("console.waiting");
    column->addWidget(_waiting);
    _hintLabel = build::label(_hint, TextStyle::BodySmall, NolvaTokens::grey(), true);
    _hintLabel->setObjectName("console.hint");
    _hintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_hintLabel);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _copy = build::button(build::Button::Text, QStringLiteral("Скопировать"), QStringLiteral("console.copy"),
                          QStringLiteral("content_copy"));
    _stop = build::button(build::Button::Outlined, QStringLiteral("Остановить"), QStringLiteral("console.stop"),
                          QStringLiteral("stop"));
    _close
        = build::button(build::Button::Filled, QStringLiteral("Закрыть и прервать"), QStringLiteral("console.close"));
    actions->addWidget(_copy);
    actions->addWidget(_stop);
    actions->addWidget(_close);
    column->addLayout(actions);
    // 780 x 460 of output where the screen has room.
    DialogSize::fit(this, DialogSize::withBody(this, _view, QSize(780, 460)));

    _process = new ConsoleProcess(std::move(start), this);
    _timer = new ClockTimer(this);
    _timer->setSingleShot(true);
    _timer->setInterval(refresh);
    connect(_timer, &ClockTimer::timeout, this, &ProcessConsole::refreshView);
    connect(_process, &ConsoleProcess::appended, this, &ProcessConsole::scheduleRefresh);
    // Refreshes directly instead of waiting for the timer, so the last output is in the view when
    // the status changes.
    connect(_process, &ConsoleProcess::finished, this, [this] {
        refreshView();
        updateState();
    });
    connect(_copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(_process ? _process->output() : QString()); });
    connect(_stop, &QPushButton::clicked, this, [this] {
        if (_process)
            _process->stop();
    });
    // The exit code is an optional, and an empty one doesn't equal 0, so closing a running process
    // gives Rejected.
    connect(_close, &QPushButton::clicked, this,
            [this] { done(_process && _process->exitCode() == 0 ? Accepted : Rejected); });
    updateState();
    _process->begin();
}

// Covers a dialog destroyed without done(), for example together with its parent. After a normal
// close this is a second close() on the same process, which is still alive here because child
// objects are deleted later.
ProcessConsole::~ProcessConsole()
{
    if (_process)
        _process->close();
}

QString ProcessConsole::statusText() const
{
    return _status->text();
}

// Uses isHidden() because isVisible() would also be false whenever the dialog itself isn't on
// screen.
bool ProcessConsole::waitingShown() const
{
    return !_waiting->isHidden();
}

bool ProcessConsole::hintShown() const
{
    return !_hintLabel->isHidden();
}

// A running timer is left alone, so everything printed within its 50 ms lands in one refresh.
// Restarting it on each piece would hold the view back for as long as the process keeps printing.
void ProcessConsole::scheduleRefresh()
{
    _dirty = true;
    if (!_timer->isActive())
        _timer->start();
}

void ProcessConsole::refreshView()
{
    if (_closed || !_process)
        return;
    _dirty = false;
    const QString &out = _process->output();
    const quint64 total = _process->appendedChars();
    // The size alone isn't enough: once the bounded tail is full, new text pushes out old text and
    // the length can stay the same while the total grows.
    if (total == _shownTotal && out.size() == _shown)
        return;
    ++_refreshes;
    QScrollBar *bar = _view->verticalScrollBar();
    // Appending is right only if nothing was cut from the front, that is, if the text grew by
    // exactly what was printed. From 100 to 130 characters with the total up by 30, the last 30
    // are appended. At a steady 1000 with the total up by 200, 200 differs from 0 and the whole
    // text is replaced.
    const bool added = out.size() >= _shown && total - _shownTotal == quint64(out.size() - _shown);
    if (added && _shown > 0) {
        // A cursor separate from the view's own, so the insertion doesn't replace text the user
        // has selected.
        QTextCursor cursor(_view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(out.mid(_shown));
    } else {
        _view->setPlainText(out);
    }
    _shown = out.size();
    _shownTotal = total;
    _waiting->setVisible(out.isEmpty());
    // The view follows the end after the next frame.
    QPointer<QScrollBar> follow(bar);
    // The maximum is read inside the callback, when the scroll range can include the new lines.
    // The QPointer covers a scroll bar deleted before then.
    Clock::singleShot(std::chrono::milliseconds(0), this, [follow] {
        if (follow)
            follow->setValue(follow->maximum());
    });
}

// Derives the whole look from the exit code: none means running, 0 success, anything else an error
// shown with its number.
void ProcessConsole::updateState()
{
    const std::optional<int> code = _process ? _process->exitCode() : std::nullopt;
    const bool running = !code.has_value();
    _busy->setVisible(running);
    _stop->setVisible(running);
    _close->setText(running ? QStringLiteral("Закрыть и прервать") : QStringLiteral("Закрыть"));
    if (running) {
        _status->setText(QStringLiteral("выполняется"));
        _status->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::grey())));
    } else if (*code == 0) {
        _status->setText(QStringLiteral("готово"));
        _status->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::green())));
    } else {
        _status->setText(QStringLiteral("ошибка, код ") + QString::number(*code));
        _status->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
    }
    // False for an empty optional too, so the hint appears only after success and only if there is
    // one.
    _hintLabel->setVisible(code == 0 && !_hint.isEmpty());
    _waiting->setVisible(!_process || _process->output().isEmpty());
}

// The buttons, Escape and the window's close control all end here. _closed is set before the
// process is closed, so a signal it sends meanwhile can't refresh the view, and a repeated call
// skips the cleanup.
void ProcessConsole::done(int result)
{
    if (!_closed) {
        _closed = true;
        _timer->stop();
        if (_process)
            _process->close();
    }
    QDialog::done(result);
}

QCoro::Task<bool> ProcessConsole::show(QWidget *context, QString title, StartOp start, QString hint)
{
    auto *console = new ProcessConsole(std::move(title), std::move(start), std::move(hint), context);
    // The dialog deletes itself on closing, so the pointer isn't used after the await; the
    // callback takes the result while the dialog still exists.
    console->setAttribute(Qt::WA_DeleteOnClose);
    bool ok = false;
    // Capturing ok by reference works because the coroutine's frame stays alive, suspended, until
    // the wait is over.
    auto waiting = awaitDialog(console, [&ok](QDialog *dialog, int code) {
        auto *c = static_cast<ProcessConsole *>(dialog);
        ok = code == QDialog::Accepted && c->process() && c->process()->exitCode() == 0;
    });
    co_await std::move(waiting);
    co_return ok;
}
