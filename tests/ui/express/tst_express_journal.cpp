#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/express/express_journal.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {
// Project "p1" and version 3 here have to match the constructor arguments of the journals below;
// with another pair the registered answers would not be reached and pages() would stay empty.
const QString journalPath = QStringLiteral("/api/projects/p1/express/versions/3/journal");
// The details test answers at a path ending in this id. Its counterpart there is "../x", which the
// journal refuses to ask about.
const QString turnId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Numbers run on from `from`: turns(2, 51) gives seq 51 and 52, the page that follows fifty turns.
// A count of 0 gives an empty array, which is a delivered empty page and not the same as a page
// without "items".
QJsonArray turns(int count, int from = 1)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(
            QJsonObject{{"seq", from + i},
                        {"created_at", "2026-12-01 10:00"},
                        {"revision", "r1"},
                        {"status", QJsonObject{{"state", "done"}, {"current", QString("пункт %1").arg(from + i)}}}});
    return list;
}

// The entries carry no "decision", so they stand for clarifications still waiting for one. They
// share a turn id because the paging test looks at their number alone.
QJsonArray clarifications(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"turn_id", turnId}, {"created_at", "2026-12-01 11:00"}});
    return list;
}

// Pending events are handled first, so that layout changes still in the queue are in the picture.
void shot(QWidget &widget, const QString &name)
{
    QApplication::processEvents();
    saveScreenshot(widget.grab().toImage(), name);
}
} // namespace

class TstExpressJournal : public QObject
{
    Q_OBJECT
private:
    // Created in init() and deleted in cleanup(), which also sets it back to null. Qt Test runs
    // that pair around each data row too, so recorded requests start from none in every row.
    StandInService *_service = nullptr;

    // The size serves as a page counter and the index as the order of asking: at(0) is the request
    // sent by the constructor, at(1) the one after the first accepted press of the "more" button.
    QList<RecordedRequest> pages() const { return _service->requestsTo("GET", journalPath); }
    // isVisibleTo() tells whether the widget would show if the journal did, which is what paging()
    // needs, since it never shows the window; isVisible() would be false there. A widget that does
    // not exist counts as not visible.
    static bool visible(ExpressJournal &journal, const char *name)
    {
        auto *widget = journal.findChild<QWidget *>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&journal);
    }

