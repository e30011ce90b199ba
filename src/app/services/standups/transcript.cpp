/*
 * Keeps a meeting's transcript in step with the service by polling after a cursor.
 * MeetingTranscript::load() fetches the lines and hands them to Lines, which finds each one's
 * place by key, replaces or appends it and then restores the order by time. Lines holds three
 * parallel lists and two hashes of positions into them, so whatever moves a line has to update all
 * five. A generation number tells a current answer from one that a fresh load has overtaken.
 */
#include "services/standups/transcript.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/nolva_api_standups.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace Transcript {

// The prefixes keep the two kinds of key apart: id 7 gives "u7", while a line without an id on
// track 7 at 3.5 gives "r7:3.5". A null id counts as no id.
QString lineKey(const QJsonObject &line)
{
    const QJsonValue id = line.value(QStringLiteral("id"));
    if (!id.isUndefined() && !id.isNull())
        return QStringLiteral("u") + json_read::text(id);
    return QStringLiteral("r%1:%2").arg(json_read::text(line.value(QStringLiteral("track_id"))),
                                        json_read::text(line.value(QStringLiteral("at_s"))));
}

namespace {

// Up to this size a double holds every whole number exactly; beyond it neighbouring ids could fall
// together under one key.
constexpr double exactWhole = 9007199254740992.0; // 2^53

// What the merge reads of a line, read once: its key, and its time and id
// for the order. A whole id (a number, or its plain decimal text) is keyed
// by its value, anything else by the text of lineKey.
struct Facts
{
    // Chooses the hash: `number` is the key when true, `text` when false.
    bool whole = false;
    qint64 number = 0;
    QString text;
    double at = 0;
    qint64 id = 0;
    bool numeric = false; // the id is a JSON number
};

// The number 7 and the text "7" both give the whole key 7, so they name one line. Only a JSON
// number fills `id`: a line with a text id is ordered as id 0 and does not move the cursor.
Facts factsOf(const QJsonObject &line)
{
    Facts f;
    const QJsonValue id = line.value(QLatin1StringView("id"));
    const QJsonValue at = line.value(QLatin1StringView("at_s"));
    f.at = json_read::number(at).value_or(0.0);
    if (id.isDouble()) {
        const double d = id.toDouble();
        f.id = json_read::integer(id);
        f.numeric = std::isfinite(d);
        // The range is tested before the cast, since converting a double that does not fit qint64
        // is undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= exactWhole) {
            f.whole = true;
            f.number = qint64(d);
            return f;
        }
    } else if (id.isString()) {
        const QString text = id.toString();
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        // Comparing with the number written back lets only the plain form through: "07" and "+7"
        // stay text keys, "u07" and "u+7".
        if (ok && double(std::llabs(n)) <= exactWhole && QString::number(n) == text) {
            f.whole = true;
            f.number = n;
            return f;
        }
    } else if (id.isUndefined() || id.isNull()) {
        // Has to give the same text as lineKey() does for a line without an id.
        f.text = QLatin1Char('r') + json_read::text(line.value(QLatin1StringView("track_id"))) + QLatin1Char(':')
            + json_read::text(at);
        return f;
    }
    f.text = QLatin1Char('u') + json_read::text(id);
    return f;
}

} // namespace

qint64 merge(QList<QJsonObject> &lines, const QList<QJsonObject> &received, qint64 after)
{
    // A one-off merge: the stored lines are all read again, and sorted in full when anything was
    // received. Lines kept between polls avoids both.
    Lines merged;
    merged.assign(lines);
    after = merged.merge(received, after);
    lines = merged.list();
    return after;
}

void Lines::clear()
{
    _lines.clear();
    _records.clear();
    _order.clear();
    _byNumber.clear();
    _byText.clear();
    _ordered = true;
}

void Lines::assign(const QList<QJsonObject> &lines)
{
    clear();
    _lines = lines;
    _records.reserve(lines.size());
    _order.reserve(lines.size());
    // Lines that share a key all stay in the list; the key then points at the last of them, which
    // is the one a later merge replaces.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Facts f = factsOf(lines.at(i));
        if (f.whole)
            _byNumber.insert(f.number, i);
        else
            _byText.insert(f.text, i);
        _order << Order{f.at, f.id};
        _records << StandupLine::fromJson(lines.at(i));
    }
    // The lines are taken in the order given, so the next merge that receives something must sort
    // them all.
    _ordered = false;
}

