// test-kind: unit
// Pure view values of the express tab: marks, operation names, card steps,
// the customer hint, the build view choice, start and wake rules, the plan
// scope difference, the plan tile's rows and team marks, the work suffix
// and the evidence paths.
#include "services/express_build/express_plan.h"
#include "services/express_screens/express_view_state.h"
#include "ui/express/express_brief.h"
#include "ui/express/express_build_step.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_start.h"
#include "ui/express/express_steps.h"
#include "ui/express/express_team.h"

#include <QJsonArray>
#include <QtTest>

// Checks the express tab's pure functions by feeding them plain values and comparing the returned
// marks, texts, choices and flags with literal or locally built expectations. Qt Test pairs a slot
// with the slot of the same name ending in _data: the data slot declares typed columns and fills
// rows, then the test slot runs once per row and fetches the columns by name. Cases with few
// inputs skip the table and compare directly. The slots share no mutable state, since plans come
// from one helper and the JSON is built in place, so they can run in any order. The metatype
// declarations come first because a custom type must be known to Qt's type system before it can
// serve as a column.
Q_DECLARE_METATYPE(ExpressMark)
Q_DECLARE_METATYPE(BuildView)
Q_DECLARE_METATYPE(QList<ExpressMark>)
Q_DECLARE_METATYPE(ExpressBuildStep::StartInputs)
Q_DECLARE_METATYPE(ExpressBuildStep::WakeInputs)
Q_DECLARE_METATYPE(QList<ExpressSteps::RunComponent>)
Q_DECLARE_METATYPE(QList<PlanItem>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ExpressStart::AgentOffer)
Q_DECLARE_METATYPE(ExpressPlanTiles::Mark)
Q_DECLARE_METATYPE(ExpressPlanTiles::Tone)
Q_DECLARE_METATYPE(std::optional<ExpressPlanTiles::TeamWork>)
Q_DECLARE_METATYPE(ExpressPlanTiles::ReadyItems)

namespace {

using M = ExpressMark;

// Builds a plan with one item per given number, in the given order. An empty string makes an
// unnumbered item whose text is just the word and a trailing space, and repeated numbers stay as
// separate items. Other slots rely on the exact text: the item for "3" reads "пункт 3", which is
// what the status strings such as "3. пункт 3" refer to.
QList<PlanItem> items(const QStringList &numbers)
{
    QList<PlanItem> out;
    for (const QString &n : numbers) {
        PlanItem item;
        item.number = n;
        item.text = QStringLiteral("пункт ") + n;
        // Items start out open; slots that need a done or blocked item overwrite the state on
        // their own copy of the list.
        item.state = QStringLiteral("todo");
        out << item;
    }
    return out;
}

} // namespace

