/*
 * Checks how a mockup component and a prototype link are read from JSON, with rows for complete,
 * empty and wrongly typed input. Each row's text goes through obj and then fromJson, and the
 * record's flags and texts are compared with the row's columns. The component's three flags are
 * packed into a string of digits, so that one comparison covers them in a fixed order.
 */
#include "models/mockup_records.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::obj;

class TestMockupRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A component's id may come as a number; an approved or newest prototype
    // counts only as a map with something in it.
    void component_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("flags");  // described, approved, has latest: 1 or 0
        QTest::addColumn<QString>("latest"); // id|status
        QTest::newRow("full") << QByteArray(R"({"component": {"id": 12, "name": "Магазин", "kind": "mobile",
            "platforms": ["iOS"]}, "approved": {"id": "v1", "version": 3}, "latest": {"id": "v2",
            "status": "shared"}})")
                              << "12"
                              << "111"
                              << "v2|shared";
        // An empty map counts the same as a missing one: {} for the component leaves described at
        // 0, and {} for approved is no approval.
        QTest::newRow("empty maps") << QByteArray(R"({"component": {}, "approved": {}, "latest": {}})") << ""
                                    << "000"
                                    << "|";
        // Here approved is the boolean true and still gives 0, because the flag depends on a
        // filled map and not on a true value.
        QTest::newRow("not maps") << QByteArray(R"({"component": "c1", "approved": true, "latest": "v2"})") << ""
                                  << "000"
                                  << "|";
    }
    void component()
    {
        QFETCH(QByteArray, json);
        const MockupComponent c = MockupComponent::fromJson(obj(json));
        QTEST(c.id, "id");
        const auto bit = [](bool b) { return b ? QLatin1Char('1') : QLatin1Char('0'); };
        // The empty QString comes first so that + appends characters to a string. The digits
        // follow the order described, approved, has latest: "100" would mean a described component
        // without prototypes.
        QTEST(QString() + bit(c.described) + bit(c.approved) + bit(c.hasLatest), "flags");
        QTEST(c.latestId + QLatin1Char('|') + c.latestStatus, "latest");
    }

    // A link is active and takes notes only for the boolean true.
    void link_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("notesAllowed");
        QTest::addColumn<qint64>("notes");
        // The notes count is cut toward zero, 2.5 to 2. The column is qint64 because QTEST needs
        // the same type as the field.
        QTest::newRow("full") << QByteArray(R"({"active": true, "allow_notes": true, "notes": 2.5})") << true << true
                              << qint64(2);
        // Neither the text "true" nor the number 1 switches a flag on, and the text "4" counts as
        // 0 notes.
        QTest::newRow("texts") << QByteArray(R"({"active": "true", "allow_notes": 1, "notes": "4"})") << false << false
                               << qint64(0);
        QTest::newRow("empty") << QByteArray("{}") << false << false << qint64(0);
    }
    void link()
    {
        QFETCH(QByteArray, json);
        const PrototypeLink l = PrototypeLink::fromJson(obj(json));
        QTEST(l.active, "active");
        QTEST(l.allowNotes, "notesAllowed");
        QTEST(l.notes, "notes");
    }
};

QTEST_GUILESS_MAIN(TestMockupRecords)
#include "tst_mockup_records.moc"
