/*
 * Sends key events to a line edit nested inside a shown window, then checks which callbacks
 * registered through AppShortcuts::listen ran and whether the key still got to the field. The
 * window and the field are built once and shared by the tests, so init() clears the registrations
 * and the text before each test and each data row. A listener's return value decides the key's
 * fate: true consumes it, false lets it travel on.
 */
#include <QLineEdit>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

#include "core/app_shortcuts.h"
#include "core/test_resets.h"

class TestAppShortcuts : public QObject
{
    Q_OBJECT

    QWidget _window;
    QLineEdit *_edit = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The field sits deep in a layout so key events travel up a chain.
        auto *inner = new QWidget(&_window);
        auto *layout = new QVBoxLayout(&_window);
        layout->addWidget(inner);
        auto *innerLayout = new QVBoxLayout(inner);
        _edit = new QLineEdit(inner);
        innerLayout->addWidget(_edit);
        _window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&_window));
        _edit->setFocus();
    }
    void init()
    {
        // keys() registers the id "install" again for each of its rows. An id left over from the
        // row before would make listen() return false and fail the row.
        TestResets::resetAll();
        _edit->clear();
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("handles");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("reachesField");
        const int cs = int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("handled is consumed") << int(Qt::Key_G) << cs << true << 1 << false;
        QTest::newRow("not handled passes on") << int(Qt::Key_G) << cs << false << 1 << true;
        // Ctrl+G without Shift is not the registered combination, so the listener must not run and
        // the field must get the key.
        QTest::newRow("other combination") << int(Qt::Key_G) << int(Qt::ControlModifier) << true << 0 << true;
        QTest::newRow("plain letter") << int(Qt::Key_G) << int(Qt::NoModifier) << true << 0 << true;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, handles);
        QFETCH(int, calls);
        QFETCH(bool, reachesField);
        int called = 0;
        // The lambda holds references to locals of this row, so the registration must be dropped
        // by the next init() before another key is sent.
        QVERIFY(AppShortcuts::listen("install", AppShortcuts::agentInstallKeys, [&] {
            ++called;
            return handles;
        }));
        bool fieldSawKey = false;
        QLineEdit *edit = _edit;
        struct Spy : QObject
        {
            bool *seen;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_G)
                    *seen = true;
                // False lets the event go on, so the spy watches the field without changing what
                // it gets.
                return false;
            }
        } spy;
        spy.seen = &fieldSawKey;
        edit->installEventFilter(&spy);
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        edit->removeEventFilter(&spy);
        QCOMPARE(called, calls);
        QCOMPARE(fieldSawKey, reachesField);
    }

    void listensOncePerId()
    {
        int first = 0, second = 0;
        QVERIFY(AppShortcuts::listen("ai-log", AppShortcuts::aiLogKeys, [&first] {
            ++first;
            return true;
        }));
        // A taken id is refused and the first callback stays: the one press below gives first 1
        // and second 0.
        QVERIFY(!AppShortcuts::listen("ai-log", AppShortcuts::aiLogKeys, [&second] {
            ++second;
            return true;
        }));
        QTest::keyClick(_edit, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(first, 1);
        QCOMPARE(second, 0);
    }

    void autoRepeatIsIgnored()
    {
        int called = 0;
        AppShortcuts::listen("bench", AppShortcuts::benchKeys, [&called] {
            ++called;
            return true;
        });
        QTest::sendKeyEvent(QTest::KeyAction::Press, _edit, Qt::Key_B, QString(),
                            Qt::ControlModifier | Qt::ShiftModifier);
        // The last argument marks the press as auto-repeat, as from a key held down. The real
        // press before it has already counted, so called must stay 1.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier, QString(), true);
        QApplication::sendEvent(_edit, &repeat);
        QCOMPARE(called, 1);
    }
};

QTEST_MAIN(TestAppShortcuts)
#include "tst_app_shortcuts.moc"
