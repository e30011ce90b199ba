// The wrapping row: items keep their size, wrap when the width runs out,
// and the height follows the width; a wrapping text wider than the row
// gets the height of all its lines.
#include "ui/common/flow_layout.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

class TestFlowLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void wrapsAtTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("rows"); // the row of each button
        QTest::newRow("one row") << 400 << QList<int>{0, 0, 0};
        QTest::newRow("exactly three") << 316 << QList<int>{0, 0, 0};
        QTest::newRow("two rows") << 250 << QList<int>{0, 0, 1};
        QTest::newRow("one a row") << 150 << QList<int>{0, 1, 2};
    }
    void wrapsAtTheWidth()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, rows);
        QWidget box;
        auto *flow = new FlowLayout(&box, 8, 4);
        QList<QPushButton *> buttons;
        for (int i = 0; i < 3; ++i) {
            auto *button = new QPushButton(QStringLiteral("Кнопка"));
            button->setFixedSize(100, 30);
            flow->addWidget(button);
            buttons << button;
        }
        const int height = flow->heightForWidth(width);
        QCOMPARE(height, (rows.last() + 1) * 30 + rows.last() * 4);
        box.resize(width, height);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(buttons[i]->y(), rows[i] * 34);
            QVERIFY(buttons[i]->geometry().right() < width);
        }
        QCOMPARE(buttons[0]->x(), 0);
        if (rows[1] == rows[0])
            QCOMPARE(buttons[1]->x(), 108);
    }

    // A wrapping label longer than the row is narrowed to the row and gets
    // every line; the button after it goes to the row under its last line.
    void longTextGetsItsLines()
    {
        QWidget box;
        auto *flow = new FlowLayout(&box, 8, 4);
        auto *label = new QLabel(QStringLiteral("⚠ не сошлось: репозиторий проекта переносится на новый сервер "
                                                "хранения, синхронизация папки приостановлена до конца переноса"));
        label->setWordWrap(true);
        flow->addWidget(label);
        auto *button = new QPushButton(QStringLiteral("Папка"));
        flow->addWidget(button);
        const int width = 200;
        const int lines = label->heightForWidth(width);
        QVERIFY(lines > 2 * label->fontMetrics().height());
        const int height = flow->heightForWidth(width);
        QCOMPARE(height, lines + 4 + button->sizeHint().height());
        box.resize(width, height);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(label->width(), width);
        QCOMPARE(label->height(), lines);
        QCOMPARE(button->y(), lines + 4);
    }
};

QTEST_MAIN(TestFlowLayout)
#include "tst_flow_layout.moc"
