// The first page's project list without the page: what a load keeps, in
// which order, its failure, and a reload over a shown list.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/account/projects_view_state.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// The defaults describe a project that the list keeps. With an empty created the created_at key is
// left out altogether, which is how an undated project is made.
QJsonObject project(const QString &id, const QString &created = {}, const QString &func = "dev",
                    const QString &role = "member")
{
    QJsonObject o{{"id", id}, {"slug", id}, {"name", id}, {"func", func}, {"wg_role", role}, {"status", "active"}};
    if (!created.isEmpty())
        o.insert("created_at", created);
    return o;
}

// A list not yet loaded and an empty one both give an empty result here, so a test that cares
// about the difference has to check projects() itself.
QStringList ids(const std::optional<QList<Project>> &projects)
{
    QStringList out;
    for (const Project &p : projects.value_or(QList<Project>()))
        out << p.id;
    return out;
}

} // namespace

// Awaits ProjectsViewState::load() against scripted /api/projects answers and compares the ids
// that remain, in order. The state keeps three things apart: no list yet, a list that may be
// empty, and an error beside the list. revision() goes up with a list that has arrived, not with
// an attempt.
class TestProjectsViewState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void load_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<bool>("customerOnly");

        // Dated projects come first, from 2025 down to 2024, followed by the undated ones by name.
        // So b, old, a, new becomes new, old, a, b.
        QTest::newRow("newest first, undated by name")
            << QJsonArray{project("b"), project("old", "2024-01-01T00:00:00Z"), project("a"),
                          project("new", "2025-06-01T00:00:00Z")}
            << QStringList{"new", "old", "a", "b"} << false;
        // Two separate reasons drop a project: c has the func client, and g has the workgroup role
        // guest. d has neither and stays.
        QTest::newRow("client projects left out")
            << QJsonArray{project("c", {}, "client"), project("g", {}, "dev", "guest"), project("d")}
            << QStringList{"d"} << false;
        // customerOnly tells an empty list caused by leaving out client projects from an account
        // with no projects, the row below, where it is false.
        QTest::newRow("only client projects") << QJsonArray{project("c", {}, "client")} << QStringList{} << true;
        QTest::newRow("none at all") << QJsonArray{} << QStringList{} << false;
    }
    void load()
    {
        QFETCH(QJsonArray, items);
        QFETCH(QStringList, kept);
        QFETCH(bool, customerOnly);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/projects", 200, QJsonObject{{"items", items}});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});

        ProjectsViewState state;
        // Before the first load the optional holds no value. After it there is one even when no
        // project was kept, so "not loaded" and "nothing to show" differ.
        QVERIFY(!state.projects());
        awaitTask(state.load());
        QVERIFY(state.projects());
        QCOMPARE(ids(state.projects()), kept);
        QCOMPARE(state.customerOnly(), customerOnly);
        QVERIFY(state.error().isEmpty());
        QCOMPARE(state.revision(), 1);
    }

    // A failed reload keeps the list shown before; a reload clears the
    // failure at once, before its answer.
    void failureAndReload()
    {
        StandInService service;
        QVERIFY(service.start());
        // Three loads use up these answers in turn: a list, a failure, and a list that arrives
        // after 200 ms. The last delay leaves time to look at the state during the reload.
        service.answerSequence("GET", "/api/projects",
                               {StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{project("a")}}}),
                                StandInAnswer::json(500, QJsonObject{{"detail", "База недоступна"}}),
                                StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{project("b")}}}, 200)});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});

        ProjectsViewState state;
        awaitTask(state.load());
        awaitTask(state.load());
        QCOMPARE(state.error(), QStringLiteral("База недоступна"));
        QCOMPARE(ids(state.projects()), QStringList{"a"});
        // The failed load left the revision at 1, in step with the list that is still a.
        QCOMPARE(state.revision(), 1);

        // Attached after the first two loads, so it counts the change made by starting the third.
        QSignalSpy changed(&state, &ProjectsViewState::changed);
        auto reloading = state.load();
        QVERIFY(state.error().isEmpty());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(ids(state.projects()), QStringList{"a"});
        awaitTask(std::move(reloading));
        QCOMPARE(ids(state.projects()), QStringList{"b"});
        // Replacing a with b is the second list that arrived, hence 2 after three loads.
        QCOMPARE(state.revision(), 2);
    }

    // A state deleted while its load waits ends the load without touching it.
    void deletedWhileLoading()
    {
        StandInService service;
        QVERIFY(service.start());
        // The delay makes sure that the state is deleted while its request is still unanswered.
        service.answer("GET", "/api/projects", 200, QJsonObject{{"items", QJsonArray{project("a")}}}, 200);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        auto *state = new ProjectsViewState();
        auto loading = state->load();
        delete state;
        // The waiting coroutine ends with ContextGone instead of resuming on a deleted object.
        // Whoever awaits load() must expect this exception when the state can go first.
        QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(loading)));
    }
};

QTEST_GUILESS_MAIN(TestProjectsViewState)
#include "tst_projects_view_state.moc"