// Holds the test slots. The private slots section matters: Qt Test finds the functions to run
// through the meta-object, so a test moved out of it would silently stop running.
class TstExpressViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Expected marks are listed by step, first to fifth. The ids alone decide the first rows, with
    // both flags off; the last rows turn on one flag at a time to show which positions it changes.
    void marks_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<bool>("planning");
        // The column is declared with the full type name while rows stream QList<M>. M is an
        // alias, so both are the same type, and a column's type must match the streamed value
        // exactly.
        QTest::addColumn<QList<ExpressMark>>("expected");
        const QList<M> s1{M::Current, M::Todo, M::Todo, M::Todo, M::Todo};
        // Five different ids share the first step, so moving among them leaves the marks
        // unchanged.
        for (const char *id : {"start", "idea", "interview", "audit", "brief"})
            QTest::newRow(id) << id << false << false << s1;
        for (const char *id : {"components", "prototype"})
            QTest::newRow(id) << id << false << false << QList<M>{M::Done, M::Current, M::Todo, M::Todo, M::Todo};
        QTest::newRow("build") << "build" << false << false << QList<M>{M::Done, M::Done, M::Current, M::Todo, M::Todo};
        // The id "building" completes three steps and makes the fourth current, whereas "build"
        // still has the third one current.
        QTest::newRow("building") << "building" << false << false
                                  << QList<M>{M::Done, M::Done, M::Done, M::Current, M::Todo};
        for (const char *id : {"show", "iterate"})
            QTest::newRow(id) << id << false << false << QList<M>{M::Done, M::Done, M::Done, M::Done, M::Current};
        QTest::newRow("unknown id") << "somewhere" << false << false
                                    << QList<M>{M::Todo, M::Todo, M::Todo, M::Todo, M::Todo};
        QTest::newRow("building, plan awaits approval")
            << "building" << true << false << QList<M>{M::Done, M::Done, M::Current, M::Todo, M::Todo};
        QTest::newRow("brief, plan being written")
            << "brief" << false << true << QList<M>{M::Current, M::Todo, M::Current, M::Todo, M::Todo};
        QTest::newRow("unknown id, approval keeps its marks")
            << "x" << true << false << QList<M>{M::Todo, M::Todo, M::Current, M::Todo, M::Todo};
    }
    void marks()
    {
        QFETCH(QString, next);
        QFETCH(bool, approval);
        QFETCH(bool, planning);
        QFETCH(QList<ExpressMark>, expected);
        QCOMPARE(ExpressSteps::marks(next, approval, planning), expected);
    }

    void telemetryScreen()
    {
        // A known id is appended to the common prefix as it stands, while an unknown one is
        // reported as "other", so arbitrary ids don't turn into new screen names.
        QCOMPARE(ExpressScreenState::telemetryScreen("audit"), QStringLiteral("project/express/audit"));
        QCOMPARE(ExpressScreenState::telemetryScreen("nowhere"), QStringLiteral("project/express/other"));
    }

    // Ids come in two shapes, a bare word such as "components" and a word with a colon and a
    // target such as "keep:c1". Different words may share a name: "choose:d1" and "ds:c2" both
    // give the design choice.
    void operationNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("components") << "components"
                                    << "Состав компонентов";
        QTest::newRow("keep:c1") << "keep:c1"
                                 << "Состав компонентов";
        QTest::newRow("choose:d1") << "choose:d1"
                                   << "Выбор дизайна";
        QTest::newRow("ds:c2") << "ds:c2"
                               << "Выбор дизайна";
        QTest::newRow("decide") << "decide"
                                << "Решение по аудиту";
        QTest::newRow("critic") << "critic"
                                << "Проверка брифа";
        QTest::newRow("build") << "build"
                               << "Подготовить план";
        QTest::newRow("plan") << "plan"
                              << "Начать сборку";
        QTest::newRow("fix") << "fix"
                             << "Зафиксировать версию";
        QTest::newRow("deploy") << "deploy"
                                << "Развернуть версию";
        QTest::newRow("iterate") << "iterate"
                                 << "Изменения версии";
        QTest::newRow("brief") << "brief"
                               << "Обновить бриф";
        QTest::newRow("takeover") << "takeover"
                                  << "Продолжить на этой машине";
        QTest::newRow("review-plan-scope") << "review-plan-scope"
                                           << "Обновить проект";
        // The colon is part of the match. A bare prefix test on "choose" would wrongly catch this
        // id, which instead gets the general project update name.
        QTest::newRow("choosey is not choose") << "choosey"
                                               << "Обновить проект";
    }
    void operationNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QCOMPARE(ExpressScreenState::operationName(id), name);
    }

    // Maps card keys to the step, 1 to 5, that the card belongs to. Some keys are decided by their
    // first part, such as "design/c1", while for "stage/" keys the operation after the slash
    // decides, so the same prefix leads to steps 1, 2, 3 and 5.
    void cardSteps_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("step");
        QTest::newRow("critic") << "critic" << 1;
        QTest::newRow("audit/x") << "audit/x" << 1;
        QTest::newRow("load") << "load" << 1;
        QTest::newRow("design/c1") << "design/c1" << 2;
        QTest::newRow("mockup/c1") << "mockup/c1" << 2;
        QTest::newRow("plan") << "plan" << 3;
        QTest::newRow("environment/start-build") << "environment/start-build" << 3;
        QTest::newRow("run/scenario") << "run/scenario" << 5;
        QTest::newRow("stage/components") << "stage/components" << 2;
        // The stage part may carry a target after a colon, and "choose:d1" still resolves to step
        // 2.
        QTest::newRow("stage/choose:d1") << "stage/choose:d1" << 2;
        QTest::newRow("stage/build") << "stage/build" << 3;
        QTest::newRow("stage/plan") << "stage/plan" << 3;
        QTest::newRow("stage/iterate") << "stage/iterate" << 5;
        QTest::newRow("stage/deploy") << "stage/deploy" << 5;
        QTest::newRow("stage/brief") << "stage/brief" << 1;
        // With a capital letter the id is no longer recognised as the design choice, so the card
        // lands in step 1 and not in step 2.
        QTest::newRow("stage/Choose is case-sensitive") << "stage/Choose" << 1;
        QTest::newRow("git/finish") << "git/finish" << 4;
        QTest::newRow("build/incomplete") << "build/incomplete" << 4;
        QTest::newRow("agent/main") << "agent/main" << 4;
        QTest::newRow("setup/express_build") << "setup/express_build" << 4;
    }
    void cardSteps()
    {
        QFETCH(QString, key);
        QFETCH(int, step);
        QCOMPARE(ExpressScreenState::stepOfCard(key), step);
    }

    // Each component is given as name, kind and whether it runs. The rows separate applications
    // from "compose" and "dockerfile" entries: applications decide the hint when there are some,
    // and the other kinds count when there are none.
    void customerHint_data()
    {
        using C = ExpressSteps::RunComponent;
        QTest::addColumn<QList<C>>("components");
        QTest::addColumn<QString>("hint");
        // The text after the list of running names is the same in both non-empty results. Its "v2"
        // comes from the version number 2 that the test slot passes, so the two must change
        // together.
        const QString tail
            = QStringLiteral(". Покажите заказчику: адреса и демо-учётки — в отчёте ниже. Заказчика всё "
                             "устраивает — нажмите «Зафиксировать v2» в шаге «Версии». Нужны правки — "
                             "тоже зафиксируйте и начните новую итерацию: агент внесёт их поверх готового.");
        // An empty expectation means that no hint is shown. QString equality treats null and empty
        // strings alike, so either result passes here and in the other tables.
        QTest::newRow("nothing runs") << QList<C>{{"api", "node", false}, {"db", "compose", false}} << QString();
        // A running database does not make up for a stopped application: "api" is an application,
        // it is down, and so there is no hint.
        QTest::newRow("apps stopped, compose runs")
            << QList<C>{{"api", "node", false}, {"db", "compose", true}} << QString();
        // With no applications in the list, one running compose entry is enough. The hint then
        // says that things run without naming them, so "db" does not appear.
        QTest::newRow("only compose, running")
            << QList<C>{{"db", "compose", true}, {"img", "dockerfile", false}} << QStringLiteral("Запущено") + tail;
        QTest::newRow("only compose, stopped") << QList<C>{{"db", "compose", false}} << QString();
        // Names keep the order of the input, not the alphabet: "web" precedes "app". "db" runs but
        // is left out because it is a compose entry, and "x" is left out because it is stopped.
        QTest::newRow("apps in recipe order")
            << QList<C>{{"web", "node", true}, {"db", "compose", true}, {"app", "flutter", true}, {"x", "node", false}}
            << QStringLiteral("Запущено: web, app") + tail;
    }
    void customerHint()
    {
        QFETCH(QList<ExpressSteps::RunComponent>, components);
        QFETCH(QString, hint);
        QCOMPARE(ExpressSteps::nextHint(components, 2), hint);
    }

    // Several conditions can hold together, so the rows pin which view takes precedence. The
    // device column is the machine that claimed the build and is compared with "me", the own
    // machine that the test slot passes; an empty device means that nobody claimed it.
    void buildViews_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<bool>("planning");
        QTest::addColumn<BuildView>("view");
        // All the competing conditions are set here: another machine, approval and planning.
        // Paused still comes out, so it has to be decided before them.
        QTest::newRow("paused wins") << true << "building"
                                     << "other" << true << true << BuildView::Paused;
        // Approval is pending as well, yet the other machine's claim wins, so the approval view is
        // not offered on a machine that does not hold the build.
        QTest::newRow("other machine builds") << false << "building"
                                              << "other" << true << false << BuildView::OtherMachine;
        QTest::newRow("other machine, interview") << false << "interview"
                                                  << "other" << false << false << BuildView::OtherMachine;
        // The claim stops mattering once the state is "ready": the same foreign device that gave
        // OtherMachine for "building" and "interview" now gives the general view.
        QTest::newRow("ready on another machine is finished") << false << "ready"
                                                              << "other" << false << false << BuildView::General;
        QTest::newRow("this machine") << false << "building"
                                      << "me" << true << false << BuildView::Approval;
        // An empty device differs from "me" too, so it has to be told apart from a foreign one, or
        // an unclaimed project would look as if it were built elsewhere.
        QTest::newRow("nobody claimed") << false << "interview"
                                        << "" << false << true << BuildView::PlanWritten;
        QTest::newRow("general") << false << "interview"
                                 << "" << false << false << BuildView::General;
    }
    void buildViews()
    {
        QFETCH(bool, paused);
        QFETCH(QString, state);
        QFETCH(QString, device);
        QFETCH(bool, approval);
        QFETCH(bool, planning);
        QFETCH(BuildView, view);
        QCOMPARE(ExpressBuildStep::chooseView({paused, state, device, QStringLiteral("me"), approval, planning}), view);
    }

    // Looks for a usable commit in several places of the version object and takes the first that
    // is a non-empty string. With none found the result is an empty string.
    void recoveryCommit_data()
    {
        QTest::addColumn<QJsonObject>("version");
        QTest::addColumn<QString>("commit");
        QTest::newRow("none") << QJsonObject{} << QString();
        // All three candidates are filled, and the nested build commit "c1" wins over "p1" and
        // "s1".
        QTest::newRow("build commit first")
            << QJsonObject{{"build", QJsonObject{{"commit_sha", "c1"}}}, {"plan_sha", "p1"}, {"source_sha", "s1"}}
            << "c1";
        // A number in place of the commit is passed over like an absent one, so the search goes on
        // to "s1" and does not stop with an empty result.
        QTest::newRow("non-text skipped")
            << QJsonObject{{"build", QJsonObject{{"commit_sha", 5}}}, {"source_sha", "s1"}} << "s1";
        QTest::newRow("empty skipped") << QJsonObject{{"plan_sha", ""}, {"source_sha", "s2"}} << "s2";
    }
    void recoveryCommit()
    {
        QFETCH(QJsonObject, version);
        QFETCH(QString, commit);
        QCOMPARE(ExpressBuildStep::recoveryCommit(version), commit);
    }

    // The blocking lines name the steps as the list numbers them: audit in 1, appearance in 2.
    void blockingLinesNameTheirSteps()
    {
        QCOMPARE(ExpressBuildStep::auditLine("решите 2 вопроса"),
                 QStringLiteral("Сначала технический аудит: решите 2 вопроса (шаг 1)."));
        // Several design blocks are joined with a semicolon into one sentence, in the order given.
        QCOMPARE(ExpressBuildStep::designLine({"веб: нет макета", "приложение: нет дизайна"}),
                 QStringLiteral("Сначала макеты (шаг 2): веб: нет макета; приложение: нет дизайна."));
        // Nothing to report gives an empty string rather than a sentence with a gap, so emptiness
        // tells a caller that the step does not block.
        QVERIFY(ExpressBuildStep::auditLine({}).isEmpty());
        QVERIFY(ExpressBuildStep::designLine({}).isEmpty());
    }

    // Starts from inputs that allow the start and breaks one condition per row. Since the first
    // row passes, a false in a later row can be put down to the one field it changes.
    void startRule_data()
    {
        QTest::addColumn<ExpressBuildStep::StartInputs>("in");
        QTest::addColumn<bool>("enabled");
        // The values are matched to the fields by position, so reordering the struct's fields
        // would change what this line means. The two empty braces at the end are the audit and
        // design blocks, and empty means not blocking.
        const ExpressBuildStep::StartInputs ok{false, false, "build", true, {}, {}};
        QTest::newRow("ready") << ok << true;
        // Takes the baseline by copy and copies it again on each call, so a change made for one
        // row cannot leak into the next.
        auto with = [ok](auto change) {
            ExpressBuildStep::StartInputs in = ok;
            change(in);
            return in;
        };
        QTest::newRow("operation runs") << with([](auto &in) { in.busy = true; }) << false;
        QTest::newRow("component operation runs") << with([](auto &in) { in.busyComponents = true; }) << false;
        QTest::newRow("not the build step") << with([](auto &in) { in.next = "prototype"; }) << false;
        QTest::newRow("no folder") << with([](auto &in) { in.folder = false; }) << false;
        QTest::newRow("audit blocks") << with([](auto &in) { in.auditBlock = "x"; }) << false;
        QTest::newRow("design blocks") << with([](auto &in) { in.designBlock = {"x"}; }) << false;
    }
    void startRule()
    {
        QFETCH(ExpressBuildStep::StartInputs, in);
        QFETCH(bool, enabled);
        QCOMPARE(ExpressBuildStep::startEnabled(in), enabled);
    }

    // Decides whether the wake button appears and with which text; an empty label stands for no
    // button. The baseline is a single agent that runs here and is between turns, and the rows
    // change that baseline through a copying helper.
    void wakeRule_data()
    {
        QTest::addColumn<ExpressBuildStep::WakeInputs>("in");
        QTest::addColumn<QString>("label");
        // Positional again: the leading true is runningHere, and everything else is off or empty.
        // A new field put in the middle of the struct would shift the values after it.
        const ExpressBuildStep::WakeInputs idle{true, {}, false, false, false, {}, false, false};
        auto with = [idle](auto change) {
            ExpressBuildStep::WakeInputs in = idle;
            change(in);
            return in;
        };
        QTest::newRow("single agent between turns") << idle << "Продолжить сборку";
        QTest::newRow("single agent mid-turn") << with([](auto &in) { in.working = true; }) << QString();
        QTest::newRow("not running here") << with([](auto &in) { in.runningHere = false; }) << QString();
        QTest::newRow("limit notice") << with([](auto &in) { in.limitText = "лимит"; }) << QString();
        QTest::newRow("open question") << with([](auto &in) { in.questions = true; }) << QString();
        // A blocked build keeps the button but changes its wording, as repeating makes sense once
        // the cause is gone.
        QTest::newRow("blocked") << with([](auto &in) { in.blocked = true; }) << "Повторить после устранения причины";
        // Lanes reverse the default. The same idle inputs that offer "continue" for a single agent
        // offer nothing for a team, because a moving team needs no push.
        QTest::newRow("team moving") << with([](auto &in) { in.lanes = true; }) << QString();
        // Blocking outranks the rule that hides the button for a team, and the label is the same
        // as for a blocked single agent. The lane's reason does not show up in the label.
        QTest::newRow("team blocked lane") << with([](auto &in) {
            in.lanes = true;
            in.blockingReason = "дорожка web ждёт";
            in.blocked = true;
        }) << "Повторить после устранения причины";
        // Team work gets the "continue" label when it is stuck; without teamStuck the row above it
        // with lanes alone gives no label.
        QTest::newRow("team stuck") << with([](auto &in) {
            in.lanes = true;
            in.teamStuck = true;
        }) << "Продолжить сборку";
    }
    void wakeRule()
    {
        QFETCH(ExpressBuildStep::WakeInputs, in);
        QFETCH(QString, label);
        QCOMPARE(ExpressBuildStep::wakeLabel(in), label);
    }

    // Compares the accepted plan with the working one by item number. The missing column lists
    // accepted numbers that the working plan lacks; extra working items make the plans differ but
    // are not listed.
    void scope_data()
    {
        QTest::addColumn<QList<PlanItem>>("accepted");
        QTest::addColumn<QList<PlanItem>>("working");
        QTest::addColumn<bool>("differs");
        QTest::addColumn<QStringList>("missing");
        // Both plans have three items, so comparing sizes would see no change. Number 2 is gone
        // and is reported; number 4 is new and merely counts as a difference.
        QTest::newRow("1,2,3 vs 1,3,4") << items({"1", "2", "3"}) << items({"1", "3", "4"}) << true << QStringList{"2"};
        QTest::newRow("extra 5") << items({"1", "2"}) << items({"1", "2", "5"}) << true << QStringList{};
        // Order is irrelevant: the same numbers in another sequence count as the same scope.
        QTest::newRow("reordered") << items({"1", "2", "3"}) << items({"3", "1", "2"}) << false << QStringList{};
        // Accepted items without a number take their one-based position, so three empty ones stand
        // for 1, 2 and 3 and match the working plan.
        QTest::newRow("unnumbered accepted by position")
            << items({"", "", ""}) << items({"1", "2", "3"}) << false << QStringList{};
        // The positions give 1, 2, 3, and the working plan has 1 and 3, so the accepted item known
        // by its position alone is reported as "2".
        QTest::newRow("unnumbered, one short") << items({"", "", ""}) << items({"1", "3"}) << true << QStringList{"2"};
        // Numbers are matched one for one, not as a set. Two accepted items "1" against one
        // working "1" leave one unmatched, so "1" is reported once.
        QTest::newRow("repeats count") << items({"1", "1"}) << items({"1"}) << true << QStringList{"1"};
        // With nothing accepted there is nothing to depart from, so a filled working plan does not
        // count as a difference.
        QTest::newRow("no accepted plan") << QList<PlanItem>{} << items({"1"}) << false << QStringList{};
    }
    void scope()
    {
        QFETCH(QList<PlanItem>, accepted);
        QFETCH(QList<PlanItem>, working);
        QFETCH(bool, differs);
        QFETCH(QStringList, missing);
        // No value means that the scopes agree. The details are read inside the check below, so
        // the missing column of rows that expect no difference is not compared.
        const std::optional<ScopeDifference> d = ExpressPlanTiles::scopeDifference(accepted, working);
        QCOMPARE(d.has_value(), differs);
        if (d) {
            // The size is cast because QCOMPARE wants both sides of the same type, and a QList
            // size need not be an int.
            QCOMPARE(d->accepted, int(accepted.size()));
            QCOMPARE(d->missing, missing);
        }
    }

    void scopeText()
    {
        // The accepted count comes from the difference and the working count is passed separately.
        // They may be equal, as with 3 and 3 here, which is why the missing numbers are spelled
        // out.
        QCOMPARE(ExpressPlanTiles::scopeText({3, {"2"}}, 3),
                 QStringLiteral("Принятый план: 3 пунктов. Рабочий план: 3. Отсутствуют принятые пункты: 2."));
        // Without missing numbers the last sentence is dropped entirely, so an added item shows
        // through the counts 2 and 3.
        QCOMPARE(ExpressPlanTiles::scopeText({2, {}}, 3), QStringLiteral("Принятый план: 2 пунктов. Рабочий план: 3."));
    }

    // The marks, tooltips and work lines of the plan tile's rows.
    void planRows_data()
    {
        using ExpressPlanTiles::Mark;
        using ExpressPlanTiles::TeamWork;
        using ExpressPlanTiles::Tone;
        QTest::addColumn<QList<PlanItem>>("plan");
        QTest::addColumn<bool>("building");
        QTest::addColumn<QString>("current");
        QTest::addColumn<std::optional<TeamWork>>("team");
        QTest::addColumn<ExpressPlanTiles::ReadyItems>("ready");
        QTest::addColumn<int>("row");
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("work");
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<bool>("strong");

        QList<PlanItem> plan = items({"1", "2", "3"});
        plan[0].state = QStringLiteral("done");
        const QString notStarted = QStringLiteral("Не начат — ожидает своей очереди или выполнения зависимостей");
        // An empty optional stands for a single agent. That differs from a team with an empty work
        // list, and it decides whether the status text may pick out the current item.
        const std::optional<TeamWork> single;
        // The current item is found from the status text "3. пункт 3" and shown by row index 2, as
        // rows count from zero while plan numbers start at one.
        QTest::newRow("single agent: the current item spins")
            << plan << true << "3. пункт 3" << single << ExpressPlanTiles::ReadyItems{} << 2 << Mark::Spinner
            << "В работе" << QString() << Tone::Plain << true;
        QTest::newRow("single agent: another open item waits")
            << plan << true << "3. пункт 3" << single << ExpressPlanTiles::ReadyItems{} << 1 << Mark::Todo << notStarted
            << QString() << Tone::Plain << false;
        QTest::newRow("done item") << plan << true << "3. пункт 3" << single << ExpressPlanTiles::ReadyItems{} << 0
                                   << Mark::Done << "Готово — пункт отмечен выполненным" << QString() << Tone::Plain
                                   << false;
        // The same plan and status text as in the spinner row, but building is off: a status left
        // over from the build must not keep an item spinning.
        QTest::newRow("ready version: nothing spins")
            << plan << false << "3. пункт 3" << single << ExpressPlanTiles::ReadyItems{} << 2 << Mark::Todo
            << notStarted << QString() << Tone::Plain << false;
        // Copies the plan before changing it, so that rows already added and the plan itself keep
        // item 2 open.
        QList<PlanItem> blocked = plan;
        blocked[1].state = QStringLiteral("blocked");
        QTest::newRow("blocked item") << blocked << true << "" << single << ExpressPlanTiles::ReadyItems{} << 1
                                      << Mark::Blocked << "Заблокировано — причина указана в плане или в ходе сборки"
                                      << QString() << Tone::Plain << false;

        // Pairs an item number with the title and state of whoever works on it. Item 4 has no
        // entry on purpose, and item 5 has an empty title, so that the rows below can reach both
        // cases.
        const TeamWork team{{"1", {"Главный агент", "working"}},
                            {"2", {"web", "working"}},
                            {"3", {"app", "limit"}},
                            {"5", {"", "stuck"}}};
        QList<PlanItem> teamPlan = items({"1", "2", "3", "4", "5", ""});
        // The optional is written out because the column type must match exactly; streaming the
        // bare TeamWork would record a different type and Qt Test would stop on the mismatch.
        QTest::newRow("team: the main agent") << teamPlan << true << "" << std::optional<TeamWork>(team)
                                              << ExpressPlanTiles::ReadyItems{} << 0 << Mark::Spinner << "В работе"
                                              << "делает: Главный агент" << Tone::Blue << true;
        QTest::newRow("team: a moving lane") << teamPlan << true << "" << std::optional<TeamWork>(team)
                                             << ExpressPlanTiles::ReadyItems{} << 1 << Mark::Spinner << "В работе"
                                             << "делает: web" << Tone::Blue << true;
        // The state "limit" pauses the item. The same phrase is used twice: after the general text
        // in the tooltip, and after the lane's title in the work line.
        QTest::newRow("team: a paused lane")
            << teamPlan << true << "" << std::optional<TeamWork>(team) << ExpressPlanTiles::ReadyItems{} << 2
            << Mark::Paused << "Работа приостановлена — упёрся в лимит Claude"
            << "app: упёрся в лимит Claude" << Tone::Amber << true;
        // With no title there is nobody to name, so the work line is empty and its tone falls back
        // to Plain. The pause mark, the tooltip and the strong style remain, as they depend on the
        // state.
        QTest::newRow("team: paused work without a title")
            << teamPlan << true << "" << std::optional<TeamWork>(team) << ExpressPlanTiles::ReadyItems{} << 4
            << Mark::Paused << "Работа приостановлена — встал, нужен человек" << QString() << Tone::Plain << true;
        // Item 4 has no active work, but the ready list names the lane that finished it. The plan
        // still has it open until the merge, so it gets a mark of its own and is not shown as
        // done.
        QTest::newRow("team: a lane finished item 4") << teamPlan << true << "" << std::optional<TeamWork>(team)
                                                      << ExpressPlanTiles::ReadyItems{{"4", "дорожка 2"}} << 3
                                                      << Mark::LaneDone << "Сделано в дорожке — ожидает слияния"
                                                      << "сделал: дорожка 2 · ждёт слияния" << Tone::Muted << false;
        // Work is matched by the item's own number, not by its position. The last item sits in
        // sixth place, and yet an entry for "6" does not attach to it, nor does the status text
        // make it current.
        QTest::newRow("team: an item without a number has no work")
            << teamPlan << true << "6. пункт" << std::optional<TeamWork>(TeamWork{{"6", {"web", "working"}}})
            << ExpressPlanTiles::ReadyItems{} << 5 << Mark::Todo << notStarted << QString() << Tone::Plain << false;
        // For a team the marks come from the work entries. Item 4 has none, so the status text
        // naming it, which would start a spinner with a single agent, has no effect.
        QTest::newRow("team: no current item even when the status names one")
            << teamPlan << true << "4. пункт 4" << std::optional<TeamWork>(team) << ExpressPlanTiles::ReadyItems{} << 3
            << Mark::Todo << notStarted << QString() << Tone::Plain << false;
        // Item 2 is marked done while the team data still says that "web" works on it. The plan's
        // state wins, so an outdated lane entry cannot reopen a finished item.
        QList<PlanItem> finished = teamPlan;
        finished[1].state = QStringLiteral("done");
        QTest::newRow("team: a done item has no work")
            << finished << true << "" << std::optional<TeamWork>(team) << ExpressPlanTiles::ReadyItems{} << 1
            << Mark::Done << "Готово — пункт отмечен выполненным" << QString() << Tone::Plain << false;
    }
    void planRows()
    {
        QFETCH(QList<PlanItem>, plan);
        QFETCH(bool, building);
        QFETCH(QString, current);
        QFETCH(std::optional<ExpressPlanTiles::TeamWork>, team);
        QFETCH(ExpressPlanTiles::ReadyItems, ready);
        QFETCH(int, row);
        QFETCH(ExpressPlanTiles::Mark, mark);
        QFETCH(QString, tooltip);
        QFETCH(QString, work);
        QFETCH(ExpressPlanTiles::Tone, tone);
        QFETCH(bool, strong);
        const QList<ExpressPlanTiles::Row> rows = ExpressPlanTiles::rows({plan, building, current, team, ready});
        // Rows correspond one to one to plan items. Checking this first also guards the index
        // access below, since a failed QCOMPARE leaves the function.
        QCOMPARE(rows.size(), plan.size());
        const ExpressPlanTiles::Row &r = rows.at(row);
        QCOMPARE(r.mark, mark);
        QCOMPARE(r.tooltip, tooltip);
        QCOMPARE(r.work, work);
        QCOMPARE(r.workTone, tone);
        QCOMPARE(r.strong, strong);
        // The done flag mirrors the plan state and is checked for all rows of the table, so a
        // LaneDone mark must not set it.
        QCOMPARE(r.done, plan.at(row).state == QLatin1String("done"));
        // The expected line is put together with itemNumber, which receives the one-based position
        // next to the item, hence row + 1.
        QCOMPARE(r.line, ExpressPlanTiles::itemNumber(plan.at(row), row + 1) + ". " + plan.at(row).text);
    }

    void planRowCheckAndHeader()
    {
        QList<PlanItem> plan = items({"1", "2", "3"});
        plan[0].state = QStringLiteral("done");
        plan[1].state = QStringLiteral("blocked");
        plan[2].check = QStringLiteral("npm test");
        // No current text, no team and no ready lanes: the check text has to come from the plan
        // item alone.
        const QList<ExpressPlanTiles::Row> rows = ExpressPlanTiles::rows({plan, true, "", std::nullopt, {}});
        QCOMPARE(rows.at(2).check, QStringLiteral("проверка: npm test"));
        // An item without a check gives an empty string, not the bare prefix.
        QVERIFY(rows.at(0).check.isEmpty());
        // Done and blocked items are counted separately: of three items one is done and one is
        // blocked, so the header reads 1 of 3 plus the blocked part. The next line shows that this
        // part disappears when the count is zero.
        QCOMPARE(ExpressPlanTiles::header(2, plan), QStringLiteral("План версии 2: сделано 1 из 3 · заблокировано 1"));
        QCOMPARE(ExpressPlanTiles::header(1, items({"1"})), QStringLiteral("План версии 1: сделано 0 из 1"));
    }

    // The service's lane entries as team work: later entries win, empty items are skipped.
    void teamWorkFromTheService()
    {
        // An absent lanes field and an empty lanes array both mean that there is no team, so the
        // result holds no value.
        QVERIFY(!ExpressPlanTiles::teamWork(nullptr, ExpressBuildStatus::fromJson(QJsonObject{})));
        QVERIFY(
            !ExpressPlanTiles::teamWork(nullptr, ExpressBuildStatus::fromJson(QJsonObject{{"lanes", QJsonArray{}}})));
        // Mixes the shapes that must be told apart: a repeated item "2", an empty item, a number
        // in place of text, and an array entry that is no object at all.
        const QJsonArray lanes{QJsonObject{{"item", "2"}, {"title", "web"}, {"state", "working"}},
                               QJsonObject{{"item", ""}, {"title", "idle"}, {"state", "working"}},
                               QJsonObject{{"item", 7}, {"title", "app"}, {"state", "limit"}},
                               QJsonObject{{"item", "2"}, {"title", "web-2"}, {"state", "stopped"}}, QJsonValue(5)};
        const std::optional<ExpressPlanTiles::TeamWork> work
            = ExpressPlanTiles::teamWork(nullptr, ExpressBuildStatus::fromJson(QJsonObject{{"lanes", lanes}}));
        QVERIFY(work);
        // Five entries come down to two: the second entry for "2" replaces the first, while the
        // empty item and the plain number 5 are dropped.
        QCOMPARE(work->size(), 2);
        QCOMPARE(work->at(0).first, QStringLiteral("2"));
        // The later entry replaces the content but keeps the place of the first, so "2" still
        // precedes "7". The extra parentheses are needed because the preprocessor would split the
        // macro argument at the comma within the braces.
        QCOMPARE(work->at(0).second, (LaneWork{"web-2", "stopped"}));
        // The numeric item 7 arrives as the text "7", so it can be matched with plan numbers,
        // which are strings.
        QCOMPARE(work->at(1).first, QStringLiteral("7"));
        QCOMPARE(work->at(1).second, (LaneWork{"app", "limit"}));
        const std::optional<ExpressPlanTiles::TeamWork> none
            = ExpressPlanTiles::teamWork(nullptr,
                                         ExpressBuildStatus::fromJson(QJsonObject{
                                             {"lanes", QJsonArray{QJsonObject{{"item", ""}, {"title", "web"}}}}}));
        // Lanes that name no item still make a team, so the optional holds an empty list. Treating
        // this as no value would switch the plan rows to the single-agent rules.
        QVERIFY(none && none->isEmpty());
    }

    // The first object is the status with the current text and the second the build map with the
    // lanes. Lanes in the second one switch the line from the current text to a list of item ids.
    void nowLine_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QJsonObject>("buildMap");
        QTest::addColumn<QString>("line");
        QTest::newRow("single agent") << QJsonObject{{"current", "3. Вход"}} << QJsonObject{} << " · сейчас: 3. Вход";
        QTest::newRow("single agent, nothing current") << QJsonObject{} << QJsonObject{} << QString();
        const QJsonArray lanes{QJsonObject{{"item", "10"}, {"title", "web"}},
                               QJsonObject{{"item", "a"}, {"title", "b"}}, QJsonObject{{"item", "2"}, {"title", "app"}},
                               QJsonObject{{"item", ""}, {"title", "c"}}};
        // Numbers are ordered by value, so 2 comes before 10, where a text sort would put "10"
        // first. The non-numeric "a" leads, the empty id is dropped, and the current text "x" is
        // ignored.
        QTest::newRow("team ids by value")
            << QJsonObject{{"current", "x"}} << QJsonObject{{"lanes", lanes}} << " · в работе: a, 2, 10";
        // The line stays empty and does not fall back to the current text "x", since the lanes
        // already mark this as a team.
        QTest::newRow("team without items")
            << QJsonObject{{"current", "x"}}
            << QJsonObject{{"lanes", QJsonArray{QJsonObject{{"item", ""}, {"title", "web"}}}}} << QString();
    }
    void nowLine()
    {
        QFETCH(QJsonObject, status);
        QFETCH(QJsonObject, buildMap);
        QFETCH(QString, line);
        QCOMPARE(ExpressTeam::nowLine(ExpressBuildStatus::fromJson(status), ExpressBuildStatus::fromJson(buildMap)),
                 line);
    }

    // A path is viewable when it names a .log or .txt file directly inside one of two evidence
    // folders. The rejected rows each leave that shape in a different way.
    void evidence_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("viewable");
        QTest::newRow("express folder log") << ".nolva/express/evidence/check-1.log" << true;
        QTest::newRow("documents layout txt") << "docs/express/evidence/a_b.txt" << true;
        QTest::newRow("option-like") << "--x" << false;
        QTest::newRow("dot-dot") << ".nolva/express/evidence/../../x.log" << false;
        // The file sits directly in the folder and ends in .log, but its name starts with two
        // dots, and that is enough to refuse it.
        QTest::newRow("parent name") << ".nolva/express/evidence/...log" << false;
        // Folder and extension both fit here; the additional level is what rules the path out.
        QTest::newRow("sub folder") << ".nolva/express/evidence/sub/x.log" << false;
        QTest::newRow("other extension") << ".nolva/express/evidence/x.png" << false;
        QTest::newRow("outside") << "src/x.log" << false;
    }
    void evidence()
    {
        QFETCH(QString, path);
        QFETCH(bool, viewable);
        QCOMPARE(ExpressTeam::evidencePath(path), viewable);
    }

    // A full commit id, 40 or 64 lowercase hex digits, passes through unchanged. Anything else
    // becomes HEAD: uppercase letters, a length of 41, or text shaped like a command-line option.
    void evidenceRevision()
    {
        const QString sha40(40, QLatin1Char('a'));
        QCOMPARE(ExpressTeam::evidenceRevision(sha40), sha40);
        QCOMPARE(ExpressTeam::evidenceRevision(QString(64, QLatin1Char('0'))), QString(64, QLatin1Char('0')));
        QCOMPARE(ExpressTeam::evidenceRevision(QString(40, QLatin1Char('A'))), QStringLiteral("HEAD"));
        QCOMPARE(ExpressTeam::evidenceRevision(QStringLiteral("--output=x")), QStringLiteral("HEAD"));
        QCOMPARE(ExpressTeam::evidenceRevision(QString(41, QLatin1Char('a'))), QStringLiteral("HEAD"));
    }

    void currentItem()
    {
        QList<PlanItem> plan = items({"1", "2", "3"});
        plan[0].state = QStringLiteral("done");
        // The status text carries the number and the text of the item, and item 3 is found
        // although item 2 is still open before it.
        QCOMPARE(ExpressTeam::currentPlanItem(plan, "3. пункт 3")->number, QStringLiteral("3"));
        QCOMPARE(ExpressTeam::currentPlanItem(plan, "пункт 2 идёт")->number, QStringLiteral("2"));
        // An empty status names no item, so the first one not yet done is taken: item 1 is done,
        // which leaves item 2.
        QCOMPARE(ExpressTeam::currentPlanItem(plan, "")->number, QStringLiteral("2"));
        // An empty plan has no item to point at, so the result is null even though the text holds
        // a number.
        QVERIFY(!ExpressTeam::currentPlanItem({}, "1"));
    }

    // The present column tells a brief that does not exist from one that is an object: when it is
    // false the test slot passes a null JSON value, and the title has no version.
    void briefTitle_data()
    {
        QTest::addColumn<QJsonObject>("brief");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << QJsonObject{} << false << "Бриф";
        QTest::newRow("no date") << QJsonObject{{"version", 3}} << true << "Бриф · версия 3";
        // A date that cannot be parsed is left out and the version stays, so the title equals the
        // one for a brief without a date.
        QTest::newRow("bad date") << QJsonObject{{"version", 3}, {"updated_at", "вчера"}} << true << "Бриф · версия 3";
        const QDateTime at(QDate(2026, 3, 1), QTime(9, 5), Qt::UTC);
        // The stored time is UTC and the title shows local time. The expectation is converted in
        // the same way, so the row holds in whatever time zone the test runs.
        QTest::newRow("date") << QJsonObject{{"version", 4}, {"updated_at", at.toString(Qt::ISODate)}} << true
                              << QStringLiteral("Бриф · версия 4 · ") + at.toLocalTime().toString("dd.MM.yyyy HH:mm");
    }
    void briefTitle()
    {
        QFETCH(QJsonObject, brief);
        QFETCH(bool, present);
        QFETCH(QString, title);
        QCOMPARE(ExpressBriefPanel::titleFor(ExpressBriefRecord::from(present ? QJsonValue(brief) : QJsonValue())),
                 title);
    }

    // An optional without a value means that the dialog was cancelled, which differs from a text
    // that was emptied. Results are compared with the stored text "# Бриф" that the test slot
    // passes.
    void briefSave_data()
    {
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<bool>("sends");
        QTest::newRow("cancelled") << std::optional<QString>() << false;
        QTest::newRow("unchanged") << std::optional<QString>("# Бриф") << false;
        // Text made of blanks alone counts as empty, so it cannot overwrite the stored brief.
        QTest::newRow("blank") << std::optional<QString>("  \n ") << false;
        // Two trailing blanks are enough to count as a change, so the comparison works on the text
        // as typed, without trimming.
        QTest::newRow("trailing blanks") << std::optional<QString>("# Бриф  ") << true;
        QTest::newRow("changed") << std::optional<QString>("# Бриф 2") << true;
    }
    void briefSave()
    {
        QFETCH(std::optional<QString>, result);
        QFETCH(bool, sends);
        const std::optional<QString> out = ExpressBriefPanel::toSave(result, QStringLiteral("# Бриф"));
        QCOMPARE(out.has_value(), sends);
        if (sends)
            QCOMPARE(*out, *result);
    }

    // The default agent comes first, followed by the rest of claude, codex and kimi in that order,
    // then by the optional entries that the flags allow.
    void agentOrder_data()
    {
        QTest::addColumn<ExpressStart::AgentOffer>("offer");
        QTest::addColumn<QStringList>("agents");
        QTest::newRow("claude default") << ExpressStart::AgentOffer{"claude"} << QStringList{"claude", "codex", "kimi"};
        // The default moves to the front instead of being added there, so codex appears once and
        // claude follows it.
        QTest::newRow("codex default, not repeated")
            << ExpressStart::AgentOffer{"codex"} << QStringList{"codex", "claude", "kimi"};
        QTest::newRow("server model, cli, remote")
            << ExpressStart::AgentOffer{"claude", true, true, true, false, false}
            << QStringList{"claude", "codex", "kimi", "claude-server", "cli", "remote"};
        // The last flag brings in the service model, here for an account whose express flag, the
        // one before it, is off.
        QTest::newRow("service model for a classic account")
            << ExpressStart::AgentOffer{"kimi", false, false, false, false, true}
            << QStringList{"kimi", "claude", "codex", "nolva"};
        // Differs from the row above in its express flag: the service model is available, yet the
        // account kind suppresses it.
        QTest::newRow("no service model for an express account")
            << ExpressStart::AgentOffer{"claude", false, false, false, true, true}
            << QStringList{"claude", "codex", "kimi"};
    }
    void agentOrder()
    {
        QFETCH(ExpressStart::AgentOffer, offer);
        QFETCH(QStringList, agents);
        QCOMPARE(ExpressStart::offeredAgents(offer), agents);
    }

    // A grant is written when the box is ticked and the folder does not already grant it. The
    // second row shows that a tick alone is not enough, so existing rules are not written again.
    void grant_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("folderGrants");
        QTest::addColumn<bool>("grant");
        QTest::newRow("ticked, folder without rules") << true << false << true;
        QTest::newRow("ticked, folder already grants") << true << true << false;
        QTest::newRow("unticked") << false << false << false;
    }
    void grant()
    {
        QFETCH(bool, ticked);
        QFETCH(bool, folderGrants);
        QFETCH(bool, grant);
        QCOMPARE(ExpressStart::grantFor(ticked, folderGrants), grant);
    }

    void startSummary()
    {
        const QString one = ExpressStart::startSummary("/p/shop", 1, "codex", true, 2, "express");
        // The start of the text is pinned with its line breaks, so the folder stands on a line of
        // its own; the later points are looked up by content and may move.
        QVERIFY(one.startsWith(QStringLiteral("Выбранный агент подготовит план в папке\n/p/shop\n\n")));
        QVERIFY(one.contains(QStringLiteral("• один агент, тик за тиком — тики даёт Helper")));
        QVERIFY(one.contains(QStringLiteral("• Codex разрешений не спрашивает")));
        // The version number 2 and the branch name appear inside the sentences, which shows that
        // both arguments reach the text.
        QVERIFY(one.contains(QStringLiteral("закрепляются за версией 2 на этой машине")));
        QVERIFY(one.contains(QStringLiteral("пушит в ветку «express»;")));
        // The number 3 in the second place switches the wording from one agent to a team and
        // appears in it as the limit on helpers.
        const QString team = ExpressStart::startSummary("/p", 3, "claude", false, 1, "b");
        QVERIFY(team.contains(QStringLiteral("• командой: главный агент и до 3 помощников одновременно")));
        // The line about permissions is absent for claude with the flag off, so it must not be a
        // fixed part of the summary.
        QVERIFY(!team.contains(QStringLiteral("разрешений не спрашивает")));
    }

    void modeLine()
    {
        QCOMPARE(ExpressTeam::modeLine(1, 2),
                 QStringLiteral("Собирает один агент, шаг за шагом — способ закреплён за "
                                "версией 2, сменить можно со следующей итерации."));
        // Compares just the opening with the helper count, so the explanation after the dash can
        // change without breaking this check.
        QVERIFY(ExpressTeam::modeLine(3, 2).startsWith(
            QStringLiteral("Собирает команда: главный агент и до 3 помощников одновременно — ")));
    }

    void mockupDraft()
    {
        // The approved mockup that the candidates below are compared with; its id "m1" reappears
        // in one of them.
        const QJsonObject approved{{"id", "m1"}};
        QCOMPARE(ExpressScreenState::mockupDraftId({{"id", "m2"}, {"status", "draft"}}, approved), QString("m2"));
        QVERIFY(!ExpressScreenState::mockupDraftId({{"id", "m2"}, {"status", "approved"}}, approved));
        QVERIFY(!ExpressScreenState::mockupDraftId({{"id", "m2"}, {"status", "superseded"}}, approved));
        // The status still says draft, but the id equals the approved one, so there is no separate
        // draft to offer.
        QVERIFY(!ExpressScreenState::mockupDraftId({{"id", "m1"}, {"status", "draft"}}, approved));
        // An id that is not text yields no draft, rather than being turned into "7".
        QVERIFY(!ExpressScreenState::mockupDraftId({{"id", 7}}, approved));
    }
};

// Supplies the main function that creates the application object and runs the slots. The moc
// include after it is needed because the Q_OBJECT class is declared in a source file, and its
// generated code has to be compiled together with it.
QTEST_MAIN(TstExpressViews)
#include "tst_express_views.moc"
