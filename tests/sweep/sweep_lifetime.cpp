// The lifetime sweep: every row of the sweep registry opened with the
// stand-in's answers held, closed while it loads (its tab switched away, its
// panel or dialog closed, the root destroyed), then the held requests
// answered: with success, 403 and 500; and scenarios whose callbacks outlive
// their screen. Nothing may run for what is gone: under the sanitizers a read
// or write of a deleted screen ends the program with its report. The rows
// are dealt to the parts of the sweep (tst_lifetime_sweep, _2, _3), which run
// side by side.
#include "sweep/sweep_lifetime.h"

#include "core/ports.h"
#include "services/agent_setup/claude_login.h"
#include "services/git_sync/auto_sync.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/navigation/project_navigation.h"
#include "services/ports/reviews.h"
#include "services/repository/merge_request_state.h"
#include "support/spin.h"
#include "sweep/sweep_app.h"
#include "sweep/sweep_registry.h"
#include "sweep/sweep_rows.h"
#include "ui/files/doc_list.h"
#include "ui/ports/agent_setup_views.h"
#include "ui/project/project_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

namespace {

// What is left over after the screen it calls back into is gone: each
// scenario ends with a click or a teardown that reaches the screen.
struct Scenario
{
    QString name;
    std::function<void(SweepApp &)> run;
};

QList<Scenario> scenarios()
{
    QList<Scenario> out;
    // A document's preview stays over the window; a notice's «Открыть»
    // takes its project to another tab, and the preview's «Утвердить» acts.
    out << Scenario{
        QStringLiteral("files preview after its tab"), [](SweepApp &app) {
            QWidget *page = app.selectTab(QStringLiteral("p2"), ProjectTabId::Files);
            QVERIFY(app.settle(page));
            auto *list = page->findChild<DocList *>(QStringLiteral("files.docs"));
            QVERIFY(list);
            const QRect row = list->areaRect(QStringLiteral("d-brd"), DocArea::body);
            QWidget *preview
                = app.opened([&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center()); });
            QVERIFY(preview);
            QAbstractButton *approve = nullptr;
            for (QAbstractButton *b : preview->findChildren<QAbstractButton *>())
                if (b->text() == QStringLiteral("Утвердить"))
                    approve = b;
            QVERIFY(approve);
            ProjectNavigation::instance()->open(QStringLiteral("p2"), ProjectRoutes::tab(ProjectTabId::Journal));
            QVERIFY(spinUntil([&] { return app.currentTab(QStringLiteral("p2")) == ProjectTabId::Journal; }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            approve->click();
            app.settle();
        }};
    // A merge request opened from the repository view; the tab goes, then
    // «Передать замечания агенту» tells the panel so.
    out << Scenario{QStringLiteral("merge request after its tab"), [](SweepApp &app) {
                        StandInService &service = app.service();
                        const QJsonObject request{{"number", 7},
                                                  {"title", "Списание со склада"},
                                                  {"status", "rework"},
                                                  {"source_branch", "dev/demo"},
                                                  {"target_branch", "main"},
                                                  {"author_id", "u-demo"},
                                                  {"author", "Демо Пользователь"},
                                                  {"review", "Нет проверки остатка перед списанием"}};
                        service.answer("GET", QStringLiteral("/api/projects/p2/merge-requests"), 200,
                                       QJsonObject{{"my_branch", "dev/demo"}, {"items", QJsonArray{request}}});
                        service.answer("GET", QStringLiteral("/api/projects/p2/merge-requests/7"), 200, request);
                        QWidget *page = app.selectTab(QStringLiteral("p2"), ProjectTabId::Files);
                        QVERIFY(SweepRows::click(page, QStringLiteral("files.view.repo")));
                        QVERIFY(app.settle(page));
                        QWidget *dialog
                            = app.opened([&] { SweepRows::click(page, QStringLiteral("repo.merge-request.open")); });
                        QVERIFY(dialog);
                        QAbstractButton *toAgent = SweepRows::button(dialog, QStringLiteral("merge-request.to-agent"));
                        QVERIFY(toAgent);
                        // The coding agent takes the remarks at once.
                        auto *state = dialog->findChild<MergeRequestState *>();
                        QVERIFY(state);
                        state->setHandOver([](QString, QString) -> QCoro::Task<void> { co_return; });
                        app.selectTab(QStringLiteral("p2"), ProjectTabId::Journal);
                        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                        toAgent->click();
                        app.settle();
                    }};
    // An expired sign-in shown inline (so the floating card was never
    // made) when the root goes.
    out << Scenario{QStringLiteral("sign-in card as the root goes"), [](SweepApp &app) {
                        app.home();
                        auto *views = Ports::get<AgentSetupViews>();
                        QVERIFY(views);
                        QWidget *card = views->loginCard(QStringLiteral("claude"), false, app.tabs()->projectsScreen());
                        QVERIFY(card);
                        card->show();
                        ClaudeLogin::of(QStringLiteral("claude"))->report(QStringLiteral("Сеанс Claude Code истёк"));
                        app.settle();
                        app.destroyRoot();
                        ClaudeLogin::of(QStringLiteral("claude"))->dismiss();
                    }};
    // Quitting with both projects' tabs opened, «Файлы» last; their folders
    // are clones the automatic synchronisation has run in.
    out << Scenario{
        QStringLiteral("quit with every tab opened"), [](SweepApp &app) {
            AutoSync *sync = AutoSync::instance();
            sync->setSyncForTests([](Project, QString) -> QCoro::Task<SyncOutcome> { co_return SyncOutcome{}; });
            sync->setChangeTestForTests([](QString) -> QCoro::Task<bool> { co_return true; });
            const auto restore = qScopeGuard([sync] {
                sync->setSyncForTests({});
                sync->setChangeTestForTests({});
            });
            for (const QString project : {"p1", "p2"}) {
                QVERIFY(QDir(app.projectFolder(project)).mkpath(QStringLiteral(".git")));
                app.project(project);
                // A fresh watch: a run of an earlier row (one under way, or one
                // just ended, which holds a poke back) does not stand in the way.
                sync->unwatch(project);
                sync->watch(SweepRows::projectOf(project));
                sync->poke(project);
                QVERIFY2(spinUntil([&] { return sync->revisionFor(project) > 0; }),
                         qPrintable(QStringLiteral("%1: state %2, running %3, last %4, error %5, hooks %6/%7")
                                        .arg(project)
                                        .arg(int(sync->stateFor(project)))
                                        .arg(int(sync->syncingFor(project)))
                                        .arg(sync->lastFor(project).toString(Qt::ISODateWithMs))
                                        .arg(sync->errorFor(project))
                                        .arg(int(GitSyncHooks::writingFor(project)))
                                        .arg(int(ReviewsPort::fullReviewFor(project).has_value()))));
            }
            for (const QString project : {"p1", "p2"}) {
                ProjectScreen *screen = app.project(project);
                QVERIFY(screen);
                for (ProjectTabId tab : screen->tabs()) {
                    app.selectTab(project, tab);
                    app.settle();
                }
                app.selectTab(project, ProjectTabId::Files);
                QVERIFY(app.settle());
            }
            app.destroyRoot();
        }};
    return out;
}

} // namespace

namespace SweepLifetime {

void closedWhileLoadingData(int shard, int shards)
{
    if (SweepRegistry::rows().isEmpty() && !qEnvironmentVariableIsEmpty("NOLVA_SWEEP_ROWS"))
        QSKIP("no row matches NOLVA_SWEEP_ROWS");
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("status");
    int index = 0;
    for (const SweepRow &row : SweepRegistry::rows())
        for (int status : {200, 403, 500})
            if (index++ % shards == shard)
                QTest::addRow("%s %d", qPrintable(row.name), status) << row.name << status;
}

void closedWhileLoading()
{
    QFETCH(QString, row);
    QFETCH(int, status);
    const SweepRow *entry = SweepRegistry::find(row);
    QVERIFY(entry);
    SweepApp &app = SweepApp::instance();
    app.home();
    if (entry->reach)
        entry->reach(app);
    QVERIFY(app.settle());
    StandInService &service = app.service();
    service.setHolding(true);
    QPointer<QWidget> shown = entry->open(app);
    QVERIFY2(shown, "did not open");
    app.waitHeld();
    const int held = service.heldCount();
    SweepRegistry::close(*entry, app, shown);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    service.setHolding(false);
    if (status == 200)
        service.releaseHeld();
    else
        service.releaseHeld(status);
    QVERIFY(app.settle());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.closeWindows();
    const QStringList left = app.leftOpen();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
    QVERIFY(app.settle());
    qInfo("%d request(s) held while it closed", held);
}

void callbacksOutliveTheirScreenData(int shard, int shards)
{
    QTest::addColumn<int>("index");
    const QList<Scenario> all = scenarios();
    const QRegularExpression only(qEnvironmentVariable("NOLVA_SWEEP_ROWS"));
    int added = 0;
    for (int i = 0; i < all.size(); ++i)
        if (i % shards == shard && only.match(all[i].name).hasMatch()) {
            QTest::newRow(qPrintable(all[i].name)) << i;
            ++added;
        }
    // A filter may leave this part without a scenario while the others have some.
    if (added == 0)
        QSKIP("no scenario of this part matches NOLVA_SWEEP_ROWS");
}

void callbacksOutliveTheirScreen()
{
    QFETCH(int, index);
    const Scenario scenario = scenarios().at(index);
    SweepApp &app = SweepApp::instance();
    app.home();
    scenario.run(app);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace SweepLifetime
