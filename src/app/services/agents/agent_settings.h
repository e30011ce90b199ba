#pragma once
// What the agent code reads of the settings store: the store's getters, or
// a reader that a test installs. Before the store is loaded every value
// reads as empty.
#include <QString>
#include <functional>
#include <optional>

class AgentSettings
{
public:
    // Gives a setting's value as the store's getter does (with its default),
    // or nothing when the store is not loaded. None: the store itself.
    using Reader = std::function<std::optional<QString>(const QString &key)>;
    static void setReader(Reader reader);
    static bool loaded();
    // The value, or "" when the store is not loaded.
    static QString text(const QString &key);
    static std::optional<QString> value(const QString &key);
};
