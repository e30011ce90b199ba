/*
 * Makes the settings page and colour tiles anew on each call, without a parent, and forwards the
 * colour choice to a free function.
 */
#include "core/async.h"
#include "ui/settings/my_color.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/settings_views.h"

QWidget *SettingsViews::settingsPage()
{
    return new SettingsScreen();
}

QWidget *SettingsViews::myColorTile(const QString &key, const QString &title)
{
    return new MyColorTile(key, title);
}

QCoro::Task<std::optional<QString>> SettingsViews::pickMyColor(QWidget *context, QString key, QString current,
                                                               QStringList palette, QString title)
{
    const CoGuard guard(this);
    // The leading :: is needed: the bare name would find this method and call it again.
    auto picking = ::pickMyColor(context, std::move(key), std::move(current), std::move(palette), std::move(title));
    std::optional<QString> color = co_await guard(picking);
    co_return color;
}
