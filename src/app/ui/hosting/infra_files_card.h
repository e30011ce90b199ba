#pragma once
// The card "Файлы тома данных" of the dev and prod sections: the shown
// folder of the section's data volume with its entries, the upload into it,
// the removal of entries and each file's download control. The rows are
// built again only when the listing changes; a download's progress updates
// its control in place.
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>

#include <functional>

class BusySpinner;
class InfraState;
class QToolButton;
class QPushButton;

class InfraFilesCard : public InfraCardFrame
{
public:
    using Confirm = std::function<QCoro::Task<bool>(QString title, QString text)>;
    InfraFilesCard(InfraState *state, Confirm confirm, QWidget *parent = nullptr);

    void render();
    // Brings the download controls up to date with PodDownloads.
    void showDownloads();

    QCoro::Task<void> uploadFile();
    QCoro::Task<void> removeFile(QString name);

private:
    class Ring;
    struct Control
    {
        QPointer<QWidget> box;
        Ring *ring = nullptr;
        BusySpinner *spinner = nullptr;
        QToolButton *button = nullptr;
        QString state; // what the control shows, to touch it only on a change
    };
    QWidget *fileRow(const QJsonObject &entry);
    void showControl(const QString &path, Control &control);

    InfraState *_state = nullptr;
    Confirm _confirm;
    QPushButton *_upload = nullptr;
    QToolButton *_up = nullptr;
    class QLabel *_folder = nullptr;
    QWidget *_rows = nullptr;
    QString _shown; // the listing the rows were built from
    QHash<QString, Control> _controls;
};
