// Coroutines whose object dies while they wait, and detached work.
#include "core/async.h"
#include "core/clock.h"
#include "support/await.h"
#include "support/manual_clock.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Coroutine methods that use the object's own field after a wait. If one resumed after the delete,
// it would touch freed memory; guarded() has to end it instead.
class Worker : public QObject
{
public:
    int steps = 0;

    // Two suspensions; touches the object after each.
    QCoro::Task<int> work()
    {
        auto first = guarded(this, Clock::sleep(1s));
        co_await std::move(first);
        ++steps;
        auto second = guarded(this, Clock::sleep(1s));
        co_await std::move(second);
        ++steps;
        co_return steps;
    }

    // The throw comes only after the wait. With a live object it leaves through the task; with a
    // dead one the wait ends in ContextGone and "disk full" is never thrown.
    QCoro::Task<void> failLater()
    {
        auto wait = guarded(this, Clock::sleep(1s));
        co_await std::move(wait);
        throw std::runtime_error("disk full");
    }
};

// Awaits through its guard and records what its handler saw.
class Loader : public QObject
{
public:
    bool failAfter = false;
    int handled = 0;
    int loaded = 0;

    QCoro::Task<void> load()
    {
        // The guard is made while the object is alive and lives in the coroutine's frame, so it
        // can still be asked once the object is gone.
        const CoGuard guard(this);
        try {
            auto wait = Clock::sleep(1s);
            co_await guard(wait);
            if (failAfter)
                throw std::runtime_error("answered 403");
            ++loaded;
        } catch (...) {
            // The catch (...) also gets the ContextGone thrown by the wait above. This check must
            // come before any member is touched: it throws again for a dead object, so handled is
            // counted only for a live one.
            guard.check();
            ++handled;
        }
    }

    // Waits on a future: any awaitable goes through the guard.
    QCoro::Task<int> sum(QFuture<int> future)
    {
        const CoGuard guard(this);
        const int value = co_await guard(future);
        co_return value + loaded;
    }
};

QCoro::Task<void> failing()
{
    throw std::runtime_error("boom");
    // Never reached, but a co_return makes the function a coroutine. Without it the exception
    // would leave the call itself instead of being kept in the task.
    co_return;
}

} // namespace

class TestAsync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void guardedPassesValues();
    void deletedContextEndsQuietly();
    void detachLogsFailures();
    void detachWithDeadContextIsQuiet();
    void guardEndsForADeadObject_data();
    void guardEndsForADeadObject();
    void outliveResumesAfterTheObject();
    void guardAwaitsFutures();
};

void TestAsync::guardEndsForADeadObject_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("the awaited work returns") << false;
    QTest::newRow("the awaited work throws") << true;
}

// Whatever the awaited work did, a coroutine whose object died never
// resumes into its body or its handler: ContextGone ends it.
void TestAsync::guardEndsForADeadObject()
{
    QFETCH(bool, fails);
    ManualClock clock;
    auto *loader = new Loader;
    loader->failAfter = fails;
    auto task = loader->load();
    delete loader;
    // The sleep ends only now, after the delete, so the coroutine is resumed with its object
    // already gone.
    clock.advance(1s);
    QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(task), 1000));

    // The same two cases with a live object: a failure reaches the handler and counts handled, a
    // success counts loaded.
    Loader alive;
    alive.failAfter = fails;
    auto living = alive.load();
    clock.advance(1s);
    awaitTask(std::move(living), 1000);
    QCOMPARE(alive.handled, fails ? 1 : 0);
    QCOMPARE(alive.loaded, fails ? 0 : 1);
}

void TestAsync::outliveResumesAfterTheObject()
{
    ManualClock clock;
    auto *owner = new QObject;
    int after = 0;
    // The owner and the counter are passed as parameters because a coroutine copies those into its
    // frame, while captures would stay in the lambda object.
    auto run = [](QObject *o, int *after) -> QCoro::Task<bool> {
        const CoGuard guard(o);
        auto wait = Clock::sleep(1s);
        co_await guard.outlive(wait);
        ++*after; // work that goes on without the object
        // The guard reads false once the owner is deleted, so the task gives false although the
        // body ran to its end.
        co_return bool(guard);
    };
    auto task = run(owner, &after);
    delete owner;
    clock.advance(1s);
    QCOMPARE(awaitTask(std::move(task), 1000), false);
    QCOMPARE(after, 1);
}

void TestAsync::guardAwaitsFutures()
{
    Loader loader;
    QPromise<int> promise;
    promise.start();
    // The future has no result yet, so sum() suspends here and goes on once the promise finishes:
    // 41 plus loaded, which is 0, gives 41.
    auto task = loader.sum(promise.future());
    promise.addResult(41);
    promise.finish();
    QCOMPARE(awaitTask(std::move(task), 1000), 41);
}

void TestAsync::guardedPassesValues()
{
    ManualClock clock;
    Worker worker;
    auto task = worker.work();
    // One advance has to cover both sleeps, though the second begins only when the first has
    // ended: 1s + 1s, and steps reaches 2.
    clock.advance(2s);
    QCOMPARE(awaitTask(std::move(task), 1000), 2);

    auto failingTask = worker.failLater();
    clock.advance(1s);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(std::move(failingTask), 1000));
}

void TestAsync::deletedContextEndsQuietly()
{
    ManualClock clock;
    auto *worker = new Worker;
    auto task = worker->work();
    clock.advance(1s);
    // One step done means that the coroutine now waits in its second sleep, which is where the
    // delete catches it.
    QCOMPARE(worker->steps, 1);
    delete worker;
    clock.advance(1s);
    QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(task), 1000));
}

void TestAsync::detachLogsFailures()
{
    // Must be set before detach(), since failing() throws as soon as it is called. The text is the
    // name given to detach(), then "failed:" and the exception's message; the test fails if it
    // does not come.
    QTest::ignoreMessage(QtWarningMsg, "agent reaping failed: boom");
    detach(failing(), nullptr, QStringLiteral("agent reaping"));

    ManualClock clock;
    Worker worker;
    detach(worker.work(), &worker, QStringLiteral("work"));
    clock.advance(2s);
    QCOMPARE(worker.steps, 2);
}

void TestAsync::detachWithDeadContextIsQuiet()
{
    ManualClock clock;
    auto *worker = new Worker;
    detach(worker->failLater(), worker, QStringLiteral("late failure"));
    delete worker;
    // ContextGone: no warning at all (a warning would fail under QTest's fail-on-warning below).
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    clock.advance(2s);
}

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
