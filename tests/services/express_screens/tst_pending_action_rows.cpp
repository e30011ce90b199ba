/*
 * Checks the pure row logic behind pending actions: plain JSON records and cards go in, and row
 * titles, sources, keys or button states come out. Small builders make a record of version 2 and
 * cards of project p1, and each data row changes just the part its case is about. Most checks are
 * table-driven, with a _data slot filling columns that the slot of the same name fetches by the
 * same names and types. Results are compared as ordered lists, so a row in the wrong place fails
 * just like a missing or extra one. No state is carried between cases, so they can run alone or in
 * any order.
 */
#include "services/express_screens/pending_action_rows.h"

#include <QJsonArray>
#include <QtTest>

using namespace PendingActionRows;

namespace {
// The current device and user for all cases. Other ids, such as dev-2, u2 and u9, stand for
// someone else.
const QString me = QStringLiteral("dev-1");
const QString user = QStringLiteral("u1");

// Builds a card of project p1. Without a title the source doubles as the title, so cases that
// compare titles pass their own to tell apart cards with equal sources.
QJsonObject card(const QString &source, int version = 0, const QString &machine = {}, const QString &owner = {},
                 const QString &title = {})
{
    QJsonObject row{{"project", "p1"},
                    {"source", source},
                    {"title", title.isEmpty() ? source : title},
                    {"command", "Сделать"},
                    {"version", version}};
    // An empty machine or owner leaves the field out instead of storing an empty string, which
    // gives the "any machine" and "no owner" cases.
    if (!machine.isEmpty())
        row.insert("machine_id", machine);
    if (!owner.isEmpty())
        row.insert("owner_id", owner);
    return row;
}

// Builds a record whose version is number 2 with attempt a1. Entries of extra go inside the
// version object, not beside it; anything wanted at the top level must be inserted by the caller.
QJsonObject express(const QString &state, const QJsonObject &extra = {})
{
    QJsonObject version{{"number", 2}, {"state", state}, {"attempt_id", "a1"}, {"revision", "r1"}, {"device_id", me}};
    // Inserted after the defaults, so an equal key replaces its default: {"attempt_id", ""} turns
    // a1 into an empty attempt.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        version.insert(it.key(), it.value());
    return QJsonObject{{"version", version}};
}

QStringList titles(const QList<QJsonObject> &rows)
{
    QStringList out;
    for (const QJsonObject &row : rows)
        out << row.value("title").toString();
    return out;
}
} // namespace

class TstPendingActionRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected key is owner/machine/source, with an absent part left empty but its slash kept:
    // no owner on dev-1 gives "/dev-1/plan". A card belongs to another as soon as its machine or
    // its owner is given and differs from the current one.
    void keysAndOwners_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("other");
        QTest::newRow("any machine") << card("git/finish") << "//git/finish" << false;
        QTest::newRow("this machine, no owner") << card("plan", 0, me) << "/dev-1/plan" << false;
        QTest::newRow("this machine, this user") << card("plan", 0, me, user) << "u1/dev-1/plan" << false;
        QTest::newRow("this machine, another user") << card("plan", 0, me, "u2") << "u2/dev-1/plan" << true;
        QTest::newRow("another machine") << card("plan", 0, "dev-2") << "/dev-2/plan" << true;
        // Numeric ids must become text in the key rather than be read as absent; 7 and 8 then also
        // count as a foreign machine and owner.
        QTest::newRow("numbers as ids") << QJsonObject{{"source", "x"}, {"machine_id", 7}, {"owner_id", 8}} << "8/7/x"
                                        << true;
    }
    void keysAndOwners()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, key);
        QFETCH(bool, other);
        // The namespace is needed here because the fetched variable key hides the function of that
        // name.
        QCOMPARE(PendingActionRows::key(row), key);
        QCOMPARE(belongsToOther(row, me, user), other);
    }

    void merge_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QList<QJsonObject>>("service");
        QTest::addColumn<QList<QJsonObject>>("local");
        QTest::addColumn<bool>("planAwaiting");
        QTest::addColumn<QStringList>("expected");
        using L = QList<QJsonObject>;
        const QJsonObject building = express("building");
        // The service's copy of this computer's own git/finish is dropped even though its version
        // matches. With no local card to stand in for it, nothing is left.
        QTest::newRow("own git/finish only from this computer")
            << building << L{card("git/finish", 2, me, user, "service")} << L{} << false << QStringList{};
        QTest::newRow("own run/scenario and stage/build from the service")
            << building << L{card("run/scenario", 2, me, user, "scenario"), card("stage/build", 0, me, user, "stage")}
            << L{} << false << QStringList{"scenario", "stage"};
        // The foreign card is first in the input but must come out last. A card without a machine
        // counts as own, and own service rows precede the added local ones.
        QTest::newRow("other machine after own rows")
            << building << L{card("git/finish", 2, "dev-2", "u9", "foreign"), card("sync/report", 0, {}, {}, "any")}
            << L{card("agent/main", 2, me, user, "mine")} << false << QStringList{"any", "mine", "foreign"};
        // The record is at version 2, so 0 and 2 pass and 3 is left out.
        QTest::newRow("version 0 always, other versions never")
            << building << L{card("x", 0, {}, {}, "zero"), card("x2", 3, {}, {}, "three"), card("x3", 2, {}, {}, "two")}
            << L{} << false << QStringList{"zero", "two"};
        // The card's version 2 matches and its machine is foreign, so the record's state "fixed"
        // is what removes it.
        QTest::newRow("run/scenario gone once fixed")
            << express("fixed") << L{card("run/scenario", 2, "dev-2", {}, "scenario")} << L{} << false << QStringList{};
        QTest::newRow("plan gone with a plan_sha")
            << express("planning", {{"plan_sha", "abc"}}) << L{card("plan", 2, {}, {}, "plan")} << L{} << false
            << QStringList{};
        // This case and the next differ in whose plan it is: the approval flag hides the plan of
        // this machine and keeps the one from dev-2.
        QTest::newRow("own plan gone while awaiting approval")
            << express("planning") << L{} << L{card("plan", 2, me, user, "plan")} << true << QStringList{};
        QTest::newRow("other's plan kept while awaiting approval")
            << express("planning") << L{card("plan", 2, "dev-2", {}, "plan")} << L{} << true << QStringList{"plan"};
        // Both run/scenario cards have the key u1/dev-1/run/scenario. The local one takes over the
        // middle position instead of being appended, so the order stays first, local, last.
        QTest::newRow("local card replaces the service's in place")
            << building
            << L{card("a", 0, {}, {}, "first"), card("run/scenario", 2, me, user, "service"),
                 card("b", 0, {}, {}, "last")}
            << L{card("run/scenario", 2, me, user, "local")} << false << QStringList{"first", "local", "last"};
        // Written out by hand because card() always sets p1. Version 0 would pass the version
        // check, which leaves the project as the reason for the empty result.
        QTest::newRow("other projects' local cards left out")
            << building << L{} << L{QJsonObject{{"project", "p2"}, {"source", "x"}, {"title", "p2"}, {"version", 0}}}
            << false << QStringList{};
    }
    void merge()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QList<QJsonObject>, service);
        QFETCH(QList<QJsonObject>, local);
        QFETCH(bool, planAwaiting);
        QFETCH(QStringList, expected);
        MergeInputs in;
        in.projectId = "p1";
        in.express = record;
        in.deviceId = me;
        in.userId = user;
        in.planAwaitingApproval = planAwaiting;
        in.serviceRows = service;
        in.localCards = local;
        QCOMPARE(titles(visibleRows(in)), expected);
    }

    void stepRows_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("gitPending");
        QTest::addColumn<bool>("interviewRowsEmpty");
        QTest::addColumn<QStringList>("sources");
        // A build note naming both of these paths is what the pilot cases use to ask for evidence.
        const QString both = "docs/express/pilot.md и docs/express/evidence/pilot.json";
        QTest::newRow("nothing") << express("building") << false << true << QStringList{};
        QTest::newRow("git denial") << express("building") << true << true << QStringList{"git/result"};
        // The build is blocked, yet no plain "blocked" row is expected beside the evidence row;
        // the record still has its attempt a1.
        QTest::newRow("pilot asked") << express("building",
                                                {{"build", QJsonObject{{"state", "blocked"}, {"note", both}}}})
                                     << false << true << QStringList{"pilot-evidence"};
        QTest::newRow("pilot not asked once ready")
            << express("ready", {{"build", QJsonObject{{"state", "blocked"}, {"note", both}}}}) << false << true
            << QStringList{};
        // The bare 5 in the array must be passed over without losing the valid change before it,
        // whose turn_id forms the source change/t1.
        QTest::newRow("clarifications, non-maps skipped") << express(
            "building", {{"pending_changes", QJsonArray{QJsonObject{{"turn_id", "t1"}, {"text", "Ещё"}}, 5}}})
                                                          << false << true << QStringList{"change/t1"};
        QTest::newRow("failed brief") << express(
            "building", {{"brief_operation", QJsonObject{{"state", "failed"}, {"operation_id", "o1"}}}})
                                      << false << true << QStringList{"brief-retry"};
        // The critic, audit and interview entries sit beside the version object, so they are
        // inserted here rather than passed as extra. One record then yields four rows and fixes
        // their order.
        QJsonObject record = express("planning");
        record.insert("critic", QJsonObject{{"review", QJsonObject{{"pending", 2}}}});
        record.insert("audit_block", "Аудит ждёт решения");
        record.insert(
            "interview",
            QJsonObject{{"session_id", "s1"}, {"open_questions", 3}, {"agent", QJsonObject{{"state", "failed"}}}});
        QTest::newRow("critic, audit, interview")
            << record << false << true << QStringList{"critic", "audit", "interview-retry", "interview"};
        // Same record, but with interview rows already present: the general interview row goes,
        // while the retry of the failed agent stays.
        QTest::newRow("interview rows loaded")
            << record << false << false << QStringList{"critic", "audit", "interview-retry"};
        QJsonObject blocked = express("building", {{"build", QJsonObject{{"state", "blocked"}}}});
        // toObject() returns a copy, so removing the attempt has no effect on the record until the
        // changed version is inserted back.
        QJsonObject version = blocked.value("version").toObject();
        version.remove("attempt_id");
        blocked.insert("version", version);
        QTest::newRow("blocked without attempt") << blocked << false << true << QStringList{"blocked"};
        // Values of the wrong type must give no rows and no crash. The git flag is set too, and
        // without a usable version it adds no git/result row, unlike in the "git denial" case.
        QTest::newRow("malformed record")
            << QJsonObject{{"version", "x"}, {"interview", 3}, {"critic", "y"}} << true << true << QStringList{};
    }
    void stepRows()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, gitPending);
        QFETCH(bool, interviewRowsEmpty);
        QFETCH(QStringList, sources);
        StepInputs in;
        in.projectId = "p1";
        in.express = record;
        in.gitResultPending = gitPending;
        in.interviewRowsEmpty = interviewRowsEmpty;
        QStringList got;
        // Qualified because the slot stepRows would otherwise hide the function.
        for (const QJsonObject &row : PendingActionRows::stepRows(in))
            got << row.value("source").toString();
        QCOMPARE(got, sources);
    }

    // With the same flag, "git denial" above yields a git/result row; here a local git/finish card
    // of version 2 already covers it, so no second row may appear.
    void gitDenialYieldsToOwnCard()
    {
        StepInputs in;
        in.projectId = "p1";
        in.express = express("building");
        in.gitResultPending = true;
        in.localCards = {card("git/finish", 2, me, user)};
        QVERIFY(PendingActionRows::stepRows(in).isEmpty());
    }

    // Of two questions only k1, with an empty answer, becomes a row. Its key forms the source
    // task/k1, and the question itself travels along in the row.
    void questionRows()
    {
        const QList<QJsonObject> rows = taskRows("p1", 2,
                                                 {QJsonObject{{"key", "k1"}, {"text", "Какой порт?"}, {"answer", ""}},
                                                  QJsonObject{{"key", "k2"}, {"text", "Уже"}, {"answer", "да"}}});
        // QCOMPARE leaves the slot on a mismatch, so first() below is not reached with an empty
        // list.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("source").toString(), QString("task/k1"));
        QCOMPARE(rows.first().value("question").toObject().value("key").toString(), QString("k1"));
    }

    // Questions are needed while the version is building with an attempt and its build is either
    // blocked or lists questions. The last two rows take away one condition each: the state
    // becomes "ready", or the attempt is emptied.
    void needsTaskQuestions_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("needed");
        QTest::newRow("blocked") << express("building", {{"build", QJsonObject{{"state", "blocked"}}}}) << true;
        QTest::newRow("building with questions")
            << express("building", {{"build", QJsonObject{{"state", "building"}, {"questions", QJsonArray{"?"}}}}})
            << true;
        QTest::newRow("building without")
            << express("building", {{"build", QJsonObject{{"state", "building"}}}}) << false;
        QTest::newRow("ready") << express("ready", {{"build", QJsonObject{{"state", "blocked"}}}}) << false;
        QTest::newRow("no attempt") << express("building",
                                               {{"attempt_id", ""}, {"build", QJsonObject{{"state", "blocked"}}}})
                                    << false;
    }
    void needsTaskQuestions()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, needed);
        QCOMPARE(Facts::of(record).needsTaskQuestions, needed);
    }

    // The rows also fix which rule wins when several apply. Running beats belonging to another,
    // and belonging to another beats canSave: "other's row" has canSave set but stays disabled.
    void buttons_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("other");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<bool>("scopeReady");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("running") << card("run/scenario") << true << true << false << false << "В работе…" << false;
        // The exception among foreign rows: a scenario can be run here too, so its button stays
        // enabled under a different label.
        QTest::newRow("other's scenario")
            << card("run/scenario") << false << true << false << false << "Проверить на этой машине" << true;
        QTest::newRow("own scenario") << card("run/scenario") << false << false << false << false << "Запустить приёмку"
                                      << true;
        QTest::newRow("other's row") << card("git/finish") << false << true << true << false << "На исходной машине"
                                     << false;
        QTest::newRow("save result") << card("git/finish") << false << false << true << false
                                     << "Сохранить и синхронизировать" << true;
        QTest::newRow("scope review") << card("build/incomplete") << false << false << false << true
                                      << "Согласовать изменение плана" << true;
        // Differs from the row before only in scopeReady; without it the label falls back to the
        // card's own command, which card() sets.
        QTest::newRow("command") << card("build/incomplete") << false << false << false << false << "Сделать" << true;
    }
    void buttons()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, running);
        QFETCH(bool, other);
        QFETCH(bool, canSave);
        QFETCH(bool, scopeReady);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        // The parentheses around Button{...} keep the preprocessor from taking the comma in the
        // braces as another macro argument.
        QCOMPARE(button(row, running, other, canSave, scopeReady), (Button{label, enabled}));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstPendingActionRows)
#include "tst_pending_action_rows.moc"
