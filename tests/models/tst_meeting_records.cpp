/*
 * Feeds JSON texts to the meeting and video readers and compares the resulting fields, joined into
 * one line, with the line expected for each row. Each _data slot supplies the rows, and the slot
 * of the same name parses the text with obj, builds the record through fromJson and joins its
 * fields. Joining keeps a row short and still shows which field went wrong, since an empty field
 * leaves its separator behind.
 */
#include "models/meeting_records.h"
#include "support/json_literal.h"

#include <QJsonObject>
#include <QTest>

using json_literal::obj;

class TestMeetingRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void meeting_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fields"); // id|title|status|participants
        QTest::addColumn<QString>("videos"); // the ids, joined by ","
        // The 7 and the null among the videos are skipped without ending the list, so "b" after
        // them is still read. Numbers become text: 12 and 3.
        QTest::newRow("full") << QByteArray(R"({"id": 12, "title": "Планёрка", "status": "live", "participants": 3,
            "videos": [{"id": "a"}, 7, null, {"id": "b"}]})")
                              << "12|Планёрка|live|3"
                              << "a,b";
        QTest::newRow("empty") << QByteArray("{}") << "|||"
                               << "";
        // A null gives empty text, but other kinds are kept in text form: the array as compact
        // JSON and false as "false". A map in place of the video list gives no videos.
        QTest::newRow("wrong kinds") << QByteArray(R"({"id": null, "title": ["x"], "status": false,
            "participants": null, "videos": {"id": "a"}})")
                                     << R"(|["x"]|false|)"
                                     << "";
        // Keys are matched exactly, so similar names leave the fields empty and are not taken as
        // aliases.
        QTest::newRow("renamed") << QByteArray(R"({"conference_id": "1", "name": "x", "state": "live",
            "members": 2, "recordings": [{"id": "a"}]})")
                                 << "|||"
                                 << "";
    }
    void meeting()
    {
        QFETCH(QByteArray, json);
        const Meeting m = Meeting::fromJson(obj(json));
        // The order here must match the order named beside the "fields" column. QTEST fetches that
        // column of the current row itself.
        QTEST(QStringList({m.id, m.title, m.status, m.participants}).join(QLatin1Char('|')), "fields");
        QStringList ids;
        for (const MeetingVideo &v : m.videos)
            ids << v.id;
        QTEST(ids.join(QLatin1Char(',')), "videos");
    }

    // The retention defaults to 30 days and the title to "Встреча" only when
    // the field is missing or null; an empty text stays empty.
    void video_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fields"); // id|title|url|keep_days|delete_at
        QTest::addColumn<bool>("available");
        QTest::newRow("full") << QByteArray(R"({"id": 5, "title": "Встреча 12/05", "url": "/media/v.mp4",
            "available": true, "keep_days": 7, "delete_at": "2025-03-05T12:00:00Z"})")
                              << "5|Встреча 12/05|/media/v.mp4|7|2025-03-05T12:00:00Z" << true;
        QTest::newRow("empty") << QByteArray("{}") << "|Встреча||30|" << false;
        QTest::newRow("nulls") << QByteArray(R"({"title": null, "keep_days": null, "available": null})")
                               << "|Встреча||30|" << false;
        // Five empty fields leave four separators. A default applied to empty text would show up
        // as "Встреча" or 30 between them.
        QTest::newRow("empty texts") << QByteArray(R"({"title": "", "keep_days": ""})") << "||||" << false;
        // keep_days stays text, so 14.5 is not cut to 14. The text "true" does not make a video
        // available.
        QTest::newRow("wrong kinds") << QByteArray(R"({"available": "true", "keep_days": 14.5, "url": 3})")
                                     << "|Встреча|3|14.5|" << false;
        QTest::newRow("renamed") << QByteArray(R"({"video_url": "/m", "is_available": true, "keepDays": 9,
            "deleted_at": "x"})") << "|Встреча||30|"
                                 << false;
    }
    void video()
    {
        QFETCH(QByteArray, json);
        const MeetingVideo v = MeetingVideo::fromJson(obj(json));
        QTEST(QStringList({v.id, v.title, v.url, v.keepDays, v.deleteAt}).join(QLatin1Char('|')), "fields");
        QTEST(v.available, "available");
    }
};

QTEST_GUILESS_MAIN(TestMeetingRecords)
#include "tst_meeting_records.moc"
