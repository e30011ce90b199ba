// The form that answers an agent's question call: single and multiple
// choice, own answers, readiness, repeated labels and every way of closing
// without an answer.
#include "core/async.h"
#include "core/test_resets.h"
#include "support/spin.h"
#include "ui/agent_questions/questions_form.h"
#include "ui/common/option_tile.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

namespace {

// Opens the question dialog over a fresh window and follows its answer into a shared cell that the
// tests poll. open() starts the dialog's task, lets it run on its own and returns the form with
// that cell. Tests then change the form by tile taps, own text and buttons, and read it back
// through answer() and selected(). init() and cleanup() make and delete the window around every
// data row, so no row sees the picks of another.
AgentQuestion question(const QString &text, bool multi, const QStringList &labels, const QString &header = {})
{
    AgentQuestion q;
    q.question = text;
    q.header = header;
    q.multiSelect = multi;
    // Only "A" gets a description, so tiles with and without one both occur.
    for (const QString &l : labels)
        q.options << QuestionOption{l, l == "A" ? QString("первый") : QString()};
    return q;
}

// The outer optional stays empty while the dialog is open. Once it has ended, an empty inner one
// means closed without an answer, and a filled one holds a list of answers per question. The cell
// is shared because the task may still write to it after this struct is gone.
struct Opened
{
    QPointer<QuestionsForm> form;
    std::shared_ptr<std::optional<std::optional<QList<QStringList>>>> result
        = std::make_shared<std::optional<std::optional<QList<QStringList>>>>();
};

// Takes both arguments by value: the coroutine outlives the call in open(), so it must own the
// task and a share of the cell.
QCoro::Task<void> keep(QCoro::Task<std::optional<QList<QStringList>>> task,
                       std::shared_ptr<std::optional<std::optional<QList<QStringList>>>> out)
{
    auto r = co_await std::move(task);
    *out = r;
}

} // namespace

class TstQuestionsForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    Opened open(const QList<AgentQuestion> &questions)
    {
        Opened o;
        auto task = showQuestionsDialog(_window.get(), questions);
        detach(keep(std::move(task), o.result), nullptr, "questions form");
        // The task runs up to its first suspension as soon as it is called, so the form can be
        // looked up right away. If there is none, the pointer is null, which tests check first.
        o.form = _window->findChild<QuestionsForm *>();
        return o;
    }
    // Taps the first tile of a label, as the user does.
    static void tap(QuestionsForm *f, int q, const QString &label)
    {
        for (OptionTile *t : f->tiles(q))
            if (t->label() == label) {
                // Stops after one tile: with repeated labels, a second tap would take the first
                // one back.
                t->tap();
                break;
            }
        QCoreApplication::processEvents();
    }
    // Lists labels in tile order, not in the order they were picked.
    static QStringList selected(QuestionsForm *f, int q)
    {
        QStringList out;
        for (OptionTile *t : f->tiles(q))
            if (t->selected())
                out << t->label();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _window = std::make_unique<QWidget>();
        _window->resize(1000, 800);
        _window->show();
    }
    void cleanup() { _window.reset(); }

    void sizes()
    {
        // The three cases show an upper limit, a margin and a lower limit. 600 by 500 loses 64
        // each way. 1000 by 800 less 64 would be 936 by 736 and is held to 720 by 660. 300 by 300
        // would be 236 each way and is raised to 320.
        QCOMPARE(QuestionsForm::sizeFor(QSize(1000, 800)), QSize(720, 660));
        QCOMPARE(QuestionsForm::sizeFor(QSize(600, 500)), QSize(536, 436));
        QCOMPARE(QuestionsForm::sizeFor(QSize(300, 300)), QSize(320, 320));
    }

    // Taps in order, then the answer each question gives.
    void answers_data()
    {
        QTest::addColumn<bool>("multi");
        QTest::addColumn<QStringList>("taps");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QStringList>("answer");
        QTest::newRow("single: the last tap wins") << false << QStringList{"A", "B"} << "" << QStringList{"B"};
        QTest::newRow("single: a second tap takes it back")
            << false << QStringList{"A", "B", "B"} << "" << QStringList{};
        QTest::newRow("multi: a second tap removes") << true << QStringList{"A", "B", "A"} << "" << QStringList{"B"};
        // A picked again goes to the end: A, then A B, then B, then B C, then B C A.
        QTest::newRow("multi: in pick order")
            << true << QStringList{"A", "B", "A", "C", "A"} << "" << QStringList{"B", "C", "A"};
        QTest::newRow("own answer alone") << false << QStringList{} << "  своё  " << QStringList{"своё"};
        QTest::newRow("own answer of spaces adds nothing") << false << QStringList{} << "   " << QStringList{};
        // Own text is trimmed and follows the pick, and it does not replace the pick even in a
        // single choice.
        QTest::newRow("pick first, then own") << false << QStringList{"C"} << " ещё " << QStringList{"C", "ещё"};
    }
    void answers()
    {
        QFETCH(bool, multi);
        QFETCH(QStringList, taps);
        QFETCH(QString, own);
        QFETCH(QStringList, answer);
        Opened o = open({question("Что делаем?", multi, {"A", "B", "C"})});
        QVERIFY(o.form);
        for (const QString &t : taps)
            tap(o.form, 0, t);
        o.form->findChild<QLineEdit *>("questions.own")->setText(own);
        QCOMPARE(o.form->answer(0), answer);
        // Drops the own answer, which comes last, because no tile stands for it: "C", "ещё" leaves
        // "C". Sorting then matches the tile order A, B, C that selected() reports.
        QStringList picks = answer.mid(0, answer.size() - (own.trimmed().isEmpty() ? 0 : 1));
        picks.sort();
        QCOMPARE(selected(o.form, 0), picks);
        QCOMPARE(o.form->answerButton()->isEnabled(), !answer.isEmpty());
        // Without an answer the button is disabled and nothing can be sent, so these rows end
        // here.
        if (answer.isEmpty())
            return;
        o.form->answerButton()->click();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QVERIFY(o.result->value().has_value());
        QCOMPARE(*o.result->value(), QList<QStringList>{answer});
    }

    void readyNeedsEveryQuestion()
    {
        Opened o = open({question("Первый?", false, {"A", "B"}, "Стек"), question("Второй?", true, {"X", "Y"})});
        QVERIFY(o.form);
        QVERIFY(!o.form->answerButton()->isEnabled());
        tap(o.form, 0, "A");
        QVERIFY(!o.form->answerButton()->isEnabled());
        // Own text alone makes the second question ready, with no tile picked.
        o.form->setOwn(1, "сам");
        QVERIFY(o.form->answerButton()->isEnabled());
        // The second tap takes the pick back, and one unanswered question is enough to disable the
        // button again.
        tap(o.form, 0, "A");
        QVERIFY(!o.form->answerButton()->isEnabled());
        tap(o.form, 1, "Y");
        o.form->setOwn(1, "");
        // The second question still has its pick "Y" after its own text is cleared; it is the
        // first that lacks an answer.
        QVERIFY(!o.form->answerButton()->isEnabled());
        tap(o.form, 0, "B");
        QVERIFY(o.form->answerButton()->isEnabled());
        o.form->answerButton()->click();
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QCOMPARE(*o.result->value(), (QList<QStringList>{{"B"}, {"Y"}}));
    }

    void repeatedLabelsGoTogether()
    {
        AgentQuestion q = question("Какой?", false, {"A", "A", "B"});
        Opened o = open({q});
        tap(o.form, 0, "A");
        // Selection goes by label, so one tap marks both "A" tiles, and the next tap clears both.
        QCOMPARE(selected(o.form, 0), (QStringList{"A", "A"}));
        tap(o.form, 0, "A");
        QCOMPARE(selected(o.form, 0), QStringList{});
    }

    void closingGivesNone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close icon") << "icon";
        QTest::newRow("Закрыть") << "button";
        QTest::newRow("Escape") << "escape";
    }
    void closingGivesNone()
    {
        QFETCH(QString, how);
        Opened o = open({question("Что?", false, {"A"})});
        QVERIFY(o.form);
        // A pick is made first to show that closing drops it instead of sending it.
        tap(o.form, 0, "A");
        if (how == "icon")
            o.form->findChild<QToolButton *>("questions.close")->click();
        else if (how == "button")
            o.form->findChild<QPushButton *>("questions.dismiss")->click();
        else
            QTest::keyClick(o.form, Qt::Key_Escape);
        // The outer optional tells that the dialog has ended, the empty inner one that no answer
        // was given.
        QVERIFY(spinUntil([&] { return o.result->has_value(); }));
        QVERIFY(!o.result->value().has_value());
    }
};

QTEST_MAIN(TstQuestionsForm)
#include "tst_questions_form.moc"
