#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/type_text.h"
#include "support/wizard_fixtures.h"
#include "ui/common/snack_bar.h"
#include "ui/estimate/estimate_doc.h"
#include "ui/estimate/estimate_view.h"
#include "ui/ports/documents_views.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace wizard_fixtures;

namespace {

// The documents' viewer: records the document and section it opens.
struct Viewer final : DocumentsViews
{
    // Borrowed from the test and written through on each call, so the list has to outlive the
    // installed viewer.
    QStringList *opened;
    explicit Viewer(QStringList *o) : opened(o) {}
    QCoro::Task<bool> showDocumentViewer(QWidget *, DocumentRef d) override
    {
        *opened << d.projectId + "/" + d.documentId + "/" + d.section;
        // A QCoro task runs eagerly up to its first suspension, so the entry above is already in
        // the list when the caller gets the task back.
        co_return false;
    }
    // This and the editor below answer at once and record nothing; a test that opened them would
    // see no trace in the list.
    QCoro::Task<bool> showContradictions(QWidget *, DocumentRef) override { co_return false; }
    QCoro::Task<std::optional<QJsonObject>> showDocumentEditor(QWidget *, QString, QJsonObject) override
    {
        co_return std::nullopt;
    }
};
const QString estimatePath = QStringLiteral("/api/projects/p1/estimate");

// True if the named child would be visible once root is shown, because isVisibleTo() ignores
// whether root itself is on screen. A missing widget counts as not shown, so a "hidden"
// expectation passes both for a hidden widget and for one that was never created.
bool shown(QWidget &root, const QString &name)
{
    QApplication::processEvents(); // a widget added to a shown layout shows from a queued call
    auto *w = root.findChild<QWidget *>(name);
    return w && w->isVisibleTo(&root);
}
} // namespace

// QtTest runs a slot once for each row of the slot with the same name plus "_data", with init()
// and cleanup() around each row, so rows share no service or recorded requests.
class TstEstimateView : public QObject
{
    Q_OBJECT
private:
    // Owned by the fixture: created in init(), deleted and nulled in cleanup().
    StandInService *_service = nullptr;