private Q_SLOTS:
    // Test mode moves the writable QStandardPaths locations to test folders, so a run leaves the
    // user's own settings and caches alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes before the service does, so that no later request is aimed at a server
        // that has been deleted.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // One page limit of 50 covers two lists, and more is expected as soon as either list fills it.
    // 49 turns with 50 clarifications give more; 49 turns with 3 do not, because both lists came
    // back short.
    void paging_data()
    {
        QTest::addColumn<int>("turnCount");
        QTest::addColumn<int>("changeCount");
        QTest::addColumn<bool>("more");
        QTest::newRow("nothing delivered") << 0 << 0 << false;
        QTest::newRow("a full page of turns") << 50 << 0 << true;
        QTest::newRow("49 turns, 50 clarifications") << 49 << 50 << true;
        QTest::newRow("49 turns") << 49 << 3 << false;
    }
    void paging()
    {
        QFETCH(int, turnCount);
        QFETCH(int, changeCount);
        QFETCH(bool, more);
        // The handler refers to the row's values by reference. The journal that triggers it is
        // declared later in this function and is therefore destroyed before those values.
        _service->handle("GET", journalPath, [&](const RecordedRequest &request) {
            if (request.query.queryItemValue("offset") == "0")
                return StandInAnswer::json(
                    200, QJsonObject{{"items", turns(turnCount)}, {"clarifications", clarifications(changeCount)}});
            // The second page has no "clarifications" key and is still accepted. Its two turns are
            // below the limit, which ends the paging.
            return StandInAnswer::json(200, QJsonObject{{"items", turns(2, 51)}});
        });
        ExpressJournal journal("p1", 3);
        QCOMPARE(journal.windowTitle(), QString("Журнал ходов · v3"));
        // loading() being false would not by itself show that a page was asked for, so the request
        // count is part of the wait.
        QVERIFY(spinUntil([&] { return !journal.loading() && pages().size() == 1; }));
        QCOMPARE(pages().first().query.queryItemValue("limit"), QString("50"));
        QCOMPARE(journal.entries().size(), turnCount);
        QCOMPARE(journal.hasMore(), more);
        QCOMPARE(visible(journal, "express.journal.more"), more);
        QCOMPARE(visible(journal, "express.journal.empty"), turnCount == 0 && changeCount == 0);
        QCOMPARE(visible(journal, "express.journal.changes"), changeCount > 0);
        if (changeCount > 0) {
            auto *fold = journal.findChild<QWidget *>("express.journal.changes")->findChild<QToolButton *>();
            QCOMPARE(fold->text(), QString("Уточнения и решения · %1").arg(changeCount));
        }
        if (!more)
            return;
        journal.findChild<QPushButton *>("express.journal.more")->click();
        QVERIFY(spinUntil([&] { return !journal.loading() && pages().size() == 2; }));
        // The offset moves by the page limit and not by the number of turns received: after 49
        // turns and 50 clarifications the next request still asks from 50, because both lists
        // share one offset.
        QCOMPARE(pages().at(1).query.queryItemValue("offset"), QString("50"));
        QCOMPARE(journal.entries().size(), turnCount + 2);
        QVERIFY(!journal.hasMore());
        // Two pages make 50 + 50 = 100, although the journal then holds 52 turns, or 51 in the row
        // that began with 49.
        QCOMPARE(journal.offset(), 100);
    }

    void failedPageRetriesSameOffset()
    {
        // The four answers are used up in order, so the offsets asked for are 0, 50, 50 and 50. A
        // failed page has to leave offset and entries as they were, or the retry would skip fifty
        // turns.
        _service->answerSequence("GET", journalPath,
                                 {StandInAnswer::json(200, QJsonObject{{"items", turns(50)}}),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "Журнал недоступен"}}),
                                  StandInAnswer::json(200, QJsonObject{{"clarifications", QJsonArray{}}}),
                                  StandInAnswer::json(200, QJsonObject{{"items", turns(1, 51)}})});
        ExpressJournal journal("p1", 3);
        QVERIFY(spinUntil([&] { return !journal.loading() && journal.entries().size() == 50; }));
        auto *more = journal.findChild<QPushButton *>("express.journal.more");
        more->click();
        more->click(); // a press while the page loads does nothing
        QVERIFY(spinUntil([&] { return !journal.loading() && !journal.error().isEmpty(); }));
        // One request from the constructor and one from the first press. Had the second press been
        // sent, it would also have used up the third answer of the sequence.
        QCOMPARE(pages().size(), 2);
        QVERIFY(journal.error().contains("Журнал недоступен"));
        QCOMPARE(more->text(), QString("Повторить"));
        QCOMPARE(journal.entries().size(), 50);
        // A page without "items" is a failed page too.
        more->click();
        // The error of the 500 answer may still be set at this point, so the wait goes by the
        // request count; waiting for an error could end before the third answer arrives.
        QVERIFY(spinUntil([&] { return !journal.loading() && pages().size() == 3; }));
        QVERIFY(!journal.error().isEmpty());
        QCOMPARE(journal.offset(), 50);
        more->click();
        QVERIFY(spinUntil([&] { return !journal.loading() && pages().size() == 4; }));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(pages().at(i).query.queryItemValue("offset"), QString("50"));
        QVERIFY(journal.error().isEmpty());
        QCOMPARE(journal.entries().size(), 51);
        QCOMPARE(more->text(), QString("Загрузить ещё"));
    }

    void turnAndClarificationTexts_data()
    {
        QTest::addColumn<QJsonObject>("turn");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("text");
        // "current" wins over "state" in the title, while the subtitle shows the state. Note,
        // checks and report each add a line when present, the checks as compact JSON.
        QTest::newRow("current") << QJsonObject{{"seq", 4},
                                                {"created_at", "10:00"},
                                                {"revision", "r2"},
                                                {"report_md", "Готово"},
                                                {"status",
                                                 QJsonObject{{"current", "3"},
                                                             {"state", "done"},
                                                             {"input_sha", "aaa"},
                                                             {"commit_sha", "bbb"},
                                                             {"note", "заметка"},
                                                             {"checks", QJsonArray{"ctest"}}}}}
                                 << "4 · 3"
                                 << "10:00 · done"
                                 << "Редакция r2\nGit: aaa → bbb\nзаметка\n[\"ctest\"]\nГотово";
        // Without "current" the title falls back to the state. The revision and Git lines stay
        // even when their values are missing.
        QTest::newRow("state only") << QJsonObject{{"seq", 5}, {"status", QJsonObject{{"state", "building"}}}}
                                    << "5 · building"
                                    << " · building"
                                    << "Редакция \nGit:  → ";
        // A seq given as a string is taken like a number, and a status that is not an object reads
        // as an empty one.
        QTest::newRow("no status") << QJsonObject{{"seq", "6"}, {"status", "broken"}} << "6 · "
                                   << " · "
                                   << "Редакция \nGit:  → ";
    }
    void turnAndClarificationTexts()
    {
        QFETCH(QJsonObject, turn);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, text);
        QCOMPARE(ExpressJournal::turnTitle(JournalTurn::of(turn)), title);
        QCOMPARE(ExpressJournal::turnSubtitle(JournalTurn::of(turn)), subtitle);
        QCOMPARE(ExpressJournal::turnText(JournalTurn::of(turn)), text);
    }

    void details()
    {
        const QJsonObject pending{{"turn_id", turnId}, {"created_at", "11:00"}};
        const QJsonObject decided{
            {"turn_id", turnId},
            {"created_at", "12:00"},
            {"decision", QJsonObject{{"reason", "в план"}, {"affected_tasks", QJsonArray{"2", "5"}}}}};
        QCOMPARE(ExpressJournal::clarificationLine(JournalClarification::of(pending)),
                 QString("11:00 · Ожидает решения"));
        QCOMPARE(ExpressJournal::clarificationLine(JournalClarification::of(decided)), QString("12:00 · в план"));
        // The third clarification is listed like the others, which gives three lines; its bad turn
        // id matters only when it is pressed at the end.
        _service->answer(
            "GET", journalPath, 200,
            QJsonObject{{"items", turns(1)},
                        {"clarifications", QJsonArray{pending, decided, QJsonObject{{"turn_id", "../x"}}}}});
        _service->answer("GET", "/api/projects/p1/interview/turns/" + turnId, 200,
                         QJsonObject{{"author", "Заказчик"}, {"text", "Добавьте экспорт"}});
        _service->answer("GET", "/api/projects/p1/express/versions/3/revisions/r1", 200,
                         QJsonObject{{"plan_sha", "abc123"}, {"plan_md", "- [ ] 1. Экспорт"}});
        ExpressJournal journal("p1", 3);
        journal.resize(700, 500);
        journal.show();
        QVERIFY(spinUntil([&] { return !journal.loading() && journal.entries().size() == 1; }));
        // Open the turn and the clarifications, then ask for the plan.
        for (auto *fold : journal.findChildren<QToolButton *>("express.journal.fold"))
            fold->click();
        auto *tree = journal.findChild<QTreeView *>("express.journal.turns");
        QCOMPARE(tree->model()->rowCount(), 1);
        const QModelIndex turn = tree->model()->index(0, 0);
        QCOMPARE(turn.data().toString(), QString("1 · пункт 1\n2026-12-01 10:00 · done"));
        QVERIFY(!journal.findChild<QPushButton *>("express.journal.plan")); // made on first opening
        tree->expand(turn);
        // Looked up after expand(), with no wait: the button is there as soon as the call returns.
        auto *plan = journal.findChild<QPushButton *>("express.journal.plan");
        QVERIFY(plan);
        shot(journal, "express-journal");
        plan->click();
        QVERIFY(spinUntil([&] { return journal.detail() != nullptr; }));
        QCOMPARE(journal.detail()->windowTitle(), QString("План на коммите abc123"));
        QCOMPARE(journal.detail()->findChild<QPlainTextEdit *>()->toPlainText(), QString("- [ ] 1. Экспорт"));
        journal.detail()->reject();

        auto lines = journal.findChildren<QPushButton *>("express.journal.change");
        QCOMPARE(lines.size(), 3);
        lines.at(0)->click();
        // The title is part of the condition because detail() may still be the plan dialog that
        // was just rejected.
        QVERIFY(
            spinUntil([&] { return journal.detail() && journal.detail()->windowTitle() == "Уточнение требований"; }));
        QCOMPARE(journal.detail()->findChild<QPlainTextEdit *>()->toPlainText(),
                 QString("Заказчик · 11:00\nДобавьте экспорт"));
        lines.at(1)->click();
        // Both clarifications open a dialog on the same turn, so the wait goes by the task list,
        // which the decided one has and the pending one lacks.
        QVERIFY(spinUntil([&] {
            return journal.detail()
                && journal.detail()->findChild<QPlainTextEdit *>()->toPlainText().contains("Задачи: 2, 5");
        }));
        QVERIFY(journal.detail()->findChild<QPlainTextEdit *>()->toPlainText().contains("Решение: в план"));
        // Kept so that the refused link below can be shown to leave the open dialog in place.
        QDialog *shown = journal.detail();
        // A turn id of the wrong form asks nothing and shows the error in the journal.
        const int asked = _service->requests().size();
        lines.at(2)->click();
        QVERIFY(spinUntil([&] { return !journal.error().isEmpty(); }));
        QCOMPARE(journal.error(), QString("Неизвестная ссылка на источник."));
        QCOMPARE(journal.detail(), shown);
        QCOMPARE(_service->requests().size(), asked);
    }

    void closedBeforeAnswer()
    {
        // The last argument holds the answer back, which leaves time to delete the journal between
        // its request and the reply.
        _service->answer("GET", journalPath, 200, QJsonObject{{"items", turns(3)}}, 300);
        auto *journal = new ExpressJournal("p1", 3);
        QVERIFY(_service->waitForRequests(1));
        delete journal;
        bool sent = false;
        QObject listening; // the connection goes with the function's locals
        connect(_service, &StandInService::answerSent, &listening, [&] { sent = true; });
        QVERIFY(spinUntil([&] { return sent; }));
        // answerSent comes from the service's side; one more round of events lets the client side
        // handle the reply, which must not reach the deleted journal.
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TstExpressJournal)
#include "tst_express_journal.moc"
