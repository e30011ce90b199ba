// The contradictions dialog offscreen, opened through the documents views
// over the loopback service: the card table (labels, colours, lines,
// buttons), the fix of all from two, the blue note while AI fixes, the
// decisions' bodies and busy marks, fixing by hand (signed and file
// documents refused, a save's snack and reload), the closing lines, and
// every way of closing reporting a change, also to the viewer behind it.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/documents/contradictions_state.h"
#include "support/api_replies.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/documents/contradictions_dialog.h"
#include "ui/documents/document_editor.h"
#include "ui/documents/document_viewer.h"
#include "ui/documents/documents_views_area.h"
#include "ui/ports/documents_views.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

struct Opened
{
    // Set after changed, so a test that has seen ended may rely on changed being final.
    bool ended = false;
    bool changed = false;
    // Not owned here: the dialog is found under the host widget and may be deleted once it closes.
    // Stays null if the port has no views.
    ContradictionsDialog *dialog = nullptr;
};

const QString kDoc = QStringLiteral("/api/projects/p1/documents/d1");

// Builds one contradiction as the service would send it. The extra keys go in first, so id, state,
// question and explanation win over the same keys in more. A null state leaves the key out
// altogether, while an empty but non-null string would be sent as "".
QJsonObject item(const QString &id, const QString &state, const QJsonObject &more = {})
{
    QJsonObject o = more;
    o.insert("id", id);
    if (!state.isNull())
        o.insert("state", state);
    o.insert("question", "Вопрос " + id);
    o.insert("explanation", "объяснение " + id);
    return o;
}

// The reply shape shared by the list request and the decision posts: a post answers with the whole
// list too, and the dialog shows that list.
QJsonObject list(const QJsonArray &items)
{
    return QJsonObject{{"items", items}};
}

} // namespace

class TestContradictionsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<TempSettings> settings;
    std::unique_ptr<StandInService> service;
    std::unique_ptr<QWidget> host;

    // Starts the dialog and returns without waiting for its end. The task runs up to its first
    // suspension inside the call, so the dialog already hangs under the host when it is looked up.
    // The list is still being loaded then, which is why tests wait for listed() before they touch
    // a card.
    std::shared_ptr<Opened> open()
    {
        auto opened = std::make_shared<Opened>();
        auto *views = Ports::get<DocumentsViews>();
        if (!views)
            return opened;
        DocumentRef ref;
        ref.projectId = "p1";
        ref.documentId = "d1";
        // The label ends up in the window title that cards() checks.
        ref.entry = QJsonObject{{"label", "BRD"}};
        // The record is passed as a shared pointer by value, so the coroutine's frame keeps it
        // alive however long the dialog stays open. With a capture instead, the coroutine would
        // read from a lambda object that is already gone.
        [](DocumentsViews *v, QWidget *context, DocumentRef ref, std::shared_ptr<Opened> o) -> QCoro::Task<void> {
            o->changed = co_await v->showContradictions(context, ref);
            o->ended = true;
        }(views, host.get(), ref, opened);
        opened->dialog = host->findChild<ContradictionsDialog *>();
        return opened;
    }
    // Accepts a null dialog, which lets it serve inside a wait for the dialog itself. An empty
    // list counts as listed, since only the presence of a value is asked for.
    static bool listed(ContradictionsDialog *d) { return d && d->state()->load()->items().has_value(); }
    // Looks the cards up afresh on each call, so tests hold no list of widgets across a reload.
    static QList<QWidget *> cards(ContradictionsDialog *d)
    {
        QList<QWidget *> found;
        for (QWidget *w : d->findChildren<QWidget *>("contradictions.card"))
            found << w;
        return found;
    }
    // Gives null when no card has the id; callers use the result at once, so they must name an id
    // that is in the list.
    static QWidget *card(ContradictionsDialog *d, const QString &id)
    {
        for (QWidget *w : cards(d))
            if (w->property("contradictionId").toString() == id)
                return w;
        return nullptr;
    }
    // "fix-ai,edit,ask-customer,accept" with "-off" for disabled ones.
    static QString buttons(QWidget *card)
    {
        QStringList names;
        // The prefix "contradictions." is 15 characters long, so "contradictions.fix-ai" becomes
        // "fix-ai", or "fix-ai-off" when the button is disabled. The joined string checks
        // presence, order and enabled state in one comparison.
        for (QPushButton *b : card->findChildren<QPushButton *>())
            names << b->objectName().mid(15) + (b->isEnabled() ? "" : "-off");
        return names.join(',');
    }
    // Joins the card's text lines with a bar, so a single comparison covers their wording, number
    // and order.
    static QString lines(QWidget *card)
    {
        QStringList texts;
        for (QLabel *l : card->findChildren<QLabel *>("contradictions.card.line"))
            texts << l->text();
        return texts.join('|');
    }
    // A body that is not a JSON object yields an empty object, which then fails the comparison
    // with the expected one.
    static QJsonObject body(const RecordedRequest &request) { return QJsonDocument::fromJson(request.body).object(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        clock = std::make_unique<ManualClock>();
        // Installed before the service is created, because the service's delays run on this clock.
        Clock::install(clock.get());
        settings = std::make_unique<TempSettings>();
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        // The address is known only once the service has started, and it must be set before a
        // dialog sends its first request.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        DocumentsViewsArea::install();
        host = std::make_unique<QWidget>();
        host->resize(1000, 800);
        host->show();
    }
    void cleanup()
    {
        // The host goes first and takes open dialogs with it, while the service, the settings and
        // the clock they may use still exist.
        host.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        settings.reset();
        Ports::resetForTests();
        TestResets::resetAll();
        // Uninstalled before the object is destroyed, so the installed pointer never refers to a
        // dead clock.
        Clock::install(nullptr);
        clock.reset();
    }

    // One row per state, with the label, colour, lines and buttons its card must show. Colours are
    // written as alpha, red, green, blue, so the leading ff means opaque. Lines appear only for
    // keys that are there: the open row has an answer and no asked_text, so it gets the customer's
    // answer and the explanation but no interview line.
    void cards_data()
    {
        QTest::addColumn<QJsonObject>("contradiction");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("buttons");
        const QString red = "#ffbe222a", blue = "#ff1b56ca", amber = "#ffd79628", green = "#ff2a9d67",
                      grey = "#ff626a75";
        QTest::newRow("open") << item("1", "open", {{"answer", "Да"}}) << "ждёт решения" << red
                              << "Заказчик ответил: Да|В документе: объяснение 1"
                              << "fix-ai,edit,ask-customer,accept";
        // An answered contradiction can still be fixed, edited or accepted, but the customer is
        // not asked a second time.
        QTest::newRow("answered") << item("2", "answered", {{"asked_text", "Точно?"}, {"clarified", "Точно"}})
                                  << "заказчик уточнил — поправьте документ" << red
                                  << "В документе: объяснение 2|Вопрос в интервью: Точно?|Заказчик уточнил: Точно"
                                  << "fix-ai,edit,accept";
        QTest::newRow("fixing") << item("3", "fixing") << "ИИ правит документ…" << blue << "В документе: объяснение 3"
                                << "";
        QTest::newRow("asked") << item("4", "asked", {{"asked_text", "Когда?"}}) << "спросили заказчика — ждём ответа"
                               << amber << "В документе: объяснение 4|Вопрос в интервью: Когда?"
                               << "reopen";
        // The note and the name of who decided share one line, joined by a dash; the resolved row
        // below has a note without a name and ends after the note.
        QTest::newRow("accepted with who")
            << item("5", "accepted", {{"note", "верно"}, {"decided_by", "Аня"}}) << "документ прав — решил аналитик"
            << green << "В документе: объяснение 5|Почему документ прав: верно — Аня"
            << "reopen";
        QTest::newRow("resolved with note") << item("6", "resolved", {{"note", "снято"}}) << "снято новой версией"
                                            << green << "В документе: объяснение 6|Заметка: снято"
                                            << "";
        // A state the dialog does not know is shown as it came, in grey and without buttons, so
        // nobody can decide on a card whose meaning is unclear.
        QTest::newRow("unknown state") << item("7", "weird") << "weird" << grey << "В документе: объяснение 7"
                                       << "";
        // The null string makes item() leave the state out, and the card must then show an empty
        // label instead of vanishing.
        QTest::newRow("no state") << item("8", QString()) << "" << grey << "В документе: объяснение 8"
                                  << "";
        // The id is a JSON number here and the question is absent; the card must still appear with
        // all the buttons of an open one.
        QTest::newRow("numeric id") << QJsonObject{{"id", 9}, {"state", "open"}, {"explanation", "x"}} << "ждёт решения"
                                    << red << "В документе: x"
                                    << "fix-ai,edit,ask-customer,accept";
    }
    void cards()
    {
        QFETCH(QJsonObject, contradiction);
        QFETCH(QString, label);
        QFETCH(QString, color);
        QFETCH(QString, lines);
        QFETCH(QString, buttons);
        // The second entry is a plain string and must be skipped, which the card count of 1 below
        // confirms.
        service->answer("GET", kDoc + "/contradictions", 200, list(QJsonArray{contradiction, "not a map"}));
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        QCOMPARE(d->windowTitle(), QString("Противоречия ответам заказчика · BRD"));
        QCOMPARE(cards(d).size(), 1);
        QWidget *c = cards(d).first();
        auto *state = c->findChild<QLabel *>("contradictions.card.state");
        QCOMPARE(state->text(), label);
        QCOMPARE(state->property("color").toString(), color);
        // The this-> is needed because the fetched variables lines and buttons hide the helper
        // methods of the same names.
        QCOMPARE(this->lines(c), lines);
        QCOMPARE(this->buttons(c), buttons);
        // Only a resolved card carries a graphics effect; an accepted one, though also decided,
        // has none.
        QCOMPARE(c->graphicsEffect() != nullptr, contradiction.value("state") == "resolved");
        // With a single card the closing line depends on that card alone. Accepted does not count
        // as resolved here, so the accepted row expects the line to stay hidden.
        QCOMPARE(d->findChild<QLabel *>("contradictions.all-resolved")->isVisibleTo(d),
                 contradiction.value("state") == "resolved");
        QVERIFY(!d->findChild<QWidget *>("contradictions.none")->isVisibleTo(d));
    }

    void noneAndAllResolved()
    {
        // The first load gets the empty list and the click on refresh gets the second answer, so
        // both closing lines are seen in one dialog.
        service->answerSequence("GET", kDoc + "/contradictions",
                                {StandInAnswer::json(200, list({})),
                                 StandInAnswer::json(200, list({item("1", "resolved"), item("2", "resolved")}))});
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        QVERIFY(d->findChild<QLabel *>("contradictions.none")->isVisibleTo(d));
        // An empty list must not pass for "all resolved", although no item in it is unresolved.
        QVERIFY(!d->findChild<QLabel *>("contradictions.all-resolved")->isVisibleTo(d));
        d->findChild<QPushButton *>("contradictions.refresh")->click();
        QVERIFY(spinUntil([&] { return cards(d).size() == 2; }));
        QVERIFY(d->findChild<QLabel *>("contradictions.all-resolved")->isVisibleTo(d));
        QVERIFY(!d->findChild<QLabel *>("contradictions.none")->isVisibleTo(d));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // A refresh that brings different items is no change made by the user, so closing reports
        // none.
        QVERIFY(!opened->changed);
    }

    // Two still to decide: one fix of all, every such card busy meanwhile.
    void fixAllFromTwo()
    {
        // Open and answered items count as still to decide, the asked one does not, which gives
        // the 2 on the button.
        service->answer("GET", kDoc + "/contradictions", 200,
                        list({item("1", "open"), item("2", "answered"), item("3", "asked")}));
        // The 400 ms delay runs on the manual clock, so the request stays under way until the loop
        // below moves time on in steps of 100 ms. Without it the busy state could be over before
        // it is checked.
        service->answer(
            "POST", kDoc + "/contradictions-fix",
            StandInAnswer::json(200, list({item("1", "fixing"), item("2", "fixing"), item("3", "asked")}), 400));
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        auto *all = d->findChild<QPushButton *>("contradictions.fix-all");
        QVERIFY(all->isVisibleTo(d));
        QCOMPARE(all->text(), QString("Исправить все ИИ (2)"));
        all->click();
        // busy() holds "all" for the common fix, a contradiction's id for a single decision, and
        // is empty when nothing runs.
        QVERIFY(spinUntil([&] { return d->state()->load()->busy() == "all"; }));
        QVERIFY(card(d, "1")->findChild<QProgressBar *>("contradictions.card.busy"));
        QVERIFY(card(d, "2")->findChild<QProgressBar *>("contradictions.card.busy"));
        // The asked card is not part of the common fix, so it keeps its button, enabled, while the
        // others are busy.
        QCOMPARE(buttons(card(d, "3")), QString("reopen"));
        QVERIFY(!all->isEnabled());
        QVERIFY(spinUntil([&] {
            clock->advance(std::chrono::milliseconds(100)); // the service's delay runs on the clock
            return d->state()->load()->busy().isEmpty();
        }));
        // No local engine is set in this test, so the request tells the service to do the fix
        // itself.
        QCOMPARE(body(service->requestsTo("POST", kDoc + "/contradictions-fix").first()),
                 (QJsonObject{{"local", false}}));
        // Now fixing: the blue note instead of the button, AI fixes disabled.
        QVERIFY(d->findChild<QLabel *>("contradictions.fixing")->isVisibleTo(d));
        QVERIFY(!all->isVisibleTo(d));
        // Closes by the button instead of Escape; the change must be reported this way too.
        d->findChild<QPushButton *>("contradictions.done")->click();
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QVERIFY(opened->changed);
    }

    // One card under repair blocks the AI fix on all the others, while editing, asking and
    // accepting stay possible. Two cards could be fixed here, yet the button for all is hidden.
    void fixingDisablesAiFixes()
    {
        service->answer("GET", kDoc + "/contradictions", 200,
                        list({item("1", "fixing"), item("2", "open"), item("3", "answered")}));
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        QVERIFY(d->findChild<QLabel *>("contradictions.fixing")->isVisibleTo(d));
        QVERIFY(!d->findChild<QPushButton *>("contradictions.fix-all")->isVisibleTo(d));
        QCOMPARE(buttons(card(d, "2")), QString("fix-ai-off,edit,ask-customer,accept"));
        QCOMPARE(buttons(card(d, "3")), QString("fix-ai-off,edit,accept"));
        QCOMPARE(card(d, "2")->findChild<QPushButton *>("contradictions.fix-ai")->toolTip(),
                 QString("ИИ правит документ — дождитесь новой версии"));
        saveScreenshot(d->grab().toImage(), "contradictions-dialog");
    }

    // An empty prompt means that the button acts at once, and an empty sent object means that no
    // request may go out. The prompt column otherwise holds the object name of the dialog that
    // asks for a text.
    void decisions_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("typed"); // "-" cancels the prompt
        QTest::addColumn<QJsonObject>("sent");
        QTest::newRow("fix by the service") << "1"
                                            << "contradictions.fix-ai"
                                            << ""
                                            << "" << QJsonObject{{"action", "fix"}, {"note", ""}, {"text", ""}};
        QTest::newRow("accept with an empty note")
            << "1"
            << "contradictions.accept"
            << "contradiction-accept"
            << "" << QJsonObject{{"action", "accept"}, {"note", ""}, {"text", ""}};
        // The preset button fills the field with a ready sentence, and that sentence must arrive
        // as the note.
        QTest::newRow("accept with a preset")
            << "1"
            << "contradictions.accept"
            << "contradiction-accept"
            << "preset"
            << QJsonObject{{"action", "accept"}, {"note", "Заказчик уточнил устно — документ верен"}, {"text", ""}};
        QTest::newRow("accept cancelled") << "1"
                                          << "contradictions.accept"
                                          << "contradiction-accept"
                                          << "-" << QJsonObject{};
        // The spaces around the typed question are trimmed before sending, and the question
        // travels in text, whereas an accept's explanation travels in note.
        QTest::newRow("ask with its text")
            << "1"
            << "contradictions.ask-customer"
            << "contradiction-text"
            << "  Точно до мая?  " << QJsonObject{{"action", "ask"}, {"note", ""}, {"text", "Точно до мая?"}};
        // Uses card 4, the asked one, because an open card has no reopen button.
        QTest::newRow("reopen") << "4"
                                << "contradictions.reopen"
                                << ""
                                << "" << QJsonObject{{"action", "reopen"}, {"note", ""}, {"text", ""}};
    }
    // Clicks the row's button, goes through the prompt if there is one, then checks the busy mark,
    // the body sent and the reported change. The row with an empty sent object leaves early, after
    // proving that cancelling sends nothing.
    void decisions()
    {
        QFETCH(QString, id);
        QFETCH(QString, button);
        QFETCH(QString, prompt);
        QFETCH(QString, typed);
        QFETCH(QJsonObject, sent);
        service->answer("GET", kDoc + "/contradictions", 200,
                        list({item("1", "open", {{"suggested_question", "До мая?"}}), item("4", "asked")}));
        const QString path = kDoc + "/contradictions/" + id;
        // The same answer serves every row, whatever was decided: card 1 accepted, card 4 open.
        // The GET keeps saying that card 1 is open, so seeing it accepted later proves that the
        // dialog took the list from the post's answer.
        service->answer("POST", path, StandInAnswer::json(200, list({item("1", "accepted"), item("4", "open")}), 300));
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        card(d, id)->findChild<QPushButton *>(button)->click();
        if (!prompt.isEmpty()) {
            QDialog *p = openDialog(prompt);
            QVERIFY(p);
            auto *field = p->findChild<QPlainTextEdit *>("contradiction-text.field");
            auto *ok = p->findChild<QPushButton *>("contradiction-text.ok");
            if (prompt == "contradiction-text") {
                // The question prompt starts out with the item's suggested_question.
                QCOMPARE(field->toPlainText(), QString("До мая?"));
                field->clear();
                QVERIFY(!ok->isEnabled()); // an emptied question cannot be sent
            } else {
                // An explanation is optional, so accepting is possible with the field still empty.
                QVERIFY(ok->isEnabled());
            }
            // Live change: the list reloads while the prompt is open.
            awaitTask(d->state()->load()->load());
            // The prompt, its field and its button are used on after the reload, so a reload must
            // neither close nor replace the open prompt.
            if (typed == "-") {
                QVERIFY(answerDialog(prompt, "contradiction-text.cancel"));
            } else {
                if (typed == "preset")
                    p->findChild<QPushButton *>("contradiction-text.preset")->click();
                else
                    field->setPlainText(typed);
                ok->click();
            }
        }
        if (sent.isEmpty()) {
            QVERIFY(spinUntil([&] { return !openDialog(prompt, 0); }));
            // One more pass of the event loop gives a request sent by mistake the chance to appear
            // before the check.
            QCoreApplication::processEvents();
            QVERIFY(service->requestsTo("POST", path).isEmpty());
            QVERIFY(d->state()->load()->busy().isEmpty());
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY(spinUntil([&] { return opened->ended; }));
            QVERIFY(!opened->changed);
            return;
        }
        // Busy on that card only; the other's buttons stay.
        QVERIFY(spinUntil([&] { return d->state()->load()->busy() == id; }));
        QVERIFY(card(d, id)->findChild<QProgressBar *>("contradictions.card.busy"));
        QVERIFY(!card(d, id == "1" ? "4" : "1")->findChild<QProgressBar *>("contradictions.card.busy"));
        QVERIFY(spinUntil([&] {
            clock->advance(std::chrono::milliseconds(100)); // the service's delay runs on the clock
            return d->state()->load()->busy().isEmpty();
        }));
        QCOMPARE(body(service->requestsTo("POST", path).first()), sent);
        QCOMPARE(card(d, "1")->property("state").toString(), QString("accepted"));
        // The close mend: Escape after a decision still reports the change.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QVERIFY(opened->changed);
    }

    // A refused decision leaves things as they were: the detail of the 409 is shown as the error,
    // the card gets its buttons back enabled, and closing reports no change.
    void failedDecision()
    {
        service->answer("GET", kDoc + "/contradictions", 200, list({item("1", "open")}));
        service->answer("POST", kDoc + "/contradictions/1", 409, QJsonObject{{"detail", "Противоречие уже решено"}});
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        card(d, "1")->findChild<QPushButton *>("contradictions.fix-ai")->click();
        QVERIFY(spinUntil([&] { return !d->state()->load()->error().isEmpty(); }));
        QVERIFY(d->state()->load()->error().contains("Противоречие уже решено"));
        QVERIFY(d->findChild<QWidget *>("contradictions.error")->isVisibleTo(d));
        QCOMPARE(buttons(card(d, "1")), QString("fix-ai,edit,ask-customer,accept"));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QVERIFY(!opened->changed);
    }

    // An empty error means that the editor must open. A signed document is refused by its status,
    // an uploaded one because its text only mirrors a file, and an approved text document may
    // still be edited.
    void editByHand_data()
    {
        QTest::addColumn<QJsonObject>("fresh");
        QTest::addColumn<QString>("error");
        QTest::newRow("signed") << QJsonObject{{"id", "d1"}, {"status", "signed"}}
                                << "Документ подписан — подписанный текст не меняется. Исправление — запросом на "
                                   "изменение (правка заказчика) или «Документ прав» с пояснением.";
        QTest::newRow("uploaded file") << QJsonObject{{"id", "d1"},
                                                      {"status", "draft"},
                                                      {"file_name", "brd.pdf"},
                                                      {"mime_type", "application/pdf"}}
                                       << "Документ загружен файлом (brd.pdf) — его текст лишь показ файла. Исправьте "
                                          "файл и загрузите новую версию.";
        QTest::newRow("approved text opens the editor")
            << QJsonObject{{"id", "d1"}, {"status", "approved"}, {"version", 2}, {"content_md", "# A"}} << "";
    }
    void editByHand()
    {
        QFETCH(QJsonObject, fresh);
        QFETCH(QString, error);
        service->answer("GET", kDoc + "/contradictions", 200, list({item("1", "open")}));
        // The click on edit reads the document anew, and the refusal depends on this answer; the
        // entry given on opening holds nothing but a label.
        service->answer("GET", kDoc, 200, fresh);
        auto opened = open();
        ContradictionsDialog *d = opened->dialog;
        QVERIFY(spinUntil([&] { return listed(d); }));
        card(d, "1")->findChild<QPushButton *>("contradictions.edit")->click();
        if (!error.isEmpty()) {
            QVERIFY(spinUntil([&] { return !d->state()->load()->error().isEmpty(); }));
            QCOMPARE(d->state()->load()->error(), error);
            QVERIFY(!host->findChild<DocumentEditor *>());
            return;
        }
        DocumentEditor *editor = nullptr;
        // The lookup is part of the wait because the editor appears only after the document has
        // been read. It is searched for under the host, not under the dialog.
        QVERIFY(spinUntil([&] { return (editor = host->findChild<DocumentEditor *>()) != nullptr; }));
        // The editor reads again before it saves: still editable there.
        service->answer("GET", kDoc, 200, QJsonObject{{"id", "d1"}, {"status", "draft"}, {"version", 2}});
        service->answer("PATCH", kDoc, 200, QJsonObject{{"id", "d1"}, {"version", 3}});
        // Counted before the save, so that the reload shows up as exactly one more request.
        const int loads = int(service->requestsTo("GET", kDoc + "/contradictions").size());
        editor->editor()->setPlainText("# B");
        // Created before the click, or a signal sent early in the reload would be missed.
        QSignalSpy reloaded(d->state()->load(), &ContradictionsLoad::changed);
        editor->findChild<QPushButton *>("document-editor.save")->click();
        // The reload is read and shown before the dialog goes.
        QVERIFY(spinUntil([&] {
            return int(service->requestsTo("GET", kDoc + "/contradictions").size()) == loads + 1 && !reloaded.isEmpty();
        }));
        QCOMPARE(SnackBar::lastMessage(), QString("Сохранено — новую версию проверят, противоречие снимется само"));
        // The list still says open after the reload; the save alone makes the dialog count as
        // changed.
        QVERIFY(d->changed());
    }

    // The viewer's strip: after a decision and Escape the viewer reloads
    // and the strip goes.
    void viewerStripAfterEscape()
    {
        service->answer("GET", kDoc, 200,
                        QJsonObject{{"id", "d1"}, {"title", "BRD"}, {"status", "draft"}, {"content_md", "# A"}});
        // The three answers go, in order, to the viewer's first load, the dialog's own load and
        // the viewer's reload after the dialog has closed. Only the last one says accepted, so the
        // strip can go only if the viewer asked again.
        service->answerSequence("GET", kDoc + "/contradictions",
                                {StandInAnswer::json(200, list({item("1", "open")})),
                                 StandInAnswer::json(200, list({item("1", "open")})),
                                 StandInAnswer::json(200, list({item("1", "accepted")}))});
        service->answer("POST", kDoc + "/contradictions/1", 200, list({item("1", "accepted")}));
        auto *views = Ports::get<DocumentsViews>();
        DocumentRef ref;
        ref.projectId = "p1";
        ref.documentId = "d1";
        ref.canEdit = true;
        bool ended = false;
        [](DocumentsViews *v, QWidget *context, DocumentRef ref, bool *ended) -> QCoro::Task<void> {
            co_await v->showDocumentViewer(context, ref);
            *ended = true;
        }(views, host.get(), ref, &ended);
        auto *viewer = host->findChild<DocumentViewer *>();
        auto *strip = viewer->findChild<QWidget *>("document.contradictions.strip");
        QVERIFY(spinUntil([&] { return strip->isVisibleTo(viewer); }));
        viewer->findChild<QPushButton *>("document.contradictions")->click();
        ContradictionsDialog *d = nullptr;
        // The assignment inside the condition keeps the pointer for the lines below, and listed()
        // makes the wait last until the cards are there.
        QVERIFY(spinUntil([&] { return (d = host->findChild<ContradictionsDialog *>()) && listed(d); }));
        // No label was passed in this time, so the title must come from the document the viewer
        // has loaded.
        QCOMPARE(d->windowTitle(), QString("Противоречия ответам заказчика · BRD"));
        card(d, "1")->findChild<QPushButton *>("contradictions.accept")->click();
        QVERIFY(openDialog("contradiction-accept"));
        QVERIFY(answerDialog("contradiction-accept", "contradiction-text.ok"));
        // Waits until the decision has been answered; an Escape before that would close the dialog
        // with the request still under way.
        QVERIFY(spinUntil([&] { return d->changed(); }));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return !strip->isVisibleTo(viewer); }));
        QTest::keyClick(viewer, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return ended; }));
    }

    // Escape while the list is still on its way: its late answer, refused
    // or not, reaches nothing of the closed dialog.
    void closedWhileLoading_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 403;
        QTest::newRow("answered") << 200;
    }
    void closedWhileLoading()
    {
        QFETCH(int, status);
        // The answer is held for 1000 ms of manual time, so it cannot arrive before the test moves
        // the clock.
        service->answer(
            "GET", kDoc + "/contradictions",
            StandInAnswer::json(
                status, status == 200 ? list({item("1", "open")}) : QJsonObject{{"detail", "Нет доступа"}}, 1000));
        auto opened = open();
        // Turns null when the dialog is deleted, which makes the deletion itself something the
        // test can wait for.
        QPointer<ContradictionsDialog> d = opened->dialog;
        QVERIFY(d);
        // The request must have reached the service before Escape, otherwise there would be no
        // late answer to test.
        QVERIFY(service->waitForRequests(1));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended && !d; }));
        clock->advance(std::chrono::milliseconds(1000));
        // Waits until the late answer has been handled on the client side; a handler still
        // reaching for the deleted dialog would show itself here.
        QVERIFY(waitForApiReplies());
        QVERIFY(!opened->changed);
    }
};

QTEST_MAIN(TestContradictionsDialog)
#include "tst_contradictions_dialog.moc"
