/*
 * Checks the card in which a user writes a project's idea: when it may be saved, what is sent and
 * what is shown after success, refusal or no connection. Each test talks to a local service
 * started in init(), to which the endpoint override sends the requests, so the real API code runs
 * between the card and the recorded request. A test scripts the answer, types into the editor,
 * clicks the save button and spins until the callback or busy() shows the end. The answer must be
 * scripted before the click.
 */
#include "services/api/nolva_api.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/scripted_views.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/common/dictation_hook.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/project/zero_idea_card.h"

#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

class TstZeroIdeaCard : public QObject
{
    Q_OBJECT
private:
    StandInService *_service = nullptr;

    // The card's parts are found by object name, so renaming one there breaks these tests at run
    // time, not at compile time.
    static QPushButton *saveButton(ZeroIdeaCard &card) { return card.findChild<QPushButton *>("zero-idea.save"); }
    static QLabel *lengthHint(ZeroIdeaCard &card) { return card.findChild<QLabel *>("zero-idea.length-hint"); }
    static QPlainTextEdit *editor(ZeroIdeaCard &card) { return card.findChild<QPlainTextEdit *>("zero-idea.text"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _service = new StandInService;
        QVERIFY(_service->start());
        // The address is known once the service has started, so the override comes after start().
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override and the voice port outlive a card, so they are removed here even if a test
        // stopped halfway.
        RequestPath::setEndpointOverride(std::nullopt);
        Ports::remove<VoiceViews>();
        delete _service;
        _service = nullptr;
    }

    // Blank text gets no hint, since nothing has been written yet; the hint is for text that is
    // begun but too short.
    void lengthRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("blanks") << "     \n  " << false << false;
        // This text and the one in "20 with blanks" are both 24 characters long as typed. Trimming
        // leaves 19 here, which gives the hint and a disabled button, and 20 there, which may be
        // saved.
        QTest::newRow("19 after trim") << "   " + QString(19, QChar(u'я')) + "  " << true << false;
        QTest::newRow("20") << QString(20, QChar(u'я')) << false << true;
        QTest::newRow("20 with blanks") << "\n " + QString(20, QChar(u'я')) + " \n" << false << true;
    }
    void lengthRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, hint);
        QFETCH(bool, enabled);
        ZeroIdeaCard card("p1", "", {});
        editor(card)->setPlainText(text);
        QCOMPARE(lengthHint(card)->isVisibleTo(&card), hint);
        QCOMPARE(saveButton(card)->isEnabled(), enabled);
    }

    void savesTrimmedText()
    {
        _service->answer("PUT", "/api/projects/p%201/zero-document", 200, QJsonObject{{"ok", true}});
        int saved = 0;
        // The blank in the id must be escaped in the path, which is why the scripted answer is for
        // "p%201".
        ZeroIdeaCard card("p 1", "", [&saved] { ++saved; });
        card.show();
        editor(card)->setPlainText("  Сервис для кофеен: заказ напитка без очереди  \n");
        saveButton(card)->click();
        // Checked right after the click, before the event loop runs: the card is busy at once and
        // a second click cannot send the text twice.
        QVERIFY(card.busy());
        QVERIFY(!saveButton(card)->isEnabled());
        QVERIFY(spinUntil([&] { return saved == 1; }));
        QVERIFY(!card.busy());
        const auto requests = _service->requestsTo("PUT", "/api/projects/p%201/zero-document");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().json().toObject(),
                 (QJsonObject{{"content_md", "Сервис для кофеен: заказ напитка без очереди"}}));
        QCOMPARE(SnackBar::lastMessage(), ZeroIdeaCard::savedMessage());
        // The text stays in the field.
        QVERIFY(card.text().contains("кофеен"));
    }

    void failureShowsNoticeUntilNextAttempt()
    {
        // The first attempt is refused and the second accepted. The delay on the second answer
        // keeps that save running for a while.
        _service->answerSequence("PUT", "/api/projects/p1/zero-document",
                                 {StandInAnswer::json(422, QJsonObject{{"detail", "Слишком коротко для интервью"}}),
                                  StandInAnswer::json(200, QJsonObject{}, 300)});
        int saved = 0;
        ZeroIdeaCard card("p1", "", [&saved] { ++saved; });
        card.show();
        editor(card)->setPlainText("Идея, которой хватит на двадцать знаков");
        saveButton(card)->click();
        QVERIFY(spinUntil([&] { return !card.busy(); }));
        auto *notice = card.findChild<ErrorNotice *>();
        QVERIFY(notice->isVisibleTo(&card));
        QVERIFY(card.error());
        // The notice takes its title from the service's "detail". No retry button is offered with
        // it; the user saves again from the card.
        QVERIFY2(notice->info().title.contains("Слишком коротко"), qPrintable(notice->info().title));
        QVERIFY(!notice->findChild<QWidget *>("error.retry")->isVisibleTo(notice));
        QCOMPARE(saved, 0);
        QCOMPARE(card.text(), QString("Идея, которой хватит на двадцать знаков"));

        saveButton(card)->click();
        // The old notice goes when the new attempt starts, not when it succeeds.
        QVERIFY(!notice->isVisibleTo(&card));
        QVERIFY(spinUntil([&] { return saved == 1; }));
    }

    void unreachableServiceIsExplained()
    {
        // Nothing listens at the address any more, so the request fails without an answer. The
        // longer limit leaves room for the API code to give up, and the notice is then marked as a
        // network failure.
        _service->stop();
        ZeroIdeaCard card("p1", "", {});
        editor(card)->setPlainText("Идея, которой хватит на двадцать знаков");
        saveButton(card)->click();
        QVERIFY(spinUntil([&] { return !card.busy(); }, 20000));
        QVERIFY(card.findChild<ErrorNotice *>()->info().network);
    }

    void removedCardIgnoresOutcome()
    {
        _service->answer("PUT", "/api/projects/p1/zero-document", 200, QJsonObject{}, 200);
        int saved = 0;
        auto *card = new ZeroIdeaCard("p1", "", [&saved] { ++saved; });
        editor(*card)->setPlainText("Идея, которой хватит на двадцать знаков");
        saveButton(*card)->click();
        // The event loop has not run since the click, so the answer can arrive only after the card
        // is gone. Its callback must not be called then.
        delete card;
        QVERIFY(_service->waitForRequests(1));
        // A second save is answered after the first one.
        (void)awaitTask(NolvaApi::saveZeroDocument("p1", "ещё одна идея"));
        QCoreApplication::processEvents();
        QCOMPARE(saved, 0);
    }

    void draftIsShownAndSent()
    {
        _service->answer("PUT", "/api/projects/p1/zero-document", 200, QJsonObject{});
        int saved = 0;
        ZeroIdeaCard card("p1", "Черновик идеи по перенесённым документам", [&saved] { ++saved; });
        QCOMPARE(card.text(), QString("Черновик идеи по перенесённым документам"));
        QVERIFY(card.findChild<QLabel *>("zero-idea.explanation")->text().startsWith("Идеи проекта ещё нет."));
        // appendPlainText() starts a new paragraph, which is where the "\n" in the expected text
        // comes from.
        editor(card)->appendPlainText("и правка");
        saveButton(card)->click();
        QVERIFY(spinUntil([&] { return saved == 1; }));
        QCOMPARE(_service->requests().last().json().toObject().value("content_md").toString(),
                 QString("Черновик идеи по перенесённым документам\nи правка"));

        // The explanation depends on whether the card was given a draft: without one it opens with
        // other words.
        ZeroIdeaCard empty("p1", "", {});
        QVERIFY(empty.findChild<QLabel *>("zero-idea.explanation")->text().startsWith("Проект создан без идеи"));
    }

    void dictationAddsText()
    {
        std::function<void(const QString &)> deliver;
        // The port must be filled before the card is built. The scripted button hands its text
        // callback to the test, which can then dictate by calling deliver().
        ScriptedVoiceViews::install()->button
            = [&deliver](QWidget *parent, const QString &label, std::function<void(const QString &)> onText) {
                  deliver = onText;
                  return new QPushButton(label, parent);
              };
        ZeroIdeaCard card("p1", "", {});
        QCOMPARE(card.findChild<QPushButton *>("zero-idea.dictate")->text(), QString("Надиктовать"));
        editor(card)->setPlainText("   ");
        deliver("первая часть");
        // Blanks count as an empty field, so the first dictated text replaces them. The next one
        // is added on a line of its own.
        QCOMPARE(card.text(), QString("первая часть"));
        deliver("вторая");
        QCOMPARE(card.text(), QString("первая часть\nвторая"));

        // Without the voice subsystem no dictation button is offered.
        Ports::remove<VoiceViews>();
        // The card is built anew because the first one already has its button.
        ZeroIdeaCard plain("p1", "", {});
        QVERIFY(!plain.findChild<QWidget *>("zero-idea.dictate"));
    }
};

QTEST_MAIN(TstZeroIdeaCard)
#include "tst_zero_idea_card.moc"
