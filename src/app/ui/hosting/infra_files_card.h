#pragma once
// The card "Файлы тома данных" of the dev and prod sections: the shown
// folder of the section's data volume with its entries, the upload into it,
// the removal of entries and each file's download control. The rows are
// kept by section, folder and name and updated in place; a download's
// progress updates its control in place.
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <memory>

class BusySpinner;
class InfraState;
class KeyedRows;
class QToolButton;
class QPushButton;

class InfraFilesCard : public InfraCardFrame
{
public:
    using Confirm = std::function<QCoro::Task<bool>(QString title, QString text)>;
    InfraFilesCard(InfraState *state, Confirm confirm, QWidget *parent = nullptr);
    ~InfraFilesCard() override;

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
    QWidget *fileRow(const QString &name, bool folder);
    void showControl(const QString &path, Control &control);

    InfraState *_state = nullptr;
    Confirm _confirm;
    QPushButton *_upload = nullptr;
    QToolButton *_up = nullptr;
    class QLabel *_folder = nullptr;
    QWidget *_rows = nullptr;
    std::unique_ptr<KeyedRows> _list;
    QHash<QString, Control> _controls;
};
