// The one-line label that ends in "…": while it is cut, its whole text is
// its tool tip (unless it has one of its own); a text that fits shows none.
#include "ui/common/elided_label.h"

#include <QApplication>
#include <QHelpEvent>
#include <QStandardPaths>
#include <QToolTip>
#include <QtTest>

class TestElidedLabel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { QToolTip::hideText(); }

    void wholeTextWhileCut_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("own"); // the label's own tool tip
        QTest::addColumn<QString>("shown");
        const QString name = QStringLiteral("EPIC-E2 · Приход, расход, списание и перемещение товара между складами");
        QTest::newRow("cut") << 120 << QString() << name;
        QTest::newRow("fits") << 900 << QString() << QString();
        QTest::newRow("cut, its own tip") << 120 << QStringLiteral("Эпик в работе") << QStringLiteral("Эпик в работе");
    }
    void wholeTextWhileCut()
    {
        QFETCH(int, width);
        QFETCH(QString, own);
        QFETCH(QString, shown);
        ElidedLabel label(QStringLiteral("EPIC-E2 · Приход, расход, списание и перемещение товара между складами"));
        label.setToolTip(own);
        label.resize(width, 20);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QCOMPARE(label.elided(), width < 900);
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&label, &help);
        if (shown.isEmpty()) {
            QVERIFY(!QToolTip::isVisible());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), shown);
    }
};

QTEST_MAIN(TestElidedLabel)
#include "tst_elided_label.moc"
