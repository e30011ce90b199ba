/*
 * Checks what becomes of the words an owner types for a build: the message dialog, which passes
 * them to the agent or turns them into a clarification, and the question card, which posts an
 * answer to the service. The tests take the build of project "p1", set its version number through
 * a probe and, where a kit is needed, write a revision with ExpressDelivery into the folder the
 * settings name for that project. They then work the widgets by object name. Results are read from
 * the recorded requests, the clarification list, the snack bar and the ExpressAnswerMemory that
 * cards share.
 */
#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_screens/express_build_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/express_build_probe.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/express/express_questions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TstExpressQuestions : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    Project _project;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The tests all ask for the build of the same project id, so state kept from an earlier
        // test has to go before this one sets up its own.
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The last key ends in the project id and names the folder that ExpressDelivery writes to
        // below. That shared folder is how a revision written by a test reaches the build.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"sync_dir_p1", _root->path()}});
        _project = Project{};
        _project.id = "p1";
    }
    void cleanup()
    {
        // Runs first, while the settings, the service and the folder that the kept objects were
        // using still exist.
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    // A text counts as a resume phrase only as a whole: letter case and one closing mark are
    // ignored, and the prepared halted text may have blanks around it. Any further instruction
    // makes it an ordinary message.
    void resumePhrases_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("resume");
        QTest::newRow("continue work") << "Продолжай работу." << true;
        QTest::newRow("RESUME!") << "RESUME!" << true;
        QTest::newRow("repeat") << "повторить" << true;
        QTest::newRow("continue, capitals") << "ПРОДОЛЖИТЬ" << true;
        QTest::newRow("the halted agent's phrase") << ExpressQuestions::haltedText() << true;
        QTest::newRow("halted phrase with spaces") << "  " + ExpressQuestions::haltedText() + "\n" << true;
        // The prepared phrase must match in full. Starting with it is not enough, or the added
        // request about the tests would be lost in a plain resume.
        QTest::newRow("halted phrase edited") << ExpressQuestions::haltedText() + " И проверь тесты." << false;
        QTest::newRow("continue from item") << "Продолжай с пункта 4" << false;
        // One closing mark is tolerated, as in "RESUME!" above; two are not.
        QTest::newRow("two marks") << "Продолжай!!" << false;
    }
    void resumePhrases()
    {
        QFETCH(QString, text);
        QFETCH(bool, resume);
        QCOMPARE(ExpressQuestions::isResumePhrase(text), resume);
    }

    // The rule behind the rows: text becomes a clarification only when the build has a kit and the
    // text is not a resume phrase. In the other cases it goes to the agent.
    void sayRoutes_data()
    {
        QTest::addColumn<bool>("kit");      // the build has an installed kit (active revision)
        QTest::addColumn<bool>("halted");   // opened from "Продолжить…"
        QTest::addColumn<QString>("typed"); // replaces the text; empty: sent as prepared
        QTest::addColumn<bool>("clarified");
        QTest::newRow("halted phrase unchanged goes to the agent") << true << true << QString() << false;
        QTest::newRow("resume goes to the agent") << true << false << "RESUME!" << false;
        QTest::newRow("instruction becomes a clarification") << true << false << "Продолжай с пункта 4" << true;
        // Same text as the row before, so the kit alone accounts for the different route.
        QTest::newRow("without a kit everything goes to the agent")
            << false << false << "Продолжай с пункта 4" << false;
    }
    void sayRoutes()
    {
        QFETCH(bool, kit);
        QFETCH(bool, halted);
        QFETCH(QString, typed);
        QFETCH(bool, clarified);
        ExpressBuild *build = ExpressBuild::of(_project);
        // The probe gives write access to the build's own number. It has to equal the version
        // passed to ExpressDelivery, or the revision would be written for another version.
        ExpressBuildProbe::number(*build) = 2;
        if (kit)
            ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", "r1"}});
        // Confirms the precondition before the dialog opens: the build really sees the revision,
        // or really has none.
        QCOMPARE(build->activeRevision().isEmpty(), !kit);
        QWidget screen;
        screen.show();
        QStringList clarifications;
        bool done = false;
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame.
        // Passing everything as parameters copies the pointers into the frame, where they stay
        // valid across suspensions.
        auto run = [](QWidget *context, ExpressBuildViewState *b, bool h, QStringList *out,
                      bool *flag) -> QCoro::Task<void> {
            co_await ExpressQuestions::sayTo(context, b, QString(), "Главный агент", h,
                                             [out](QString text) -> QCoro::Task<void> {
                                                 *out << text;
                                                 co_return;
                                             });
            *flag = true;
        };
        // The coroutine waits for the dialog, so control comes back here and the test can play the
        // user. The done flag tells when sayTo has finished.
        auto task = run(&screen, ExpressBuildViewState::of(build), halted, &clarifications, &done);
        QDialog *dialog = openDialog("express.say");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Написать: Главный агент"));
        auto *field = dialog->findChild<QPlainTextEdit *>("express.say.text");
        // The halted phrase is filled in only when the dialog was opened to continue halted work;
        // otherwise the field starts empty.
        QCOMPARE(field->toPlainText(), halted ? ExpressQuestions::haltedText() : QString());
        if (!typed.isEmpty())
            field->setPlainText(typed);
        dialog->findChild<QPushButton *>("express.say.send")->click();
        QVERIFY(spinUntil([&] { return done; }));
        // An empty list means the text took the agent route, because the callback that fills it is
        // called only for a clarification.
        QCOMPARE(clarifications.isEmpty(), !clarified);
        if (!clarified) // the agent was asked; this build has no plan approved, so it refuses
            QCOMPARE(SnackBar::lastMessage(),
                     build->message().isEmpty() ? QString("Агент сейчас работает — дождитесь конца хода")
                                                : build->message());
    }

    // Uses a kit and a text that is no resume phrase, which would become a clarification if sent.
    // The empty list is therefore due to the cancel button and not to the route.
    void cancelSendsNothing()
    {
        ExpressBuild *build = ExpressBuild::of(_project);
        ExpressBuildProbe::number(*build) = 2;
        ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", "r1"}});
        QWidget screen;
        screen.show();
        QStringList clarifications;
        bool done = false;
        auto run = [](QWidget *context, ExpressBuildViewState *b, QStringList *out, bool *flag) -> QCoro::Task<void> {
            co_await ExpressQuestions::sayTo(context, b, QString(), "Главный агент", false,
                                             [out](QString text) -> QCoro::Task<void> {
                                                 *out << text;
                                                 co_return;
                                             });
            *flag = true;
        };
        auto task = run(&screen, ExpressBuildViewState::of(build), &clarifications, &done);
        QDialog *dialog = openDialog("express.say");
        QVERIFY(dialog);
        dialog->findChild<QPlainTextEdit *>("express.say.text")->setPlainText("Добавь экспорт");
        dialog->findChild<QPushButton *>("express.say.cancel")->click();
        // Cancelling must also let sayTo return; a coroutine left waiting would fail here.
        QVERIFY(spinUntil([&] { return done; }));
        QVERIFY(clarifications.isEmpty());
    }

    // A refused answer: 403 asks for the owner's permission, any other
    // failure says the answer was not confirmed; the records are read again.
    void refusedAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("403") << 403 << "Попросите владельца проекта дать право отвечать на вопросы.";
        QTest::newRow("500") << 500
                             << "Подтверждение ответа не получено. Сверяем с платформой. Если вопрос останется, "
                                "повторите отправку.";
    }
    void refusedAnswer()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        ExpressBuild *build = ExpressBuild::of(_project);
        ExpressBuildProbe::number(*build) = 2;
        ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", "r1"}, {"attempt_id", "a1"}});
        const QString question = "Какой порт?";
        // The question is raised by the build's own status. This has to be set before the
        // service's reply is prepared, since the question key is computed from that status.
        ExpressBuildProbe::status(*build) = QJsonObject{{"state", "building"},
                                                        {"tick", 3},
                                                        {"current", "1. Каталог"},
                                                        {"questions", QJsonArray{QJsonObject{{"text", question}}}}};
        const QString path = "/api/projects/p1/express/versions/2/questions";
        // The service's copy of the question gets its key from the same function, revision and
        // status as the build's, so the two can be matched. The empty answer marks it as still
        // open.
        _service->answer(
            "GET", path, 200,
            QJsonObject{{"supports_building_questions", true},
                        {"items",
                         QJsonArray{QJsonObject{{"key", ExpressBuild::taskQuestionKey("r1", build->status(), question)},
                                                {"revision", "r1"},
                                                {"attempt_id", "a1"},
                                                {"text", question},
                                                {"answer", ""}}}}});
        // The detail text appears in neither expected message: the card chooses its wording by
        // status code and does not show the server's words.
        _service->answer("POST", path, status, QJsonObject{{"detail", "нет"}});
        // With a kit in place a question can be answered only once the service is known to hold
        // it, so the records are read before canAnswer is checked.
        awaitTask(build->refreshTaskQuestions());
        QVERIFY(build->canAnswer(question));
        // Declared before the card, which keeps a pointer to it, so that it is destroyed after the
        // card.
        ExpressAnswerMemory memory;
        ExpressQuestionCard card(ExpressBuildViewState::of(build), LaneQuestion::fromJson(build->questions().first()),
                                 &memory);
        card.findChild<QLineEdit *>("express.question.field")->setText("9090");
        // Taken after the refresh above and before the click, so any growth in the count comes
        // from the re-read that follows the refusal.
        const int reads = int(_service->requestsTo("GET", path).size());
        card.findChild<QPushButton *>("express.question.answer")->click();
        // The error is stored under the card's key as well as shown in its label, so it does not
        // depend on this card object staying alive.
        QVERIFY(spinUntil([&] { return memory.errors.value(card.key()) == error; }));
        QCOMPARE(card.findChild<QLabel *>("express.question.error")->text(), error);
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", path).size() > reads; }));
        // Exactly one POST: a refused answer is not sent again without the owner.
        QCOMPARE(_service->requestsTo("POST", path).size(), 1);
        QCOMPARE(QJsonDocument::fromJson(_service->requestsTo("POST", path).first().body)
                     .object()
                     .value("answer")
                     .toString(),
                 QString("9090"));
        // The typed answer stays for another try.
        QCOMPARE(memory.fields.value(card.key()), QString("9090"));
    }

    // Several cards for one question share a single memory here, each made after the build's
    // situation has changed. The inner scopes destroy a card before the next is made, so text that
    // survives can only have come from the memory.
    void cardKeepsTextAndIgnoresStaleKey()
    {
        ExpressBuild *build = ExpressBuild::of(_project);
        ExpressBuildProbe::number(*build) = 2;
        ExpressAnswerMemory memory;
        const LaneQuestion question{"Какой порт?", "8080"};
        {
            ExpressQuestionCard card(ExpressBuildViewState::of(build), question, &memory);
            auto *field = card.findChild<QLineEdit *>("express.question.field");
            QVERIFY(card.findChild<QLabel *>("express.question.default.text"));
            // Without a task kit the question may be answered at once.
            QVERIFY(!card.findChild<QPushButton *>("express.question.answer")->isEnabled());
            // Blanks alone do not count as an answer, so the button stays disabled as it was for
            // the empty field.
            field->setText("   ");
            QVERIFY(!card.findChild<QPushButton *>("express.question.answer")->isEnabled());
            field->setText("9090");
            QVERIFY(card.findChild<QPushButton *>("express.question.answer")->isEnabled());
            QVERIFY(card.findChild<QPushButton *>("express.question.default")->isVisibleTo(&card));
            QVERIFY(!card.findChild<QLabel *>("express.question.note")->isVisibleTo(&card));
        }
        {
            // With a kit the question waits until the service knows it.
            ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", "r1"}});
            // The revision is set but no questions were read from the service, so the card offers
            // a sync and a note in place of the answer button.
            ExpressQuestionCard card(ExpressBuildViewState::of(build), question, &memory);
            QVERIFY(card.findChild<QLabel *>("express.question.note")->isVisibleTo(&card));
            QVERIFY(card.findChild<QPushButton *>("express.question.sync")->isVisibleTo(&card));
            QVERIFY(!card.findChild<QPushButton *>("express.question.answer")->isVisibleTo(&card));
            // An empty revision puts the build back in the state without a kit, which the next
            // card relies on.
            ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", ""}});
        }
        // The text "9090" was typed into the first card, destroyed by now; this third one fills
        // its field from the memory.
        ExpressQuestionCard again(ExpressBuildViewState::of(build), question, &memory);
        QCOMPARE(again.findChild<QLineEdit *>("express.question.field")->text(), QString("9090"));
        // The build moved to another version: the old card sends nothing.
        ExpressBuildProbe::number(*build) = 3;
        bool done = false;
        auto run = [](ExpressQuestionCard *c, bool *flag) -> QCoro::Task<void> {
            // Called directly, without the button, so that the check inside submit is what has to
            // stop the answer. The card was made for version 2 and the build is now at 3.
            co_await c->submit("9090");
            *flag = true;
        };
        auto task = run(&again, &done);
        QVERIFY(spinUntil([&] { return done; }));
        // No request of any kind has reached this test's service. The stale submit also leaves no
        // error, so the owner is not told of a failure for a question that no longer applies.
        QVERIFY(_service->requests().isEmpty());
        QVERIFY(memory.errors.isEmpty());
        // Without a default the label is not created at all, which is why its mere presence is
        // tested here and for the first card.
        ExpressQuestionCard plain(ExpressBuildViewState::of(build), LaneQuestion{"Без умолчания?", {}}, &memory);
        QVERIFY(!plain.findChild<QLabel *>("express.question.default.text"));
    }
};

QTEST_MAIN(TstExpressQuestions)
#include "tst_express_question_cards.moc"
