#pragma once
// Qt's own file and folder choosers show a file's date with the system's
// locale and name a folder's type with a text Qt's Russian translations
// lack: every chooser of the program shows both as the rest of the program
// does, with the default (Russian) locale.
#include <QIdentityProxyModel>

class QFileDialog;

class FileDialogFormats : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Every file dialog the application shows from now on gets the formats
    // as it is shown. GUI thread only; again is harmless.
    static void install();
    // One dialog.
    static void apply(QFileDialog *dialog);
};
