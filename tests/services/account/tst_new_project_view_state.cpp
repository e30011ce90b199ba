// The new-project dialog's state without the dialog: typed workgroups,
// teams and projects to copy, a workgroup switch while its lists load, and
// the creation with its recording upload and failures.
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/account/new_project_view_state.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Drives NewProjectViewState through its life: start() loads the account, the workgroups and the
// lists of the chosen one, selections change what is shown, and create() posts the project and
// then its recording. The service and the settings are rebuilt for every test and shared through
// the two members, with script() supplying the usual answers. A test that needs another answer for
// a path sets it after script(), replacing the earlier one. Delays on chosen answers open the
// window in which a switch or a second press happens.
class TestNewProjectViewState : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    // The settings hold the service's address, so they are created after the service and released
    // before it.
    std::unique_ptr<TempSettings> _settings;

    // The lists are scripted for w1 alone, so a test that moves to another workgroup has to add
    // that group's teams and projects itself.
    void script(const QJsonArray &groups, bool express = false)
    {
        _service->answer("GET", "/api/me", 200, QJsonObject{{"id", 1}, {"express", express}});
        _service->answer("GET", "/api/workgroups", 200, QJsonObject{{"items", groups}});
        _service->answer("GET", "/api/workgroups/w1/teams", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 5}, {"name", "Альфа"}}}}});
        _service->answer(
            "GET", "/api/workgroups/w1/projects", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "src1"}, {"name", "Магазин"}, {"slug", "shop"}}}}});
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        Account::resetForTests();
        // The service has to be running before the settings are made, because they take its url().
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
    }
    void cleanup()
    {
        _settings.reset();
        _service.reset();
    }

    void start_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("express");
        QTest::addColumn<int>("sources");
        QTest::addColumn<QString>("flow");
        QTest::newRow("member of a classic account") << "member" << false << 1 << "classic";
        // The service offers the same project to every role, so the 0 here comes from the state
        // leaving out copy sources for a guest.
        QTest::newRow("guest may not copy") << "guest" << false << 0 << "classic";
        // The flow follows the express flag of /api/me, not the role in the workgroup.
        QTest::newRow("express account") << "owner" << true << 1 << "express";
    }
    void start()
    {
        QFETCH(QString, role);
        QFETCH(bool, express);
        QFETCH(int, sources);
        QFETCH(QString, flow);
        // The second group has fields of unexpected types. Its id 2 is read as the text "2", while
        // the name 7 becomes an empty string, and the group stays in the list.
        script(QJsonArray{QJsonObject{{"id", "w1"}, {"name", "Студия"}, {"role", role}},
                          QJsonObject{{"id", 2}, {"name", 7}}},
               express);
        NewProjectViewState state;
        QSignalSpy loaded(&state, &NewProjectViewState::sourcesLoaded);
        awaitTask(state.start());
        // QSignalSpy::wait() waits for a further emission, so it would time out if the signal had
        // already come during start(). The count is therefore checked first.
        QVERIFY(loaded.size() == 1 || loaded.wait());
        QCOMPARE(state.workgroups().size(), 2);
        QCOMPARE(state.workgroups().at(0).name, QStringLiteral("Студия"));
        QCOMPARE(state.workgroups().at(1).id, QStringLiteral("2"));
        QCOMPARE(state.workgroups().at(1).name, QString());
        // No workgroup was selected by the test: start() picks the first one by itself and loads
        // its lists.
        QCOMPARE(state.workgroup(), QStringLiteral("w1"));
        QCOMPARE(state.teams().size(), 1);
        QCOMPARE(state.teams().first().id, QStringLiteral("5"));
        QCOMPARE(state.sources().size(), sources);
        QCOMPARE(state.flow(), flow);
        // A guest has no source to select, so this part applies to the other two rows.
        if (sources) {
            state.selectSource(QStringLiteral("src1"));
            QCOMPARE(state.sourceName(), QStringLiteral("Магазин"));
            QCOMPARE(state.sources().first().slug, QStringLiteral("shop"));
        }
    }

    void failedWorkgroups()
    {
        _service->answer("GET", "/api/me", 200, QJsonObject{{"id", 1}});
        // The account can be read here but the workgroups can't. The detail becomes the error, and
        // awaiting start() still ends normally.
        _service->answer("GET", "/api/workgroups", 500, QJsonObject{{"detail", "База недоступна"}});
        NewProjectViewState state;
        awaitTask(state.start());
        QCOMPARE(state.error(), QStringLiteral("База недоступна"));
        QVERIFY(state.workgroups().isEmpty());
    }

    // Another workgroup chosen while the first one's teams load: the late
    // answer is dropped, the chosen one's lists stay.
    void workgroupSwitchedWhileLoading()
    {
        script(QJsonArray{QJsonObject{{"id", "w1"}, {"name", "А"}}, QJsonObject{{"id", "w2"}, {"name", "Б"}}});
        // Replaces the immediate teams answer of w1 with one that takes 300 ms, long enough for
        // the switch to w2 to come first.
        _service->answer("GET", "/api/workgroups/w1/teams", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 5}, {"name", "Альфа"}}}}}, 300);
        // The lists of w2 are empty on purpose: a team found at the end could only have come from
        // w1.
        _service->answer("GET", "/api/workgroups/w2/teams", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/workgroups/w2/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        NewProjectViewState state;
        QSignalSpy loaded(&state, &NewProjectViewState::sourcesLoaded);
        auto starting = state.start();
        // Once the workgroups are there, w1 has been taken as the first one and its slow load can
        // be overtaken. Selecting w2 earlier would not test that case.
        QVERIFY(spinUntil([&] { return !state.workgroups().isEmpty(); }));
        state.selectWorkgroup(QStringLiteral("w2"));
        QVERIFY(loaded.wait());
        // The first start is awaited before the checks, so they see the state after it has ended
        // and not merely after the lists of w2 came in.
        awaitTask(std::move(starting));
        QCOMPARE(state.workgroup(), QStringLiteral("w2"));
        QVERIFY(state.teams().isEmpty());
        // One signal in all: the overtaken load of w1 must not announce sources of its own.
        QCOMPARE(loaded.size(), 1);
    }

    void create_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QString>("error");
        QTest::newRow("created") << 201 << QJsonObject{{"id", "p9"}} << true << QString();
        // A 201 without an id counts as a failure, since there is nothing to open or upload to.
        // The message warns that the project may exist already, because the service did accept the
        // request.
        QTest::newRow("no id in the answer")
            << 201 << QJsonObject{} << false
            << "Платформа не вернула созданный проект. Обновите список проектов: возможно, он уже создан.";
        QTest::newRow("refused") << 409 << QJsonObject{{"detail", "Слаг занят"}} << false << "Слаг занят";
    }
    void create()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, created);
        QFETCH(QString, error);
        script(QJsonArray{QJsonObject{{"id", "w1"}, {"name", "Студия"}}});
        // The 200 ms delay keeps the first creation running while the second press is made.
        _service->answer("POST", "/api/workgroups/w1/projects", status, answer, 200);
        _service->answer("POST", "/api/projects/p9/documents", 201, QJsonObject{{"id", "d1"}});
        QTemporaryDir dir;
        const QString recording = dir.filePath("idea.m4a");
        // The recording is a real file because the upload needs something to read. It is closed
        // before create() so that its content has been written out.
        QFile file(recording);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();

        NewProjectViewState state;
        awaitTask(state.start());
        state.selectTeam(QStringLiteral("5"));
        int asked = 0;
        // The recording is asked for through a callback, and asked counts the calls. It stays 0 in
        // the failing rows, so the path is requested after a project id has come back and not at
        // the button press.
        auto creating = state.create("Склад", "sklad", "Идея", [&] {
            ++asked;
            return recording;
        });
        QVERIFY(state.creating());
        // A second press while the first runs sends nothing.
        QVERIFY(!awaitTask(state.create("Склад", "sklad", "Идея", {})));
        QCOMPARE(awaitTask(std::move(creating)), created);
        QVERIFY(!state.creating());
        QCOMPARE(state.error(), error);
        QCOMPARE(state.createdId(), created ? QStringLiteral("p9") : QString());
        const auto sent = _service->requestsTo("POST", "/api/workgroups/w1/projects");
        // One request in total, although create() was called twice: the second press was refused
        // before reaching the network.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toObject().value("name").toString(), QStringLiteral("Склад"));
        QCOMPARE(asked, created ? 1 : 0);
        // The upload goes to the new project's own path, built from the returned id p9. Without an
        // id there must be no upload.
        QCOMPARE(int(_service->requestsTo("POST", "/api/projects/p9/documents").size()), created ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestNewProjectViewState)
#include "tst_new_project_view_state.moc"
