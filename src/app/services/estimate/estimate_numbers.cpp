/*
 * Reads amounts typed by a person or sent in JSON, prices a row from them and formats money for
 * display. parse() does the text work, read() adds the JSON cases, and value() turns a missing
 * result into 0 for rowPrice(). Nothing and 0 are kept apart until then: rateOf() falls back to
 * defaultRate on nothing but keeps an explicit 0.
 */
#include "services/estimate/estimate_numbers.h"

#include "models/json_read.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace EstimateNumbers {

std::optional<double> parse(const QString &text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return 0.0;
    // Blanks are accepted only between full groups, so "15 000" reads as 15000 but "1 50" fails
    // both patterns.
    static const QRegularExpression grouped(
        QStringLiteral("^[+-]?\\d{1,3}(?:[ \\x{00A0}\\x{202F}\\x{2009}]\\d{3})+(?:[.,]\\d+)?$"));
    static const QRegularExpression plain(QStringLiteral("^[+-]?(?:\\d+(?:[.,]\\d*)?|[.,]\\d+)(?:[eE][+-]?\\d+)?$"));
    if (grouped.match(t).hasMatch())
        t.remove(QRegularExpression(QStringLiteral("[ \\x{00A0}\\x{202F}\\x{2009}]")));
    else if (!plain.match(t).hasMatch())
        return std::nullopt;
    // A comma is a decimal point here, so "1,234" becomes 1.234 and not 1234; the replacement must
    // come before the C locale reads the text.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<double> read(const QJsonValue &value)
{
    if (value.isDouble())
        return json_read::number(value);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        return std::nullopt;
    const QString t = value.toString();
    // Tested before parse(), which would read blank text as 0: a blank "rate" thus gives
    // defaultRate in rateOf().
    if (t.trimmed().isEmpty())
        return std::nullopt;
    return parse(t);
}

double value(const QJsonValue &v)
{
    return read(v).value_or(0.0);
}

double rowPrice(const QJsonObject &row, double rate)
{
    const double hours = value(row.value(QLatin1String("hours")));
    // With a default of 3000, 2 hours and an own rate of 0 give 6000; with 0 hours the same row
    // gives its "price".
    if (hours > 0) {
        const double own = value(row.value(QLatin1String("rate")));
        return hours * (own > 0 ? own : rate);
    }
    return value(row.value(QLatin1String("price")));
}

double rateOf(const QJsonObject &estimate)
{
    return read(estimate.value(QLatin1String("rate"))).value_or(defaultRate);
}

QString money(double amount)
{
    if (!std::isfinite(amount))
        amount = 0;
    const bool negative = amount < 0;
    // The shortest decimal form that reads back as the same double: 1.005
    // stays "1.005" (its binary value is a little below), so halves are
    // judged on the digits a person typed.
    const QString digits = QString::number(std::fabs(amount), 'f', QLocale::FloatingPointShortest);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? digits : digits.left(point);
    QString fraction = point < 0 ? QString() : digits.mid(point + 1);
    fraction = fraction.leftJustified(3, QLatin1Char('0'));
    int cents = fraction.left(2).toInt();
    // 1.005 has the fraction "005": cents 0 and third digit 5, so cents becomes 1 and the result
    // is "1,01". The padding above keeps at(2) in range for short or absent fractions.
    if (fraction.at(2) >= QLatin1Char('5'))
        ++cents;
    // 999.995 arrives here with 100 cents; 999 turns into 000 and, with no digit left to take the
    // carry, gets a leading 1, giving "1 000".
    if (cents == 100) {
        cents = 0;
        // Carry into the whole part, digit by digit.
        int i = int(whole.size()) - 1;
        for (; i >= 0; --i) {
            if (whole.at(i) == QLatin1Char('9')) {
                whole[i] = QLatin1Char('0');
            } else {
                whole[i] = QChar(whole.at(i).unicode() + 1);
                break;
            }
        }
        if (i < 0)
            whole.prepend(QLatin1Char('1'));
    }
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    // Rounding can leave nothing of a small amount: -0.004 prints as "0", without the minus.
    const bool zero = cents == 0 && whole == QLatin1String("0");
    QString grouped;
    grouped.reserve(whole.size() + whole.size() / 3 + 4);
    const qsizetype n = whole.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += whole.at(i);
    }
    QString out = negative && !zero ? QStringLiteral("-") : QString();
    out += grouped;
    if (cents != 0)
        out += QLatin1Char(',') + QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0'));
    return out;
}

QString statusLabel(const QString &status)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("draft"), QStringLiteral("черновик")},
        {QStringLiteral("approved"), QStringLiteral("утверждена")},
        {QStringLiteral("pending_signature"), QStringLiteral("у заказчика на подписи")},
        {QStringLiteral("signed"), QStringLiteral("подписана")},
        {QStringLiteral("pending_review"), QStringLiteral("на проверке")},
        {QStringLiteral("rejected"), QStringLiteral("отклонена")},
    };
    return labels.value(status, status);
}

} // namespace EstimateNumbers
