// The wizard's records read leniently: what a screen would have read from
// the service's JSON, with the same defaults and special cases.
#include "models/wizard_records.h"
#include "support/json_literal.h"

#include <QTest>

#include <limits>

namespace {
using json_literal::obj;

// A held text gets a leading "=", so a present but empty text shows as "=" and a held "none" as
// "=none". Neither can be taken for the bare "none" of an absent value.
QString optionalText(const std::optional<QString> &value)
{
    return value ? QStringLiteral("=") + *value : QStringLiteral("none");
}

// Needs no prefix, since digits can't spell "none": a held 0 shows as "0" and stays apart from an
// absent count.
QString optionalNumber(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}
} // namespace

// Qt Test calls each slot once per row of the table that its "_data" twin fills, and a slot
// without a twin once. QFETCH and QTEST find a column by name and by C++ type, so a renamed column
// or a changed field type has to be followed in both slots of a pair.
class TestWizardRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Actions count only when exactly true; the hint leads only with a
    // target map that has keys; a track or a matrix that is not a map is none.
    void wizard_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("team");
        QTest::addColumn<QString>("target"); // "none", else "advance" or the route
        QTest::addColumn<bool>("development");
        QTest::addColumn<bool>("matrix");
        QTest::addColumn<int>("phases");
        QTest::newRow("empty") << QByteArray("{}") << QStringList{} << false << "none" << false << false << 0;
        // The false "review" is dropped, the empty maps still count as a track and a matrix, and
        // the text among the phases is skipped, so three entries give 2.
        QTest::newRow("full") << QByteArray(R"({"team": true, "actions": {"prep": true, "review": false},
            "hint": {"text": "Дальше", "target": {"route": "tasks"}}, "development": {}, "matrix": {},
            "phases": [{"key": "a"}, "не этап", {"key": "b"}]})")
                              << QStringList{"prep"} << true << "tasks" << true << true << 2;
        // Neither 1 nor "true" is a boolean true, so no action and no team flag come out. The hint
        // has a text, but its target has no keys; "phases" is a map where a list is wanted and
        // gives 0.
        QTest::newRow("wrong kinds") << QByteArray(R"({"team": "true", "actions": {"prep": 1, "review": "true"},
            "hint": {"text": "x", "target": {}}, "development": [], "matrix": "нет", "phases": {}})")
                                     << QStringList{} << false << "none" << false << false << 0;
        // Both keys are given: the number in "advance" decides, and the route "x" doesn't show.
        QTest::newRow("stage move") << QByteArray(R"({"hint": {"target": {"advance": 3, "route": "x"}}})")
                                    << QStringList{} << false << "advance" << false << false << 0;
        // The target has a key, so it exists and the row can't say "none". The text "3" is not
        // taken as a stage number, so the slot falls through to the route, which was not sent.
        QTest::newRow("advance not a number") << QByteArray(R"({"hint": {"target": {"advance": "3"}}})")
                                              << QStringList{} << false << "" << false << false << 0;
    }
    void wizard()
    {
        QFETCH(QByteArray, json);
        const WizardRecord w = WizardRecord::fromJson(obj(json));
        QFETCH(QStringList, actions);
        // The rows expect one action at most, so this comparison says nothing about the order in
        // which several would come.
        QStringList got(w.actions.begin(), w.actions.end());
        QCOMPARE(got, actions);
        QTEST(w.team, "team");
        // The order of the tests matters: the target is checked before it is dereferenced, and
        // "advance" before the route, so a target with both shows as "advance".
        QTEST(!w.hint.target               ? QStringLiteral("none")
                  : w.hint.target->advance ? QStringLiteral("advance")
                                           : w.hint.target->route,
              "target");
        QTEST(w.development.has_value(), "development");
        QTEST(w.matrix.has_value(), "matrix");
        // The cast gives QTEST the int that the column was declared with; a wider size type would
        // not match the column.
        QTEST(int(w.phases.size()), "phases");
    }

    // The waiting changes' badge count: a number past int's range is held
    // at its end, not wrapped into a negative count that hides the badge.
    void changesWaiting_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("waiting");
        QTest::newRow("absent") << QByteArray("{}") << 0;
        QTest::newRow("count") << QByteArray(R"({"changes_waiting": 3})") << 3;
        // 4294967297 is 2^32 + 1, so plain narrowing to a 32-bit int would leave 1. Expecting the
        // largest int tells holding at the end apart from cutting off the high bits.
        QTest::newRow("past int") << QByteArray(R"({"changes_waiting": 4294967297})")
                                  << std::numeric_limits<int>::max();
        // A text is not parsed for digits: "3" counts as 0, the same as no key.
        QTest::newRow("text") << QByteArray(R"({"changes_waiting": "3"})") << 0;
    }
    void changesWaiting()
    {
        QFETCH(QByteArray, json);
        QTEST(WizardRecord::fromJson(obj(json)).changesWaiting, "waiting");
    }

    // The track's step and round: the defaults only when the key is absent.
    void development_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("trackStep");
        QTest::addColumn<qint64>("trackRound");
        QTest::addColumn<bool>("hasCurrent");
        // The step itself stays absent here; "coding" and 1 come from trackStep() and
        // trackRound(), not from the stored field.
        QTest::newRow("absent") << QByteArray("{}") << "none"
                                << "coding" << qint64(1) << false;
        QTest::newRow("given") << QByteArray(R"({"step": "audit", "round": 2, "current": {"id": "E1"}})") << "=audit"
                               << "audit" << qint64(2) << true;
        // Keys that are there switch the defaults off even when their values are unusable: the
        // null step is held as an empty text instead of "coding", and the text "2" gives round 0
        // instead of 1. A "current" without keys counts as none.
        QTest::newRow("null step, odd round") << QByteArray(R"({"step": null, "round": "2", "current": {}})") << "="
                                              << "" << qint64(0) << false;
    }
    void development()
    {
        QFETCH(QByteArray, json);
        const WizardDevelopment d = WizardDevelopment::fromJson(obj(json));
        QTEST(optionalText(d.step), "step");
        QTEST(d.trackStep(), "trackStep");
        QTEST(d.trackRound(), "trackRound");
        QTEST(d.hasCurrent, "hasCurrent");
    }

    // The matrix's fourth count is the one under the empty key.
    void matrixCounts()
    {
        // The shown counts 4, 2 and 7 add up to the total of 13. The 9 under "unknown" is outside
        // that sum, and the field of the same name must not pick it up.
        const WizardMatrix m = WizardMatrix::fromJson(
            obj(R"({"summary": {"implemented": 4, "partial": 2, "": 7, "unknown": 9}, "total": 13,
                    "requirements": [{"id": "R1", "status": "partial", "status_label": "частично"}, 5]})"));
        QCOMPARE(m.implemented, 4);
        QCOMPARE(m.partial, 2);
        // The summary has no "missing" key, and a count without a key reads as 0.
        QCOMPARE(m.missing, 0);
        QCOMPARE(m.unknown, 7);
        // The 5 is not a map and is skipped. QCOMPARE leaves the slot when it fails, so the index
        // below is reached only with one requirement in the list.
        QCOMPARE(m.requirements.size(), 1);
        QCOMPARE(m.requirements[0].statusLabel, QString("частично"));
    }

    // A document's gate is optional only when "blocking" is exactly false;
    // the dialogs get the gate and the entry as they came.
    void document_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("optional");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<QStringList>("how");
        QTest::newRow("plain") << QByteArray(R"({"id": "d1"})") << false << false << QStringList{};
        // The list of ways keeps its number as the text "3" instead of dropping it.
        QTest::newRow("optional") << QByteArray(R"({"gate": {"blocking": false}, "how": ["generate", 3]})") << true
                                  << true << QStringList{"generate", "3"};
        QTest::newRow("blocking") << QByteArray(R"({"gate": {"blocking": true}})") << false << true << QStringList{};
        // The number 0 is not a boolean false, so the document stays required, while the gate is
        // still handed on because it is a map.
        QTest::newRow("blocking not a flag")
            << QByteArray(R"({"gate": {"blocking": 0}})") << false << true << QStringList{};
        // A list is no gate, so the false inside it can't make the document optional. "how" as a
        // bare text is not turned into a list of one.
        QTest::newRow("gate not a map") << QByteArray(R"({"gate": [{"blocking": false}], "how": "generate"})") << false
                                        << false << QStringList{};
    }
    void document()
    {
        QFETCH(QByteArray, json);
        const WizardDocument d = WizardDocument::fromJson(obj(json));
        QTEST(d.optional, "optional");
        QTEST(d.gateAsSent.has_value(), "gate");
        QTEST(d.how, "how");
        // Holds for every row, the odd ones too: the lenient reading of single fields must not
        // alter the copy of the whole entry.
        QCOMPARE(d.asSent, obj(json));
    }

    // A run's counts show only for keys the summary has, zero included.
    void prepRun_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("requirements");
        QTest::addColumn<QString>("epics");
        QTest::addColumn<qint64>("fromMemory");
        QTest::addColumn<QString>("progress");
        QTest::newRow("no summary") << QByteArray(R"({"state": "ok"})") << "none"
                                    << "none" << qint64(0) << "";
        // A null still counts as a key that is there, so "epics" shows 0 just as the real zero
        // does; only a missing key gives "none".
        QTest::newRow("zero counts") << QByteArray(R"({"summary": {"requirements": 0, "epics": null}})") << "0"
                                     << "0" << qint64(0) << "";
        // Two rules meet here: the count from memory takes numbers only, so the text "3" gives 0,
        // while the progress is a text field and keeps the number 40 as "40".
        QTest::newRow("running") << QByteArray(R"({"summary": {"from_memory": "3", "progress": 40}})") << "none"
                                 << "none" << qint64(0) << "40";
        // A summary that is a list gives the same results as no summary at all.
        QTest::newRow("summary not a map") << QByteArray(R"({"summary": [1]})") << "none"
                                           << "none" << qint64(0) << "";
    }
    void prepRun()
    {
        QFETCH(QByteArray, json);
        const PrepRun r = PrepRun::fromJson(obj(json));
        QTEST(optionalNumber(r.requirements), "requirements");
        QTEST(optionalNumber(r.epics), "epics");
        QTEST(r.fromMemory, "fromMemory");
        QTEST(r.progress, "progress");
    }

    void prepQuestion()
    {
        // The bare text "Нет" is not a map and is skipped, so three entries leave two options. The
        // one at index 1 is therefore the third entry, whose number 2 is read as the text "2".
        const PrepQuestion q = PrepQuestion::fromJson(obj(R"({"id": "q1", "blocking_scope": "global",
            "options": [{"label": "Да", "consequence": "быстрее"}, "Нет", {"label": 2}]})"));
        QVERIFY(q.blocksAll);
        QCOMPARE(q.options.size(), 2);
        QCOMPARE(q.options[1].label, QString("2"));
        // Another scope than "global" does not block everything.
        QVERIFY(!PrepQuestion::fromJson(obj(R"({"blocking_scope": "epic"})")).blocksAll);
    }

    // The platforms as the list shows them and as the editor shows them.
    void componentPlatforms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("platforms");
        QTest::addColumn<QString>("text");
        // The list converts 7 to text, and the editor's line joins the same entries with a comma
        // and a space.
        QTest::newRow("list") << QByteArray(R"({"platforms": ["iOS", 7]})") << QStringList{"iOS", "7"} << "iOS, 7";
        // A bare text is not a list, so the list stays empty, but the editor still gets the text
        // to show.
        QTest::newRow("text") << QByteArray(R"({"platforms": "iOS"})") << QStringList{} << "iOS";
        QTest::newRow("absent") << QByteArray("{}") << QStringList{} << "";
    }
    void componentPlatforms()
    {
        QFETCH(QByteArray, json);
        const WizardComponent c = WizardComponent::fromJson(obj(json));
        QTEST(c.platforms, "platforms");
        QTEST(c.platformsText, "text");
    }

    // A prototype counts as approved or drafted only with a map that has keys.
    void mockups()
    {
        // The three entries cover an approval without keys, a version sent as text and a latest
        // prototype that is a list. All three stay in the list, whatever their prototypes hold.
        const WizardComponents c = WizardComponents::fromJson(obj(R"({"mockups": [
            {"component": {"id": "c1"}, "approved": {}, "latest": {"version": 2, "status": "shared"}},
            {"component": {"id": "c2"}, "approved": {"version": "1"}},
            {"component": {"id": "c3"}, "latest": []}], "not_ready": ""})"));
        QCOMPARE(c.mockups.size(), 3);
        QVERIFY(!c.mockups[0].approvedVersion);
        // The version is kept as text, so the number 2 here and the text "1" below are read into
        // the same type.
        QCOMPARE(c.mockups[0].latestVersion, std::optional<QString>("2"));
        QVERIFY(c.mockups[0].latestShared);
        QCOMPARE(c.mockups[1].approvedVersion, std::optional<QString>("1"));
        QVERIFY(!c.mockups[2].latestVersion);
        QVERIFY(!c.notReady);
    }

    // The round line's parts are there only when their keys are; a decision
    // that is not a map still marks its gap as decided.
    void conclusion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("has");
        QTest::addColumn<QString>("round");
        QTest::addColumn<QString>("maxRounds");
        QTest::addColumn<bool>("diverging");
        QTest::addColumn<int>("epics");
        QTest::addColumn<int>("epicCount");
        QTest::newRow("none") << QByteArray(R"({"conclusion": null})") << false << "none"
                              << "none" << false << 0 << 0;
        // "max_rounds" is there but not a number, so it shows as 0 and not as "none". The text
        // "E2" is no epic record, yet it is counted: one record, a count of 2.
        QTest::newRow("round") << QByteArray(R"({"conclusion": {"totals": {"round": 2, "max_rounds": "x",
            "converging": false}, "epics": [{"title": "E"}, "E2"]}})")
                               << true << "=2"
                               << "0" << true << 1 << 2;
        // Only a boolean false in "converging" means diverging; the number 0 does not.
        QTest::newRow("converging not a flag")
            << QByteArray(R"({"conclusion": {"totals": {"converging": 0}}})") << true << "none"
            << "none" << false << 0 << 0;
    }
    void conclusion()
    {
        QFETCH(QByteArray, json);
        const ConclusionAnswer a = ConclusionAnswer::fromJson(obj(json));
        QTEST(a.conclusion.has_value(), "has");
        // Without a conclusion the checks below run on a default one, so the row "none" also pins
        // the default values of the totals and the epics.
        const Conclusion c = a.conclusion.value_or(Conclusion());
        QTEST(optionalText(c.totals.round), "round");
        QTEST(optionalNumber(c.totals.maxRounds), "maxRounds");
        QTEST(c.totals.diverging, "diverging");
        QTEST(int(c.epics.size()), "epics");
        QTEST(c.epicCount, "epicCount");
    }

    void decisions()
    {
        const ConclusionAnswer a = ConclusionAnswer::fromJson(obj(R"({"decisions": {
            "R1": {"label": "Принять", "note": "так"}, "R2": "accepted"}, "live": {"has_registry": true},
            "max_rounds": 4})"));
        QCOMPARE(a.decisions.size(), 2);
        QCOMPARE(a.decisions.value("R1"), std::optional<GapDecision>(GapDecision{"Принять", "так"}));
        // This check has to stand beside the next one: value() also gives an empty optional for a
        // key that is not there, so alone it would pass if "R2" had been dropped.
        QVERIFY(a.decisions.contains("R2"));
        QVERIFY(!a.decisions.value("R2"));
        QVERIFY(a.hasRegistry);
        QCOMPARE(a.maxRounds, std::optional<qint64>(4));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included after
// the class because a Q_OBJECT class declared in a .cpp has its generated code compiled in the
// same unit.
QTEST_GUILESS_MAIN(TestWizardRecords)
#include "tst_wizard_records.moc"
