#pragma once
// The desktop's colour scheme from the freedesktop portal's Settings
// interface ("org.freedesktop.appearance" "color-scheme": 1 prefers dark,
// 2 prefers light, 0 no preference), read once (ReadOne, or the older Read)
// and followed through its SettingChanged signal. Without the portal, or
// with no preference, it knows nothing and the palette decides.
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class AppearancePortal : public QObject
{
    Q_OBJECT
public:
    static AppearancePortal *instance();
    // True dark, false light; none without a portal answer or preference.
    std::optional<bool> prefersDark() const { return _dark; }
    // The first read has ended (answered or failed).
    bool settled() const { return _settled; }

    static constexpr const char *settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char *schemeKey = "color-scheme";

Q_SIGNALS:
    // The preference changed (also when the first read brings one).
    void changed();

private Q_SLOTS:
    void settingChanged(const QString &space, const QString &key, const QDBusVariant &value);

private:
    AppearancePortal();
    void read(const QString &method);
    void take(QVariant value);

    std::optional<bool> _dark;
    bool _settled = false;
};
