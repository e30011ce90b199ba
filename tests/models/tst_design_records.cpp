/*
 * Tests for the design records: each JSON sample goes through a record's fromJson, or listFromJson
 * for components, and the fields are compared with expected values. Slots with a _data partner run
 * once per row of its table, while the others check one or two fixed samples directly. Together
 * they pin down how loosely each field is read: some take a number or a text alike, some insist on
 * one kind, and numbers outside the int range are either held at the limit or replaced by a
 * fallback. A failed comparison ends the current row, so later checks in the same slot are not
 * reached for it.
 */
#include "models/design_records.h"
#include "support/json_literal.h"

#include <QTest>

#include <climits>

using json_literal::obj;

class TestDesignRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A built design: the version as a number for ordering and as written
    // for names; a brief version key present even when it is no number.
    void design_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("versionText");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<qint64>("openPins");
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<bool>("marks");
        QTest::addColumn<bool>("briefVersionKnown");
        // The 4 among the problems is kept as the text "4". The brief version is a real number
        // here, so the key is both present and known.
        QTest::newRow("full") << QByteArray(R"({"version": 3, "status": "chosen", "open_pins": 2,
            "summary": {"problems": ["мелко", 4]}, "based_on_brief_version": 5})")
                              << 3 << "3" << true << qint64(2) << QStringList{"мелко", "4"} << true << true;
        QTest::newRow("empty") << QByteArray("{}") << 0 << "" << false << qint64(0) << QStringList{} << false << false;
        // The text "2" fills versionText but leaves the numeric version at 0. The status is
        // matched with its case, so "Chosen" is not chosen, and a lone text under "problems" does
        // not become a one-item list. The null brief version still marks the key as present
        // although its value is unknown.
        QTest::newRow("wrong kinds") << QByteArray(R"({"version": "2", "status": "Chosen", "open_pins": "7",
            "summary": {"problems": "мелко"}, "based_on_brief_version": null})")
                                     << 0 << "2" << false << qint64(0) << QStringList{} << true << false;
        // A version past the int range is held at INT_MAX, so it still sorts last, while its text
        // keeps the written size as "1e+300". The list under "summary" yields no problems.
        QTest::newRow("huge version") << QByteArray(R"({"version": 1e300, "summary": []})") << INT_MAX << "1e+300"
                                      << false << qint64(0) << QStringList{} << false << false;
    }
    void design()
    {
        QFETCH(QByteArray, json);
        const DesignRecord d = DesignRecord::fromJson(obj(json));
        QTEST(d.version, "version");
        QTEST(d.versionText, "versionText");
        QTEST(d.isChosen(), "chosen");
        QTEST(d.openPins, "openPins");
        QTEST(d.problems, "problems");
        QTEST(d.marksBriefVersion, "marks");
        // Presence and value are separate facts: with a null in the JSON marksBriefVersion is true
        // and briefVersion is empty, so one cannot stand in for the other.
        QTEST(d.briefVersion.has_value(), "briefVersionKnown");
        QCOMPARE(d.asSent, obj(json));
    }

    // A brief: the status falls back to "draft"; tokens count only as a
    // map with something in it; the look reads colours as text, the
    // swatches only texts, the radius only a finite number.
    void brief_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("hasTokens");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QStringList>("swatches");
        QTest::addColumn<int>("radius"); // -1: none
        QTest::addColumn<int>("refs");
        // The two adjacent raw literals are joined into one JSON text. "text" is written before
        // "primary", yet the swatches come out as brand, then ink, so their order does not follow
        // the written one. A radius of 12.9 is cut to 12, and the text among the refs is not
        // counted.
        QTest::newRow("full") << QByteArray(
            R"({"status": "shared", "tokens": {"color": {"text": "ink", "primary": "brand"}, )"
            R"("radius": {"md": 12.9}}, "refs": [{"id": "r1"}, "мусор", {"id": "r2"}]})")
                              << "shared" << true << "brand" << QStringList{"brand", "ink"} << 12 << 2;
        QTest::newRow("empty") << QByteArray("{}") << "draft" << false << "" << QStringList{} << -1 << 0;
        // An empty status is treated like an absent one and becomes "draft". A number under "refs"
        // gives no references here, unlike in DesignBriefEntry, where it is the count.
        QTest::newRow("empty status, empty tokens") << QByteArray(R"({"status": "", "tokens": {}, "refs": 3})")
                                                    << "draft" << false << "" << QStringList{} << -1 << 0;
        // The same colour is read in two ways: color() turns 255 into "255", while the swatch
        // keeps its place as an empty text, so the list has one item and is not empty. The radius
        // "8" is a text and gives none.
        QTest::newRow("wrong kinds") << QByteArray(R"({"tokens": {"color": {"primary": 255}, "radius": {"md": "8"}}})")
                                     << "draft" << true << "255" << QStringList{""} << -1 << 0;
        // A radius below the int range is held at INT_MIN. The tokens count as present even though
        // they hold no colours.
        QTest::newRow("radius past int") << QByteArray(R"({"tokens": {"radius": {"md": -1e300}}})") << "draft" << true
                                         << "" << QStringList{} << INT_MIN << 0;
        QTest::newRow("tokens not a map")
            << QByteArray(R"({"tokens": "fff"})") << "draft" << false << "" << QStringList{} << -1 << 0;
    }
    void brief()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, radius);
        const DesignBrief b = DesignBrief::fromJson(obj(json));
        QTEST(b.status, "status");
        QTEST(b.hasTokens, "hasTokens");
        QTEST(b.look.color(QStringLiteral("primary")), "primary");
        QTEST(b.look.swatches, "swatches");
        // The column uses -1 for "no radius", so a row with a real radius of -1 could not be told
        // apart from one without.
        QCOMPARE(b.look.radius.value_or(-1), radius);
        QTEST(int(b.refs.size()), "refs");
        // tokens must be empty exactly when hasTokens is false; the text "fff" therefore leaves an
        // empty map behind, not a stray value.
        QCOMPARE(b.tokens.isEmpty(), !b.hasTokens);
    }

    // The list entry of a brief counts its references instead of listing them.
    void briefEntry()
    {
        const DesignBriefEntry e = DesignBriefEntry::fromJson(
            obj(R"({"component_id": "c2", "has_design": true, "refs": 4, "tokens": {"font": {"heading": "Inter"}}})"));
        QCOMPARE(e.componentId, QString("c2"));
        QVERIFY(e.hasDesign);
        QCOMPARE(e.refs, qint64(4));
        QVERIFY(e.hasTokens);
        QCOMPARE(e.look.headingFont, QString("Inter"));
        // An absent status stays empty in the list entry; the "draft" fallback belongs to
        // DesignBrief alone.
        QCOMPARE(e.status, QString());
        QVERIFY(!DesignBriefEntry::fromJson(obj(R"({"has_design": "true", "refs": [1]})")).hasDesign);
        // A list under "refs" is not counted: one item still gives 0.
        QCOMPARE(DesignBriefEntry::fromJson(obj(R"({"refs": [1]})")).refs, qint64(0));
    }

    // The components are the entries' "component" maps; an entry without
    // one still counts, with no id.
    void components()
    {
        const QList<DesignComponent> list = DesignComponent::listFromJson(
            {obj(R"({"component": {"id": "c1", "name": "Витрина"}})"), obj(R"({"id": "c2"})")});
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0), (DesignComponent{"c1", "Витрина"}));
        // The id "c2" sits on the entry itself and not inside a "component" map, so it is not
        // picked up.
        QCOMPARE(list.at(1), DesignComponent{});
    }

    // A link's notes are held at 0 and above; only the boolean true is active.
    void link_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("allowNotes");
        QTest::addColumn<qint64>("notes");
        QTest::newRow("full") << QByteArray(R"({"active": true, "allow_notes": true, "notes": 3})") << true << true
                              << qint64(3);
        QTest::newRow("empty") << QByteArray("{}") << false << false << qint64(0);
        // The number 1 and the text "yes" do not switch a flag on, and -2 notes become 0.
        QTest::newRow("wrong kinds") << QByteArray(R"({"active": 1, "allow_notes": "yes", "notes": -2})") << false
                                     << false << qint64(0);
    }
    void link()
    {
        QFETCH(QByteArray, json);
        const DesignLink l = DesignLink::fromJson(obj(json));
        QTEST(l.active, "active");
        QTEST(l.allowNotes, "allowNotes");
        QTEST(l.notes, "notes");
    }

    // A promo file: the variant as written for its row and as a number for
    // ordering and file names, held within int; texts only as texts.
    void artifact_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("variantText");
        // The fallback 7 differs from the variants written in the rows, so a 7 in this column
        // proves that the fallback was used.
        QTest::addColumn<int>("variantOr"); // with fallback 7
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("brief");
        QTest::newRow("full") << QByteArray(R"({"variant": 2, "size": 2048, "accepted": true, "title": "Видео: A",
            "meta": {"brief": "Для заказчика"}})")
                              << "2" << 2 << 2048.0 << true << "Видео: A"
                              << "Для заказчика";
        QTest::newRow("empty") << QByteArray("{}") << "" << 7 << 0.0 << false << ""
                               << "";
        // The variant "3" is shown as written but is not parsed, so variantOr gives the fallback
        // 7. The title is stricter than the variant's text: the number 5 leaves it empty.
        QTest::newRow("wrong kinds") << QByteArray(R"({"variant": "3", "size": "big", "accepted": "true",
            "title": 5, "meta": "x"})")
                                     << "3" << 7 << 0.0 << false << ""
                                     << "";
        // A variant past the int range gives the fallback, not INT_MAX as a design's version
        // would. Its text is still written out in full digits.
        QTest::newRow("variant past int")
            << QByteArray(R"({"variant": 1e12})") << "1000000000000" << 7 << 0.0 << false << ""
            << "";
        // The fraction is kept in the text, while the number is cut to 2.
        QTest::newRow("fractional variant") << QByteArray(R"({"variant": 2.5})") << "2.5" << 2 << 0.0 << false << ""
                                            << "";
    }
    void artifact()
    {
        QFETCH(QByteArray, json);
        const PromoArtifact a = PromoArtifact::fromJson(obj(json));
        QTEST(a.variantText, "variantText");
        QTEST(a.variantOr(7), "variantOr");
        QTEST(a.size, "size");
        QTEST(a.accepted, "accepted");
        QTEST(a.title, "title");
        QTEST(a.brief, "brief");
    }

    // A version keeps only the object items of its files, in order.
    void version()
    {
        // The numeric id 7 becomes the text "7". The bare 3 is skipped, so the artifact "b" moves
        // up to index 1.
        const PromoVersion v = PromoVersion::fromJson(
            obj(R"({"id": 7, "label": "1.2", "artifacts": [{"id": "a"}, 3, {"id": "b", "kind": "promo_pdf"}]})"));
        QCOMPARE(v.id, QString("7"));
        QCOMPARE(v.label, QString("1.2"));
        QCOMPARE(v.artifacts.size(), 2);
        QCOMPARE(v.artifacts.at(1).kind, QString("promo_pdf"));
        // A single map in place of the list is not taken as one artifact.
        QCOMPARE(PromoVersion::fromJson(obj(R"({"artifacts": {"id": "a"}})")).artifacts.size(), 0);
    }
};

// The generated main() starts a QCoreApplication and runs the slots of this class alone, so this
// file builds into a test program of its own.
QTEST_GUILESS_MAIN(TestDesignRecords)
#include "tst_design_records.moc"
