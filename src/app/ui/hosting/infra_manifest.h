#pragma once
// The card "Манифест выкладки", last of the dev and prod sections: the deploy
// manifest as JSON (its first lines) and, for editors, its editor.
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

class InfraState;
class QLabel;
class QPushButton;

class InfraManifestCard : public InfraCardFrame
{
public:
    explicit InfraManifestCard(InfraState *state, QWidget *parent = nullptr);

    void render();
    QCoro::Task<void> editManifest();

private:
    InfraState *_state = nullptr;
    QPushButton *_edit = nullptr;
    QLabel *_none = nullptr;
    QLabel *_panel = nullptr;
    QJsonValue _shown;
};
