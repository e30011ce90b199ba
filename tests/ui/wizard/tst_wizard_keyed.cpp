// The keyed column of the wizard's page: which items are built again, which
// keep their widgets, the order shown, and items that show nothing.
#include "ui/wizard/wizard_keyed.h"

#include "models/wizard_records.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

#include <stdexcept>

namespace {
// "a:1" is the item "a" with the stamp "1"; "a:-" builds nothing.
QList<KeyedItem> itemsOf(const QStringList &spec, QStringList *built)
{
    QList<KeyedItem> out;
    for (const QString &s : spec) {
        // The key is what precedes the first colon and the stamp is all the rest, so "b:22" gives
        // "b" and "22".
        const QString key = s.section(QLatin1Char(':'), 0, 0);
        const QString stamp = s.section(QLatin1Char(':'), 1);
        // The lambda copies key and stamp but holds the list by pointer, so the list has to live
        // until the last update that may build from these items.
        out << KeyedItem{key, stamp.toUtf8(), [key, stamp, built]() -> QWidget * {
                             *built << key;
                             if (stamp == QLatin1String("-"))
                                 return nullptr;
                             // The label's text is the spec it came from, which lets shownOf() be
                             // compared directly with a list such as {"a:1", "b:2"}.
                             auto *l = new QLabel(key + QLatin1Char(':') + stamp);
                             l->setObjectName(key);
                             return l;
                         }};
    }
    return out;
}

// Counts the show and hide events a widget receives.
class Visibility : public QObject
{
public:
    int events = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Show || e->type() == QEvent::Hide)
            ++events;
        // False lets the event go on to the widget; the filter only counts and must not change
        // what is shown.
        return false;
    }
};

QStringList shownOf(const KeyedColumn &column)
{
    QStringList out;
    // The cast is unchecked and holds only for columns filled by itemsOf(), whose widgets are all
    // labels. The order is the column's own, so comparisons cover order as well as content.
    for (QWidget *w : column.widgets())
        out << static_cast<QLabel *>(w)->text();
    return out;
}
} // namespace

