/*
 * Checks how JSON is read into Estimate and EstimateSection records. A table feeds raw JSON to
 * Estimate::fromJson and compares the key, six flags, invoice number, assumptions and total with
 * the expected columns. Reading never fails: a missing key or a value of the wrong kind gives an
 * empty default. The source object is kept unchanged next to the typed fields. A second test
 * covers the section, which holds an optional main estimate and a list of addenda.
 */
#include "services/estimate/estimate_view_state.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::obj;

class TestEstimateRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void estimate_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("flags"); // client visible, paid, stale, invoiced, has rows, generating: 1 or 0
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<QStringList>("assumptions");
        QTest::addColumn<double>("total");
        // Assumptions are turned into text, so the number 2 becomes "2", while a price sent as
        // text is read as a number.
        QTest::newRow("full") << QByteArray(R"({"id": "e1", "version": 3, "status": "signed", "state": "generating",
            "client_visible": true, "paid": true, "stale": true, "invoice": {"number": "С-12"},
            "rows": [{"title": "API"}], "assumptions": ["без SSO", 2], "totals": {"price": "120000.5"}})")
                              << "e1-3-signed-generating"
                              << "111111"
                              << "С-12" << QStringList{"без SSO", "2"} << 120000.5;
        // The key joins id, version, status and state with dashes, so four empty parts leave three
        // dashes. A missing version adds nothing, not a 0.
        QTest::newRow("empty") << QByteArray("{}") << "---"
                               << "000000"
                               << "" << QStringList() << 0.0;
        // An empty invoice map is no invoice; rows without a map are none.
        QTest::newRow("empty invoice") << QByteArray(R"({"invoice": {}, "rows": [1, "x"]})") << "---"
                                       << "000000"
                                       << "" << QStringList() << 0.0;
        // Any entry in the invoice map makes the estimate invoiced, even without a number.
        QTest::newRow("invoice without number") << QByteArray(R"({"invoice": {"sent": true}})") << "---"
                                                << "000100"
                                                << "" << QStringList() << 0.0;
        // Nothing is coerced to a flag: the text "true" and the number 1 both read as false.
        QTest::newRow("wrong kinds") << QByteArray(R"({"id": null, "client_visible": "true", "paid": 1,
            "invoice": "С-1", "rows": {"title": "x"}, "assumptions": "одно", "totals": {"price": "много"}})")
                                     << "---"
                                     << "000000"
                                     << "" << QStringList() << 0.0;
        // Similar key names are not accepted as aliases.
        QTest::newRow("renamed") << QByteArray(R"({"estimate_id": "e", "visible": true, "items": [{}],
            "total": {"price": 5}})")
                                 << "---"
                                 << "000000"
                                 << "" << QStringList() << 0.0;
    }
    void estimate()
    {
        QFETCH(QByteArray, json);
        const Estimate e = Estimate::fromJson(obj(json));
        QTEST(e.key(), "key");
        // Packs the flags into one string in the order given at the column, so a mismatch shows
        // all six at once.
        const auto bit = [](bool b) { return b ? QLatin1Char('1') : QLatin1Char('0'); };
        QTEST(QString() + bit(e.clientVisible) + bit(e.paid) + bit(e.stale) + bit(e.invoiced) + bit(e.hasRows)
                  + bit(e.generating()),
              "flags");
        QTEST(e.invoiceNumber, "invoice");
        QTEST(e.assumptions, "assumptions");
        QTEST(e.totalPrice, "total");
        // The editor's copy and the PDF get the estimate as it came.
        QCOMPARE(e.asSent, obj(json));
    }

    // The main estimate only when it is a map; addenda keep their order and
    // skip what is not a map.
    void section()
    {
        const EstimateSection s
            = EstimateSection::fromJson(obj(R"({"main": {"id": "m"}, "addenda": [{"id": "a1"}, 3, {"id": "a2"}]})"));
        QVERIFY(s.main);
        QCOMPARE(s.main->id, QString("m"));
        // The 3 between the two maps is dropped, so "a2" moves up to index 1.
        QCOMPARE(s.addenda.size(), 2);
        QCOMPARE(s.addenda.at(1).id, QString("a2"));
        QVERIFY(!EstimateSection::fromJson(obj(R"({"main": "m"})")).main);
    }
};

QTEST_GUILESS_MAIN(TestEstimateRecords)
#include "tst_estimate_records.moc"
