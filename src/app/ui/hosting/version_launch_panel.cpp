/*
 * Shows one launch session as a start button, status lines and an embedded run panel, and passes
 * the user's start, stop and Docker restart clicks back to that session. The constructor builds
 * the fixed widgets once; setSession() then supplies the session and target, and may be called
 * again to swap either. Whenever the session signals a change, render() recomputes the whole view
 * from derive(), so the widgets hold no state of their own. Connecting to the session is put off
 * through the event loop and waits until the panel is visible.
 */
#include "ui/hosting/version_launch_panel.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/local_runs/express_run.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/launch_dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

using HostingWidgets::showText;

// Starts hidden, since its text arrives later from render(). Plain text is forced so that a stage
// or error message containing angle brackets is shown literally instead of being parsed as markup.
QLabel *line(const QString &objectName, const QColor &color = {})
{
    auto *label = build::label({}, TextStyle::BodySmall, color, true);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

} // namespace

VersionLaunchPanel::VersionLaunchPanel(VersionLaunchSession *session, VersionLaunchTarget target, QString startTitle,
                                       ProductRunPanel::MovePort movePort, Hint hint, QWidget *parent)
    : QWidget(parent), _target(std::move(target)), _startTitle(std::move(startTitle)), _movePort(std::move(movePort)),
      _hint(std::move(hint))
{
    setObjectName(QStringLiteral("run.launch-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *controls = new QWidget(this);
    auto *flow = new FlowLayout(controls, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    _ring = new BusySpinner(18, NolvaTokens::blue(), controls);
    _ring->setObjectName(QStringLiteral("run.start-all.ring"));
    _ring->hide();
    flow->addWidget(_ring);
    _start = build::button(build::Button::Filled, _startTitle, QStringLiteral("run.start-all"));
    // The handler reads the session and target at click time, so one connection keeps working
    // after setSession() swaps them.
    connect(_start, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.start-all"), [this] {
                if (_session)
                    detach(_session->start(_target), _session, QStringLiteral("version start"));
            }));
    flow->addWidget(_start);
    _devicesLeft = build::label(QStringLiteral("Осталось выбрать устройство"), TextStyle::BodyMedium);
    _devicesLeft->setObjectName(QStringLiteral("run.devices-left"));
    flow->addWidget(_devicesLeft);
    _allRunning = build::label(QStringLiteral("Всё запущено"), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold),
                               NolvaTokens::green());
    _allRunning->setObjectName(QStringLiteral("run.all-running"));
    flow->addWidget(_allRunning);
    _stop = build::button(build::Button::Text, QStringLiteral("Остановить всё"), QStringLiteral("run.stop-all"),
                          QStringLiteral("stop"));
    connect(_stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.stop-all"), [this] {
                if (_session)
                    detach(_session->stop(), _session, QStringLiteral("version stop"));
            }));
    flow->addWidget(_stop);
    column->addWidget(controls);

    _stage = line(QStringLiteral("run.stage"), NolvaTokens::blue());
    column->addWidget(_stage);
    _error = line(QStringLiteral("run.session-error"), NolvaTokens::red());
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_error);

    _docker = new QWidget(this);
    auto *docker = new QVBoxLayout(_docker);
    docker->setContentsMargins(0, 0, 0, 0);
    docker->setSpacing(6);
    docker->addWidget(build::label(QStringLiteral("Docker Desktop может быть открыт, даже если его движок завис."),
                                   TextStyle::BodySmall, {}, true));
    _dockerButton = build::button(build::Button::Outlined, QStringLiteral("Перезапустить Docker Desktop…"),
                                  QStringLiteral("run.restart-docker"), QStringLiteral("restart_alt"));
    connect(_dockerButton, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.restart-docker"), [this] {
                detach(confirmDockerRestart(), this, QStringLiteral("docker restart"));
            }));
    docker->addWidget(_dockerButton, 0, Qt::AlignLeft);
    _docker->hide();
    column->addWidget(_docker);

    _count = line(QStringLiteral("run.count"));
    column->addWidget(_count);
    _cannotStart = line(QStringLiteral("run.cannot-start"), NolvaTokens::current().muted());
    column->addWidget(_cannotStart);
    _runSlot = new QVBoxLayout;
    _runSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_runSlot);
    _hintLine = line(QStringLiteral("run.hint"), NolvaTokens::current().muted());
    column->addWidget(_hintLine);

    // Passes the panel's own target back in, so the assignment inside changes nothing. The call is
    // needed for the first signal connection, the first scheduled connect and the first render.
    setSession(session, _target);
}

