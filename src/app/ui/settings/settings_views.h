#pragma once
// The settings-and-notifications views port: the pages of the side panel.
#include "ui/ports/settings_notices_views.h"

class SettingsViews : public SettingsNoticesViews
{
    Q_OBJECT
public:
    using SettingsNoticesViews::SettingsNoticesViews;

    // The notices list (settings_views_notices.cpp).
    QWidget *noticesPage() override;
};
