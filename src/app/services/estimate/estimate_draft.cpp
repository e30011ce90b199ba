/*
 * Holds an editable copy of an estimate's rows and turns it back into the array a save sends.
 * seed() fills the copy, the setters change it by row key, and the number setters record
 * unreadable text in _invalid while the last good number stays. Each edit goes through touch(),
 * whose counter reload() compares with the count of the last successful save to decide whether the
 * copy may be replaced. Amounts are read and priced by EstimateNumbers.
 */
#include "services/estimate/estimate_draft.h"

#include "models/json_read.h"
#include "services/estimate/estimate_numbers.h"

#include <QJsonValue>

namespace {

const QString keyField = QStringLiteral("_k");

// Both arguments go into one arg() call, so a "%1" inside the column is not substituted again. Key
// 3 and "hours" give "3-hours", which cannot clash with the bare "rate" that marks the default
// rate.
QString fieldKey(int key, const QString &column)
{
    return QStringLiteral("%1-%2").arg(QString::number(key), column);
}

} // namespace

QString EstimateRow::text(const QString &column) const
{
    return json_read::text(fields.value(column));
}

double EstimateRow::number(const QString &column) const
{
    return EstimateNumbers::value(fields.value(column));
}

QStringList EstimateRow::refs() const
{
    QStringList out;
    for (const QJsonValue &r : fields.value(QLatin1String("refs")).toArray())
        out << json_read::text(r);
    return out;
}

QString EstimateRow::numberText(const QString &column) const
{
    const QJsonValue v = fields.value(column);
    if (v.isUndefined() || v.isNull())
        return {};
    if (const auto n = EstimateNumbers::read(v); n && *n == 0)
        return {};
    return json_read::text(v);
}

QString EstimateDraft::rateText() const
{
    return json_read::text(QJsonValue(_rate));
}

double EstimateRow::sum(double rate) const
{
    return EstimateNumbers::rowPrice(fields, rate);
}

void EstimateDraft::seed(const QJsonObject &estimate)
{
    _rows.clear();
    // _nextKey is not reset here, so a key from before the reseed finds no row instead of a
    // different one.
    for (const QJsonObject &row : json_read::objects(estimate.value(QLatin1String("rows"))))
        _rows << EstimateRow{_nextKey++, row};
    _rate = EstimateNumbers::rateOf(estimate);
    _invalid.clear();
    _dirty = false;
}

int EstimateDraft::indexOfKey(int key) const
{
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows.at(i).key == key)
            return i;
    return -1;
}

int EstimateDraft::add()
{
    const int key = _nextKey++;
    // The current default is copied into the row, so a later setRate() does not reprice it while
    // this own rate stays above zero.
    _rows << EstimateRow{key,
                         {{QStringLiteral("title"), QString()},
                          {QStringLiteral("description"), QString()},
                          {QStringLiteral("hours"), 0},
                          {QStringLiteral("rate"), _rate},
                          {QStringLiteral("price"), 0},
                          {QStringLiteral("manual"), true}}};
    touch();
    return key;
}

bool EstimateDraft::remove(int key)
{
    const int i = indexOfKey(key);
    if (i < 0)
        return false;
    _rows.removeAt(i);
    // Marks are stored apart from the row, so they must go with it or invalidFields() would keep
    // reporting a field that no longer exists.
    for (const QString &column : {QStringLiteral("hours"), QStringLiteral("rate"), QStringLiteral("price")})
        _invalid.remove(fieldKey(key, column));
    touch();
    return true;
}

void EstimateDraft::setText(int key, const QString &column, const QString &typed)
{
    const int i = indexOfKey(key);
    if (i < 0)
        return;
    _rows[i].fields.insert(column, typed);
    touch();
}

bool EstimateDraft::setNumber(int key, const QString &column, const QString &typed)
{
    const int i = indexOfKey(key);
    // An unknown key counts as accepted: nothing is marked and no edit is counted.
    if (i < 0)
        return true;
    const auto value = EstimateNumbers::parse(typed);
    if (value) {
        _rows[i].fields.insert(column, *value);
        _invalid.remove(fieldKey(key, column));
    } else {
        _invalid.insert(fieldKey(key, column));
    }
    // Rejected text counts as an edit too, so a reload() after an earlier save keeps the copy the
    // user is still correcting.
    touch();
    return value.has_value();
}

bool EstimateDraft::setRate(const QString &typed)
{
    const auto value = EstimateNumbers::parse(typed);
    if (value) {
        _rate = *value;
        _invalid.remove(QStringLiteral("rate"));
    } else {
        _invalid.insert(QStringLiteral("rate"));
    }
    touch();
    return value.has_value();
}

double EstimateDraft::totalHours() const
{
    double hours = 0;
    for (const EstimateRow &row : _rows)
        hours += row.number(QStringLiteral("hours"));
    return hours;
}

double EstimateDraft::total() const
{
    double total = 0;
    for (const EstimateRow &row : _rows)
        total += row.sum(_rate);
    return total;
}

std::optional<QJsonArray> EstimateDraft::toSend(QString *error) const
{
    QJsonArray out;
    for (int i = 0; i < _rows.size(); ++i) {
        QJsonObject row = _rows.at(i).fields;
        row.remove(keyField);
        const EstimateRow &r = _rows.at(i);
        if (!r.text(QStringLiteral("title")).trimmed().isEmpty()) {
            out.append(row);
            continue;
        }
        // A line with nothing typed into it is left out; one that holds
        // hours, a price or a description needs its title.
        const bool empty = r.text(QStringLiteral("description")).trimmed().isEmpty()
            && r.number(QStringLiteral("hours")) == 0 && r.number(QStringLiteral("price")) == 0;
        // The row's rate is not looked at, so a row fresh from add(), which already carries one,
        // still counts as empty.
        if (empty)
            continue;
        if (error)
            *error = QStringLiteral("Позиция %1: укажите название или уберите строку.").arg(i + 1);
        return std::nullopt;
    }
    return out;
}

bool EstimateDraft::reload(const QJsonObject &estimate)
{
    // With a save marked at count 5, one more edit makes _edits 6 and the user's copy stays.
    const bool fresh = _savedAt && *_savedAt == _edits;
    // The mark serves one reload: whatever the outcome, the next needs a new markSaved() before it
    // can replace the copy.
    _savedAt.reset();
    if (fresh)
        seed(estimate);
    return fresh;
}

void EstimateDraft::touch()
{
    ++_edits;
    _dirty = true;
}
