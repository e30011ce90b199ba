#include "core/nolva_theme.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/project/project_hooks.h"
#include "ui/project/project_screen.h"
#include "ui/project/tab_badges.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <memory>

class TstTabBadges : public QObject
{
    Q_OBJECT
private:
    SyncAlert _alert;
    QMap<QString, int> _unread;
    int _codingUnread = 0;
    QMap<QString, QString> _work;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        ProjectHooks::resetForTests();
        _alert = {};
        _unread.clear();
        _codingUnread = 0;
        _work.clear();
        auto *hooks = ProjectHooks::instance();
        hooks->syncAlert = [this](const QString &) { return _alert; };
        hooks->unreadOnTab = [this](const QString &, const QString &title) { return _unread.value(title); };
        hooks->codingUnread = [this](const QString &) { return _codingUnread; };
        hooks->tabWork = [this](const QString &, const QString &title) { return _work.value(title); };
    }
    void cleanup() { ProjectHooks::resetForTests(); }

    void precedence_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("alert");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("coding");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QRgb>("color");
        const QRgb plain = NolvaTokens::current().primary().rgba();
        QTest::newRow("failed sync hides unread documents")
            << "Файлы" << int(SyncAlert::Failed) << 0 << 0 << 5 << 0 << "!"
            << "нет доступа" << NolvaColors::red;
        QTest::newRow("offline sync is amber") << "Файлы" << int(SyncAlert::Offline) << 0 << 0 << 0 << 0 << "!"
                                               << "нет доступа" << NolvaColors::amber;
        QTest::newRow("files without alert count notices") << "Файлы" << int(SyncAlert::None) << 0 << 0 << 2 << 0 << "2"
                                                           << "" << plain;
        QTest::newRow("change requests before wizard notices")
            << "ИИ-мастер" << 0 << 2 << 0 << 7 << 0 << "2"
            << "Правки заказчика ждут решения: 2" << NolvaColors::red;
        QTest::newRow("wizard notices once no change waits") << "ИИ-мастер" << 0 << 0 << 0 << 7 << 0 << "7"
                                                             << "" << plain;
        QTest::newRow("open questions on the interview") << "Интервью" << 0 << 0 << 3 << 1 << 0 << "3"
                                                         << "Вопросов ждут заказчика: 3" << NolvaColors::amber;
        QTest::newRow("chats add unread agent messages") << "Чаты" << 0 << 0 << 0 << 1 << 3 << "4"
                                                         << "" << plain;
        QTest::newRow("agent messages count only on chats") << "Задачи" << 0 << 0 << 0 << 0 << 3 << ""
                                                            << "" << QRgb(0);
        QTest::newRow("change requests only on the wizard") << "Задачи" << 0 << 4 << 5 << 0 << 0 << ""
                                                            << "" << QRgb(0);
    }
    void precedence()
    {
        QFETCH(QString, title);
        QFETCH(int, alert);
        QFETCH(int, changes);
        QFETCH(int, questions);
        QFETCH(int, unread);
        QFETCH(int, coding);
        QFETCH(QString, badge);
        QFETCH(QString, tooltip);
        QFETCH(QRgb, color);
        _alert = SyncAlert{SyncAlert::Kind(alert), "нет доступа"};
        _unread[title] = unread;
        _codingUnread = coding;
        const TabBadge b = TabBadges::badgeFor("p1", title, changes, questions);
        QCOMPARE(b.badge, badge);
        QCOMPARE(b.tooltip, tooltip);
        if (!badge.isEmpty())
            QCOMPARE(b.background.rgba(), color);
    }

    void workShowsBarAndTooltip()
    {
        _work["Чаты"] = "агент пишет код";
        TabBadge b = TabBadges::badgeFor("p1", "Чаты", 0, 0);
        QCOMPARE(b.workText, QString("агент пишет код"));
        QCOMPARE(b.tooltip, QString("агент пишет код"));
        QVERIFY(b.badge.isEmpty());
        const QIcon base(QPixmap(22, 22));
        const QIcon drawn = TabBadges::decorate(base, b);
        QVERIFY(drawn.availableSizes().value(0).height() > 22 * 2 - 1); // taller: room for the bar
        // A badge drawn together with the running bar.
        _unread["Чаты"] = 2;
        b = TabBadges::badgeFor("p1", "Чаты", 0, 0);
        QCOMPARE(b.badge, QString("2"));
        QCOMPARE(b.workText, QString("агент пишет код"));
    }

    void throttleFoldsBursts()
    {
        ThrottledSignal signal(250);
        QSignalSpy fired(&signal, &ThrottledSignal::fired);
        for (int i = 0; i < 10; ++i)
            signal.poke();
        QCOMPARE(fired.count(), 1);                             // the first passes at once
        QVERIFY(spinUntil([&] { return fired.count() == 2; })); // one trailing for the rest
        spinFor(600);
        QCOMPARE(fired.count(), 2);
        signal.poke(); // quiet again: passes at once
        QVERIFY(fired.count() >= 3);
    }

    void railFollowsActivity()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("*", "/api/*", 200, QJsonObject{});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "t", "d"});
        {
            Project p;
            p.id = "p1";
            ProjectScreen screen(p);
            auto *chats = screen.findChild<QToolButton *>("project.tab.chats");
            QVERIFY(chats);
            QCOMPARE(chats->property("badge").toString(), QString());
            QVERIFY(service.waitForRequests(4));
            spinFor(300);
            QSignalSpy redrawn(&screen, &ProjectScreen::railRedrawn);
            _unread["Чаты"] = 1;
            _codingUnread = 2;
            for (int i = 0; i < 20; ++i)
                Q_EMIT ProjectHooks::instance()->activityChanged();
            QVERIFY(spinUntil([&] { return chats->property("badge").toString() == "3"; }));
            spinFor(600);
            QVERIFY(redrawn.count() <= 2); // a burst costs at most the first and one trailing redraw
            _work["Файлы"] = "синхронизация папки с сервером";
            Q_EMIT ProjectHooks::instance()->activityChanged();
            auto *files = screen.findChild<QToolButton *>("project.tab.files");
            QVERIFY(spinUntil([&] { return files->toolTip() == "синхронизация папки с сервером"; }));
        }
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
    }
};

QTEST_MAIN(TstTabBadges)
#include "tst_tab_badges.moc"
