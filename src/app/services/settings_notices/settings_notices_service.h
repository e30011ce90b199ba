#pragma once
// The settings-and-notifications port as the rest of the program sees it,
// answered by the notification centre, the update checker and the
// developer skills.
#include "services/ports/settings_notices.h"

class SettingsNoticesService : public SettingsNotices
{
    Q_OBJECT
public:
    using SettingsNotices::SettingsNotices;

    // Developer skills (settings_notices_service_skills.cpp).
    void hydrateNewMachine() override;
    // Update check (settings_notices_service_updates.cpp).
    std::optional<UpdateOffer> offer() const override;
    std::optional<QStringList> whatsNew(const QString &version) const override;
};
