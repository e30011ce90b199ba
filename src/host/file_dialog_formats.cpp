/*
 * Replaces the date text and the folder type text in Qt's own file dialogs. An application-wide
 * event filter sees a dialog as it is shown and puts an identity proxy over its file system model.
 * The proxy changes just those two display texts and leaves other requests to its base class.
 */
#include "file_dialog_formats.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QPointer>

namespace {

// The columns of Qt's file system model.
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

class Watcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Shown: Qt has made the dialog's own widgets by then.
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QFileDialog *>(watched))
                FileDialogFormats::apply(dialog);
        return false;
    }
};

} // namespace

QVariant FileDialogFormats::data(const QModelIndex &index, int role) const
{
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (!files || role != Qt::DisplayRole || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    // The file system model takes indexes of its own only, so the proxy's index is mapped before
    // lastModified() and isDir().
    const QModelIndex source = mapToSource(index);
    if (index.column() == kDateColumn)
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    if (index.column() == kTypeColumn && files->isDir(source))
        return QStringLiteral("Папка");
    return QIdentityProxyModel::data(index, role);
}

void FileDialogFormats::apply(QFileDialog *dialog)
{
    // A native dialog draws itself: Qt then takes no proxy.
    if (!dialog || qobject_cast<FileDialogFormats *>(dialog->proxyModel()) || !dialog->findChild<QFileSystemModel *>())
        return;
    dialog->setProxyModel(new FileDialogFormats(dialog));
}

void FileDialogFormats::install()
{
    // The watcher is the application's child: once the application is gone this reads null, and
    // install() can serve a new one.
    static QPointer<QObject> watcher;
    if (watcher || !qApp)
        return;
    watcher = new Watcher(qApp);
    qApp->installEventFilter(watcher);
}
