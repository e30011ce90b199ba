#pragma once
// Reads agents' and providers' free-text errors: the kind of failure, the
// time a retry is allowed and the time a usage limit resets.
#include <QDateTime>
#include <QString>
#include <optional>

enum class AgentFailure { quota, login, rateLimit, other };

AgentFailure classifyAgentFailure(const QString &text);
std::optional<QDateTime> providerRetryAt(const QString &text, const QDateTime &now);
std::optional<QDateTime> parseSessionResetAt(const QString &text, const QDateTime &now);
bool looksLikeSessionLimit(const QString &text);
