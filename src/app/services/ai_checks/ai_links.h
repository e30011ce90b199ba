#pragma once
// The seven AI connections of the program, the graded result of a
// connection test, and where a program's path or a server's address comes
// from. Values only; everything is read from the settings when made.
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

enum class AiLink { claude, codex, kimi, server, remote, image, nolva };

namespace AiLinks {
const QList<AiLink> &all();
// The member's name: its id in texts, telemetry and the agent setup.
QString name(AiLink link);
QString title(AiLink link);
std::optional<AiLink> byName(const QString &name);
} // namespace AiLinks

enum class AiCheckLevel { ok, warn, fail };

struct AiCheck
{
    AiCheckLevel level = AiCheckLevel::fail;
    QString text;
    std::chrono::milliseconds duration{0};
    // The model names a model server listed.
    QStringList details;

    // "✓ text · 0.4 с" ("✗" for a failure).
    QString line() const;
    AiCheck copyWith(const QString &text, std::chrono::milliseconds duration,
                     std::optional<AiCheckLevel> level = std::nullopt) const;
};

// Where one of the three agent programs is taken from.
struct ProgramAddress
{
    QString typed; // from the link's setting, trimmed
    QString found; // what the program search found
    bool typedExists = false;
    bool searching = false;

    bool manual() const { return !typed.isEmpty() && typedExists; }
    QString effective() const { return manual() ? typed : found; }
    bool broken() const { return !typed.isEmpty() && !typedExists; }
    QString note() const;

    // For claude, codex or kimi (others give an empty address).
    static ProgramAddress of(AiLink link);
};

// The address of one of the four server links.
struct ApiAddress
{
    QString typed; // as stored
    QString fallback;

    bool manual() const { return !typed.trimmed().isEmpty(); }
    QString effective() const { return manual() ? typed.trimmed() : fallback; }
    QString note() const;

    static ApiAddress of(AiLink link);
};
