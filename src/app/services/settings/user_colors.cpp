/*
 * Turns colour text into QColor and carries a user's colour per key between the service and the
 * program. load() awaits the answer and hands it to read(); save() returns the text the service
 * replies with, which may differ from the one sent. Colours stay plain text in Choice, so a
 * malformed one shows up as slate grey when colorFromHex() gets it.
 */
#include "services/settings/user_colors.h"

#include "services/api/nolva_api_account.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// Null, arrays and objects give an empty string, which read() leaves out of the palette.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

} // namespace

QColor colorFromHex(const QString &text)
{
    const QString digits = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    // Checked by hand because toUInt() in base 16 would also take a "0x" prefix, as in "0x12AB".
    bool hex = digits.size() == 6;
    for (const QChar c : digits)
        hex = hex
            && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
    if (!hex)
        return QColor::fromRgba(UserColors::slateGrey);
    const uint value = digits.toUInt(nullptr, 16);
    // "#16A34A" gives 0x16, 0xA3 and 0x4A: red 22, green 163, blue 74.
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QColor colorFromHex(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return colorFromHex(QString());
    if (value.canConvert<QString>())
        return colorFromHex(value.toString());
    return colorFromHex(QString());
}

namespace UserColors {

QString projectKey(const QString &projectId)
{
    return QStringLiteral("p:") + projectId;
}

Choice read(const QJsonObject &answer, const QString &key)
{
    Choice choice;
    choice.current = textOf(answer.value(QStringLiteral("colors")).toObject().value(key));
    for (const QJsonValue &entry : answer.value(QStringLiteral("palette")).toArray())
        if (const QString text = textOf(entry); !text.isEmpty())
            choice.palette.append(text);
    return choice;
}

QCoro::Task<Choice> load(QString key)
{
    // The key is needed again after the wait; as a by-value parameter it lives in the coroutine's
    // frame.
    auto asking = NolvaApi::myColors({key});
    const QJsonObject answer = co_await std::move(asking);
    co_return read(answer, key);
}

QCoro::Task<QString> save(QString key, QString color)
{
    auto storing = NolvaApi::setMyColor(key, color);
    QString stored = co_await std::move(storing);
    co_return stored;
}

} // namespace UserColors
