/*
 * Checks the versions step of an express project at two levels: built directly from hand-made
 * inputs, and built as a block on a screen state that loads its record from a loopback service.
 * The direct tests compare buttons, labels and the operation handed to the act callback. The block
 * tests change the scripted record, reload the state and check that open dialogs and the review
 * panel survive. The endpoint override and the installed blocks are shared by the whole process,
 * so tests that set them clear them at the end. Pending deletions are flushed before survival is
 * judged.
 */
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/express_screens/express_view_state.h"
#include "services/reviews/review_panel_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_journal.h"
#include "ui/express/express_screen_blocks.h"
#include "ui/express/express_versions.h"
#include "ui/reviews/independent_review_panel.h"
#include "ui/reviews/reviews_area.h"
#include "ui/wizard/wizard_keyed.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The state given here belongs to version 2, the one being worked on. The list is separate, so a
// test can leave it empty or give its entries other states.
QJsonObject record(const QString &state, const QJsonArray &versions)
{
    return QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", state}}}, {"versions", versions}};
}

// Collects push buttons from the whole widget tree in child order. Callers compare the list as it
// is, so an extra, missing or reordered button fails the test; tool buttons are not included.
QStringList buttons(QWidget &step)
{
    QStringList names;
    for (QPushButton *b : step.findChildren<QPushButton *>())
        names << b->objectName();
    return names;
}
const QString latestPath = QStringLiteral("/api/projects/p1/code-review/latest");

// The summary contains the run's id, so the text on screen tells which run is drawn. The single
// check gives the opened panel one row to find.
QJsonObject reviewRun(const QString &id, const QString &state)
{
    return QJsonObject{{"id", id},
                       {"state", state},
                       {"head_sha", "0123456789abcdef"},
                       {"result",
                        QJsonObject{{"summary", "Сводка " + id},
                                    {"checks", QJsonArray{QJsonObject{{"task", "T-1"}, {"exit_code", 0}}}}}}};
}

// A loopback service answering the tab's reads, reached through the settings.
struct ReviewStand
{
    // Members are destroyed in reverse order after the destructor body, so the override is cleared
    // first, then the service goes, and the settings go last.
    TempSettings settings;
    StandInService service;
    ReviewStand()
    {
        // The override needs the service's address, so it is set once the service has started.
        if (service.start())
            RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "tok", "device-1"});
        service.answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
    }
    // The override outlives this object unless cleared, and later tests would be sent to an
    // address that no longer answers.
    ~ReviewStand() { RequestPath::setEndpointOverride(std::nullopt); }
};

} // namespace