void VersionLaunchPanel::setSession(VersionLaunchSession *session, const VersionLaunchTarget &target)
{
    // Must be computed before the members are overwritten below. Only a new session, a changed
    // useWorkspace or the first call leads to a reconnect; any other difference in the target is
    // stored and rendered without one.
    const bool again = session != _session || target.useWorkspace != _target.useWorkspace || !_shownOnce;
    _target = target;
    if (session != _session) {
        // Without this, the previous session's changes would go on triggering render() here.
        disconnect(_sessionConnection);
        _session = session;
        if (_session)
            _sessionConnection = connect(_session, &VersionLaunchSession::changed, this, &VersionLaunchPanel::render);
    }
    _shownOnce = true;
    if (again)
        scheduleConnect();
    render();
}

void VersionLaunchPanel::showEvent(QShowEvent *event)
{
    // Picks up a connect that was requested while the panel was hidden.
    QWidget::showEvent(event);
    if (_connectPending)
        scheduleConnect();
}

// Requests may pile up: setSession() on a hidden panel queues one call and showEvent() another.
// The first to run while the panel is visible clears the flag and connects, and the later one
// finds it cleared and returns.
void VersionLaunchPanel::scheduleConnect()
{
    _connectPending = true;
    // After the frame: a panel built and dropped in one pass binds nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Returning here leaves the flag set when the panel is hidden or has no session, so
            // the next showEvent() or qualifying setSession() tries again.
            if (!_connectPending || !isVisible() || !_session)
                return;
            _connectPending = false;
            _session->connectTo(_target);
        },
        Qt::QueuedConnection);
}

// Reduces the session to the counts and flags that render() and startLabel() need. Without a
// session the defaults are returned; with a session but no run, only its busy and error states
// count.
VersionLaunchPanel::Derived VersionLaunchPanel::derive(const VersionLaunchSession *session)
{
    Derived d;
    if (!session)
        return d;
    d.busy = session->busy();
    ExpressRun *run = session->run();
    const QList<ExpressComponent> runnable = run ? run->runnable() : QList<ExpressComponent>();
    d.runnable = int(runnable.size());
    bool everyRunningOrDevice = true;
    bool someStarting = false;
    bool someFailed = false;
    // With states running, running and needs_device, running is 2 of 3, devicePending is set and
    // everyRunningOrDevice stays true, so only devices are left. One stopped component clears
    // everyRunningOrDevice. A component that offers device choices sets devicePending even while
    // it runs.
    for (const ExpressComponent &c : runnable) {
        const QString state = run->state(c.name);
        if (state == QLatin1String("running"))
            ++d.running;
        else if (state != QLatin1String("needs_device"))
            everyRunningOrDevice = false;
        if (state == QLatin1String("starting"))
            someStarting = true;
        if (!run->deviceChoices(c.name).isEmpty() || state == QLatin1String("needs_device"))
            d.devicePending = true;
    }
    // Failures are looked for among all components, not just the runnable ones counted above.
    if (run)
        for (const ExpressComponent &c : run->components())
            if (run->state(c.name) == QLatin1String("failed"))
                someFailed = true;
    // The emptiness check matters: with nothing runnable, 0 == 0 would otherwise read as
    // everything running.
    d.allRunning = !runnable.isEmpty() && d.running == d.runnable;
    d.onlyDevicesLeft = d.devicePending && everyRunningOrDevice;
    d.starting = (run && run->anyBusy()) || someStarting;
    d.failed = !session->error().isEmpty() || (run && !run->error().isEmpty()) || someFailed;
    return d;
}

