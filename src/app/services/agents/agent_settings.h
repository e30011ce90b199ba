#pragma once
// What the agent code reads of the settings store: the store's getters, or
// a reader that a test installs. Before the store is loaded every value
// reads as empty.
#include "core/app_settings_keys.h"

#include <QString>
#include <functional>
#include <optional>

class AgentSettings
{
public:
    // Gives a setting's value as the store's getter does (with its default),
    // or nothing when the store is not loaded; it is asked by the key as
    // stored. None: the store itself.
    using Reader = std::function<std::optional<QString>(const QString &key)>;
    static void setReader(Reader reader);
    static bool loaded();
    // The value, or "" when the store is not loaded.
    static QString text(SettingKey key);
    static std::optional<QString> value(SettingKey key);
};
