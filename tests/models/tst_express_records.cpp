/*
 * Feeds small JSON objects to the fromJson readers of the express records and compares the results
 * field by field. In the table-driven tests a row's bytes go through obj into a reader, and the
 * outcome is held against the row's expected columns; the others build one object in place and
 * probe it. Besides well-formed objects the inputs hold absent, null and wrongly typed values,
 * which come out as defaults or are left out. Optional values pass through shown, so that absence
 * can be compared as text.
 */
#include "models/express_records.h"
#include "support/json_literal.h"

#include <QTest>

#include <limits>

namespace {
using json_literal::obj;

// Angle brackets keep a present but empty text apart from an absent one, and a real text "none"
// apart from the marker.
QString shown(const std::optional<QString> &value)
{
    return value ? QStringLiteral("<") + *value + QStringLiteral(">") : QStringLiteral("none");
}

// Digits cannot be mistaken for "none", so they need no brackets. The optional's type picks the
// overload.
QString shown(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}
} // namespace

// Qt Test runs a slot ending in _data first, then calls the slot of the same name without the
// ending once per row, so both have to be renamed together. A failed QCOMPARE or QVERIFY returns
// from the slot, so later lines may rely on earlier checks having held.
class TestExpressRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The label parts of a design and the brief it was checked against: a
    // null basis differs from every brief, an absent one from none.
    void design_data()
    {
        // Cells are streamed in column order and must match the column's type. A bare literal
        // becomes a QString, so the JSON is wrapped in QByteArray and the numbers in qint64.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QString>("mockupVersion"); // as text
        QTest::addColumn<qint64>("builtOn");
        QTest::addColumn<bool>("basisGiven");
        QTest::addColumn<QString>("basedOn");
        QTest::newRow("empty") << QByteArray("{}") << "1"
                               << "none" << qint64(0) << false << "none";
        QTest::newRow("full") << QByteArray(R"({"revision": 2, "mockup_version": 3, "based_on_brief_version": 4})")
                              << "2"
                              << "<3>" << qint64(3) << true << "4";
        // Three present nulls, three outcomes: the revision takes its default 1, the mockup
        // version is a present empty text, and the basis counts as given although no number comes
        // with it.
        QTest::newRow("nulls") << QByteArray(R"({"revision": null, "mockup_version": null,
                                                 "based_on_brief_version": null})")
                               << "1"
                               << "<>" << qint64(0) << true << "none";
        // Numbers sent as texts: the mockup version keeps its text 2 while builtOn gives 0, and
        // the basis 5 is present as 0 rather than absent. A revision such as 3b stays whole, so
        // that column has to be text.
        QTest::newRow("texts") << QByteArray(R"({"revision": "3b", "mockup_version": "2",
                                                 "based_on_brief_version": "5"})")
                               << "3b"
                               << "<2>" << qint64(0) << true << "0";
    }
    void design()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, revision);
        QFETCH(QString, mockupVersion);
        QFETCH(qint64, builtOn);
        QFETCH(bool, basisGiven);
        QFETCH(QString, basedOn);
        const ExpressDesign d = ExpressDesign::fromJson(obj(json));
        QCOMPARE(d.revision, revision);
        QCOMPARE(shown(d.mockupVersionText), mockupVersion);
        QCOMPARE(d.builtOn(), builtOn);
        QCOMPARE(d.basisGiven, basisGiven);
        QCOMPARE(shown(d.basedOnBrief), basedOn);
        QCOMPARE(d.record, obj(json));
    }

    // Which prototype draft a critic may hold back.
    void mockup_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("hasLatest");
        QTest::addColumn<bool>("hasApproved");
        QTest::addColumn<QString>("draft");
        QTest::newRow("draft") << QByteArray(R"({"latest": {"id": "m2", "status": "draft"},
                                                 "approved": {"id": "m1"}})")
                               << true << true << "<m2>";
        QTest::newRow("latest is the approved one")
            << QByteArray(R"({"latest": {"id": "m1"}, "approved": {"id": "m1"}})") << true << true << "none";
        // With no approved entry to compare ids with, the latest one's own status rules the draft
        // out. In the row above it is the equal ids that do so, with no status on either side.
        QTest::newRow("approved status") << QByteArray(R"({"latest": {"id": "m2", "status": "approved"}})") << true
                                         << false << "none";
        QTest::newRow("superseded") << QByteArray(R"({"latest": {"id": "m2", "status": "superseded"}})") << true
                                    << false << "none";
        // The map still counts as a latest prototype, but its number 7 is not turned into a draft
        // id.
        QTest::newRow("numeric id") << QByteArray(R"({"latest": {"id": 7}})") << true << false << "none";
        QTest::newRow("not maps") << QByteArray(R"({"latest": "m2", "approved": ["m1"]})") << false << false << "none";
    }
    void mockup()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, hasLatest);
        QFETCH(bool, hasApproved);
        QFETCH(QString, draft);
        const ExpressMockup m = ExpressMockup::fromJson(obj(json));
        QCOMPARE(m.latest.has_value(), hasLatest);
        QCOMPARE(m.approved.has_value(), hasApproved);
        QCOMPARE(shown(m.draftId), draft);
    }

    // A design system's version: a null one is none, a zero one is there.
    void designSystem_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("minutes");
        QTest::newRow("absent") << QByteArray("{}") << "none" << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"version": null, "minutes": "4"})") << "none" << qint64(0);
        QTest::newRow("zero") << QByteArray(R"({"version": 0, "minutes": 2.7})") << "<0>" << qint64(2);
    }
    void designSystem()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, version);
        QFETCH(qint64, minutes);
        const ExpressDesignSystem d = ExpressDesignSystem::fromJson(obj(json));
        QCOMPARE(shown(d.version), version);
        QCOMPARE(d.minutes, minutes);
    }

    // The record's brief version and the moment of its last change list.
    void record_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("briefVersion");
        QTest::addColumn<QString>("lastChanges"); // ISO in UTC, empty: none
        QTest::newRow("empty") << QByteArray("{}") << "none"
                               << "";
        QTest::newRow("brief without a version") << QByteArray(R"({"brief": {"version": null}})") << "none"
                                                 << "";
        QTest::newRow("brief not a map") << QByteArray(R"({"brief": 3})") << "none"
                                         << "";
        QTest::newRow("last list") << QByteArray(R"({"brief": {"version": 3}, "changes": {"lists": [
                                                     {"created_at": "2025-03-05T10:00:00Z"},
                                                     {"created_at": "2025-03-05T11:00:00Z"}]}})")
                                   << "3"
                                   << "2025-03-05T11:00:00Z";
        // The readable 10:00 of the earlier list does not stand in for the last one's bad date.
        QTest::newRow("last list unreadable") << QByteArray(R"({"changes": {"lists": [
                                                                {"created_at": "2025-03-05T10:00:00Z"},
                                                                {"created_at": "soon"}]}})")
                                              << "none"
                                              << "";
    }
    void record()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, briefVersion);
        QFETCH(QString, lastChanges);
        const ExpressRecord r = ExpressRecord::fromJson(obj(json));
        QCOMPARE(shown(r.briefVersion), briefVersion);
        const std::optional<QDateTime> at = r.lastChangesAt();
        // Going through UTC keeps the text independent of the machine's time zone. A missing
        // moment becomes a null QString, which compares equal to the empty expected text.
        QCOMPARE(at ? at->toUTC().toString(Qt::ISODate) : QString(), lastChanges);
    }

    // A version number past int's range is held at its end, as the build
    // reads it, never wrapped onto a small version that may exist.
    void versionNumber_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("number");
        QTest::newRow("plain") << QByteArray(R"({"version": {"number": 4}})") << qint64(4);
        // 4294967299 is 2^32 + 3, so cutting it to 32 bits would leave 3, a number that looks like
        // a real version. The negative row mirrors this: it would wrap to -3 and is held at int's
        // minimum.
        QTest::newRow("past int") << QByteArray(R"({"version": {"number": 4294967299}})")
                                  << qint64(std::numeric_limits<int>::max());
        QTest::newRow("below int") << QByteArray(R"({"version": {"number": -4294967299}})")
                                   << qint64(std::numeric_limits<int>::min());
        QTest::newRow("text") << QByteArray(R"({"version": {"number": "4"}})") << qint64(0);
    }
    void versionNumber()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, number);
        QCOMPARE(qint64(ExpressRecord::fromJson(obj(json)).version.number), number);
    }

    // Designs by component: a later one replaces an earlier one; design
    // states and systems of a component that is not a map read as empty.
    void designsByComponent()
    {
        const ExpressRecord r = ExpressRecord::fromJson(obj(R"({
            "designs": [{"component_id": "api", "id": "d1"}, {"component_id": "api", "id": "d2"}, "x"],
            "design_states": {"api": {"chosen": {"id": "d3"}, "candidates": [{"id": "d4"}, 5]}, "web": 1},
            "design_systems": {"web": [1]}})"));
        QCOMPARE(r.designs.keys(), QStringList{"api"});
        QCOMPARE(r.designs.value("api").id, QString("d2"));
        QCOMPARE(r.designStates.value("api").chosen->id, QString("d3"));
        QCOMPARE(r.designStates.value("api").candidates.size(), 1);
        // For a missing key value() hands back a default-built record, so these two lines hold
        // whether web is stored as an empty record or left out.
        QVERIFY(!r.designStates.value("web").chosen);
        QCOMPARE(r.designSystems.value("web"), ExpressDesignSystem());
    }
    // The last check of a build status: the last map of "checks", whether
    // the list comes bare or as a map's "value"; lanes only from a list.
    void buildStatus_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("command"); // "none" without a check
        QTest::addColumn<int>("lanes");       // -1 none
        QTest::newRow("empty") << QByteArray("{}") << "none" << -1;
        // a and b are maps and 3 is not, so b is the last check. Without a lanes key the count is
        // -1, while the empty list in the next row gives 0.
        QTest::newRow("bare list") << QByteArray(R"({"checks": [{"command": "a"}, {"command": "b"}, 3]})") << "<b>"
                                   << -1;
        QTest::newRow("in a map") << QByteArray(R"({"checks": {"value": [{"command": "c"}]}, "lanes": []})") << "<c>"
                                  << 0;
        QTest::newRow("no map among them")
            << QByteArray(R"({"checks": ["x"], "lanes": {"id": "web"}})") << "none" << -1;
        // Unlike in checks, a stray entry in lanes keeps its place: the text x makes the size 2
        // and is told apart by its map flag.
        QTest::newRow("lanes with a stray entry")
            << QByteArray(R"({"lanes": [{"id": "web", "total": 5}, "x"]})") << "none" << 2;
    }
    void buildStatus()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, command);
        QFETCH(int, lanes);
        const ExpressBuildStatus s = ExpressBuildStatus::fromJson(obj(json));
        QCOMPARE(s.empty, json == "{}");
        // Wrapping the command in an optional selects the string overload of shown and gives both
        // branches of the condition a common type.
        QCOMPARE(shown(s.lastCheck ? std::optional(s.lastCheck->command) : std::nullopt), command);
        QCOMPARE(s.lanes ? int(s.lanes->size()) : -1, lanes);
        // The size comparison above has already returned on a mismatch, so at(0) and at(1) are in
        // range here.
        if (lanes == 2) {
            QVERIFY(s.lanes->at(0).map);
            QCOMPARE(s.lanes->at(0).total, qint64(5));
            QVERIFY(!s.lanes->at(1).map);
        }
    }

    // The interview's agent error: a missing one differs from an empty one;
    // the missing topics leave out empty texts.
    void interview_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("errorGiven");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("empty") << QByteArray("{}") << false << QStringList();
        // An error key holding an empty text still counts as given. Of the three topics the empty
        // one goes and the number 3 becomes text, leaving two.
        QTest::newRow("empty error") << QByteArray(R"({"agent": {"error": ""}, "missing_for_design": ["", "цель", 3]})")
                                     << true << QStringList{"цель", "3"};
        QTest::newRow("agent not a map") << QByteArray(R"({"agent": "failed", "missing_for_design": "цель"})") << false
                                         << QStringList();
    }
    void interview()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, errorGiven);
        QFETCH(QStringList, missing);
        const ExpressInterviewFacts f = ExpressInterviewFacts::fromJson(obj(json));
        QCOMPARE(f.agentErrorGiven, errorGiven);
        QCOMPARE(f.missingForDesign, missing);
    }

    // Audit decisions: only the items' decided options, as texts.
    void audit()
    {
        const ExpressAudit a = ExpressAudit::fromJson(obj(R"({"state": "decided", "lists": ["L1", 2],
            "items": [{"id": "i1", "recommended": "b", "options": [{"id": "a", "effort": "XL"}, 7]}, "x"],
            "decisions": {"i1": "a", "i2": 5}, "question_ids": ["q1", "q2"]})"));
        QCOMPARE(a.lists, (QStringList{"L1", "2"}));
        QCOMPARE(a.items.size(), 1);
        QCOMPARE(a.items.first().options.size(), 1);
        // The decision 5 for i2 is kept as text although items holds no i2, so a key here need not
        // lead to an item.
        QCOMPARE(a.decisions, (QMap<QString, QString>{{"i1", "a"}, {"i2", "5"}}));
        // The field is a count, not the ids: two ids give 2, while a bare number 3 in place of the
        // list gives 0.
        QCOMPARE(a.questions, 2);
        QCOMPARE(ExpressAudit::fromJson(obj(R"({"question_ids": 3})")).questions, 0);
    }
};

QTEST_GUILESS_MAIN(TestExpressRecords)
#include "tst_express_records.moc"
