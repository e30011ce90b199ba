#pragma once
// The result files that review agents write: the verdict of an epic review
// (a JSON object, perhaps inside a code fence or among other words) and the
// documents-impact result (an object whose "items" is a list).
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ReviewFiles {

// Drops a surrounding code fence (an opening fence with an optional language
// word, and a closing fence), takes the text from the first "{" to the last
// "}" and decodes it; the object, or none. Never throws.
std::optional<QJsonObject> parseResult(const QString &text);

// The text of a regular file no larger than `limit`; none when it is
// missing, not a regular file (a FIFO is never opened), too large,
// unreadable or not UTF-8.
std::optional<QString> readText(const QString &path, qint64 limit = 16 * 1024 * 1024);

// The verdict object of an epic review's result file, or none.
std::optional<QJsonObject> readReview(const QString &path);
// The "items" list of an impact result file, or none when the file is
// missing or is not an object with a list in "items".
std::optional<QJsonArray> readImpact(const QString &path);

// The notice for a result path the service placed outside the work folder.
QString outsideText(const QString &path);

} // namespace ReviewFiles
