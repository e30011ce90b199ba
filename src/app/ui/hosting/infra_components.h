#pragma once
// The components card of the infrastructure tab: one row per component of
// the project with its source, port, resources, variables and the host of
// the open section; an editor may add, change and remove components through
// the component editor ("component-edit"). Add, change and remove are
// offered only while no save of the list runs.
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>
#include <QList>

class QAbstractButton;
class QPushButton;

class InfraComponentsCard final : public InfraCard
{
    Q_OBJECT
public:
    InfraComponentsCard(InfraScreen *screen, QWidget *parent);

    // Opens the editor for the component at `index`; -1 makes a new one.
    QCoro::Task<void> editComponent(int index);
    QCoro::Task<void> removeComponent(int index);

protected:
    void render() override;

private:
    QWidget *componentRow(int index, const QJsonObject &component, const QString &domain);

    QPushButton *_add = nullptr;
    QList<QAbstractButton *> _listControls;
};
