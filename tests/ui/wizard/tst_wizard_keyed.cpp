// The keyed column of the wizard's page: which items are built again, which
// keep their widgets, the order shown, and items that show nothing.
#include "ui/wizard/wizard_keyed.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QtTest>

namespace {
// "a:1" is the item "a" with the stamp "1"; "a:-" builds nothing.
QList<KeyedItem> itemsOf(const QStringList &spec, QStringList *built)
{
    QList<KeyedItem> out;
    for (const QString &s : spec) {
        const QString key = s.section(QLatin1Char(':'), 0, 0);
        const QString stamp = s.section(QLatin1Char(':'), 1);
        out << KeyedItem{key, stamp.toUtf8(), [key, stamp, built]() -> QWidget * {
                             *built << key;
                             if (stamp == QLatin1String("-"))
                                 return nullptr;
                             auto *l = new QLabel(key + QLatin1Char(':') + stamp);
                             l->setObjectName(key);
                             return l;
                         }};
    }
    return out;
}

QStringList shownOf(const KeyedColumn &column)
{
    QStringList out;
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
        QTest::newRow("nothing shown, same inputs") << QStringList{"a:-", "b:1"} << QStringList{"a:-", "b:1"}
                                                    << QStringList{} << QStringList{"b:1"} << QStringList{"b"};
        QTest::newRow("nothing shown, then shown")
            << QStringList{"a:-"} << QStringList{"a:1"} << QStringList{"a"} << QStringList{"a:1"} << QStringList{};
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
        QHash<QString, QPointer<QWidget>> first;
        for (const QString &s : before)
            first.insert(s.section(QLatin1Char(':'), 0, 0), column->widget(s.section(QLatin1Char(':'), 0, 0)));
        built.clear();
        column->update(itemsOf(after, &built));
        QCOMPARE(built, builtAgain);
        QCOMPARE(shownOf(*column), shown);
        for (const QString &key : kept) {
            QVERIFY(first.value(key));
            QCOMPARE(column->widget(key), first.value(key).data());
        }
        for (QWidget *w : column->widgets())
            QVERIFY(w->isVisible());
        // What left is gone once the loop runs.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto it = first.begin(); it != first.end(); ++it)
            if (!kept.contains(it.key()))
                QVERIFY2(!it.value(), qPrintable(it.key()));
    }
};

QTEST_MAIN(TstWizardKeyed)
#include "tst_wizard_keyed.moc"