qint64 Lines::merge(const QList<QJsonObject> &received, qint64 after)
{
    // Positions below `fresh` were there before this batch; those from it on are appended by it.
    const qsizetype fresh = _lines.size();
    _lines.reserve(fresh + received.size());
    _records.reserve(fresh + received.size());
    _order.reserve(fresh + received.size());
    _byNumber.reserve(fresh + received.size());
    bool moved = false;
    for (const QJsonObject &line : received) {
        const Facts f = factsOf(line);
        const qsizetype known = _byNumber.size() + _byText.size();
        // operator[] adds a missing key with position 0, which looks the same as a real position
        // 0. The growth of the hashes tells a new key from a known one, so the sizes must be read
        // before this line.
        qsizetype &slot = f.whole ? _byNumber[f.number] : _byText[f.text];
        if (_byNumber.size() + _byText.size() != known) {
            slot = _lines.size();
            _lines << line;
            _records << StandupLine::fromJson(line);
            _order << Order{f.at, f.id};
        } else {
            _lines[slot] = line;
            _records[slot] = StandupLine::fromJson(line);
            Order &order = _order[slot];
            // Compared before the old order is overwritten. A line repeated within the batch sits
            // at or after `fresh`, in the part that is sorted anyway, so it does not count as
            // moved.
            moved |= slot < fresh && (order.at != f.at || order.id != f.id);
            order = Order{f.at, f.id};
        }
        if (f.numeric)
            after = std::max(after, f.id);
    }
    if (!received.isEmpty())
        reorder(fresh, moved || !_ordered);
    return after;
}

void Lines::reorder(qsizetype fresh, bool moved)
{
    // Equal times and ids keep their places: the position decides last.
    const auto earlier = [this](qsizetype a, qsizetype b) {
        const Order &x = _order.at(a);
        const Order &y = _order.at(b);
        // Deciding by position last leaves no two entries equal, so std::sort, which is not
        // stable, still keeps ties in place.
        return x.at != y.at ? x.at < y.at : x.id != y.id ? x.id < y.id : a < b;
    };
    const qsizetype n = _lines.size();
    _ordered = true;
    QList<qsizetype> positions(n);
    std::iota(positions.begin(), positions.end(), 0);
    if (moved) {
        std::sort(positions.begin(), positions.end(), earlier);
    } else {
        // The lines kept their order: only the new ones are sorted, then
        // the two runs are merged.
        std::sort(positions.begin() + fresh, positions.end(), earlier);
        // With times 1, 5, 9 stored and 7, 3 new, `fresh` is 3: the new run sorts to positions 4,
        // 3 and the merge gives 0, 4, 1, 3, 2.
        QList<qsizetype> merged(n);
        std::merge(positions.cbegin(), positions.cbegin() + fresh, positions.cbegin() + fresh, positions.cend(),
                   merged.begin(), earlier);
        positions = std::move(merged);
    }
    // Lines mostly come in order: nothing to move then.
    bool same = true;
    for (qsizetype i = 0; i < n && same; ++i)
        same = positions.at(i) == i;
    if (same)
        return;
    QList<QJsonObject> lines;
    QList<StandupLine> records;
    QList<Order> order;
    QList<qsizetype> newPosition(n);
    lines.reserve(n);
    records.reserve(n);
    order.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype from = positions.at(i);
        // The inverse of `positions`, from old place to new. The hashes hold old places and are
        // rewritten through it below.
        newPosition[from] = i;
        lines << std::move(_lines[from]);
        records << std::move(_records[from]);
        order << _order.at(from);
    }
    _lines = std::move(lines);
    _records = std::move(records);
    _order = std::move(order);
    for (auto it = _byNumber.begin(); it != _byNumber.end(); ++it)
        *it = newPosition.at(*it);
    for (auto it = _byText.begin(); it != _byText.end(); ++it)
        *it = newPosition.at(*it);
}

} // namespace Transcript

MeetingTranscript::MeetingTranscript(QString meetingId, QObject *parent)
    : QObject(parent), _meetingId(std::move(meetingId))
{}

QCoro::Task<void> MeetingTranscript::load(bool fresh)
{
    const CoGuard guard(this);
    // A fresh load does not wait for a running one: raising the generation makes the older answer
    // void when it arrives.
    if (fresh) {
        ++_generation;
        _after = 0;
        _lines.clear();
    } else if (_loading) {
        co_return;
    }
    const int generation = _generation;
    _loading = true;
    try {
        auto asking = NolvaApi::standupTranscript(_meetingId, _after);
        const QJsonObject answer = co_await guard(asking);
        // The object may be destroyed during the await, so no member is touched before this check.
        if (!guard)
            co_return;
        if (generation == _generation) {
            const QList<QJsonObject> items = json_read::objects(answer.value(QStringLiteral("items")));
            _source = json_read::text(answer.value(QStringLiteral("source")));
            // Rebuilt lines replace the whole list, even with an empty one, and leave the cursor
            // where it was.
            if (_source == QLatin1String("recordings")) {
                _lines.assign(items);
            } else if (!items.isEmpty()) {
                // Without a callback the view follows. The local name hides the signal, hence
                // this->follow() below.
                const bool follow = !followEnd || followEnd();
                _after = _lines.merge(items, _after);
                if (follow)
                    Q_EMIT this->follow();
            }
            Q_EMIT changed();
        }
    } catch (...) {
        if (!guard)
            co_return;
        // The next poll tries again.
    }
    // An overtaken load must leave the flag alone: clearing it would let an incremental load start
    // while the fresh one still runs.
    if (generation == _generation)
        _loading = false;
}
