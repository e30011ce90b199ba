// The development question card against the loopback stand-in: what it
// shows, the automatic suggestion (once), the button rules, answering,
// answering with a customer change (also when the change fails), asking
// the customer, and failures that settle nothing.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/agent_runs/agent_question_card.h"
#include "ui/common/option_tile.h"
#include "ui/common/snack_bar.h"

#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

namespace {

// The path prefix for the question's requests. It repeats the project id set in init() and the
// question id set in question(), so all three have to change together.
const QString base = QStringLiteral("/api/projects/p1/prep/questions/q1");

// Leaving amends out passes a null string, and the key is then absent. An empty or blank string is
// not null, so it does get into the object; withOptions() uses that for the blank case.
QJsonObject option(const QString &label, const QString &consequence, const QString &amends = {})
{
    QJsonObject o{{"label", label}, {"consequence", consequence}};
    if (!amends.isNull())
        o.insert("amends", amends);
    return o;
}

// An open question with no options, the one kind that makes the card ask for suggestions by
// itself. Entries of more replace the defaults, since insert() overwrites an existing key:
// {"state", "answered"} gives a question that is no longer open.
QJsonObject question(QJsonObject more = {})
{
    QJsonObject q{{"id", "q1"}, {"summary", "Какой срок хранения заказов?"}, {"state", "open"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        q.insert(it.key(), it.value());
    return q;
}

// Four raw entries of which the card shows two: the bare string and the option with a blank label
// are dropped. "Год" has a blank amends, which counts as none, and "Навсегда" has a real one. The
// recommendation has spaces around it and still has to match its option.
QJsonObject withOptions(QJsonObject more = {})
{
    more.insert("options",
                QJsonArray{option("Год", "Хватит отчётам", "   "), "мусор", option("  ", "пусто"),
                           option("Навсегда", "Больше диска", "Срок хранения в SRS")});
    more.insert("recommendation", " Навсегда ");
    return question(more);
}

// The reload for tests that pass none: it finishes at once and changes nothing.
QCoro::Task<void> noReload()
{
    co_return;
}

} // namespace

class TestAgentQuestionCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    // Owns the card through Qt parenting, so replacing or resetting the window deletes the card
    // too.
    std::unique_ptr<QWidget> _window;
    Project _project;
    int _reloads = 0;
    int _nexts = 0;
    // Together with the two counters this records what the card reported through its callbacks:
    // ids of answered questions, reloads asked for, and moves to the next question.
    QStringList _answered;

    // Puts a card into a new window and wires its callbacks to the counters. A second call in the
    // same test would delete the earlier window and its card.
    AgentQuestionCard *card(const QJsonObject &q, const QStringList &holds = {},
                            std::function<QCoro::Task<void>()> reload = {})
    {
        _window = std::make_unique<QWidget>();
        _window->resize(700, 700);
        auto *c = new AgentQuestionCard(
            _project, DevQuestion::read(q),
            [this, reload] {
                // Counted before the test's own reload runs, so a reload counts as soon as it is
                // started.
                ++_reloads;
                return reload ? reload() : noReload();
            },
            [this](QString id) { _answered << id; }, [this] { ++_nexts; }, holds, _window.get());
        c->resize(680, 680);
        _window->show();
        return c;
    }

    // findChild also finds hidden buttons, so null means that the card has no such button at all,
    // not that it is out of sight. Tests check for both presence and absence this way.
    QPushButton *button(AgentQuestionCard *c, const QString &name) { return c->findChild<QPushButton *>(name); }
    // The option tiles in the order shown.
    QList<OptionTile *> tiles(AgentQuestionCard *c)
    {
        QList<OptionTile *> out = c->findChildren<OptionTile *>("agent-question.option");
        // findChildren goes by the order of the child list, which need not be the order on screen,
        // so the tiles are sorted by their place in the layout. This needs the tiles to sit
        // directly in their parent's layout.
        std::sort(out.begin(), out.end(), [](OptionTile *a, OptionTile *b) {
            return a->parentWidget()->layout()->indexOf(a) < b->parentWidget()->layout()->indexOf(b);
        });
        return out;
    }
    // running() holds the name of the request under way, such as "suggest", "answer" or "amend",
    // and is empty when there is none. Call it after the action has begun, or it is true at once.
    bool idle(AgentQuestionCard *c)
    {
        return spinUntil([c] { return c->running().isEmpty(); });
    }
    QString labelText(AgentQuestionCard *c, const QString &name)
    {
        auto *l = c->findChild<QLabel *>(name);
        // The marker tells a missing label from one with an empty text, and shows up readably in a
        // failed comparison.
        return l ? l->text() : QStringLiteral("<none>");
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The override needs the service's address, so it comes after start().
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _project = Project();
        _project.id = "p1";
        _reloads = 0;
        _nexts = 0;
        _answered.clear();
    }
    void cleanup()
    {
        // The window goes first, so the card is deleted while the endpoint and the service it
        // talks to still exist.
        _window.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    void shows()
    {
        const QJsonObject q = withOptions({{"critical", true},
                                           {"customer", QJsonObject{{"status", "asked"}}},
                                           {"affected_entity_ids", QJsonArray{"E-2", 3}},
                                           {"source_refs",
                                            QJsonArray{QJsonObject{{"path", "docs/a.md"}, {"section_path", "2.1"}},
                                                       QJsonObject{{"path", ""}}, QJsonObject{{"path", "b.md"}}}},
                                           {"required_answer", "Число месяцев"},
                                           {"decision", QJsonObject{{"answer", "Год"}, {"by_default", true}}}});
        AgentQuestionCard *c = card(q, {"E-1", "E-2"});
        // The holds passed to the card come first and the affected ids follow. E-2 is in both
        // lists and appears once, and the number 3 is turned into text: E-1, E-2 plus E-2, 3 gives
        // "E-1, E-2, 3".
        QCOMPARE(labelText(c, "agent-question.holds"), QString("Держит: E-1, E-2, 3"));
        // The source with an empty path is skipped. A section path is added after an arrow, and
        // b.md has none, so it stands alone.
        QCOMPARE(labelText(c, "agent-question.sources"), QString("Основание: docs/a.md → 2.1; b.md"));
        QCOMPARE(labelText(c, "agent-question.summary"), QString("Какой срок хранения заказов?"));
        QCOMPARE(labelText(c, "agent-question.required"), QString("Число месяцев"));
        // The ending about the agent deciding by itself goes with by_default being true.
        QCOMPARE(labelText(c, "agent-question.decision"), QString("Сейчас: «Год» — агент решил сам"));
        QCOMPARE(labelText(c, "agent-question.critical"), QString("стоит работа"));
        QCOMPARE(labelText(c, "agent-question.customer"), QString("у заказчика — ждёт ответа в интервью"));
        // Waiting for the customer already: no asking again.
        QVERIFY(!button(c, "agent-question.ask-customer"));
        const auto t = tiles(c);
        // Two of the four raw options are left, in the order in which they were given.
        QCOMPARE(t.size(), 2);
        QCOMPARE(t[0]->label(), QString("Год"));
        QCOMPARE(t[0]->description(), QString("Хватит отчётам"));
        QCOMPARE(t[0]->badge(), QString());
        // The amended document goes on a second line of the description. The first option's blank
        // amends adds no such line.
        QCOMPARE(t[1]->description(), QString("Больше диска\n⚠ меняет утверждённое: Срок хранения в SRS"));
        QCOMPARE(t[1]->badge(), QString("рекомендует ИИ"));
        QVERIFY(!t[1]->several());
        // With options, nothing is asked of the service by itself.
        spinFor(50);
        // That nothing was sent can't be waited for, so the spin before this gives an automatic
        // request time to arrive and fail the check.
        QVERIFY(_service->requests().isEmpty());
    }

    // The answer button needs a chosen option or an own answer with more than spaces in it. The
    // amend button and the note come and go with a choice that changes something approved.
    void buttonRules()
    {
        AgentQuestionCard *c = card(withOptions());
        QPushButton *answer = button(c, "agent-question.answer");
        QCOMPARE(answer->text(), QString("Ответить"));
        QVERIFY(!answer->isEnabled());
        QVERIFY(button(c, "agent-question.ask-customer")->isEnabled());
        // Spaces alone do not count as an answer; the "x" typed after them does.
        QTest::keyClicks(c->ownAnswer(), "  ");
        QVERIFY(!button(c, "agent-question.answer")->isEnabled());
        QTest::keyClicks(c->ownAnswer(), "x");
        QVERIFY(button(c, "agent-question.answer")->isEnabled());
        QCOMPARE(button(c, "agent-question.answer"), answer); // typing only enables it
        c->ownAnswer()->clear();
        QVERIFY(!button(c, "agent-question.answer")->isEnabled());

        // A blank amends: no note, the one answer button; the other tile is kept.
        QPointer<OptionTile> other = tiles(c)[1];
        tiles(c)[0]->tap();
        // The QPointer would be null if the tap had rebuilt the tiles, and contains() makes sure
        // that the tile is still among those shown.
        QVERIFY(other && tiles(c).contains(other.data()));
        QCOMPARE(c->chosen(), QString("Год"));
        QVERIFY(tiles(c)[0]->selected());
        QVERIFY(!c->findChild<QLabel *>("agent-question.amend-note"));
        QVERIFY(button(c, "agent-question.answer")->isEnabled());
        QVERIFY(!button(c, "agent-question.answer-amend"));
        // Tapping the chosen one again clears the choice.
        tiles(c)[0]->tap();
        QCOMPARE(c->chosen(), QString());
        QVERIFY(!button(c, "agent-question.answer")->isEnabled());

        // Choosing the option with a real amends adds the second button and renames the plain one,
        // so that the two ways of answering can be told apart.
        tiles(c)[1]->tap();
        QCOMPARE(
            labelText(c, "agent-question.amend-note"),
            QString("Этот ответ расходится с утверждённым: Срок хранения в SRS. Агент пойдёт по ответу сразу, а "
                    "документы меняет правка заказчика — иначе решение не внесётся в документацию и она разойдётся "
                    "с кодом."));
        QCOMPARE(button(c, "agent-question.answer-amend")->text(), QString("Ответить и оформить правкой"));
        QCOMPARE(button(c, "agent-question.answer")->text(), QString("Только ответить"));
        QVERIFY(button(c, "agent-question.answer")->isEnabled());
    }

    // An open question without options sends one suggest request by itself. If the reload brings
    // it back still without options, the card must not ask again, or it would go on asking for as
    // long as the service has nothing to offer.
    void automaticSuggestionOnce()
    {
        // With the manual clock the 5000 ms delay of the answer passes only when the test advances
        // it, so the card can be examined while the request is under way.
        ManualClock clock;
        _service->answer("POST", base + "/suggest", StandInAnswer::json(200, QJsonObject{}, 5000));
        // Declared ahead and captured by reference, because the reload needs the card that card()
        // has yet to return. The pointer is set by the time it is used: the reload follows the
        // delayed answer.
        AgentQuestionCard *c = nullptr;
        // The reload brings the question back still without options.
        c = card(question(), {}, [&c]() -> QCoro::Task<void> {
            c->setQuestion(DevQuestion::read(question()));
            return noReload();
        });
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", base + "/suggest").size() == 1; }));
        QCOMPARE(c->running(), QString("suggest"));
        QCOMPARE(button(c, "agent-question.suggest")->text(), QString("ИИ разбирает требования и макеты…"));
        QVERIFY(!button(c, "agent-question.suggest")->isEnabled());
        // While one request runs, the other actions are blocked too, not just the button that
        // shows the progress.
        QVERIFY(!button(c, "agent-question.ask-customer")->isEnabled());
        clock.advance(std::chrono::seconds(5));
        QVERIFY(idle(c));
        // A suggestion reloads the question but does not settle it, so there is no move to the
        // next one.
        QCOMPARE(_reloads, 1);
        QCOMPARE(_nexts, 0);
        QCOMPARE(button(c, "agent-question.suggest")->text(), QString("Предложить варианты ответа (ИИ)"));
        // Showing the card again must not start the suggestion a second time; the request count
        // below stays at 1.
        c->hide();
        c->show();
        spinFor(50);
        QCOMPARE(_service->requestsTo("POST", base + "/suggest").size(), 1);
    }

    // The question has no options, but its state is "answered", so the card sends nothing until
    // the button is clicked.
    void notOpenWaitsForATap()
    {
        _service->answer("POST", base + "/suggest", 200, QJsonObject{});
        AgentQuestionCard *c = card(question({{"state", "answered"}}));
        spinFor(50);
        QVERIFY(_service->requests().isEmpty());
        button(c, "agent-question.suggest")->click();
        QVERIFY(idle(c));
        QCOMPARE(_service->requestsTo("POST", base + "/suggest").size(), 1);
    }

    void answer()
    {
        _service->answer("POST", base + "/answer", 200, QJsonObject{{"ok", true}});
        AgentQuestionCard *c = card(withOptions());
        // An option and an own text may be given together. Both are sent, the text trimmed, and
        // the request also carries an empty rationale and rerun set to false.
        tiles(c)[0]->tap();
        c->ownAnswer()->insertPlainText("  мой ответ ");
        button(c, "agent-question.answer")->click();
        // Read right after the click with no spin between, so the card has to mark itself busy
        // within the click itself.
        QCOMPARE(c->running(), QString("answer"));
        QVERIFY(idle(c));
        const auto sent = _service->requestsTo("POST", base + "/answer");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toObject(),
                 (QJsonObject{{"option", "Год"}, {"answer", "мой ответ"}, {"rationale", ""}, {"rerun", false}}));
        // A successful answer reports the question's id, reloads and moves on, once each.
        QCOMPARE(_answered, QStringList{"q1"});
        QCOMPARE(_reloads, 1);
        QCOMPARE(_nexts, 1);
        QCOMPARE(SnackBar::lastMessage(),
                 QString("Ответ принят — агент получит его в задании; в документацию решение "
                         "внесётся перед сверкой"));
    }

    // The rows differ in how the service answers the change request; the answer request succeeds
    // in both. The first notice takes its number from the reply, the second its reason from the
    // reply's detail.
    void amendWithAFailingChange_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::newRow("change filed") << 200
                                      << "Ответ принят, правка №12 создана — ИИ разберёт её по документам, она на "
                                         "вкладке «Правки заказчика»";
        QTest::newRow("change refused") << 500 << "Ответ принят, а правку оформить не вышло: нет прав";
    }

