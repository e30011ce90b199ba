// The skip-coding card against the loopback service (hidden, offered, the
// administrator's text, the dialog, a failed and a successful skip, a card
// closed while the skip runs) and the auto-stop card over a real coding
// service (its header, the folding of long last words, its buttons).
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/coding/auto_stop_card.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/coding/flow_bar.h"
#include "ui/coding/skip_coding_card.h"
#include "ui/common/snack_bar.h"

#include "coding_screen_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// Qt Test calls init() and cleanup() around each data row, not just each slot, so every row starts
// on a stand that was set up afresh. An answer has to be registered on the stand's service before
// the card that asks for it is built, which is why the tests call answer() first and card()
// afterwards.
class TstCodingCards : public QObject
{
    Q_OBJECT

    CodingScreenStand _stand;
    // Serves both the GET that asks for the offer and the POST that skips. Its "p1" must stay
    // equal to the project id that card() passes, or the prepared answers would not match what the
    // card requests.
    const QString _path = "/api/projects/p1/skip-coding";

    // Returns a raw pointer that the caller may delete itself, as closedWhileSkipping() does. The
    // window is shown here because isVisible() stays false for a child of a hidden window, which
    // would make the visibility checks fail. Without an argument the card gets an empty
    // std::function.
    SkipCodingCard *card(std::function<void()> onSkipped = {})
    {
        auto *c = new SkipCodingCard("p1", std::move(onSkipped), _stand.window.get());
        _stand.window->show();
        return c;
    }
    // Polls the whole child tree below root, because the dialog may turn up some time after the
    // click. The result of spinUntil() is dropped: if no dialog appears in time the function
    // returns null.
    ConfirmDialog *dialog(QWidget *root)
    {
        ConfirmDialog *d = nullptr;
        spinUntil([&] { return (d = root->findChild<ConfirmDialog *>()) != nullptr; });
        return d;
    }

private Q_SLOTS:
    // In test mode QStandardPaths points to separate test locations, so the settings and data of
    // the person running the tests are left alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _stand.setUp();
        QVERIFY(_stand.service->isListening());
    }
    void cleanup() { _stand.tearDown(); }

    // The card takes room only when the service offers the skip.
    void offeredOrHidden_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("button");
        // "can" is true here on purpose: without "available" it must not bring the card up. The
        // administrator row below is the reverse case, where the card shows with its text but
        // without a button.
        QTest::newRow("not available") << 200 << QJsonObject{{"available", false}, {"can", true}} << false << false;
        QTest::newRow("service error") << 500 << QJsonObject{{"error", "нет"}} << false << false;
        QTest::newRow("for the administrator")
            << 200 << QJsonObject{{"available", true}, {"can", false}} << true << false;
        QTest::newRow("offered") << 200 << QJsonObject{{"available", true}, {"can", true}} << true << true;
    }
    void offeredOrHidden()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, offered);
        QFETCH(bool, button);
        _stand.service->answer("GET", _path, status, answer);
        SkipCodingCard *c = card();
        QVERIFY(_stand.service->waitForRequests(1));
        // With status 200 this waits until the card has read the answer. An error answer may leave
        // info() empty for good, so for the 500 row the condition holds at once and the wait for
        // the request above has to be enough.
        QVERIFY(spinUntil([&] { return c->info().has_value() || status != 200; }));
        QCoreApplication::processEvents();
        QCOMPARE(c->offered(), offered);
        QCOMPARE(c->isVisible(), offered);
        // A hidden card has no text or button worth checking, so the "not available" and "service
        // error" rows end here.
        if (!offered)
            return;
        QCOMPARE(c->text()->text(),
                 button ? QString("Код уже в проекте, документы собраны — «Кодинг» можно пропустить "
                                  "и сразу перейти к выкладке в инфраструктуре.")
                        : QString("Код уже в проекте, документы собраны — «Кодинг» можно пропустить. "
                                  "Это решает администратор проекта."));
        QCOMPARE(c->button()->isVisible(), button);
    }

    // Cancelling changes nothing; a failure stays in the card; success
    // hides it for good and runs the skipped action.
    void skipping()
    {
        // The empty "target" names no next stage, so the dialog has to fall back to «Проверка».
        // snackWithoutInfra() covers the other case, where the target carries a name.
        _stand.service->answer("GET", _path, 200,
                               QJsonObject{{"available", true}, {"can", true}, {"target", QJsonObject{}}});
        int skipped = 0;
        SkipCodingCard *c = card([&skipped] { ++skipped; });
        QVERIFY(spinUntil([&] { return c->offered(); }));

        c->button()->click();
        ConfirmDialog *d = dialog(_stand.window.get());
        QVERIFY(d);
        QVERIFY(d->findChild<QLabel *>("skip-coding.text")->text().contains("Проект перейдёт на этап «Проверка»"));
        d->reject();
        // The rejected dialog must be gone before the next click, since dialog() takes the first
        // ConfirmDialog it finds and would otherwise hand back the old one.
        QVERIFY(spinUntil([&] { return !_stand.window->findChild<ConfirmDialog *>(); }));
        // The single request is the GET for the offer, so cancelling has sent no POST.
        QCOMPARE(_stand.service->requests().size(), 1);

        // The refusal's "message" is expected in the card word for word. The offer stays and the
        // button is enabled again, so the user can retry without reopening the screen.
        _stand.service->answer("POST", _path, 409, QJsonObject{{"message", "Этап уже сменился"}});
        c->button()->click();
        dialog(_stand.window.get())->confirmButton()->click();
        QVERIFY(spinUntil([&] { return !c->error().isEmpty(); }));
        QCOMPARE(c->error(), QString("Этап уже сменился"));
        QVERIFY(c->offered());
        QVERIFY(c->button()->isEnabled());

        // Replaces the 409 for the same route, so the third click succeeds. The stage name in the
        // snack bar comes from this answer, and "infra" adds the ending about the environments.
        _stand.service->answer("POST", _path, 200, QJsonObject{{"name", "Сборка"}, {"infra", true}});
        c->button()->click();
        dialog(_stand.window.get())->confirmButton()->click();
        // The count is exactly 1 after a cancelled, a failed and a successful attempt, so neither
        // of the first two ran the action. The empty error() further down shows that success also
        // clears the text left by the 409.
        QVERIFY(spinUntil([&] { return skipped == 1; }));
        QCOMPARE(SnackBar::lastMessage(), QString("Проект на этапе «Сборка» — окружения заводятся"));
        QVERIFY(!c->offered());
        QVERIFY(!c->isVisible());
        QVERIFY(c->error().isEmpty());
    }

    // The POST answer has no "infra" here, so the snack bar text ends after the stage name. The
    // card is also built without an action, which makes this the check that a successful skip
    // copes with an empty std::function.
    void snackWithoutInfra()
    {
        _stand.service->answer(
            "GET", _path, 200,
            QJsonObject{{"available", true}, {"can", true}, {"target", QJsonObject{{"name", "Выпуск"}}}});
        _stand.service->answer("POST", _path, 200, QJsonObject{{"name", "Выпуск"}});
        SkipCodingCard *c = card();
        QVERIFY(spinUntil([&] { return c->offered(); }));
        c->button()->click();
        ConfirmDialog *d = dialog(_stand.window.get());
        QVERIFY(d->findChild<QLabel *>("skip-coding.text")->text().contains("на этап «Выпуск»"));
        d->confirmButton()->click();
        QVERIFY(spinUntil([&] { return !c->offered(); }));
        QCOMPARE(SnackBar::lastMessage(), QString("Проект на этапе «Выпуск»"));
    }

    // Closed while the request runs: no snack bar, no skipped action.
    void closedWhileSkipping()
    {
        _stand.service->answer("GET", _path, 200, QJsonObject{{"available", true}, {"can", true}});
        // The last argument holds the answer back by 300 ms on the stand's clock, which leaves
        // time to delete the card while the request runs. It has to match the advance() below.
        _stand.service->answer("POST", _path, 200, QJsonObject{{"name", "Поздно"}}, 300);
        int skipped = 0;
        // A QPointer turns null when the card is deleted, so it never dangles after the delete
        // below.
        QPointer<SkipCodingCard> c = card([&skipped] { ++skipped; });
        QVERIFY(spinUntil([&] { return c->offered(); }));
        c->button()->click();
        dialog(_stand.window.get())->confirmButton()->click();
        QVERIFY(spinUntil([&] { return c->busy(); }));
        QVERIFY(!c->button()->isEnabled());
        // The spy is created before the clock moves, so it cannot miss the delayed answer.
        QSignalSpy sent(_stand.service.get(), &StandInService::answerSent);
        // The GET for the offer is in the same list, so counting requests would not do: the method
        // has to be looked at.
        auto posted = [&] {
            for (const RecordedRequest &r : _stand.service->requests())
                if (r.method == "POST")
                    return true;
            return false;
        };
        // The POST must have reached the service before the card goes. Deleted earlier, the card
        // might never have sent it, and the test would pass without a late answer to ignore.
        QVERIFY(spinUntil(posted));
        delete c.data();
        _stand.clock->advance(std::chrono::milliseconds(300));
        // Waits for the answer to leave the service and then runs the pending events, so a
        // callback that outlived the card would have had its chance to fire before the checks.
        QVERIFY(spinUntil([&] { return sent.size() >= 1; }));
        QCoreApplication::processEvents();
        QCOMPARE(skipped, 0);
        QVERIFY(SnackBar::lastMessage() != "Проект на этапе «Поздно»");
    }

    void stopHeader_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("with title") << "Вход"
                                    << "Разработка остановилась на EPIC-2 «Вход»: ревью было уже 5 раз, а эпик "
                                       "не принят";
        QTest::newRow("without title") << ""
                                       << "Разработка остановилась на EPIC-2: ревью было уже 5 раз, а эпик не "
                                          "принят";
    }
    // An empty title must take its quotation marks with it: "EPIC-2 «Вход»: …" becomes "EPIC-2:
    // …", not "EPIC-2 «»: …".
    void stopHeader()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        StopReport r{"EPIC-2", title, "ревью было уже 5 раз, а эпик не принят", {}, {}};
        QCOMPARE(AutoStopCard::headerText(r), text);
    }

    // Words are long above 500 characters or above 8 line breaks, and the rows sit on both sides
    // of each limit. "x\n" nine times is only 18 characters, so there the line breaks alone
    // decide.
    void longWords_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("isLong");
        QTest::newRow("500 characters") << QString(500, 'a') << false;
        QTest::newRow("501 characters") << QString(501, 'a') << true;
        QTest::newRow("8 line breaks") << QString("x\n").repeated(8) << false;
        QTest::newRow("9 line breaks") << QString("x\n").repeated(9) << true;
    }
    void longWords()
    {
        QFETCH(QString, words);
        QFETCH(bool, isLong);
        QCOMPARE(AutoStopCard::longWords(words), isLong);
        CodingService *svc = CodingService::of(_stand.project);
        AutoStopCard c(_stand.project, svc, StopReport{"EPIC-1", {}, "r", words, {}});
        c.show();
        QCOMPARE(c.toggle()->isVisible(), isLong);
        if (!isLong) {
            QCOMPARE(c.words()->text(), words);
            return;
        }
        QCOMPARE(c.toggle()->text(), QString("Показать целиком"));
        // The folded text is checked by its bounds and not by exact wording: no more than 8 line
        // breaks and no longer than the original. Only after the click must the full words come
        // back unchanged.
        QVERIFY(c.words()->text().count('\n') <= 8);
        QVERIFY(c.words()->text().size() <= words.size());
        c.toggle()->click();
        QCOMPARE(c.words()->text(), words);
        QCOMPARE(c.toggle()->text(), QString("Свернуть"));
    }

    // Buttons: no question row without questions or decisions, no chat
    // button without the epic's chat, continue and skip off while a turn runs.
    void stopButtons()
    {
        _stand.putChat("200", "Эпик", "dev");
        CodingService *svc = CodingService::of(_stand.project);
        awaitTask(svc->load());
        // The link between the chat and its epic is set by hand in the loaded chat. It must follow
        // load() and come before the cards are built: EPIC-1 then has a chat to open, while EPIC-9
        // has none.
        svc->chatById("200")->epic = "EPIC-1";
        AutoStopCard none(_stand.project, svc, StopReport{"EPIC-9", {}, "r", {}, {}});
        none.show();
        QVERIFY(!none.questionsButton()->isVisible());
        QVERIFY(!none.decisionsButton()->isVisible());
        QVERIFY(!none.openChatButton()->isVisible());
        QVERIFY(!none.words()->isVisible());

        // One question gives the "(1)" in the button's text. The same report also has last words
        // and an epic with a chat, so it turns on what the first card had to leave out.
        AutoStopCard card(_stand.project, svc,
                          StopReport{"EPIC-1", "Вход", "r", "Готово", {DevQuestion::read(QJsonObject{{"id", "q"}})}});
        card.show();
        QVERIFY(card.openChatButton()->isVisible());
        QVERIFY(card.decisionsButton()->isVisible());
        QCOMPARE(card.decisionsButton()->text(), QString("Проверить решения агента (1)"));
        QVERIFY(card.continueButton()->isEnabled());
        card.openChatButton()->click();
        QVERIFY(spinUntil([&] { return svc->current() && svc->current()->id == "200"; }));

        svc->chatById("200")->kind = "express";
        CodingScreenStand::working(svc, svc->chatById("200"));
        QVERIFY(svc->busy());
        // The turn began after the card was built, so the card is told to read the service's state
        // again. Hiding the card stays possible during a turn, unlike continuing and skipping.
        card.refresh();
        QVERIFY(!card.continueButton()->isEnabled());
        QVERIFY(!card.skipButton()->isEnabled());
        QVERIFY(card.hideButton()->isEnabled());
    }

    // The flow bar's texts.
    void flowTexts()
    {
        // The count picks the wording: 1 gives "задача сделана", 2 gives "задач сделаны".
        QCOMPARE(FlowBar::impactHeader(1), QString("📑 Документы изменились: 1 задача сделана по прежней редакции"));
        QCOMPARE(FlowBar::impactHeader(2), QString("📑 Документы изменились: 2 задач сделаны по прежней редакции"));
        QCOMPARE(FlowBar::verdictText(EpicReview::fromJson(QJsonObject{{"verdict", "accepted"}, {"source", "full"}})),
                 QString("принят сверкой"));
        QCOMPARE(FlowBar::verdictText(EpicReview::fromJson(QJsonObject{{"verdict", "accepted"}})), QString("принят"));
        QCOMPARE(FlowBar::verdictText(EpicReview::fromJson(QJsonObject{{"verdict", "rework"}, {"round", 2}})),
                 QString("на доработке · раунд 2"));
        // A review that names no round leaves no dangling word.
        QCOMPARE(FlowBar::verdictText(EpicReview::fromJson(QJsonObject{{"verdict", "rework"}})),
                 QString("на доработке"));
        // The same phase has two hints. A "rework" verdict means the epic was reviewed before, so
        // the hint speaks of another review; the empty review below gives the hint for a first
        // one.
        QCOMPARE(
            FlowBar::phaseHint(EpicPhase::readyForReview, EpicReview::fromJson(QJsonObject{{"verdict", "rework"}})),
            QString("Замечания доработаны — следующий шаг: ревью эпика ещё раз."));
        QVERIFY(FlowBar::phaseHint(EpicPhase::readyForReview, {}).startsWith("Все задачи эпика сделаны"));
    }

    // The rows fix the order of precedence: accepted beats current, and current beats blocked. The
    // same blocked EPIC-2 therefore shows ▶ when it is current and ⏸ when it is not.
    void chips_data()
    {
        QTest::addColumn<QJsonObject>("epic");
        QTest::addColumn<bool>("current");
        QTest::addColumn<QString>("text");
        QTest::newRow("accepted beats current")
            << QJsonObject{{"id", "EPIC-1"}, {"review", QJsonObject{{"verdict", "accepted"}}}} << true << "3. ✓ 1";
        QTest::newRow("current") << QJsonObject{{"id", "EPIC-2"}, {"blocked", true}} << true << "3. ▶ 2";
        QTest::newRow("blocked") << QJsonObject{{"id", "EPIC-2"}, {"blocked", true}} << false << "3. ⏸ 2";
        QTest::newRow("rework") << QJsonObject{{"id", "EPIC-3"}, {"review", QJsonObject{{"verdict", "rework"}}}}
                                << false << "3. ↻ 3";
        QTest::newRow("no prefix") << QJsonObject{{"id", "AUTH-7"}} << false << "3. ○ AUTH-7";
        // Just one leading "EPIC-" is cut, so "EPIC-EPIC-4" becomes "EPIC-4" and not "4". An id
        // with another prefix, such as "AUTH-7", stays whole.
        QTest::newRow("first prefix only") << QJsonObject{{"id", "EPIC-EPIC-4"}} << false << "3. ○ EPIC-4";
    }
    // The 3 passed to chipText() is the chip's position and gives the "3." that each expected text
    // starts with; it has nothing to do with the number in the epic's id.
    void chips()
    {
        QFETCH(QJsonObject, epic);
        QFETCH(bool, current);
        QFETCH(QString, text);
        QCOMPARE(FlowBar::chipText(3, EpicChip::read(epic), current), text);
    }
};

QTEST_MAIN(TstCodingCards)
#include "tst_coding_cards.moc"
