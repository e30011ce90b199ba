#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/wizard_fixtures.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/documents_views.h"
#include "ui/tasks/task_dialog.h"
#include "ui/tasks/tasks_screen.h"

#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>

using namespace wizard_fixtures;

namespace {

// The documents' viewer: records the document and section it opens.
struct Viewer final : DocumentsViews
{
    // Not owned: the list belongs to the test and must live as long as the viewer is installed.
    QStringList *opened;
    explicit Viewer(QStringList *o) : opened(o) {}
    // The record is joined as project/document/section, so a link to section 4.2 of doc-1 in p1
    // adds "p1/doc-1/4.2". Returning false ends the call at once, with no window to close.
    QCoro::Task<bool> showDocumentViewer(QWidget *, DocumentRef d) override
    {
        *opened << d.projectId + "/" + d.documentId + "/" + d.section;
        co_return false;
    }
    QCoro::Task<bool> showContradictions(QWidget *, DocumentRef) override { co_return false; }
    QCoro::Task<std::optional<QJsonObject>> showDocumentEditor(QWidget *, QString, QJsonObject) override
    {
        co_return std::nullopt;
    }
};
// The "p1" in both paths is the id set by project(); if one changes without the other, the
// scripted answers no longer match the requests.
const QString epicsPath = QStringLiteral("/api/projects/p1/epics");
const QString releasesPath = QStringLiteral("/api/projects/p1/releases");

Project project()
{
    Project p;
    p.id = "p1";
    return p;
}

// Rows of one kind share an object name, so the dynamic property tells them apart. The first match
// wins, and null comes back when no such row is built.
QWidget *withProperty(QWidget *root, const QString &name, const char *property, const QString &value)
{
    for (auto *w : root->findChildren<QWidget *>(name))
        if (w->property(property).toString() == value)
            return w;
    return nullptr;
}

// Pressed as a user presses: on a row laid out, the board's changes having
// reached the layouts (rows are built in place, laid out on the next turn).
void press(QWidget *w)
{
    // A null widget, such as a row withProperty() did not find, fails the test here. QVERIFY
    // returns from this helper only, so the caller's next lines still run.
    QVERIFY(w);
    // Delivers just the pending layout requests, for all objects, so the row has its final size
    // and place before the click is aimed at it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The point is near the row's top left corner, not its centre, and is counted in the widget's
    // own coordinates.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
}

// Collects the labels at any depth under the root, in tree order. Comparing the result with a
// whole list therefore checks the number of labels and their order as well as their texts; no
// label gives an empty list.
QStringList texts(QWidget *root, const QString &name)
{
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(name))
        out << l->text();
    return out;
}

// An epic's card is built when it comes near the view: scrolled down a
// screen at a time, as a user looks for it, until its row is there.
QWidget *scrolledTo(TasksScreen &screen, const QString &epic)
{
    QScrollBar *bar = screen.verticalScrollBar();
    // With a viewport 500 high the bar is set to 0, 500, 1000 and so on. A step of one whole
    // viewport leaves no gap between the stretches that are looked at.
    for (int y = 0;; y += screen.viewport()->height()) {
        bar->setValue(y);
        // The screen builds cards in response to the scroll, so the events have to run before the
        // row is searched for.
        QCoreApplication::processEvents();
        if (QWidget *toggle = withProperty(&screen, "tasks.epic.toggle", "epic", epic)) {
            // A built card may still lie outside the view, and a press needs it inside.
            screen.ensureWidgetVisible(toggle);
            return toggle;
        }
        // The bar clamps a value beyond its end, so reaching the maximum means the whole board has
        // been passed. The maximum is read anew each time, as built cards can change the page's
        // height.
        if (bar->value() >= bar->maximum())
            return nullptr;
    }
}

// A board of `epics` epics of `tasks` tasks each, one task's title given.
// Epics from `wrapFrom` to `wrapTo` have titles that wrap.
QJsonObject longBoard(int epics, int tasks, const QString &title = QStringLiteral("Задача"), int wrapFrom = 0,
                      int wrapTo = 0)
{
    // Twelve repeats make the title too long for one line at the widths used here, so its card is
    // higher than that of a plain title.
    const QString wrapped = QStringLiteral("Каталог, корзина и оплата картой ").repeated(12);
    QJsonArray list;
    for (int e = 1; e <= epics; ++e) {
        // Only T20-1 takes the given title. Two boards that differ in this argument alone thus
        // differ in one task of one epic, and on a board of fewer than 20 epics the argument has
        // no effect.
        QJsonArray taskList;
        for (int t = 1; t <= tasks; ++t)
            taskList.append(QJsonObject{{"id", QStringLiteral("T%1-%2").arg(e).arg(t)},
                                        {"title", e == 20 && t == 1 ? title : QStringLiteral("Задача")},
                                        {"status", "todo"}});
        // Epics are numbered from 1, so the default range 0 to 0 wraps none of the titles. Both
        // ends of the range count: 30 to 70 wraps 41 epics.
        list.append(QJsonObject{{"id", QStringLiteral("E%1").arg(e)},
                                {"title", e >= wrapFrom && e <= wrapTo ? wrapped : QStringLiteral("Эпик %1").arg(e)},
                                {"status", "todo"},
                                {"tasks_done", 0},
                                {"tasks_total", tasks},
                                {"tasks", taskList}});
    }
    // The totals agree with the list: 100 epics of 20 tasks give 2000 tasks, none of them done.
    return QJsonObject{
        {"totals", QJsonObject{{"epics_done", 0}, {"epics", epics}, {"tasks_done", 0}, {"tasks", epics * tasks}}},
        {"epics", list}};
}

