#pragma once
// The domains card of the infrastructure tab: the platform's domains and
// the project's own ones of every environment; a host opens in the browser
// (https, only for a valid host name). An administrator adds a domain of
// the project's own ("domain-add"), checks its DNS record and certificate
// and removes it.
#include "models/infra_records.h"
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>

#include <memory>

class KeyedRows;
class QPushButton;

class InfraDomainsCard final : public InfraCard
{
    Q_OBJECT
public:
    InfraDomainsCard(InfraScreen *screen, QWidget *parent);
    ~InfraDomainsCard() override;

    QCoro::Task<void> addDomain();
    QCoro::Task<void> removeDomain(QString host);

protected:
    void render() override;

private:
    QWidget *domainRow(const HostedDomain &domain, bool custom);

    QPushButton *_add = nullptr;
    std::unique_ptr<KeyedRows> _rows;
};