// Work in progress is tested before failure, so a retry reads as starting even while the earlier
// error is still set.
QString VersionLaunchPanel::startLabel(const Derived &d, const QString &startTitle)
{
    if (d.busy || d.starting)
        return QStringLiteral("Запуск выполняется…");
    if (d.failed)
        return QStringLiteral("Повторить запуск");
    return startTitle;
}

void VersionLaunchPanel::render()
{
    VersionLaunchSession *session = _session;
    ExpressRun *run = session ? session->run() : nullptr;
    const Derived d = derive(session);
    const bool runBusy = run && run->anyBusy();

    // Start, "devices left" and "all running" exclude one another. A busy session keeps the start
    // button in view even if all components run; otherwise it gives way once they run or wait only
    // for a device. If both of those hold, the device label wins.
    const bool startShown = d.busy || (!d.allRunning && !d.onlyDevicesLeft);
    _start->setVisible(startShown);
    _start->setEnabled(!d.busy && !d.starting && _target.canStart());
    _start->setText(startLabel(d, _startTitle));
    // A component in the starting state does not turn the ring by itself: if neither session nor
    // run is busy, the disabled button shows an hourglass instead.
    const bool ring = startShown && (d.busy || runBusy);
    _ring->setVisible(ring);
    _ring->setRunning(ring);
    bool someStarting = false;
    if (run)
        for (const ExpressComponent &c : run->runnable())
            someStarting = someStarting || run->state(c.name) == QLatin1String("starting");
    const QString icon = ring ? QString()
        : someStarting        ? QStringLiteral("hourglass_top")
                              : QStringLiteral("play_arrow");
    _start->setIcon(icon.isEmpty() ? QIcon() : MaterialIcons::icon(icon, 18, Qt::white));
    _devicesLeft->setVisible(!startShown && d.onlyDevicesLeft);
    _allRunning->setVisible(!startShown && !d.onlyDevicesLeft);
    // A pending device choice also offers stop, even when the run does not report itself as
    // running.
    _stop->setVisible(run && (run->running() || d.devicePending));
    _stop->setEnabled(!d.busy && !runBusy);

    showText(_stage, d.busy ? session->stage() : QString());
    showText(_error, session ? session->error() : QString());
    _docker->setVisible(run && run->recovery().has_value());
    _dockerButton->setEnabled(!d.busy);
    // Shown for partial progress only: 2 of 3 gives a line, while 0 of 3 and 3 of 3 give an empty
    // text.
    showText(_count,
             d.running > 0 && !d.allRunning ? QStringLiteral("Работает компонентов: %1 из %2")
                                                  .arg(QString::number(d.running), QString::number(d.runnable))
                                            : QString());
    showText(_cannotStart,
             !run && !_target.canStart()
                 ? QStringLiteral("Для локального запуска нужен сохранённый коммит или метка версии.")
                 : QString());

    // The run panel is tied to the run it was built with, so a different run, or none, discards
    // it. While the run stays the same, the panel is kept across renders.
    if (_runPanel && _runPanel->run() != run) {
        delete _runPanel;
        _runPanel = nullptr;
    }
    if (run && !_runPanel) {
        // Moving a port is for the working folder's run only, never a copy's.
        _runPanel = new ProductRunPanel(run, run->version().isEmpty() ? _movePort : ProductRunPanel::MovePort(), this);
        _runSlot->addWidget(_runPanel);
    }
    // The hint callback is optional and is called only with an existing run that has something
    // runnable.
    showText(_hintLine, run && _hint && d.runnable > 0 ? _hint(run) : QString());
}

// Asks first, then has the session restart Docker and retry. The panel can be destroyed while the
// dialog is open, which is why both waits go through the guard.
QCoro::Task<void> VersionLaunchPanel::confirmDockerRestart()
{
    const CoGuard guard(this);
    auto asking = LaunchDialogs::askDockerRestart(window());
    const bool yes = co_await guard(asking);
    // The guard is tested first because the later checks read members of a panel that may be gone.
    // An answer given after the panel was hidden or lost its session is dropped.
    if (!guard || !yes || !isVisible() || !_session)
        co_return;
    // Uses the target as it is after the answer, which may differ from the one set when the dialog
    // opened.
    auto restarting = _session->restartDockerAndRetry(_target);
    co_await guard(restarting);
}
