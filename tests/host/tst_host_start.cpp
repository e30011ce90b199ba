/*
 * Checks the order of events in HostStart::run: when the window appears, what is in it, and which
 * steps run on success, on failure or when the window is gone. Each start-up test passes in a
 * start step that waits on a StartGate, looks at the window while the start is held, opens the
 * gate and awaits the run. Event filters record exposes and paints as they happen, and a
 * ManualClock moves the waiting page's delay without real waiting. main() picks the window system
 * before the application exists, since it can't be changed afterwards.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QWindow>
#include <QtTest>

#include "core/state_error.h"
#include "host_start.h"
#include "main_window.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/private_x_server.h"
#include "support/spin.h"

#include <QCoro/QCoroSignal>

// Lets a test decide when the start-up ends. The signal is not remembered: an open() before a task
// waits for it is lost, so the tests call HostStart::run first.
class StartGate : public QObject
{
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

namespace {

// The library's start-up as a test drives it: done when the gate opens.
QCoro::Task<void> startBehind(StartGate *gate)
{
    // The limit keeps a test from hanging when the gate stays shut; after 20 seconds the wait ends
    // and the start counts as done.
    co_await qCoro(gate, &StartGate::opened, std::chrono::seconds(20));
}

QCoro::Task<void> startThatFails(StartGate *gate)
{
    co_await qCoro(gate, &StartGate::opened, std::chrono::seconds(20));
    // Thrown only after the gate opens, so the failure arrives in the middle of a start that was
    // already waiting.
    throw StateError(QStringLiteral("Не удалось открыть настройки: файл повреждён"));
}

// What the window showed the first time it was exposed on the screen.
class FirstExpose : public QObject
{
public:
    // The filter sits on the application because the expose event goes to the native QWindow,
    // which may not exist yet at this point. The window must outlive this object, so tests declare
    // it first.
    explicit FirstExpose(MainWindow *window) : _window(window) { qApp->installEventFilter(this); }
    ~FirstExpose() override { qApp->removeEventFilter(this); }

    bool seen = false;
    // A QPointer, so it reads as null if that root has been deleted since.
    QPointer<QWidget> rootThen;
    bool rootShownThen = false;
    int paintsWithoutRoot = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // An expose event also comes when a window stops being exposed, hence isExposed().
        // isWindowType() has to come before the casts, since the filter sees the events of every
        // kind of object.
        if (event->type() == QEvent::Expose && !seen && object->isWindowType()
            && static_cast<QWindow *>(object) == _window->windowHandle()
            && static_cast<QWindow *>(object)->isExposed()) {
            seen = true;
            rootThen = _window->root();
            // A root of the same size as the central widget has been laid out already, so the
            // first frame isn't drawn with a page still to be resized.
            rootShownThen = rootThen && rootThen->isVisible() && rootThen->size() == _window->centralWidget()->size();
        }
        if (event->type() == QEvent::Paint && object == _window && !_window->root())
            ++paintsWithoutRoot;
        // The filter only watches; returning true would swallow the event.
        return false;
    }

private:
    MainWindow *_window;
};

} // namespace

// The host's start: the window comes up only with the first screen in it.
// Runs under a real X server (Xvfb, started by main) when there is one.
class TestHostStart : public QObject
{
    Q_OBJECT

    QWidget *_root = nullptr;
    QStringList _failures;

    // Gives the three steps a start needs. `placed` and `shown` stay unset, and a test that wants
    // them assigns them to the result.
    HostStart::Steps steps(std::function<QCoro::Task<void>()> start)
    {
        return HostStart::Steps{
            std::move(start),
            [this] {
                // Created only when the step is called, so a null _root tells a test that the
                // first screen was never built.
                _root = new QLabel(QStringLiteral("Вход в Nolva"));
                _root->setObjectName(QStringLiteral("first-screen"));
                return _root;
            },
            [this](const QString &failure) { _failures << failure; },
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qInfo("window system: %s", qPrintable(QGuiApplication::platformName()));
    }
    void init()
    {
        // The label belonged to the last test's window and went with it, so the pointer must not
        // be carried over.
        _root = nullptr;
        _failures.clear();
    }

    void firstFrameShowsTheFirstScreen()
    {
        StartGate gate;
        MainWindow window;
        FirstExpose first(&window);
        auto run = HostStart::run(&window, steps([&gate] { return startBehind(&gate); }));
        // While the library starts, nothing is on the screen.
        QCoreApplication::processEvents();
        QVERIFY(!window.isVisible());
        QVERIFY(!first.seen);

        gate.open();
        awaitTask(std::move(run));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(first.seen);
        QVERIFY(_root);
        QCOMPARE(first.rootThen.data(), _root);
        QVERIFY(first.rootShownThen);
        QCOMPARE(first.paintsWithoutRoot, 0);
        QVERIFY(_failures.isEmpty());
        // The window keeps its own size, not the first screen's.
        QCOMPARE(window.size(), QSize(1280, 820));
    }

    // Work left for after the first frame runs once the first screen has
    // been painted, never before, and once.
    void shownRunsAfterTheFirstPaint()
    {
        StartGate gate;
        MainWindow window;
        // Stays at -1 if `shown` never runs, which can't be mistaken for a run before the first
        // paint (0).
        int paintsBefore = -1;
        int runs = 0;
        int paints = 0;
        struct PaintCount : QObject
        {
            int *count;
            explicit PaintCount(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                // The filter runs before the widget gets the event, so a count of 1 means the
                // first paint has at least begun.
                if (event->type() == QEvent::Paint)
                    ++*count;
                return false;
            }
        } counter(&paints);
        HostStart::Steps s = steps([&gate] { return startBehind(&gate); });
        // Wraps the original step, so the filter is on the root before the window gets it and no
        // paint goes uncounted.
        auto createRoot = s.createRoot;
        s.createRoot = [&] {
            QWidget *root = createRoot();
            root->installEventFilter(&counter);
            return root;
        };
        s.shown = [&] {
            paintsBefore = paints;
            ++runs;
        };
        auto run = HostStart::run(&window, s);
        gate.open();
        awaitTask(std::move(run));
        // `shown` may come after the awaited run has ended, because it waits for a paint from the
        // event loop.
        QVERIFY(spinUntil([&] { return runs == 1; }));
        QVERIFY(paintsBefore >= 1);
        // Forces one more paint. If `shown` followed each paint, `runs` would now be 2.
        _root->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    // What styles the whole window goes on with the first screen already in
    // the hidden window, so the first frame is drawn styled, and once.
    void placedRunsWithTheRootInTheHiddenWindow()
    {
        StartGate gate;
        MainWindow window;
        int runs = 0;
        bool rootInWindow = false;
        bool hidden = false;
        HostStart::Steps s = steps([&gate] { return startBehind(&gate); });
        s.placed = [&] {
            ++runs;
            rootInWindow = _root && window.root() == _root && _root->window() == &window;
            // Recorded inside the step, since the window is visible by the time the run has ended.
            hidden = !window.isVisible();
        };
        auto run = HostStart::run(&window, s);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
        gate.open();
        awaitTask(std::move(run));
        QCOMPARE(runs, 1);
        QVERIFY(rootInWindow);
        QVERIFY(hidden);
        QVERIFY(window.isVisible());
    }

    void longStartShowsAWaitingPageFirst()
    {
        ManualClock clock;
        StartGate gate;
        MainWindow window;
        auto run = HostStart::run(&window, steps([&gate] { return startBehind(&gate); }));
        // Tests the exact edge: one millisecond before the delay the window is hidden, and the
        // next millisecond shows it.
        clock.advance(HostStart::waitingPageDelay() - std::chrono::milliseconds(1));
        QVERIFY(!window.isVisible());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(window.isVisible());
        QPointer<QWidget> waiting = window.root();
        QVERIFY(waiting);
        QCOMPARE(waiting->objectName(), QStringLiteral("host.starting"));
        QCOMPARE(qobject_cast<QLabel *>(waiting.data())->text(), QStringLiteral("Nolva Helper запускается…"));

        gate.open();
        awaitTask(std::move(run));
        QCOMPARE(window.root(), _root);
        // The replaced page may be deleted later from the event loop, so the check is repeated
        // while the loop runs.
        QTRY_VERIFY(waiting.isNull());
    }

    void quickStartNeverShowsTheWaitingPage()
    {
        ManualClock clock;
        StartGate gate;
        MainWindow window;
        auto run = HostStart::run(&window, steps([&gate] { return startBehind(&gate); }));
        gate.open();
        awaitTask(std::move(run));
        QCOMPARE(window.root(), _root);
        // A timer left running after the quick start would fire within twice the delay and put the
        // waiting page over the first screen.
        clock.advance(HostStart::waitingPageDelay() * 2);
        QCOMPARE(window.root(), _root);
        QCOMPARE(window.findChildren<QLabel *>(QStringLiteral("host.starting")).size(), 0);
    }

    void failedStartShowsNoWindow()
    {
        ManualClock clock;
        StartGate gate;
        MainWindow window;
        auto run = HostStart::run(&window, steps([&gate] { return startThatFails(&gate); }));
        gate.open();
        // Returns normally: the error goes to the failure step and doesn't come out of the run.
        awaitTask(std::move(run));
        QCOMPARE(_failures, QStringList{QStringLiteral("Не удалось открыть настройки: файл повреждён")});
        QVERIFY(!_root);
        clock.advance(HostStart::waitingPageDelay() * 2);
        QVERIFY(!window.isVisible());
    }

    void windowGoneDuringTheStart()
    {
        StartGate gate;
        // On the heap, so it can be deleted while the start still waits at the gate.
        auto *window = new MainWindow;
        auto run = HostStart::run(window, steps([&gate] { return startBehind(&gate); }));
        delete window;
        gate.open();
        awaitTask(std::move(run));
        QVERIFY(!_root);
        // A closed window is not a failed start, so neither the first screen nor a failure message
        // is made.
        QVERIFY(_failures.isEmpty());
    }

    void secondStartBringsTheWindowToTheFront()
    {
        MainWindow window;
        // Not shown yet (the start has not finished): stays hidden.
        window.bringToFront();
        QVERIFY(!window.isVisible());

        window.setRoot(new QLabel(QStringLiteral("Проекты")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);
        window.bringToFront();
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        QVERIFY(window.isVisible());
        // Activation is up to the window system and takes time, unlike the minimized state, which
        // bringToFront() clears at once.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};

int main(int argc, char **argv)
{
    // Declared before the application, so the server is still there while the application closes
    // its connection.
    PrivateXServer x;
    // An existing DISPLAY is used as it is and no server is started. If none can be started, the
    // platform stays as the environment chose it.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && x.start())
        qputenv("QT_QPA_PLATFORM", "xcb");
    int code = 0;
    {
        QApplication app(argc, argv);
        TestHostStart test;
        code = QTest::qExec(&test, argc, argv);
    }
    return code;
}

#include "tst_host_start.moc"
