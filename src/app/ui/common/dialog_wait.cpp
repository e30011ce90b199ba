/*
 * Turns the end of a dialog into the result of a coroutine. The two signal handlers and the
 * awaiter share one Waiting record, kept alive by shared pointers, and whichever signal comes
 * first fills it through finish. The coroutine reads the result from that record, not from the
 * dialog.
 */
#include "ui/common/dialog_wait.h"

#include "ui/common/dialog_size.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace {

struct Waiting
{
    std::coroutine_handle<> handle;
    bool ended = false;
    DialogEnd end;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;
};

// Resumes the waiting coroutine on the next turn of the loop, never inside
// the dialog's own emission or destructor.
void finish(const std::shared_ptr<Waiting> &state, DialogEnd end)
{
    if (state->ended)
        return;
    state->ended = true;
    state->end = end;
    QObject::disconnect(state->finished);
    QObject::disconnect(state->destroyed);
    // The handle is still empty when the dialog ends inside open, before the coroutine suspends.
    // Nothing is queued then, and await_ready sees `ended` and goes straight on.
    if (std::coroutine_handle<> handle = state->handle)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

struct Awaiter
{
    std::shared_ptr<Waiting> state;
    bool await_ready() const noexcept { return state->ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->handle = handle; }
    DialogEnd await_resume() const noexcept { return state->end; }
};

} // namespace

QCoro::Task<DialogEnd> awaitDialog(QDialog *dialog, std::function<void(QDialog *dialog, int code)> read)
{
    auto state = std::make_shared<Waiting>();
    if (!dialog)
        co_return DialogEnd{QDialog::Rejected, true};
    QDialog *watched = dialog;
    state->finished
        = QObject::connect(dialog, &QDialog::finished, QCoreApplication::instance(), [state, watched, read](int code) {
              if (state->ended)
                  return;
              // Runs before finish, while the dialog is still inside its own signal and can be
              // read.
              if (read)
                  read(watched, code);
              finish(state, DialogEnd{code, false});
          });
    state->destroyed = QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(), [state] {
        finish(state, DialogEnd{QDialog::Rejected, true});
    });
    // Its size is what it prefers, capped to its screen.
    DialogSize::open(dialog);
    // Both signals were connected before open, so an end during opening is already recorded here.
    Awaiter awaiter{state};
    const DialogEnd end = co_await awaiter;
    co_return end;
}
