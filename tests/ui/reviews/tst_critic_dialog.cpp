// The critic dialog opened as a user opens it, from the express brief's
// critic card, against the loopback service: loading and the reloads that
// follow the service (events, the poll while the critic works, a late
// older answer), the scroll to the focus, the edit rights, every way of
// closing, the findings with their decisions and fix requests (the AI
// rounds' limit), the proposal, the fix check and the next step.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/offscreen_screens.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/error_notice.h"
#include "ui/critic/critic_card.h"
#include "ui/express/express_audit_critic.h"
#include "ui/ports/reviews_views.h"
#include "ui/reviews/critic_dialog.h"
#include "ui/reviews/reviews_area.h"
#include "ui/wizard/wizard_screen.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

// The dialog's one read, counted by gets(). The wizard test opens document d2 and prepares its own
// path.
const QString detailPath = QStringLiteral("/api/projects/p1/critic/documents/d1");

// Fixtures are written with single quotes.
QJsonObject obj(QString json)
{
    // Every apostrophe becomes a double quote, so a fixture text cannot hold an apostrophe of its
    // own. The string is taken by value because replace() changes it in place.
    return json_literal::obj(json.replace('\'', '"').toUtf8());
}

// Whole texts of visible labels; button texts are not among them. contains() on the result
// therefore matches a complete label, not a part of one, which is why some tests join the list
// first and search the joined text.
QStringList shownTexts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Object names repeat in this dialog, "critic.select" for example sits in more than one finding's
// card, so a search by name can give several widgets. Hidden ones are left out, judged from root,
// which need not be on screen itself.
template<typename T = QWidget>
QList<T *> shownAll(QWidget *root, const QString &name)
{
    QList<T *> out;
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            out << w;
    return out;
}

// The first visible match, or null. A null does not tell a missing widget from a hidden one; a
// test that cares about the difference uses findChild() and isVisibleTo(), as
// failedCheckShownOnce() does.
template<typename T = QWidget>
T *shown(QWidget *root, const QString &name)
{
    const QList<T *> all = shownAll<T>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// Sorted, so the expected lists in the data rows have to be in alphabetical order too,
// "critic.ask" before "critic.keep". Buttons nested deeper in the card are counted as well.
QStringList buttonsOf(QWidget *card)
{
    QStringList out;
    for (QPushButton *b : card->findChildren<QPushButton *>())
        if (b->isVisibleTo(card))
            out << b->objectName();
    out.sort();
    return out;
}

// All cards carry the name "critic.finding"; the findingId property tells them apart. Visibility
// is not checked, so callers that need a shown card ask for it themselves.
QWidget *findingCard(QWidget *root, const QString &id)
{
    for (QWidget *w : root->findChildren<QWidget *>("critic.finding"))
        if (w->property("findingId").toString() == id)
            return w;
    return nullptr;
}

// A finding's button once it is shown and enabled (a decision's reload
// may still be redrawing the card); null when it never is.
QPushButton *findingButton(QWidget *root, const QString &id, const QString &name)
{
    QPushButton *button = nullptr;
    spinUntil([&] {
        // Looked up again on each try, because a reload can replace the card and a pointer kept
        // from an earlier try would then dangle.
        QWidget *card = findingCard(root, id);
        button = card ? shown<QPushButton>(card, name) : nullptr;
        return button && button->isEnabled();
    });
    return button;
}

// A review with three findings: two selectable, one fixed.
const char *reviewed
    = "{'document_id': 'd1', 'document': {'type': 'brief', 'title': 'Бриф', 'version': 3}, 'review': {'id': 'r1', "
      "'score': 6, 'verdict': 'Есть пробелы', 'pending': 2, 'subject_version': 2}, 'rounds': {'used': 1, 'max': 3}, "
      "'findings': [ {'id': 'f1', 'number': 1, 'severity': 'stop', 'title': 'Нет оплаты', 'state': 'open', 'question': "
      "'Как платят?'}, {'id': 'f2', 'number': 2, 'severity': 'risk', 'title': 'Нет входа', 'state': 'unverified'}, "
      "{'id': 'f3', 'number': 3, 'severity': 'advice', 'title': 'Опечатка', 'state': 'fixed'}]}";

} // namespace

// The usual path of a row: prepare the answers, openFromCard(), loaded(), act on the widgets, then
// wait on gets() or the state. The answers come first because the dialog starts its load by itself
// once it is open.
class TstCriticDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<StandInService> _service;
    // Parent of the block and so its owner; it has to live as long as the dialog opened from it is
    // in use.
    std::unique_ptr<QWidget> _page;
    // A QPointer because the page deletes the block: once the page is gone this reads null instead
    // of dangling.
    QPointer<ExpressCriticBlock> _block;
    // How many times the dialog's caller was asked to reload, which is how a test sees from
    // outside whether closing reported a change.
    int _reloads = 0;

    // Opens the dialog by tapping the express critic card, or with its
    // next-step button ("Открыть замечания", "Посмотреть правку").
    CriticDialog *openFromCard(const QString &summary = "{'document_id': 'd1', 'review': {'id': 'r1'}}",
                               bool nextButton = false)
    {
        _page = std::make_unique<QWidget>();
        _page->resize(800, 600);
        _block = new ExpressCriticBlock({"p1",
                                         {},
                                         [this]() -> QCoro::Task<void> {
                                             // The block's reload callback. It merely counts and
                                             // finishes at once, so the coroutine does not outlive
                                             // the test object it captures.
                                             ++_reloads;
                                             co_return;
                                         }},
                                        _page.get());
        _block->update(obj(summary), {});
        // Null here means that the summary gave no card or one that cannot be tapped; tests turn
        // it into a failure with QVERIFY(d).
        if (!_block->card() || !_block->card()->tappable())
            return nullptr;
        // Without a next-step button the card is tapped instead, so nextButton asks for the button
        // but does not prove that there is one.
        if (nextButton && _block->card()->nextButton())
            _block->card()->nextButton()->click();
        else
            QTest::mouseClick(_block->card(), Qt::LeftButton, {}, QPoint(5, 5));
        // Null when no dialog of that name opened or when it is not a CriticDialog.
        return qobject_cast<CriticDialog *>(openDialog("critic"));
    }
    // Waits for the first detail. A failed first load does not satisfy it, and after a first
    // success it is true at once, so later loads are waited for through gets() or the state.
    bool loaded(CriticDialog *d)
    {
        return spinUntil([d] { return d->state()->detail().has_value(); });
    }
    // Counts requests as they reach the service, before their answers are back; a delayed answer
    // is therefore counted while it is still on its way.
    int gets() const { return int(_service->requestsTo("GET", detailPath).size()); }

