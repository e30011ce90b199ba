/*
 * Registers two start-up steps, one that clears self-update leftovers and one that links the
 * update checker to the settings notices and starts it.
 */
#include "services/updates/updates_area.h"

#include "core/startup.h"
#include "core/test_resets.h"
#include "services/ports/settings_notices.h"
#include "services/updates/self_update.h"
#include "services/updates/update_checker.h"

namespace UpdatesArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Lets install() register the steps again after a test reset.
    TestResets::add(QStringLiteral("UpdatesArea"), [] { installed = false; });
    Startup::registerStep(Startup::SelfUpdateLeftovers, QStringLiteral("self-update leftovers"),
                          [] { SelfUpdate::instance()->cleanLeftovers(); });
    Startup::registerStep(Startup::UpdateChecker, QStringLiteral("update checker"), [] {
        UpdateChecker *checker = UpdateChecker::instance();
        // The port tells its readers when the offer moves.
        if (SettingsNotices *port = Ports::get<SettingsNotices>()) {
            // Connected before start(), so the first check's signals reach the port. Without a
            // port the checker still runs.
            QObject::connect(checker, &UpdateChecker::changed, port, &Port::changed, Qt::UniqueConnection);
            QObject::connect(checker, &UpdateChecker::infoChanged, port, &Port::changed, Qt::UniqueConnection);
        }
        checker->start();
    });
}

} // namespace UpdatesArea