    int estimateGets() const { return int(_service->requestsTo("GET", estimatePath).size()); }

private Q_SLOTS:
    // Sends QStandardPaths to test locations, so a run does not touch the user's own application
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        // Has to follow start(), since the endpoint is built from the running service's url.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes before the service does, so no request path can be built to a service
        // that is already deleted.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // The lists hold object names; a widget in neither list is not checked for that row. An empty
    // noneText skips the text check.
    void layout_data()
    {
        QTest::addColumn<bool>("client");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QString>("noneText");

        // The null QJsonValue stands in the place of the main estimate, so the view has a record
        // but no estimate to lay out.
        QTest::newRow("nothing prepared yet")
            << false << record(QJsonValue(), true, false)
            << QStringList{"estimate.explain", "estimate.prep-box", "estimate.none"}
            << QStringList{"estimate.basis", "estimate.generate", "estimate.building", "estimate.addenda"}
            << "Сметы ещё нет.";
        // Same record as the row above with just the client flag turned, so the hidden preparation
        // box and the other wording come from that flag alone.
        QTest::newRow("customer without an estimate")
            << true << record(QJsonValue(), true, false) << QStringList{"estimate.none"}
            << QStringList{"estimate.explain", "estimate.prep-box", "estimate.basis", "estimate.generate"}
            << "Смета готовится — она появится здесь, когда финансовый директор её утвердит.";
        QTest::newRow("ready, manager") << false << record(estimate("e1", "draft"), true, true)
                                        << QStringList{"estimate.explain", "estimate.basis", "estimate.generate",
                                                       "estimate.doc"}
                                        << QStringList{"estimate.prep-box", "estimate.none", "estimate.stale"} << "";
        QTest::newRow("ready, not a manager")
            << false << record(estimate("e1", "draft"), false, true) << QStringList{"estimate.basis", "estimate.doc"}
            << QStringList{"estimate.generate", "estimate.stale"} << "";
        // Both stale rows use this object and differ in the second argument of record(), which
        // ties the notice to the manager flag and not just to the estimate.
        QJsonObject stale = estimate("e1", "draft");
        stale.insert("stale", true);
        QTest::newRow("stale for a manager")
            << false << record(stale) << QStringList{"estimate.stale"} << QStringList{} << "";
        QTest::newRow("stale, not a manager")
            << false << record(stale, false) << QStringList{} << QStringList{"estimate.stale"} << "";
        // insert() replaces the value of a key that is already there, so the rest of the estimate
        // stays as the fixture built it.
        QJsonObject generating = estimate("e1", "draft");
        generating.insert("state", "generating");
        QTest::newRow("being built") << false << record(generating) << QStringList{"estimate.building"} << QStringList{}
                                     << "";
        QTest::newRow("addenda") << false
                                 << record(estimate("e1", "approved"), true, true,
                                           QJsonArray{estimate("a1", "draft", 1)})
                                 << QStringList{"estimate.addenda"} << QStringList{} << "";
        // An empty array must hide the box just as leaving the addenda out does in the first row;
        // the view may not test for mere presence of the list.
        QTest::newRow("empty addenda") << false << record(estimate("e1", "approved"), true, true, QJsonArray{})
                                       << QStringList{} << QStringList{"estimate.addenda"} << "";
    }
    void layout()
    {
        QFETCH(bool, client);
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, hidden);
        QFETCH(QString, noneText);
        _service->answer("GET", estimatePath, 200, data);
        EstimateView view("p1", "Флора", client, [] {});
        view.show();
        // data() stays empty until the first load has been applied; checking widgets earlier would
        // look at the view before it has a record.
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        QApplication::processEvents();
        for (const QString &name : visible)
            QVERIFY2(shown(view, name), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(!shown(view, name), qPrintable(name));
        if (!noneText.isEmpty())
            QCOMPARE(view.findChild<QLabel *>("estimate.none")->text(), noneText);
    }

    void prepButtonNeedsItsCallback()
    {
        _service->answer("GET", estimatePath, 200, record(QJsonValue(), true, false));
        // An empty callback leaves the button disabled. The view is never shown here, which is
        // fine because isEnabled() does not depend on visibility.
        EstimateView without("p1", "Флора", false, {});
        QVERIFY(spinUntil([&] { return without.data().has_value(); }));
        QVERIFY(!without.findChild<QPushButton *>("estimate.to-prep")->isEnabled());
        int opened = 0;
        EstimateView with("p1", "Флора", false, [&opened] { ++opened; });
        QVERIFY(spinUntil([&] { return with.data().has_value(); }));
        // click() does nothing on a disabled button, so a count of 1 proves both that the button
        // is enabled and that the callback runs once.
        with.findChild<QPushButton *>("estimate.to-prep")->click();
        QCOMPARE(opened, 1);
    }