// The places of the built cards, in order: none overlaps the next.
bool cardsApart(TasksScreen &screen)
{
    // Places are taken relative to the scrolled content, not the viewport, so the scroll position
    // does not matter. The toggle's parent is the card.
    QList<QRect> boxes;
    for (QWidget *toggle : screen.findChildren<QWidget *>("tasks.epic.toggle")) {
        QWidget *card = toggle->parentWidget();
        boxes << QRect(card->mapTo(screen.widget(), QPoint(0, 0)), card->size());
    }
    // The order of the widget tree need not be the order on the page, and the loop below compares
    // neighbours only.
    std::sort(boxes.begin(), boxes.end(), [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
    // Cards that merely touch pass, since rectangles sharing no pixel do not intersect. With no
    // card or a single one there is nothing to compare and the result is true.
    for (qsizetype i = 1; i < boxes.size(); ++i)
        if (boxes.at(i).intersects(boxes.at(i - 1)))
            return false;
    return true;
}
} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and each
// of its data rows, so no row sees the answers or the request counts of another.
class TstTasksScreen : public QObject
{
    Q_OBJECT
private:
    // Owned by the fixture: made in init(), deleted in cleanup(), and valid only between the two.
    StandInService *_service = nullptr;

private Q_SLOTS:
    // Moves the standard paths to test locations, so a run does not touch the settings and data of
    // the user's own programs.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        // The service must be running before its address is read for the override on the next
        // line.
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes first, so it never names a service that is already deleted.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void board()
    {
        _service->answer("GET", epicsPath, 200, epicsRecord());
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), true);
        screen.resize(800, 900);
        screen.show();
        // The board has no value until the load is finished, so the label checks below must wait
        // for it.
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        QCOMPARE(texts(&screen, "tasks.totals"), QStringList{"Эпиков закрыто 1 из 3, задач 4 из 9 — 44%"});
        // The bar counts tenths of a percent: 440 is the 44% of the totals line, not 4/9 carried
        // further to 444.
        QCOMPARE(screen.findChild<QProgressBar *>("tasks.progress")->value(), 440);
        QCOMPARE(
            texts(&screen, "tasks.epic.line"),
            (QStringList{"E1 · задач 3/3 · ✓ принят сверкой", "E2 · задач 1/4 · ↻ на доработке", "E3 · задач 0/0"}));
        QCOMPARE(texts(&screen, "tasks.epic.status"), (QStringList{"готово", "в работе", "впереди"}));
        // The bars stand in the order of the epics: 3 of 3 gives 1000, and an epic with 0 of 0
        // tasks must give 0 although the division has no result.
        const auto bars = screen.findChildren<QProgressBar *>("tasks.epic.progress");
        QCOMPARE(bars.at(0)->value(), 1000);
        QCOMPARE(bars.at(2)->value(), 0);
        QCOMPARE(texts(&screen, "tasks.release.line"), (QStringList{"собирается · эпиков: 3", "эпиков: 1"}));
        QCOMPARE(texts(&screen, "tasks.candidates"), QStringList{"Закрыто эпиков для новой версии: 1"});
        // Two conditions meet here: the screen was made with editing allowed, and one closed epic
        // is a candidate for a version.
        QVERIFY(screen.findChild<QPushButton *>("tasks.release.build"));
    }

    // "можно брать" belongs to a task not yet begun; the totals line has no
    // "— %" without a progress.
    void taskStatusAndTotals_data()
    {
        // The column names and types must match the QFETCH lines of the test, which look them up
        // by name at run time.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("label");
        QTest::newRow("todo, available") << "todo" << true << "можно брать";
        QTest::newRow("no status, available") << "" << true << "можно брать";
        QTest::newRow("todo") << "todo" << false << "впереди";
        // The status wins over the flag: a task already done or in progress keeps its own label
        // even when marked available.
        QTest::newRow("done, still available") << "done" << true << "готово";
        QTest::newRow("in progress, available") << "inprogress" << true << "в работе";
    }
    void taskStatusAndTotals()
    {
        QFETCH(QString, status);
        QFETCH(bool, available);
        QFETCH(QString, label);
        QJsonObject task{{"id", "T1"}, {"title", "Список"}, {"status", status}, {"available", available}};
        const QJsonObject record{
            {"totals", QJsonObject{{"epics_done", 0}, {"epics", 1}, {"tasks_done", 0}, {"tasks", 1}}},
            {"epics",
             QJsonArray{QJsonObject{{"id", "E1"},
                                    {"title", "Каталог"},
                                    {"status", "inprogress"},
                                    {"tasks_done", 0},
                                    {"tasks_total", 1},
                                    {"tasks", QJsonArray{task}}}}}};
        _service->answer("GET", epicsPath, 200, record);
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), false);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        QCOMPARE(texts(&screen, "tasks.totals"), QStringList{"Эпиков закрыто 0 из 1, задач 0 из 1"});
        // Task rows exist only in an open epic, so it is opened before the status label is read.
        // One epic with one task gives exactly one label.
        press(withProperty(&screen, "tasks.epic.toggle", "epic", "E1"));
        QCOMPARE(texts(&screen, "tasks.task.status"), QStringList{label});
    }

    // The review mark of an epic by the review's verdict and source.
    void reviewMark_data()
    {
        QTest::addColumn<QJsonObject>("review");
        QTest::addColumn<QString>("mark");
        QTest::newRow("accepted by the full review")
            << QJsonObject{{"verdict", "accepted"}, {"source", "full"}} << " · ✓ принят сверкой";
        QTest::newRow("accepted by a push review")
            << QJsonObject{{"verdict", "accepted"}, {"source", "push"}} << " · ✓ принят ревью";
        // Without a source the mark takes the push review's words; only the source "full" gives
        // the other text.
        QTest::newRow("accepted, no source") << QJsonObject{{"verdict", "accepted"}} << " · ✓ принят ревью";
        QTest::newRow("rework") << QJsonObject{{"verdict", "rework"}, {"source", "full"}} << " · ↻ на доработке";
        QTest::newRow("other verdict") << QJsonObject{{"verdict", "pending"}} << "";
        // A verdict of the wrong JSON type is treated as absent, so the row expects no mark rather
        // than a failure.
        QTest::newRow("verdict not a text") << QJsonObject{{"verdict", 1}, {"source", "full"}} << "";
        QTest::newRow("no review") << QJsonObject{} << "";
    }
    void reviewMark()
    {
        QFETCH(QJsonObject, review);
        QFETCH(QString, mark);
        // The mark is worked out from the parsed epic alone, so neither a screen nor the service
        // is needed. The "no review" row sends an empty object under "review", not a missing key.
        QCOMPARE(TasksViewState::reviewMark(BoardEpic::fromJson(QJsonObject{{"review", review}})), mark);
    }

    void expandedSetSurvivesReloads()
    {
        _service->answer("GET", epicsPath, 200, epicsRecord());
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), false);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        press(withProperty(&screen, "tasks.epic.toggle", "epic", "E2"));
        QCOMPARE(screen.expanded(), QSet<QString>{"E2"});
        // Two rows open, although board() shows this epic's line as 1/4: the number of rows cannot
        // be read off that line.
        QCOMPARE(texts(&screen, "tasks.task.status"), (QStringList{"можно брать", "в работе"}));
        // An epic without "tasks" does not react.
        press(withProperty(&screen, "tasks.epic.toggle", "epic", "E3"));
        QCOMPARE(screen.expanded(), QSet<QString>{"E2"});
        // A reload updates the board in place: its controls and rows stay.
        const QPointer<QWidget> refresh = screen.findChild<QWidget *>("tasks.refresh");
        // QPointer turns null when its widget is destroyed, which lets the check after the reload
        // tell a kept widget from a deleted one. A plain pointer would be left dangling.
        const QPointer<QWidget> epic = withProperty(&screen, "tasks.epic.toggle", "epic", "E1");
        const QPointer<QWidget> task = screen.findChild<QWidget *>("tasks.task.open");
        QVERIFY(refresh && epic && task);
        awaitTask(screen.load());
        // A widget passed to deleteLater() dies only when this event is delivered. Without this
        // line a rebuilt board could still pass the next check with its old widgets waiting for
        // deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(refresh && epic && task);
        QCOMPARE(screen.expanded(), QSet<QString>{"E2"});
        QCOMPARE(screen.findChildren<QWidget *>("tasks.task.open").size(), 2);
        // The second press closes the epic. findChildren() also returns hidden widgets, so the
        // empty list below means the rows have left the tree, not that they are merely out of
        // sight.
        press(withProperty(&screen, "tasks.epic.toggle", "epic", "E2"));
        QVERIFY(screen.expanded().isEmpty());
        QVERIFY(screen.findChildren<QWidget *>("tasks.task.open").isEmpty());
    }

    // A read again keeps every epic's card (its widget, the scroll
    // position) and sets a changed epic's new texts on its kept card; a
    // press on a kept card still opens its epic.
    void aReadKeepsTheCardsOfUnchangedEpics()
    {
        _service->answer("GET", epicsPath, 200, longBoard(30, 1, "Первая"));
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), false);
        // The window is low enough that E20 starts far below the view and has to be scrolled to.
        screen.resize(800, 500);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        press(scrolledTo(screen, "E20"));
        QCOMPARE(screen.expanded(), QSet<QString>{"E20"});
        // A value above the maximum would be clamped, and the later comparison with 600 would then
        // fail for no fault of the reload.
        QVERIFY(spinUntil([&] { return screen.verticalScrollBar()->maximum() > 600; }));
        screen.verticalScrollBar()->setValue(600);
        QWidget *kept = screen.findChild<QWidget *>("tasks.epic.E5");
        QWidget *changed = screen.findChild<QWidget *>("tasks.epic.E20");
        QVERIFY(kept && changed);

        // Only the title of T20-1 differs from the first board, so E5 stands for an unchanged epic
        // and E20 for a changed one.
        _service->answer("GET", epicsPath, 200, longBoard(30, 1, "Вторая"));
        awaitTask(screen.load());
        QCoreApplication::processEvents();
        QCOMPARE(screen.findChild<QWidget *>("tasks.epic.E5"), kept);
        QCOMPARE(screen.findChild<QWidget *>("tasks.epic.E20"), changed);
        QCOMPARE(screen.verticalScrollBar()->value(), 600);
        // E20 is still open after the reload, so its task's new title must be among the labels
        // inside its card.
        bool shown = false;
        for (auto *l : screen.findChild<QWidget *>("tasks.epic.E20")->findChildren<QLabel *>())
            shown = shown || l->text() == QStringLiteral("Вторая");
        QVERIFY(shown);
        press(withProperty(&screen, "tasks.epic.toggle", "epic", "E5"));
        // E20 was opened before the reload and E5 after it, and each has one task, hence the two
        // task rows.
        QCOMPARE(screen.expanded(), (QSet<QString>{"E5", "E20"}));
        QCOMPARE(screen.findChildren<QWidget *>("tasks.task.open").size(), 2);
    }

    // A read that changes one task touches that epic's card only: the
    // labels of the others get no new style (which would lay the whole page
    // out again), the changed title is shown.
    void aReadLeavesTheLabelsOfUnchangedEpicsAlone()
    {
        _service->answer("GET", epicsPath, 200, longBoard(30, 1, "Первая"));
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), false);
        screen.resize(800, 500);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        press(scrolledTo(screen, "E20"));
        // E19 stands next to the pressed E20, so its card is built as well, and its data is the
        // same in both answers.
        QWidget *kept = screen.findChild<QWidget *>("tasks.epic.E19");
        QVERIFY(kept);
        // Counts style changes on the labels it watches. It returns false so that the labels still
        // get their events and behave as usual.
        struct Styles : QObject
        {
            int changes = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                changes += event->type() == QEvent::StyleChange;
                return false;
            }
        } styles;
        // Installed only after the board is shown and E20 is open, so the style changes of the
        // first build are not counted.
        for (auto *l : kept->findChildren<QLabel *>())
            l->installEventFilter(&styles);

        _service->answer("GET", epicsPath, 200, longBoard(30, 1, "Вторая"));
        awaitTask(screen.load());
        QCoreApplication::processEvents();
        QCOMPARE(screen.findChild<QWidget *>("tasks.epic.E19"), kept);
        // Even one change means the reload set a style on a label whose epic had not changed.
        QCOMPARE(styles.changes, 0);
        bool shown = false;
        for (auto *l : screen.findChild<QWidget *>("tasks.epic.E20")->findChildren<QLabel *>())
            shown = shown || l->text() == QStringLiteral("Вторая");
        QVERIFY(shown);
    }

    // A long board builds the cards near the view and holds the places of
    // the others: scrolled to its end, the last epic's card is there, opens
    // with its tasks and can be seen whole; through a read again the built
    // cards stay the same widgets and the scroll position stays.
    void aLongBoardBuildsTheCardsNearTheView()
    {
        _service->answer("GET", epicsPath, 200, longBoard(100, 20));
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), false);
        screen.resize(1000, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        QCoreApplication::processEvents();
        // Counted before any scrolling. The lower bound shows that the view is filled, the upper
        // one that most of the 100 cards are not built.
        const qsizetype built = screen.findChildren<QWidget *>("tasks.epic.toggle").size();
        QVERIFY2(built >= 6 && built < 30, qPrintable(QString::number(built)));
        const QPointer<QWidget> first = screen.findChild<QWidget *>("tasks.epic.E1");
        QVERIFY(first);
        // The visible region leaves out what the viewport clips, so equal heights mean the card is
        // seen whole from top to bottom.
        QVERIFY(first->visibleRegion().boundingRect().height() == first->height());
        // The scroll range must already hold places for the unbuilt cards. The maximum is the
        // content's height less the viewport's, so the content is higher still than 99 cards.
        QVERIFY(screen.verticalScrollBar()->maximum() > 99 * first->height());

        press(scrolledTo(screen, "E100"));
        QCOMPARE(screen.expanded(), QSet<QString>{"E100"});
        QCOMPARE(screen.findChildren<QWidget *>("tasks.task.open").size(), 20);
        const QPointer<QWidget> last = screen.findChild<QWidget *>("tasks.epic.E100");
        QVERIFY(last);
        // Zero margins ask for the card alone; the default margins would also ask for space around
        // it.
        screen.ensureWidgetVisible(last, 0, 0);
        QCoreApplication::processEvents();
        QCOMPARE(last->visibleRegion().boundingRect().height(), last->height());
        // The end of the board is in reach: the last version's row.
        QScrollBar *bar = screen.verticalScrollBar();
        // The maximum is read here, after E100 has opened, because its 20 rows made the page
        // longer.
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        QWidget *version = screen.findChildren<QWidget *>("tasks.release.toggle").last()->parentWidget();
        QCOMPARE(version->visibleRegion().boundingRect().height(), version->height());
        QVERIFY(cardsApart(screen));

        // The position is taken at the very end of the page, where a content even briefly shorter
        // during the reload would clamp the bar and lose it.
        const int at = bar->value();
        awaitTask(screen.load());
        // Deferred deletions run first and the remaining events after them, so the checks below
        // see the settled tree.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(first && last);
        QCOMPARE(screen.findChild<QWidget *>("tasks.epic.E1"), first.data());
        QCOMPARE(screen.findChild<QWidget *>("tasks.epic.E100"), last.data());
        QCOMPARE(bar->value(), at);
        QCOMPARE(screen.findChildren<QWidget *>("tasks.task.open").size(), 20);
    }

    // Cards built above the view as it scrolls up take more than their
    // places held (their titles wrap): what is on the screen stays still
    // and moves only by the scroll.
    void scrollingUpKeepsTheViewStill()
    {
        // Epics 30 to 70 wrap, which puts the higher cards around the middle of the board, where
        // the scroll starts.
        _service->answer("GET", epicsPath, 200, longBoard(100, 1, "Задача", 30, 70));
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksScreen screen(project(), false);
        screen.resize(1000, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        QScrollBar *bar = screen.verticalScrollBar();
        // Jumping straight to the middle leaves the cards above unbuilt, with only their places
        // held.
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        QWidget *seen = nullptr;
        int seenAt = 0;
        for (QWidget *toggle : screen.findChildren<QWidget *>("tasks.epic.toggle")) {
            const int y = toggle->mapTo(screen.viewport(), QPoint(0, 0)).y();
            // Picks the topmost toggle whose upper edge is inside the viewport. One that begins
            // above the edge has a negative y and is passed over.
            if (y >= 0 && y < screen.viewport()->height() && (!seen || y < seenAt)) {
                seen = toggle;
                seenAt = y;
            }
        }
        QVERIFY(seen);
        const qsizetype built = screen.findChildren<QWidget *>("tasks.epic.toggle").size();
        for (int step = 1; step <= 3; ++step) {
            // Each step starts from the bar's present value. When a card above grows beyond its
            // place, the value itself has to change to keep the view still, so positions worked
            // out beforehand would be wrong.
            bar->setValue(bar->value() - 400);
            QCoreApplication::processEvents();
            // Scrolling up by 400 moves the content down by 400: a row at 50 goes to 450, 850 and
            // 1250. It may leave the 700 high view, as mapTo() works outside it too.
            QCOMPARE(seen->mapTo(screen.viewport(), QPoint(0, 0)).y(), seenAt + 400 * step);
        }
        // Shows that cards really were built on the way; otherwise the still view would prove
        // nothing.
        QVERIFY(screen.findChildren<QWidget *>("tasks.epic.toggle").size() > built);
        QVERIFY(cardsApart(screen));
    }

    void buildButton_data()
    {
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<int>("candidates");
        QTest::addColumn<bool>("shown");
        // The button needs both the right to edit and at least one candidate; the other three rows
        // each lack one or both.
        QTest::newRow("editor, candidates") << true << 2 << true;
        QTest::newRow("editor, none") << true << 0 << false;
        QTest::newRow("reader, candidates") << false << 2 << false;
        QTest::newRow("reader, none") << false << 0 << false;
    }
    void buildButton()
    {
        QFETCH(bool, canEdit);
        QFETCH(int, candidates);
        QFETCH(bool, shown);
        _service->answer("GET", epicsPath, 200, epicsRecord());
        _service->answer("GET", releasesPath, 200, releasesRecord(candidates));
        TasksScreen screen(project(), canEdit);
        // The screen is never shown here: the load starts with its construction, and the button's
        // presence does not depend on a visible window.
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        QCOMPARE(screen.findChild<QPushButton *>("tasks.release.build") != nullptr, shown);
    }

    void buildingAVersion()
    {
        _service->answer("GET", epicsPath, 200, epicsRecord());
        // The first answer has one candidate for the opening load, the second has none for the
        // load after the build. That second answer is what makes the button disappear.
        _service->answerSequence(
            "GET", releasesPath,
            {StandInAnswer::json(200, releasesRecord(1)), StandInAnswer::json(200, releasesRecord(0))});
        _service->answer("POST", releasesPath, 200, QJsonObject{{"version", 3}});
        TasksScreen screen(project(), true);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        screen.findChild<QPushButton *>("tasks.release.build")->click();
        // The number in the message comes from the "version" field of the POST answer.
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Собираю версию 3"; }));
        QVERIFY(spinUntil([&] { return !screen.building(); }));
        QCOMPARE(_service->requestsTo("POST", releasesPath).size(), 1);
        // One read for the opening load and one after the build.
        QCOMPARE(_service->requestsTo("GET", releasesPath).size(), 2);
        QVERIFY(!screen.findChild<QPushButton *>("tasks.release.build"));
    }

    // A project event reloads the board while a version is being built:
    // the new board shows at once and the build button waits for the build.
    void reloadDuringAVersionBuild()
    {
        ManualClock clock;
        QJsonObject newer = epicsRecord();
        // An empty epics list makes the second board easy to recognise by its "tasks.no-epics"
        // label.
        newer.insert("epics", QJsonArray{});
        _service->answerSequence("GET", epicsPath,
                                 {StandInAnswer::json(200, epicsRecord()), StandInAnswer::json(200, newer)});
        _service->answer("GET", releasesPath, 200, releasesRecord(1));
        // The answer is held back for 2000 ms of the manual clock, so the build stays under way
        // until the test moves the clock.
        _service->answer("POST", releasesPath, StandInAnswer::json(200, QJsonObject{{"version", 3}}, 2000));
        TasksScreen screen(project(), true);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        screen.findChild<QPushButton *>("tasks.release.build")->click();
        // The flag is set during the click itself, before any event runs.
        QVERIFY(screen.building());
        // Two reads of the opening load and the POST. Waiting for the third makes sure the build
        // request has arrived before the reload begins.
        QVERIFY(_service->waitForRequests(3));
        screen.projectCall("load", {});
        QVERIFY(spinUntil([&] { return screen.findChild<QWidget *>("tasks.no-epics") != nullptr; }));
        QVERIFY(!screen.findChild<QPushButton *>("tasks.release.build")->isEnabled());
        // Three seconds pass the 2000 ms delay and release the POST answer.
        clock.advance(std::chrono::seconds(3));
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Собираю версию 3"; }));
        QVERIFY(spinUntil([&] { return !screen.building(); }));
        // The releases answer still has a candidate, so the button stays and only becomes enabled
        // again.
        QVERIFY(screen.findChild<QPushButton *>("tasks.release.build")->isEnabled());
        QCOMPARE(_service->requestsTo("POST", releasesPath).size(), 1);
    }

    void refusedVersionShowsTheMessage()
    {
        _service->answer("GET", epicsPath, 200, epicsRecord());
        _service->answer("GET", releasesPath, 200, releasesRecord(1));
        _service->answer("POST", releasesPath, 409, QJsonObject{{"detail", "Версия уже собирается"}});
        TasksScreen screen(project(), true);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        screen.findChild<QPushButton *>("tasks.release.build")->click();
        // The "detail" of the refusal is shown as it is. The candidate remains, so the button
        // comes back enabled for another try.
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Версия уже собирается"; }));
        QVERIFY(spinUntil([&] { return !screen.building(); }));
        QVERIFY(screen.findChild<QPushButton *>("tasks.release.build")->isEnabled());
    }

    void failedReleasesKeepTheBoard()
    {
        QJsonObject newer = epicsRecord();
        newer.insert("epics", QJsonArray{});
        // The second load gets new epics but a failed releases answer. A board is made of both, so
        // the half that arrived must not replace the old one.
        _service->answerSequence("GET", epicsPath,
                                 {StandInAnswer::json(200, epicsRecord()), StandInAnswer::json(200, newer)});
        _service->answerSequence("GET", releasesPath,
                                 {StandInAnswer::json(200, releasesRecord()),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "Версии недоступны"}})});
        TasksScreen screen(project(), true);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        awaitTask(screen.load());
        QCOMPARE(screen.error(), QString("Версии недоступны"));
        // The three epics of the first load remain, not the empty list of the second.
        QCOMPARE(screen.board()->epics.size(), 3);
        QVERIFY(!screen.findChild<QWidget *>("tasks.no-epics"));
        // The error is kept in error() but the error view is not put up, since there is still a
        // board to show.
        QVERIFY(!screen.findChild<QWidget *>("tasks.error"));
    }

    void firstFailureOffersARetry()
    {
        _service->answerSequence("GET", epicsPath,
                                 {StandInAnswer::json(502, QJsonObject{{"detail", "Нет связи"}}),
                                  StandInAnswer::json(200, QJsonObject{{"epics", QJsonArray{}}})});
        _service->answer("GET", releasesPath, 200, QJsonObject{});
        TasksScreen screen(project(), true);
        screen.show();
        QVERIFY(spinUntil([&] { return !screen.error().isEmpty(); }));
        // With no earlier board the failure takes the page, and the view has a retry button that
        // starts a new load.
        QVERIFY(screen.findChild<QWidget *>("tasks.error"));
        screen.findChild<QPushButton *>("error.retry")->click();
        QVERIFY(spinUntil([&] { return screen.board().has_value(); }));
        QCOMPARE(texts(&screen, "tasks.no-epics"),
                 QStringList{"Эпиков пока нет — они появятся после подготовки к разработке."});
        // The answer has no "totals", so the line is left out rather than shown with zeros.
        QVERIFY(!screen.findChild<QWidget *>("tasks.totals"));
        QCOMPARE(texts(&screen, "tasks.no-releases"), QStringList{"Версий ещё не выпускали."});
    }

    void overtakenLoadIsIgnored()
    {
        ManualClock clock;
        QJsonObject older = epicsRecord();
        older.insert("epics", QJsonArray{});
        // The answers go out in the order of the requests: the first load gets the empty board
        // after 2000 ms of the manual clock, the second the full one at once.
        _service->answerSequence("GET", epicsPath,
                                 {StandInAnswer::json(200, older, 2000), StandInAnswer::json(200, epicsRecord())});
        _service->answer("GET", releasesPath, 200, releasesRecord());
        int sent = 0;
        QObject listening; // the connection goes with the function's locals
        // Connected before the screen exists, so the answers to its first load are counted too.
        connect(_service, &StandInService::answerSent, &listening, [&sent] { ++sent; });
        TasksScreen screen(project(), true);
        // Both requests of the first load must have arrived before the second load starts;
        // otherwise the second could take the delayed answer.
        QVERIFY(_service->waitForRequests(2));
        awaitTask(screen.load());
        QCOMPARE(screen.board()->epics.size(), 3);
        clock.advance(std::chrono::seconds(3));
        // Two loads of two requests each make four answers, so at four the old one has been sent
        // as well.
        QVERIFY(spinUntil([&] { return sent == 4; }));
        // A sent answer still has to be handled by the screen, so the events run once more before
        // the board is compared.
        QApplication::processEvents();
        QCOMPARE(screen.board()->epics.size(), 3);
    }

    void closedBoardIgnoresLateAnswers()
    {
        // No manual clock is used here, so the 200 ms pass in real time while the screen is being
        // deleted.
        _service->answer("GET", epicsPath, StandInAnswer::json(200, epicsRecord(), 200));
        _service->answer("GET", releasesPath, 200, releasesRecord());
        auto *screen = new TasksScreen(project(), true);
        QVERIFY(_service->waitForRequests(2));
        // Deleted with the epics request still open, so its coroutine has to end without the
        // widget it was started for.
        delete screen;
        int sent = 0;
        QObject listening; // the connection goes with the function's locals
        connect(_service, &StandInService::answerSent, &listening, [&sent] { ++sent; });
        // Counting begins after the deletion, so this waits for an answer nobody is left to show.
        // Nothing is compared afterwards: the test passes when handling that answer does not bring
        // the process down.
        QVERIFY(spinUntil([&] { return sent >= 1; }));
        QApplication::processEvents();
    }

    void taskCard()
    {
        // The 100 ms delay leaves time to see the loading state before the record arrives.
        _service->answer("GET", "/api/projects/p1/tasks/T4", StandInAnswer::json(200, taskRecord(), 100));
        QStringList opened;
        // The installed viewer holds a pointer to the local list, so it is removed again at the
        // end of the test.
        Ports::install<DocumentsViews>(std::make_unique<Viewer>(&opened));
        TaskDialog card("p1", "T4");
        card.show();
        QCOMPARE(card.titleText(), QString("T4"));
        QVERIFY(card.findChild<QWidget *>("task.loading"));
        QVERIFY(spinUntil([&] { return card.task().has_value(); }));
        // Until the record comes the title is the id alone; then the task's title and the label of
        // its status are added.
        QCOMPARE(card.titleText(), QString("T4 Оплата картой в работе"));
        QVERIFY(texts(&card, "task.epic").first().contains("Покупатель оплачивает заказ"));
        QCOMPARE(texts(&card, "task.acceptance"),
                 (QStringList{"✓ Платёж проходит", "✓ Чек уходит на почту", "✓ AC-3", "✓ не карта"}));
        // A status with a known label is translated, while "blocked" is shown as the service sent
        // it.
        QCOMPARE(texts(&card, "task.prerequisite"), (QStringList{"T1 Список · готово", "T2 Профиль · blocked"}));
        QCOMPARE(texts(&card, "task.source"), QStringList{"📄 docs/srs.md → Оплата"});
        auto *link = card.findChild<QPushButton *>("task.document");
        // With a viewer installed, the source that names a document becomes a button; the file
        // source above stays a plain label.
        QCOMPARE(link->text(), QString("📄 ТЗ → 4.2"));
        link->click();
        QCOMPARE(opened, QStringList{"p1/doc-1/4.2"});
        Ports::remove<DocumentsViews>();
    }

    // Criteria and sources sent as plain texts are shown; the text keeps
    // a margin from the card's edges.
    void taskCardShowsTextItemsWithMargins()
    {
        // Each list mixes a plain text with an object. An empty "criterion" falls back to
        // "statement", and a text source is shown whole, without being split at "#".
        _service->answer(
            "GET", "/api/projects/p1/tasks/T4", 200,
            QJsonObject{
                {"task", QJsonObject{{"title", "Оплата"}, {"status", "todo"}}},
                {"section_md", "Раздел"},
                {"acceptance",
                 QJsonArray{"Чек приходит", QJsonObject{{"criterion", ""}, {"statement", "Сумма верна"}}}},
                {"requirements",
                 QJsonArray{QJsonObject{
                     {"id", "FR-1"},
                     {"statement", "Оплата"},
                     {"sources",
                      QJsonArray{"docs/srs.md#4.2", QJsonObject{{"document_id", "d1"}, {"section", "4.3"}}}}}}}});
        TaskDialog card("p1", "T4");
        card.show();
        QVERIFY(spinUntil([&] { return card.task().has_value(); }));
        QCOMPARE(texts(&card, "task.acceptance"), (QStringList{"✓ Чек приходит", "✓ Сумма верна"}));
        QCOMPARE(texts(&card, "task.source"), (QStringList{"📄 docs/srs.md#4.2", "📄 d1 → 4.3"}));
        // The labels get their final places only when the layout has run, so the events are
        // processed before the margins are measured.
        QApplication::processEvents();
        auto *content = card.findChild<QWidget *>("task.content");
        for (QLabel *label : content->findChildren<QLabel *>("task.acceptance")) {
            const QRect box(label->mapTo(content, QPoint(0, 0)), label->size());
            // QRect::right() is left + width - 1, so in a content 400 wide the largest right()
            // that passes is 392.
            QVERIFY2(box.left() >= 8 && content->width() - box.right() >= 8, "the text touches the card's edge");
        }
    }

    void taskCardWithoutSectionOrLists()
    {
        // The answer has only "task": a missing section gets a placeholder, and missing lists give
        // no rows instead of an error.
        _service->answer("GET", "/api/projects/p1/tasks/T9", 200,
                         QJsonObject{{"task", QJsonObject{{"title", "Без раздела"}, {"status", "review"}}}});
        TaskDialog card("p1", "T9");
        QVERIFY(spinUntil([&] { return card.task().has_value(); }));
        QCOMPARE(card.titleText(), QString("T9 Без раздела review"));
        QVERIFY(card.findChild<QWidget *>("task.no-section"));
        QVERIFY(card.findChildren<QWidget *>("task.acceptance").isEmpty());
        QVERIFY(card.findChildren<QWidget *>("task.prerequisite").isEmpty());
    }

    void taskCardFailure()
    {
        _service->answer("GET", "/api/projects/p1/tasks/T4", 404, QJsonObject{{"detail", "Задача не найдена"}});
        TaskDialog card("p1", "T4");
        QVERIFY(spinUntil([&] { return !card.error().isEmpty(); }));
        // The card shows the "detail" of the answer, and its title stays the bare id because no
        // task was read.
        QCOMPARE(texts(&card, "task.error"), QStringList{"Задача не найдена"});
        QCOMPARE(card.titleText(), QString("T4"));
    }

    void emptyDocumentIdIsInertWithoutViewer()
    {
        _service->answer("GET", "/api/projects/p1/tasks/T4", 200, taskRecord());
        TaskDialog card("p1", "T4");
        QVERIFY(spinUntil([&] { return card.task().has_value(); }));
        // The record is the one from taskCard(), but no viewer is installed now. The source that
        // was a button there appears as a plain label, first in the list, so its text is not lost.
        QVERIFY(!card.findChild<QPushButton *>("task.document"));
        QCOMPARE(texts(&card, "task.source"), (QStringList{"📄 ТЗ → 4.2", "📄 docs/srs.md → Оплата"}));
    }
};

// Makes a main() with a QApplication, which the widgets need. The .moc include has to follow the
// class, because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(TstTasksScreen)
#include "tst_tasks_screen.moc"
