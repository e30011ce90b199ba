/*
 * Maps a method name to a configured QFileDialog, opens it without blocking and sends the reply
 * from the dialog's finished signal. handle() returns before the user has chosen, so whatever the
 * answer needs is captured by value.
 */
#include "pickers_channel.h"

#include <QDir>
#include <QFileDialog>

QFileDialog *PickersChannel::createDialog(const MethodCall &call)
{
    // Built before the method is known, so the unknown-method branch has to delete it again.
    auto *dialog = new QFileDialog();
    // Closing leaves the dialog alive; handle() frees it in its finished handler, and a direct
    // caller of createDialog() must delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    if (call.method == QLatin1String("pickFile")) {
        dialog->setObjectName(QStringLiteral("pickers.file"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // No folder creation when choosing a file.
        dialog->setOption(QFileDialog::ReadOnly, true);
    } else if (call.method == QLatin1String("pickDirectory")) {
        dialog->setObjectName(QStringLiteral("pickers.directory"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
    } else if (call.method == QLatin1String("pickFiles")) {
        dialog->setObjectName(QStringLiteral("pickers.files"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
    } else if (call.method == QLatin1String("saveFile")) {
        dialog->setObjectName(QStringLiteral("pickers.save"));
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        const QVariantMap args = call.argumentMap();
        // A missing key or a value that is not a string reads as empty: a title of 5 gives "", not
        // "5", and the dialog keeps its default title.
        auto text = [&args](const char *key) -> QString {
            const QVariant value = args.value(QLatin1String(key));
            return value.typeId() == QMetaType::QString ? value.toString() : QString();
        };
        if (!text("title").isEmpty())
            dialog->setWindowTitle(text("title"));
        if (!text("directory").isEmpty())
            dialog->setDirectory(text("directory"));
        if (!text("defaultSuffix").isEmpty())
            dialog->setDefaultSuffix(text("defaultSuffix"));
        dialog->selectFile(text("name"));
    } else {
        delete dialog;
        return nullptr;
    }
    return dialog;
}

void PickersChannel::handle(const MethodCall &call, const MethodReply &reply)
{
    QFileDialog *dialog = createDialog(call);
    if (!dialog) {
        reply.notImplemented();
        return;
    }
    // Worked out now because `call` is only a reference and may be gone when the dialog closes.
    const bool many = call.method == QLatin1String("pickFiles");
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply, many](int result) {
        const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        // Cancelling leaves the list empty; a lone empty path counts as no choice too. With
        // pickFiles, one chosen file is still answered as a list.
        if (chosen.isEmpty() || (chosen.size() == 1 && chosen.first().isEmpty()))
            reply.success(QVariant());
        else if (many)
            reply.success(chosen);
        else
            reply.success(QDir::toNativeSeparators(chosen.first()));
        // Deferred, since this runs inside the dialog's own signal.
        dialog->deleteLater();
    });
    dialog->open();
}
