#pragma once
// "Запуск локально": the dialog in which the run recipe of one component is
// checked, edited and stored on the service for the whole project. Shows
// the recipe as a form for its kind, checks the required programs and the
// devices on the spot, can detect the recipe again from the folder or ask
// the service's model for one. Built once; a change of kind or a check
// shows and hides its rows in place.
#include "models/project.h"
#include "services/local_runs/local_run.h"
#include "services/local_runs/run_plan.h"
#include "services/local_runs/run_recipe_view_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

struct LocalRunWizardResult
{
    RunPlan plan;       // as the service stored it
    bool start = false; // "Сохранить и запустить"
};

class LocalRunWizard : public QDialog
{
    Q_OBJECT
public:
    LocalRunWizard(QString name, RunPlan plan, QString path, QString kind, Project project, QString dir,
                   QStringList services, QWidget *parent = nullptr);
    ~LocalRunWizard() override;

    // The recipe the form holds now.
    RunPlan collect() const;
    RunPlan plan() const { return _plan; }
    QString backend() const { return _backend; }
    bool busy() const { return _state->busy(); }
    QString error() const { return _state->error(); }
    RunRecipeViewState *state() const { return _state; }
    // The tool check and the device search are both in.
    bool checked() const { return _toolsChecked && _devicesChecked; }
    QList<RunDevice> devices() const { return _devices; }
    QStringList missing() const { return _missing; }
    std::optional<LocalRunWizardResult> result() const { return _result; }

    // What the form shows first, by the recipe's source.
    static QString originText(const RunPlan &plan, const QString &path);
    static QString installHint(const QString &program);

private:
    void build();
    void load(const RunPlan &plan);
    void refresh();
    void render();
    void renderDevices();
    void renderTools();
    // The state's busy mark and failure on the buttons and the error line.
    void showState();
    void chooseKind(const QString &kind);
    QCoro::Task<void> save(bool start);
    QCoro::Task<void> askAi();
    QCoro::Task<void> check(RunPlan plan, quint64 generation);

    QString _name;
    RunPlan _plan;
    QString _path;
    QString _kind;
    Project _project;
    QString _dir;
    QStringList _services;
    QString _backend;
    QList<RunDevice> _devices;
    QStringList _missing;
    bool _toolsChecked = false;
    bool _devicesChecked = false;
    RunRecipeViewState *_state = nullptr;
    quint64 _generation = 0;
    std::optional<LocalRunWizardResult> _result;

    QLabel *_origin = nullptr;
    QLabel *_host = nullptr;
    QComboBox *_kindChoice = nullptr;
    QWidget *_form = nullptr;
    QWidget *_composeRow = nullptr;
    QWidget *_dockerfileRow = nullptr;
    QWidget *_contextRow = nullptr;
    QWidget *_runRow = nullptr;
    QWidget *_deviceRow = nullptr;
    QWidget *_portRow = nullptr;
    QWidget *_urlRow = nullptr;
    QWidget *_backendRow = nullptr;
    QWidget *_backendVarRow = nullptr;
    QLineEdit *_cwd = nullptr;
    QLineEdit *_composeFile = nullptr;
    QLineEdit *_dockerfile = nullptr;
    QLineEdit *_context = nullptr;
    QPlainTextEdit *_prepare = nullptr;
    QLineEdit *_run = nullptr;
    QLineEdit *_device = nullptr;
    QProgressBar *_devicesBusy = nullptr;
    QLabel *_noDevices = nullptr;
    QWidget *_chips = nullptr;
    QLineEdit *_port = nullptr;
    QLineEdit *_url = nullptr;
    QPlainTextEdit *_env = nullptr;
    QComboBox *_backendChoice = nullptr;
    QLineEdit *_backendVar = nullptr;
    QLineEdit *_requires = nullptr;
    QProgressBar *_toolsBusy = nullptr;
    QLabel *_toolsOk = nullptr;
    QWidget *_toolLines = nullptr;
    QVBoxLayout *_toolColumn = nullptr;
    QLabel *_note = nullptr;
    QLabel *_errorLabel = nullptr;
    QPushButton *_redetect = nullptr;
    QPushButton *_ask = nullptr;
    QPushButton *_check = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_saveStart = nullptr;
};

// Opens the wizard over context and waits until it closes: nothing when the
// user cancelled.
QCoro::Task<std::optional<LocalRunWizardResult>> showLocalRunWizard(QWidget *context, QString name, RunPlan plan,
                                                                    QString path, QString kind, Project project,
                                                                    QString dir, QStringList services);