class TstWizardKeyed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void update_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // Keys whose build function is called in the second update, in the order of the calls.
        QTest::addColumn<QStringList>("builtAgain");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("kept"); // keys whose widget stayed the same
        QTest::newRow("nothing changed") << QStringList{"a:1", "b:1"} << QStringList{"a:1", "b:1"} << QStringList{}
                                         << QStringList{"a:1", "b:1"} << QStringList{"a", "b"};
        QTest::newRow("one changed") << QStringList{"a:1", "b:1", "c:1"} << QStringList{"a:1", "b:2", "c:1"}
                                     << QStringList{"b"} << QStringList{"a:1", "b:2", "c:1"} << QStringList{"a", "c"};
        QTest::newRow("reordered") << QStringList{"a:1", "b:1", "c:1"} << QStringList{"c:1", "a:1", "b:1"}
                                   << QStringList{} << QStringList{"c:1", "a:1", "b:1"} << QStringList{"a", "b", "c"};
        QTest::newRow("removed and added") << QStringList{"a:1", "b:1"} << QStringList{"b:1", "d:1"} << QStringList{"d"}
                                           << QStringList{"b:1", "d:1"} << QStringList{"b"};
        // An item that built nothing is remembered with its stamp: "a:-" given twice must not be
        // asked to build again.
        QTest::newRow("nothing shown, same inputs") << QStringList{"a:-", "b:1"} << QStringList{"a:-", "b:1"}
                                                    << QStringList{} << QStringList{"b:1"} << QStringList{"b"};
        QTest::newRow("nothing shown, then shown")
            << QStringList{"a:-"} << QStringList{"a:1"} << QStringList{"a"} << QStringList{"a:1"} << QStringList{};
        // The first item with a key wins. Of "a:1" and "a:2" the second is ignored, neither shown
        // nor built, and the widget from the first update stays.
        QTest::newRow("repeated key shows once") << QStringList{"a:1"} << QStringList{"a:1", "a:2"} << QStringList{}
                                                 << QStringList{"a:1"} << QStringList{"a"};
    }
    void update()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, builtAgain);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, kept);
        QWidget window;
        auto *column = new KeyedColumn(nullptr, 4, &window);
        window.show();
        QStringList built;
        column->update(itemsOf(before, &built));
        // QPointer serves twice here: it identifies the widget of the first update, and it turns
        // null once that widget has been deleted.
        QHash<QString, QPointer<QWidget>> first;
        for (const QString &s : before)
            first.insert(s.section(QLatin1Char(':'), 0, 0), column->widget(s.section(QLatin1Char(':'), 0, 0)));
        // Drops the builds of the first update, so the list then holds those of the second alone.
        built.clear();
        column->update(itemsOf(after, &built));
        QCOMPARE(built, builtAgain);
        QCOMPARE(shownOf(*column), shown);
        for (const QString &key : kept) {
            // Without this check a key with no widget before and after would pass, as null equals
            // null.
            QVERIFY(first.value(key));
            QCOMPARE(column->widget(key), first.value(key).data());
        }
        for (QWidget *w : column->widgets())
            QVERIFY(w->isVisible());
        // What left is gone once the loop runs.
        QApplication::processEvents();
        // Objects released with deleteLater() are not freed by a plain processEvents() call
        // outside an event loop, so their deletion is delivered explicitly before the pointers are
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto it = first.begin(); it != first.end(); ++it)
            if (!kept.contains(it.key()))
                QVERIFY2(!it.value(), qPrintable(it.key()));
    }

    // A row stamped with a record is built again exactly when the record
    // differs, a field the bytes of the stamp do not carry included.
    void recordStamps_data()
    {
        QTest::addColumn<QString>("newNote");
        QTest::addColumn<bool>("builtAgain");
        QTest::newRow("same record") << "разобрана" << false;
        QTest::newRow("one field changed") << "не разобралась" << true;
    }
    void recordStamps()
    {
        QFETCH(QString, newNote);
        QFETCH(bool, builtAgain);
        QWidget window;
        auto *column = new KeyedColumn(nullptr, 4, &window);
        window.show();
        int builds = 0;
        auto items = [&builds](const QString &note) {
            // Only the note varies between the two updates; the other four values are fixed, so a
            // rebuild can be traced to this one field.
            const WizardChangeRow row{"c1", "7", "Цвет", "failed", note};
            return QList<KeyedItem>{KeyedItem{"change", Stamp().add(true).record(row), [&builds, row] {
                                                  ++builds;
                                                  return new QLabel(row.note);
                                              }}};
        };
        column->update(items("разобрана"));
        column->update(items(newNote));
        // The first update always builds once. The second adds a build only for a different note:
        // "разобрана" again leaves 1, "не разобралась" gives 2.
        QCOMPARE(builds, builtAgain ? 2 : 1);
        QCOMPARE(static_cast<QLabel *>(column->widget("change"))->text(), newNote);
    }

    // The byte form of a stamp with a record never claims two rows equal.
    void recordStampBytes()
    {
        const WizardChangeRow row{"c1", "7", "Цвет", "failed", "нет BRD"};
        const Stamp withRecord = Stamp().add(true).record(row);
        QCOMPARE(withRecord, Stamp().add(true).record(row));
        // Even the same stamp gives different bytes on two calls, so code that compares bytes can
        // at worst build once too often and never miss a change. Equality of records is found by
        // comparing the stamps themselves, as above.
        QVERIFY(withRecord.bytes() != withRecord.bytes());
        // A stamp without a record has stable bytes, so plain values may still be compared in that
        // form.
        QCOMPARE(Stamp().add(true).bytes(), Stamp().add(true).bytes());
    }

    // A row built again deep in the page: the rest of the page is neither
    // hidden nor shown again, and the rows stand in their places as soon as
    // the update returns.
    void nestedUpdateInPlace_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("one row changed") << QStringList{"a:1", "b:1", "c:1"} << QStringList{"a:1", "b:22", "c:1"};
        QTest::newRow("row added") << QStringList{"a:1", "c:1"} << QStringList{"a:1", "b:1", "c:1"};
        QTest::newRow("row removed") << QStringList{"a:1", "b:1", "c:1"} << QStringList{"a:1", "c:1"};
    }
    void nestedUpdateInPlace()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *outer = new KeyedColumn(nullptr, 4);
        layout->addWidget(outer);
        layout->addStretch();
        window.resize(400, 600);
        window.show();
        QStringList built;
        auto itemsWith = [&built](const QStringList &rows) {
            const QList<KeyedItem> inner = itemsOf(rows, &built);
            // Both outer items keep the stamp "1", so the second update builds neither of them
            // again. The change reaches the rows only through the last function of "rows", which
            // gets the existing inner column and updates it.
            return QList<KeyedItem>{
                KeyedItem{QStringLiteral("top"), QByteArray("1"), [] { return new QLabel(QStringLiteral("top")); }},
                KeyedItem{QStringLiteral("rows"), QByteArray("1"), [] { return new KeyedColumn(nullptr, 4); },
                          [inner](QWidget *w) { static_cast<KeyedColumn *>(w)->update(inner); }}};
        };
        outer->update(itemsWith(before));
        QApplication::processEvents();
        QWidget *top = outer->widget(QStringLiteral("top"));
        auto *rows = static_cast<KeyedColumn *>(outer->widget(QStringLiteral("rows")));
        QVERIFY(top && rows && top->isVisible());
        Visibility seen;
        // Installed after the first showing has been processed, so any event counted belongs to
        // the second update.
        top->installEventFilter(&seen);

        outer->update(itemsWith(after));
        QCOMPARE(seen.events, 0);
        QVERIFY(top->isVisible());
        QCOMPARE(rows->widgets().size(), after.size());
        for (QWidget *w : rows->widgets())
            QVERIFY(w->isVisible());
        // Laid out before anything paints.
        auto stacked = [rows] {
            int y = 0;
            for (QWidget *w : rows->widgets()) {
                // Each row must begin at or below the end of the one before and have the height it
                // asks for. If the first ends at 16, a second one at 10 overlaps it and fails.
                if (w->y() < y || w->height() != w->sizeHint().height())
                    return false;
                y = w->y() + w->height();
            }
            // The column itself must reach the end of its last row, or that row would be cut off.
            return rows->height() >= y;
        };
        QTRY_VERIFY(stacked());
        QVERIFY(rows->y() >= top->y() + top->height());
    }

    // A build that throws leaves the page as it can be updated again: the
    // next update shows its rows and the window lays itself out.
    void failedBuildLeavesNothingTurnedOff()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *column = new KeyedColumn(nullptr, 4);
        layout->addWidget(column);
        window.show();
        QStringList built;
        column->update(itemsOf({"a:1"}, &built));
        // The stamp "2" differs from the "1" already shown, so the update has to call the build
        // function, which is then replaced by one that throws.
        QList<KeyedItem> failing = itemsOf({"a:2"}, &built);
        failing.first().build = []() -> QWidget * { throw std::runtime_error("build failed"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, column->update(failing));
        // The exception must reach the caller, yet the window's layout has to be enabled
        // afterwards, since a disabled layout no longer places its widgets.
        QVERIFY(layout->isEnabled());
        // Both items need a build: "a" has another new stamp and "b" is a new key. The failed
        // attempt must therefore not stand in the way of either.
        column->update(itemsOf({"a:3", "b:1"}, &built));
        QCOMPARE(shownOf(*column), (QStringList{"a:3", "b:1"}));
        QVERIFY(column->isVisible());
        for (QWidget *w : column->widgets())
            QVERIFY(w->isVisible());
    }
};

QTEST_MAIN(TstWizardKeyed)
#include "tst_wizard_keyed.moc"
