/*
 * Checks the records built from JSON for projects, mockups, pins, busy items, questions and the
 * interview state. A test parses a text with obj, passes the object to the type's fromJson and
 * compares the fields, then the helpers that derive answers from them, such as isClient or
 * pending. The cases cover defaults for absent or null keys, wrongly typed values, numbers outside
 * the int range and nested objects. The records share no state, so the tests can run in any order.
 */
#include "models/busy_item.h"
#include "models/interview_state.h"
#include "models/mockup.h"
#include "models/pin.h"
#include "models/project.h"
#include "support/json_literal.h"

#include <QStandardPaths>
#include <QTest>
#include <limits>

using json_literal::obj;

class TestRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before the other slots and points the QStandardPaths locations at test directories, so
    // that a record type which looks up a path stays away from the user's data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // An empty object must give a usable project: stage starts at 1 and not 0, there are 8 stages
    // in total, and the flow is "classic", so isExpress is false without a null check by the
    // caller.
    void emptyProjectHasDefaults()
    {
        const Project p = Project::fromJson({});
        QVERIFY(p.id.isEmpty() && p.name.isEmpty() && p.slug.isEmpty() && p.status.isEmpty());
        QCOMPARE(p.stage, 1);
        QCOMPARE(p.openQuestions, 0);
        QCOMPARE(p.stagesTotal, 8);
        QCOMPARE(p.flow, QString("classic"));
        QVERIFY(!p.createdAt.isValid());
        QVERIFY(!p.isExpress());
        QVERIFY(!p.isClient());
    }

    void projectFields_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("stagesTotal");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("client");
        QTest::addColumn<QString>("created"); // ISO in UTC, empty: none
        QTest::newRow("numeric id, fraction stage") << QByteArray(R"({"id": 12, "stage": 2.9, "stages_total": 5})")
                                                    << "12" << 2 << 5 << "classic" << false << "";
        // Cutting toward zero gives -1, where rounding down would give -2. A negative stage is
        // kept and not raised to the default 1.
        QTest::newRow("negative fraction toward zero")
            << QByteArray(R"({"id": "p", "stage": -1.7})") << "p" << -1 << 8 << "classic" << false << "";
        // Null is treated as absent for each of these keys: the id is empty, the flow is "classic"
        // and the stage is 1.
        QTest::newRow("null flow is classic")
            << QByteArray(R"({"id": null, "flow": null, "stage": null})") << "" << 1 << 8 << "classic" << false << "";
        QTest::newRow("express flow") << QByteArray(R"({"flow": "express"})") << "" << 1 << 8 << "express" << false
                                      << "";
        QTest::newRow("client by func") << QByteArray(R"({"func": "client"})") << "" << 1 << 8 << "classic" << true
                                        << "";
        // Either key is enough: func "client" in the row above or wg_role "guest" here makes the
        // project a client's.
        QTest::newRow("client by guest role")
            << QByteArray(R"({"wg_role": "guest"})") << "" << 1 << 8 << "classic" << true << "";
        // The text "3" is not parsed, so the stage falls back to 1 and does not become 3 or 0.
        QTest::newRow("text stage reads as absent")
            << QByteArray(R"({"stage": "3"})") << "" << 1 << 8 << "classic" << false << "";
        // The default flow covers absent and null values. Another kind is kept as its text, so
        // true gives "true", which is neither classic nor express.
        QTest::newRow("bool flow as text") << QByteArray(R"({"flow": true})") << "" << 1 << 8 << "true" << false << "";
        // The offset is applied and the milliseconds are kept: 10:00:00.250 at +02:00 is
        // 08:00:00.250 in UTC.
        QTest::newRow("date with zone") << QByteArray(R"({"created_at": "2024-05-01T10:00:00.250+02:00"})") << "" << 1
                                        << 8 << "classic" << false << "2024-05-01T08:00:00.250Z";
        QTest::newRow("bad date") << QByteArray(R"({"created_at": "yesterday"})") << "" << 1 << 8 << "classic" << false
                                  << "";
        // A number is not read as a count of seconds or milliseconds since the epoch; the date
        // stays invalid, as with unreadable text.
        QTest::newRow("numeric date") << QByteArray(R"({"created_at": 5})") << "" << 1 << 8 << "classic" << false << "";
    }
    void projectFields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(int, stage);
        QFETCH(int, stagesTotal);
        QFETCH(QString, flow);
        QFETCH(bool, client);
        QFETCH(QString, created);
        const Project p = Project::fromJson(obj(json.constData()));
        QCOMPARE(p.id, id);
        QCOMPARE(p.stage, stage);
        QCOMPARE(p.stagesTotal, stagesTotal);
        QCOMPARE(p.flow, flow);
        QCOMPARE(p.isClient(), client);
        // The expected answer is derived from the flow column, so rows need no extra column and
        // isExpress cannot drift from the flow.
        QCOMPARE(p.isExpress(), flow == "express");
        // Converting to UTC makes the comparison independent of the machine's time zone. An
        // invalid date is mapped to an empty string to match the rows that expect none.
        QCOMPARE(p.createdAt.isValid() ? p.createdAt.toUTC().toString(Qt::ISODateWithMs) : QString(), created);
    }

    // Each key holds a different value, so a field filled from the wrong key fails here. The func
    // code and its label are separate fields, as are the two infra ones.
    void allProjectKeys()
    {
        const Project p = Project::fromJson(obj(R"({"id":"1","slug":"s","name":"Имя","description":"d","workgroup":"w",
            "wg_role":"owner","func":"pm","func_label":"Руководитель","stage":3,"status":"active","open_questions":4,
            "customer":"c","phase_label":"Фаза","stages_total":9,"infra_dev":"dev","infra_prod":"prod","flow":"classic"})"));
        QCOMPARE(p.slug, QString("s"));
        QCOMPARE(p.name, QString("Имя"));
        QCOMPARE(p.description, QString("d"));
        QCOMPARE(p.workgroup, QString("w"));
        QCOMPARE(p.wgRole, QString("owner"));
        QCOMPARE(p.func, QString("pm"));
        QCOMPARE(p.funcLabel, QString("Руководитель"));
        QCOMPARE(p.status, QString("active"));
        QCOMPARE(p.openQuestions, 4);
        QCOMPARE(p.customer, QString("c"));
        QCOMPARE(p.phaseLabel, QString("Фаза"));
        QCOMPARE(p.infraDev, QString("dev"));
        QCOMPARE(p.infraProd, QString("prod"));
    }

    void mockupAndPin()
    {
        const Mockup empty = Mockup::fromJson({});
        QCOMPARE(empty.status, QString("draft"));
        QCOMPARE(empty.format, QString("html"));
        // The status helpers are checked together because an absent status must count as a draft
        // and as nothing else.
        QVERIFY(empty.isDraft() && !empty.isApproved() && !empty.isShared());
        // The id is a number in the JSON but text in the record, and the version 3.5 is cut to 3.
        const Mockup m = Mockup::fromJson(obj(R"({"id":7,"version":3.5,"title":"Главная","status":"approved",
            "screens":4,"open_pins":2,"format":"json","component_id":"c1"})"));
        QCOMPARE(m.id, QString("7"));
        QCOMPARE(m.version, 3);
        QCOMPARE(m.screens, 4);
        QCOMPARE(m.openPins, 2);
        QCOMPARE(m.format, QString("json"));
        QCOMPARE(m.componentId, QString("c1"));
        QVERIFY(m.isApproved());
        QVERIFY(Mockup::fromJson(obj(R"({"status":"shared"})")).isShared());

        const Pin blank = Pin::fromJson({});
        QCOMPARE(blank.kind, QString("element"));
        QCOMPARE(blank.status, QString("new"));
        // A pin without a status is "new" and so open. guest needs a written true and is off by
        // default.
        QVERIFY(blank.isOpen() && !blank.isAccepted() && !blank.guest);
        QVERIFY(Pin::fromJson(obj(R"({"status":"accepted","guest":true})")).isAccepted());
        QVERIFY(Pin::fromJson(obj(R"({"guest":true})")).guest);
    }

    void numbersBeyondTheRangeAreHeldAtItsEnds_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<int>("expected");
        // This value fits into 64 bits but not into an int, so holding it at the qint64 range
        // alone is not enough: narrowing it afterwards would keep just the low bits.
        QTest::newRow("huge") << QByteArray("9.2e18") << std::numeric_limits<int>::max();
        QTest::newRow("beyond 64 bits") << QByteArray("1e300") << std::numeric_limits<int>::max();
        // 2147483648 is 2^31, one above the largest int, and would turn negative if it were
        // narrowed by wrapping.
        QTest::newRow("just beyond int") << QByteArray("2147483648") << std::numeric_limits<int>::max();
        QTest::newRow("hugely negative") << QByteArray("-1e300") << std::numeric_limits<int>::min();
        // The fraction is cut first, leaving 2147483647, which is the largest int and needs no
        // holding.
        QTest::newRow("largest int") << QByteArray("2147483647.9") << std::numeric_limits<int>::max();
    }
    void numbersBeyondTheRangeAreHeldAtItsEnds()
    {
        QFETCH(QByteArray, number);
        QFETCH(int, expected);
        // The number is pasted in without quotes so that the parser sees a JSON number. As a text
        // it would read as absent and give the defaults instead.
        const QByteArray project
            = "{\"stage\": " + number + ", \"open_questions\": " + number + ", \"stages_total\": " + number + "}";
        const Project p = Project::fromJson(obj(project.constData()));
        QCOMPARE(p.stage, expected);
        QCOMPARE(p.openQuestions, expected);
        QCOMPARE(p.stagesTotal, expected);
        const QByteArray mockup
            = "{\"version\": " + number + ", \"screens\": " + number + ", \"open_pins\": " + number + "}";
        const Mockup m = Mockup::fromJson(obj(mockup.constData()));
        QCOMPARE(m.version, expected);
        QCOMPARE(m.screens, expected);
        QCOMPARE(m.openPins, expected);
        // The interview's counters sit one level down, under "coverage", so this also covers
        // numbers read from a nested object.
        const QByteArray interview = "{\"coverage\": {\"done\": " + number + ", \"total\": " + number + "}}";
        const InterviewState i = InterviewState::fromJson(obj(interview.constData()));
        QCOMPARE(i.done, expected);
        QCOMPARE(i.total, expected);
    }

    void busyItems_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<bool>("model");
        QTest::newRow("done text") << QByteArray(R"({"key":"K","label":"L","done":"D","kind":"llm"})") << "K"
                                   << "D" << true;
        // Without a "done" text the label is announced, here "Смета". The numeric key 7 becomes
        // "7", and without a kind the item is not model work.
        QTest::newRow("no done: the label") << QByteArray(R"({"key":7,"label":"Смета"})") << "7"
                                            << "Смета" << false;
        QTest::newRow("null done: the label") << QByteArray(R"({"key":"K","label":"L","done":null})") << "K"
                                              << "L" << false;
        // An empty "done" is a value in its own right and silences the announcement. Falling back
        // to the label whenever the text is empty would break this row, while null above does fall
        // back.
        QTest::newRow("empty done: nothing") << QByteArray(R"({"key":"K","label":"L","done":""})") << "K"
                                             << "" << false;
        // A number in "done" is announced as its text, and a missing key leaves the item's key
        // empty.
        QTest::newRow("numeric done") << QByteArray(R"({"label":"L","done":3})") << ""
                                      << "3" << false;
    }
    void busyItems()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(QString, announced);
        QFETCH(bool, model);
        const BusyItem item = BusyItem::fromJson(obj(json.constData()));
        QCOMPARE(item.key, key);
        QCOMPARE(item.announcement(), announced);
        QCOMPARE(item.isModelWork(), model);
    }

    void booleansOnlyFromTrue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("text true") << QByteArray("\"true\"") << false;
        QTest::newRow("one") << QByteArray("1") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("object") << QByteArray("{}") << false;
    }
    void booleansOnlyFromTrue()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        // One object carries the flag of three record types. Each reads its own key and ignores
        // the others, so a single row checks the same rule for all three.
        const QByteArray json = "{\"guest\": " + value + ", \"transcribing\": " + value + ", \"llm\": " + value + "}";
        QCOMPARE(Pin::fromJson(obj(json.constData())).guest, expected);
        QCOMPARE(Question::fromJson(obj(json.constData())).transcribing, expected);
        QCOMPARE(InterviewState::fromJson(obj(json.constData())).llm, expected);
    }

    // The id 1 becomes text and the missing status reads as "open", which later makes such a
    // question pending.
    void question()
    {
        const Question q = Question::fromJson(obj(R"({"id":1,"text":"Кто пользователи?","rationale":"r",
            "answer_text":"a","attachments":[{"name":"x"},3,"y",{"name":"z","comment":"c"}]})"));
        QCOMPARE(q.id, QString("1"));
        QCOMPARE(q.status, QString("open"));
        QCOMPARE(q.answerText, QString("a"));
        // The 3 and "y" are dropped, so "z" moves from position 3 in the array to position 1 in
        // the list. If this size check fails, QCOMPARE leaves the slot before the index below is
        // used.
        QCOMPARE(q.attachments.size(), 2);
        QCOMPARE(q.attachments[1], (InterviewAttachment{"z", "c"}));
        // A map under "attachments" is not taken as a single attachment.
        QVERIFY(Question::fromJson(obj(R"({"attachments":{"id":"x"}})")).attachments.isEmpty());
    }

    void interviewQuestionsAndDigest()
    {
        // The questions cover the statuses asked, dismissed and answered and one with none. The
        // bare 5 is no object and is dropped, which leaves four of the five items.
        const InterviewState s = InterviewState::fromJson(obj(R"({
            "questions": [{"id":"a","status":"asked"}, 5, {"id":"d","status":"dismissed"},
                          {"id":"o"}, {"id":"n","status":"answered"}],
            "digest": {"audit": "running"}})"));
        QCOMPARE(s.questions.size(), 4);
        // Pending holds "a", which is asked, and "o", which has no status and so is open. They
        // stay in the order of the JSON, which the checks by index rely on.
        QCOMPARE(s.pending().size(), 2);
        QCOMPARE(s.pending()[0].id, QString("a"));
        QCOMPARE(s.pending()[1].id, QString("o"));
        QCOMPARE(s.dismissed().size(), 1);
        QCOMPARE(s.dismissed()[0].id, QString("d"));
        QCOMPARE(s.answered().size(), 1);
        QVERIFY(s.auditing());
        // A running audit must not switch on the other digest flags, which are absent here and so
        // false.
        QVERIFY(!s.digestBuilding() && !s.digestFresh() && !s.digestReady() && !s.digestNeeded());
        QCOMPARE(s.agentState, QString("idle"));
    }

    void interviewNested_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("scenarioTitle");
        QTest::addColumn<int>("topics");
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("agentState");
        QTest::addColumn<bool>("auditing");
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << "" << 0 << 0 << "idle" << false;
        // The "x" among the topics is skipped, leaving two, and done is cut from 1.8 to 1. An
        // audit marked "dirty" counts as auditing, just like "running" in the test above.
        QTest::newRow("full") << QByteArray(R"({"session":{"id":9,"scenario":{"id":"s","title":"Старт"}},
                 "coverage":{"topics":[{"title":"Цели","covered":true},"x",{"title":"Роли"}],"done":1.8,"total":2},
                 "agent":{"state":"thinking","error":"e"},"digest":{"audit":"dirty","ready":true}})")
                              << "9"
                              << "Старт" << 2 << 1 << "thinking" << true;
        QTest::newRow("null nested objects")
            << QByteArray(R"({"session":null,"coverage":null,"agent":null,"digest":null})") << ""
            << "" << 0 << 0 << "idle" << false;
        // A nested value of the wrong kind acts as an empty object: the agent given as 3 still
        // yields the state "idle", and the coverage given as a list yields no topics.
        QTest::newRow("wrong kinds read as absent")
            << QByteArray(R"({"session":"x","coverage":[1],"agent":3,"digest":"ready","questions":{"a":1}})") << ""
            << "" << 0 << 0 << "idle" << false;
        // "done" ends the audit, so auditing is false. The text "true" under "building" is not a
        // boolean, which the digestBuilding check below relies on.
        QTest::newRow("audit finished") << QByteArray(R"({"digest":{"audit":"done","building":"true"}})") << ""
                                        << "" << 0 << 0 << "idle" << false;
    }
    void interviewNested()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, sessionId);
        QFETCH(QString, scenarioTitle);
        QFETCH(int, topics);
        QFETCH(int, done);
        QFETCH(QString, agentState);
        QFETCH(bool, auditing);
        const InterviewState s = InterviewState::fromJson(obj(json.constData()));
        QCOMPARE(s.sessionId, sessionId);
        QCOMPARE(s.scenarioTitle, scenarioTitle);
        QCOMPARE(s.topics.size(), topics);
        QCOMPARE(s.done, done);
        QCOMPARE(s.agentState, agentState);
        QCOMPARE(s.auditing(), auditing);
        QVERIFY(!s.digestBuilding());
        // Two topics occur in the "full" row alone, so its extra fields are checked here without
        // more columns. The condition also keeps the indexes below inside the list.
        if (topics == 2) {
            QVERIFY(s.topics[0].covered);
            QCOMPARE(s.topics[1].title, QString("Роли"));
            // The second topic has no "covered" key, so it must read as not covered and must not
            // take over the first one's true.
            QVERIFY(!s.topics[1].covered);
            QCOMPARE(s.total, 2);
            QCOMPARE(s.scenarioId, QString("s"));
            QCOMPARE(s.agentError, QString("e"));
            QVERIFY(s.digestReady());
        }
    }
};

// Provides main with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
