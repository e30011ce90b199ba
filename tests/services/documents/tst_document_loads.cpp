// What the document viewer, the contradictions dialog and the materials
// wizard load over the loopback service: editability, the requests per
// edit right and type, failures, the highlight and the polls on the manual
// clock, and late answers of older loads dropped.
#include "services/api/request_path.h"
#include "services/documents/contradictions_state.h"
#include "services/documents/document_loads.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>

// The loaders run against a loopback service and a clock that moves only when a test advances it,
// so a poll or the end of the highlight comes at a chosen moment and without real waiting.
class TestDocumentLoads : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<StandInService> service;

    // Requests received so far, answered or not. A count can therefore rise before the loader has
    // applied the answer.
    int count(const QByteArray &method, const QString &path) const
    {
        return int(service->requestsTo(method, path).size());
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The clock is installed before any loader exists, so that the timers of the loaders run on
    // it. The endpoint is set last, as its address comes from the started service.
    void init()
    {
        clock = std::make_unique<ManualClock>();
        Clock::install(clock.get());
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
    }
    // The global pointers are cleared before their targets are destroyed: first the endpoint, then
    // the service, then Clock::install(nullptr), and only then the clock itself.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        Clock::install(nullptr);
        clock.reset();
    }

    // The contradictions dialog's title names the list entry's "label",
    // else its "title" (even an empty one), else the title given.
    void contradictionsLabel_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::newRow("label") << QJsonObject{{"label", "ТЗ"}, {"title", "BRD"}} << "X"
                               << "ТЗ";
        // An empty label counts as none and falls through to the title.
        QTest::newRow("empty label") << QJsonObject{{"label", ""}, {"title", "BRD"}} << "X"
                                     << "BRD";
        // An empty title, in contrast, is kept: the result is "" and not the given "X".
        QTest::newRow("empty title") << QJsonObject{{"title", ""}} << "X"
                                     << "";
        // A title that is a number is shown as its text.
        QTest::newRow("number") << QJsonObject{{"title", 7}} << "X"
                                << "7";
        QTest::newRow("neither") << QJsonObject{} << "X"
                                 << "X";
    }
    void contradictionsLabel()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, title);
        QTEST(ContradictionsState::labelOf(entry, title), "label");
    }

    // Two conditions are checked apart: whether the document is text at all, and whether its
    // status still allows editing. A document is editable only when both hold.
    void editability_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("editable");
        QTest::newRow("draft") << QJsonObject{{"status", "draft"}, {"type", "brd"}} << true << true;
        // Rows without a type or a file count as text, so the status alone decides in them.
        QTest::newRow("pending review") << QJsonObject{{"status", "pending_review"}} << true << true;
        QTest::newRow("rejected") << QJsonObject{{"status", "rejected"}} << true << true;
        QTest::newRow("approved") << QJsonObject{{"status", "approved"}} << true << false;
        QTest::newRow("signed") << QJsonObject{{"status", "signed"}} << true << false;
        QTest::newRow("pending signature") << QJsonObject{{"status", "pending_signature"}} << true << false;
        // The status draft would allow editing, but an uploaded PDF is not text.
        QTest::newRow("pdf upload") << QJsonObject{{"status", "draft"},
                                                   {"file_name", "a.pdf"},
                                                   {"mime_type", "application/pdf"}}
                                    << false << false;
        QTest::newRow("markdown upload") << QJsonObject{{"status", "draft"},
                                                        {"file_name", "a.md"},
                                                        {"mime_type", "text/markdown"}}
                                         << true << true;
        // Has no file at all; the type alone makes it not text.
        QTest::newRow("estimate") << QJsonObject{{"status", "draft"}, {"type", "estimate"}} << false << false;
    }
    void editability()
    {
        QFETCH(QJsonObject, document);
        QFETCH(bool, text);
        QFETCH(bool, editable);
        QCOMPARE(DocumentKinds::isTextDocument(document), text);
        QCOMPARE(DocumentKinds::canEditText(document), editable);
    }

    // The two extra requests depend on different things: contradictions on the right to edit, the
    // critic's answer on the document type. The rows cross both, so "edit, idea" asks for
    // contradictions only and "read, brd" for the critic only.
    void viewerRequests_data()
    {
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("critic");
        QTest::newRow("edit, client_tz") << true << "client_tz" << true;
        QTest::newRow("edit, idea") << true << "idea" << false;
        QTest::newRow("read, brd") << false << "brd" << true;
        QTest::newRow("read, idea") << false << "idea" << false;
    }
    void viewerRequests()
    {
        QFETCH(bool, canEdit);
        QFETCH(QString, type);
        QFETCH(bool, critic);
        service->answer("GET", "/api/projects/p1/documents/d1", 200, QJsonObject{{"id", "d1"}, {"type", type}});
        // Three items in three states, of which openContradictions() has to count two.
        service->answer("GET", "/api/projects/p1/documents/d1/contradictions", 200,
                        QJsonObject{{"items",
                                     QJsonArray{QJsonObject{{"state", "open"}}, QJsonObject{{"state", "answered"}},
                                                QJsonObject{{"state", "accepted"}}}}});
        // An answer without entries: criticLoaded() becomes true while critic() stays empty, so
        // "nothing found" can be told from "not asked".
        service->answer("GET", "/api/projects/p1/critic", 200, QJsonObject{{"items", QJsonObject{}}});
        DocumentViewerLoad viewer("p1", "d1", canEdit, QString());
        // True even before load() is called, so a new viewer does not look like one that has
        // finished with no document.
        QVERIFY(viewer.loading());
        awaitTask(viewer.load());
        QVERIFY(!viewer.loading());
        // Without the right to edit, the request is not sent at all, and the count of open
        // contradictions stays 0.
        QCOMPARE(count("GET", "/api/projects/p1/documents/d1/contradictions"), canEdit ? 1 : 0);
        QCOMPARE(viewer.openContradictions(), canEdit ? 2 : 0);
        QCOMPARE(count("GET", "/api/projects/p1/critic") > 0, critic);
        QCOMPARE(viewer.criticLoaded(), critic);
        QVERIFY(!viewer.critic());
    }

    // Three loads in a row: a failure with nothing shown yet, a success, and a failure over a
    // shown document.
    void viewerFailureKeepsWhatWasShown()
    {
        service->answerSequence("GET", "/api/projects/p1/documents/d1",
                                {StandInAnswer::json(404, QJsonObject{{"detail", "Документ не найден"}}),
                                 StandInAnswer::json(200, QJsonObject{{"id", "d1"}, {"title", "BRD"}}),
                                 StandInAnswer::json(403, QJsonObject{{"detail", "Сбой"}})});
        DocumentViewerLoad viewer("p1", "d1", false, QString());
        awaitTask(viewer.load());
        QVERIFY(!viewer.document());
        QVERIFY2(viewer.error().contains("Документ не найден"), qPrintable(viewer.error()));
        awaitTask(viewer.load());
        // A successful load clears the error of the one before it.
        QCOMPARE(viewer.error(), QString());
        awaitTask(viewer.load());
        // The last load failed, yet the document of the second is still there, with the new error
        // beside it.
        QCOMPARE(viewer.document()->title, QString("BRD"));
        QVERIFY(!viewer.error().isEmpty());
    }

    // A reload starts the highlight's time afresh. At 6000 ms it is still on, because only 3000
    // have passed since the second load; after 600 more, that is 3600, it is off. Had the time run
    // on from the first load, it would have ended before the check at 6000.
    void highlightRestarts()
    {
        service->answer("GET", "/api/projects/p1/documents/d1", 200, QJsonObject{{"id", "d1"}});
        DocumentViewerLoad viewer("p1", "d1", false, "Цели");
        int scrolls = 0;
        connect(&viewer, &DocumentViewerLoad::scrollToSection, this, [&] { ++scrolls; });
        awaitTask(viewer.load());
        QVERIFY(viewer.highlight());
        clock->advance(std::chrono::milliseconds(3000));
        awaitTask(viewer.load());
        clock->advance(std::chrono::milliseconds(3000));
        QVERIFY(viewer.highlight());
        clock->advance(std::chrono::milliseconds(600));
        QVERIFY(!viewer.highlight());
        // One scroll for each of the two loads.
        QCOMPARE(scrolls, 2);
    }

    // The first load's answer comes late: the newer one already shown stays.
    void olderAnswerDropped()
    {
        // The first answer is held back by 1000 ms and the second comes at once, so they arrive in
        // the opposite order to the requests.
        service->answerSequence("GET", "/api/projects/p1/documents/d1",
                                {StandInAnswer::json(200, QJsonObject{{"title", "старый"}}, 1000),
                                 StandInAnswer::json(200, QJsonObject{{"title", "новый"}})});
        DocumentViewerLoad viewer("p1", "d1", false, QString());
        bool firstDone = false;
        // The viewer and the flag are passed as arguments, not captured. The lambda object is gone
        // after this statement while the coroutine is still suspended; its arguments live on in
        // the coroutine frame, captures would not.
        auto first = [](DocumentViewerLoad *v, bool *done) -> QCoro::Task<void> {
            co_await v->load();
            *done = true;
        }(&viewer, &firstDone);
        // The first request has to reach the service before the second load starts, or the two
        // could take each other's answers.
        QVERIFY(service->waitForRequests(1));
        awaitTask(viewer.load());
        QCOMPARE(viewer.document()->title, QString("новый"));
        // Moves the clock on by 100 ms per check until the held-back answer has come in and the
        // first load has ended. Only then does the comparison below mean anything.
        QVERIFY(spinUntil(
            [&] {
                clock->advance(std::chrono::milliseconds(100));
                return firstDone;
            },
            20000));
        QCOMPARE(viewer.document()->title, QString("новый"));
    }

    // The dialog asks again while an item is in the state "fixing" and stops once none is. Two
    // such answers are followed by one with the state "open".
    void contradictionsRefreshWhileFixing()
    {
        service->answerSequence(
            "GET", "/api/projects/p1/documents/d1/contradictions",
            {StandInAnswer::json(200,
                                 QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "c1"}, {"state", "fixing"}}}}}),
             StandInAnswer::json(200,
                                 QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "c1"}, {"state", "fixing"}}}}}),
             StandInAnswer::json(200,
                                 QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "c1"}, {"state", "open"}}}}})});
        ContradictionsLoad dialog("p1", "d1");
        // Starts the first load without handing back a task, so the test has to wait for the items
        // to appear.
        dialog.open();
        const QString path = "/api/projects/p1/documents/d1/contradictions";
        QVERIFY(spinUntil([&] { return dialog.items().has_value(); }));
        // The user decides: the timer holds back.
        dialog.setBusy("c1");
        clock->advance(std::chrono::seconds(5));
        // Lets a request that the timer might have started go out before the count is read;
        // otherwise the check could pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(count("GET", path), 1);
        dialog.setBusy(QString());
        // With the busy mark cleared, the next five seconds bring the second request.
        clock->advance(std::chrono::seconds(5));
        QVERIFY(spinUntil([&] { return count("GET", path) == 2; }));
        QVERIFY(spinUntil([&] { return !dialog.items()->isEmpty() && count("GET", path) == 2; }));
        clock->advance(std::chrono::seconds(5));
        QVERIFY(spinUntil([&] { return dialog.items()->first().state == "open"; }));
        // Two more intervals pass with no item in "fixing", and the count below has to stay at
        // three.
        clock->advance(std::chrono::seconds(5));
        clock->advance(std::chrono::seconds(5));
        QCoreApplication::processEvents();
        QCOMPARE(count("GET", path), 3);
        // Still true although no request followed, so this does not tell that a request is under
        // way.
        QVERIFY(dialog.refreshing());
    }

    // Polling goes on while a run is in progress or something is still being built, and each three
    // seconds bring one request. It ends with the answer that has a ready run and an empty
    // "building" list.
    void materialsPollOnceUntilReady()
    {
        service->answerSequence(
            "GET", "/api/projects/p1/materials",
            {StandInAnswer::json(200, QJsonObject{{"run", QJsonObject{{"state", "analyzing"}}}}),
             StandInAnswer::json(200, QJsonObject{{"building", QJsonArray{QJsonObject{}, 7}}}),
             StandInAnswer::json(200,
                                 QJsonObject{{"run", QJsonObject{{"state", "ready"}}}, {"building", QJsonArray{}}})});
        MaterialsLoad wizard("p1");
        awaitTask(wizard.load());
        QCOMPARE(wizard.runState(), QString("analyzing"));
        QVERIFY(wizard.polling());
        clock->advance(std::chrono::seconds(3));
        // The second answer has no "run", so its disappearance is the sign that this answer has
        // been applied.
        QVERIFY(spinUntil([&] { return !wizard.run(); }));
        // The answer lists an object and the number 7; only the object is kept.
        QCOMPARE(wizard.list("building").size(), 1);
        // There is no run any more, but the non-empty "building" list keeps the polling going.
        QVERIFY(wizard.polling());
        clock->advance(std::chrono::seconds(3));
        QVERIFY(spinUntil([&] { return wizard.runState() == "ready"; }));
        QVERIFY(!wizard.polling());
        // Three full intervals, in which a timer still running would have sent more requests than
        // the three counted below.
        clock->advance(std::chrono::seconds(9));
        QCoreApplication::processEvents();
        QCOMPARE(count("GET", "/api/projects/p1/materials"), 3);
    }

    // When the very first load fails there is an error and no data, and no polling is started, so
    // the service is not asked again by itself.
    void materialsFirstFailure()
    {
        service->answer("GET", "/api/projects/p1/materials", 403, QJsonObject{{"detail", "Сбой"}});
        MaterialsLoad wizard("p1");
        awaitTask(wizard.load());
        QVERIFY(!wizard.data());
        QVERIFY(!wizard.error().isEmpty());
        QVERIFY(!wizard.polling());
    }
};

// A QCoreApplication is enough: the loaders are tested without any window, but their network calls
// and signals need its event loop.
QTEST_GUILESS_MAIN(TestDocumentLoads)
#include "tst_document_loads.moc"
