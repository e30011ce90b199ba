#pragma once
// Awaiting a dialog without a nested event loop. The dialog may be deleted
// at any time (by its parent, by WA_DeleteOnClose, by the user closing the
// window): the waiting coroutine then resumes with `deleted` set and never
// touches it. What the caller needs from the dialog is read by `read` at
// the moment it finishes, while it certainly still exists.
#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>

struct DialogEnd
{
    int code = QDialog::Rejected; // the result the dialog finished with
    bool deleted = false;         // the dialog went away before it finished
};

// Opens `dialog` (window-modal, QDialog::open; its size capped to its
// screen, DialogSize::fit) and waits until it finishes
// or is deleted. The dialog is not deleted here; a finished dialog with
// WA_DeleteOnClose deletes itself.
QCoro::Task<DialogEnd> awaitDialog(QDialog *dialog, std::function<void(QDialog *dialog, int code)> read = {});
