/*
 * Recognises usage-limit messages by length and wording, and makes the line a chat shows for them.
 */
#include "services/coding/coding_limits.h"

#include <QDateTime>
#include <QRegularExpression>

namespace CodingLimits {

bool isLimitMessage(const QString &text)
{
    // Long output that merely quotes such a phrase is not a limit: 399 characters pass, 400 do
    // not.
    if (text.size() >= 400)
        return false;
    static const QRegularExpression pattern(
        QStringLiteral("usage limit reached|hit your (?:usage )?limit|limit reached\\s*[·∙•|-]?\\s*resets|"
                       "(?:session|weekly|5-hour|opus) limit (?:reached|exceeded)|out of (?:extra )?usage"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

QString limitText(const QString &text)
{
    // The word boundary rejects longer numbers, so "|" with eleven digits leaves the text as it
    // is.
    static const QRegularExpression epoch(QStringLiteral("\\|(\\d{10})\\b"));
    const QRegularExpressionMatch m = epoch.match(text);
    if (!m.hasMatch())
        return text.trimmed();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(m.captured(1).toLongLong()).toLocalTime();
    return QStringLiteral("Лимит Claude исчерпан, сброс в ") + at.toString(QStringLiteral("HH:mm dd.MM"));
}

} // namespace CodingLimits
