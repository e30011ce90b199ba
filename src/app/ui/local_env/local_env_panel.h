#pragma once
// "Локальное окружение": whether this computer is ready to run the project
// and the project's local development environment — the environment and
// dependencies cards, the local run card (filled by the local runs) and the
// resource cards (builds, components, jobs, databases, data files). It
// shows a LocalEnvState and gives it the windows it needs: the process
// console, the missing-Dockerfile dialog and the reset confirmation.
#include "core/workplace_check.h"
#include "models/project.h"
#include "services/local_env/local_env_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class KeyedRows;
class QVBoxLayout;

class LocalEnvPanel : public QWidget
{
    Q_OBJECT
public:
    // The local run card: (project, folder, what it takes of the
    // description, change callback: the reload, awaited). The card is made
    // once per folder and kept across redraws; a new description reaches it
    // through its "environment" property.
    using RunCardFactory
        = std::function<QWidget *(const Project &project, const QString &folder, const RunEnvironment &environment,
                                  std::function<QCoro::Task<void>()> changed, QWidget *parent)>;

    explicit LocalEnvPanel(const Project &project, QWidget *parent = nullptr);
    ~LocalEnvPanel() override;

    // Loads everything again (the infrastructure screen's refresh button).
    void reload();
    LocalEnvState *state() const { return _state; }

    // Filled by the local runs; without it the card is left out.
    static void setRunCardFactory(RunCardFactory factory);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<bool> showConsole(QString title, LocalEnvState::StartOp start, QString hint);
    QCoro::Task<bool> askStarter(MissingDockerfile component);
    QCoro::Task<bool> confirmReset(QString name);
    QCoro::Task<void> reloadState();
    void scheduleRender();
    void render();
    QWidget *environmentCard();
    QWidget *dependenciesCard();
    QWidget *resourceCard(const EnvCard &card);
    QWidget *row(const QString &cardId, const EnvRow &row);
    // What decides a card's parts; the rest is brought up to date in place.
    QByteArray environmentShape() const;
    static QByteArray resourceShape(const EnvCard &card);
    static QString envRowState(const EnvRow &row);
    void updateEnvironmentCard(QWidget *card);
    void updateDependenciesCard(QWidget *card);
    void updateResourceCard(QWidget *card, const QString &id);
    void runAction(const QString &cardId, const QString &rowTitle, const QString &actionId);
    QWidget *stateRow(const QString &id, const QString &label, bool ok, const QString &text, bool warning = false);
    QWidget *banner(const QString &id, const QString &text, const QColor &color);
    QWidget *cardFrame(const QString &id, const QString &title, const QString &description, QWidget *trailing,
                       QWidget *body);

    Project _project;
    LocalEnvState *_state = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_column = nullptr; // the cards
    std::unique_ptr<KeyedRows> _rows;
    std::unique_ptr<KeyedRows> _checkRows; // in the dependencies card
    QPointer<QWidget> _runCard;
    bool _renderQueued = false;
    bool _opened = false;
};
