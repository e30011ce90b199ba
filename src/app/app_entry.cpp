#include "app_entry.h"

#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/fd_limit.h"
#include "core/foundation_area.h"
#include "core/nolva_theme.h"
#include "core/startup.h"
#include "core/startup_trace.h"
#include "services/account/account_area.h"
#include "services/agent_jobs/agent_jobs_area.h"
#include "services/agent_runs/agent_runs_area.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agents/agents_area.h"
#include "services/ai_log/ai_log_area.h"
#include "services/ai_routing/ai_routing_area.h"
#include "services/api/network_teardown.h"
#include "services/coding/coding_area.h"
#include "services/demo_tunnels/demo_tunnels_area.h"
#include "services/documents/documents_area.h"
#include "services/express_build/express_build_area.h"
#include "services/express_coding/express_coding_area.h"
#include "services/git_sync/git_sync_area.h"
#include "services/local_data/local_data_area.h"
#include "services/local_runs/local_runs_area.h"
#include "services/ports/activity_links.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "services/settings_notices/settings_notices_area.h"
#include "services/telemetry/telemetry.h"
#include "services/telemetry/telemetry_area.h"
#include "services/voice/voice_area.h"
#include "services/workplace/workplace_area.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/ai_log/ai_log_view_area.h"
#include "ui/ai_settings/ai_settings_area.h"
#include "ui/coding/coding_screen_area.h"
#include "ui/common/material_icons.h"
#include "ui/designs/designs_area.h"
#include "ui/documents/documents_views_area.h"
#include "ui/estimate/wizard_tabs_area.h"
#include "ui/express/express_screen.h"
#include "ui/express_coding/express_actions_shell.h"
#include "ui/files/files_screen.h"
#include "ui/files/files_views_area.h"
#include "ui/hosting/hosting_area.h"
#include "ui/interviews/interviews_area.h"
#include "ui/local_env/local_env_area.h"
#include "ui/local_runs/local_runs_screens_area.h"
#include "ui/meetings/meetings_area.h"
#include "ui/mockups/mockups_area.h"
#include "ui/project/project_area.h"
#include "ui/project_admin/project_admin_screen.h"
#include "ui/promo/promo_area.h"
#include "ui/reviews/reviews_area.h"
#include "ui/root/root_window.h"
#include "ui/settings/settings_screens_area.h"
#include "ui/shell/shell_area.h"
#include "ui/standups/standups_area.h"
#include "ui/voice/voice_views_area.h"
#include "ui/wizard/wizard_area.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace {

// The root the start built, until the application's style sheet is on.
QPointer<QWidget> &startRoot()
{
    static QPointer<QWidget> root;
    return root;
}

bool &styleSheetPending()
{
    static bool pending = false;
    return pending;
}

bool &startWaiting()
{
    static bool waiting = false;
    return waiting;
}

// Only widgets with a role match the application's style sheet.
bool drawsWithStyleSheet(const QWidget *root)
{
    if (!root)
        return false;
    if (root->property("nolvaRole").isValid())
        return true;
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    return std::any_of(widgets.cbegin(), widgets.cend(),
                       [](const QWidget *w) { return w->property("nolvaRole").isValid(); });
}

void applyStyleSheet()
{
    styleSheetPending() = false;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(NolvaAppearance::installed().styleSheet());
    StartupTrace::mark("style sheet");
}

} // namespace

void AppEntry::prepare()
{
    // The font database may be used from any thread; the application's
    // end waits for the pool. The icon font and its table follow it there:
    // the first screen's icons then wait for neither.
    QThreadPool::globalInstance()->start([] {
        QFontDatabase::families();
        MaterialIcons::available();
    });
}

