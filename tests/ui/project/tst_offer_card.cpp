#include "ui/project/offer_card.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

class TstOfferCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("second");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide with two buttons") << 900 << true << true;
        QTest::newRow("exactly 680") << 680 << true << true;
        QTest::newRow("679 is narrow") << 679 << true << false;
        QTest::newRow("narrow, one button") << 400 << false << false;
        QTest::newRow("wide, one button") << 800 << false << true;
    }
    void layout()
    {
        QFETCH(int, width);
        QFETCH(bool, second);
        QFETCH(bool, wide);
        auto *main = new QPushButton("Перенести документы");
        QPushButton *other = second ? new QPushButton("Не сейчас") : nullptr;
        if (other)
            other->setEnabled(false); // the caller's state stays
        OfferCard card(QIcon(), "В папке проекта есть документы заказчика.", main, other);
        card.resize(width, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.isWide(), wide);
        QVERIFY(main->isVisible());
        const QRect text = card.textLabel()->geometry();
        if (wide) {
            // Buttons stand in a column right of the text, the second under the main one.
            QVERIFY(main->geometry().left() >= text.right());
            if (other) {
                QVERIFY(other->geometry().top() > main->geometry().bottom());
                QCOMPARE(other->geometry().left(), main->geometry().left());
            }
        } else {
            // Buttons sit under the text, side by side.
            QVERIFY(main->geometry().top() > text.bottom());
            if (other) {
                QCOMPARE(other->geometry().top(), main->geometry().top());
                QVERIFY(other->geometry().left() > main->geometry().right());
            }
        }
        if (other) {
            QVERIFY(other->isVisible());
            QVERIFY(!other->isEnabled());
        }
    }

    void followsResizing()
    {
        auto *main = new QPushButton("Написать документы");
        OfferCard card(QIcon(), "Можно написать документы по коду.", main);
        card.resize(900, 150);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(card.isWide());
        card.resize(500, 150);
        QTRY_VERIFY(!card.isWide());
        card.resize(700, 150);
        QTRY_VERIFY(card.isWide());
    }
};

QTEST_MAIN(TstOfferCard)
#include "tst_offer_card.moc"
