// The snack bar's action acts for its anchor: a bar whose anchor went (a
// tab replaced under it) goes too, and its action never runs for it.
#include "ui/common/snack_bar.h"

#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

// Runs the same bar twice, once with its anchor alive and once with the anchor deleted before the
// click.
class TestSnackBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void actionGoesWithItsAnchor_data()
    {
        QTest::addColumn<bool>("anchorGone");
        QTest::newRow("anchor lives") << false;
        QTest::newRow("anchor gone") << true;
    }
    void actionGoesWithItsAnchor()
    {
        QFETCH(bool, anchorGone);
        QWidget window;
        window.resize(1000, 700);
        // The QPointer turns null when the anchor is deleted, while the window stays.
        QPointer<QWidget> anchor = new QWidget(&window);
        window.show();
        int runs = 0;
        // The action captures the raw pointer, so running it after the anchor is gone would touch
        // a deleted widget.
        QPointer<SnackBar> bar = SnackBar::showAction(anchor, "Готово", "Открыть", [&runs, anchor = anchor.data()] {
            anchor->setProperty("opened", true);
            ++runs;
        });
        // The bar is a child of the window, not of the anchor, so deleting the anchor does not
        // remove it through parenthood.
        QVERIFY(bar && bar->parentWidget() == &window);
        QPointer<QPushButton> action = bar->findChild<QPushButton *>("snackBar.action");
        if (anchorGone)
            delete anchor;
        // The button may already have gone with the bar.
        if (action)
            action->click();
        // Objects given to deleteLater() go only when this event is delivered, and no event loop
        // runs here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!bar);
        QCOMPARE(runs, anchorGone ? 0 : 1);
        if (!anchorGone)
            QVERIFY(anchor->property("opened").toBool());
    }
};

QTEST_MAIN(TestSnackBar)
#include "tst_snack_bar.moc"
