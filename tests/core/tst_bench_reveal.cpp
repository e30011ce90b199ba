/*
 * Checks when the bench choice shows: for a stored flag, for a server address other than
 * production, or after the keyboard shortcut has flipped the flag. BenchReveal, the shortcuts and
 * the start-up steps are shared by the whole program, so init() resets them before each test. A
 * TempSettings object provides the settings store for as long as it is in scope.
 */
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/app_shortcuts.h"
#include "core/backends.h"
#include "core/bench_reveal.h"
#include "core/foundation_area.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"

class TestBenchReveal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void visibleForTheStoredChoiceOrABenchServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("visible");
        QTest::newRow("production, hidden") << "" << false << false;
        QTest::newRow("production address, hidden") << productionServerUrl() << false << false;
        QTest::newRow("production, revealed") << "" << true << true;
        QTest::newRow("bench server") << "https://bench.example" << false << true;
    }
    void visibleForTheStoredChoiceOrABenchServer()
    {
        QFETCH(QString, server);
        QFETCH(bool, stored);
        QFETCH(bool, visible);
        QVariantMap values{{"bench_visible", stored}};
        // An empty server leaves the key out altogether, so those rows test a store without an
        // address. The bench row has the flag false and is visible through its address alone.
        if (!server.isEmpty())
            values.insert("server_url", server);
        TempSettings settings(values);
        QCOMPARE(BenchReveal::instance()->visible(), visible);
    }

    // No TempSettings here: without a store the answer must be a plain false.
    void hiddenWithoutASettingsStore() { QVERIFY(!BenchReveal::instance()->visible()); }

    void shortcutTogglesAndSurvivesARestart()
    {
        TempSettings settings;
        QLineEdit field;
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        BenchReveal *reveal = BenchReveal::instance();
        reveal->listen();
        // A second listen() must not add a second toggle, or one press would flip the flag twice
        // and end up hidden again.
        reveal->listen();
        QSignalSpy spy(reveal, &BenchReveal::changed);

        QTest::keyClick(&field, Qt::Key_B, Qt::ShiftModifier);
        QTest::keyClick(&field, Qt::Key_B, Qt::ControlModifier);
        // A toggle would have changed the stored choice at once.
        QVERIFY(!settings->benchVisible());
        QVERIFY(!reveal->visible());

        // Taken after the two presses above, since Shift+B can type a letter into the field.
        const QString typed = field.text();
        QTest::keyClick(&field, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        // The toggle finishes asynchronously, so the test waits for changed() before it looks at
        // the state.
        QVERIFY(spinUntil([&] { return spy.count() == 1; }));
        QVERIFY(reveal->visible());
        // The handled key does not reach the field.
        QCOMPARE(field.text(), typed);

        // Still visible after the store is opened anew, so the toggle was written out and not just
        // kept in memory.
        settings.reopen();
        QVERIFY(reveal->visible());

        QTest::keyClick(&field, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(spinUntil([&] { return spy.count() == 2; }));
        QVERIFY(!reveal->visible());
    }

    void aBenchServerKeepsTheChoiceVisible()
    {
        TempSettings settings({{"server_url", "https://bench.example"}});
        BenchReveal *reveal = BenchReveal::instance();
        awaitTask(reveal->toggle());
        QVERIFY(reveal->visible());
        // After two toggles the stored flag is false, yet the choice stays visible both times
        // because the address is enough.
        awaitTask(reveal->toggle());
        QVERIFY(reveal->visible());
        QVERIFY(!settings->benchVisible());
    }

    void startUpInstallsTheShortcut()
    {
        // Makes sure that the entry found below comes from install() and not from an earlier test.
        QVERIFY(!Startup::registered().contains(QStringLiteral("bench switch shortcut")));
        FoundationArea::install();
        // A repeated install() must leave a single start-up step.
        FoundationArea::install();
        QCOMPARE(Startup::registered(), QStringList{QStringLiteral("bench switch shortcut")});
        TempSettings settings;
        Startup::runAll();
        QVERIFY(AppShortcuts::listening(QStringLiteral("bench-reveal")));
    }
};

QTEST_MAIN(TestBenchReveal)
#include "tst_bench_reveal.moc"