void AppEntry::installAreas()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Foundation (start-up steps, shortcuts, exit work).
    FoundationArea::install();
    // Service areas (agents, AI log, account, telemetry, local data, git
    // sync, AI routing, agent runs and jobs, workplace checks, demo tunnels).
    AgentsArea::install();
    TelemetryArea::install();
    AccountArea::install();
    LocalDataArea::install();
    AiLogArea::install();
    WorkplaceArea::install();
    DemoTunnelsArea::install();
    GitSyncArea::install();
    AiRoutingArea::install();
    AgentRunsArea::install();
    AgentJobsArea::install();
    AgentSetupArea::install();
    ExpressBuildArea::install();
    LocalRunsArea::install();
    CodingArea::install();
    ExpressCodingArea::install();
    DocumentsArea::install();
    SettingsNoticesArea::install();
    ActivityLinks::install();
    // Screens (telemetry watch, shell pages, project screen pages, the AI log panel, the AI settings).
    ShellArea::install();
    ProjectArea::install();
    AiLogViewArea::install();
    AiSettingsArea::install();
    LocalEnvArea::install();
    LocalRunsScreensArea::install();
    WizardTabsArea::install();
    WizardScreenArea::install();
    CodingScreenArea::install();
    ExpressActionsShellArea::install();
    ExpressScreensArea::install();
    FilesArea::install();
    FilesViewsArea::install();
    SettingsScreensArea::install();
    AgentSetupViewsArea::install();
    DocumentsViewsArea::install();
    ReviewsArea::install();
    ProjectAdminArea::install();
    HostingArea::install();
    PromoArea::install();
    MockupsArea::install();
    PrototypeBuildsArea::install();
    VoiceArea::install();
    InterviewsArea::install();
    VoiceViewsArea::install();
    MeetingsArea::install();
    DesignsArea::install();
    StandupsArea::install();
}

QCoro::Task<void> AppEntry::start()
{
    StartupTrace::mark("start");
    installAreas();
    StartupTrace::mark("areas installed");
    raiseFileLimit();
    auto settings = AppSettings::init();
    // While the credential store answers (when the start's read of it has
    // not ended yet), the icon font and the font database the first screen
    // draws with are loaded; a start that did not wait loads what its first
    // screen draws as it builds it, and the rest on first use.
    startWaiting() = true;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        QMetaObject::invokeMethod(
            app,
            [] {
                if (!startWaiting())
                    return;
                MaterialIcons::available();
                QFontMetrics(QApplication::font()).height();
                StartupTrace::mark("fonts loaded");
            },
            Qt::QueuedConnection);
    co_await std::move(settings);
    startWaiting() = false;
    StartupTrace::mark("settings open");
    auto telemetry = Telemetry::init();
    co_await std::move(telemetry);
    StartupTrace::mark("telemetry open");
    // Signed in, the project tabs come back with the first frame and may
    // start work at once: the steps (the reaping of an earlier run's agents
    // first) go before them.
    AppSettings *store = AppSettings::instance();
    if (store && !store->token().isEmpty())
        runSteps();
    co_return;
}

void AppEntry::shown()
{
    StartupTrace::mark("first paint");
    if (styleSheetPending())
        applyStyleSheet();
    runSteps();
}

void AppEntry::runSteps()
{
    static bool ran = false;
    if (ran)
        return;
    ran = true;
    Startup::runAll();
}

QWidget *AppEntry::createRoot()
{
    bool signedIn = false;
    if (AppSettings *settings = AppSettings::instance())
        signedIn = !settings->token().isEmpty();
    // The light or dark form, following the system's appearance; a change
    // while running brings the application's style sheet of the new form.
    NolvaAppearance::install(qApp);
    static QMetaObject::Connection restyling;
    if (!restyling)
        restyling = QObject::connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, qApp, [] {
            if (!styleSheetPending())
                applyStyleSheet();
        });
    auto *root = new RootWindow(signedIn);
    startRoot() = root;
    StartupTrace::mark("root built");
    return root;
}

void AppEntry::rootPlaced()
{
    // The application's style sheet goes on once the root is in the window:
    // set before it is built, each wrapper around the first page would
    // restyle the whole page again as it takes it in; set before it is
    // placed, the window would restyle it all again as it takes it in.
    // A first screen that draws nothing with it (the sign-in screen) is
    // painted first: every widget restyled would hold up its first frame.
    if (drawsWithStyleSheet(startRoot()))
        applyStyleSheet();
    else
        styleSheetPending() = true;
    startRoot() = nullptr;
}

void AppEntry::end()
{
    NetworkTeardown::release();
}

QCoro::Task<bool> AppEntry::exitRequested()
{
    ExitGuard *guard = ExitGuard::instance();
    auto request = guard->onExitRequested();
    const ExitGuard::Answer answer = co_await std::move(request);
    if (answer != ExitGuard::Answer::Exit)
        co_return false;
    auto finish = guard->finishExit();
    co_await std::move(finish);
    co_return true;
}
