/*
 * Starts the developer skills restore as a detached task, without awaiting its result.
 */
#include "core/async.h"
#include "services/dev_skills/developer_skills.h"
#include "services/settings_notices/settings_notices_service.h"

void SettingsNoticesService::hydrateNewMachine()
{
    detach(DeveloperSkills::hydrateNewMachine(), this, QStringLiteral("developer skills restore"));
}
