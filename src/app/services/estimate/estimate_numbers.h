#pragma once
// Numbers of an estimate: how typed and sent amounts are read, the sum of
// one position, the status words and the amount format shared by the
// screen and the PDF.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace EstimateNumbers {

// The default hourly rate when an estimate has none.
constexpr double defaultRate = 3000;

// A typed amount: an integer or a decimal with "." or "," as the point,
// optionally signed, with blanks between groups of three digits allowed
// ("15 000", "1,5", "-0.25", "1e3"). Blank text is 0. Anything else,
// and values that are not finite, give nothing.
std::optional<double> parse(const QString &text);
// A value of the service read as a number: a JSON number as it is, any
// other value through its text form; absent or unreadable gives nothing.
std::optional<double> read(const QJsonValue &value);
// read(), 0 when there is nothing.
double value(const QJsonValue &value);

// The sum of one position: hours above zero times the position's own rate
// when above zero, else times `rate`; otherwise its fixed "price".
double rowPrice(const QJsonObject &row, double rate);
// The estimate's "rate" as a number, defaultRate when absent or unreadable.
double rateOf(const QJsonObject &estimate);

// "1 234 567", "1 234,50", "-0,50": rounded to hundredths (halves away
// from zero, on the decimal digits of the shortest form of the number),
// blanks before every group of three digits, "," and two digits when the
// hundredths are not zero.
QString money(double amount);

// "черновик", "утверждена", ...; any other status as it is.
QString statusLabel(const QString &status);

} // namespace EstimateNumbers
