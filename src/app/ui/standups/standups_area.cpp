/*
 * Makes the stand-up screens for callers that only need a QWidget, and gives the rest of the app
 * its way to the teams list and the link router. The StandupPages functions keep the concrete
 * screen classes out of their callers' sight. install() hands the port registry a StandupScreens,
 * which only forwards to those functions and to StandupUi.
 */
#include "ui/standups/standups_area.h"

#include "core/ports.h"
#include "core/test_resets.h"
#include "ui/ports/standups_views.h"
#include "ui/standups/kelra_ask_screen.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"
#include "ui/standups/standups_screen.h"
#include "ui/standups/team_board_screen.h"
#include "ui/standups/team_task_screen.h"

#include <memory>

namespace StandupPages {

QWidget *teams()
{
    return new StandupsScreen;
}

QWidget *board(const QString &teamId)
{
    return new TeamBoardScreen(teamId);
}

QWidget *task(const QString &taskId)
{
    return new TeamTaskScreen(taskId);
}

QWidget *meeting(const QString &meetingId, StandupJoin join)
{
    return new StandupMeetingScreen(meetingId, join);
}

QWidget *kelraAsk(const QString &kind, const QString &id, const QString &title)
{
    return new KelraAskScreen(kind, id, title);
}

} // namespace StandupPages

namespace {

bool installed = false;

class StandupScreens final : public StandupsViews
{
public:
    QWidget *standupsPage() override { return StandupPages::teams(); }
    void openStandupLink(const QString &link) override { StandupUi::openStandupLink(link); }
};

} // namespace

void StandupsArea::install()
{
    // A second call returns here, so the views are registered once. The reset added below clears
    // the flag, so that install() registers them again after a test reset.
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("stand-ups area"), [] { installed = false; });
    Ports::install<StandupsViews>(std::make_unique<StandupScreens>());
}
