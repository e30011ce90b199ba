#include "models/standup_records.h"
#include "support/json_literal.h"

#include <QTest>

namespace {
using json_literal::obj;

// "-" for none, else "=" and the text.
QString told(const std::optional<QString> &text)
{
    return text ? QStringLiteral("=") + *text : QStringLiteral("-");
}
} // namespace

class TestStandupRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A task's optional members: null reads as absent, a value of another
    // kind keeps its text form; the seconds of a quote that are there but
    // not a number read as 0.
    void task_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("dueDate");
        QTest::addColumn<QString>("doneAt");
        QTest::addColumn<double>("sourceAt"); // -1: none
        QTest::addColumn<bool>("late");
        QTest::addColumn<QString>("assigneeId");
        QTest::newRow("full") << QByteArray(R"({"due_date": "2026-03-07", "done_at": "2026-03-08T10:00:00Z",
            "source_at_s": 75.5, "late": true, "assignee_id": "u1"})")
                              << "=2026-03-07"
                              << "=2026-03-08T10:00:00Z" << 75.5 << true << "u1";
        QTest::newRow("absent") << QByteArray("{}") << "-"
                                << "-" << -1.0 << false << "";
        QTest::newRow("null") << QByteArray(R"({"due_date": null, "done_at": null, "source_at_s": null,
            "late": null, "assignee_id": null})")
                              << "-"
                              << "-" << -1.0 << false << "";
        QTest::newRow("empty texts") << QByteArray(R"({"due_date": "", "done_at": ""})") << "="
                                     << "=" << -1.0 << false << "";
        QTest::newRow("wrong kinds") << QByteArray(R"({"due_date": 20260307, "source_at_s": "75",
            "late": "true", "assignee_id": 7})")
                                     << "=20260307"
                                     << "-" << 0.0 << false << "7";
    }
    void task()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, dueDate);
        QFETCH(QString, doneAt);
        QFETCH(double, sourceAt);
        QFETCH(bool, late);
        QFETCH(QString, assigneeId);
        const TeamTask t = TeamTask::fromJson(obj(json));
        QCOMPARE(told(t.dueDate), dueDate);
        QCOMPARE(told(t.doneAt), doneAt);
        QCOMPARE(t.sourceAt.value_or(-1.0), sourceAt);
        QCOMPARE(t.late, late);
        QCOMPARE(t.assigneeId, assigneeId);
    }

    // "not in the team" is said only by a boolean false.
    void person_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("inTeam"); // -1 none, 0 false, 1 true
        QTest::newRow("false") << QByteArray(R"({"in_team": false})") << 0;
        QTest::newRow("true") << QByteArray(R"({"in_team": true})") << 1;
        QTest::newRow("absent") << QByteArray("{}") << -1;
        QTest::newRow("zero") << QByteArray(R"({"in_team": 0})") << -1;
        QTest::newRow("text") << QByteArray(R"({"in_team": "false"})") << -1;
    }
    void person()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, inTeam);
        const TeamPerson p = TeamPerson::fromJson(obj(json));
        QCOMPARE(p.inTeam ? int(*p.inTeam) : -1, inTeam);
    }

    // The people a task may go to: "assignable" whenever the key is there
    // (even null: then nobody), else the members; the next meeting only
    // when a map; a meeting's start is its start, else its planned start.
    void board_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("assignable"); // "-": none
        QTest::addColumn<QString>("next");           // its start, "-": none
        QTest::newRow("assignable") << QByteArray(R"({"assignable": [{"id": "a"}, 5], "members": [{"id": "m"}],
            "next": {"scheduled_at": "s", "started_at": "t"}})")
                                    << QStringList{"a"} << "t";
        QTest::newRow("assignable null") << QByteArray(
            R"({"assignable": null, "members": [{"id": "m"}], "next": {"scheduled_at": "s",
                "started_at": null}})") << QStringList{}
                                         << "s";
        QTest::newRow("members only") << QByteArray(R"({"members": [{"id": "m"}], "next": "soon"})") << QStringList{"-"}
                                      << "-";
    }
    void board()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, assignable);
        QFETCH(QString, next);
        const TeamBoard b = TeamBoard::fromJson(obj(json));
        QStringList ids;
        if (!b.assignable)
            ids << "-";
        else
            for (const TeamPerson &p : *b.assignable)
                ids << p.id;
        QCOMPARE(ids, assignable);
        QCOMPARE(b.next ? b.next->start() : QString("-"), next);
        QCOMPARE(b.members.size(), 1);
    }

    // The counters of a team: numbers only, else 0; a next start of null is none.
    void team_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("next");
        QTest::addColumn<qint64>("open");
        QTest::addColumn<qint64>("drafts");
        QTest::newRow("full") << QByteArray(R"({"next_at": "n", "open_tasks": 3, "draft_tasks": 2.9})") << "=n"
                              << qint64(3) << qint64(2);
        QTest::newRow("null and texts") << QByteArray(R"({"next_at": null, "open_tasks": "3"})") << "-" << qint64(0)
                                        << qint64(0);
    }
    void team()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, next);
        QFETCH(qint64, open);
        QFETCH(qint64, drafts);
        const StandupTeam t = StandupTeam::fromJson(obj(json));
        QCOMPARE(told(t.nextAt), next);
        QCOMPARE(t.openTasks, open);
        QCOMPARE(t.draftTasks, drafts);
    }

    // A meeting's minutes count only as a number (else 30 later) yet show
    // as written; retention only as a map with members; the previous
    // meeting only as a map; a repeated track keeps its first place and
    // its last map.
    void meeting_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("minutes"); // -1: none
        QTest::addColumn<QString>("minutesText");
        QTest::addColumn<QString>("retention");  // "video/audio", "-": none
        QTest::addColumn<QString>("previous");   // its id, "-": none
        QTest::addColumn<QStringList>("tracks"); // id=speaker
        QTest::newRow("full") << QByteArray(R"({"duration_min": 45, "retention": {"video_days": 30, "audio_days": "7"},
            "previous": {"id": "p1"}, "tracks": [{"id": "a", "speaker": "Анна"}, {"id": "b"},
            {"id": "a", "speaker": "Анна 2"}, 7]})")
                              << qint64(45) << "45"
                              << "30/7"
                              << "p1" << QStringList{"a=Анна 2", "b="};
        QTest::newRow("text minutes") << QByteArray(R"({"duration_min": "45", "retention": {}, "previous": "p1"})")
                                      << qint64(-1) << "45"
                                      << "-"
                                      << "-" << QStringList{};
        QTest::newRow("absent") << QByteArray("{}") << qint64(-1) << ""
                                << "-"
                                << "-" << QStringList{};
    }
    void meeting()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, minutes);
        QFETCH(QString, minutesText);
        QFETCH(QString, retention);
        QFETCH(QString, previous);
        QFETCH(QStringList, tracks);
        const StandupMeeting m = StandupMeeting::fromJson(obj(json));
        QCOMPARE(m.durationMin.value_or(-1), minutes);
        QCOMPARE(m.durationText, minutesText);
        QCOMPARE(m.retention ? m.retention->videoDays + "/" + m.retention->audioDays : QString("-"), retention);
        QCOMPARE(m.previous ? m.previous->id : QString("-"), previous);
        QStringList seen;
        for (const SpeakerTrack &t : m.tracks)
            seen << t.id + "=" + t.speaker;
        QCOMPARE(seen, tracks);
    }

    // Kelra's answer: absent or null reads "…", another kind its text form.
    void kelra_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("actions"); // "+say" or "-say"
        QTest::newRow("full") << QByteArray(R"({"answer": "Да", "actions": [{"ok": true, "say": "Поставила"},
            {"ok": "true", "say": "Не вышло"}, "x"]})")
                              << "Да" << QStringList{"+Поставила", "-Не вышло"};
        QTest::newRow("null") << QByteArray(R"({"answer": null})") << "…" << QStringList{};
        QTest::newRow("absent") << QByteArray("{}") << "…" << QStringList{};
        QTest::newRow("empty") << QByteArray(R"({"answer": ""})") << "" << QStringList{};
        QTest::newRow("number") << QByteArray(R"({"answer": 42})") << "42" << QStringList{};
    }
    void kelra()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QFETCH(QStringList, actions);
        const KelraAnswer a = KelraAnswer::fromJson(obj(json));
        QCOMPARE(a.text, text);
        QStringList seen;
        for (const KelraAction &action : a.actions)
            seen << (action.ok ? "+" : "-") + action.say;
        QCOMPARE(seen, actions);
    }
};

QTEST_GUILESS_MAIN(TestStandupRecords)
#include "tst_standup_records.moc"
