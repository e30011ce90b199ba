// The appearance step's prototype revision with the real prototype builder
// installed: the press starts a build by a scripted agent program in the
// component's working folder, the row shows the stage and holds the button
// while the state reloads and the builder reports progress, and the end
// uploads the revised version, shows the notice and reloads the record.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "core/async.h"
#include "services/api/request_path.h"
#include "services/express_screens/express_view_state.h"
#include "services/mockups/mockup_service.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "ui/express/express_appearance_step.h"
#include "ui/express/express_prototype_row.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Read by each load of the screen state. The tests queue one answer per expected load, so an extra
// load in the code under test takes an answer meant for a later step.
const QString expressPath = QStringLiteral("/api/projects/p1/express");
// Receives each finished prototype version. The tests count the POSTs here to learn how many
// builds got as far as an upload.
const QString blocksPath = QStringLiteral("/api/projects/p1/mockups/blocks");

// First descendant of that type and name that would be visible if root were shown, or null. Hidden
// widgets of the same name are passed over, so a null result is how the tests prove that something
// is not on the row.
template<typename T = QWidget>
T *shown(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.slug = QStringLiteral("shop");
    p.name = QStringLiteral("Магазин");
    return p;
}

// The reply to a record load. Only the id of the latest mockup varies: "m4" must come back as
// based_on in the upload, while the fixed version 2 turns up in the task query, the upload note
// and the notice.
QJsonObject record(const QString &latest)
{
    const QJsonObject component{{"id", "web/1"}, {"name", "Сайт"}};
    return QJsonObject{{"components", QJsonArray{QJsonObject{{"id", "web/1"}, {"name", "Сайт"}, {"kind", "web"}}}},
                       {"mockups",
                        QJsonArray{QJsonObject{{"component", component},
                                               {"component_id", "web/1"},
                                               {"latest", QJsonObject{{"id", latest}, {"version", 2}}}}}},
                       {"version", QJsonObject{{"number", 2}, {"state", "interview"}}}};
}

} // namespace

