// The option tile: what it shows for each input, its marks and borders,
// and that only a tile with an action reacts to a tap.
#include "ui/common/option_tile.h"

#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

// Builds tiles from a label, a description, two flags, an action and an optional badge. An empty
// action makes a tile that only displays.
class TestOptionTile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void looks_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("several");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<qreal>("border");
        // The second flag picks the shape of the mark, a check box or a radio button. The first
        // fills the mark and widens the border from 1.0 to 1.6.
        QTest::newRow("selected, several") << true << true << "check_box" << 1.6;
        QTest::newRow("unselected, several") << false << true << "check_box_outline_blank" << 1.0;
        QTest::newRow("selected, single") << true << false << "radio_button_checked" << 1.6;
        QTest::newRow("unselected, single") << false << false << "radio_button_unchecked" << 1.0;
    }

    void looks()
    {
        QFETCH(bool, selected);
        QFETCH(bool, several);
        QFETCH(QString, mark);
        QFETCH(qreal, border);
        OptionTile tile("Вариант", "", selected, several, {});
        QCOMPARE(tile.markName(), mark);
        QCOMPARE(tile.borderWidth(), border);
    }

    void emptyPartsAreLeftOut()
    {
        OptionTile bare("Только метка", "", false, false, {});
        bare.show();
        QCOMPARE(bare.label(), QString("Только метка"));
        // The labels exist even without text and are merely hidden. isVisible() is false for any
        // child of a hidden window, so the tile is shown first, or this check would prove nothing.
        QVERIFY(!bare.findChild<QLabel *>("option-tile.description")->isVisible());
        QVERIFY(!bare.findChild<QLabel *>("option-tile.badge")->isVisible());
        OptionTile full("Метка", "Пояснение", true, false, {}, "рекомендует ИИ");
        full.show();
        QCOMPARE(full.description(), QString("Пояснение"));
        QCOMPARE(full.badge(), QString("рекомендует ИИ"));
        QVERIFY(full.findChild<QLabel *>("option-tile.badge")->isVisible());
    }

    void taps()
    {
        int taps = 0;
        OptionTile tile("Да", "", false, false, [&taps] { ++taps; });
        tile.resize(300, 60);
        tile.show();
        QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(taps, 1);
        // The space key acts on the focused tile just as a click does and raises the count from 1
        // to 2.
        tile.setFocus();
        QTest::keyClick(&tile, Qt::Key_Space);
        QCOMPARE(taps, 2);
        // A press that leaves the tile before it is released is no tap.
        QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(20, 20));
        // The tile is 300 wide, so x = 500 lies outside it.
        QTest::mouseRelease(&tile, Qt::LeftButton, {}, QPoint(500, 20));
        QCOMPARE(taps, 2);

        OptionTile still("Нет", "", false, false, {});
        still.resize(300, 60);
        still.show();
        QVERIFY(!still.tappable());
        // Without an action the tile also stays out of the tab order.
        QCOMPARE(still.focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(&still, Qt::LeftButton, {}, QPoint(20, 20));
        // Calling tap() directly must be harmless with an empty action; the test passes by getting
        // through this call.
        still.tap();
    }
};

QTEST_MAIN(TestOptionTile)
#include "tst_option_tile.moc"
