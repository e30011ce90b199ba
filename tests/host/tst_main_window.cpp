// The main window's first size on a small screen and on a large one: it
// opens inside the screen's available area, maximised where 1280 x 820
// does not fit, its normal size never larger than the screen.
#include "main_window.h"
#include "support/offscreen_screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstSizeFitsTheScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000 x 700") << 0 << true << QSize(984, 652);
        QTest::newRow("1600 x 1000") << 1 << false << QSize(1280, 820);
    }
    void firstSizeFitsTheScreen()
    {
        QFETCH(int, screen);
        QFETCH(bool, maximized);
        QFETCH(QSize, size);
        QScreen *on = QGuiApplication::screens().value(screen);
        QVERIFY(on);
        // Made on the primary screen, the small one; placed on the other.
        MainWindow window;
        if (on != QGuiApplication::primaryScreen()) {
            window.setScreen(on);
            window.placeOn(on);
        }
        QCOMPARE(window.size(), size);
        QVERIFY(window.minimumWidth() <= size.width() && window.minimumHeight() <= size.height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.isMaximized(), maximized);
        const QRect area = on->availableGeometry();
        QVERIFY2(area.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())
                                .arg(area.width())
                                .arg(area.height())));
    }
};

int main(int argc, char **argv)
{
    OffscreenScreens screens({QRect(0, 0, 1000, 700), QRect(1000, 0, 1600, 1000)});
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
