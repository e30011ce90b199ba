/*
 * Runs the shared field readers over one value of each JSON kind and over mixed lists, fixing how
 * they differ on missing, null and wrongly typed input. keyReaders takes a row's object and passes
 * the same key "k" to one reader after another, so a row shows their results side by side. lists
 * checks the readers that walk an array, using a small record type to see which items are mapped
 * and in what order.
 */
#include "models/record_fields.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::arr;
using json_literal::obj;

namespace {
// The smallest record that list<Named> can build: the template needs a static fromJson taking an
// object. A missing name gives empty text, so an item made from {} can still be seen in the
// result.
struct Named
{
    QString name;
    static Named fromJson(const QJsonObject &json) { return {record_fields::text(json, "name")}; }
};

// Keeps the order and the empty names, so comparing the result also proves that no item was moved
// or dropped.
QStringList namesOf(const QList<Named> &items)
{
    QStringList out;
    for (const Named &n : items)
        out << n.name;
    return out;
}
} // namespace

class TestRecordFields : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every key reader over one value of each kind, absent and null included.
    void keyReaders_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textOr");
        QTest::addColumn<QString>("textOnly");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<bool>("isFalse");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("hasText");

        QTest::newRow("absent") << QByteArray("{}") << ""
                                << "-"
                                << "" << qint64(0) << qint64(0) << false << false << false << false;
        // Null is where the readers part: textOr falls back to "-" and present is false, yet
        // textIfPresent still returns a text, an empty one, because the key exists.
        QTest::newRow("null") << QByteArray(R"({"k": null})") << ""
                              << "-"
                              << "" << qint64(0) << qint64(0) << false << false << false << true;
        // A text is not turned into a number: "7" reads as 0 through number and count, and
        // textOnly accepts it unchanged.
        QTest::newRow("text") << QByteArray(R"({"k": "7"})") << "7"
                              << "7"
                              << "7" << qint64(0) << qint64(0) << false << false << true << true;
        QTest::newRow("fraction") << QByteArray(R"({"k": 7.9})") << "7.9"
                                  << "7.9"
                                  << "" << qint64(7) << qint64(7) << false << false << true << true;
        // number keeps the sign, while count holds the same -3 at 0.
        QTest::newRow("negative") << QByteArray(R"({"k": -3})") << "-3"
                                  << "-3"
                                  << "" << qint64(-3) << qint64(0) << false << false << true << true;
        QTest::newRow("true") << QByteArray(R"({"k": true})") << "true"
                              << "true"
                              << "" << qint64(0) << qint64(0) << true << false << true << true;
        // boolean gives false here and for an absent key alike; isFalse tells the two apart, being
        // true for a written false alone.
        QTest::newRow("false") << QByteArray(R"({"k": false})") << "false"
                               << "false"
                               << "" << qint64(0) << qint64(0) << false << true << true << true;
        QTest::newRow("object") << QByteArray(R"({"k": {"a": 1}})") << R"({"a":1})"
                                << R"({"a":1})"
                                << "" << qint64(0) << qint64(0) << false << false << true << true;
    }

    void keyReaders()
    {
        QFETCH(QByteArray, json);
        const QJsonObject o = obj(json);
        QTEST(record_fields::text(o, "k"), "text");
        QTEST(record_fields::text(o, "k", QStringLiteral("-")), "textOr");
        QTEST(record_fields::textOnly(o, "k"), "textOnly");
        QTEST(record_fields::number(o, "k"), "number");
        QTEST(record_fields::count(o, "k"), "count");
        QTEST(record_fields::boolean(o, "k"), "boolean");
        QTEST(record_fields::isFalse(o.value(QLatin1String("k"))), "isFalse");
        QFETCH(bool, hasText);
        QFETCH(QString, text);
        // textIfPresent depends on the key being there, textIfGiven below on a value other than
        // null. Both expect the "text" column inside the optional, so {"k": null} gives an empty
        // text here and nullopt there.
        QCOMPARE(record_fields::textIfPresent(o, "k"), hasText ? std::optional<QString>(text) : std::nullopt);
        QFETCH(bool, present);
        QCOMPARE(record_fields::present(o, "k"), present);
        QCOMPARE(record_fields::textIfGiven(o, "k"), present ? std::optional<QString>(text) : std::nullopt);
        // The expectation comes from the row's own text: the object row is the one containing
        // {"a", and for the other kinds the reader must return an empty object.
        QCOMPARE(record_fields::object(o, "k").isEmpty(), !json.contains("{\"a\""));
    }

    // Lists: texts keeps every item in text form (itemTexts an object as one
    // field's text); list maps the objects only.
    void lists()
    {
        const QJsonObject o{{"k", arr(R"(["a", 1, true, null, {"name": "b"}, [2]])")}};
        // The null item becomes an empty text and is not skipped, so positions in the result match
        // those in the array.
        QCOMPARE(record_fields::texts(o, "k"), (QStringList{"a", "1", "true", "", R"({"name":"b"})", "[2]"}));
        // A lone text is not wrapped into a list of one.
        QCOMPARE(record_fields::texts(QJsonValue("a")), QStringList());
        QCOMPARE(record_fields::itemTexts(o.value(QLatin1String("k")), "name"),
                 (QStringList{"a", "1", "true", "", "b", "[2]"}));

        const QJsonArray mixed = arr(R"([{"name": "x"}, "y", 3, {"name": "z"}, {}])");
        // "y" and 3 are dropped, but {} is an object and gives a record with an empty name: five
        // items in, three out.
        QCOMPARE(namesOf(record_fields::list<Named>(QJsonValue(mixed))), (QStringList{"x", "z", ""}));
        QCOMPARE(namesOf(record_fields::list<Named>(QJsonObject{{"k", mixed}}, "k")), (QStringList{"x", "z", ""}));
        QCOMPARE(record_fields::objects(QJsonObject{{"k", mixed}}, "k").size(), 3);
        // A single object under the key is not taken as a list of one, even though it could be
        // mapped.
        QVERIFY(record_fields::list<Named>(obj(R"({"k": {"name": "x"}})"), "k").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRecordFields)
#include "tst_record_fields.moc"
