// The long list offscreen: row tops and the row at an offset agree with a
// plain sum through inserts, removals and changes; an append or a change
// of the last row measures only that row in a list of 100,000; the row in
// view stays in view while rows come, go and change above it; selection
// follows its row; a press reaches the row under it.
#include "ui/common/long_list_view.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QtTest>

#include <numeric>

namespace {

// Rows as tall as their text's number says (20 + n % 7 * 10), counting
// how often a row is measured.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++measures;
        return QSize(option.rect.width(), heightOf(index));
    }
    static int heightOf(const QModelIndex &index) { return 20 + index.data().toString().toInt() % 7 * 10; }
    mutable int measures = 0;
};

struct Fixture
{
    explicit Fixture(int rows)
    {
        QStringList texts;
        texts.reserve(rows);
        for (int i = 0; i < rows; ++i)
            texts << QString::number(i);
        model.setStringList(texts);
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(400, 300);
        view.show();
    }
    void append(const QString &text)
    {
        const int row = model.rowCount();
        model.insertRows(row, 1);
        model.setData(model.index(row), text);
    }
    // The row at the view's top and how far into it the top lies.
    QPair<int, int> top() const
    {
        const QModelIndex index = view.indexAt(QPoint(1, 0));
        return {index.row(), -view.visualRect(index).top()};
    }
    void settle() { QCoreApplication::processEvents(); }

    QStringListModel model;
    CountingDelegate delegate;
    LongListView view;
};

} // namespace

class TestLongListView : public QObject
{
    Q_OBJECT
private slots:
    // Random inserts, removals and changes against a plain list of heights.
    void rowHeightsAgreeWithAPlainSum()
    {
        RowHeights heights;
        heights.clear();
        std::vector<int> plain;
        QRandomGenerator random(66);
        const auto check = [&] {
            QCOMPARE(heights.count(), int(plain.size()));
            qint64 sum = 0;
            for (int row = 0; row < int(plain.size()); ++row) {
                QCOMPARE(heights.top(row), sum);
                QCOMPARE(heights.height(row), plain[size_t(row)]);
                if (plain[size_t(row)] > 0) {
                    QCOMPARE(heights.rowAt(sum), row);
                    QCOMPARE(heights.rowAt(sum + plain[size_t(row)] - 1), row);
                }
                sum += plain[size_t(row)];
            }
            QCOMPARE(heights.total(), sum);
            QCOMPARE(heights.rowAt(sum + 1000), plain.empty() ? -1 : int(plain.size()) - 1);
        };
        for (int step = 0; step < 400; ++step) {
            const int n = int(plain.size());
            const int what = random.bounded(5);
            if (what <= 1 || n == 0) {
                // At the end (the common case) or anywhere.
                const int at = what == 0 ? n : random.bounded(n + 1);
                std::vector<int> add(size_t(random.bounded(1, 4)));
                for (int &h : add)
                    h = random.bounded(0, 60);
                heights.insert(at, add);
                plain.insert(plain.begin() + at, add.begin(), add.end());
            } else if (what == 2) {
                const int at = random.bounded(n);
                const int count = std::min(n - at, random.bounded(1, 3));
                heights.remove(at, count);
                plain.erase(plain.begin() + at, plain.begin() + at + count);
            } else if (what == 3) {
                heights.remove(n - 1, 1);
                plain.pop_back();
            } else {
                const int at = random.bounded(n);
                const int h = random.bounded(0, 60);
                heights.set(at, h, true);
                plain[size_t(at)] = h;
            }
            check();
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after step %1").arg(step)));
        }
    }

