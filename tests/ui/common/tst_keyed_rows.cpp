// Keyed rows offscreen: a row keeps its widget, its focus and a press under
// way while its key stays; rows move without being rebuilt; a row whose
// own button leads to its removal lives until the button's signal returns.
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A row: a button and a field, the button's text following the row's text.
QWidget *row(const QString &key)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("row.") + key);
    auto *line = new QHBoxLayout(w);
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("row.button"));
    line->addWidget(button);
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("row.field"));
    line->addWidget(field);
    return w;
}

QList<KeyedRows::Row> rows(const QStringList &keys, const QString &text = QStringLiteral("a"))
{
    QList<KeyedRows::Row> out;
    for (const QString &key : keys)
        out << KeyedRows::Row{
            key, [key] { return row(key); },
            [text](QWidget *w) { w->findChild<QPushButton *>(QStringLiteral("row.button"))->setText(text); }};
    return out;
}

QPushButton *buttonOf(QWidget *row)
{
    return row ? row->findChild<QPushButton *>(QStringLiteral("row.button")) : nullptr;
}

} // namespace

class TestKeyedRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptMovedAndGone_data()
    {
        QTest::addColumn<bool>("flow");
        QTest::newRow("column") << false;
        QTest::newRow("flow") << true;
    }
    // Refreshes with the same, reordered and fewer keys: kept rows are the
    // same objects with their focus and typed text, and only the new key
    // is built.
    void keptMovedAndGone()
    {
        QFETCH(bool, flow);
        QWidget host;
        QLayout *layout = flow ? static_cast<QLayout *>(new FlowLayout(&host)) : new QVBoxLayout(&host);
        KeyedRows keyed(layout);
        keyed.setRows(rows({"a", "b", "c"}));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(keyed.builds(), 3);
        QWidget *b = keyed.widget("b");
        auto *field = b->findChild<QLineEdit *>(QStringLiteral("row.field"));
        field->setFocus();
        field->setText(QStringLiteral("набрано"));
        field->setCursorPosition(3);

        keyed.setRows(rows({"c", "b", "d"}, QStringLiteral("b")));
        QCOMPARE(keyed.keys(), (QStringList{"c", "b", "d"}));
        QCOMPARE(keyed.widget("b"), b);
        QCOMPARE(keyed.builds(), 4);
        QCOMPARE(field->text(), QStringLiteral("набрано"));
        QCOMPARE(field->cursorPosition(), 3);
        QVERIFY(field->hasFocus());
        QCOMPARE(buttonOf(b)->text(), QStringLiteral("b"));
        // The order of the layout is the order given.
        QCOMPARE(layout->indexOf(keyed.widget("c")), 0);
        QCOMPARE(layout->indexOf(b), 1);
        QCOMPARE(layout->indexOf(keyed.widget("d")), 2);
        QVERIFY(keyed.widget("d")->isVisible());
        // The row gone is out of sight and of lookups at once.
        QVERIFY(!host.findChild<QWidget *>(QStringLiteral("row.a")));
        QCOMPARE(layout->count(), 3);
    }

    // A press that starts before a refresh and ends after it is delivered.
    void pressAcrossARefresh()
    {
        QWidget host;
        KeyedRows keyed(new QVBoxLayout(&host));
        keyed.setRows(rows({"a"}));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QPushButton *button = buttonOf(keyed.widget("a"));
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::mousePress(button, Qt::LeftButton);
        keyed.setRows(rows({"a", "b"}, QStringLiteral("после")));
        QTest::mouseRelease(buttonOf(keyed.widget("a")), Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }

    // A row's own click removes the row and builds another with a new
    // stamp: the sender is deleted only after its signal.
    void removedFromItsOwnSignal()
    {
        QWidget host;
        KeyedRows keyed(new QVBoxLayout(&host));
        std::function<void()> refresh;
        const auto withStamp = [&refresh](const QByteArray &stamp) {
            KeyedRows::Row r{QStringLiteral("a"), [&refresh] {
                                 QWidget *w = row(QStringLiteral("a"));
                                 QObject::connect(buttonOf(w), &QPushButton::clicked, w, [&refresh] { refresh(); });
                                 return w;
                             }};
            r.stamp = stamp;
            return QList<KeyedRows::Row>{r};
        };
        keyed.setRows(withStamp("1"));
        QPointer<QWidget> first = keyed.widget("a");
        bool emptied = false;
        refresh = [&] {
            keyed.setRows(withStamp("2"));
            emptied = true;
        };
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(buttonOf(first), Qt::LeftButton);
        QVERIFY(emptied);
        QVERIFY(keyed.widget("a") != first);
        QVERIFY(first && !first->isVisible());
        QTRY_VERIFY(!first);
        QCOMPARE(keyed.builds(), 2);
    }
};

QTEST_MAIN(TestKeyedRows)
#include "tst_keyed_rows.moc"