    // Answering with a change makes two requests, the answer and then the change. A refused change
    // does not undo the recorded answer, so both rows expect the same outcome and differ just in
    // the notice.
    void amendWithAFailingChange()
    {
        QFETCH(int, status);
        QFETCH(QString, notice);
        _service->answer("POST", base + "/answer", 200, QJsonObject{});
        _service->answer("POST", "/api/projects/p1/changes", status,
                         status == 200 ? QJsonObject{{"number", 12}} : QJsonObject{{"detail", "нет прав"}});
        AgentQuestionCard *c = card(withOptions());
        tiles(c)[1]->tap();
        c->ownAnswer()->insertPlainText(" до конца года ");
        button(c, "agent-question.answer-amend")->click();
        QCOMPARE(c->running(), QString("amend"));
        QVERIFY(idle(c));
        QCOMPARE(_service->requestsTo("POST", base + "/answer").first().json().toObject().value("option").toString(),
                 QString("Навсегда"));
        const QString change = _service->requestsTo("POST", "/api/projects/p1/changes")
                                   .first()
                                   .json()
                                   .toObject()
                                   .value("text")
                                   .toString();
        // The text is put together from the question's summary, the chosen label, the trimmed own
        // answer in brackets, the amended document and the option's consequence.
        QCOMPARE(change,
                 QString("По ходу разработки агент спросил: «Какой срок хранения заказов?».\n"
                         "Решили: «Навсегда» (до конца года).\n"
                         "Это меняет утверждённое: Срок хранения в SRS.\n"
                         "Последствия: Больше диска"));
        // The answer is recorded either way: the question is settled.
        QCOMPARE(_answered, QStringList{"q1"});
        QCOMPARE(_nexts, 1);
        // The notice is waited for, because idle() says only that running() is empty and not that
        // the message is already up.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == notice; }));
    }