    // What a streaming chat does at its end costs the same in a long list as
    // in a short one: only the rows shown and the row touched are measured.
    void anUpdateAtTheEndMeasuresOnlyItsRow_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("10") << 10;
        QTest::newRow("100000") << 100000;
    }
    void anUpdateAtTheEndMeasuresOnlyItsRow()
    {
        QFETCH(int, rows);
        Fixture f(rows);
        f.view.setExactRows(0);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.scrollToBottom();
        f.settle();
        QVERIFY(f.view.measuredRows() < 40);
        const int last = f.model.rowCount() - 1;
        QVERIFY(f.view.visualRect(f.model.index(last)).intersects(f.view.viewport()->rect()));

        f.delegate.measures = 0;
        f.model.setData(f.model.index(last), QStringLiteral("3"));
        f.settle();
        QCOMPARE(f.delegate.measures, 1);
        QCOMPARE(f.view.visualRect(f.model.index(last)).height(), 50);

        f.delegate.measures = 0;
        f.append(QStringLiteral("6"));
        f.view.scrollTo(f.model.index(last + 1));
        f.settle();
        QVERIFY2(f.delegate.measures <= 2, qPrintable(QString::number(f.delegate.measures)));
        QCOMPARE(f.view.visualRect(f.model.index(last + 1)).bottom(), f.view.viewport()->height() - 1);
        QVERIFY(f.view.measuredRows() < 40);
    }

    // The row at the top of the view stays there, at the same depth, while
    // rows are inserted, removed and changed above it and appended below.
    void theRowInViewStaysAcrossUpdates_data()
    {
        QTest::addColumn<QString>("update");
        QTest::newRow("appended below") << "append";
        QTest::newRow("inserted above") << "insert";
        QTest::newRow("removed above") << "remove";
        QTest::newRow("changed above") << "change";
        QTest::newRow("changed in view") << "change-in-view";
    }
    void theRowInViewStaysAcrossUpdates()
    {
        QFETCH(QString, update);
        Fixture f(20000);
        f.view.setExactRows(0);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.scrollTo(f.model.index(10000), QAbstractItemView::PositionAtTop);
        f.settle();
        f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->value() + 7);
        f.settle();
        const QPair<int, int> before = f.top();
        QCOMPARE(before.first, 10000);
        QCOMPARE(before.second, 7);

        if (update == QLatin1String("append")) {
            f.append(QStringLiteral("1"));
        } else if (update == QLatin1String("insert")) {
            f.model.insertRows(500, 3);
        } else if (update == QLatin1String("remove")) {
            f.model.removeRows(9990, 5);
        } else if (update == QLatin1String("change")) {
            f.model.setData(f.model.index(9999), QStringLiteral("6"));
        } else {
            f.model.setData(f.model.index(10001), QStringLiteral("6"));
        }
        f.settle();
        const int shift = update == QLatin1String("insert") ? 3 : update == QLatin1String("remove") ? -5 : 0;
        QCOMPARE(f.top(), qMakePair(before.first + shift, before.second));
        // A change in view is drawn at its new height.
        if (update == QLatin1String("change-in-view"))
            QCOMPARE(f.view.visualRect(f.model.index(10001)).height(), 80);
    }

    // A press selects the row under it and reports it; the selection stays
    // on that row while rows are inserted above it.
    void aPressReachesItsRowAndSelectionFollows()
    {
        Fixture f(5000);
        f.view.setExactRows(0);
        f.view.setSelectionMode(QAbstractItemView::SingleSelection);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.scrollTo(f.model.index(2500), QAbstractItemView::PositionAtTop);
        f.settle();
        QSignalSpy clicked(&f.view, &QAbstractItemView::clicked);
        const QModelIndex target = f.model.index(2502);
        const QRect rect = f.view.visualRect(target);
        QVERIFY(f.view.viewport()->rect().contains(rect.center()));
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).value<QModelIndex>(), target);
        QCOMPARE(f.view.currentIndex(), target);
        QVERIFY(f.view.selectionModel()->isSelected(target));

        f.model.insertRows(0, 10);
        f.settle();
        const QModelIndex moved = f.model.index(2512);
        QCOMPARE(moved.data().toString(), QStringLiteral("2502"));
        QVERIFY(f.view.selectionModel()->isSelected(moved));
        QCOMPARE(f.view.currentIndex(), moved);
        // Still where it was pressed.
        QCOMPARE(f.view.visualRect(moved), rect);

        // Keys move from it.
        f.view.setFocus();
        QTest::keyClick(&f.view, Qt::Key_Down);
        QCOMPARE(f.view.currentIndex().data().toString(), QStringLiteral("2503"));
    }

    // Scrolling from the top to the end and back reaches every row, and the
    // rows drawn touch one another.
    void scrollingReachesBothEnds()
    {
        Fixture f(3000);
        f.view.setExactRows(0);
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        QScrollBar *bar = f.view.verticalScrollBar();
        int steps = 0;
        for (; bar->value() < bar->maximum() && steps < 10000; ++steps) {
            bar->setValue(bar->value() + bar->pageStep());
            f.settle();
            const QModelIndex first = f.view.indexAt(QPoint(1, 0));
            const QModelIndex next = f.model.index(first.row() + 1);
            if (next.isValid())
                QCOMPARE(f.view.visualRect(next).top(), f.view.visualRect(first).bottom() + 1);
        }
        QVERIFY(steps < 10000);
        QCOMPARE(f.view.indexAt(QPoint(1, f.view.viewport()->height() - 1)).row(), 2999);
        QCOMPARE(f.view.visualRect(f.model.index(2999)).height(), CountingDelegate::heightOf(f.model.index(2999)));
        bar->setValue(0);
        f.settle();
        QCOMPARE(f.top(), qMakePair(0, 0));
    }
};

QTEST_MAIN(TestLongListView)
#include "tst_long_list_view.moc"
