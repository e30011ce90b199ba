#pragma once
// The card "Репозиторий" of the dev and prod sections: whether the project
// has a repository and where it lives, its clone address, default branch and
// latest commits; the creation, the documents into "docs/", the personal git
// token or one's own access to an external repository, the mirror's state
// and the move onto the built-in git host.
#include "ui/hosting/infra_card.h"

#include <QCoro/QCoroTask>

#include <functional>

class InfraState;
class QDialog;
class QPushButton;

class InfraRepositoryCard : public InfraCardFrame
{
public:
    using Confirm = std::function<QCoro::Task<bool>(QString title, QString text)>;
    InfraRepositoryCard(InfraState *state, Confirm confirm, QWidget *parent = nullptr);

    void render();

    QCoro::Task<void> moveToBuiltIn();
    QCoro::Task<void> gitToken(QString cloneUrl);
    QCoro::Task<void> externalAccess(QString cloneUrl);

private:
    void build();
    QDialog *tokenDialog(const QString &token, const QString &command);

    InfraState *_state = nullptr;
    Confirm _confirm;
    QPushButton *_create = nullptr;
    QPushButton *_move = nullptr;
    QString _shown;
};
