// The document viewer offscreen, opened through the documents views over
// the loopback service: the action table (type, status, rights, gate,
// signing; filled or outlined), a confirmed action's request, done text,
// change and reload, a declined and a failed one, the target section
// scrolled to and tinted on the manual clock, the empty text, the critic
// chip's edit right, and the editor and contradictions opened from it.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/documents/document_loads.h"
#include "services/documents/document_sections.h"
#include "services/documents/document_viewer_state.h"
#include "support/api_replies.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/wizard_fixtures.h"
#include "ui/common/markdown_view.h"
#include "ui/common/snack_bar.h"
#include "ui/documents/document_editor.h"
#include "ui/documents/document_viewer.h"
#include "ui/documents/documents_views_area.h"
#include "ui/estimate/estimate_view.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/reviews_views.h"

#include <QApplication>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>

namespace {

// Shared by the coroutine in open() and the test, so either may finish first.
struct Opened
{
    // Set after changed, so a wait for it makes changed readable.
    bool ended = false;
    // What the viewer returns to its opener: whether the document was changed while it was open.
    bool changed = false;
    // Not owned, and not to be used after ended: the viewer is deleted once it has closed.
    DocumentViewer *dialog = nullptr;
};

// Stands in for the reviews' views: notes what the viewer asks for and answers without opening a
// window.
class ScriptedReviews final : public ReviewsViews
{
public:
    QList<CriticRequest> asked;
    // What the critic reports back; true makes the viewer reload the document.
    bool answer = false;
    QCoro::Task<bool> showCritic(QWidget *, CriticRequest request) override
    {
        asked << request;
        // Returns without suspending, so the viewer goes on at once.
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *) override { co_return std::nullopt; }
};

const QString kDoc = QStringLiteral("/api/projects/p1/documents/d1");

// "Роли" stands under two different parents, so a lookup by the last heading alone would stop at
// the first one. The sections between them put the second far down, and count sets how far.
QString longText(int count = 40)
{
    QString text = QStringLiteral("Вступление.\n\n# Заказчик\n\n## Роли\n\nАналитик заказчика.\n\n");
    // Both places of %1 take the same number: i = 0 gives "Раздел 0" and "Текст раздела 0".
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("## Раздел %1\n\nТекст раздела %1, довольно длинный, чтобы занять место.\n\n").arg(i);
    text += QStringLiteral("# Исполнитель\n\n## Роли\n\nРазработчик исполнителя.\n");
    return text;
}

} // namespace

