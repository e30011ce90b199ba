/*
 * Shows an offer card at chosen widths and checks where its buttons land: right of the text when
 * the card is wide, under it when narrow, and on two rows when a narrow card cannot hold them side
 * by side. A test sizes the card, shows it and waits for exposure before it reads any geometry,
 * because positions mean nothing until the layout has run. Changes that may come through the event
 * loop later are polled with QTRY_VERIFY.
 */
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

    // The breakpoint is measured inside the card's frame and inset.
    void layout_data()
    {
        QTest::addColumn<int>("inner");
        QTest::addColumn<bool>("second");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide with two buttons") << 900 << true << true;
        QTest::newRow("exactly 680 inside") << 680 << true << true;
        QTest::newRow("679 inside is narrow") << 679 << true << false;
        QTest::newRow("narrow, one button") << 400 << false << false;
        QTest::newRow("wide, one button") << 800 << false << true;
    }
    void layout()
    {
        QFETCH(int, inner);
        QFETCH(bool, second);
        QFETCH(bool, wide);
        auto *main = new QPushButton("Перенести документы");
        QPushButton *other = second ? new QPushButton("Не сейчас") : nullptr;
        if (other)
            other->setEnabled(false); // the caller's state stays
        OfferCard card(QIcon(), "В папке проекта есть документы заказчика.", main, other);
        // The bracket is what frame and inset take from the card's width. If they took 26, a row
        // with 680 inside would need a card 706 wide. This holds as long as the loss does not
        // depend on the width.
        const int outer = inner + (card.width() - card.innerWidth(card.width()));
        card.resize(outer, 200);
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

    void outerWidthAtTheBreakpointIsNarrow()
    {
        // 680 outside leaves less than 680 inside the inset.
        auto *main = new QPushButton("Перенести");
        OfferCard card(QIcon(), "Текст", main);
        card.resize(OfferCard::wideWidth, 150);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(card.innerWidth(card.width()) < OfferCard::wideWidth);
        QVERIFY(!card.isWide());
    }

    void narrowButtonsWrap()
    {
        auto *main = new QPushButton("Перенести документы заказчика в проект");
        auto *other = new QPushButton("Написать документы по коду в папке проекта");
        OfferCard card(QIcon(), "Предложение", main, other);
        // Room for the main button, half of the other and 40 more. With hints of 300 and 320 that
        // is 500, while the two buttons need 620, so they cannot share a row.
        const int width = main->sizeHint().width() + other->sizeHint().width() / 2 + 40;
        card.resize(width, 300);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(!card.isWide());
        // The second button goes onto the next row, 4 lower, and both stay inside.
        QTRY_VERIFY(other->geometry().top() > main->geometry().bottom());
        // QRect::bottom() is top + height - 1, hence the extra 1. A first button at 100, 30 tall,
        // has its bottom at 129, so the second must start at 134.
        QCOMPARE(other->geometry().top() - main->geometry().bottom() - 1, 4);
        QCOMPARE(other->geometry().left(), main->geometry().left());
        QVERIFY(other->geometry().right() < card.width());
        QVERIFY(card.height() >= other->geometry().bottom());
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
        // 720 is wide again only while frame and inset take no more than 40 together.
        card.resize(720, 150);
        QTRY_VERIFY(card.isWide());
    }
};

QTEST_MAIN(TstOfferCard)
#include "tst_offer_card.moc"
