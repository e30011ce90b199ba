#pragma once
// Starts, stops and shows the local run of one product version: a thin view
// over its VersionLaunchSession (busy text, error, run) with the start, stop
// and Docker Desktop restart actions, the count of running components and
// the product run panel of the session's run.
#include "services/local_runs/version_launch.h"
#include "ui/hosting/product_run_panel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class BusySpinner;
class QLabel;
class QPushButton;
class QVBoxLayout;

class VersionLaunchPanel : public QWidget
{
    Q_OBJECT
public:
    // The line under the product run panel for the run; "" draws none.
    using Hint = std::function<QString(ExpressRun *run)>;

    VersionLaunchPanel(VersionLaunchSession *session, VersionLaunchTarget target, QString startTitle,
                       ProductRunPanel::MovePort movePort = {}, Hint hint = {}, QWidget *parent = nullptr);

    VersionLaunchSession *session() const { return _session; }
    // Binds to another session or target: connects again only for another
    // session or a changed working-folder choice.
    void setSession(VersionLaunchSession *session, const VersionLaunchTarget &target);

    // What the panel derives from its session on each drawing.
    struct Derived
    {
        bool busy = false;
        int running = 0;
        int runnable = 0;
        bool allRunning = false;
        bool devicePending = false;
        bool onlyDevicesLeft = false;
        bool starting = false;
        bool failed = false;
    };
    static Derived derive(const VersionLaunchSession *session);
    // The start button's label in a derived state.
    static QString startLabel(const Derived &d, const QString &startTitle);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void scheduleConnect();
    QCoro::Task<void> confirmDockerRestart();

    QPointer<VersionLaunchSession> _session;
    QMetaObject::Connection _sessionConnection;
    VersionLaunchTarget _target;
    QString _startTitle;
    ProductRunPanel::MovePort _movePort;
    Hint _hint;
    bool _connectPending = false;
    bool _shownOnce = false;

    QPushButton *_start = nullptr;
    BusySpinner *_ring = nullptr;
    QLabel *_devicesLeft = nullptr;
    QLabel *_allRunning = nullptr;
    QPushButton *_stop = nullptr;
    QLabel *_stage = nullptr;
    QLabel *_error = nullptr;
    QWidget *_docker = nullptr;
    QPushButton *_dockerButton = nullptr;
    QLabel *_count = nullptr;
    QLabel *_cannotStart = nullptr;
    QVBoxLayout *_runSlot = nullptr;
    ProductRunPanel *_runPanel = nullptr;
    QLabel *_hintLine = nullptr;
};
