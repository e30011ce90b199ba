// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/prototype/mockup_editor_state.h"
#include "services/prototype/ordered_json.h"
#include "services/prototype/ui_catalog.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QCborArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString docPath = QStringLiteral("/api/projects/p1/mockups/m1/document");
// Takes the report that the mockup was edited. The tests count these requests to show that one
// editor sends it once.
const QString eventPath = QStringLiteral("/api/projects/p1/app-events");

// The catalog decides what may hold children: card and row are containers, the other three are
// leaves. "page" is not listed, so a root has to accept children without the catalog's help.
QJsonObject kit()
{
    const auto c = [](const char *type, bool container, const QJsonArray &props = {}) {
        return QJsonObject{
            {"type", type}, {"group", "layout"}, {"title", type}, {"container", container}, {"props", props}};
    };
    // Carries fixed ids and one button without any. Adding this template twice therefore repeats
    // ids that must then be made unique.
    const QJsonObject loginScreen{
        {"id", "login"},
        {"title", "Вход"},
        {"platform", "ios"},
        {"root",
         QJsonObject{
             {"id", "page-login"},
             {"type", "page"},
             {"children", QJsonArray{QJsonObject{{"id", "t-1"}, {"type", "text"}}, QJsonObject{{"type", "button"}}}}}}};
    return QJsonObject{
        {"components",
         QJsonArray{c("card", true, {QJsonObject{{"key", "title"}, {"type", "text"}, {"default", "Карточка"}}}),
                    c("row", true), c("text", false), c("button", false), c("header", false)}},
        {"groups", QJsonArray{QJsonObject{{"key", "layout"}, {"title", "Раскладка"}}}},
        {"templates", QJsonArray{QJsonObject{{"title", "Вход"}, {"hint", "Почта"}, {"screen", loginScreen}}}},
    };
}

// Two screens: "home" (a card holding a text, a button to "cart", a header
// whose second menu item leads to "cart") and "cart".
QJsonObject document()
{
    // Single quotes stand for double ones.
    QByteArray text
        = "{'title':'Магазин','screens':["
          "      {'id':'home','title':'Главная','platform':'web','root':{'id':'page-home','type':'page','children':["
          "        {'id':'card-1','type':'card','children':[{'id':'text-1','type':'text','props':{'text':'Привет'}}]},"
          "        {'id':'button-1','type':'button','props':{'label':'Купить'},'action':{'goto':'cart'}},"
          "        "
          "{'id':'header-1','type':'header','props':{'items':['Главная','Корзина'],'links':['home','cart']}}]}},"
          "      {'id':'cart','title':'Корзина','platform':'web','root':{'id':'page-cart','type':'page','children':["
          "        {'id':'text-2','type':'text'}]}}]}";
    // Replaces every single quote, so the texts above can't contain an apostrophe.
    text.replace('\'', '"');
    // A slip in the text would give an empty object here instead of an error, and the tests would
    // then start without screens.
    return QJsonDocument::fromJson(text).object();
}

// Gives the order of the direct children as plain ids, so that positions can be compared; deeper
// nodes are not included.
QStringList childIds(const MockupNode *node)
{
    QStringList out;
    for (const auto &c : node->children)
        out.append(c->id);
    return out;
}

// Every id of the document, with repeats.
QStringList allIds(const MockupDoc &doc)
{
    QStringList out;
    // A std::function, because the lambda calls itself and needs a name that it can capture.
    std::function<void(const MockupNode &)> walk = [&](const MockupNode &n) {
        out.append(n.id);
        for (const auto &c : n.children)
            walk(*c);
    };
    for (const auto &s : doc.screens)
        walk(*s->root);
    return out;
}

// The type has to be one that kit() lists, and init() must have applied the catalog: the lookup
// result is dereferenced directly.
const ComponentSpec &spec(const QString &type)
{
    return *UiCatalog::instance()->spec(type);
}

} // namespace

