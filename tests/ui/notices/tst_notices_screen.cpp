// The toasts and the notices screen, reached as the user reaches them: the
// root's overlays and the shell's notices panel.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "core/nolva_theme.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "core/typography.h"
#include "services/notices/notices.h"
#include "services/settings_notices/settings_notices_area.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "ui/notices/notice_overlay.h"
#include "ui/notices/notice_views.h"
#include "ui/notices/notices_screen.h"
#include "ui/root/root_pages.h"
#include "ui/settings/settings_screens_area.h"
#include "ui/shell/settings_host.h"

using namespace std::chrono_literals;

namespace {
// Builds one history entry in the JSON form the "notice_history" setting holds. The key doubles as
// the title, and the time is written to the millisecond without a time zone.
QJsonObject stored(const QString &key, const QString &kind, const QDateTime &at, bool error = false,
                   const QString &link = {}, const QString &project = QStringLiteral("p1"))
{
    QJsonObject o{{"key", key},   {"project", project}, {"name", "Альфа"},
                  {"kind", kind}, {"title", key},       {"at", at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))}};
    // The flag and the link are written only when they are given, so most entries in these tests
    // also cover reading a history entry that lacks both fields.
    if (error)
        o.insert("error", true);
    if (!link.isEmpty())
        o.insert("link", link);
    return o;
}

// The setting holds the history as one compact JSON text, not as a nested array, so each test
// passes its array through here first.
QString json(const QJsonArray &a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Keys come out in row order, so comparing the result checks the order of the rows as well as
// which entries are there.
QStringList keysOf(const NoticesModel *model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i)
        out << model->entry(i).key;
    return out;
}

// visualRect answers in viewport coordinates and the viewport takes the mouse events of an item
// view, so the click goes there and not to the list itself. The row must already be laid out and
// in view.
void clickRow(QListView *list, int row)
{
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}
} // namespace

class TestNoticesScreen : public QObject
{
    Q_OBJECT
private:
    // The time the tests run on. Entry ages are computed from it, so it has to exist before a
    // history is built.
    std::unique_ptr<ManualClock> _clock;

    // The notices panel's page as the shell builds it.
    static NoticesScreen *openPanel(SettingsHost &host)
    {
        // The panel is opened through its own call and the host is used only to find the page in
        // its notices stack. The result is null when the stack holds no such page.
        NoticesPanel::open();
        return host.noticesStack()->findChild<NoticesScreen *>();
    }

    // The panel shown in a window over a stored history.
    struct ShownPanel
    {
        // The history goes into the settings before the host exists, so the page finds its entries
        // stored when openPanel builds it.
        explicit ShownPanel(const QJsonArray &history) : settings({{"notice_history", json(history)}})
        {
            host.resize(1200, 800);
            host.show();
            screen = openPanel(host);
            list = screen->findChild<QListView *>("notices.list");
        }
        // Must stay declared before the host: members are built in this order and destroyed in
        // reverse, so the settings are there before the host and outlive it.
        TempSettings settings;
        SettingsHost host{new QWidget()};
        NoticesScreen *screen = nullptr;
        QListView *list = nullptr;
    };

