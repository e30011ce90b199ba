/*
 * Checks how interview scenarios, digests, recordings and attachments are read from JSON, one
 * fromJson call per case. The first three use a _data table whose rows are run one by one by the
 * slot of the same name; the attachment has two fixed cases instead. Flags and text fields are
 * joined into one column, so their order in the table and in the check must agree. The tests share
 * no state.
 */
#include "models/interview_records.h"
#include "support/json_literal.h"

#include <QJsonObject>
#include <QTest>

using json_literal::obj;

// The slots stay private and keep their names in pairs, since Qt Test finds a table by adding
// _data to the name of the test.
class TestInterviewRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A scenario without a workgroup is the platform's, whatever else it has.
    void scenario_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("own");
        QTest::newRow("own") << QByteArray(R"({"id": 4, "title": "CRM", "workgroup_id": "w1"})") << "4"
                             << "CRM" << true;
        QTest::newRow("platform") << QByteArray(R"({"id": "s", "title": "Магазин"})") << "s"
                                  << "Магазин" << false;
        // A null or an empty workgroup counts as none, the same as a missing key.
        QTest::newRow("null workgroup") << QByteArray(R"({"workgroup_id": null})") << ""
                                        << "" << false;
        QTest::newRow("empty workgroup") << QByteArray(R"({"workgroup_id": ""})") << ""
                                         << "" << false;
        // The number 0 is a workgroup all the same: the flag depends on there being an id, not on
        // whether its value is truthy.
        QTest::newRow("numeric workgroup") << QByteArray(R"({"workgroup_id": 0})") << ""
                                           << "" << true;
        QTest::newRow("renamed") << QByteArray(R"({"scenario_id": "s", "name": "x", "workgroup": "w"})") << ""
                                 << "" << false;
    }
    void scenario()
    {
        QFETCH(QByteArray, json);
        const InterviewScenario s = InterviewScenario::fromJson(obj(json));
        QTEST(s.id, "id");
        QTEST(s.title, "title");
        QTEST(s.ownWorkgroup, "own");
    }

    void digest_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("flags"); // building, fresh, ready, needed: 1 or 0
        QTest::addColumn<QString>("audit");
        QTest::newRow("all") << QByteArray(R"({"building": true, "fresh": true, "ready": true, "needed": true,
            "audit": "queued"})")
                             << "1111"
                             << "queued";
        QTest::newRow("empty") << QByteArray("{}") << "0000"
                               << "";
        // Only a JSON true sets a flag: "true", 1 and [true] all leave it at 0. The audit is a
        // text field, so its 3 becomes "3".
        QTest::newRow("not booleans") << QByteArray(R"({"building": "true", "fresh": 1, "ready": [true],
            "needed": null, "audit": 3})")
                                      << "0000"
                                      << "3";
    }
    void digest()
    {
        QFETCH(QByteArray, json);
        const InterviewDigest d = InterviewDigest::fromJson(obj(json));
        const auto bit = [](bool b) { return b ? QLatin1Char('1') : QLatin1Char('0'); };
        QTEST(QString() + bit(d.building) + bit(d.fresh) + bit(d.ready) + bit(d.needed), "flags");
        QTEST(d.audit, "audit");
    }

    void recording_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fields"); // id|kind|stt_state|stt_error|question|created_at
        QTest::addColumn<qint64>("seconds");
        // The length 65.9 is cut to 65 whole seconds. The cast to qint64 is needed because the
        // streamed type must match the column.
        QTest::newRow("full") << QByteArray(R"({"id": 7, "kind": "answer", "stt_state": "failed",
            "stt_error": "нет звука", "question": "Кто?", "created_at": "2025-03-07T09:05:00Z", "duration_s": 65.9})")
                              << "7|answer|failed|нет звука|Кто?|2025-03-07T09:05:00Z" << qint64(65);
        QTest::newRow("empty") << QByteArray("{}") << "|||||" << qint64(0);
        // A length below zero is raised to 0, so seconds is not negative here.
        QTest::newRow("negative length") << QByteArray(R"({"duration_s": -3})") << "|||||" << qint64(0);
        // A length written as text is not parsed and gives 0, and a null kind reads as empty.
        QTest::newRow("length not a number")
            << QByteArray(R"({"duration_s": "65", "kind": null})") << "|||||" << qint64(0);
        QTest::newRow("renamed") << QByteArray(R"({"recording_id": 1, "type": "full", "state": "queued",
            "duration": 5, "created": "x"})")
                                 << "|||||" << qint64(0);
    }
    void recording()
    {
        QFETCH(QByteArray, json);
        const InterviewAudio r = InterviewAudio::fromJson(obj(json));
        // The parentheses around the braces keep the commas of the list from being read as macro
        // arguments.
        QTEST(QStringList({r.id, r.kind, r.sttState, r.sttError, r.question, r.createdAt}).join(QLatin1Char('|')),
              "fields");
        QTEST(r.seconds, "seconds");
    }

    void attachment()
    {
        // Compares whole records, so a field added to the equality operator is covered here too.
        // The expected value is in parentheses because of the comma between its braces.
        QCOMPARE(InterviewAttachment::fromJson(obj(R"({"name": "план.pdf", "comment": "старый"})")),
                 (InterviewAttachment{"план.pdf", "старый"}));
        // Unknown names leave the record equal to a default one.
        QCOMPARE(InterviewAttachment::fromJson(obj(R"({"file_name": "a", "note": "b"})")), InterviewAttachment{});
    }
};

QTEST_GUILESS_MAIN(TestInterviewRecords)
#include "tst_interview_records.moc"
