#pragma once
// The databases card of the infrastructure tab: the project's PostgreSQL
// and Redis services with their state in the open section and their
// connection string (the password masked until shown); an editor creates
// one through the card's form, changes its password, takes a dump of a
// PostgreSQL database and removes one. The form stays in the card and keeps
// what is typed into it across redraws.
#include "models/infra_records.h"
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

class KeyedRows;
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;

class InfraServicesCard final : public InfraCard
{
    Q_OBJECT
public:
    InfraServicesCard(InfraScreen *screen, QWidget *parent);
    ~InfraServicesCard() override;

    QCoro::Task<void> removeService(QString name);
    QCoro::Task<void> rotateService(QString name);

protected:
    void render() override;

private:
    QWidget *serviceRow(const HostedService &service);
    void openForm(const HostedService &record);

    std::unique_ptr<KeyedRows> _rows;
    QLabel *_none = nullptr;
    QWidget *_form = nullptr;
    QLabel *_formTitle = nullptr;
    QLabel *_sizeLabel = nullptr;
    QLineEdit *_formName = nullptr;
    QLineEdit *_formSize = nullptr;
    QCheckBox *_formFlag = nullptr;
    QPushButton *_create = nullptr;
    QWidget *_adds = nullptr;
    QPushButton *_postgres = nullptr;
    QPushButton *_redis = nullptr;
    bool _formShown = false;
};
