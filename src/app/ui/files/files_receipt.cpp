// The files tab's receipt of the express build's code: the folder, the
// check of a branch head, and what the user is told afterwards.
#include "core/async.h"
#include "core/native_picker.h"
#include "services/files/files_screen_state.h"
#include "ui/common/snack_bar.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/files_screen.h"
#include "ui/git_access/git_access_dialogs.h"

#include <QFileInfo>

// Settles a folder first, then lets the state do the work with two callbacks for its questions,
// and turns the kind of the receipt into a notice, an offer to try again, or silence.
QCoro::Task<void> FilesScreen::receiveCode(bool chooseFolder)
{
    const CoGuard guard(this);
    if (_state->busy())
        co_return;
    QString folder = _state->syncDir();
    // The sync folder is used without asking only while it still exists as a directory;
    // chooseFolder opens the picker even then.
    if (chooseFolder || folder.isEmpty() || !QFileInfo(folder).isDir()) {
        auto pick = NativePicker::pickDirectory();
        const std::optional<QString> chosen = co_await guard(pick);
        if (!guard || !chosen || chosen->isEmpty())
            co_return;
        folder = *chosen;
    }
    // Both callbacks carry a copy of the guard, as the state may call them after the tab has gone.
    // The head question then answers false and opens no dialog.
    ConfirmHeadCommit confirm = [this, guard](QString branch, QString commit) -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        auto ask = askHeadCommit(this, branch, commit);
        co_return co_await guard(ask);
    };
    AskGitAccess access = [this, guard](QString url, QString problem) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto dialog = GitAccessDialogs::showGitAccessDialog(this, url, problem);
        co_await guard(dialog);
    };
    auto receiving = _state->receiveCode(folder, confirm, access);
    const CodeReceipt receipt = co_await guard(receiving);
    if (!guard)
        co_return;
    switch (receipt.kind) {
    case CodeReceipt::Kind::received:
    case CodeReceipt::Kind::materialsStage:
    case CodeReceipt::Kind::materialsOnly:
        showNotice(receipt.text, 4000);
        break;
    case CodeReceipt::Kind::failed: {
        // Copied out because the button is pressed after this coroutine has ended: true goes to
        // the picker, false tries the sync folder first.
        const bool again = receipt.chooseFolder;
        SnackBar::showAction(
            this, receipt.text, again ? QStringLiteral("Выбрать папку") : QStringLiteral("Повторить"),
            [this, again] { detach(receiveCode(again), this, QStringLiteral("files: receive code")); });
        break;
    }
    case CodeReceipt::Kind::accessNeeded: // asked while the tab was busy
    case CodeReceipt::Kind::declined:
    case CodeReceipt::Kind::gone:
        break;
    }
}