class TstExpressVersions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each test function and each data row, so no row inherits shared
    // state from the one before.
    void init() { TestResets::resetAll(); }

    void controls_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("fixError");
        QTest::addColumn<QStringList>("expected");
        const QJsonArray versions{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}},
                                  QJsonObject{{"number", 2}, {"state", "building"}}};
        // While version 2 is being built, what remains are the buttons owed to the fixed version
        // 1: its journal and the hand-over.
        QTest::newRow("building") << "building" << QString()
                                  << QStringList{"express.versions.journal", "express.versions.to-classic"};
        QTest::newRow("ready") << "ready" << QString()
                               << QStringList{"express.versions.journal", "express.versions.fix",
                                              "express.versions.deploy", "express.versions.to-classic"};
        // A failed final test puts the files and chat buttons in front and keeps the fix button,
        // so the customer can look into the failure and try again.
        QTest::newRow("ready after a failed test")
            << "ready"
            << "Тест не прошёл"
            << QStringList{"express.versions.files", "express.versions.chat",   "express.versions.journal",
                           "express.versions.fix",   "express.versions.deploy", "express.versions.to-classic"};
        // Once version 2 is fixed, iterate takes the place of fix; deploy stays available.
        QTest::newRow("fixed") << "fixed" << QString()
                               << QStringList{"express.versions.journal", "express.versions.iterate",
                                              "express.versions.deploy", "express.versions.to-classic"};
    }
    void controls()
    {
        QFETCH(QString, state);
        QFETCH(QString, fixError);
        QFETCH(QStringList, expected);
        ExpressVersionsStep::Inputs in;
        // Version 2 appears twice, as the current version and as a list entry, and both get the
        // row's state so that the record agrees with itself.
        in.express = ExpressRecord::fromJson(
            record(state,
                   QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}},
                              QJsonObject{{"number", 2}, {"state", state}}}));
        in.fixError = fixError;
        in.onFix = [] {};
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        QCOMPARE(buttons(step), expected);
        // The same button serves the first try and the repeat. An empty error gives the label with
        // the version number, v2; any error text gives the label for repeating the test.
        if (state == "ready")
            QCOMPARE(step.findChild<QPushButton *>("express.versions.fix")->text(),
                     fixError.isEmpty() ? QString("Зафиксировать v2") : QString("Повторить финальный тест"));
        // In the "fixed" row both entries are fixed but just version 1 carries a revision, and the
        // expected single journal button is still that of v1.
        QCOMPARE(step.findChild<QPushButton *>("express.versions.journal")->text(), QString("Журнал ходов v1"));
        QStringList lines;
        for (QLabel *l : step.findChildren<QLabel *>("express.versions.line"))
            lines << l->text();
        // The lines follow the list, so version 1 comes first.
        QCOMPARE(lines.first(), QString("v1: зафиксирована"));
    }

    // Deploy and iterate come from the current version's state and exist even with an empty list,
    // whereas journal and hand-over need a fixed entry in it. A running deploy disables iterate as
    // well as its own button.
    void emptyVersionsAndBusy()
    {
        ExpressVersionsStep::Inputs in;
        in.express = ExpressRecord::fromJson(record("fixed", QJsonArray{}));
        in.busy = "deploy";
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        QVERIFY(!step.findChild<QPushButton *>("express.versions.journal"));
        QVERIFY(!step.findChild<QPushButton *>("express.versions.to-classic")); // no fixed version in the list
        QVERIFY(!step.findChild<QPushButton *>("express.versions.deploy")->isEnabled());
        QVERIFY(!step.findChild<QPushButton *>("express.versions.iterate")->isEnabled());
    }

    void deployNotice_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("notice");
        // Three parts are joined in a set order with "; " between them: infrastructure, merge
        // request, note.
        QTest::newRow("all") << QJsonObject{{"provisioning", true},
                                            {"merge_request", QJsonObject{{"number", 12}}},
                                            {"note", "готово"}}
                             << "Выкладка: инфраструктура создаётся; слияние !12 local → dev одобрено, платформа "
                                "сливает; готово";
        // Here provisioning is the string "true", not a boolean, and adds no part. The absent note
        // leaves no trailing separator either.
        QTest::newRow("merge only") << QJsonObject{{"provisioning", "true"},
                                                   {"merge_request", QJsonObject{{"number", 3}}}}
                                    << "Выкладка: слияние !3 local → dev одобрено, платформа сливает";
    }
    void deployNotice()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, notice);
        QCOMPARE(ExpressStepsViewState::deployNotice(answer), notice);
    }

    // Skipping the dialog without writing any changes still starts the iteration. The title names
    // the coming version, so a current number of 2 gives 3.
    void iterationWithoutList()
    {
        QString id;
        QString done;
        ExpressVersionsStep::Inputs in;
        in.express
            = ExpressRecord::fromJson(record("fixed", QJsonArray{QJsonObject{{"number", 2}, {"state", "fixed"}}}));
        // Records the operation's id and its closing text and drops the work itself, so no service
        // is needed.
        in.act = [&](const QString &op, std::function<QCoro::Task<void>()>, const QString &text) {
            id = op;
            done = text;
        };
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        step.show();
        step.findChild<QPushButton *>("express.versions.iterate")->click();
        QDialog *dialog = openDialog("express.changesDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Что меняем в версии 3?"));
        dialog->findChild<QPushButton *>("express.changesDialog.skip")->click();
        // The operation may be handed over after the click has returned, so the event loop is
        // given time to deliver it.
        QVERIFY(spinUntil([&] { return !id.isEmpty(); }));
        QCOMPARE(id, QString("iterate"));
        QCOMPARE(done, QString("Новая итерация: интервью по правкам заказчика"));
    }

    // Version 1's journal can be opened while version 2 is still being built. The journal is
    // looked up under the step, which therefore has to be its ancestor.
    void journalButtonOpensTheJournal()
    {
        ExpressVersionsStep::Inputs in;
        in.express = ExpressRecord::fromJson(
            record("building", QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}}}));
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        step.show();
        step.findChild<QPushButton *>("express.versions.journal")->click();
        auto *journal = step.findChild<ExpressJournal *>();
        QVERIFY(journal);
        QCOMPARE(journal->windowTitle(), QString("Журнал ходов · v1"));
    }

    // Live change: the versions block of the tab keeps its dialogs (and what
    // was typed into them) while the record reloads and the change signal
    // fires; the dialog's answer then goes out as before.
    void dialogsOutliveReloads_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("confirm"); // "" closes the dialog instead
        QTest::addColumn<QString>("post");    // the request of the confirmed dialog
        QTest::newRow("new iteration") << "express.versions.iterate"
                                       << "express.changesDialog"
                                       << "express.changesDialog.send"
                                       << "/api/projects/p1/express/versions";
        QTest::newRow("deploy") << "express.versions.deploy"
                                << "express.deploy-dev"
                                << "express.deploy-dev.confirm"
                                << "/api/projects/p1/express/deploy";
        // The hand-over and the journal have no confirming request in this test. An empty confirm
        // makes the test reject the dialog, and post is then not read.
        QTest::newRow("hand-over") << "express.versions.to-classic"
                                   << "express.to-classic" << QString() << QString();
        QTest::newRow("journal") << "express.versions.journal"
                                 << "express.journal" << QString() << QString();
    }
    void dialogsOutliveReloads()
    {
        QFETCH(QString, button);
        QFETCH(QString, dialog);
        QFETCH(QString, confirm);
        QFETCH(QString, post);
        TempSettings settings;
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "tok", "device-1"});
        const QJsonArray versions{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}},
                                  QJsonObject{{"number", 2}, {"state", "fixed"}, {"revision", "r2"}}};
        // Kept in a variable because the same object is edited and served again for the reload.
        QJsonObject express = record("fixed", versions);
        service.answer("GET", "/api/projects/p1/express", 200, express);
        service.answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("GET", "/api/projects/p1/express/versions/1/journal", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("POST", "/api/projects/p1/express/versions", 200, QJsonObject{});
        service.answer("POST", "/api/projects/p1/express/deploy", 200, QJsonObject{});
        // The blocks are installed before one is asked for by kind, and the state is loaded before
        // the block is built, so the buttons are there to press right away.
        ExpressScreenBlocks::install();
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        awaitTask(state.load());
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->addWidget(ExpressBlocks::make(ExpressBlock::Versions, state, &page));
        page.show();
        page.findChild<QPushButton *>(button)->click();
        // A QPointer turns null when its dialog is destroyed, so the checks after the reload can
        // detect a lost dialog without touching freed memory.
        QPointer<QDialog> open = openDialog(dialog);
        QVERIFY(open);
        // The text field belongs to the dialog for changes; for the other dialogs this is null,
        // and the typing and text checks are skipped.
        auto *field = open->findChild<QPlainTextEdit *>("express.changesDialog.text");
        if (field)
            QTest::keyClicks(field, "Export to Excel");

        // A reload with a changed record, then the change signal.
        express["versions"]
            = QJsonArray{versions[0], QJsonObject{{"number", 2}, {"state", "fixed"}, {"revision", "r3"}}};
        service.answer("GET", "/api/projects/p1/express", 200, express);
        awaitTask(state.load());
        state.update();
        // Widgets dropped with deleteLater die when this event is delivered. Delivering it now
        // makes a wrongly discarded dialog vanish before the check instead of some time after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Both conditions matter: the dialog must still exist and must not have been hidden by the
        // reload.
        QVERIFY(open && open->isVisible());
        if (field)
            QCOMPARE(field->toPlainText(), QString("Export to Excel"));

        if (confirm.isEmpty()) {
            open->reject();
        } else {
            // Clears the loading traffic so that the first POST found below is the one sent by
            // this confirmation.
            service.clearRequests();
            open->findChild<QPushButton *>(confirm)->click();
            QVERIFY(spinUntil([&] { return !service.requestsTo("POST", post).isEmpty(); }));
            // What was typed before the reload must arrive in the request's "changes" field, which
            // shows that the surviving dialog is still wired to the operation.
            if (field)
                QCOMPARE(service.requestsTo("POST", post).first().json().toObject().value("changes").toString(),
                         QString("Export to Excel"));
        }
        // Waits for destruction, not just for closing: the pointer becomes null when the dialog is
        // gone, so a closed dialog that lingers in memory fails.
        QTRY_VERIFY(!open);
        ExpressBlocks::clearForTests();
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // A ready or fixed version under a review policy shows the release's
    // latest independent review, with no acceptance of its own.
    void releaseReviewPanel_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("panel");
        // The panel needs both a ready or fixed version and a review mode that is not off. The
        // last three rows break one of these conditions at a time.
        QTest::newRow("ready, required") << "ready"
                                         << "required" << true;
        QTest::newRow("fixed, advisory") << "fixed"
                                         << "advisory" << true;
        QTest::newRow("building, required") << "building"
                                            << "required" << false;
        QTest::newRow("ready, off") << "ready"
                                    << "off" << false;
        QTest::newRow("ready, no policy") << "ready"
                                          << "" << false;
    }
    void releaseReviewPanel()
    {
        QFETCH(QString, state);
        QFETCH(QString, mode);
        QFETCH(bool, panel);
        ReviewStand stand;
        ReviewsArea::install();
        QJsonObject express = record(state, QJsonArray{QJsonObject{{"number", 2}, {"state", state}}});
        // An empty mode leaves the key out of the record altogether, which stands for a project
        // with no policy, as opposed to one whose policy is "off".
        if (!mode.isEmpty())
            express.insert("code_review_mode", mode);
        // The right to override is granted on purpose. If the override button stays hidden below,
        // the reason is the panel's place and not a lack of rights.
        express.insert("can_override_code_review", true);
        stand.service.answer("GET", "/api/projects/p1/express", 200, express);
        // Scripted for the rows without a panel too, so the empty request list in those rows means
        // that nothing asked, not that nothing could answer.
        stand.service.answer("GET", latestPath, 200, QJsonObject{{"run", reviewRun("run-1", "pass")}});
        ExpressScreenBlocks::install();
        Project project;
        project.id = "p1";
        ExpressScreenState screenState(project, {});
        awaitTask(screenState.load());
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->addWidget(ExpressBlocks::make(ExpressBlock::Versions, screenState, &page));
        page.show();
        auto *shown = page.findChild<IndependentReviewPanel *>();
        QCOMPARE(shown != nullptr, panel);
        if (shown) {
            // A panel may exist before its data arrives, so the test waits for both a stored run
            // and the end of loading.
            QVERIFY(spinUntil([&] { return shown->state()->run().has_value() && !shown->state()->loading(); }));
            const QList<RecordedRequest> asked = stand.service.requestsTo("GET", latestPath);
            // Exactly one read is expected, and its query picks the release of version 2, the
            // current version's number.
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked.first().query.queryItemValue("target"), QString("release"));
            QCOMPARE(asked.first().query.queryItemValue("subject"), QString("2"));
            shown->findChild<QToolButton *>("code-review.panel.toggle")->click();
            QVERIFY(shown->findChild<QWidget *>("code-review.panel.summary")->isVisible());
            // No acceptance here: fixing the version is the acceptance.
            QVERIFY(!shown->findChild<QPushButton *>("code-review.panel.accept")->isVisibleTo(shown));
            QVERIFY(!shown->findChild<QPushButton *>("code-review.panel.override")->isVisibleTo(shown));
            // Placed between the stage and fixing notes and the buttons.
            const QList<QWidget *> order = page.findChild<KeyedColumn *>()->widgets();
            // The two checks prove that the panel is an item of the column itself and that at
            // least one item, the buttons, follows it.
            QVERIFY(order.indexOf(shown) >= 0);
            QVERIFY(order.indexOf(shown) < order.size() - 1);
        } else {
            QVERIFY(stand.service.requestsTo("GET", latestPath).isEmpty());
        }
        ExpressBlocks::clearForTests();
    }

    // Live change: reloads and change signals keep the open panel and what
    // it loaded; another mode gives a fresh one.
    void releasePanelUnderChange()
    {
        ReviewStand stand;
        ReviewsArea::install();
        QJsonObject express = record("ready", QJsonArray{QJsonObject{{"number", 2}, {"state", "ready"}}});
        express.insert("code_review_mode", "required");
        stand.service.answer("GET", "/api/projects/p1/express", 200, express);
        stand.service.answer("GET", latestPath, 200, QJsonObject{{"run", reviewRun("run-1", "changes_requested")}});
        ExpressScreenBlocks::install();
        Project project;
        project.id = "p1";
        ExpressScreenState screenState(project, {});
        awaitTask(screenState.load());
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->addWidget(ExpressBlocks::make(ExpressBlock::Versions, screenState, &page));
        page.show();
        // Held in a QPointer because the second half of the test expects this very panel to be
        // destroyed.
        QPointer<IndependentReviewPanel> shown = page.findChild<IndependentReviewPanel *>();
        QVERIFY(shown);
        QVERIFY(spinUntil([&] { return shown->state()->run().has_value() && !shown->state()->loading(); }));
        shown->findChild<QToolButton *>("code-review.panel.toggle")->click();
        // Found after the panel is opened, and kept to detect a rebuild of the contents: the panel
        // could survive while its rows were made anew, and this pointer would then be null.
        QPointer<QWidget> finding = shown->findChild<QWidget *>("code-review.check");
        QVERIFY(finding);

        // Adds version 1 to the list, which changes the block, but leaves the version under review
        // and the mode as they were. The panel therefore has to stay.
        express["versions"] = QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}},
                                         QJsonObject{{"number", 2}, {"state", "ready"}}};
        stand.service.answer("GET", "/api/projects/p1/express", 200, express);
        awaitTask(screenState.load());
        screenState.update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Comparing addresses shows that it is the same object, not an equal one built in its
        // place. The open body and the single read confirm that its state was kept too.
        QCOMPARE(page.findChild<IndependentReviewPanel *>(), shown.data());
        QVERIFY(finding);
        QVERIFY(shown->findChild<QWidget *>("code-review.panel.body")->isVisible());
        QCOMPARE(stand.service.requestsTo("GET", latestPath).size(), 1);

        // The version stays at 2 and just the mode changes, which is enough to replace the panel:
        // the old pointer must become null and a different panel must be found.
        express["code_review_mode"] = "advisory";
        stand.service.answer("GET", "/api/projects/p1/express", 200, express);
        awaitTask(screenState.load());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shown);
        auto *fresh = page.findChild<IndependentReviewPanel *>();
        QVERIFY(fresh);
        // Recorded requests are not cleared in this test, so the count includes the first panel's
        // read; the fresh panel brings it from 1 to 2.
        QVERIFY(spinUntil(
            [&] { return stand.service.requestsTo("GET", latestPath).size() == 2 && !fresh->state()->loading(); }));
        ExpressBlocks::clearForTests();
    }

    // The run the fixing produced is shown without a read; a later one of
    // the same version replaces it in place.
    void fixRunIsShownInPlace()
    {
        ReviewStand stand;
        ReviewsArea::install();
        ExpressVersionsStep::Inputs in;
        QJsonObject express = record("ready", QJsonArray{QJsonObject{{"number", 2}, {"state", "ready"}}});
        express.insert("code_review_mode", "required");
        in.express = ExpressRecord::fromJson(express);
        // Runs are keyed by version number. The run for version 1 is there as a decoy: showing
        // run-0 would mean the panel ignored the current version, 2.
        in.fixRuns.insert(2, reviewRun("run-1", "changes_requested"));
        in.fixRuns.insert(1, reviewRun("run-0", "pass"));
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        step.show();
        QPointer<IndependentReviewPanel> shown = step.findChild<IndependentReviewPanel *>();
        QVERIFY(shown);
        // Checked straight after showing, with no waiting, because the run comes with the inputs
        // and needs no answer from the service.
        QCOMPARE(shown->state()->run()->id, QString("run-1"));
        // Inserting under the existing key 2 replaces run-1. The inputs are then passed again as a
        // whole, the way a later fixing result reaches a step that is already on screen.
        in.fixRuns.insert(2, reviewRun("run-2", "pass"));
        step.setInputs(in);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The same panel must take the new run, in its state and in its visible summary, so a
        // customer who has it open does not lose it.
        QCOMPARE(step.findChild<IndependentReviewPanel *>(), shown.data());
        QCOMPARE(shown->state()->run()->id, QString("run-2"));
        QCOMPARE(shown->findChild<QLabel *>("code-review.panel.summary")->text(), QString("Сводка run-2"));
        // Lets queued work run first; a read scheduled for later would otherwise escape the check
        // that none was made.
        QCoreApplication::processEvents();
        QVERIFY(stand.service.requestsTo("GET", latestPath).isEmpty());
    }
};

QTEST_MAIN(TstExpressVersions)
#include "tst_express_versions.moc"