private slots:
    void init()
    {
        // Reset first, so that what is installed below is not undone by it; the service is started
        // before its url() is put into the override.
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        ReviewsArea::install();
        // Qt Test runs all rows on one test object, so a count left by the row before would
        // otherwise carry over.
        _reloads = 0;
    }
    void cleanup()
    {
        // From the outside in: the page with its widgets, then the sockets, then the override,
        // then the service, so nothing still alive is left talking to a service that is gone.
        _page.reset();
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _settings.reset();
    }

    // Events of this document within 300 ms give one load 300 ms after the
    // last; another document's event and other types give none; the poll
    // runs only while the critic works, and neither loads while an action
    // runs; the last detach closes the project's socket.
    void followsTheService()
    {
        // Time moves by the advance() calls below, which makes the edge between 299 and 300 ms
        // exact. It is created before the dialog, so that the dialog's timers start on it.
        ManualClock clock;
        _service->answer("GET", detailPath, 200, obj(reviewed));
        // Held back for 20000 ms so that the event and the poll interval below fall while the
        // decision is still running; that interval and the 15000 ms advanced after it let the
        // answer out.
        _service->answer("POST", "/api/projects/p1/critic/findings/f1/decide", 200, QJsonObject{}, 20000);
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        // A frame broadcast before the dialog has joined the project's channel would reach nobody.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        QCOMPARE(gets(), 1);
        // A second listener tells when frames have arrived.
        QStringList seen;
        auto probe = ProjectSockets::attach("p1", [&seen](const QString &type, const QJsonObject &) { seen << type; });
        auto frame = [](const QString &type, const QJsonValue &document) {
            QJsonObject payload;
            // Undefined leaves document_id out altogether, which is the second of the frames
            // below.
            if (!document.isUndefined())
                payload.insert("document_id", document);
            return QJsonObject{{"type", type}, {"payload", payload}};
        };
        _service->broadcast("project:p1", frame("critic.updated", "d2"));
        _service->broadcast("project:p1", frame("critic.updated", QJsonValue::Undefined));
        _service->broadcast("project:p1", frame("doc.updated", "d1"));
        // Sent last. Once the probe has seen it, the three frames before it have come through too;
        // without it the check that no event is pending could pass because nothing had arrived
        // yet.
        _service->broadcast("project:p1", frame("sentinel", {}));
        QVERIFY(spinUntil([&] { return seen.contains("sentinel"); }));
        QVERIFY(!d->state()->eventPending());

        _service->broadcast("project:p1", frame("critic.updated", "d1"));
        QVERIFY(spinUntil([&] { return d->state()->eventPending(); }));
        // The second event comes 100 ms after the first and starts the 300 ms anew. After 299 ms
        // more, 399 ms from the first event, there is still one GET; the next millisecond brings
        // the second.
        clock.advance(std::chrono::milliseconds(100));
        // The probe has noted "critic.updated" before, and with it still in the list the wait
        // below would be over at once.
        seen.clear();
        _service->broadcast("project:p1", frame("critic.updated", "d1"));
        QVERIFY(spinUntil([&] { return seen.contains("critic.updated"); }));
        clock.advance(std::chrono::milliseconds(299));
        QCOMPARE(gets(), 1);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(spinUntil([&] { return gets() == 2; }));

        // An idle critic is not polled.
        const int before = gets();
        // The fixture has no 'running' key, so a whole poll interval passes without a load.
        clock.advance(CriticDialogState::pollInterval);
        QApplication::processEvents();
        QCOMPARE(gets(), before);

        // While a decision runs, neither an event nor the poll loads.
        _service->answer("GET", detailPath, 200,
                         obj(QString(reviewed).replace("'review': {'id': 'r1'",
                                                       "'running': {'kind': 'review'}, 'review': {'id': 'r1'")));
        // A refresh brings in the detail with 'running' in it; from then on the critic counts as
        // working and the next interval does load.
        QVERIFY(d->findChild<QPushButton *>("critic.refresh"));
        d->findChild<QPushButton *>("critic.refresh")->click();
        QVERIFY(spinUntil([&] { return d->state()->detail()->working(); }));
        QCOMPARE(gets(), before + 1);
        clock.advance(CriticDialogState::pollInterval);
        QVERIFY(spinUntil([&] { return gets() == before + 2; }));
        // A running critic hides the decisions: the action runs through the state.
        detach(d->state()->reopen("f1"), d, QStringLiteral("reopen"));
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", "/api/projects/p1/critic/findings/f1/decide").size() == 1; }));
        _service->broadcast("project:p1", frame("critic.updated", "d1"));
        QVERIFY(spinUntil([&] { return d->state()->eventPending(); }));
        // Gives the poll its time while the event is pending too; the count stays at before + 2
        // because a decision is running.
        clock.advance(CriticDialogState::pollInterval);
        QApplication::processEvents();
        QCOMPARE(gets(), before + 2);
        clock.advance(std::chrono::milliseconds(15000));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        // At least one more, not exactly one: the event that was held back or a further poll may
        // add a load of its own.
        QVERIFY(gets() >= before + 3); // the action's own reload

        // The probe shares the dialog's socket, so it has to let go first; the one socket still
        // open is then held by the dialog alone, and closing the dialog closes it.
        probe.reset();
        QCOMPARE(_service->openSockets(), 1);
        d->findChild<QPushButton *>("critic.done")->click();
        QVERIFY(spinUntil([&] { return !ProjectSockets::socketFor("p1") && _service->openSockets() == 0; }));
        QVERIFY(spinUntil([&] { return _reloads == 1; })); // the decision changed something
    }

    // A late answer of an older load is dropped; a failed first load shows
    // the error with retry, a failed later one keeps the detail.
    void loadsInOrder()
    {
        ManualClock clock;
        // One answer for each load in turn: the failed first one, the retry held back for 1000 ms,
        // the refresh that overtakes it, and a failed last one.
        _service->answerSequence("GET", detailPath,
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Сбой критика"}}),
                                  StandInAnswer::json(200, obj("{'document': {'title': 'Старый'}}"), 1000),
                                  StandInAnswer::json(200, obj("{'document': {'title': 'Новый'}}")),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "Снова сбой"}})});
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(spinUntil([&] { return shown(d, "critic.load-error") != nullptr; }));
        // No detail has arrived, so there is no document title to add.
        QCOMPARE(d->windowTitle(), QString("Критик"));
        saveScreenshot(d->grab().toImage(), "critic-dialog-load-error");
        auto *retry = shown(d, "critic.load-error")->findChild<QPushButton *>("error.retry");
        QVERIFY(retry && retry->isVisibleTo(d));
        retry->click();
        QVERIFY(spinUntil([&] { return gets() == 2; })); // the slow, older one
        // Refresh while the retry's answer is still on its way, so that the newer load ends first.
        d->findChild<QPushButton *>("critic.refresh")->click();
        QVERIFY(spinUntil([&] { return d->windowTitle() == "Критик · Новый"; }));
        // Now the older answer "Старый" goes out. The title checked below has to stay "Новый":
        // what counts is the order of the requests, not that of the answers.
        clock.advance(std::chrono::milliseconds(1000));
        QVERIFY(spinUntil([&] { return _service->requests().size() >= 3; }));
        QApplication::processEvents();
        QCOMPARE(d->windowTitle(), QString("Критик · Новый"));
        d->findChild<QPushButton *>("critic.refresh")->click();
        // The failure is kept in the state, but the error notice stays away because there is a
        // detail to show; the title proves that it is the earlier one.
        QVERIFY(spinUntil([&] { return gets() == 4 && d->state()->loadError(); }));
        QVERIFY(!shown(d, "critic.load-error"));
        QCOMPARE(d->windowTitle(), QString("Критик · Новый"));
        d->reject();
    }

    // The focus scrolls once, after the first load; "proposal" without a
    // proposal scrolls nowhere.
    void focusScrolls_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("proposal");
        QTest::addColumn<bool>("scrolls");
        // The next-step button takes its aim from the summary: a pending finding leads to the
        // findings, a 'next' action of "proposal" to the proposal block.
        QTest::newRow("decide opens the findings")
            << "{'document_id': 'd1', 'review': {'id': 'r1', 'pending': 1}}" << false << true;
        QTest::newRow("proposal opens the proposal")
            << "{'document_id': 'd1', 'review': {'id': 'r1'}, 'next': {'action': 'proposal'}}" << true << true;
        // The summary promises a proposal that the detail does not have, so there is nothing to
        // scroll to and the bar stays at 0.
        QTest::newRow("proposal without one")
            << "{'document_id': 'd1', 'review': {'id': 'r1'}, 'next': {'action': 'proposal'}}" << false << false;
    }
    void focusScrolls()
    {
        QFETCH(QString, summary);
        QFETCH(bool, proposal);
        QFETCH(bool, scrolls);
        QJsonObject detail = obj(reviewed);
        // The long lists here and the ten history entries below make the content taller than the
        // 420 pixels of the dialog. In a dialog where all fits, the bar could not move and the
        // test would tell nothing.
        detail.insert("review",
                      obj("{'id': 'r1', 'summary': 'Итог', 'pending': 1, 'good': ['a', 'b', 'c', 'd', 'e', 'f', 'g', "
                          "'h'], 'not_checked': ['x', 'y', 'z', 'w']}"));
        if (proposal)
            detail.insert("proposal", obj("{'id': 'p1', 'state': 'ready', 'content_md': '# Текст'}"));
        QJsonArray history;
        for (int i = 0; i < 10; ++i)
            history.append(QJsonObject{{"kind", "review"}, {"score", i}});
        detail.insert("history", history);
        _service->answer("GET", detailPath, 200, detail);
        CriticDialog *d = openFromCard(summary, true);
        QVERIFY(d);
        // Resized before the load is awaited, because the scroll to the focus follows the first
        // load and needs the small height by then.
        d->resize(700, 420);
        QVERIFY(loaded(d));
        QScrollBar *bar = d->scroll()->verticalScrollBar();
        if (scrolls) {
            QVERIFY(spinUntil([&] { return bar->value() > 0; }));
            // Back to the top, then a second load: if the focus were applied again, the bar would
            // leave 0 and fail the last check.
            bar->setValue(0);
            d->findChild<QPushButton *>("critic.refresh")->click();
            QVERIFY(spinUntil([&] { return gets() == 2; }));
        }
        // Two rounds, so that a scroll queued while the first one is handled still gets its turn
        // before the bar is read.
        QApplication::processEvents();
        QApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        d->reject();
    }

    // can_edit false hides every control that changes something, whatever
    // the caller's fallback; absent, the fallback decides.
    void editRights_data()
    {
        QTest::addColumn<QString>("canEdit");
        QTest::addColumn<bool>("controls");
        QTest::newRow("false beats the fallback") << ", 'can_edit': false" << false;
        QTest::newRow("absent takes the fallback") << "" << true;
        QTest::newRow("not a boolean takes the fallback") << ", 'can_edit': 'no'" << true;
    }
    void editRights()
    {
        QFETCH(QString, canEdit);
        QFETCH(bool, controls);
        QString json = reviewed;
        // The last brace closes the outer object, so the key lands at the top level of the detail;
        // the data rows bring their own leading comma for that.
        json.insert(json.lastIndexOf('}'), canEdit);
        QJsonObject detail = obj(json);
        // A proposal and a next step are added so that all eight controls below have a reason to
        // be there; otherwise a missing button could come from missing data, not from missing
        // rights.
        detail.insert("proposal", obj("{'id': 'p1', 'state': 'ready'}"));
        detail.insert("next", obj("{'action': 'check', 'check_ids': ['f1']}"));
        _service->answer("GET", detailPath, 200, detail);
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        for (const char *name : {"critic.full-review", "critic.accept", "critic.reject", "critic.fix", "critic.check",
                                 "critic.select-all", "critic.select", "critic.next"})
            QVERIFY2(bool(shown(d, name)) == controls, name);
        QCOMPARE(bool(shown(d, "critic.no-rights")), !controls);
        // Reading again and closing change nothing, so they stay in both cases.
        QVERIFY(shown(d, "critic.refresh") && shown(d, "critic.done"));
        if (!controls)
            saveScreenshot(d->grab().toImage(), "critic-dialog-read-only");
        d->reject();
    }

    // Every way of closing reports what changed: Escape after an accepted
    // proposal reloads the caller, "Готово" with nothing changed does not.
    void closing_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<int>("reloads");
        QTest::newRow("escape after accept") << true << true << 1;
        QTest::newRow("done after accept") << true << false << 1;
        QTest::newRow("done with nothing") << false << false << 0;
        QTest::newRow("escape with nothing") << false << true << 0;
    }
    void closing()
    {
        QFETCH(bool, accept);
        QFETCH(bool, escape);
        QFETCH(int, reloads);
        QJsonObject detail = obj(reviewed);
        // The ids come as f2, f1 and are shown by number as №1, №2; lines_removed is absent and
        // reads as 0; the one change with 'done': false gives the count 1 of findings not covered.
        detail.insert("proposal",
                      obj("{'id': 'p1', 'state': 'ready', 'finding_ids': ['f2', 'f1'], 'diff': {'lines_added': 12}, "
                          "'changes': [{'number': 1, 'note': 'Добавлена оплата'}, {'number': 2, 'note': 'Вход не "
                          "описан', 'done': false}]}"));
        _service->answer("GET", detailPath, 200, detail);
        _service->answer("POST", "/api/projects/p1/critic/proposals/p1/accept", 200, QJsonObject{});
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        QVERIFY(shownTexts(d).contains("Строк: +12 / \u22120"));
        QVERIFY(shownTexts(d).contains("Предложенная редакция · по замечаниям №1, №2"));
        QVERIFY(shownTexts(d).contains("Не учтено замечаний: 1 — их правка не закрывает."));
        if (accept) {
            shown<QPushButton>(d, "critic.accept")->click();
            // The first GET opened the dialog, the second is the reload that follows the accepted
            // proposal.
            QVERIFY(spinUntil([&] { return gets() == 2 && d->state()->busy().isEmpty(); }));
            QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/critic/proposals/p1/accept").size(), 1);
        }
        if (escape)
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->findChild<QPushButton *>("critic.done")->click();
        QVERIFY(spinUntil([&] { return !openDialog("critic", 0); }));
        // Leaves a reload that is still queued the chance to run. Without it the rows that expect
        // 0 would pass before a wrong reload could be counted.
        QTest::qWait(0);
        QApplication::processEvents();
        QCOMPARE(_reloads, reloads);
    }

    // Which decisions each finding state offers, and none while the critic works.
    void findingActions_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("tick");
        QTest::newRow("open") << "open" << QStringList{"critic.ask", "critic.keep"} << true;
        QTest::newRow("not_fixed") << "not_fixed" << QStringList{"critic.ask", "critic.keep"} << true;
        QTest::newRow("unverified") << "unverified" << QStringList{"critic.ask", "critic.keep"} << true;
        QTest::newRow("answered") << "answered" << QStringList{"critic.keep"} << true;
        // The tick and the buttons do not go together: an asked finding can still be ticked, a
        // kept one offers the same button but no tick.
        QTest::newRow("asked") << "asked" << QStringList{"critic.reopen"} << true;
        QTest::newRow("kept") << "kept" << QStringList{"critic.reopen"} << false;
        QTest::newRow("fixed") << "fixed" << QStringList{} << false;
        QTest::newRow("fixing") << "fixing" << QStringList{} << false;
        // The part before the slash is the finding's state; the ending adds 'running' to the
        // detail. The decisions go away while the critic works, but the tick box stays.
        QTest::newRow("working") << "open/running" << QStringList{} << true;
    }
    void findingActions()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, buttons);
        QFETCH(bool, tick);
        const bool running = state.endsWith("/running");
        QJsonObject detail = obj(reviewed);
        detail.insert("findings",
                      QJsonArray{QJsonObject{{"id", "f1"},
                                             {"number", 1},
                                             {"severity", "problem"},
                                             {"title", "Замечание"},
                                             {"state", state.section('/', 0, 0)}}});
        if (running)
            detail.insert("running", QJsonObject{{"kind", "review"}});
        _service->answer("GET", detailPath, 200, detail);
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        QWidget *card = findingCard(d, "f1");
        QVERIFY(card);
        QCOMPARE(buttonsOf(card), buttons);
        QCOMPARE(bool(shown(card, "critic.select")), tick);
        d->reject();
    }

    // Ticks: select all and none, the fix and check buttons' labels and
    // tooltips; the AI rounds' limit asks, a confirmation forces a second
    // request, a refusal keeps the ticks; keep and ask send their answers.
    // A service change that touches one finding redraws that card alone,
    // in its place in the column, and shows it; the others keep their
    // widgets.
    void changedFindingRedrawsItsCardInPlace_data()
    {
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("state");
        // Each row picks a state other than the fixture's: f1 goes from open to unverified, f2
        // from unverified to open, f3 from fixed to kept. With the same state there would be no
        // change to redraw.
        QTest::newRow("first") << "f1"
                               << "unverified";
        QTest::newRow("middle") << "f2"
                                << "open";
        QTest::newRow("last") << "f3"
                              << "kept";
    }
    void changedFindingRedrawsItsCardInPlace()
    {
        QFETCH(QString, changed);
        QFETCH(QString, state);
        QJsonObject detail = obj(reviewed);
        _service->answer("GET", detailPath, 200, detail);
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        QCoreApplication::processEvents();
        // QPointers, so that a deleted card reads null and a kept one still compares equal to the
        // card found afterwards.
        QMap<QString, QPointer<QWidget>> before;
        for (const QString &id : {"f1", "f2", "f3"})
            before[id] = findingCard(d, id);
        QJsonArray findings = detail["findings"].toArray();
        for (int i = 0; i < findings.size(); ++i) {
            QJsonObject f = findings[i].toObject();
            if (f["id"].toString() == changed) {
                f["state"] = state;
                findings[i] = f;
            }
        }
        detail["findings"] = findings;
        // Goes straight into the state, without a load, so the dialog sees one difference and
        // nothing else.
        d->state()->apply(detail);
        // A widget given to deleteLater() lives on until its deferred delete is handled; this
        // forces it, so that the check below does not find the replaced card still alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!before[changed]);
        QVERIFY(spinUntil([&] {
            QWidget *card = findingCard(d, changed);
            return card && card->isVisible();
        }));
        // Lower than 0, so that a first card at y = 0 passes too.
        int lastTop = -1;
        for (const QString &id : {"f1", "f2", "f3"}) {
            QWidget *card = findingCard(d, id);
            QVERIFY(card && card->isVisible());
            if (id != changed)
                QCOMPARE(card, before[id].data());
            // The column keeps the findings' order.
            QVERIFY(spinUntil([&] { return card->y() > lastTop; }));
            lastTop = card->y();
        }
        d->reject();
    }

    // One long run on a single dialog. Its parts build on one another: the tick on f2 is carried
    // through the limit question, and the request counts go on from part to part, so moving or
    // removing a part changes the numbers that later ones expect.
    void findingsAndDecisions()
    {
        QJsonObject detail = obj(reviewed);
        _service->answer("GET", detailPath, 200, detail);
        _service->answer("POST", "/api/projects/p1/critic/reviews/r1/fix", 409,
                         QJsonObject{{"detail", "раунды правок с ИИ исчерпаны: 3 из 3"}, {"code", "CRITIC_LIMIT"}});
        _service->answer("POST", "/api/projects/p1/critic/findings/f1/decide", 200, QJsonObject{});
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        auto *selectAll = shown<QPushButton>(d, "critic.select-all");
        auto *fix = shown<QPushButton>(d, "critic.fix");
        auto *check = shown<QPushButton>(d, "critic.check");
        QVERIFY(selectAll && fix && check);
        QCOMPARE(selectAll->text(), QString("Выбрать все"));
        QCOMPARE(fix->text(), QString("Исправить с ИИ"));
        QVERIFY(!fix->isEnabled());
        QCOMPARE(fix->toolTip(), QString("Отметьте замечания галочками"));
        QCOMPARE(check->toolTip(), QString("Отметьте замечания, правки по которым нужно проверить"));
        QVERIFY(shownTexts(d).contains("Что будет с брифом. «Исправить с ИИ» — принятая правка войдёт в бриф новой "
                                       "редакцией и сохранится, когда бриф снова перепишется по интервью. «Спросить "
                                       "заказчика» — вопрос уйдёт в интервью, ответ перепишет бриф сам. «Оставить как "
                                       "есть» — бриф не меняется, замечание закрыто. Сборку замечания не держат."));
        selectAll->click();
        // f3 is fixed and cannot be ticked, so "all" means two of the three findings, and the
        // labels below count 2.
        QCOMPARE(d->state()->chosen(), (QStringList{"f1", "f2"}));
        QCOMPARE(selectAll->text(), QString("Снять выбор"));
        QCOMPARE(fix->text(), QString("Исправить с ИИ (2)"));
        QCOMPARE(check->text(), QString("Проверить правки (2)"));
        QVERIFY(fix->isEnabled() && check->isEnabled());
        QCOMPARE(fix->toolTip(), QString());
        selectAll->click();
        QVERIFY(d->state()->selected().isEmpty());
        findingCard(d, "f2")->findChild<QCheckBox *>("critic.select")->click();
        QCOMPARE(d->state()->chosen(), QStringList{"f2"});
        // One of two is not all, so the button offers to select all again.
        QCOMPARE(selectAll->text(), QString("Выбрать все"));
        // The service's live change keeps the tick and the widgets.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        QPointer<QWidget> card = findingCard(d, "f2");
        _service->broadcast("project:p1",
                            QJsonObject{{"type", "critic.updated"}, {"payload", QJsonObject{{"document_id", "d1"}}}});
        // No manual clock in this test: the 300 ms between the event and its load pass in real
        // time while this waits.
        QVERIFY(spinUntil([&] { return gets() == 2; }));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        // card is null if the old widget was deleted; testing it first keeps two nulls from
        // passing as equal.
        QVERIFY(card && card == findingCard(d, "f2"));
        QCOMPARE(d->state()->chosen(), QStringList{"f2"});

        // The limit, declined: nothing more is sent, the ticks stay, nothing changed.
        fix->click();
        QDialog *limit = openDialog("critic-limit");
        QVERIFY(limit);
        QVERIFY(shownTexts(limit).join("\n").contains("Раунды правок с ИИ исчерпаны: 3 из 3."));
        QVERIFY(answerDialog("critic-limit", "critic-limit.cancel"));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/critic/reviews/r1/fix").size(), 1);
        QCOMPARE(d->state()->chosen(), QStringList{"f2"});
        // The limit is a question to the user, not a failure, so neither an error nor a change is
        // left behind.
        QVERIFY(!d->state()->actionError());
        QVERIFY(!d->state()->somethingChanged());
        // Confirmed: a second request with force.
        _service->answerSequence(
            "POST", "/api/projects/p1/critic/reviews/r1/fix",
            {StandInAnswer::json(409, QJsonObject{{"code", "CRITIC_LIMIT"}}), StandInAnswer::json(200, QJsonObject{})});
        // The tick is still there after the refusal, so the same button can be used again without
        // selecting anew.
        fix->click();
        limit = openDialog("critic-limit");
        QVERIFY(limit);
        // This answer has no detail with the numbers, so the sentence ends without "3 из 3".
        QVERIFY(shownTexts(limit).join("\n").contains("Раунды правок с ИИ исчерпаны."));
        QVERIFY(answerDialog("critic-limit", "critic-limit.confirm"));
        // Three in all: the declined one, the one refused with 409 just now, and the forced one
        // sent after the confirmation.
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", "/api/projects/p1/critic/reviews/r1/fix").size() == 3; }));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        const auto fixes = _service->requestsTo("POST", "/api/projects/p1/critic/reviews/r1/fix");
        QCOMPARE(QJsonDocument::fromJson(fixes.last().body).object(),
                 (QJsonObject{{"findings", QJsonArray{"f2"}}, {"force", true}}));
        // An accepted request uses up the ticks, unlike the declined one above.
        QVERIFY(d->state()->selected().isEmpty());
        QVERIFY(d->state()->somethingChanged());

        // Keep: the default reasons, the button waits for a choice; cancel sends nothing.
        QPushButton *keepButton = findingButton(d, "f1", "critic.keep");
        QVERIFY(keepButton);
        keepButton->click();
        QDialog *keep = openDialog("critic-keep");
        QVERIFY(keep);
        QCOMPARE(keep->windowTitle(), QString("Оставить как есть · №1"));
        QStringList reasons;
        for (QRadioButton *r : keep->findChildren<QRadioButton *>())
            reasons << r->text();
        QCOMPARE(reasons, (QStringList{"Не согласен с замечанием", "Принимаю риск", "Откладываю исправление"}));
        // No reason is preselected, so nothing can be sent until the user picks one.
        QVERIFY(!keep->findChild<QPushButton *>("critic-keep.ok")->isEnabled());
        keep->findChild<QRadioButton *>("critic-keep.reason.accept_risk")->click();
        keep->findChild<QPlainTextEdit *>("critic-keep.note")->setPlainText("  на потом  ");
        QVERIFY(answerDialog("critic-keep", "critic-keep.ok"));
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", "/api/projects/p1/critic/findings/f1/decide").size() == 1; }));
        // The note arrives trimmed, and the question is sent empty: the body has the same four
        // keys for both decisions, with "" for those that do not apply.
        QCOMPARE(QJsonDocument::fromJson(
                     _service->requestsTo("POST", "/api/projects/p1/critic/findings/f1/decide").last().body)
                     .object(),
                 (QJsonObject{{"action", "keep"}, {"reason", "accept_risk"}, {"note", "на потом"}, {"question", ""}}));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));

        // Ask: prepared question, blanks keep the send button off.
        QPushButton *askButton = findingButton(d, "f1", "critic.ask");
        QVERIFY(askButton);
        askButton->click();
        QDialog *ask = openDialog("critic-ask");
        QVERIFY(ask);
        auto *question = ask->findChild<QPlainTextEdit *>("critic-ask.question");
        // Taken from the finding's own 'question' in the fixture.
        QCOMPARE(question->toPlainText(), QString("Как платят?"));
        question->setPlainText("   ");
        QVERIFY(!ask->findChild<QPushButton *>("critic-ask.send")->isEnabled());
        question->setPlainText(" Картой? ");
        QVERIFY(answerDialog("critic-ask", "critic-ask.send"));
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", "/api/projects/p1/critic/findings/f1/decide").size() == 2; }));
        QCOMPARE(QJsonDocument::fromJson(
                     _service->requestsTo("POST", "/api/projects/p1/critic/findings/f1/decide").last().body)
                     .object(),
                 (QJsonObject{{"action", "ask"}, {"reason", ""}, {"note", ""}, {"question", "Картой?"}}));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        saveScreenshot(d->grab().toImage(), "critic-dialog-findings");
        d->reject();
    }

    // The proposal's blocks by state, the stale accept, a failed check shown once.
    void proposalAndCheck_data()
    {
        // A row fills either the proposal or the check; the empty one is not added to the detail,
        // and the test looks at the block of the other.
        QTest::addColumn<QString>("proposal");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QStringList>("buttons"); // of the proposal block
        QTest::addColumn<QString>("text");
        QTest::newRow("running") << "{'id': 'p1', 'state': 'running'}"
                                 << "" << QStringList{}
                                 << "ИИ готовит правку… Текущий документ не меняется, пока правку не приняли.";
        QTest::newRow("failed") << "{'id': 'p1', 'state': 'failed', 'error': 'таймаут'}"
                                << "" << QStringList{"critic.hide"}
                                << "ИИ не подготовил правку: таймаут. Документ не менялся, замечания снова открыты — "
                                   "исправьте вручную или запросите правку ещё раз.";
        // Both this row and the next show the same text, but a ready proposal that has become
        // outdated can still be rejected, while a stale one can just be hidden.
        QTest::newRow("outdated") << "{'id': 'p1', 'state': 'ready', 'outdated': true}"
                                  << "" << QStringList{"critic.reject"}
                                  << "Документ изменился, пока готовилось предложение, — подготовьте правку заново: "
                                     "чужие правки не затираются.";
        QTest::newRow("stale") << "{'id': 'p1', 'state': 'stale'}"
                               << "" << QStringList{"critic.hide"}
                               << "Документ изменился, пока готовилось предложение, — подготовьте правку заново: "
                                  "чужие правки не затираются.";
        QTest::newRow("bare ready") << "{'id': 'p1', 'state': 'ready'}"
                                    << "" << QStringList{"critic.accept", "critic.reject"}
                                    << "Текущий бриф не меняется, пока правку не приняли.";
        QTest::newRow("check done") << ""
                                    << "{'id': 'c1', 'state': 'done', 'summary': 'Исправлено два'}" << QStringList{}
                                    << "Проверка правок";
        // There is no 'failed' entry beside it, so the check's own block has to tell the failure;
        // failedCheckShownOnce() covers the detail that has both.
        QTest::newRow("check failed, own block")
            << ""
            << "{'id': 'c1', 'state': 'failed', 'error': 'сбой'}" << QStringList{} << "Не прошла: сбой";
    }
    void proposalAndCheck()
    {
        QFETCH(QString, proposal);
        QFETCH(QString, check);
        QFETCH(QStringList, buttons);
        QFETCH(QString, text);
        QJsonObject detail = obj(reviewed);
        if (!proposal.isEmpty())
            detail.insert("proposal", obj(proposal));
        if (!check.isEmpty())
            detail.insert("check", obj(check));
        _service->answer("GET", detailPath, 200, detail);
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        QWidget *block
            = proposal.isEmpty() ? d->findChild<QWidget *>("critic.check") : d->findChild<QWidget *>("critic.proposal");
        QVERIFY(block && block->isVisibleTo(d));
        // The expected text has to be a whole label. On a failure the message lists all visible
        // labels of the block.
        QVERIFY2(shownTexts(block).contains(text), qPrintable(shownTexts(block).join(" | ")));
        QCOMPARE(buttonsOf(block), buttons);
        const QString tag = QTest::currentDataTag();
        if (tag == "running" || tag == "bare ready")
            saveScreenshot(d->grab().toImage(), "critic-dialog-proposal-" + QString(tag).replace(' ', '-'));
        d->reject();
    }

    // A failed check that is also the critic's last failure is told once, in the head.
    void failedCheckShownOnce()
    {
        QJsonObject detail = obj(reviewed);
        detail.insert("check", obj("{'id': 'c1', 'state': 'failed', 'error': 'сбой'}"));
        detail.insert("failed", obj("{'id': 'c1', 'error': 'сбой', 'kind': 'fixes'}"));
        _service->answer("GET", detailPath, 200, detail);
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        // Found but hidden: both entries name c1, so the head tells the failure and the check's
        // block gives way.
        QVERIFY(!d->findChild<QWidget *>("critic.check")->isVisibleTo(d));
        QVERIFY(shown(d, "critic.failure"));
        QVERIFY(shownTexts(shown(d, "critic.failure")).join("").endsWith("Замечания ждут повторной проверки правок."));
        d->reject();
    }

    // An outdated proposal on accept: the change is reported, the error
    // gives way to the stale block.
    void staleAccept()
    {
        QJsonObject ready = obj(reviewed);
        ready.insert("proposal", obj("{'id': 'p1', 'state': 'ready'}"));
        QJsonObject stale = obj(reviewed);
        stale.insert("proposal", obj("{'id': 'p1', 'state': 'stale'}"));
        // The first load still offers the proposal; the second, after the refused accept, shows it
        // as stale.
        _service->answerSequence("GET", detailPath, {StandInAnswer::json(200, ready), StandInAnswer::json(200, stale)});
        _service->answer("POST", "/api/projects/p1/critic/proposals/p1/accept", 409,
                         QJsonObject{{"detail", "Документ изменился"}, {"code", "CRITIC_STALE"}});
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        shown<QPushButton>(d, "critic.accept")->click();
        QVERIFY(spinUntil([&] { return gets() == 2 && d->state()->busy().isEmpty(); }));
        QApplication::processEvents();
        // Although the accept was refused, the proposal is no longer what the caller knows, so
        // closing has to make it reload.
        QVERIFY(d->state()->somethingChanged());
        QVERIFY(!d->state()->actionError());
        QVERIFY(!shown(d, "critic.action-error"));
        // The stale block's button, in place of accept and reject.
        QVERIFY(shown(d, "critic.hide"));
        saveScreenshot(d->grab().toImage(), "critic-dialog-stale");
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return _reloads == 1; }));
    }

    // The next step's button by action and rights; the full re-review forces.
    void nextStep_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<QString>("button"); // "" none
        QTest::addColumn<QString>("request");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("review") << "{'action': 'review'}" << true << "Проверить результат"
                                << "/api/projects/p1/critic/documents/d1/review" << QJsonObject{{"force", false}};
        // check_ids from the next step become the findings of the request, and r1 in the path is
        // the fixture's review, so nothing has to be ticked.
        QTest::newRow("check") << "{'action': 'check', 'check_ids': ['f2']}" << true << "Проверить, что исправлено"
                               << "/api/projects/p1/critic/reviews/r1/check"
                               << QJsonObject{{"findings", QJsonArray{"f2"}}};
        QTest::newRow("review without rights") << "{'action': 'review'}" << false << ""
                                               << "" << QJsonObject{};
        // Opening the findings changes nothing, so this step keeps its button without rights; the
        // empty request means that none is looked for.
        QTest::newRow("decide without rights") << "{'action': 'decide'}" << false << "Открыть замечания"
                                               << "" << QJsonObject{};
        QTest::newRow("wait") << "{'action': 'wait', 'hint': 'Ждём'}" << true << ""
                              << "" << QJsonObject{};
    }
    void nextStep()
    {
        QFETCH(QString, next);
        QFETCH(bool, canEdit);
        QFETCH(QString, button);
        QFETCH(QString, request);
        QFETCH(QJsonObject, body);
        QJsonObject detail = obj(reviewed);
        detail.insert("next", obj(next));
        detail.insert("can_edit", canEdit);
        _service->answer("GET", detailPath, 200, detail);
        _service->answer("POST", request, 200, QJsonObject{});
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        auto *b = shown<QPushButton>(d, "critic.next");
        // A missing button gives an empty text, which the rows without one expect.
        QCOMPARE(b ? b->text() : QString(), button);
        if (b)
            b->click();
        if (!request.isEmpty()) {
            QVERIFY(spinUntil([&] { return _service->requestsTo("POST", request).size() == 1; }));
            QCOMPARE(QJsonDocument::fromJson(_service->requestsTo("POST", request).first().body).object(), body);
            QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        }
        d->reject();
    }

    // The wizard's documents list: the critic chip of a main document opens
    // the dialog of that document; a dialog closed with nothing changed
    // leaves the wizard as it is.
    void openedFromTheWizardChip()
    {
        const QString base = "/api/projects/p1";
        QJsonObject phase{{"key", "r"},
                          {"stage", 2},
                          {"title", "Требования"},
                          {"summary", "Этап"},
                          {"state", "current"},
                          {"blocks", QJsonArray{"documents"}},
                          {"can_act", true},
                          {"documents",
                           QJsonArray{QJsonObject{{"id", "d2"},
                                                  {"type", "srs"},
                                                  {"label", "SRS"},
                                                  {"exists", true},
                                                  {"status", "draft"},
                                                  {"version", 1}}}}};
        _service->answer("GET", base + "/wizard", 200,
                         QJsonObject{{"team", true},
                                     {"phases", QJsonArray{phase}},
                                     {"current_phase", "r"},
                                     {"stage", 2},
                                     {"actions", QJsonObject{{"documents", true}}}});
        // One finding pending for d2; the wizard draws the chip from this list, not from the
        // document's detail.
        _service->answer("GET", base + "/critic", 200,
                         obj("{'can_edit': true, 'items': [{'document_id': 'd2', 'critic': {'review': {'id': 'rv1', "
                             "'pending': 1}}}]}"));
        _service->answer("GET", base + "/estimate", 200, QJsonObject{{"estimate", QJsonValue::Null}});
        for (const char *path : {"/prep/runs", "/prep/questions", "/reviews", "/changes"})
            _service->answer("GET", base + path, 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", base + "/review-conclusion", 200, QJsonObject{});
        QJsonObject detail = obj(reviewed);
        detail.insert("document_id", "d2");
        detail.insert("document", obj("{'type': 'srs', 'title': 'ТЗ', 'version': 3}"));
        _service->answer("GET", base + "/critic/documents/d2", 200, detail);
        Project project;
        project.id = "p1";
        project.name = "Флора";
        project.func = "ba";
        WizardScreen screen(project, WizardCallbacks{}, 0, std::make_shared<WizardMemory>());
        screen.resize(1200, 1400);
        // Shown for real, because the wait below uses isVisible(), which stays false in a window
        // that is not shown.
        screen.show();
        QPushButton *chip = nullptr;
        QVERIFY(spinUntil([&] {
            chip = screen.findChild<QPushButton *>("critic.chip");
            return chip && chip->isVisible() && chip->isEnabled();
        }));
        // Counted before the dialog opens, so the last check compares with whatever the wizard
        // needed for its own start.
        const int wizardLoads = int(_service->requestsTo("GET", base + "/wizard").size());
        chip->click();
        auto *d = qobject_cast<CriticDialog *>(openDialog("critic"));
        QVERIFY(d);
        QVERIFY(spinUntil([&] { return d->windowTitle() == "Критик · ТЗ"; }));
        QCOMPARE(_service->requestsTo("GET", base + "/critic/documents/d2").size(), 1);
        // An srs has a text of its own: it speaks of the document and the stage, where the brief's
        // in findingsAndDecisions() speaks of the brief and the build.
        QVERIFY(shownTexts(d).contains("Что будет с документом. «Исправить с ИИ» — принятая правка войдёт в документ "
                                       "новой редакцией. «Спросить заказчика» — вопрос уйдёт в интервью, ответ "
                                       "появится у замечания. «Оставить как есть» — документ не меняется, замечание "
                                       "закрыто. Переход этапа замечания не держат."));
        d->findChild<QPushButton *>("critic.done")->click();
        QVERIFY(spinUntil([&] { return !openDialog("critic", 0); }));
        QApplication::processEvents();
        QCOMPARE(int(_service->requestsTo("GET", base + "/wizard").size()), wizardLoads);
    }

    // On a 1000 x 700 screen the dialog opens inside it, whatever it shows:
    // its buttons in view, every control of the long parts reachable.
    void fitsTheScreen_data()
    {
        QTest::addColumn<QString>("extra"); // keys added to the reviewed detail
        QTest::newRow("findings and the next step")
            << "{'next': {'action': 'decide', 'hint': 'Решите по каждому замечанию: исправить с ИИ, спросить "
               "заказчика или оставить как есть. Решения видят все, кто работает над документом, а переход этапа "
               "замечания не держат.'}}";
        QTest::newRow("ready proposal")
            << "{'next': {'action': 'proposal'}, 'proposal': {'id': 'p1', 'state': 'ready', 'round': 2, "
               "'finding_ids': ['f1', 'f2'], 'diff': {'sections_changed': ['Оплата', 'Вход', 'Роли'], "
               "'sections_added': ['Возвраты'], 'lines_added': 40, 'lines_removed': 12}, "
               "'content_md': '# Бриф\\n\\nТекст.'}}";
    }
    void fitsTheScreen()
    {
        QFETCH(QString, extra);
        QJsonObject detail = obj(reviewed);
        QJsonArray findings = detail.value("findings").toArray();
        // Eleven more, 14 findings in all, to make the list long.
        for (int i = 4; i <= 14; ++i)
            findings.append(QJsonObject{{"id", QStringLiteral("f%1").arg(i)},
                                        {"number", i},
                                        {"severity", "risk"},
                                        {"title", QStringLiteral("Замечание %1 о сроках и ролях").arg(i)},
                                        {"state", "open"}});
        detail.insert("findings", findings);
        const QJsonObject more = obj(extra);
        // insert() replaces a key that is there already, so the row's entries win over the
        // fixture's.
        for (auto it = more.begin(); it != more.end(); ++it)
            detail.insert(it.key(), it.value());
        _service->answer("GET", detailPath, 200, detail);
        _page = std::make_unique<QWidget>();
        _page->resize(1000, 700);
        _page->show();
        QVERIFY(QTest::qWaitForWindowExposed(_page.get()));
        // Opened directly on a page that is shown and exposed, not from the card, whose page stays
        // hidden: the place and size of the dialog are measured here and need a real window.
        detach(CriticDialog::open(_page.get(), {"p1", "d1", true, {}}), _page.get(), "critic");
        auto *d = qobject_cast<CriticDialog *>(openDialog("critic"));
        QVERIFY(d);
        QVERIFY(loaded(d));
        QVERIFY(QTest::qWaitForWindowExposed(d));
        fit::settle();
        const QRect available = d->screen()->availableGeometry();
        // frameGeometry() takes in the window frame, so the title bar has to fit too, not just the
        // content.
        QVERIFY2(available.contains(d->frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                .arg(d->frameGeometry().width())
                                .arg(d->frameGeometry().height())
                                .arg(d->frameGeometry().x())
                                .arg(d->frameGeometry().y())));
        const QStringList faults = fit::unreachable(d);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        for (const char *name : {"critic.done", "critic.refresh", "critic.full-review"})
            QVERIFY2(shown<QPushButton>(d, name), name);
        d->reject();
    }

    void fullReReview()
    {
        _service->answer("GET", detailPath, 200, obj(reviewed));
        _service->answer("POST", "/api/projects/p1/critic/documents/d1/review", 200, QJsonObject{});
        CriticDialog *d = openFromCard();
        QVERIFY(d);
        QVERIFY(loaded(d));
        saveScreenshot(d->grab().toImage(), "critic-dialog-review");
        // Asks first; the request goes out after the confirmation.
        shown<QPushButton>(d, "critic.full-review")->click();
        QVERIFY(answerDialog("critic-full-review", "critic-full-review.confirm"));
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", "/api/projects/p1/critic/documents/d1/review").size() == 1; }));
        // force is true here, where the ordinary next step "review" sends false.
        QCOMPARE(QJsonDocument::fromJson(
                     _service->requestsTo("POST", "/api/projects/p1/critic/documents/d1/review").first().body)
                     .object(),
                 (QJsonObject{{"force", true}}));
        QVERIFY(spinUntil([&] { return d->state()->busy().isEmpty(); }));
        d->reject();
    }
};

// The two numbers are the screen size that fitsTheScreen() relies on.
NOLVA_TEST_MAIN_ON_SCREEN(TstCriticDialog, 1000, 700)
#include "tst_critic_dialog.moc"