// Both helpers are rebuilt for each test, so request counts start at zero and a timer left by one
// test can't fire in the next.
class TestMockupEditorState : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<ManualClock> _clock;

    // Unwraps the "document" object from the body of each recorded PATCH. Refused saves are
    // included too, since the list shows what was sent and not what was accepted.
    QList<QJsonObject> sentDocuments() const
    {
        QList<QJsonObject> out;
        for (const RecordedRequest &r : _service->requestsTo("PATCH", docPath))
            out.append(QJsonDocument::fromJson(r.body).object().value("document").toObject());
        return out;
    }

private slots:
    // Sends Qt's standard paths to test locations, so that a run doesn't touch the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Clears what earlier tests left in global objects, before the new clock, endpoint and
        // catalog are put in place.
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The address is read after start(), when the service is listening.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _service->answer("PATCH", docPath, 200, QJsonObject{{"ok", true}});
        _service->answer("POST", eventPath, 200, QJsonObject{});
        // The catalog is one shared instance, so it is filled again for each test; spec() and the
        // container checks rely on it.
        QVERIFY(UiCatalog::instance()->apply(kit()));
    }
    void cleanup()
    {
        _service.reset();
        _clock.reset();
    }

    // Each keystroke is an undo step of its own, but saving waits for a pause in the typing.
    void keystrokesMakeStepsAndOneSave()
    {
        MockupEditorState state("p1", "m1", document());
        QCOMPARE(state.screenId(), QString("home"));
        QString typed;
        for (int i = 0; i < 10; ++i) {
            // Adding i walks through the Cyrillic letters from "а" to "й", which gives the
            // ten-letter text looked for below.
            typed += QChar(u'а' + i);
            QVERIFY(state.setProp("text-1", "text", typed));
            // Ten pauses of 300 ms make 3 seconds without a save, so each edit must restart the
            // delay.
            _clock->advance(std::chrono::milliseconds(300));
        }
        QCOMPARE(state.undoCount(), 10);
        QVERIFY(state.dirty());
        QCOMPARE(state.statusText(), QString("есть несохранённые правки"));
        QVERIFY(_service->requestsTo("PATCH", docPath).isEmpty());
        // With the 300 ms after the last keystroke this makes 999 ms, one short of the delay. The
        // next millisecond starts the save.
        _clock->advance(std::chrono::milliseconds(699));
        QVERIFY(_service->requestsTo("PATCH", docPath).isEmpty());
        _clock->advance(std::chrono::milliseconds(1));
        QVERIFY(spinUntil([&] { return !state.saving(); }));
        QCOMPARE(sentDocuments().size(), 1);
        QVERIFY(QJsonDocument(sentDocuments().first()).toJson().contains("абвгдежзий"));
        QVERIFY(!state.dirty());
        QCOMPARE(state.statusText(), QString("сохранено"));
        // Waits for the document and the report of the edit, which is a separate request.
        QVERIFY(_service->waitForRequests(2));
        QCOMPARE(_service->requestsTo("POST", eventPath).size(), 1);
        QVERIFY(_service->requestsTo("POST", eventPath).first().body.contains("app.mockup.edit"));

        // A second save reports no second app event.
        QVERIFY(state.setProp("text-1", "text", "ещё"));
        state.save();
        QVERIFY(spinUntil([&] { return !state.saving(); }));
        QCOMPARE(sentDocuments().size(), 2);
        QCOMPARE(_service->requestsTo("POST", eventPath).size(), 1);
    }

    // The first of 51 edits pushes the original text onto the history and the last pushes it out
    // again. Fifty undos therefore end at "1", the result of the first edit, and not at "Привет".
    void undoKeepsFiftySteps()
    {
        MockupEditorState state("p1", "m1", document());
        for (int i = 1; i <= 51; ++i)
            QVERIFY(state.setProp("text-1", "text", QString::number(i)));
        QCOMPARE(state.undoCount(), 50);
        for (int i = 0; i < 50; ++i)
            state.undoLast();
        QCOMPARE(state.undoCount(), 0);
        QCOMPARE(state.doc().locate("text-1")->node->text("text"), QString("1"));
        state.undoLast(); // nothing left: no change
        QCOMPARE(state.doc().locate("text-1")->node->text("text"), QString("1"));
    }

    void saveOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<QString>("status_text");
        QTest::addColumn<QString>("strip");
        // A refused save leaves the edits marked as unsaved and shows the service's own
        // explanation.
        QTest::newRow("refused") << 500 << QJsonObject{{"detail", "Сервис недоступен"}} << true
                                 << "есть несохранённые правки"
                                 << "Сервис недоступен";
        // Problems that come with status 200 don't undo the save: the document counts as saved,
        // and the messages are joined with "; " for display.
        QTest::newRow("two problems") << 200 << QJsonObject{{"problems", QJsonArray{"нет кнопки", "пустой экран"}}}
                                      << false << "сохранено"
                                      << "нет кнопки; пустой экран";
        QTest::newRow("accepted") << 200 << QJsonObject{} << false << "сохранено"
                                  << "";
    }
    void saveOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, dirty);
        QFETCH(QString, status_text);
        QFETCH(QString, strip);
        // Drops the answers set in init(), so that the row's status and body apply.
        _service->clearAnswers();
        _service->answer("PATCH", docPath, status, answer);
        _service->answer("POST", eventPath, 200, QJsonObject{});
        MockupEditorState state("p1", "m1", document());
        QVERIFY(state.setProp("text-1", "text", "x"));
        _clock->advance(MockupEditorState::saveDelay);
        QVERIFY(spinUntil([&] { return !state.saving(); }));
        QCOMPARE(state.dirty(), dirty);
        QCOMPARE(state.statusText(), status_text);
        if (strip.isEmpty())
            QVERIFY(state.error().isEmpty());
        else
            QVERIFY2(state.error().contains(strip), qPrintable(state.error()));
        // No automatic retry after a refusal.
        _clock->advance(std::chrono::seconds(5));
        QCOMPARE(sentDocuments().size(), 1);
    }

    // A save covers the document as it was sent. An edit made while the answer is on its way must
    // keep the state dirty and start another save.
    void editDuringSaveStaysDirty()
    {
        _service->clearAnswers();
        // The last argument holds the answer back, which leaves time for an edit while the save is
        // in flight.
        _service->answer("PATCH", docPath, 200, QJsonObject{}, 500);
        MockupEditorState state("p1", "m1", document());
        QVERIFY(state.setProp("text-1", "text", "первое"));
        _clock->advance(MockupEditorState::saveDelay);
        QVERIFY(state.saving());
        // Waits until the first document has arrived, so the second edit can't end up in it.
        QVERIFY(_service->waitForRequests(1));
        QVERIFY(state.setProp("text-1", "text", "второе"));
        state.save(); // a save is in flight: nothing more goes out
        // The clock has to move inside the loop: the held-back answer won't come while it stands
        // still.
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(100));
            return !state.saving();
        }));
        QVERIFY(state.dirty());
        QVERIFY(QJsonDocument(sentDocuments().first()).toJson().contains("первое"));
        // The later edit goes out with the next save.
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(100));
            // Both conditions are needed: the second document may have arrived while its answer is
            // still due.
            return sentDocuments().size() == 2 && !state.saving();
        }));
        QVERIFY(QJsonDocument(sentDocuments().at(1)).toJson().contains("второе"));
        QVERIFY(!state.dirty());
    }

    // The number of sends follows from what is still unsent on closing. A save in flight that
    // already holds the latest edit is not repeated, while a newer edit needs a second one.
    void closingSendsUnsentEdits_data()
    {
        QTest::addColumn<bool>("inFlight");
        QTest::addColumn<bool>("editAfter");
        QTest::addColumn<int>("sends");
        QTest::newRow("pending timer") << false << false << 1;
        QTest::newRow("save in flight, nothing newer") << true << false << 1;
        QTest::newRow("save in flight, newer edit") << true << true << 2;
    }
    void closingSendsUnsentEdits()
    {
        QFETCH(bool, inFlight);
        QFETCH(bool, editAfter);
        QFETCH(int, sends);
        _service->clearAnswers();
        _service->answer("PATCH", docPath, 200, QJsonObject{}, 200);
        _service->answer("POST", eventPath, 200, QJsonObject{});
        {
            // Lives in the inner block, so the closing brace destroys the editor. That is the
            // closing under test, with a save pending or in flight.
            MockupEditorState state("p1", "m1", document());
            QVERIFY(state.setProp("text-1", "text", "до"));
            if (inFlight) {
                _clock->advance(MockupEditorState::saveDelay);
                QVERIFY(_service->waitForRequests(1));
            }
            if (editAfter)
                QVERIFY(state.setProp("text-1", "text", "после"));
        }
        // The editor is gone, so the service's record is the only evidence. The report of the edit
        // must come through as well.
        QVERIFY(spinUntil([&] {
            _clock->advance(std::chrono::milliseconds(50));
            return sentDocuments().size() == sends && _service->requestsTo("POST", eventPath).size() == 1;
        }));
        // Goes well past the save delay to show that no leftover timer sends the document again.
        _clock->advance(std::chrono::seconds(3));
        QCOMPARE(sentDocuments().size(), sends);
        QVERIFY(QJsonDocument(sentDocuments().last()).toJson().contains(editAfter ? "после" : "до"));
        QCOMPARE(_service->requestsTo("POST", eventPath).size(), 1);
    }

    // One column serves two checks: after a refusal the open editor stays dirty and the exit
    // reports a failure; after an accepted save neither is so.
    void quittingSendsUnsentEdits_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("failed");
        QTest::newRow("accepted") << 200 << false;
        QTest::newRow("refused") << 500 << true;
    }
    void quittingSendsUnsentEdits()
    {
        QFETCH(int, status);
        QFETCH(bool, failed);
        _service->clearAnswers();
        _service->answer("PATCH", docPath, status, QJsonObject{}, 100);
        _service->answer("POST", eventPath, 200, QJsonObject{});
        // Quitting has to wait for two kinds of unsent edits: those of an editor that is still
        // open and those of one closed just before.
        MockupEditorState open("p1", "m1", document());
        QVERIFY(open.setProp("text-1", "text", "открыт"));
        {
            MockupEditorState closed("p1", "m1", document());
            // text-2 is on the "cart" screen while "home" is shown: a prop is set by id wherever
            // the node is.
            QVERIFY(closed.setProp("text-2", "text", "закрыт"));
        }
        // The answers are held back, so the exit can finish only if the clock keeps ticking while
        // it is awaited.
        awaitTicking(ExitGuard::instance()->finishExit(), *_clock, std::chrono::milliseconds(50));
        QCOMPARE(sentDocuments().size(), 2);
        QCOMPARE(open.dirty(), failed);
        QCOMPARE(ExitGuard::instance()->exitFailures().join("\n").contains("Правки прототипа"), failed);
    }

    void closingCleanSendsNothing()
    {
        {
            MockupEditorState state("p1", "m1", document());
            // Selecting a node is not an edit and must leave nothing to save.
            state.select("text-1");
        }
        // Two seconds exceed the save delay, and processing events lets a wrongly queued request
        // go out before the check.
        _clock->advance(std::chrono::seconds(2));
        QCoreApplication::processEvents();
        QVERIFY(_service->requests().isEmpty());
    }

    // Deleting a screen must not leave transitions that lead to it, whether they are a node's
    // action or a menu's links.
    void deleteScreenClearsTransitions()
    {
        MockupEditorState state("p1", "m1", document());
        state.setScreen("cart");
        QVERIFY(state.deleteScreen());
        QCOMPARE(state.screenId(), QString("home"));
        QCOMPARE(state.doc().screens.size(), size_t(1));
        QVERIFY(state.doc().locate("button-1")->node->gotoTarget.isEmpty());
        // The link is blanked, not removed. Links match items by position, so dropping an entry
        // would shift the ones after it.
        QCOMPARE(state.doc().locate("header-1")->node->items("links"), QStringList({"home", ""}));
        // The last screen stays.
        QVERIFY(!state.deleteScreen());
        // Deletion and the clearing of transitions form one undo step, and the refused second
        // attempt adds none.
        QCOMPARE(state.undoCount(), 1);
        state.undoLast();
        QCOMPARE(state.doc().screens.size(), size_t(2));
    }

    // The index is the final position, counted after the dragged node has been taken out of its
    // old place. A container takes the node as its last child; a leaf gets it as its next sibling.
    void drop_data()
    {
        QTest::addColumn<bool>("catalog");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("index");
        QTest::newRow("onto itself") << false << "card-1"
                                     << "card-1" << false << "" << 0;
        // Accepting this would hang the card below its own child and cut both off from the page.
        QTest::newRow("onto its descendant") << false << "card-1"
                                             << "text-1" << false << "" << 0;
        QTest::newRow("a root") << false << "page-home"
                                << "text-2" << false << "" << 0;
        QTest::newRow("unknown target") << false << "text-1"
                                        << "nope" << false << "" << 0;
        QTest::newRow("into a container") << false << "button-1"
                                          << "card-1" << true << "card-1" << 1;
        // Without card-1, button-1 moves up from 1 to 0, so the place after it is 1 and not 2.
        QTest::newRow("after a later sibling") << false << "card-1"
                                               << "button-1" << true << "page-home" << 1;
        // Taking out header-1 at 2 leaves button-1 at 1, so the place after it is 2.
        QTest::newRow("after an earlier sibling") << false << "header-1"
                                                  << "button-1" << true << "page-home" << 2;
        // text-2 is a leaf, so the node lands beside it in page-cart and changes screens.
        QTest::newRow("to another screen") << false << "text-1"
                                           << "text-2" << true << "page-cart" << 1;
        QTest::newRow("onto a root") << false << "text-1"
                                     << "page-cart" << true << "page-cart" << 1;
        QTest::newRow("catalog entry onto a leaf") << true << "text"
                                                   << "text-1" << true << "card-1" << 1;
        // page-home has three children, at 0 to 2, so a new one goes to 3.
        QTest::newRow("catalog entry onto a root") << true << "text"
                                                   << "page-home" << true << "page-home" << 3;
    }
    void drop()
    {
        QFETCH(bool, catalog);
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        QFETCH(QString, parent);
        QFETCH(int, index);
        MockupEditorState state("p1", "m1", document());
        const MockupDrag drag{catalog ? MockupDrag::Kind::Catalog : MockupDrag::Kind::Node, dragged};
        // The place is worked out without changing the document, as needed to show a drop in
        // advance. The real drop below must then agree with it.
        const MockupDropPlace place
            = mockupDropPlace(state.doc(), drag, target, [&](const QString &t) { return state.isContainer(t); });
        QCOMPARE(place.accepted, accepted);
        if (!accepted) {
            if (!catalog)
                QVERIFY(!state.dropNode(dragged, target));
            QCOMPARE(state.undoCount(), 0);
            return;
        }
        // Read before the drop, since the place points into the document that is about to change.
        QCOMPARE(place.parent->id, parent);
        QCOMPARE(place.index, index);
        const bool done = catalog ? state.dropNew(spec(dragged), target) : state.dropNode(dragged, target);
        QVERIFY(done);
        const MockupNode *p = state.doc().locate(parent)->node;
        // A new node gets its id during the drop, so it is found through the selection; a moved
        // node keeps its id.
        const QString landed = catalog ? state.selectedId() : dragged;
        QCOMPARE(childIds(p).indexOf(landed), index);
    }

    // A move that changes nothing must not use up an undo step.
    void moveAtTheEndsAddsNoStep()
    {
        MockupEditorState state("p1", "m1", document());
        QVERIFY(!state.move("card-1", -1));
        QVERIFY(!state.move("header-1", +1));
        // A root has no siblings to change places with.
        QVERIFY(!state.move("page-home", +1));
        QCOMPARE(state.undoCount(), 0);
        QVERIFY(state.move("card-1", +1));
        QCOMPARE(childIds(state.doc().screens[0]->root.get()), QStringList({"button-1", "card-1", "header-1"}));
        QVERIFY(!state.dirty() || state.undoCount() == 1);
    }

    void rootsStay()
    {
        MockupEditorState state("p1", "m1", document());
        QVERIFY(!state.duplicate("page-home"));
        QVERIFY(!state.remove("page-home"));
        QVERIFY(!state.wrapIn("page-home", "card"));
        // The node itself could be wrapped, but the catalog doesn't know the wrapper's type.
        QVERIFY(!state.wrapIn("text-1", "nothing-such"));
        QCOMPARE(state.undoCount(), 0);
    }

    // The selection decides where a new node goes, and each addition selects the node it made. The
    // test therefore selects again before each further step.
    void insertionFollowsSelection()
    {
        MockupEditorState state("p1", "m1", document());
        QVERIFY(state.add(spec("text"))); // nothing selected: the root
        QCOMPARE(childIds(state.doc().screens[0]->root.get()).last(), state.selectedId());
        state.select("text-1"); // a leaf: its parent's last child
        QVERIFY(state.add(spec("button")));
        QCOMPARE(childIds(state.doc().locate("card-1")->node).last(), state.selectedId());
        // The catalog gives button no props, so nothing is filled in. The card added below gets
        // its title from the default in kit().
        QCOMPARE(state.selected()->text("title"), QString());
        state.select("card-1"); // a container: inside it
        QVERIFY(state.add(spec("card")));
        QCOMPARE(state.selected()->text("title"), QString("Карточка"));
        QCOMPARE(childIds(state.doc().locate("card-1")->node).last(), state.selectedId());
        // The wrapper takes the place of the wrapped node, here the first in card-1, and becomes
        // the selection.
        QVERIFY(state.wrapIn("text-1", "row"));
        const MockupNode *row = state.selected();
        QCOMPARE(row->type, QString("row"));
        QCOMPARE(childIds(row), QStringList({"text-1"}));
        QCOMPARE(childIds(state.doc().locate("card-1")->node).first(), row->id);
    }

    // Ids are checked across the whole document, because locate() returns the first match and
    // would never reach a node with a repeated id.
    void idsStayUnique()
    {
        MockupEditorState state("p1", "m1", document());
        // One fixed clock time: the formed ids repeat without the mend.
        for (int i = 0; i < 3; ++i) {
            // Copies a subtree, so both the card and the text inside need new ids.
            QVERIFY(state.duplicate("card-1"));
            QVERIFY(state.add(spec("text")));
        }
        const TemplateSpec login = UiCatalog::instance()->templates().first();
        QVERIFY(state.addScreen(&login));
        // The same template again: its page-login and t-1 are already taken by the first addition.
        QVERIFY(state.addScreen(&login));
        state.setScreen("cart");
        QVERIFY(state.deleteScreen());
        QVERIFY(state.addScreen());
        const QStringList ids = allIds(state.doc());
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        QStringList screenIds;
        for (const auto &s : state.doc().screens)
            screenIds.append(s->id);
        // Without "cart" three screens remain, so counting alone would give screen-4 again. That
        // id is taken, and the new screen becomes screen-5.
        QCOMPARE(screenIds, QStringList({"home", "screen-3", "screen-4", "screen-5"}));
        // The duplicate's props are its own.
        QVERIFY(state.setProp("text-1", "text", "изменён"));
        // Counts the texts in the three copies of card-1. They must still read "Привет" after the
        // original is changed, which shows that the copies don't share its props.
        int unchanged = 0;
        for (const QString &id : ids)
            if (id.startsWith("text-") && id != "text-1" && state.doc().locate(id)->node->text("text") == "Привет")
                ++unchanged;
        QCOMPARE(unchanged, 3);
        // The template keeps its own ids.
        QCOMPARE(UiCatalog::instance()->templates().first().screen.value("root").toObject().value("id").toString(),
                 QString("page-login"));
    }

    // A new screen takes over the platform already in use, and "web" if there is no screen to take
    // it from.
    void blankScreen_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("platform");
        QTest::newRow("no screens") << true << "web";
        QTest::newRow("after ios") << false << "ios";
    }
    void blankScreen()
    {
        QFETCH(bool, empty);
        QFETCH(QString, platform);
        QJsonObject start = empty ? QJsonObject{} : document();
        if (!empty) {
            QJsonArray screens = start.value("screens").toArray();
            // The first screen is the one shown on opening, so its platform is the one the new
            // screen should follow.
            QJsonObject first = screens.at(0).toObject();
            first.insert("platform", "ios");
            screens.replace(0, first);
            start.insert("screens", screens);
        }
        MockupEditorState state("p1", "m1", start);
        // With no screen, every edit that needs one is refused, and none of them may crash.
        if (empty) {
            QVERIFY(!state.add(spec("text")));
            QVERIFY(!state.renameScreen("Имя"));
            QVERIFY(!state.deleteScreen());
        }
        QVERIFY(state.addScreen());
        const MockupScreen *made = state.screen();
        QVERIFY(made);
        // The number is one above the count of screens: 0 gives screen-1, and the two of the shop
        // document give screen-3.
        QCOMPARE(made->id, empty ? QString("screen-1") : QString("screen-3"));
        QCOMPARE(made->title, QString("Новый экран"));
        QCOMPARE(made->platform, platform);
        QCOMPARE(made->root->id, "page-" + made->id);
        // Blanks around the title are trimmed. The same title again is no change and is refused.
        QVERIFY(state.renameScreen("  Оплата "));
        QCOMPARE(state.screen()->title, QString("Оплата"));
        QVERIFY(!state.renameScreen("Оплата"));
        // Undo of the addition leaves a current id naming no screen.
        state.undoLast();
        // The first undo takes back the renaming, the second the addition. The state doesn't
        // switch to another screen by itself, so screen() gives null even where "home" and "cart"
        // exist.
        state.undoLast();
        QVERIFY(!state.screen());
        QVERIFY(!state.add(spec("text")));
    }

    // Links go with menu items by position, and the list may be shorter than the items.
    void linksPadToItems()
    {
        MockupEditorState state("p1", "m1", document());
        QVERIFY(state.setProp("header-1", "items", QCborArray{"a", "b", "c"}));
        QVERIFY(state.setProp("header-1", "links", QCborArray{"cart"}));
        // Items 0 to 2 exist but just one link. Setting link 2 fills position 1 with an empty
        // text, giving "cart", "", "home". Index 3 has no item and is refused.
        QVERIFY(state.setLink("header-1", 2, "home"));
        QCOMPARE(state.doc().locate("header-1")->node->items("links"), QStringList({"cart", "", "home"}));
        QVERIFY(!state.setLink("header-1", 3, "home"));
        QVERIFY(state.setGoto("text-1", "cart"));
        QCOMPARE(state.doc().locate("text-1")->node->gotoTarget, QString("cart"));
    }

    // Each edit is announced at once through changed, while the costlier redraw is gathered into
    // one signal. After 25 ms, 5 ms past the last edit, it is still held back; at 35 ms it has
    // come exactly once.
    void canvasRedrawIsCoalesced()
    {
        MockupEditorState state("p1", "m1", document());
        QSignalSpy canvas(&state, &MockupEditorState::canvasDue);
        QSignalSpy changed(&state, &MockupEditorState::changed);
        for (int i = 0; i < 5; ++i) {
            QVERIFY(state.setProp("text-1", "text", QString::number(i)));
            _clock->advance(std::chrono::milliseconds(5));
        }
        QCOMPARE(changed.size(), 5);
        QCOMPARE(canvas.size(), 0);
        _clock->advance(std::chrono::milliseconds(10));
        QCOMPARE(canvas.size(), 1);
    }

    // One row tests recursion and nesting, the other the cost of many siblings.
    void deepAndLargeDocuments_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("breadth");
        // Each card adds an object and an array, so 480 cards nest 960 levels in the JSON text,
        // besides the few around them.
        QTest::newRow("480 levels") << 480 << 1;
        QTest::newRow("5,000 nodes") << 1 << 5000;
    }
    void deepAndLargeDocuments()
    {
        QFETCH(int, depth);
        QFETCH(int, breadth);
        // Cards nested `depth` deep, the innermost holding `breadth` texts.
        QByteArray text = "{\"screens\":[{\"id\":\"s\",\"root\":{\"id\":\"page-s\",\"type\":\"page\",\"children\":[";
        for (int i = 0; i < depth; ++i)
            text += "{\"id\":\"c" + QByteArray::number(i) + "\",\"type\":\"card\",\"children\":[";
        for (int i = 0; i < breadth; ++i)
            text += (i ? "," : "") + QByteArray("{\"id\":\"t") + QByteArray::number(i) + "\",\"type\":\"text\"}";
        for (int i = 0; i < depth; ++i)
            text += "]}";
        text += "]}}]}";
        MockupEditorState state("p1", "m1", QJsonDocument::fromJson(text).object());
        QVERIFY2(state.loadError().isEmpty(), qPrintable(state.loadError()));
        QVERIFY(state.duplicate("c0"));
        QVERIFY(state.dropNode("t0", "page-s"));
        // The target is the innermost card: c479 in the deep row, and c0 itself in the wide one,
        // where depth is 1. Either would put the card inside itself.
        QVERIFY(!state.dropNode("c0", QStringLiteral("c%1").arg(depth - 1)));
        QVERIFY(state.setProp("t0", "text", "x"));
        // Takes back just the prop; the copy and the move stay for the counts below.
        state.undoLast();
        const QStringList ids = allIds(state.doc());
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        // Duplicating c0 doubles its cards and texts, moving t0 changes no count, and the root
        // adds one: 2 * (480 + 1) + 1 = 963, and 2 * (1 + 5000) + 1 = 10003.
        QCOMPARE(ids.size(), 2 * (depth + breadth) + 1);
        state.save();
        QVERIFY(spinUntil([&] { return !state.saving(); }));
        QVERIFY2(state.error().isEmpty(), qPrintable(state.error()));
        QCOMPARE(sentDocuments().size(), 1);
    }

    // The written text is the document's map written in order, whatever it holds.
    void writtenTextIsTheMap_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("shop") << QJsonDocument(document()).toJson();
        QTest::newRow("empty") << QByteArray("{}");
        QTest::newRow("screen without children")
            << QByteArray("{\"title\":\"a\\\"b\",\"screens\":[{\"id\":\"s\",\"root\":{\"type\":\"page\"}}]}");
        // Puts each kind of JSON value into props, together with a control character, a quote and
        // a backslash, where two writers could most easily differ.
        QTest::newRow("escapes and kinds")
            << QByteArray("{\"screens\":[{\"id\":\"s\\n\\t\\u0001\",\"root\":{\"id\":\"p\",\"type\":\"page\",\"props\":"
                          "{\"z\":1.5,\"a\":[1,\"x\",null,true,{\"k\":{}}],\"e\":[],\"q\":\"\\\\ \\\"\"},\"children\":["
                          "{\"type\":\"text\",\"action\":{\"goto\":\"s\"},\"children\":[{\"type\":\"x\"}]}]}}]}");
    }
    // The document can be written directly or through its CBOR map. Both ways must give the same
    // bytes, compact and indented, so a change to one has to be made in the other.
    void writtenTextIsTheMap()
    {
        QFETCH(QByteArray, text);
        const MockupDoc doc = MockupDoc::parse(text);
        for (const bool indented : {false, true})
            QCOMPARE(doc.toJsonText(indented), OrderedJson::write(doc.toCbor(), indented));
    }

    // A document that can't be read must not throw out of the constructor. The editor opens
    // without screens and keeps the reason in loadError().
    void badDocumentOpensEmpty()
    {
        MockupEditorState state("p1", "m1", QJsonObject{{"screens", "nope"}});
        QVERIFY(!state.loadError().isEmpty());
        QVERIFY(state.doc().screens.empty());
        QVERIFY(state.screenId().isEmpty());
    }
};

// QCoreApplication supplies the event loop that the requests and their answers need, without a
// display.
QTEST_GUILESS_MAIN(TestMockupEditorState)
#include "tst_mockup_editor_state.moc"
