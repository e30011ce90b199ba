/*
 * Reads result files from disk and decodes them as JSON, reporting failure as an empty optional.
 * readText does the type, size and encoding checks for both readers. A review then goes through
 * the lenient parseResult, which tolerates fences and surrounding words, while an impact result
 * must be plain JSON from start to end.
 */
#include "services/coding/review_files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace {

// The text between a leading fence line ("```" or "```json") and a closing
// "```", when the whole text is fenced; else the text as it is.
QString unfenced(const QString &text)
{
    QString t = text.trimmed();
    if (!t.startsWith(QLatin1String("```")))
        return t;
    const qsizetype lineEnd = t.indexOf(QLatin1Char('\n'));
    if (lineEnd < 0)
        return t;
    // The opening fence may carry one word (the language) and nothing else.
    const QString opener = t.mid(3, lineEnd - 3).trimmed();
    for (const QChar c : opener)
        if (c.isSpace())
            return t;
    QString body = t.mid(lineEnd + 1);
    const QString trimmedBody = body.trimmed();
    // The closing fence is optional: without one the body goes back whole, so a cut-off fence does
    // not lose the answer.
    if (trimmedBody.endsWith(QLatin1String("```")))
        body = trimmedBody.left(trimmedBody.size() - 3);
    return body;
}

} // namespace

namespace ReviewFiles {

std::optional<QJsonObject> parseResult(const QString &text)
{
    const QString body = unfenced(text);
    const qsizetype open = body.indexOf(QLatin1Char('{'));
    const qsizetype close = body.lastIndexOf(QLatin1Char('}'));
    // With no "}" close is -1, so the second test covers that case as well as a "}" standing only
    // before the first "{".
    if (open < 0 || close < open)
        return std::nullopt;
    QJsonParseError error;
    // Two objects side by side, as in {"a":1} {"b":2}, are cut out as one piece, fail to decode
    // and give none.
    const QJsonDocument doc = QJsonDocument::fromJson(body.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> readText(const QString &path, qint64 limit)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() > limit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte more than the limit exposes a file that grew after the size check; a cut
    // text would otherwise pass as whole.
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // The decoder replaces bad bytes instead of stopping, so the error flag has to be asked.
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

std::optional<QJsonObject> readReview(const QString &path)
{
    const auto text = readText(path);
    if (!text)
        return std::nullopt;
    return parseResult(*text);
}

std::optional<QJsonArray> readImpact(const QString &path)
{
    const auto text = readText(path);
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue items = doc.object().value(QLatin1String("items"));
    if (!items.isArray())
        return std::nullopt;
    return items.toArray();
}

QString outsideText(const QString &path)
{
    return QStringLiteral("Платформа указала путь вне папки проекта: ") + path;
}

} // namespace ReviewFiles
