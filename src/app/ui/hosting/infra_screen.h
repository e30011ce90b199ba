#pragma once
// The "Инфраструктура" tab: a header with the section switch ("локально",
// dev, prod with their unseen-error badges) and the refresh; the local
// section embeds LocalEnvPanel, dev and prod show the cards of the project's
// hosted environments. Draws InfraState and calls it; built once, updated in
// place (the cards' rows are keyed: a row keeps its widgets while its key
// stays).
#include "services/hosting/infra_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class BusySpinner;
class InfraFilesCard;
class InfraManifestCard;
class InfraRepositoryCard;
class KeyedRows;
class LocalEnvPanel;
class QAbstractButton;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class InfraScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    explicit InfraScreen(const ProjectTabContext &context, QWidget *parent = nullptr);
    ~InfraScreen() override;

    InfraState *state() const { return _state; }
    LocalEnvPanel *localPanel() const { return _local; }
    void projectCall(const QString &op, const QJsonObject &args) override;

    // The component's log dialog, opened from an error row.
    QDialog *showComponentLog(const QString &environment, const QString &component);
    // The confirmation of the cards: true only for "Продолжить".
    QCoro::Task<bool> confirm(QString title, QString text);
    // The job editor for a declared job (none: a new one).
    QCoro::Task<void> editJob(std::optional<InfraState::JobRef> job);
    // The run as the service sent it.
    QCoro::Task<void> openConsole(JobRun run);

private:
    class Frame;
    class ErrorList;

    void render();
    void renderHeader();
    void renderEnvironments();
    void renderErrors();
    void renderBuilds();
    void renderJobs();
    QCoro::Task<void> removeJob(InfraState::JobRef job);
    QCoro::Task<void> startJob(QString name);
    QCoro::Task<void> stopJob(JobRun run);
    QWidget *errorRow(const QString &group, const ServerError &error, QWidget *parent);
    QWidget *buildRow(const QString &name, bool numbered, const QString &ci);
    QWidget *jobRow(const QString &name, int repeat, bool canEdit);
    QWidget *runRow(bool stoppable);
    void refresh();

    Project _project;
    InfraState *_state = nullptr;
    QString _reported;
    QStackedWidget *_pages = nullptr;
    BusySpinner *_spinner = nullptr;
    QMap<QString, QToolButton *> _segments;
    QMap<QString, QLabel *> _badges;
    QLabel *_error = nullptr;
    QLabel *_note = nullptr;
    QStackedWidget *_sections = nullptr;
    QVBoxLayout *_localColumn = nullptr;
    LocalEnvPanel *_local = nullptr;
    Frame *_envCard = nullptr;
    QPushButton *_provision = nullptr;
    Frame *_errorsCard = nullptr;
    Frame *_buildsCard = nullptr;
    QPushButton *_runBuild = nullptr;
    BusySpinner *_runRing = nullptr;
    Frame *_jobsCard = nullptr;
    QPushButton *_addJob = nullptr;
    InfraFilesCard *_filesCard = nullptr;
    InfraRepositoryCard *_repoCard = nullptr;
    InfraManifestCard *_manifestCard = nullptr;
    // The card bodies' rows, kept by key between state changes.
    std::unique_ptr<KeyedRows> _envRows;
    std::unique_ptr<KeyedRows> _errorRows;
    std::unique_ptr<KeyedRows> _buildRows;
    std::unique_ptr<KeyedRows> _jobRows;
};
