/*
 * Table-driven tests that turn JSON text into coding flow, epic, merge request and impact task
 * records through their fromJson readers and compare the result with expected values. Qt Test
 * calls a slot ending in _data first, then runs the slot of the same name once for each row added
 * there. QTEST compares a value with the column it names, so column names and the order of values
 * in a row must stay in step. Flow and epic results are flattened to joined text, which lets one
 * column check several fields and shows empty ones by position.
 */
#include "models/coding_records.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::obj;

class TestCodingRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void flow_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("epics");   // the ids, joined by ","
        QTest::addColumn<QString>("current"); // the current epic's id, "-": none
        // A value streamed into a row must have the column's exact type, so counts are written as
        // qint64(1) rather than 1; plain string literals are converted for QString columns.
        QTest::addColumn<qint64>("accepted");
        QTest::addColumn<QString>("stalled"); // id|summary|held epics of each, joined by ";"
        QTest::addColumn<QString>("mine");    // the next task's fields joined by "|", "-": none
        QTest::addColumn<QString>("review");  // mode|override
        // The 5 among the epics is dropped because it is not a map, while the 5 in the stalled
        // epic's own list is kept as text, giving "EPIC-4,5". An accepted of 1.9 loses its
        // fraction and reads as 1.
        QTest::newRow("full") << QByteArray(R"({"epics": [{"id": "EPIC-1"}, 5, {"id": "EPIC-2"}], "current": "EPIC-2",
            "accepted": 1.9, "stalled": [{"id": "EPIC-3", "summary": "ждёт ответа", "epics": ["EPIC-4", 5]}],
            "mine": {"next": {"component_name": "web", "position": 2, "total": 7, "task": "T-9", "title": "Вход"}},
            "code_review_mode": "manual", "can_override_code_review": true})")
                              << "EPIC-1,EPIC-2"
                              << "EPIC-2" << qint64(1) << "EPIC-3|ждёт ответа|EPIC-4,5"
                              << "web|2|7|T-9|Вход"
                              << "manual|1";
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << "-" << qint64(0) << ""
                               << "-"
                               << "|0";
        // A current id the list does not hold names no epic.
        QTest::newRow("current not listed")
            << QByteArray(R"({"epics": [{"id": "EPIC-1"}], "current": "EPIC-9"})") << "EPIC-1"
            << "-" << qint64(0) << ""
            << "-"
            << "|0";
        // The map under "epics" gives no epics, the text "2" gives 0 accepted, a text under "next"
        // gives no task and the text "true" gives no override. Ids are looser: the stalled entry
        // {"id": 4} stays with the id "4" and its other fields empty, hence "4||", while the bare
        // 7 is dropped.
        QTest::newRow("wrong kinds") << QByteArray(R"({"epics": {"id": "EPIC-1"}, "current": 3, "accepted": "2",
            "stalled": [7, {"id": 4}], "mine": {"next": "T-1"}, "code_review_mode": null,
            "can_override_code_review": "true"})")
                                     << ""
                                     << "-" << qint64(0) << "4||"
                                     << "-"
                                     << "|0";
        // Task fields placed directly under "mine" do not make a next task; they have to sit in a
        // map under "next".
        QTest::newRow("mine without next") << QByteArray(R"({"mine": {"component_name": "web"}})") << ""
                                           << "-" << qint64(0) << ""
                                           << "-"
                                           << "|0";
        // Keys that merely resemble the real ones are not taken as aliases, so the result equals
        // that of the "empty" row.
        QTest::newRow("renamed") << QByteArray(R"({"items": [{"id": "E"}], "current_epic": "E", "done": 3,
            "blocked": [{"id": "E"}], "reviewMode": "auto"})")
                                 << ""
                                 << "-" << qint64(0) << ""
                                 << "-"
                                 << "|0";
    }
    void flow()
    {
        QFETCH(QByteArray, json);
        const CodingFlowRecord f = CodingFlowRecord::fromJson(obj(json));
        QStringList ids;
        for (const FlowEpic &e : f.epics)
            ids << e.id;
        QTEST(ids.join(QLatin1Char(',')), "epics");
        const std::optional<FlowEpic> current = f.currentEpic();
        QTEST(current ? current->id : QStringLiteral("-"), "current");
        // positionOf counts from 1: in the "full" row EPIC-2 has index 1 and so position 2.
        // indexOf compares whole epics, which needs FlowEpic to have an equality operator.
        if (current)
            QCOMPARE(f.positionOf(current->id), int(f.epics.indexOf(*current)) + 1);
        QTEST(f.accepted, "accepted");
        QStringList stalled;
        for (const StalledEpic &s : f.stalled)
            stalled << QStringList{s.id, s.summary, s.epics.join(QLatin1Char(','))}.join(QLatin1Char('|'));
        QTEST(stalled.join(QLatin1Char(';')), "stalled");
        // The parentheses around the braced list are needed: the preprocessor would otherwise
        // split the macro's arguments at the commas between the braces.
        QTEST(f.myNext ? QStringList({f.myNext->componentName, f.myNext->position, f.myNext->total, f.myNext->task,
                                      f.myNext->title})
                             .join(QLatin1Char('|'))
                       : QStringLiteral("-"),
              "mine");
        QTEST(f.codeReviewMode + (f.canOverrideCodeReview ? QStringLiteral("|1") : QStringLiteral("|0")), "review");
    }

    void epic_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fields"); // id|title|done|total|blocked
        QTest::addColumn<QString>("review"); // verdict|source|round|summary|findings ("-": no review)
        // The finding "x" is dropped because it is not a map. The one without a task_id stays with
        // an empty id, hence the bare colon before its title. The numeric round 2 is read as text.
        QTest::newRow("reviewed") << QByteArray(R"({"id": "EPIC-1", "title": "Вход", "tasks_done": 3, "tasks_total": 5,
            "blocked": true, "review": {"verdict": "rework", "source": "full", "round": 2, "summary_md": "итог",
            "findings": [{"task_id": "T-1", "title": "нет теста"}, "x", {"title": "лишний код"}]}})")
                                  << "EPIC-1|Вход|3|5|1"
                                  << "rework|full|2|итог|T-1:нет теста,:лишний код";
        QTest::newRow("empty") << QByteArray("{}") << "||0|0|0"
                               << "-";
        // A review that is not a map gives no review at all, shown as "-".
        QTest::newRow("review not a map") << QByteArray(R"({"review": "accepted"})") << "||0|0|0"
                                          << "-";
        // An empty map still counts as a review: it exists with five empty fields, hence four
        // separators. This keeps an empty review distinct from none.
        QTest::newRow("empty review") << QByteArray(R"({"review": {}})") << "||0|0|0"
                                      << "||||";
        // Text in tasks_done gives 0, and 1e300 is held at the largest qint64 instead of
        // overflowing. The null verdict and the findings map read as empty, but the review itself
        // remains.
        QTest::newRow("wrong kinds") << QByteArray(R"({"id": 7, "tasks_done": "3", "tasks_total": 1e300,
            "blocked": "true", "review": {"verdict": null, "round": "", "findings": {"title": "x"}}})")
                                     << "7||0|9223372036854775807|0"
                                     << "||||";
    }
    void epic()
    {
        QFETCH(QByteArray, json);
        const FlowEpic e = FlowEpic::fromJson(obj(json));
        QTEST(QStringList({e.id, e.title, QString::number(e.tasksDone), QString::number(e.tasksTotal),
                           e.blocked ? QStringLiteral("1") : QStringLiteral("0")})
                  .join(QLatin1Char('|')),
              "fields");
        QString review = QStringLiteral("-");
        if (e.review) {
            QStringList findings;
            for (const ReviewFinding &f : e.review->findings)
                findings << f.taskId + QLatin1Char(':') + f.title;
            review = QStringList{e.review->verdict, e.review->source, e.review->round, e.review->summaryMd,
                                 findings.join(QLatin1Char(','))}
                         .join(QLatin1Char('|'));
        }
        QTEST(review, "review");
        // verdict() can be called without checking for a review first; it then gives an empty
        // text.
        QCOMPARE(e.verdict(), e.review ? e.review->verdict : QString());
        // The commands and the progress get the epic as it came.
        QCOMPARE(e.asSent, obj(json));
    }

    // Only a "mergeable" of false says the branch conflicts.
    void merge_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("conflicts");
        // The number comes out as the same text whether the JSON holds 12, as here, or "12", as in
        // the next row.
        QTest::newRow("clean") << QByteArray(R"({"number": 12, "mergeable": true})") << "12" << false;
        QTest::newRow("conflicts") << QByteArray(R"({"number": "12", "mergeable": false})") << "12" << true;
        QTest::newRow("unknown") << QByteArray(R"({"number": 12})") << "12" << false;
        QTest::newRow("null") << QByteArray(R"({"mergeable": null})") << "" << false;
        QTest::newRow("as text") << QByteArray(R"({"mergeable": "false"})") << "" << false;
    }
    void merge()
    {
        QFETCH(QByteArray, json);
        const MergeRequest m = MergeRequest::fromJson(obj(json));
        QTEST(m.number, "number");
        QTEST(m.conflicts, "conflicts");
    }

    void impactTask()
    {
        // The expected values are given by position, so this check depends on the order id, title,
        // epic in ImpactTask.
        QCOMPARE(ImpactTask::fromJson(obj(R"({"id": "T-4", "title": "Оплата", "epic": "EPIC-2"})")),
                 (ImpactTask{"T-4", "Оплата", "EPIC-2"}));
        // None of these three keys is read, so the result must equal a default record.
        QCOMPARE(ImpactTask::fromJson(obj(R"({"task_id": "T-4", "name": "x", "epic_id": "E"})")), ImpactTask{});
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display. The .moc include after
// it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCodingRecords)
#include "tst_coding_records.moc"
