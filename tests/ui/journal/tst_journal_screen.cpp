#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/type_text.h"
#include "support/wizard_fixtures.h"
#include "ui/common/long_list_view.h"
#include "ui/journal/journal_model.h"
#include "ui/journal/journal_screen.h"

#include "core/nolva_theme.h"
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>

using namespace wizard_fixtures;

namespace {
// The path holds the id "p1", so every test that builds a screen gives its Project that id; with
// another id the registered answers and loads() would not match the requests.
const QString activityPath = QStringLiteral("/api/projects/p1/activity");

// Sets the process time zone for as long as the object lives. TZ belongs to the whole process, so
// the destructor must put it back, also when a failed QVERIFY returns early from the test.
struct ZoneScope
{
    // Both members read the environment in the initialiser list, before the body overwrites TZ;
    // reading them later would save the new zone as the old one.
    explicit ZoneScope(const QByteArray &zone) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps its own copy of the zone, so tzset() has to follow each change of TZ
        // for local time conversions to see it.
        tzset();
    }
    ~ZoneScope()
    {
        // An unset TZ and an empty TZ both read as an empty QByteArray, but they can mean
        // different zones. The flag lets the destructor remove a variable that was not there
        // before.
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }
    QByteArray _old;
    bool _had;
};
} // namespace

// The test runner calls init() and cleanup() around each test and each data row, so a service, its
// answers and its recorded requests are never shared between two rows.
class TstJournalScreen : public QObject
{
    Q_OBJECT
private:
    StandInService *_service = nullptr;

