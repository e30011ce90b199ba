// The development questions dialog: paging (cyclic), settling and moving
// on, the closed count, the closed view after a reload, a reload with
// fewer questions, the empty list, and dismissal giving 0.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/agent_runs/agent_question_card.h"
#include "ui/agent_runs/agent_questions_dialog.h"
#include "ui/common/option_tile.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

namespace {

// The state is "answered" and there is an option, so no card here sends a suggest request by
// itself and the tests see only the requests they cause. Entries of more replace the defaults.
QJsonObject q(const QString &id, QJsonObject more = {})
{
    QJsonObject o{{"id", id},
                  {"summary", "Вопрос " + id},
                  {"state", "answered"},
                  {"options", QJsonArray{QJsonObject{{"label", "Да"}, {"consequence", "быстро"}}}}};
    for (auto it = more.begin(); it != more.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Starts the dialog over window and keeps its result when it ends.
struct Opened
{
    // Turns null when the dialog is deleted, so a test can't be left with a dangling pointer.
    QPointer<AgentQuestionsDialog> dialog;
    // Empty until the dialog ends, which tells "still open" from "ended with 0". It is shared
    // because the coroutine writes to it after open() has returned its copy.
    std::shared_ptr<std::optional<int>> result = std::make_shared<std::optional<int>>();
};

// Both parameters are taken by value, so the coroutine owns them while it is suspended. References
// to open()'s locals would dangle by the time the dialog closes.
QCoro::Task<void> keep(QCoro::Task<int> task, std::shared_ptr<std::optional<int>> out)
{
    const int closed = co_await std::move(task);
    *out = closed;
}

} // namespace

class TestAgentQuestionsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<QWidget> _window;
    Project _project;

    Opened open(const QList<QJsonObject> &questions, QMap<QString, QStringList> holds = {})
    {
        Opened o;
        auto task = showAgentQuestionsDialog(
            _window.get(), [](QString) {}, _project, DevQuestion::readAll(questions), "Агент ждёт ответа", holds);
        detach(keep(std::move(task), o.result), nullptr, "questions dialog");
        // A QCoro task runs at once up to its first suspension, so the dialog already exists here
        // and needs no spin.
        o.dialog = _window->findChild<AgentQuestionsDialog *>();
        return o;
    }

    static QString position(AgentQuestionsDialog *d) { return d->positionText(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _project = Project();
        _project.id = "p1";
        _window = std::make_unique<QWidget>();
        _window->resize(1000, 800);
        _window->show();
    }
    void cleanup()
    {
        // Deleting the window takes any open dialog with it before the endpoint and the service
        // go.
        _window.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    void sizes()
    {
        // A large window gives the full 760 by 680. Smaller ones leave a margin that shrinks with
        // them: 500 - 64 = 436, and 380 - 48 = 332.
        QCOMPARE(AgentQuestionsDialog::sizeFor(QSize(1000, 800)), QSize(760, 680));
        QCOMPARE(AgentQuestionsDialog::sizeFor(QSize(500, 500)), QSize(436, 436));
        QCOMPARE(AgentQuestionsDialog::sizeFor(QSize(380, 380)), QSize(332, 332));
    }

    void singleQuestion()
    {
        _service->answer("POST", "/api/projects/p1/prep/questions/a/answer", 200, QJsonObject{});
        // After the answer the question is read again, and it now comes back with a decision.
        _service->answer("GET", "/api/projects/p1/prep/questions", 200,
                         QJsonObject{{"items", QJsonArray{q("a", {{"decision", QJsonObject{{"answer", "Да"}}}})}}});
        Opened o = open({q("a")});
        QVERIFY(o.dialog);
        // With a single question there is nowhere to page to, so both arrows are disabled.
        QVERIFY(!o.dialog->findChild<QToolButton *>("agent-questions.prev")->isEnabled());
        QVERIFY(!o.dialog->findChild<QToolButton *>("agent-questions.next")->isEnabled());
        QCOMPARE(position(o.dialog), QString("Вопрос 1 из 1"));
        AgentQuestionCard *card = o.dialog->currentCard();
        QVERIFY(card);
        QCOMPARE(card->objectName(), QString("dialog-a"));
        // Settling the one question closes the dialog with 1.
        card->findChild<OptionTile *>("agent-question.option")->tap();
        QVERIFY(spinUntil([&] { return card->chosen() == "Да"; }));
        card->findChild<QPushButton *>("agent-question.answer")->click();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QCOMPARE(**o.result, 1);
    }

    // next() closes the current question and goes to the following open one, while go() merely
    // pages. The dialog ends when the last open question is closed.
    void settlingMovesOn()
    {
        Opened o = open({q("a"), q("b"), q("c")});
        AgentQuestionsDialog *d = o.dialog;
        d->next();
        // position() counts from 0 and the text from 1, so index 1 reads as question 2 of 3.
        QCOMPARE(d->position(), 1);
        QCOMPARE(position(d), QString("Вопрос 2 из 3 · закрыто 1"));
        QVERIFY(d->findChild<QLabel *>("agent-questions.position")->text().contains("<b>закрыто 1</b>"));
        // Paging is cyclic and shows closed questions in their closed view.
        d->go(1);
        // The two steps go from 1 to 2 and then wrap round to 0.
        d->go(1);
        QCOMPARE(d->position(), 0);
        // A closed question has no card, just a text. This one was closed without a decision, so
        // the text says that it went to the customer.
        QVERIFY(!d->currentCard());
        QCOMPARE(d->findChild<QLabel *>("agent-questions.closed-state")->text(),
                 QString("✓ Закрыт — передан заказчику"));
        d->go(-1);
        QCOMPARE(d->position(), 2);
        // The last open one after it is "b", wrapping round.
        d->next();
        // Closing "c" at index 2 searches on past the end: "a" is closed already, so "b" at index
        // 1 is the one left.
        QCOMPARE(d->position(), 1);
        QVERIFY(d->isClosed("c"));
        d->next();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QCOMPARE(**o.result, 3);
    }

    // Cards are kept for as long as the dialog pages about, so a draft typed into one is still
    // there on return. Building the card anew would lose it.
    void cardsKeepTheirState()
    {
        Opened o = open({q("a"), q("b")});
        AgentQuestionsDialog *d = o.dialog;
        AgentQuestionCard *first = d->currentCard();
        first->ownAnswer()->setPlainText("черновик");
        d->go(1);
        QVERIFY(d->currentCard() != first);
        d->go(1);
        QCOMPARE(d->currentCard(), first);
        QCOMPARE(first->ownAnswer()->toPlainText(), QString("черновик"));
        d->reject();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
    }

    void reloads()
    {
        // The service lists only "b" now, answered; "a" keeps its old copy.
        _service->answer(
            "GET", "/api/projects/p1/prep/questions", 200,
            QJsonObject{
                {"items",
                 QJsonArray{7, q("b", {{"summary", "Новый текст b"}, {"decision", QJsonObject{{"answer", "Да"}}}})}}});
        Opened o = open({q("a"), q("b")});
        AgentQuestionsDialog *d = o.dialog;
        // Goes to "b" and closes it, which wraps back to "a"; the reload then happens with one
        // question closed.
        d->go(1);
        d->next();
        awaitTask(d->reload());
        // The stray 7 in the reply is ignored, and "a", which the reply leaves out, is not
        // removed, so the count stays at 2.
        QCOMPARE(d->items().size(), 2);
        QCOMPARE(d->items().at(0).summary, QString("Вопрос a"));
        QCOMPARE(d->items().at(1).summary, QString("Новый текст b"));
        d->go(1);
        QCOMPARE(d->position(), 1);
        // "b" was closed before the reload, and the decision that came with the reload now appears
        // in its closed text.
        QCOMPARE(d->findChild<QLabel *>("agent-questions.closed-state")->text(), QString("✓ Закрыт: «Да»"));
        // A failing reload keeps what the dialog has.
        _service->answer("GET", "/api/projects/p1/prep/questions", 500, QJsonObject{});
        // The 500 reply must neither empty the list nor bring back the old texts.
        awaitTask(d->reload());
        QCOMPARE(d->items().at(1).summary, QString("Новый текст b"));
        // Dismissed: 0, even with a question closed.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QCOMPARE(**o.result, 0);
    }

    // The close button gives the number of closed questions, here 1, whereas Escape in reloads()
    // gives 0 for the same count.
    void closeButtonGivesTheCount()
    {
        Opened o = open({q("a"), q("b")});
        o.dialog->next();
        o.dialog->findChild<QToolButton *>("agent-questions.close")->click();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QCOMPARE(**o.result, 1);
    }

    void emptyList()
    {
        Opened o = open({});
        QVERIFY(o.dialog);
        QCOMPARE(o.dialog->findChild<QLabel *>("agent-questions.none")->text(),
                 QString("Вопросов нет — агенту ничего не мешает."));
        // In the empty view the close control is a QPushButton, while with questions it is a
        // QToolButton of the same name, so the type in findChild matters.
        o.dialog->findChild<QPushButton *>("agent-questions.close")->click();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QCOMPARE(**o.result, 0);
    }
};

QTEST_MAIN(TestAgentQuestionsDialog)
#include "tst_agent_questions_dialog.moc"
