// The update offer and the notes of a version, as the port answers them.
#include "services/settings_notices/settings_notices_service.h"

#include "services/updates/self_update.h"
#include "services/updates/update_checker.h"
#include "services/updates/whats_new.h"

std::optional<UpdateOffer> SettingsNoticesService::offer() const
{
    const std::optional<UpdateInfo> info = UpdateChecker::instance()->info();
    // Info alone makes no offer: latest() must be set as well.
    if (!info || !UpdateChecker::instance()->latest())
        return std::nullopt;
    // Whether the program is packaged is asked anew on each call, not kept with the info.
    return UpdateOffer{info->version, info->news, SelfUpdate::instance()->packaged()};
}

std::optional<QStringList> SettingsNoticesService::whatsNew(const QString &version) const
{
    const std::optional<WhatsNew> notes = WhatsNewNotes::loadWhatsNew(version);
    // Nothing loaded is told apart from notes that have no lines, which come back as an empty
    // list.
    if (!notes)
        return std::nullopt;
    return notes->lines;
}