    // `entries` chat entries a minute apart, the newest a minute ago.
    QJsonArray minuteApart(int entries) const
    {
        QJsonArray earlier;
        // Entry i lies 60 * (i + 1) seconds back: k0 is one minute old, k1 two, k59 a full hour.
        // The array therefore runs from newest to oldest, and k5 starts out in row 5.
        for (int i = 0; i < entries; ++i)
            earlier.append(
                stored(QStringLiteral("k%1").arg(i), QStringLiteral("chat"), _clock->now().addSecs(-60 * (i + 1))));
        return earlier;
    }

private Q_SLOTS:
    // Test mode points the standard paths at separate test locations, so a run leaves the user's
    // own files alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Shared state is reset before the clock and the two areas are set up, so nothing left by
        // an earlier test is carried into this one.
        TestResets::resetAll();
        // A fixed noon keeps ages and dates the same on whatever day the tests run.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        SettingsNoticesArea::install();
        SettingsScreensArea::install();
    }
    void cleanup()
    {
        // The reset runs while the manual clock still exists; the clock is dropped after it.
        TestResets::resetAll();
        _clock.reset();
    }

    void toastStack()
    {
        TempSettings settings;
        QWidget root;
        root.resize(1000, 700);
        const QList<QWidget *> layers = RootPages::createOverlays(&root);
        QCOMPARE(layers.size(), 1);
        auto *overlay = qobject_cast<NoticeOverlay *>(layers.first());
        QVERIFY(overlay);
        // The root is a bare widget without a layout, so the overlay gets its size by hand. The
        // position checks below depend on it filling the root.
        overlay->setGeometry(root.rect());
        root.show();
        QVERIFY(!overlay->isVisible());

        Notices *n = Notices::instance();
        QStringList opened;
        // Records each request to open a tab as "project kind", for example "p1 tasks".
        n->setOnOpenTab([&](const QString &p, NoticeKind k) { opened << p + " " + NoticeKinds::name(k); });
        // Six posts against a stack of five: t1 loses its card and t2 to t6 remain. The text
        // carries tags to show that a notice body is not read as markup.
        for (int i = 1; i <= 6; ++i)
            n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::tasks, QStringLiteral("t%1").arg(i),
                    QStringLiteral("<b>markup</b>"));
        QVERIFY(overlay->isVisible());
        // The cards are listed from oldest to newest, so first() is t2 and last() is t6.
        QList<NoticeCard *> cards = overlay->cards();
        QCOMPARE(cards.size(), 5);
        QCOMPARE(cards.first()->findChild<QLabel *>("notice.title")->text(), QStringLiteral("t2"));
        QCOMPARE(cards.last()->findChild<QLabel *>("notice.title")->text(), QStringLiteral("t6"));
        // With the plain format the label shows the tags of "<b>markup</b>" as characters.
        QCOMPARE(cards.last()->findChild<QLabel *>("notice.text")->textFormat(), Qt::PlainText);
        QCOMPARE(cards.last()->findChild<QLabel *>("notice.meta")->text(), QStringLiteral("Альфа · Задачи"));
        // Bottom right, 12 px in, the newest lowest.
        QVERIFY(cards.last()->mapTo(&root, QPoint(0, 0)).y() > cards.first()->mapTo(&root, QPoint(0, 0)).y());
        // Width and height give the corner just past the card's last pixel. In a root of 1000 by
        // 700 it has to land on 988, 688.
        QCOMPARE(cards.last()->mapTo(&root, QPoint(cards.last()->width(), cards.last()->height())),
                 QPoint(1000 - 12, 700 - 12));
        const QImage shot = root.grab().toImage();
        saveScreenshot(shot, QStringLiteral("notice_toasts"));
        // Each card sits on its body, with its glow around it.
        const QRect last(cards.last()->mapTo(&root, QPoint(0, 0)), cards.last()->size());
        // Sampled 4 px inside the left edge at half height, away from the labels' rows at the top.
        // The colour is compared with the theme's surface within 24 per channel, not exactly.
        const QColor body = shot.pixelColor(last.left() + 4, last.center().y());
        const QColor surface = NolvaTokens::current().surface();
        QVERIFY2(qAbs(body.red() - surface.red()) < 24 && qAbs(body.green() - surface.green()) < 24
                     && qAbs(body.blue() - surface.blue()) < 24,
                 qPrintable(body.name()));
        // A point 3 px outside the card has to differ from the bare root at 100, 100, which shows
        // that the glow is painted beyond the card's own rectangle.
        QVERIFY(shot.pixelColor(last.left() - 3, last.center().y()) != shot.pixelColor(100, 100));
        // Outside the cards the clicks go through.
        QVERIFY(!overlay->mask().contains(QPoint(100, 100)));

        // The close button only dismisses: the entry stays unread.
        NoticeCard *kept = cards.at(1);
        // Closes t2, the oldest card shown.
        QTest::mouseClick(cards.first()->findChild<QToolButton *>("notice.close"), Qt::LeftButton);
        QCOMPARE(overlay->cards().size(), 4);
        // The same widget is expected, not just an equal card: closing one leaves the others in
        // place without rebuilding them.
        QCOMPARE(overlay->cards().first(), kept);
        // All six entries still count, including t1, whose card was pushed out before anybody saw
        // to it. Losing a card and being read are separate things.
        QCOMPARE(n->unreadHistory(), 6);
        QVERIFY(opened.isEmpty());

        // A click on the card opens its place.
        QTest::mouseClick(kept, Qt::LeftButton, {}, QPoint(60, 20));
        // The opening is waited for, since it need not have happened by the time the click
        // returns.
        QVERIFY(spinUntil([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened, QStringList{QStringLiteral("p1 tasks")});
        // The clicked card leaves the stack as well: four cards become three.
        QCOMPARE(overlay->cards().size(), 3);

        // The six seconds end the rest; an empty overlay hides.
        _clock->advance(7s);
        // Moving the manual clock by seven seconds passes the six a toast lasts; the event loop
        // then has to run before the cards are gone.
        QVERIFY(spinUntil([&] { return overlay->cards().isEmpty(); }));
        QVERIFY(!overlay->isVisible());
    }

    void titleAndReadAll()
    {
        // Thirty unread entries, the newest dated now and each next one a minute older.
        QJsonArray history;
        for (int i = 0; i < 30; ++i)
            history.append(
                stored(QStringLiteral("k%1").arg(i), QStringLiteral("chat"), _clock->now().addSecs(-60 * i)));
        TempSettings settings({{"notice_history", json(history)}});
        SettingsHost host(new QWidget());
        host.resize(1200, 800);
        host.show();
        NoticesScreen *screen = openPanel(host);
        QVERIFY(screen);
        auto *readAll = screen->findChild<QPushButton *>("notices.read-all");
        // The title carries the number of unread entries. It goes from 30 to 31 with the post
        // below and loses the number altogether once everything is read.
        QCOMPARE(screen->titleText(), QStringLiteral("Уведомления · 30"));
        QVERIFY(readAll->isEnabled());
        QCOMPARE(screen->model()->rowCount(), 30);

        // Live change while the page is shown.
        Notices::instance()->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat,
                                  QStringLiteral("new"));
        QCOMPARE(screen->titleText(), QStringLiteral("Уведомления · 31"));
        // A new entry takes row 0, above the stored ones.
        QCOMPARE(screen->model()->entry(0).title, QStringLiteral("new"));
        // The panel has to reach its target width first, so that the picture shows the settled
        // page and not one still opening.
        QVERIFY(spinUntil([&] { return host.panel()->width() >= host.panelTargetWidth() && screen->width() > 300; }));
        saveScreenshot(screen->grab().toImage(), QStringLiteral("notices_screen"));

        QTest::mouseClick(readAll, Qt::LeftButton);
        QCOMPARE(screen->titleText(), QStringLiteral("Уведомления"));
        // With nothing unread left there is nothing for the button to do, so it is disabled.
        QVERIFY(!readAll->isEnabled());
        // Reading keeps the rows: the 30 stored entries and the posted one are all still listed.
        QCOMPARE(screen->model()->rowCount(), 31);
    }

    void storedFilter_data()
    {
        // "stored" is the value found in the settings, "filter" the one the screen ends up with,
        // and "keys" the rows it shows, in order.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("docs restored") << "docs"
                                       << "docs" << QStringList{"d"};
        // "infraErrors" is a kind of entry and not the name of a filter, so the screen falls back
        // to the empty filter and shows all four entries.
        QTest::newRow("a kind name is no filter") << "infraErrors"
                                                  << "" << QStringList{"e", "c", "d", "i"};
        // Entry e belongs here by its kind, although it is stored without the error flag; c
        // belongs by its flag, although its kind is "coding".
        QTest::newRow("errors") << "errors"
                                << "errors" << QStringList{"e", "c"};
        // One filter covers two kinds, infraErrors and infraEvents.
        QTest::newRow("infra") << "infra"
                               << "infra" << QStringList{"e", "i"};
        // A filter that exists but matches no entry is kept, and the list stays empty. It does not
        // fall back to showing everything.
        QTest::newRow("nothing matches") << "standup"
                                         << "standup" << QStringList{};
    }
    void storedFilter()
    {
        QFETCH(QString, stored);
        QFETCH(QString, filter);
        QFETCH(QStringList, keys);
        const QDateTime now = _clock->now();
        // The leading :: is needed: the fetched variable "stored" hides the helper function of the
        // same name in this scope.
        const QJsonArray history{
            ::stored("e", "infraErrors", now.addSecs(-10)), ::stored("c", "coding", now.addSecs(-20), true),
            ::stored("d", "docs", now.addSecs(-30)), ::stored("i", "infraEvents", now.addSecs(-40))};
        TempSettings settings({{"notice_history", json(history)}, {"notice_filter", stored}});
        SettingsHost host(new QWidget());
        host.show();
        NoticesScreen *screen = openPanel(host);
        QCOMPARE(screen->filter(), filter);
        QCOMPARE(keysOf(screen->model()), keys);
        // The chip for the empty filter is named "all"; the others carry the filter's own name, as
        // in "notices.filter.docs".
        const QString chip = QStringLiteral("notices.filter.") + (filter.isEmpty() ? QStringLiteral("all") : filter);
        QVERIFY(screen->findChild<QPushButton *>(chip)->isChecked());
        auto *empty = screen->findChild<QLabel *>("notices.empty-text");
        // The empty text and the rows exclude each other: it shows exactly when no key is
        // expected.
        QCOMPARE(empty->isVisible(), keys.isEmpty());
        if (keys.isEmpty())
            QCOMPARE(empty->text(), QStringLiteral("Под этот фильтр ничего нет"));

        // A chip chosen is kept, and stays chosen when chosen again.
        QTest::mouseClick(screen->findChild<QPushButton *>("notices.filter.tasks"), Qt::LeftButton);
        // The second click would switch off an ordinary checkable button. Here the chosen chip has
        // to stay checked.
        QTest::mouseClick(screen->findChild<QPushButton *>("notices.filter.tasks"), Qt::LeftButton);
        QVERIFY(screen->findChild<QPushButton *>("notices.filter.tasks")->isChecked());
        QVERIFY(!screen->findChild<QPushButton *>(chip)->isChecked());
        // The choice is written to the settings asynchronously, so the stored value is read after
        // the writing has ended.
        QVERIFY(spinUntil([&] { return !settings->writing(); }));
        QCOMPARE(settings->noticeFilter(), QStringLiteral("tasks"));
        // None of the four entries is a task, so whatever filter the row began with, the list is
        // now empty because of the filter.
        QCOMPARE(empty->text(), QStringLiteral("Под этот фильтр ничего нет"));
    }

    void emptyHistory()
    {
        TempSettings settings;
        SettingsHost host(new QWidget());
        host.show();
        NoticesScreen *screen = openPanel(host);
        // A history without entries has its own wording, different from the text shown when a
        // filter hides everything.
        QCOMPARE(screen->findChild<QLabel *>("notices.empty-text")->text(), QStringLiteral("Уведомлений пока нет"));
        QVERIFY(!screen->findChild<QPushButton *>("notices.read-all")->isEnabled());
    }

    // The rows follow the centre in place: an entry's row, the current row
    // and the scroll position stay while entries come, go and change.
    void rowsFollowInPlace_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("change");
        QTest::newRow("new entry") << 40 << "post";
        // With the history already full, a single post both adds a row at the top and removes the
        // oldest at the bottom.
        QTest::newRow("oldest pushed out") << Notices::historyLimit << "post";
        QTest::newRow("entry read") << 40 << "open";
        QTest::newRow("all read") << 40 << "read all";
    }
    void rowsFollowInPlace()
    {
        QFETCH(int, entries);
        QFETCH(QString, change);
        ShownPanel shown(minuteApart(entries));
        QVERIFY(QTest::qWaitForWindowExposed(&shown.host));
        QListView *list = shown.list;
        NoticesModel *model = shown.screen->model();
        // The list must be able to scroll past 300, or the value set below would be cut down to
        // the maximum.
        QVERIFY(spinUntil([&] { return list->verticalScrollBar()->maximum() > 300; }));
        // A persistent index moves along with its row when rows are added or removed and becomes
        // invalid when the model is reset, so it tells the two ways of updating apart.
        const QPersistentModelIndex kept = model->index(5);
        list->setCurrentIndex(kept);
        // Events left by the change of the current row run first, so that no scrolling to that row
        // can come after the position is set.
        QApplication::processEvents();
        list->verticalScrollBar()->setValue(300);
        // A reset would bring the right rows too, but lose the current row and the persistent
        // indexes. The spy makes sure that none took place.
        QSignalSpy resets(model, &QAbstractItemModel::modelAboutToBeReset);
        Notices *n = Notices::instance();
        // The tests need no tab to open here; opening an entry matters only for what it does to
        // the rows.
        n->setOnOpenTab({});
        if (change == QLatin1String("post"))
            n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("new"));
        else if (change == QLatin1String("open"))
            n->openEntry(n->history().at(5));
        else
            n->readAll();
        QApplication::processEvents();
        QCOMPARE(resets.count(), 0);
        QStringList keys;
        // The centre's own history is the reference: first the order of the keys, then each entry
        // as a whole.
        for (const NoticeEntry &e : n->history())
            keys << e.key;
        QCOMPARE(keysOf(model), keys);
        for (int i = 0; i < model->rowCount(); ++i)
            QCOMPARE(model->entry(i), n->history().at(i));
        QVERIFY(kept.isValid());
        // After a post k5 sits in row 6, under the new entry; in the other cases it is still in
        // row 5. The lookup goes through the index, so both are covered.
        QCOMPARE(model->entry(kept.row()).key, QStringLiteral("k5"));
        QCOMPARE(list->currentIndex(), QModelIndex(kept));
        QCOMPARE(list->verticalScrollBar()->value(), 300);
    }

    // The list's scroll bar is drawn from a kept picture: after every change
    // of the rows and of the position it looks as the style draws it afresh.
    void scrollBarFollowsTheRows()
    {
        // Sixty entries overflow the window, which gives the bar a range to work with from the
        // start.
        ShownPanel shown(minuteApart(60));
        QVERIFY(QTest::qWaitForWindowExposed(&shown.host));
        QScrollBar *bar = shown.list->verticalScrollBar();
        QVERIFY(spinUntil([&] { return bar->isVisible() && bar->maximum() > 300; }));
        // A plain scroll bar beside it, in the same place of the same window.
        auto *plain = new QScrollBar(Qt::Vertical, bar->parentWidget());
        // The plain bar stays hidden so that it does not cover the real one; grab() renders a
        // hidden widget as well.
        plain->hide();
        // Gives the plain bar the size and state of the real one and compares the two pictures
        // pixel by pixel. The range goes before the value, because a scroll bar clamps a value to
        // its current range.
        auto looksPlain = [&] {
            plain->resize(bar->size());
            plain->setRange(bar->minimum(), bar->maximum());
            plain->setPageStep(bar->pageStep());
            plain->setSingleStep(bar->singleStep());
            plain->setValue(bar->value());
            return bar->grab().toImage() == plain->grab().toImage();
        };
        QVERIFY(looksPlain());
        Notices *n = Notices::instance();
        // Each post makes the content taller and so changes the range and the handle. Comparing
        // after every single one names the first post at which the kept picture falls behind.
        for (int i = 0; i < 30; ++i) {
            n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat,
                    QStringLiteral("Новое событие с длинным заголовком, который занимает две строки %1").arg(i),
                    QStringLiteral("Подробности события %1").arg(i));
            QApplication::processEvents();
            QVERIFY2(looksPlain(), qPrintable(QStringLiteral("after post %1").arg(i)));
        }
        // Both ends, the middle, and a step of one next to the top, where the handle hardly moves.
        for (int value : {bar->maximum(), bar->maximum() / 2, 1, 0}) {
            bar->setValue(value);
            QApplication::processEvents();
            QVERIFY2(looksPlain(), qPrintable(QStringLiteral("at %1").arg(value)));
        }
        n->resetAll();
        QApplication::processEvents();
        QVERIFY(looksPlain());
    }

    // A click on a row marks it read; the panel closes when the entry leads somewhere.
    void rowClicks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("link");
        // "heard" is the text the handlers below record, and "stillOpen" tells whether the panel
        // remains after the click.
        QTest::addColumn<QString>("heard");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("stand-up link") << "standup"
                                       << ""
                                       << "/standup/t/5"
                                       << "link /standup/t/5" << false;
        // An "agent:" link goes to the agent handler with the prefix taken off: "agent:claude"
        // arrives as "claude". Other links, like the one above, are passed on unchanged.
        QTest::newRow("agent link") << "agents"
                                    << ""
                                    << "agent:claude"
                                    << "agent claude" << false;
        // With neither a link nor a project there is nowhere to go: no handler is called and the
        // panel stays open.
        QTest::newRow("nowhere") << "docs"
                                 << ""
                                 << ""
                                 << "" << true;
        // Without a link the project and the kind decide the place, here the tasks tab of p1.
        QTest::newRow("project tab") << "tasks"
                                     << "p1"
                                     << ""
                                     << "tab p1 tasks" << false;
    }
    void rowClicks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, project);
        QFETCH(QString, link);
        QFETCH(QString, heard);
        QFETCH(bool, stillOpen);
        TempSettings settings(
            {{"notice_history", json({stored("k", kind, _clock->now().addSecs(-5), false, link, project)})}});
        SettingsHost host(new QWidget());
        host.resize(1200, 800);
        host.show();
        NoticesScreen *screen = openPanel(host);
        Notices *n = Notices::instance();
        QStringList got;
        // Each handler writes its own first word, so the joined text shows which one was called. A
        // second call would appear after a semicolon and fail the comparison.
        n->setOnOpenTab([&](const QString &p, NoticeKind k) { got << "tab " + p + " " + NoticeKinds::name(k); });
        n->setOnOpenAgent([&](const QString &a) { got << "agent " + a; });
        n->setOnOpenLink([&](const QString &l) { got << "link " + l; });
        auto *list = screen->findChild<QListView *>("notices.list");
        // The row needs its final place on the screen before it can be clicked.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        clickRow(list, 0);
        QCOMPARE(got.join(QLatin1Char(';')), heard);
        // The entry counts as read in every case, also when it leads nowhere.
        QCOMPARE(n->unreadHistory(), 0);
        QCOMPARE(NoticesPanel::instance()->isOpen(), stillOpen);
    }

    // The window's focus reaches the centre through the root's state listeners.
    void focusFromTheRoot()
    {
        TempSettings settings;
        Notices *n = Notices::instance();
        // The state is passed in directly, so the test does not depend on the window system giving
        // the focus.
        RootPages::notifyState(Qt::ApplicationInactive);
        QVERIFY(!n->focused());
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("a"));
        // A toast posted while the application is inactive does not run out; its time starts once
        // the application is active again.
        QVERIFY(!n->toastTimed(n->toasts().first().id));
        RootPages::notifyState(Qt::ApplicationActive);
        QVERIFY(n->focused());
        QVERIFY(n->toastTimed(n->toasts().first().id));
    }

    void noticeTime_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        const QDate today(2026, 3, 10);
        QTest::newRow("today") << QDateTime(today, QTime(9, 5)) << QDateTime(today, QTime(12, 0)) << "09:05";
        // Only 20 minutes lie between the two times. The calendar day decides, not the hours
        // passed.
        QTest::newRow("yesterday late") << QDateTime(today.addDays(-1), QTime(23, 50)) << QDateTime(today, QTime(0, 10))
                                        << "вчера 23:50";
        // Two days apart but across New Year, so the year is written out. The next row, five weeks
        // back within one year, leaves it off.
        QTest::newRow("last year") << QDateTime(QDate(2025, 12, 31), QTime(10, 0))
                                   << QDateTime(QDate(2026, 1, 2), QTime(9, 0)) << "31.12.2025 10:00";
        QTest::newRow("this year") << QDateTime(QDate(2026, 2, 3), QTime(7, 1)) << QDateTime(today, QTime(9, 0))
                                   << "03.02 07:01";
    }
    void noticeTime()
    {
        QFETCH(QDateTime, at);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(NoticeViews::noticeTime(at, now), text);
    }

    // A row's time is drawn whole beside its text column, in every form the
    // time takes, in the panel at the smallest window and at its narrowest.
    void timeColumnFitsItsText_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("rowWidth");
        // Two widths with four time forms each make eight rows, with names such as "09:05 at 320".
        // The first width is the panel's in a window of 420 by 1000, less one pixel.
        for (const int width : {SettingsHost::panelWidthFor(420, 1000) - 1, 320}) {
            for (const char *time : {"09:05", "вчера 22:03", "03.02 07:01", "31.12.2025 23:50"})
                QTest::addRow("%s at %d", time, width) << QString::fromUtf8(time) << width;
        }
    }
    void timeColumnFitsItsText()
    {
        QFETCH(QString, time);
        QFETCH(int, rowWidth);
        // The row starts at y 40 and not at 0, so places computed without the row's own offset
        // would fall outside it.
        const QRect row(0, 40, rowWidth, 80);
        const NoticeRowDelegate::Places at = NoticeRowDelegate::places(row, time);
        const QFontMetrics fm(Typography::font(TextStyle::LabelSmall));
        // The time is measured in the LabelSmall font, and the column must be at least that wide.
        // The longest form, with the full date, in a 320 px row is the tightest case.
        QVERIFY2(at.time.width() >= fm.horizontalAdvance(time),
                 qPrintable(QStringLiteral("%1 px for %2 px").arg(at.time.width()).arg(fm.horizontalAdvance(time))));
        QVERIFY(row.contains(at.time));
        QVERIFY(row.contains(at.dot.toAlignedRect()));
        QVERIFY2(at.text.right() < at.time.left(), "the text column runs into the time");
        // Making room for the time must not squeeze the text column away: it keeps at least 120
        // px.
        QVERIFY(at.text.left() > row.left() && at.text.width() >= 120);
    }
};

// Supplies a main() that runs the slots above. The .moc include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestNoticesScreen)
#include "tst_notices_screen.moc"
