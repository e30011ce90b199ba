#pragma once
// A meeting's transcript as it grows: lines fetched after a cursor and
// merged by their key (a live line by its "id", a line rebuilt from the
// recordings by its track and offset), or replaced wholesale when the
// service rebuilt them from the recordings. A fresh load may start at any
// time and wins: an answer of an older generation is dropped, and an
// incremental load never starts while another runs. GUI thread only.
#include "models/standup_records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace Transcript {
// "u<id>" for a line with an id, else "r<track_id>:<at_s>".
QString lineKey(const QJsonObject &line);
// Puts each received line under its key (replacing the stored one), then
// orders the lines by "at_s", ties by "id" (missing counts 0). Returns the
// highest numeric "id" received, or `after` when none is higher.
qint64 merge(QList<QJsonObject> &lines, const QList<QJsonObject> &received, qint64 after);

// Lines with their keys and order kept between polls, so that a poll reads
// only the lines it received. The lines are kept as the service sent them,
// for their keys (an id sent as a number or as its text is one line), and
// read into records beside them for the page.
class Lines
{
public:
    const QList<QJsonObject> &list() const { return _lines; }
    // The same lines read into records, in the same order.
    const QList<StandupLine> &records() const { return _records; }
    void clear();
    // Every line replaced by `lines`, in their order.
    void assign(const QList<QJsonObject> &lines);
    // As merge() above.
    qint64 merge(const QList<QJsonObject> &received, qint64 after);

private:
    struct Order
    {
        double at;
        qint64 id;
    };
    // Orders the lines; those before `fresh` were in order unless `moved`.
    void reorder(qsizetype fresh, bool moved);

    QList<QJsonObject> _lines;
    QList<StandupLine> _records; // beside _lines
    QList<Order> _order;         // beside _lines
    // Positions in _lines by key: whole ids by value, other keys by text.
    QHash<qint64, qsizetype> _byNumber;
    QHash<QString, qsizetype> _byText;
    bool _ordered = true; // _lines are in order (not so after assign())
};
} // namespace Transcript

class MeetingTranscript final : public QObject
{
    Q_OBJECT
public:
    explicit MeetingTranscript(QString meetingId, QObject *parent = nullptr);

    // `fresh`: start again from the beginning.
    QCoro::Task<void> load(bool fresh = false);

    QList<StandupLine> lines() const { return _lines.records(); }
    QString source() const { return _source; }
    qint64 after() const { return _after; }
    bool loading() const { return _loading; }
    int generation() const { return _generation; }

    // Asked before new lines are merged: whether the view should follow the end.
    std::function<bool()> followEnd;

Q_SIGNALS:
    void changed();
    // New lines came in while the view was near its end.
    void follow();

private:
    QString _meetingId;
    Transcript::Lines _lines;
    QString _source;
    qint64 _after = 0;
    bool _loading = false;
    int _generation = 0;
};
