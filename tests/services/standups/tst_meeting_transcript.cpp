// The growing transcript of a meeting over the stand-in: merged in order
// without duplicates, replaced by the recordings' lines, and a fresh load
// overtaking a slow incremental one.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/standups/transcript.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/standup_stand_in.h"

#include <QJsonArray>
#include <QtTest>

namespace {

QJsonObject line(const QJsonValue &id, double at, const QString &text, const QString &track = "t1")
{
    QJsonObject o{{"at_s", at}, {"text", text}, {"speaker", "Анна"}, {"track_id", track}};
    // QJsonValue() is null, not undefined, so lines made with it carry an explicit null id. The
    // rows that need the field to be absent build their object by hand.
    if (!id.isUndefined())
        o.insert("id", id);
    return o;
}

// Takes the raw JSON lines; the overload below takes the parsed ones, so both forms can be
// compared with the same expected texts.
QStringList textsOf(const QList<QJsonObject> &lines)
{
    QStringList out;
    for (const QJsonObject &l : lines)
        out << l.value("text").toString();
    return out;
}

QStringList textsOf(const QList<StandupLine> &lines)
{
    QStringList out;
    for (const StandupLine &l : lines)
        out << l.text;
    return out;
}

} // namespace

class TstMeetingTranscript : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    // Built on the service by reference, so it must be destroyed first; cleanup() keeps to that
    // order.
    std::unique_ptr<StandupStandIn> _standups;

    // Replaces only the lines and the source of "m1". The meeting is read out, changed and put
    // back, so its other fields survive.
    void setLines(const QJsonArray &lines, const QString &source = {})
    {
        QJsonObject meeting = _standups->meetings.value("m1");
        meeting.insert("lines", lines);
        meeting.insert("source", source);
        _standups->meetings.insert("m1", meeting);
    }
    // The "after" value of each transcript request in order of arrival. Its length also tells how
    // many requests were made.
    QStringList afters() const
    {
        QStringList out;
        for (const RecordedRequest &r : _service->requestsTo("GET", "/api/standups/m1/transcript"))
            out << r.query.queryItemValue("after");
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "t", "d"});
        _standups = std::make_unique<StandupStandIn>(*_service);
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _standups.reset();
        _service.reset();
    }

    // A line with an id is keyed by "u" and the id's text, a line without one by "r", its track
    // and its offset. The prefix keeps the two sorts from colliding.
    void keys_data()
    {
        QTest::addColumn<QJsonObject>("line");
        QTest::addColumn<QString>("key");
        QTest::newRow("live") << line(7, 1.5, "a") << "u7";
        QTest::newRow("text id") << line("x", 1.5, "a") << "ux";
        QTest::newRow("rebuilt") << line(QJsonValue(), 12.5, "a", "tr") << "rtr:12.5";
        // Both the id and the time are missing; the key still has its colon, with nothing after
        // it.
        QTest::newRow("no offset") << QJsonObject{{"track_id", "tr"}} << "rtr:";
    }
    void keys()
    {
        QFETCH(QJsonObject, line);
        QFETCH(QString, key);
        QCOMPARE(Transcript::lineKey(line), key);
    }

    // A received line replaces the stored line of the same key (an id sent
    // as a number or as its text is one line); lines go by time, ties by id.
    void merge_data()
    {
        QTest::addColumn<QJsonArray>("stored");
        QTest::addColumn<QJsonArray>("received");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<qint64>("after");
        // Ids 7 and "7" give the same key, so the text is replaced, but a text id does not move
        // the returned mark: it stays 0.
        QTest::newRow("number then text id")
            << QJsonArray{line(7, 1, "a")} << QJsonArray{line("7", 1, "b")} << QStringList{"b"} << qint64(0);
        QTest::newRow("text then number id")
            << QJsonArray{line("7", 1, "a")} << QJsonArray{line(7, 1, "b")} << QStringList{"b"} << qint64(7);
        // Ids are compared as text and not as numbers, so "07" does not replace 7.
        QTest::newRow("leading zero is another id")
            << QJsonArray{line(7, 1, "a")} << QJsonArray{line("07", 2, "b")} << QStringList{"a", "b"} << qint64(0);
        QTest::newRow("fractional id") << QJsonArray{line(1.5, 1, "a")} << QJsonArray{line("1.5", 1, "b")}
                                       << QStringList{"b"} << qint64(0);
        QTest::newRow("rebuilt by track and offset")
            << QJsonArray{line(QJsonValue(), 1.5, "a", "tr")}
            << QJsonArray{line(QJsonValue(), 1.5, "b", "tr"), line(QJsonValue(), 1.5, "c", "tr2")}
            << QStringList{"b", "c"} << qint64(0);
        // The track is named "7" and the offset is 7 as well, yet the keys "u7" and "r7:7" differ,
        // so both lines stay. At equal times the line without an id goes first.
        QTest::newRow("id and rebuilt apart")
            << QJsonArray{line(7, 7, "a", "7")} << QJsonArray{line(QJsonValue(), 7, "b", "7")} << QStringList{"b", "a"}
            << qint64(0);
        // The mark counts received lines only: it is 4, although id 5 is already stored.
        QTest::newRow("ties by id") << QJsonArray{line(5, 2, "e")} << QJsonArray{line(3, 2, "c"), line(4, 1, "d")}
                                    << QStringList{"d", "c", "e"} << qint64(4);
        QTest::newRow("missing time counts 0")
            << QJsonArray{line(2, 1, "b")} << QJsonArray{QJsonObject{{"id", 1}, {"text", "a"}}} << QStringList{"a", "b"}
            << qint64(1);
        QTest::newRow("moved line") << QJsonArray{line(1, 1, "a"), line(2, 2, "b")} << QJsonArray{line(1, 3, "a later")}
                                    << QStringList{"b", "a later"} << qint64(1);
    }
    void merge()
    {
        QFETCH(QJsonArray, stored);
        QFETCH(QJsonArray, received);
        QFETCH(QStringList, texts);
        QFETCH(qint64, after);
        QList<QJsonObject> lines;
        for (const QJsonValue &v : stored)
            lines << v.toObject();
        QList<QJsonObject> incoming;
        for (const QJsonValue &v : received)
            incoming << v.toObject();
        // The list is changed in place and the return value is the highest numeric id received, so
        // the order can be checked only after this call.
        QCOMPARE(Transcript::merge(lines, incoming, 0), after);
        QCOMPARE(textsOf(lines), texts);
    }

    // Lines kept between polls end in the same order as a merge from scratch.
    void polls_data()
    {
        QTest::addColumn<QJsonArray>("assigned");
        QTest::addColumn<QJsonArray>("polls");
        QTest::addColumn<QStringList>("texts");
        // The second poll's times, 3 and 0, fall between and before the stored 1 and 5, so
        // appending would give the wrong order.
        QTest::newRow("new lines between old")
            << QJsonArray{}
            << QJsonArray{QJsonArray{line(1, 1, "1"), line(2, 5, "2")}, QJsonArray{line(3, 3, "3"), line(4, 0, "4")}}
            << QStringList{"4", "1", "3", "2"};
        QTest::newRow("a line moves later")
            << QJsonArray{}
            << QJsonArray{QJsonArray{line(1, 1, "1"), line(2, 2, "2"), line(3, 3, "3")}, QJsonArray{line(1, 4, "1")}}
            << QStringList{"2", "3", "1"};
        QTest::newRow("a line moves among new ones")
            << QJsonArray{}
            << QJsonArray{QJsonArray{line(1, 5, "1"), line(2, 6, "2")}, QJsonArray{line(2, 1, "2"), line(3, 3, "3")}}
            << QStringList{"2", "3", "1"};
        QTest::newRow("ties across polls")
            << QJsonArray{} << QJsonArray{QJsonArray{line(5, 2, "5")}, QJsonArray{line(3, 2, "3")}}
            << QStringList{"3", "5"};
        // The assigned lines are themselves out of order, times 5 and 1, and the polled line at 3
        // has to land between them.
        QTest::newRow("after the recordings' lines")
            << QJsonArray{line(QJsonValue(), 5, "x", "a"), line(QJsonValue(), 1, "y", "b")}
            << QJsonArray{QJsonArray{line(1, 3, "1")}} << QStringList{"y", "1", "x"};
    }
    void polls()
    {
        QFETCH(QJsonArray, assigned);
        QFETCH(QJsonArray, polls);
        QFETCH(QStringList, texts);
        const auto objects = [](const QJsonValue &list) {
            QList<QJsonObject> out;
            for (const QJsonValue &v : list.toArray())
                out << v.toObject();
            return out;
        };
        Transcript::Lines lines;
        lines.assign(objects(assigned));
        for (const QJsonValue &poll : polls)
            lines.merge(objects(poll), 0);
        // The raw lines and the parsed records are kept side by side, and both must follow each
        // insertion, move and replacement.
        QCOMPARE(textsOf(lines.list()), texts);
        QCOMPARE(textsOf(lines.records()), texts);
        // A line received again is still one line.
        if (!lines.list().isEmpty()) {
            // Copied out before the merge, since merging changes the list it comes from.
            const QJsonObject last = lines.list().last();
            lines.merge({last}, 0);
            QCOMPARE(textsOf(lines.list()), texts);
            QCOMPARE(textsOf(lines.records()), texts);
        }
    }

    // Each poll sends the highest id; a repeated line replaces its copy;
    // lines stay ordered by time, ties by id.
    void grows()
    {
        setLines({line(1, 0.5, "раз"), line(2, 3.0, "два")});
        MeetingTranscript transcript("m1");
        awaitTask(transcript.load(true));
        QCOMPARE(textsOf(transcript.lines()), (QStringList{"раз", "два"}));
        QCOMPARE(transcript.after(), 2);
        setLines({line(1, 0.5, "раз"), line(2, 3.0, "два, поправлено"), line(4, 2.0, "четыре"), line(3, 2.0, "три")});
        awaitTask(transcript.load());
        QCOMPARE(textsOf(transcript.lines()), (QStringList{"раз", "три", "четыре", "два, поправлено"}));
        QCOMPARE(transcript.after(), 4);
        // The fresh load asked from 0, the next poll from 2, the highest id held by then.
        QCOMPARE(afters(), (QStringList{"0", "2"}));
        // The recordings' lines replace every line, also with none.
        setLines({line(QJsonValue(), 1.0, "по записи")}, "recordings");
        awaitTask(transcript.load());
        QCOMPARE(textsOf(transcript.lines()), QStringList{"по записи"});
        QCOMPARE(transcript.source(), QString("recordings"));
        // The recordings' lines have no ids, so the mark stays where the live lines left it.
        QCOMPARE(transcript.after(), 4);
        // An empty list from the recordings is a valid answer and clears the transcript, unlike a
        // failed poll, which leaves the lines alone.
        setLines({}, "recordings");
        awaitTask(transcript.load());
        QVERIFY(transcript.lines().isEmpty());
    }

    // While one poll runs no other starts; a fresh load wins over it.
    void freshOvertakes()
    {
        ManualClock clock;
        setLines({line(1, 0.5, "старое")});
        MeetingTranscript transcript("m1");
        // A single delay, taken by the first request; the fresh load further down is answered at
        // once.
        _standups->delays["/api/standups/m1/transcript"] = {1000};
        auto slow = transcript.load();
        QVERIFY(transcript.loading());
        auto skipped = transcript.load();
        // This returns although the clock has not moved, because a poll that finds another one
        // running ends without a request.
        awaitTask(std::move(skipped));
        QVERIFY(spinUntil([&] { return afters().size() == 1; }));
        setLines({line(5, 0.5, "новое")});
        awaitTask(transcript.load(true));
        QCOMPARE(textsOf(transcript.lines()), QStringList{"новое"});
        // The flag is already down while the slow poll still waits for its reply: loading belongs
        // to the newest load.
        QVERIFY(!transcript.loading());
        clock.advance(std::chrono::milliseconds(1000));
        // The late reply carries the old line and must be dropped whole, leaving both the lines
        // and the mark of 5 untouched.
        awaitTask(std::move(slow));
        QCOMPARE(textsOf(transcript.lines()), QStringList{"новое"});
        QCOMPARE(transcript.after(), 5);
        // Stands at 1 after one fresh load, one overtaken poll and one skipped poll, so ordinary
        // polls do not raise it.
        QCOMPARE(transcript.generation(), 1);
        // The skipped poll never asked.
        QCOMPARE(afters(), (QStringList{"0", "0"}));
    }

    // New lines move the view only when it was near its end; a failed poll
    // keeps what was there.
    void followsOnlyNearTheEnd()
    {
        setLines({line(1, 0.5, "раз")});
        MeetingTranscript transcript("m1");
        bool nearEnd = false;
        // The transcript asks this callback whether the view is near its end; the lambda reads the
        // local flag, so the test can change the answer between loads.
        transcript.followEnd = [&] { return nearEnd; };
        QSignalSpy follows(&transcript, &MeetingTranscript::follow);
        awaitTask(transcript.load(true));
        // A line did arrive, but the view was not near its end, so no signal was sent.
        QCOMPARE(follows.size(), 0);
        nearEnd = true;
        setLines({line(1, 0.5, "раз"), line(2, 1.5, "два")});
        awaitTask(transcript.load());
        QCOMPARE(follows.size(), 1);
        _standups->failing.insert("/api/standups/m1/transcript");
        awaitTask(transcript.load());
        QCOMPARE(transcript.lines().size(), 2);
        // A failure must also clear the flag, or each later poll would be skipped as if this one
        // were still running.
        QVERIFY(!transcript.loading());
    }
};

QTEST_GUILESS_MAIN(TstMeetingTranscript)
#include "tst_meeting_transcript.moc"