    // Builds the list from the service's records at each call, oldest first, so size() is the
    // number of journal loads so far and last() is the newest. A request is counted when it
    // arrives, which can be before the screen has its answer.
    QList<RecordedRequest> loads() const { return _service->requestsTo("GET", activityPath); }

private Q_SLOTS:
    // Test mode sends QStandardPaths to separate test locations, so files written through it do
    // not land among the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // The two members differ on purpose: one has a numeric id and a name, the other a string
        // id and an empty name with an e-mail. peopleList() relies on both shapes.
        _service->answer(
            "GET", "/api/projects/p1/members", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{{"id", 7}, {"full_name", "Анна Петрова"}},
                                    QJsonObject{{"id", "u8"}, {"full_name", ""}, {"email", "ivan@example.test"}}}}});
    }
    void cleanup()
    {
        // The override goes before the service it names, so no request is directed at a deleted
        // service.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // The same dates are picked in both rows, 3 to 5 March. In Moscow, three hours ahead of UTC, 3
    // March begins at 21:00 UTC on the 2nd; the upper bound is the midnight after the last day, so
    // 6 March 00:00 local is 21:00 UTC on the 5th.
    void query_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("until");
        QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "2026-03-02T21:00:00Z"
                                << "2026-03-05T21:00:00Z";
        QTest::newRow("UTC") << QByteArray("UTC") << "2026-03-03T00:00:00Z"
                             << "2026-03-06T00:00:00Z";
    }
    // The filter chips are drawn from the theme tokens, with a look of their
    // own while on; toggling one still filters.
    void chipsAreStyled()
    {
        _service->answer("GET", activityPath, 200, QJsonObject{{"items", QJsonArray{}}});
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        screen.show();
        // Waits for the first load to finish, so that the click below is certain to cause the
        // second one.
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        const NolvaTokens tokens = NolvaTokens::current();
        QPushButton *git = screen.findChild<QPushButton *>("journal.filter.git");
        QVERIFY(git && git->isCheckable());
        // Checks the sheet's text, not pixels: a rule for the checked state and the two theme
        // colours must appear in it, written the way NolvaTokens::css() writes them.
        QVERIFY(git->styleSheet().contains(":checked"));
        QVERIFY(git->styleSheet().contains(NolvaTokens::css(tokens.primarySoft())));
        QVERIFY(git->styleSheet().contains(NolvaTokens::css(tokens.border())));
        git->click();
        QVERIFY(spinUntil([&] { return loads().size() == 2; }));
        QCOMPARE(loads().last().query.queryItemValue("groups"), QString("git"));
    }

    // Adds the filters step by step, checks the combined request, then takes them off again. The
    // expected load count after each step also shows that one change causes one load.
    void query()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, since);
        QFETCH(QString, until);
        // Must stand before the screen is built and the range is set, because the picked dates
        // turn into UTC times by the local zone.
        ZoneScope scope(zone);
        _service->answer("GET", activityPath, 200, QJsonObject{{"items", QJsonArray{}}});
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        const QUrlQuery first = loads().first().query;
        // Without filters the request carries no parameters at all, not empty ones.
        QVERIFY(first.isEmpty());
        // One change at a time, so that the requests arrive in order.
        screen.toggleGroup("git", true);
        QVERIFY(spinUntil([&] { return loads().size() == 2; }));
        screen.toggleGroup("chat", true);
        QVERIFY(spinUntil([&] { return loads().size() == 3; }));
        screen.setUser("7");
        QVERIFY(spinUntil([&] { return loads().size() == 4; }));
        // Text of spaces is put in the search box before the range changes. The fifth load
        // therefore goes out with a filled box, yet must carry no q parameter.
        screen.findChild<QLineEdit *>("journal.search")->setText("   ");
        screen.setRange(std::pair{QDate(2026, 3, 3), QDate(2026, 3, 5)});
        QVERIFY(spinUntil([&] { return loads().size() == 5; }));
        // The fifth request has arrived by now, but its answer may not have; this waits for the
        // screen to hold a list again.
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        const QUrlQuery last = loads().last().query;
        // Groups are joined by a comma in one parameter, in the order they were switched on here.
        // Full decoding is needed since the comma and the colons of the times may be
        // percent-encoded.
        QCOMPARE(last.queryItemValue("groups", QUrl::FullyDecoded), QString("git,chat"));
        QCOMPARE(last.queryItemValue("user", QUrl::FullyDecoded), QString("7"));
        QCOMPARE(last.queryItemValue("since", QUrl::FullyDecoded), since);
        QCOMPARE(last.queryItemValue("until", QUrl::FullyDecoded), until);
        QVERIFY(!last.hasQueryItem("q"));
        QVERIFY(!last.hasQueryItem("before"));
        // The button names the last day itself, 05.03, while the request's until is the midnight
        // that ends that day.
        QCOMPARE(screen.findChild<QPushButton *>("journal.period")->text(), QString("03.03 — 05.03"));
        // The screen was never shown in this test, so isVisible() would be false for every child.
        // isVisibleTo() asks whether the button would show once the screen does.
        QVERIFY(screen.findChild<QWidget *>("journal.period.clear")->isVisibleTo(&screen));
        // Spaces only do not count as a filter; the others do.
        screen.setRange(std::nullopt);
        QVERIFY(spinUntil([&] { return loads().size() == 6; }));
        screen.toggleGroup("git", false);
        QVERIFY(spinUntil([&] { return loads().size() == 7; }));
        screen.toggleGroup("chat", false);
        QVERIFY(spinUntil([&] { return loads().size() == 8; }));
        // An empty id means no person is chosen, and the parameter is then left out of the
        // request.
        screen.setUser("");
        QVERIFY(spinUntil([&] { return loads().size() == 9; }));
        // The count of nine is reached when the request arrives, so the label is waited for
        // separately. Its text is the one for an empty journal, not for a filter without matches,
        // although the search box still holds three spaces.
        QVERIFY(
            spinUntil([&] { return screen.findChild<QLabel *>("journal.empty")->text() == "В журнале пока пусто"; }));
        QVERIFY(!screen.filtered());
        QVERIFY(!loads().last().query.hasQueryItem("user"));
        QCOMPARE(screen.findChild<QLabel *>("journal.empty")->text(), QString("В журнале пока пусто"));
    }

    // The two sizes stand on either side of the page limit: 100 entries fill a page and may have
    // more behind them, 99 do not.
    void paging_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("more");
        QTest::newRow("99") << 99 << false;
        QTest::newRow("100") << 100 << true;
    }
    // Loads a first page, then an older one below it. Ids run downwards from 5000, so a full first
    // page holds 5000 to 4901 and the second starts at 4900.
    void paging()
    {
        QFETCH(int, size);
        QFETCH(bool, more);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        _service->answerSequence("GET", activityPath,
                                 {StandInAnswer::json(200, activityPage(size, 5000, now)),
                                  StandInAnswer::json(200, activityPage(20, 5000 - size, now.addDays(-3)))});
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        auto *button = screen.findChild<QPushButton *>("journal.more");
        // The button's visibility follows the size of the page received; the answers hold no
        // separate flag that the test sets for it.
        QCOMPARE(button->isVisibleTo(&screen), more);
        // With 99 entries there is no further page to ask for, and the second prepared answer
        // stays unused.
        if (!more)
            return;
        button->click();
        QVERIFY(spinUntil([&] { return screen.items()->size() == size + 20; }));
        // The next page is asked for by the id of the last entry on screen: for 100 entries that
        // is 5000 - 100 + 1 = 4901. Sending 4900 instead would lose that entry if the bound is
        // exclusive.
        QCOMPARE(loads().last().query.queryItemValue("before", QUrl::FullyDecoded), QString::number(5000 - size + 1));
        QCOMPARE(screen.model()->rowCount(), size + 20);
        // The second page has 20 entries, fewer than 100, so the list has reached its end and the
        // button goes away.
        QVERIFY(!screen.hasMore());
        QVERIFY(!button->isVisibleTo(&screen));
    }

    // Each letter must restart the wait of 400 ms. The letters come at 0, 150 and 300 ms; a wait
    // counted from the first one would already end at 400 ms, inside the loop, which leaves the
    // clock at 450.
    void fastLettersLoadOnce()
    {
        // Declared before the screen, so it is in force when the screen starts its timers and
        // outlives the screen at the end of the function.
        ManualClock clock;
        _service->answer("GET", activityPath, 200, QJsonObject{{"items", QJsonArray{}}});
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        screen.show();
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        auto *search = screen.findChild<QLineEdit *>("journal.search");
        for (const char *letter : {"к", "о", "д"}) {
            typeText(search, QString::fromUtf8(letter));
            clock.advance(std::chrono::milliseconds(150));
        }
        QCOMPARE(loads().size(), 1);
        // The last letter came at 300 ms: the load is due at 700 ms.
        clock.advance(std::chrono::milliseconds(249));
        // The clock stands at 450 + 249 = 699 ms, one short of the due time. Pending events are
        // run so that a load started too early has a chance to show up in the count.
        QApplication::processEvents();
        QCOMPARE(loads().size(), 1);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(spinUntil([&] { return loads().size() == 2; }));
        QCOMPARE(loads().last().query.queryItemValue("q", QUrl::FullyDecoded), QString("код"));
        // The same empty answer gives a different text here than in query(): with a real search
        // text the screen says that the filter found nothing.
        QVERIFY(spinUntil(
            [&] { return screen.findChild<QLabel *>("journal.empty")->text() == "По фильтру ничего не нашлось"; }));
    }

    // A screen deleted during the search wait must take its pending load with it. It lives on the
    // heap so that the test can choose the moment: 200 ms into the wait of 400.
    void closedWithinTheDebounceLoadsNothing()
    {
        ManualClock clock;
        _service->answer("GET", activityPath, 200, QJsonObject{{"items", QJsonArray{}}});
        Project project;
        project.id = "p1";
        auto *screen = new JournalScreen(project);
        QVERIFY(spinUntil([&] { return screen->items().has_value(); }));
        typeText(screen->findChild<QLineEdit *>("journal.search"), "abc");
        clock.advance(std::chrono::milliseconds(200));
        delete screen;
        // Moves far past the due time; a timer that had survived the screen would fire here and
        // raise the count to 2, or touch the deleted object.
        clock.advance(std::chrono::seconds(2));
        QApplication::processEvents();
        QCOMPARE(loads().size(), 1);
    }

    // Answers may come back in another order than their requests. The first load's three entries
    // are held back for 2000 ms, the second load's single entry comes at once, and the late three
    // must not replace it.
    void onlyTheLatestLoadShows()
    {
        ManualClock clock;
        const QDateTime now = clock.now().toUTC();
        _service->answerSequence("GET", activityPath,
                                 {StandInAnswer::json(200, activityPage(3, 300, now), 2000),
                                  StandInAnswer::json(200, activityPage(1, 100, now))});
        int sent = 0;
        QObject listening; // the connection goes with the function's locals
        connect(_service, &StandInService::answerSent, &listening, [&sent] { ++sent; });
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        // The filter is changed after a request is under way, so that two loads overlap.
        QVERIFY(_service->waitForRequests(1));
        screen.toggleGroup("git", true);
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        QCOMPARE(screen.items()->size(), 1);
        clock.advance(std::chrono::seconds(3));
        // Three answers are due: the members, the quick page and the delayed page. Without this
        // wait the last check could pass before the late answer had even been sent.
        QVERIFY(spinUntil([&] { return sent >= 3; }));
        QApplication::processEvents();
        QCOMPARE(screen.items()->size(), 1);
    }

    // An error answer leaves items() empty and puts the server's detail text in error(); a load
    // that succeeds after it clears the error and fills the list. The sequence gives the failure
    // to the first request and the page to the retry.
    void failureAndRetry()
    {
        _service->answerSequence("GET", activityPath,
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Журнал недоступен"}}),
                                  StandInAnswer::json(200, activityPage(2, 10, QDateTime::currentDateTimeUtc()))});
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        screen.show();
        QVERIFY(spinUntil([&] { return !screen.error().isEmpty(); }));
        QCOMPARE(screen.error(), QString("Журнал недоступен"));
        QVERIFY(!screen.items());
        auto *retry = screen.findChild<QPushButton *>("error.retry");
        QVERIFY(retry);
        retry->click();
        QVERIFY(spinUntil([&] { return screen.items().has_value(); }));
        QVERIFY(screen.error().isEmpty());
        QCOMPARE(screen.model()->rowCount(), 2);
    }

    // The box has three lines once the members have arrived: the entry for everyone, then the two
    // people from init(). The count is waited for since members load separately from the journal.
    void peopleList()
    {
        _service->answer("GET", activityPath, 200, QJsonObject{{"items", QJsonArray{}}});
        Project project;
        project.id = "p1";
        JournalScreen screen(project);
        auto *people = screen.findChild<QComboBox *>("journal.user");
        QVERIFY(spinUntil([&] { return people->count() == 3; }));
        QCOMPARE(people->itemText(0), QString("Все люди"));
        QCOMPARE(people->itemText(1), QString("Анна Петрова"));
        // The numeric id 7 is kept as the string "7", the form setUser() takes.
        QCOMPARE(people->itemData(1).toString(), QString("7"));
        // An empty full name falls back to the e-mail, so no line is blank.
        QCOMPARE(people->itemText(2), QString("ivan@example.test"));
        // An id that is not in the list leaves the box on its first line, but still filters: the
        // request carries it unchanged.
        screen.setUser("nobody");
        QCOMPARE(people->currentText(), QString("Все люди"));
        QVERIFY(spinUntil([&] { return loads().last().query.queryItemValue("user", QUrl::FullyDecoded) == "nobody"; }));
    }

    // Labels go by calendar date, not by hours passed: 23:30 on the 14th is yesterday although the
    // 15th begins half an hour later. Older days get a date whose year has no leading zero, so
    // 2025 ends in 25 and 2005 in 5.
    void dayLabels_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("label");
        const QDate today(2026, 1, 15);
        QTest::newRow("today") << QDateTime(today, QTime(0, 1)) << "Сегодня";
        QTest::newRow("yesterday late") << QDateTime(today.addDays(-1), QTime(23, 30)) << "Вчера";
        QTest::newRow("earlier") << QDateTime(QDate(2025, 12, 3), QTime(12, 0)) << "03.12.25";
        QTest::newRow("long ago") << QDateTime(QDate(2005, 7, 9), QTime(12, 0)) << "09.07.5";
    }
    void dayLabels()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, label);
        // Today is passed in rather than read from the clock, so the rows give the same result on
        // whatever day they run.
        QCOMPARE(JournalModel::dayLabel(at, QDate(2026, 1, 15)), label);
    }

    // Shows how one row's parts are built from JSON, with fields present, missing or unreadable.
    // Times are written as UTC from local values, so the expected 23:30 holds in whichever zone
    // the test runs only if the model converts back.
    void rows()
    {
        const QDate today(2026, 1, 15);
        const QJsonObject late{
            {"id", 3},
            {"created_at", QDateTime(today.addDays(-1), QTime(23, 30)).toUTC().toString(Qt::ISODate)},
            {"actor", "Анна"},
            {"actor_role", "finance"},
            {"label", "утвердила <смету>"},
            {"detail", "v2"}};
        // No actor, no label and an unreadable date: the row shows the system as its actor, the
        // action in place of the label, and neither time nor pill.
        const QJsonObject bare{{"id", 2}, {"created_at", "не дата"}, {"action", "repo.pushed"}};
        const QJsonObject same{
            {"id", 1},         {"created_at", QDateTime(today.addDays(-1), QTime(10, 0)).toUTC().toString(Qt::ISODate)},
            {"actor", "Иван"}, {"actor_role", "tester"},
            {"action", "x"},   {"label", "вошёл"}};
        JournalModel model;
        model.setEntries(JournalEntry::list({late, bare, same}), today);
        QCOMPARE(model.row(0).pill, QString("Вчера"));
        QCOMPARE(model.row(0).time, QString("23:30"));
        // A known role is shown by its title, finance as финдиректор, while tester in the third
        // row is shown as it came. The detail follows the label after a space.
        QCOMPARE(model.row(0).text, QString("Анна (финдиректор) — утвердила <смету> v2"));
        // The plain text keeps the angle brackets, the HTML form escapes them; otherwise the label
        // would be read as a tag and vanish from the drawn row.
        QVERIFY(model.data(model.index(0), JournalModel::HtmlRole).toString().contains("&lt;смету&gt;"));
        QCOMPARE(model.row(1).pill, QString());
        QCOMPARE(model.row(1).time, QString());
        QCOMPARE(model.row(1).text, QString("система — repo.pushed"));
        // The pill depends on the row directly above. The undated row in between breaks the run,
        // so the same day is named a second time.
        QCOMPARE(model.row(2).pill, QString("Вчера"));
        QCOMPARE(model.row(2).text, QString("Иван (tester) — вошёл"));
        model.append(JournalEntry::list({same}), today);
        // append() compares its first entry with the last row already held: both are from the
        // 14th, so no new pill appears at the joint.
        QCOMPARE(model.row(3).pill, QString());
    }

    // A read again changes only the rows that differ: an entry new on top is
    // one inserted row (the others keep their rows and the entry in view
    // stays where it was), the row below it loses the day pill the new one
    // now shows; an entry gone is one removed row; another day makes all anew.
    void aReadAgainChangesOnlyItsRows()
    {
        const QDate today(2026, 1, 15);
        // One minute per id from 9:00 puts id 300 at 14:00 and id 303 at 14:03, so every entry
        // falls on the same day and just the top row has a pill.
        const auto entry = [&](int id) {
            return QJsonObject{
                {"id", id},
                {"created_at", QDateTime(today, QTime(9, 0)).addSecs(id * 60).toUTC().toString(Qt::ISODate)},
                {"actor", "Анна"},
                {"label", QStringLiteral("запись %1").arg(id)}};
        };
        QList<QJsonObject> entries;
        for (int id = 300; id > 0; --id)
            entries << entry(id);
        LongListView view;
        auto *model = new JournalModel(&view);
        view.setModel(model);
        view.setItemDelegate(new JournalDelegate(&view));
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model->setEntries(JournalEntry::list(entries), today);
        QCoreApplication::processEvents();
        view.scrollTo(model->index(150), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        // The text and the position are copied out now, because this plain QModelIndex is not
        // updated when rows are inserted and would later point at another entry.
        const QModelIndex top = view.indexAt(QPoint(10, 1));
        const QString topText = top.data().toString();
        const int topY = view.visualRect(top).top();
        QCOMPARE(model->row(0).pill, QStringLiteral("Сегодня"));

        // The spies are attached after the first fill, so its signals are not counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        entries.prepend(entry(301));
        model->setEntries(JournalEntry::list(entries), today);
        QCoreApplication::processEvents();
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 0);
        QCOMPARE(model->rowCount(), 301);
        QCOMPARE(model->row(0).text, QStringLiteral("Анна — запись 301"));
        QCOMPARE(model->row(0).pill, QStringLiteral("Сегодня"));
        QCOMPARE(model->row(1).pill, QString());
        // Row 1 held the pill until now and lost it to the new top row. It is the one row whose
        // content changed, so one dataChanged is expected.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        const QModelIndex nowTop = view.indexAt(QPoint(10, 1));
        // The entry in view has moved from one row number to the next, yet the same text must sit
        // at the same height, which means the view has scrolled by the height of the inserted row.
        QCOMPARE(nowTop.data().toString(), topText);
        QCOMPARE(view.visualRect(nowTop).top(), topY);

        entries.removeAt(10);
        model->setEntries(JournalEntry::list(entries), today);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 10);
        QCOMPARE(model->rowCount(), 300);

        // The first page read again under the longer list: its new entries
        // are inserted on top, the rows below the page removed, the rest kept.
        entries.prepend(entry(303));
        entries.prepend(entry(302));
        const QList<QJsonObject> page = entries.mid(0, 100);
        inserted.clear();
        removed.clear();
        model->setEntries(JournalEntry::list(page), today);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt(), 1);
        QCOMPARE(removed.size(), 1);
        // The list grows from 300 to 302 rows before it is cut, so the removal begins at row 100.
        // Had the old rows been removed first, the two new ones would not be in yet and the first
        // removed row would be 98.
        QCOMPARE(removed.at(0).at(1).toInt(), 100);
        QCOMPARE(model->rowCount(), 100);
        for (int i = 0; i < page.size(); ++i)
            QCOMPARE(model->row(i).text, JournalModel::entryText(JournalEntry::fromJson(page.at(i))));
        QCOMPARE(model->row(0).pill, QStringLiteral("Сегодня"));
        QCOMPARE(model->row(2).pill, QString());
        entries = page;

        // The entries are the same, but the day labels depend on today, so a change of day is
        // announced as one reset.
        model->setEntries(JournalEntry::list(entries), today.addDays(1));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model->row(0).pill, QStringLiteral("Вчера"));
    }

    // A kept row height always equals a fresh measurement at the same width,
    // also when the width changes under rows measured at another one.
    void rowHeightsFollowTheWidth()
    {
        const QDate today(2026, 1, 15);
        const QString at = QDateTime(today, QTime(10, 0)).toUTC().toString(Qt::ISODate);
        // The first entry fits on one line; the second repeats its label four times so that narrow
        // widths force it to wrap.
        const QList<QJsonObject> entries{
            {{"id", 2}, {"created_at", at}, {"actor", "Анна"}, {"label", "вошла"}},
            {{"id", 1},
             {"created_at", at},
             {"actor", "Иван Петров"},
             {"actor_role", "developer"},
             {"label", QStringLiteral("обновил документ «Техническое задание» ").repeated(4)},
             {"detail", "раздел 4.1"}}};
        QListView kept;
        kept.setModel(new JournalModel(&kept));
        auto *keptDelegate = new JournalDelegate(&kept);
        kept.setItemDelegate(keptDelegate);
        static_cast<JournalModel *>(kept.model())->setEntries(JournalEntry::list(entries), today);
        kept.show();
        for (const int width : {900, 880, 420, 260, 1400, 300}) {
            kept.resize(width, 400);
            // The new size may reach the viewport only after events have run, so the width is
            // polled. Subtracting the frame alone also means that no vertical scroll bar takes
            // space.
            QTRY_COMPARE(kept.viewport()->width(), width - 2 * kept.frameWidth());
            QListView fresh;
            fresh.setModel(new JournalModel(&fresh));
            auto *freshDelegate = new JournalDelegate(&fresh);
            fresh.setItemDelegate(freshDelegate);
            static_cast<JournalModel *>(fresh.model())->setEntries(JournalEntry::list(entries), today);
            fresh.resize(width, 400);
            fresh.show();
            QTRY_COMPARE(fresh.viewport()->width(), kept.viewport()->width());
            // The style option passed is empty, so the width cannot come from it; the delegates
            // have to use that of their own view.
            for (int row = 0; row < 2; ++row)
                QCOMPARE(keptDelegate->sizeHint({}, kept.model()->index(row, 0)),
                         freshDelegate->sizeHint({}, fresh.model()->index(row, 0)));
        }
        // The long row wraps when narrow: the short one does not.
        kept.resize(260, 400);
        QTRY_COMPARE(kept.viewport()->width(), 260 - 2 * kept.frameWidth());
        // The margin of 20 pixels shows that the long row really has more lines, not a small
        // rounding difference.
        QVERIFY(keptDelegate->sizeHint({}, kept.model()->index(1, 0)).height()
                > keptDelegate->sizeHint({}, kept.model()->index(0, 0)).height() + 20);
    }

    // The card is drawn with its one-pixel border round a surface inside.
    void cardHasItsBorder()
    {
        const QDate today(2026, 1, 15);
        JournalModel model;
        // The unreadable date leaves the row without a pill and a time, so neither is drawn near
        // the sampled points.
        model.setEntries(
            JournalEntry::list({{{"id", 1}, {"created_at", "не дата"}, {"actor", "Анна"}, {"label", "вошла"}}}), today);
        QListView view;
        JournalDelegate delegate(&view);
        view.resize(600, 200);
        QImage image(600, 100, QImage::Format_ARGB32_Premultiplied);
        // A transparent ground makes untouched pixels recognisable: alpha 0 at x = 3 shows that
        // nothing is drawn outside the border.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 600, 80);
        delegate.paint(&painter, option, model.index(0, 0));
        // Painting has to be finished before the image's pixels are read.
        painter.end();
        const NolvaTokens tokens = NolvaTokens::current();
        // Left edge at x = 4, halfway down; the surface two pixels in.
        QCOMPARE(QColor(image.pixel(4, 40)), tokens.border());
        QCOMPARE(QColor(image.pixel(6, 40)), tokens.surface());
        QCOMPARE(image.pixelColor(3, 40).alpha(), 0);
    }
};

// Supplies main() with an application object and the runner. The .moc include after it is needed
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TstJournalScreen)
#include "tst_journal_screen.moc"