class TstExpressPrototypeBuilds : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    std::unique_ptr<StandInService> _service;
    // Folder through which test and agent script signal each other: the script writes "started"
    // with its working folder inside, the test creates "go" to let it finish.
    QString _control;

    QString control(const QString &name) const { return _control + "/" + name; }

    // The appearance step over the state, as the express screen builds it.
    static ExpressAppearanceStep *appearance(ExpressScreenState &state, QWidget &page)
    {
        auto *column = new QVBoxLayout(&page);
        // The callbacks below can be called after the state is destroyed. The QPointer turns null
        // then, where a plain reference would dangle.
        QPointer<ExpressScreenState> guard(&state);
        ExpressAppearanceStep::Host host;
        host.project = "p1";
        host.act = [guard](QString id, std::function<QCoro::Task<void>()> operation, QString done) {
            if (guard)
                detach(guard->act(id, std::move(operation), {}, done), guard, QStringLiteral("test operation"));
        };
        host.row = ExpressDesignOps::rowsFor(state, &page);
        host.rowStamp = ExpressDesignOps::rowStampsFor(state);
        auto *step = new ExpressAppearanceStep(host, &page);
        column->addWidget(step);
        // The step is the context object, so Qt drops this connection when the step dies. The
        // guard needs no check here because the signal comes from the state itself.
        QObject::connect(&state, &ExpressScreenState::changed, step,
                         [guard, step] { step->update(guard->record(), guard->busy()); });
        // Both tests load the state before building the step, so that change was signalled before
        // the connection existed. Without this first update the step would not have been given the
        // record.
        step->update(state.record(), state.busy());
        page.show();
        return step;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The service must be running before the settings and the endpoint override are filled, as
        // both take its URL.
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        f.setUp(QVariantMap{{"server_url", _service->url().toString()}, {"token", "tok"}, {"user_id", "u1"}});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
        _control = f.folder("control");
        // Neither a shell redirect nor QFile creates missing folders, so the script's "started"
        // and the test's "go" both need this one to exist.
        QVERIFY(QDir().mkpath(_control));
        // The scripted agent waits for the test's word, then writes the
        // revised document.
        const QString agent = TempSearchPath::script(
            f.path->second(), "mockup-agent",
            QStringLiteral("C=%1\npwd > \"$C/started\"\nwhile [ ! -f \"$C/go\" ]; do sleep 0.05; done\n"
                           "printf '%s' '{\"title\": \"Сайт\", \"screens\": [{\"id\": \"s1\"}]}' > mockup.json\n")
                .arg(_control)
                .toUtf8());
        AppSettings *s = f.settings->settings();
        awaitTask(s->setCodingEngine("cli"));
        awaitTask(s->setAgentCli(agent));
        awaitTask(s->setWorkDir(f.folder("work")));
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/projects/p1/mockups", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/projects/p1/mockups/task", 200, QJsonObject{{"prompt", "Внеси правки"}});
        _service->answer("GET", "/api/ui-kit/skill", 200, QByteArray("навык"), "text/markdown");
        // Plain success without semantic_problems. The critic test replaces it with a sequence of
        // its own.
        _service->answer("POST", blocksPath, 200, QJsonObject{{"id", "m5"}});
        PrototypeBuildsArea::install();
    }
    void cleanup()
    {
        // The override is static and would outlast the test, still pointing at this test's
        // service. That service goes last, after the parts that may call it.
        RequestPath::setEndpointOverride(std::nullopt);
        MockupService::resetForTests();
        f.tearDown();
        _service.reset();
    }

    void reviseThroughTheRow()
    {
        // One answer for each load: the opening one, the reload made in the middle of the build,
        // and the one after the upload, which first names "m5".
        _service->answerSequence("GET", expressPath,
                                 {StandInAnswer::json(200, record("m4")), StandInAnswer::json(200, record("m4")),
                                  StandInAnswer::json(200, record("m5"))});
        ExpressScreenState state(project(), ExpressCallbacks{});
        awaitTask(state.load());

        // Declared after the state, so it is destroyed first and the step inside it goes while the
        // state still exists.
        QWidget page;
        ExpressAppearanceStep *step = appearance(state, page);
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QPushButton *revise = shown<QPushButton>(step, "express.prototype.revise");
        QVERIFY(revise);
        QVERIFY(revise->isEnabled());
        revise->click();
        // From here the agent process is known to run and to be waiting for "go", so the checks on
        // the running build cannot race with its end.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(control("started")), 60000);
        // The folder is the work folder, then the project slug, then the component id with its
        // slash replaced: "shop" and "web/1" give shop/web_1. Canonical paths on both sides keep a
        // symlinked temporary folder from failing the comparison.
        QCOMPARE(QDir(QString::fromUtf8([this] {
                     QFile file(control("started"));
                     return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
                 }()))
                     .canonicalPath(),
                 QDir(f.folder("work") + "/shop/web_1").canonicalPath());

        // Live change: a reload of the record and the builder's progress
        // while the build runs keep the stage shown and the button held.
        QTRY_VERIFY(shown<QLabel>(step, "express.prototype.stage"));
        QCOMPARE(shown<QLabel>(step, "express.prototype.stage")->text(), QString("Прототип: агент собирает прототип…"));
        awaitTask(state.load());
        Q_EMIT MockupService::activity()->changed();
        QVERIFY(shown<QLabel>(step, "express.prototype.stage"));
        QVERIFY(shown(step, "express.prototype.revise.busy"));
        // Looked up afresh instead of through the earlier pointer, since an update of the step may
        // have replaced the button.
        QVERIFY(!shown<QPushButton>(step, "express.prototype.revise")->isEnabled());

        // The script tests only that the file exists, so an empty one is enough to end its wait.
        QFile go(control("go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        // The notice marks the end of the operation; the request counts below mean something only
        // after it.
        QTRY_COMPARE_WITH_TIMEOUT(
            state.notice(), QString("Прототип обновлён по правкам версии 2 — теперь обновите по нему макет"), 60000);
        const auto uploads = _service->requestsTo("POST", blocksPath);
        QCOMPARE(uploads.size(), 1);
        // Whole objects are compared, so a missing or an additional field fails the test, while
        // the order of keys does not matter.
        QCOMPARE(uploads.first().json().toObject(),
                 (QJsonObject{
                     {"document", QJsonObject{{"title", "Сайт"}, {"screens", QJsonArray{QJsonObject{{"id", "s1"}}}}}},
                     {"title", "Сайт"},
                     {"based_on", "m4"},
                     {"note", "Правки к версии 2"},
                     {"component_id", "web/1"}}));
        const auto tasks = _service->requestsTo("GET", "/api/projects/p1/mockups/task");
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks.first().query.queryItemValue("changes"), QString("2"));
        QCOMPARE(tasks.first().query.queryItemValue("based_on"), QString("m4"));
        QCOMPARE(state.error(), QString());
        // The notice can appear before the row is redrawn, hence the waiting form.
        QTRY_VERIFY(!shown<QLabel>(step, "express.prototype.stage"));
        QVERIFY(!shown(step, "express.prototype.revise.busy"));
        QTRY_VERIFY(shown<QPushButton>(step, "express.prototype.revise")
                    && shown<QPushButton>(step, "express.prototype.revise")->isEnabled());
        QVERIFY(f.treeGone());
    }

    // The critic's hold on a draft the automatic repair left: the row's
    // "Исправить ещё раз" builds once more on that draft with the
    // critic's findings; a clean answer closes the hold.
    void criticRetryThroughTheRow()
    {
        // Created before any build starts, so the script finds it at once and no build in this
        // test pauses.
        QFile go(control("go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        // The first build uses two answers: "m5" comes back with a finding, the automatic repair
        // uploads again and gets "m6" with another finding, which leaves the hold. The third, "m7"
        // without findings, is for the retry.
        _service->answerSequence(
            "POST", blocksPath,
            {StandInAnswer::json(200, QJsonObject{{"id", "m5"}, {"semantic_problems", QJsonArray{"нет корзины"}}}),
             StandInAnswer::json(200, QJsonObject{{"id", "m6"}, {"semantic_problems", QJsonArray{"нет оплаты"}}}),
             StandInAnswer::json(200, QJsonObject{{"id", "m7"}})});
        // Run directly on the service, before any state or step exists. The record carries no
        // findings, so the hold seen on the row later has to come from what this build left
        // behind.
        QCOMPARE(awaitTask(MockupService::of("p1").build(project(), "web/1"), 60000), QString());
        _service->answerSequence("GET", expressPath,
                                 {StandInAnswer::json(200, record("m6")), StandInAnswer::json(200, record("m7"))});
        ExpressScreenState state(project(), ExpressCallbacks{});
        awaitTask(state.load());
        QWidget page;
        ExpressAppearanceStep *step = appearance(state, page);
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QVERIFY(shown<QLabel>(step, "express.prototype.critic"));
        QPushButton *retry = shown<QPushButton>(step, "express.prototype.critic-retry");
        QVERIFY(retry && retry->isEnabled());
        retry->click();
        QTRY_COMPARE_WITH_TIMEOUT(state.notice(),
                                  QString("Новая версия прототипа готова — критик больше не видит прежних расхождений"),
                                  60000);
        const auto uploads = _service->requestsTo("POST", blocksPath);
        // Two uploads from the first build with its repair, one from the retry. A further repair
        // round would make it four.
        QCOMPARE(uploads.size(), 3);
        // Index 2 is the retry. It must build on "m6", the draft the repair left, not on "m5" from
        // the first attempt.
        QCOMPARE(uploads.at(2).json().toObject().value("based_on"), QJsonValue("m6"));
        QTRY_VERIFY(!shown<QLabel>(step, "express.prototype.critic"));
        QVERIFY(f.treeGone());
    }
};

// Supplies main with an application object and runs the private slots, with init and cleanup
// around each data row. The class is declared in a .cpp file, so its moc output has to be included
// after it.
QTEST_MAIN(TstExpressPrototypeBuilds)
#include "tst_express_prototype_builds.moc"