class TestDocumentViewer : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    // Started anew for each row, so the counts of requests begin at zero.
    std::unique_ptr<StandInService> service;
    // Parent of the dialogs; resetting it deletes those still open.
    std::unique_ptr<QWidget> host;

    // Opens the viewer on p1/d1, whatever ids the caller's ref has, and returns while it is still
    // loading. The task runs at once up to its first suspension, so the dialog can be found right
    // after the call.
    std::shared_ptr<Opened> open(DocumentRef ref)
    {
        auto opened = std::make_shared<Opened>();
        auto *views = Ports::get<DocumentsViews>();
        if (!views)
            return opened;
        ref.projectId = "p1";
        ref.documentId = "d1";
        // Everything comes in as a parameter by value and nothing is captured: the coroutine keeps
        // copies of its parameters, but a capture would go with the temporary lambda.
        [](DocumentsViews *v, QWidget *context, DocumentRef ref, std::shared_ptr<Opened> o) -> QCoro::Task<void> {
            o->changed = co_await v->showDocumentViewer(context, ref);
            o->ended = true;
        }(views, host.get(), ref, opened);
        opened->dialog = host->findChild<DocumentViewer *>();
        return opened;
    }
    // False for a null viewer, so it can be polled before the viewer exists. True after a failed
    // load too: it says that loading is over, not that it went well.
    static bool loaded(DocumentViewer *d) { return d && !d->state()->load()->loading(); }
    // "approve:filled,to-sign:outlined,hint:…" in the row's order.
    static QString shownActions(DocumentViewer *d)
    {
        QStringList names;
        auto *row = d->findChild<QWidget *>("document.actions");
        // A hidden row reads the same as an empty one, which is how the table writes "no actions".
        if (!row->isVisibleTo(d))
            return {};
        for (QObject *child : row->children()) {
            // Cuts the nine characters of "document." off the name: "document.approve" with the
            // filled property gives "approve:filled".
            if (auto *b = qobject_cast<QPushButton *>(child))
                names << b->objectName().mid(9) + (b->property("filled").toBool() ? ":filled" : ":outlined");
            else if (auto *l = qobject_cast<QLabel *>(child))
                names << "hint:" + l->text();
        }
        return names.join(',');
    }
    int gets(const QString &path) const { return int(service->requestsTo("GET", path).size()); }
    // Stages the document together with the empty contradictions and critic overview. A test that
    // needs another answer for one of them sets it after this call.
    void serve(const QJsonObject &doc)
    {
        service->answer("GET", kDoc, 200, doc);
        service->answer("GET", kDoc + "/contradictions", 200, QJsonObject{{"items", QJsonArray{}}});
        service->answer("GET", "/api/projects/p1/critic", 200, QJsonObject{{"items", QJsonArray{}}});
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        clock = std::make_unique<ManualClock>();
        // Installed before the viewer is created, so the tint's time runs on this clock and not on
        // the real one.
        Clock::install(clock.get());
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        DocumentsViewsArea::install();
        host = std::make_unique<QWidget>();
        host->resize(1000, 800);
        host->show();
    }
    void cleanup()
    {
        // Takes init() down in reverse: the widgets first, while service and clock still stand.
        host.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        Ports::resetForTests();
        TestResets::resetAll();
        // Uninstalled before it is deleted, or the installed pointer would outlive its clock.
        Clock::install(nullptr);
        clock.reset();
    }

    // Each row names the whole expected row of actions, so a button too many fails as surely as a
    // missing one.
    void actions_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("canApprove");
        QTest::addColumn<QString>("gate");
        QTest::addColumn<QString>("actions");
        const QJsonObject draft{{"type", "brd"}, {"status", "draft"}, {"version", 3}};
        // Takes the document by value, so draft stays as it is and the calls can be nested to
        // change several fields.
        auto with = [](QJsonObject doc, const QString &key, const QJsonValue &value) {
            doc.insert(key, value);
            return doc;
        };
        // The type outweighs everything else: an estimate has no actions here even with all rights
        // and a signing gate.
        QTest::newRow("estimate, all rights") << with(draft, "type", "estimate") << true << true << "signed"
                                              << "";
        QTest::newRow("signed, all rights") << with(draft, "status", "signed") << true << true << "signed"
                                            << "";
        QTest::newRow("draft, read only") << draft << false << false << ""
                                          << "";
        QTest::newRow("draft, edit") << draft << true << false << ""
                                     << "edit:outlined";
        // Without a gate, approving is the one step forward and so it is filled.
        QTest::newRow("draft, approve, no gate") << draft << false << true << ""
                                                 << "approve:filled";
        QTest::newRow("draft, approve, team gate") << draft << true << true << "approved"
                                                   << "edit:outlined,approve:filled";
        // When the gate asks for a signature, sending to sign becomes a filled step and approve
        // steps back to outlined. With the team gate above, approve keeps the fill.
        QTest::newRow("draft, approve, signing gate") << draft << true << true << "signed"
                                                      << "edit:outlined,approve:outlined,to-sign:filled";
        QTest::newRow("approved, no gate") << with(draft, "status", "approved") << true << true << ""
                                           << "";
        // Approved is the end without a gate, but not with a signing one: the document can be sent
        // to sign or signed directly, and neither needs the right to approve.
        QTest::newRow("approved, signing gate") << with(draft, "status", "approved") << true << false << "signed"
                                                << "to-sign:filled,sign:filled";
        // Signing hangs on the status and the signing data, not on canEdit or canApprove, which
        // are both false here.
        QTest::newRow("pending signature, no rights")
            << with(draft, "status", "pending_signature") << false << false << ""
            << "sign:filled";
        // With "ba" as the signer the button stays available but loses its fill.
        QTest::newRow("for the customer")
            << with(with(draft, "status", "pending_signature"), "signing", QJsonObject{{"signer", "ba"}}) << false
            << false << ""
            << "sign:outlined";
        // can_sign false takes the button away, and the service's hint stands in its place. The
        // next row has no hint and so shows nothing.
        QTest::newRow("cannot sign, hint") << with(with(draft, "status", "pending_signature"), "signing",
                                                   QJsonObject{{"can_sign", false}, {"hint", "Подписывает заказчик"}})
                                           << false << false << ""
                                           << "hint:Подписывает заказчик";
        QTest::newRow("cannot sign, no hint")
            << with(with(draft, "status", "pending_signature"), "signing", QJsonObject{{"can_sign", false}}) << false
            << false << ""
            << "";
        // A text where an object is expected counts as no signing data, which gives the same
        // button as the plain pending row.
        QTest::newRow("signing not a map")
            << with(with(draft, "status", "pending_signature"), "signing", "да") << false << false << ""
            << "sign:filled";
        // A rejected document can be edited again, but not approved: canApprove is true here and
        // adds nothing.
        QTest::newRow("rejected, edit") << with(draft, "status", "rejected") << true << true << ""
                                        << "edit:outlined";
        // An uploaded PDF has no text to edit, so the right to edit gives no button.
        QTest::newRow("pdf upload") << with(with(draft, "file_name", "a.pdf"), "mime_type", "application/pdf") << true
                                    << false << ""
                                    << "";
        // A status the viewer does not know gets no actions, even with all rights and a gate.
        QTest::newRow("unknown status") << with(draft, "status", "archived") << true << true << "signed"
                                        << "";
    }
    void actions()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(bool, canEdit);
        QFETCH(bool, canApprove);
        QFETCH(QString, gate);
        QFETCH(QString, actions);
        // Added here, as the rows name just the fields that decide the actions.
        doc.insert("id", "d1");
        doc.insert("title", "BRD");
        serve(doc);
        DocumentRef ref;
        ref.canEdit = canEdit;
        ref.canApprove = canApprove;
        // An empty gate column leaves ref.gate unset, which differs from a gate with an empty
        // status.
        if (!gate.isEmpty())
            ref.gate = QJsonObject{{"stage_name", "Дизайн"}, {"status", gate}};
        auto opened = open(ref);
        DocumentViewer *d = opened->dialog;
        QVERIFY(d);
        QVERIFY(spinUntil([&] { return loaded(d); }));
        QCOMPARE(shownActions(d), actions);
        QCOMPARE(d->findChild<QLabel *>("document.title")->text(), QString("BRD"));
        if (!gate.isEmpty())
            QCOMPARE(d->findChild<QLabel *>("document.gate")->text(),
                     QString("для перехода на «Дизайн» документ ")
                         + (gate == "signed" ? "подписывают" : "утверждает команда"));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // Looking at a document is no change, so the opener has no reason to reload.
        QVERIFY(!opened->changed);
    }

    // Here status is the HTTP status of the action's request, and path is what follows the
    // document's own path.
    void statusActions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("snack");
        // Signing has a path of its own and an empty body; the other actions post the new status
        // to "/status".
        QTest::newRow("sign") << "document.sign" << true << 200 << "/sign" << QJsonObject{} << "Документ подписан";
        QTest::newRow("approve") << "document.approve" << true << 200 << "/status"
                                 << QJsonObject{{"status", "approved"}} << "Документ утверждён";
        QTest::newRow("to sign") << "document.to-sign" << true << 200 << "/status"
                                 << QJsonObject{{"status", "pending_signature"}} << "Документ отправлен на подпись";
        // Body and snack are not looked at in this row: the test returns before them, as no
        // request may go out.
        QTest::newRow("declined") << "document.approve" << false << 200 << "/status" << QJsonObject{} << "";
        QTest::newRow("failed") << "document.approve" << true << 409 << "/status" << QJsonObject{{"status", "approved"}}
                                << "Сначала решите противоречия";
    }
    // Runs one action from click to close: the question, a reload that comes in while it is open,
    // the request, the message, the opener's callback and the reload of the action's own.
    void statusActions()
    {
        QFETCH(QString, button);
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, snack);
        // The status has to offer the button under test: sign is there for a pending signature,
        // approve and to-sign for a draft.
        serve(QJsonObject{{"id", "d1"},
                          {"type", "brd"},
                          {"status", button == "document.sign" ? "pending_signature" : "draft"},
                          {"version", 2},
                          {"content_md", "# A"}});
        service->answer("POST", kDoc + path, status,
                        status == 200 ? QJsonObject{{"ok", true}}
                                      : QJsonObject{{"detail", "Сначала решите противоречия"}});
        DocumentRef ref;
        ref.canEdit = true;
        ref.canApprove = true;
        // Without a signing gate a draft would have no to-sign button.
        ref.gate = QJsonObject{{"stage_name", "Дизайн"}, {"status", "signed"}};
        // The opener hears of the change before the reload.
        int told = 0;
        // Starts at -1, which no count of requests can be, so a callback that never came cannot
        // pass for one.
        int toldAtGets = -1;
        ref.onChanged = [&] {
            ++told;
            toldAtGets = gets(kDoc);
        };
        auto opened = open(ref);
        DocumentViewer *d = opened->dialog;
        QVERIFY(spinUntil([&] { return loaded(d); }));
        // Counted after the first load, so that the sums below hold just what the action adds.
        const int before = gets(kDoc);
        d->findChild<QPushButton *>(button)->click();
        // The click has returned with the question still open, so the test can act in between.
        QDialog *question = openDialog("document-confirm");
        QVERIFY(question);
        // Live change: the viewer reloads while the question is open.
        awaitTask(d->state()->load()->load());
        // The action began before the reload above. It has to survive the new record and carry on
        // from the answer.
        QVERIFY(answerDialog("document-confirm", confirm ? "document-confirm.ok" : "document-confirm.cancel"));
        if (!confirm) {
            // Gives a wrongly sent request the chance to start before the test looks for none.
            QCoreApplication::processEvents();
            QVERIFY(!d->state()->busy());
            QVERIFY(service->requestsTo("POST", kDoc + path).isEmpty());
            for (QPushButton *b : d->findChild<QWidget *>("document.actions")->findChildren<QPushButton *>())
                QVERIFY(b->isEnabled());
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY(spinUntil([&] { return opened->ended; }));
            QVERIFY(!opened->changed);
            return;
        }
        // The request is awaited first and the end of the action second, so the checks below see
        // the finished state.
        QVERIFY(spinUntil([&] { return !service->requestsTo("POST", kDoc + path).isEmpty(); }));
        QVERIFY(spinUntil([&] { return !d->state()->busy(); }));
        QCOMPARE(QJsonDocument::fromJson(service->requestsTo("POST", kDoc + path).first().body).object(), body);
        QVERIFY2(SnackBar::lastMessage().contains(snack), qPrintable(SnackBar::lastMessage()));
        // One reload came while the question was open and a second follows success. With before =
        // 1 that makes 3, or 2 when the service refused.
        QCOMPARE(gets(kDoc), status == 200 ? before + 2 : before + 1);
        QCOMPARE(told, status == 200 ? 1 : 0);
        // At the callback just the reload from the question had been counted. A value of before +
        // 2 would mean that the opener was told too late.
        if (status == 200)
            QCOMPARE(toldAtGets, before + 1);
        // Looked up afresh, since the reload may have replaced the buttons. None may stay disabled
        // from the time the action was running.
        for (QPushButton *b : d->findChild<QWidget *>("document.actions")->findChildren<QPushButton *>())
            QVERIFY(b->isEnabled());
        d->findChild<QAbstractButton *>("document.close")->click();
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // A refused action leaves the document as it was, so changed stays false even though a
        // request went out.
        QCOMPARE(opened->changed, status == 200);
    }

    // count is the number of filler sections between the two "Роли".
    void sectionTinted_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("count");
        QTest::newRow("second roles") << "Исполнитель / Роли" << true << 40;
        // A section that is not in the document leaves the viewer at its top, with no target and
        // no message expected.
        QTest::newRow("no match") << "Сроки / Бюджет" << false << 40;
        // Long enough to be laid out only once it has its width.
        QTest::newRow("last of a long document") << "Исполнитель / Роли" << true << 600;
    }
    // Checks where the viewer scrolls, that the text is laid out whole, and how long the tint
    // lasts. The clock moves when told to, so the times are exact.
    void sectionTinted()
    {
        QFETCH(QString, section);
        QFETCH(bool, found);
        QFETCH(int, count);
        serve(QJsonObject{
            {"id", "d1"}, {"type", "idea"}, {"status", "draft"}, {"title", "Бриф"}, {"content_md", longText(count)}});
        DocumentRef ref;
        ref.section = section;
        auto opened = open(ref);
        DocumentViewer *d = opened->dialog;
        QVERIFY(spinUntil([&] { return loaded(d); }));
        QScrollBar *bar = d->sections()->verticalScrollBar();
        if (!found) {
            QVERIFY(!d->target());
            // Lets a pending scroll run first, otherwise zero would prove nothing.
            QCoreApplication::processEvents();
            QCOMPARE(bar->value(), 0);
            return;
        }
        QVERIFY(d->target());
        QVERIFY(d->target()->findChild<QWidget *>()); // the section's view is inside
        QVERIFY(d->target()->property("tinted").toBool());
        // The target's top goes to the top of the view, unless the document ends sooner: with y at
        // 900 and a maximum of 700 the bar stops at 700. The wait is needed because the layout
        // settles over several passes of the event loop.
        QVERIFY(
            spinUntil([&] { return bar->value() > 0 && bar->value() == std::min(bar->maximum(), d->target()->y()); }));
        QVERIFY(bar->value() > 0);
        // Every block shows its text whole at the width it has.
        for (MarkdownBlock *block : d->sections()->widget()->findChildren<MarkdownBlock *>()) {
            // A block wrapped for another width would have a height that does not fit its text,
            // and the position of the target below it would be off.
            QCOMPARE(block->document()->textWidth(), qreal(block->viewport()->width()));
            // Rounded up, so a fraction of a pixel does not cut the last line: 40.2 gives 41.
            QCOMPARE(block->height(), int(std::ceil(block->document()->size().height())));
        }
        if (count == 40)
            saveScreenshot(d->grab().toImage(), "document-viewer-tinted");
        // 3.0 s is short of the 3.5 s, so the tint is still there.
        clock->advance(std::chrono::milliseconds(3000));
        QVERIFY(d->target()->property("tinted").toBool());
        // A reload within the 3.5 s starts them anew.
        awaitTask(d->state()->load()->load());
        // 6.0 s since the first showing, but 3.0 s since the reload. Had the first countdown gone
        // on, the tint would be gone by now.
        clock->advance(std::chrono::milliseconds(3000));
        QVERIFY(d->target()->property("tinted").toBool());
        // 3.6 s since the reload, just past the end. target() is asked anew each time, as a reload
        // may build the sections again.
        clock->advance(std::chrono::milliseconds(600));
        QVERIFY(!d->target()->property("tinted").toBool());
    }

    // The views hold the sections whole and in order, the target alone in
    // its frame; a section with a tilde fence (which the split does not
    // follow) is rendered apart, so its fence cannot take in the next one.
    void sectionsRendered()
    {
        // The tilde fence is never closed, and the split takes the "#" line inside it for a
        // heading. "## Код\n\n~~~" thus ends up as a section of its own.
        const QString text = longText() + QStringLiteral("## Код\n\n~~~\n# не заголовок\n\n## Хвост\n\nКонец.\n");
        serve(
            QJsonObject{{"id", "d1"}, {"type", "idea"}, {"status", "draft"}, {"title", "Бриф"}, {"content_md", text}});
        DocumentRef ref;
        ref.section = QStringLiteral("Заказчик / Роли");
        auto opened = open(ref);
        DocumentViewer *d = opened->dialog;
        QVERIFY(spinUntil([&] { return loaded(d); }));
        QVERIFY(d->target());
        // Gathers the texts in the order of the views, whether a view holds one section or
        // several.
        QStringList shown;
        for (MarkdownView *view : d->sections()->widget()->findChildren<MarkdownView *>("document.section"))
            shown << view->text();
        const QList<DocumentSection> sections = DocumentSections::splitByHeadings(text);
        QStringList all;
        for (const DocumentSection &section : sections)
            all << section.text;
        // Views and sections do not match one to one, so they are compared joined by a blank line:
        // nothing may be lost, doubled or moved.
        QCOMPARE(shown.join(QStringLiteral("\n\n")), all.join(QStringLiteral("\n\n")));
        const QList<MarkdownView *> target = d->target()->findChildren<MarkdownView *>();
        // The frame holds the target's view alone; a second one would tint text that was not asked
        // for.
        QCOMPARE(target.size(), 1);
        // Counted from zero: the introduction, "# Заказчик", and then its "## Роли".
        QCOMPARE(target.first()->text(), sections.at(2).text);
        // The view ends with the open fence. Joined with the text after it, "## Хвост" would be
        // drawn as code.
        QVERIFY(shown.contains(QStringLiteral("## Код\n\n~~~")));
        // Fewer views than sections: neighbours that need no view of their own share one.
        QVERIFY(shown.size() < sections.size());
        d->findChild<QAbstractButton *>("document.close")->click();
        QVERIFY(spinUntil([&] { return opened->ended; }));
    }

    // shown is the name of the label that has to be visible, and text is a part of what it says.
    void emptyAndFailed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("doc");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");
        // Spaces, tabs and line ends alone count as an empty document.
        QTest::newRow("blank lines") << 200 << QJsonObject{{"id", "d1"}, {"content_md", "  \n\n\t\n"}}
                                     << "document.empty"
                                     << "Документ пока пустой.";
        // content_md may be missing altogether, and the version may come as text.
        QTest::newRow("no content") << 200 << QJsonObject{{"id", "d1"}, {"version", "3"}} << "document.empty"
                                    << "Документ пока пустой.";
        QTest::newRow("not found") << 404 << QJsonObject{{"detail", "Документ не найден"}} << "document.error"
                                   << "Документ не найден";
    }
    void emptyAndFailed()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, doc);
        QFETCH(QString, shown);
        QFETCH(QString, text);
        service->answer("GET", kDoc, status, doc);
        auto opened = open(DocumentRef{});
        DocumentViewer *d = opened->dialog;
        QVERIFY(spinUntil([&] { return loaded(d); }));
        auto *label = d->findChild<QLabel *>(shown);
        QVERIFY(label->isVisibleTo(d));
        QVERIFY2(label->text().contains(text), qPrintable(label->text()));
        // A loaded record without a title clears the heading, while a failed load leaves the one
        // from before the answer.
        QCOMPARE(d->findChild<QLabel *>("document.title")->text(), QString(status == 200 ? "" : "Загрузка…"));
        // Neither case offers an action: one record has no status to act on, the other never
        // arrived.
        QCOMPARE(shownActions(d), QString());
    }

    // The critic overview's own can_edit outranks the right the viewer was opened with: false
    // beats true and true beats false. With neither there, the opener's right counts.
    void criticChip_data()
    {
        QTest::addColumn<QJsonValue>("overviewEdit");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("sent");
        QTest::newRow("overview says no") << QJsonValue(false) << true << false;
        QTest::newRow("overview says yes") << QJsonValue(true) << false << true;
        QTest::newRow("overview silent") << QJsonValue() << true << true;
    }
    void criticChip()
    {
        QFETCH(QJsonValue, overviewEdit);
        QFETCH(bool, canEdit);
        QFETCH(bool, sent);
        serve(QJsonObject{{"id", "d1"}, {"type", "brd"}, {"status", "draft"}, {"content_md", "# A"}});
        QJsonObject overview{{"items", QJsonArray{}}};
        if (!overviewEdit.isUndefined())
            overview.insert("can_edit", overviewEdit);
        // Takes the place of the overview that serve() staged.
        service->answer("GET", "/api/projects/p1/critic", 200, overview);
        DocumentRef ref;
        ref.canEdit = canEdit;
        auto opened = open(ref);
        DocumentViewer *d = opened->dialog;
        QVERIFY(spinUntil([&] { return loaded(d); }));
        // The chip is inert until the reviews' views arrive.
        auto *chip = d->findChild<QPushButton *>("document.critic");
        // No reviews' views are installed yet, so the chip is there but has nothing to open.
        QVERIFY(chip && !chip->isEnabled());
        auto reviews = std::make_unique<ScriptedReviews>();
        // Kept for the checks, as install() takes the ownership. The object lives until cleanup()
        // resets the ports.
        ScriptedReviews *scripted = reviews.get();
        scripted->answer = true;
        // Installed while the viewer is already open: it has to notice the arrival by itself.
        Ports::install<ReviewsViews>(std::move(reviews));
        QVERIFY(spinUntil([&] {
            // Found anew on each try, because the viewer may replace the chip when it updates.
            chip = d->findChild<QPushButton *>("document.critic");
            return chip && chip->isEnabled();
        }));
        const int before = gets(kDoc);
        // Set up before the click, so the signal cannot come unnoticed.
        QSignalSpy reloaded(d->state()->load(), &DocumentViewerLoad::changed);
        chip->click();
        QVERIFY(spinUntil([&] { return scripted->asked.size() == 1; }));
        QCOMPARE(scripted->asked.first().canEdit, sent);
        QCOMPARE(scripted->asked.first().documentId, QString("d1"));
        // The critic answered true, so the document is read exactly once more.
        QVERIFY(spinUntil([&] { return gets(kDoc) == before + 1; }));
        // The reload reads the critic overview too: closed before it ends,
        // the test would leave its request behind.
        QVERIFY(spinUntil([&] { return !reloaded.isEmpty(); }));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // A change made through the critic counts as the viewer's own, although none of its
        // actions ran.
        QVERIFY(opened->changed);
    }

    // As a user reaches it: the estimate's basis document opens the viewer
    // read-only, without contradictions asked for.
    void openedFromTheEstimate()
    {
        // The estimate comes from a fixture; its link to the document is what the test clicks.
        service->answer("GET", "/api/projects/p1/estimate", 200,
                        wizard_fixtures::record(wizard_fixtures::estimate("e1", "draft")));
        serve(QJsonObject{{"id", "d1"}, {"type", "srs"}, {"status", "draft"}, {"title", "ТЗ"}, {"content_md", "# ТЗ"}});
        EstimateView view("p1", "Флора", false, {});
        // Puts the view under host, where the viewer is then looked for.
        view.setParent(host.get());
        view.show();
        QPushButton *link = nullptr;
        // Assigns and tests in one step: the button appears once the estimate has loaded, and link
        // keeps it for the click.
        QVERIFY(spinUntil([&] { return (link = view.findChild<QPushButton *>("estimate.document")) != nullptr; }));
        link->click();
        DocumentViewer *d = nullptr;
        QVERIFY(spinUntil([&] { return (d = host->findChild<DocumentViewer *>()) && loaded(d); }));
        QCOMPARE(d->findChild<QLabel *>("document.title")->text(), QString("ТЗ"));
        QCOMPARE(shownActions(d), QString());
        // serve() has an answer ready for this path, so a zero means the viewer did not ask.
        QCOMPARE(gets(kDoc + "/contradictions"), 0);
        QTest::keyClick(d, Qt::Key_Escape);
        // No Opened here to tell the end, so the viewer's disappearance has to do.
        QVERIFY(spinUntil([&] { return !host->findChild<DocumentViewer *>(); }));
        // The view lives on the stack and host deletes its children, so the tie is undone before
        // both go.
        view.setParent(nullptr);
    }

    // "Править" opens the editor on the loaded record; a save tells its
    // version and reloads.
    void editFromTheViewer()
    {
        // Three reads in order: the viewer's load, the editor's re-read before the write, and the
        // viewer's reload after it. The second still says version 2, so the editor asks nothing;
        // the third brings the saved text.
        service->answerSequence("GET", kDoc,
                                {StandInAnswer::json(200,
                                                     QJsonObject{{"id", "d1"},
                                                                 {"type", "brd"},
                                                                 {"status", "draft"},
                                                                 {"version", 2},
                                                                 {"title", "BRD"},
                                                                 {"content_md", "# A\n"}}),
                                 StandInAnswer::json(200,
                                                     QJsonObject{{"id", "d1"},
                                                                 {"type", "brd"},
                                                                 {"status", "draft"},
                                                                 {"version", 2},
                                                                 {"title", "BRD"},
                                                                 {"content_md", "# A\n"}}),
                                 StandInAnswer::json(200,
                                                     QJsonObject{{"id", "d1"},
                                                                 {"type", "brd"},
                                                                 {"status", "draft"},
                                                                 {"version", 3},
                                                                 {"title", "BRD"},
                                                                 {"content_md", "# B\n"}})});
        // The version in this answer is the one the message names as "v3".
        service->answer("PATCH", kDoc, 200, QJsonObject{{"id", "d1"}, {"version", 3}});
        DocumentRef ref;
        // Needed for the edit button: a draft without this right has none.
        ref.canEdit = true;
        auto opened = open(ref);
        DocumentViewer *d = opened->dialog;
        QVERIFY(spinUntil([&] { return loaded(d); }));
        d->findChild<QPushButton *>("document.edit")->click();
        DocumentEditor *editor = nullptr;
        QVERIFY(spinUntil([&] { return (editor = host->findChild<DocumentEditor *>()) != nullptr; }));
        editor->editor()->setPlainText("# B\n");
        editor->findChild<QPushButton *>("document-editor.save")->click();
        // "# B\n" is in the third read alone, so seeing it in the viewer proves that the reload
        // took place.
        QVERIFY(spinUntil([&] { return d->state()->title() == "BRD" && d->state()->content() == "# B\n"; }));
        QCOMPARE(SnackBar::lastMessage(), QString("Сохранено: v3"));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // A save in the editor opened from here makes the viewer report a change.
        QVERIFY(opened->changed);
    }

    // Escape while the document is still on its way: its late answer,
    // refused or not, reaches nothing of the closed viewer.
    void closedWhileLoading_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 403;
        QTest::newRow("answered") << 200;
    }
    void closedWhileLoading()
    {
        QFETCH(int, status);
        // The delay of 1000 leaves time to close the viewer while its request is under way.
        service->answer("GET", kDoc,
                        StandInAnswer::json(status,
                                            status == 200 ? QJsonObject{{"id", "d1"}, {"title", "BRD"}}
                                                          : QJsonObject{{"detail", "Нет доступа"}},
                                            1000));
        auto opened = open(DocumentRef{});
        // Turns null with the viewer's deletion, which is waited for below.
        QPointer<DocumentViewer> d = opened->dialog;
        QVERIFY(d);
        // Closed any sooner, the viewer might have no request out whose answer could come late.
        QVERIFY(service->waitForRequests(1));
        QTest::keyClick(d, Qt::Key_Escape);
        // Both have to happen: the opener gets its answer, and the viewer is deleted without
        // waiting for the service.
        QVERIFY(spinUntil([&] { return opened->ended && !d; }));
        clock->advance(std::chrono::milliseconds(1000));
        // Brings the late answer in before the test ends, so that any use of the deleted viewer
        // would show here.
        QVERIFY(waitForApiReplies());
        QVERIFY(!opened->changed);
    }
};

// Supplies main() with the QApplication that widgets need. The class with Q_OBJECT stands in a
// source file, so the generated .moc has to be included after it.
QTEST_MAIN(TestDocumentViewer)
#include "tst_document_viewer.moc"
