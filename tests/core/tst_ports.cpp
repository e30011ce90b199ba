// The port registry: install, replace, remove and watch one kind; what is
// declared but unfilled is listed.
#include <QtTest>

#include "core/ports.h"
#include "core/test_resets.h"

// A port that can be observed: value tells one instance from another, and the optional flag
// records its destruction.
class ProbePort : public Port
{
    Q_OBJECT
public:
    // The port does not own the flag and writes to it in its destructor, so the flag must outlive
    // the port.
    explicit ProbePort(int value, bool *destroyed = nullptr) : value(value), _destroyed(destroyed) {}
    ~ProbePort() override
    {
        if (_destroyed)
            *_destroyed = true;
    }
    int value;

private:
    bool *_destroyed;
};
NOLVA_PORT(ProbePort, "probe");

class OtherPort : public Port
{
    Q_OBJECT
};
NOLVA_PORT(OtherPort, "other_probe");

// Has no NOLVA_PORT line, so it can show what happens to a kind that was never declared.
class UndeclaredPort : public Port
{
    Q_OBJECT
};

class TestPorts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { TestResets::resetAll(); }

    void installReplaceRemoveAndWatch()
    {
        QObject context;
        int calls = 0;
        Ports::watch<ProbePort>(&context, [&calls] { ++calls; });
        // Watching is allowed before anything is installed, and it does not call back at once: the
        // count is still 1 after the first install.
        QVERIFY(!Ports::get<ProbePort>());

        Ports::install<ProbePort>(std::make_unique<ProbePort>(1));
        QCOMPARE(calls, 1);
        QCOMPARE(Ports::get<ProbePort>()->value, 1);
        QVERIFY(!Ports::get<OtherPort>());

        // The port's own change reaches the watcher.
        Q_EMIT Ports::get<ProbePort>()->changed();
        QCOMPARE(calls, 2);

        // Replacing destroys the old port, and its later signals are gone.
        bool destroyed = false;
        Ports::install<ProbePort>(std::make_unique<ProbePort>(2, &destroyed));
        // A replacement counts as one change, from 2 to 3, not as a removal followed by an
        // install.
        QCOMPARE(calls, 3);
        QCOMPARE(Ports::get<ProbePort>()->value, 2);
        Ports::remove<ProbePort>();
        // The registry owns the port, so it must be gone by the time remove() returns.
        QVERIFY(destroyed);
        QCOMPARE(calls, 4);
        QVERIFY(!Ports::get<ProbePort>());
    }

    void aWatcherThatDiesIsNotCalled()
    {
        int calls = 0;
        {
            // The watch lasts as long as its context object. The context is destroyed before the
            // install, so the callback must not run.
            QObject context;
            Ports::watch<OtherPort>(&context, [&calls] { ++calls; });
        }
        Ports::install<OtherPort>(std::make_unique<OtherPort>());
        QCOMPARE(calls, 0);
    }

    void theUnfilledAreListedByName()
    {
        QVERIFY(Ports::declared().contains("probe"));
        QVERIFY(Ports::declared().contains("other_probe"));
        QVERIFY(Ports::unfilled().contains("probe"));
        Ports::install<ProbePort>(std::make_unique<ProbePort>(3));
        QVERIFY(!Ports::unfilled().contains("probe"));
        QVERIFY(Ports::unfilled().contains("other_probe"));
        // An undeclared kind can be installed but is never listed.
        Ports::install<UndeclaredPort>(std::make_unique<UndeclaredPort>());
        QVERIFY(Ports::get<UndeclaredPort>());
        QVERIFY(!Ports::declared().contains("UndeclaredPort"));
        QCOMPARE(Ports::nameOf(&ProbePort::staticMetaObject), QStringLiteral("probe"));
        // The reset drops installed ports but keeps the declarations, so "probe" counts as
        // unfilled again.
        Ports::resetForTests();
        QVERIFY(Ports::unfilled().contains("probe"));
    }
};

QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
