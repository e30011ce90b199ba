#pragma once
// The settings-and-notifications views port: the pages of the side panel.
#include "ui/ports/settings_notices_views.h"

class SettingsViews : public SettingsNoticesViews
{
    Q_OBJECT
public:
    using SettingsNoticesViews::SettingsNoticesViews;

    QWidget *settingsPage() override;
    QWidget *myColorTile(const QString &key, const QString &title) override;
    QCoro::Task<std::optional<QString>> pickMyColor(QWidget *context, QString key, QString current, QStringList palette,
                                                    QString title) override;
    // The notices list (settings_views_notices.cpp).
    QWidget *noticesPage() override;
    QCoro::Task<void> showDeveloperSkills(QWidget *context, QString projectDir) override;
};
