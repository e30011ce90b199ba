#pragma once
// Readers of one output line of an agent program for the one-shot runner:
// whether it is the final report and how it went (Claude Code stream-JSON,
// Codex JSON lines), and its short progress text. None of them throws; a
// line that cannot be read gives none or "".
#include <QJsonObject>
#include <QString>
#include <optional>

// true: final, success; false: final, failure; none: not final.
std::optional<bool> claudeFinal(const QString &line);
std::optional<bool> codexFinal(const QString &line);
// The same over a line already decoded (nullptr: not a JSON object).
std::optional<bool> claudeFinalOf(const QJsonObject *object);
std::optional<bool> codexFinalOf(const QJsonObject *object);

QString agentLine(const QString &line);
QString codexLine(const QString &line);
// trimmed: the trimmed line; object: its object, nullptr when it is none.
QString agentLineOf(const QString &trimmed, const QJsonObject *object);
QString codexLineOf(const QString &trimmed, const QJsonObject *object);

// The object of a trimmed line that begins with "{", else none.
std::optional<QJsonObject> runnerObject(const QString &trimmed);
