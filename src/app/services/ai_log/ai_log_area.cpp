#include "services/ai_log/ai_log_area.h"

#include "core/startup.h"
#include "services/ai_log/ai_log.h"

namespace AiLogArea {

void install()
{
    // Registering the slot again replaces it, so a second install changes nothing.
    Startup::registerStep(Startup::AiLogAccess, QStringLiteral("AI log access"),
                          [] { AiLog::instance()->refreshAccess(); });
}

} // namespace AiLogArea
