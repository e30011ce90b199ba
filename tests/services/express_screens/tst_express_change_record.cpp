/*
 * Feeds small JSON literals to ExpressDecisionVersion::from and ExpressChangeRecord::from and
 * compares the typed fields that come back, including those made from values of the wrong type or
 * size.
 */
#include "services/express_screens/express_change_record.h"
#include "support/json_literal.h"

#include <QTest>

#include <limits>

using json_literal::obj;

class TestExpressChangeRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A version number past int's range is held at its end, never wrapped
    // onto a small version that may really exist.
    void versionNumber_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("number");
        QTest::newRow("plain") << QByteArray(R"({"number": 4})") << 4;
        // The fraction is cut, not rounded: 4.7 would round to 5.
        QTest::newRow("fraction") << QByteArray(R"({"number": 4.7})") << 4;
        // 4294967299 is 2^32 + 3, so keeping just the low 32 bits would give version 3.
        QTest::newRow("past int") << QByteArray(R"({"number": 4294967299})") << std::numeric_limits<int>::max();
        QTest::newRow("below int") << QByteArray(R"({"number": -4294967299})") << std::numeric_limits<int>::min();
        // A number written as text is not parsed; it reads as 0, the same as an absent one.
        QTest::newRow("text") << QByteArray(R"({"number": "4"})") << 0;
        QTest::newRow("absent") << QByteArray("{}") << 0;
    }

    void versionNumber()
    {
        QFETCH(QByteArray, json);
        QTEST(ExpressDecisionVersion::from(obj(json)).number, "number");
    }

    void changeReadsImpactLists()
    {
        // Numeric ids become text, in turn_id (7 to "7") and inside the task list (2 to "2"). A
        // list field holding a string reads as an empty list and does not spoil the rest of the
        // record.
        const ExpressChangeRecord r = ExpressChangeRecord::from(
            obj(R"({"turn_id": 7, "text": "t", "impact": {"affected_tasks": ["a", 2], "irreversible": true,
                    "scenarios": "not a list"}})"));
        QCOMPARE(r.turnId, QString("7"));
        QCOMPARE(r.affectedTasks, (QStringList{"a", "2"}));
        QVERIFY(r.scenarios.isEmpty());
        QVERIFY(r.irreversible);
    }
};

QTEST_GUILESS_MAIN(TestExpressChangeRecord)
#include "tst_express_change_record.moc"
