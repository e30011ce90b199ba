#pragma once
// The components card of the infrastructure tab: one row per component of
// the project with its source, port, resources, variables and the host of
// the open section; an editor may add, change and remove components through
// the component editor ("component-edit"). Add, change and remove are
// offered only while no save of the list runs.
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

class KeyedRows;
class QPushButton;

class InfraComponentsCard final : public InfraCard
{
    Q_OBJECT
public:
    InfraComponentsCard(InfraScreen *screen, QWidget *parent);
    ~InfraComponentsCard() override;

    // Opens the editor for the component at `index`; -1 makes a new one.
    QCoro::Task<void> editComponent(int index);
    QCoro::Task<void> removeComponent(int index);

protected:
    void render() override;

private:
    QWidget *componentRow(const QString &name, int repeat, bool canEdit);
    // The place of the component of that name (the repeat-th of them) in the list now; -1 when gone.
    int indexOf(const QString &name, int repeat) const;

    QPushButton *_add = nullptr;
    // Rows kept by component.
    std::unique_ptr<KeyedRows> _rows;
};