    // The wording and the enabled state are decided apart: a third argument of 0 gives the
    // first-build text, while a signed or generating estimate keeps the rebuild text and merely
    // disables the button.
    void generateButton_data()
    {
        QTest::addColumn<QJsonObject>("main");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QJsonObject empty = estimate("e1", "draft", 0);
        QTest::newRow("first build") << empty << "🤖 Собрать смету" << true;
        QTest::newRow("rebuild") << estimate("e1", "draft") << "🤖 Пересобрать" << true;
        QTest::newRow("signed") << estimate("e1", "signed") << "🤖 Пересобрать" << false;
        QJsonObject generating = estimate("e1", "draft");
        generating.insert("state", "generating");
        QTest::newRow("generating") << generating << "🤖 Пересобрать" << false;
    }
    void generateButton()
    {
        QFETCH(QJsonObject, main);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        _service->answer("GET", estimatePath, 200, record(main));
        EstimateView view("p1", "Флора", false, {});
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        auto *button = view.findChild<QPushButton *>("estimate.generate");
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isEnabled(), enabled);
    }

    void cancelledBuildSendsNothing()
    {
        _service->answer("GET", estimatePath, 200, record(estimate("e1", "draft")));
        EstimateView view("p1", "Флора", false, {});
        view.show();
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        view.findChild<QPushButton *>("estimate.generate")->click();
        QDialog *ask = openDialog("dialog/estimate-confirm");
        QVERIFY(ask);
        // The dialog uses the rebuild wording because this estimate is built like the "rebuild"
        // row above, without the 0.
        QCOMPARE(ask->findChild<QLabel *>("estimate-confirm.title")->text(), QString("Пересобрать смету?"));
        QCOMPARE(ask->findChild<QPushButton *>("estimate-confirm.ok")->text(), QString("Пересобрать"));
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.cancel"));
        QVERIFY(spinUntil([&] { return !openDialog("dialog/estimate-confirm", 0); }));
        // Gives the code that waits on the dialog a turn after it closes; without it, the checks
        // below could run before that code had a chance to send anything.
        QApplication::processEvents();
        QVERIFY(_service->requestsTo("POST", estimatePath + "/generate").isEmpty());
        QVERIFY(!view.generating());
    }

    // Polling must give up on a build that never finishes. The loads add up as 1 on construction,
    // 1 after the POST and 60 polls, 62 in all; at 3 s apart the polls span 180 s of manual time.
    void heldBuildIsPolledSixtyTimes()
    {
        ManualClock clock;
        QJsonObject held = estimate("e1", "draft", 0);
        held.insert("state", "generating");
        // Two answers serve 62 loads: the first GET gets the idle estimate, and the test relies on
        // the last answer being repeated for all later ones.
        _service->answerSequence(
            "GET", estimatePath,
            {StandInAnswer::json(200, record(estimate("e1", "draft", 0))), StandInAnswer::json(200, record(held))});
        _service->answer("POST", estimatePath + "/generate", 200, QJsonObject{{"ok", true}});
        EstimateView view("p1", "Флора", false, {});
        int loads = 0;
        // Connected before the event loop runs again, so the signal of the load begun by the
        // constructor is not missed.
        connect(&view, &EstimateView::loaded, this, [&loads] { ++loads; });
        view.show();
        QVERIFY(spinUntil([&] { return loads == 1; }));
        view.findChild<QPushButton *>("estimate.generate")->click();
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        QVERIFY(spinUntil([&] { return loads == 2; }));
        QVERIFY(view.generating());
        QVERIFY(shown(view, "estimate.building"));
        // Each applied load arms the next 3 s wait before it returns.
        for (int poll = 1; poll <= 60; ++poll) {
            clock.advance(std::chrono::seconds(3));
            QVERIFY2(spinUntil([&] { return loads == 2 + poll; }), qPrintable(QString::number(poll)));
        }
        // The view's own flag drops after the last poll even though the service still reports the
        // build as running.
        QVERIFY(spinUntil([&] { return !view.generating(); }));
        // Five minutes would cover 100 more intervals of 3 s, so a wait that was still armed would
        // fire here and push the count past 62.
        clock.advance(std::chrono::minutes(5));
        QApplication::processEvents();
        QCOMPARE(loads, 62);
        QCOMPARE(_service->requestsTo("POST", estimatePath + "/generate").size(), 1);
        // The record still says "generating": the progress box stays.
        QVERIFY(shown(view, "estimate.building"));
    }

    // The "detail" text of a refused POST reaches the user through the snack bar, and the view
    // leaves its generating state so that a new attempt is possible.
    void failedBuildRequestShowsItsText()
    {
        _service->answer("GET", estimatePath, 200, record(estimate("e1", "draft")));
        _service->answer("POST", estimatePath + "/generate", 409, QJsonObject{{"detail", "Смета подписана"}});
        EstimateView view("p1", "Флора", false, {});
        view.show();
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        view.findChild<QPushButton *>("estimate.generate")->click();
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Смета подписана"; }));
        QVERIFY(spinUntil([&] { return !view.generating(); }));
    }

    // Decides when a reload may keep the open editor with its unsaved typing. A changed note keeps
    // it; a changed version, status or state replaces it, although the id is "e1" throughout.
    void editorIdentity_data()
    {
        QTest::addColumn<QJsonObject>("reloaded");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same identity") << estimate("e1", "draft") << true;
        QJsonObject totals = estimate("e1", "draft");
        totals.insert("note", "Новая заметка");
        QTest::newRow("other marks, same identity") << totals << true;
        QTest::newRow("new version") << estimate("e1", "draft", 2, 2) << false;
        QTest::newRow("new status") << estimate("e1", "approved") << false;
        QJsonObject generating = estimate("e1", "draft");
        generating.insert("state", "generating");
        QTest::newRow("new state") << generating << false;
    }
    void editorIdentity()
    {
        QFETCH(QJsonObject, reloaded);
        QFETCH(bool, kept);
        _service->answerSequence(
            "GET", estimatePath,
            {StandInAnswer::json(200, record(estimate("e1", "draft"))), StandInAnswer::json(200, record(reloaded))});
        EstimateView view("p1", "Флора", false, {});
        view.show();
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        // value(0) yields a null pointer on an empty list, so a missing editor fails the next
        // check instead of crashing.
        EstimateDoc *doc = view.editors().value(0);
        QVERIFY(doc);
        auto *title = doc->findChild<QLineEdit *>("estimate.row.0.title");
        typeText(title, " правка");
        QVERIFY(doc->dirty());
        // Turns null when the editor is deleted, whereas the raw pointer would dangle after a
        // reload that replaces it.
        QPointer<EstimateDoc> first(doc);
        awaitTask(view.load());
        QCOMPARE(view.editors().value(0) == first.data(), kept);
        if (kept) {
            QVERIFY(first->dirty());
            // The fixture's title "Позиция 1" plus the typed " правка" must survive the reload,
            // both in the rows and in the dirty flag.
            QCOMPARE(first->rows().value(0).fields.value("title").toString(), QString("Позиция 1 правка"));
        } else {
            QVERIFY(!view.editors().value(0)->dirty());
            // Waits because the replaced editor may be deleted later from the event loop and not
            // during the load itself.
            QVERIFY(spinUntil([&] { return first.isNull(); }));
        }
    }

    // Two loads overlap and the older one is answered last. Its late answer must neither overwrite
    // the newer record nor leave an error behind.
    void onlyTheLatestLoadApplies()
    {
        ManualClock clock;
        _service->answerSequence("GET", estimatePath,
                                 {StandInAnswer::json(200, record(estimate("old", "draft")), 2000),
                                  StandInAnswer::json(200, record(estimate("new", "draft")))});
        int sent = 0;
        QObject listening; // the connection goes with the function's locals
        connect(_service, &StandInService::answerSent, &listening, [&sent] { ++sent; });
        EstimateView view("p1", "Флора", false, {});
        // Makes sure the constructor's request has taken the first, delayed answer; otherwise
        // load() could be given "old" and the order under test would be lost.
        QVERIFY(_service->waitForRequests(1));
        awaitTask(view.load());
        // A single sent answer shows that "old" is still held back while "new" is already applied.
        QCOMPARE(sent, 1);
        QCOMPARE(view.data()->main.value_or(Estimate()).id, QString("new"));
        // 3 s passes the 2000 ms delay of the first answer and so releases it.
        clock.advance(std::chrono::seconds(3));
        QVERIFY(spinUntil([&] { return sent == 2; }));
        // An answer being sent does not mean the view has handled it, so events are run before
        // checking that nothing changed.
        QApplication::processEvents();
        QApplication::processEvents();
        QCOMPARE(view.data()->main.value_or(Estimate()).id, QString("new"));
        QVERIFY(view.error().isEmpty());
    }

    // Once a record is held, a failed reload sets error() but leaves the document on screen and
    // the error label hidden.
    void failedReloadKeepsTheRecord()
    {
        _service->answerSequence("GET", estimatePath,
                                 {StandInAnswer::json(200, record(estimate("e1", "draft"))),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "Сервис недоступен"}})});
        EstimateView view("p1", "Флора", false, {});
        view.show();
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        awaitTask(view.load());
        QCOMPARE(view.error(), QString("Сервис недоступен"));
        QVERIFY(view.data().has_value());
        QVERIFY(shown(view, "estimate.doc"));
        QVERIFY(!shown(view, "estimate.error"));
    }

    // With no earlier record to fall back on, the service's text goes into the error label.
    void failedFirstLoadShowsTheError()
    {
        _service->answer("GET", estimatePath, 403, QJsonObject{{"detail", "Нет доступа к смете"}});
        EstimateView view("p1", "Флора", false, {});
        view.show();
        QVERIFY(spinUntil([&] { return !view.error().isEmpty(); }));
        QCOMPARE(view.findChild<QLabel *>("estimate.error")->text(), QString("Нет доступа к смете"));
    }

    // The view picks the widget type by whether a DocumentsViews port is installed: a plain label
    // without one, a clickable button with one. Both carry the same name and text, so the type
    // given to findChild() tells them apart.
    void basisDocumentsOpenTheViewerWhenThereIsOne()
    {
        _service->answer("GET", estimatePath, 200, record(estimate("e1", "draft")));
        {
            EstimateView plain("p1", "Флора", false, {});
            QVERIFY(spinUntil([&] { return plain.data().has_value(); }));
            QVERIFY(plain.findChild<QLabel *>("estimate.document"));
            QCOMPARE(plain.findChild<QLabel *>("estimate.document")->text(), QString("ТЗ v2"));
        }
        QStringList opened;
        // Installed before the second view is built; the first view has already gone with its
        // scope.
        Ports::install<DocumentsViews>(std::make_unique<Viewer>(&opened));
        EstimateView view("p1", "Флора", false, {});
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        auto *link = view.findChild<QPushButton *>("estimate.document");
        QCOMPARE(link->text(), QString("ТЗ v2"));
        link->click();
        // Project "p1", document "d1" and an empty section, hence the trailing slash.
        QCOMPARE(opened, QStringList{"p1/d1/"});
        // Takes the viewer out while the list it points to still exists.
        Ports::remove<DocumentsViews>();
    }

    void noDocumentsInTheBasis()
    {
        QJsonObject data = record(estimate("e1", "draft"));
        // Replaces the whole basis. "documents" is a string here, not an array, and has to be read
        // as an empty list while the epic and task counts still show.
        data.insert("basis", QJsonObject{{"epics", 1}, {"tasks", 2}, {"documents", "не список"}});
        _service->answer("GET", estimatePath, 200, data);
        EstimateView view("p1", "Флора", false, {});
        QVERIFY(spinUntil([&] { return view.data().has_value(); }));
        QStringList texts;
        // The lines are searched by text among all labels of the box, so their order and object
        // names do not matter.
        for (auto *l : view.findChild<QWidget *>("estimate.basis")->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains("📋 эпиков: 1, задач: 2 — из подготовки к разработке"));
        QVERIFY(texts.contains("📄 утверждённых документов нет — оценка только по задачам"));
        // Looked up as QWidget to rule out both forms of a document entry, label and button.
        QVERIFY(!view.findChild<QWidget *>("estimate.document"));
    }
};

// Supplies main() with an application object for the widgets. As the Q_OBJECT class is declared in
// a .cpp, its generated .moc has to be included after it.
QTEST_MAIN(TstEstimateView)
#include "tst_estimate_view.moc"
