#include "services/standups/transcript.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/nolva_api_standups.h"

#include <QHash>

#include <algorithm>

namespace Transcript {

QString lineKey(const QJsonObject &line)
{
    const QJsonValue id = line.value(QStringLiteral("id"));
    if (!id.isUndefined() && !id.isNull())
        return QStringLiteral("u") + json_read::text(id);
    return QStringLiteral("r%1:%2").arg(json_read::text(line.value(QStringLiteral("track_id"))),
                                        json_read::text(line.value(QStringLiteral("at_s"))));
}

qint64 merge(QList<QJsonObject> &lines, const QList<QJsonObject> &received, qint64 after)
{
    QHash<QString, qsizetype> index;
    index.reserve(lines.size() + received.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        index.insert(lineKey(lines.at(i)), i);
    for (const QJsonObject &line : received) {
        const QString key = lineKey(line);
        if (const auto it = index.constFind(key); it != index.constEnd()) {
            lines[*it] = line;
        } else {
            index.insert(key, lines.size());
            lines << line;
        }
        const QJsonValue id = line.value(QStringLiteral("id"));
        if (id.isDouble())
            after = std::max(after, json_read::integer(id));
    }
    struct Keyed
    {
        double at;
        qint64 id;
        qsizetype index;
    };
    QList<Keyed> keys;
    keys.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        keys << Keyed{json_read::number(lines.at(i).value(QStringLiteral("at_s"))).value_or(0.0),
                      json_read::integer(lines.at(i).value(QStringLiteral("id"))), i};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Keyed &a, const Keyed &b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
    QList<QJsonObject> ordered;
    ordered.reserve(lines.size());
    for (const Keyed &k : std::as_const(keys))
        ordered << lines.at(k.index);
    lines = std::move(ordered);
    return after;
}

} // namespace Transcript

MeetingTranscript::MeetingTranscript(QString meetingId, QObject *parent)
    : QObject(parent), _meetingId(std::move(meetingId))
{}

QCoro::Task<void> MeetingTranscript::load(bool fresh)
{
    const CoGuard guard(this);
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
        const QJsonObject answer = co_await std::move(asking);
        if (!guard)
            co_return;
        if (generation == _generation) {
            const QList<QJsonObject> items = json_read::objects(answer.value(QStringLiteral("items")));
            _source = json_read::text(answer.value(QStringLiteral("source")));
            if (_source == QLatin1String("recordings")) {
                _lines = items;
            } else if (!items.isEmpty()) {
                const bool follow = !followEnd || followEnd();
                _after = Transcript::merge(_lines, items, _after);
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
    if (generation == _generation)
        _loading = false;
}