    // When the answer itself fails, the service's detail becomes the message and none of the
    // callbacks is called, so the question stays where it is and can be answered again.
    void failedAnswerSettlesNothing()
    {
        _service->answer("POST", base + "/answer", 500, QJsonObject{{"detail", "сбой сервиса"}});
        AgentQuestionCard *c = card(withOptions());
        tiles(c)[0]->tap();
        button(c, "agent-question.answer")->click();
        QVERIFY(idle(c));
        QCOMPARE(SnackBar::lastMessage(), QString("сбой сервиса"));
        QCOMPARE(_nexts, 0);
        QCOMPARE(_reloads, 0);
        QVERIFY(_answered.isEmpty());
        // The button being enabled also shows that the choice was kept: with nothing chosen or
        // typed it would be disabled.
        QVERIFY(button(c, "agent-question.answer")->isEnabled());
        QVERIFY(tiles(c)[0]->isEnabled());
    }

    // Opens the dialog three times: cancelled, sent with blank text, and sent with a real
    // question. Only the last may reach the service.
    void askTheCustomer()
    {
        _service->answer("POST", base + "/ask-customer", 200, QJsonObject{});
        AgentQuestionCard *c = card(withOptions());
        // The dialog is looked up anew on each turn until it is visible. Before opening it again a
        // test has to wait for the previous one to be gone, or findChild could return the old
        // dialog.
        auto openDialog = [&]() -> AskCustomerDialog * {
            button(c, "agent-question.ask-customer")->click();
            AskCustomerDialog *d = nullptr;
            spinUntil([&] {
                d = c->findChild<AskCustomerDialog *>();
                return d && d->isVisible();
            });
            return d;
        };
        AskCustomerDialog *dialog = openDialog();
        QVERIFY(dialog);
        // The field starts out with the question's summary, ready to be edited.
        QCOMPARE(dialog->text(), QString("Какой срок хранения заказов?"));
        dialog->findChild<QPushButton *>("ask-customer.cancel")->click();
        QVERIFY(spinUntil([&] { return !c->findChild<AskCustomerDialog *>(); }));
        dialog = openDialog();
        // Sending blank text closes the dialog just as cancelling does, with no request made.
        dialog->field()->setPlainText("   ");
        dialog->findChild<QPushButton *>("ask-customer.send")->click();
        QVERIFY(spinUntil([&] { return !c->findChild<AskCustomerDialog *>(); }));
        spinFor(50);
        QVERIFY(_service->requests().isEmpty());

        dialog = openDialog();
        dialog->field()->setPlainText("  Сколько лет хранить заказы?  ");
        dialog->findChild<QPushButton *>("ask-customer.send")->click();
        // Moving on comes after the service has accepted the question, so once this holds the
        // request can be read.
        QVERIFY(spinUntil([&] { return _nexts == 1; }));
        QCOMPARE(_service->requestsTo("POST", base + "/ask-customer").first().json().toObject(),
                 (QJsonObject{{"text", "Сколько лет хранить заказы?"}}));
        QCOMPARE(SnackBar::lastMessage(),
                 QString("Вопрос ушёл в интервью с заказчиком — аналитик получил уведомление"));
    }
};

QTEST_MAIN(TestAgentQuestionCard)
#include "tst_agent_question_card.moc"
