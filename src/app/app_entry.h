#pragma once
// Entry of the application library, called by the host program: the
// start-up sequence, the root screen and the answer to a quit request.
#include <QCoro/QCoroTask>

class QWidget;

class AppEntry
{
public:
    // Right after the application object is made: starts, on a pool
    // thread, the filling of the font database that the first screen and
    // the icon font wait for, then the icon font's loading, while the
    // window and the settings are set up.
    static void prepare();

    // Every area registers its start-up steps, exit work, hooks and pages,
    // in one visible order. start() calls it once; tests call the installs
    // they need instead.
    static void installAreas();

    // Raises the open-file limit, opens the settings store and telemetry
    // (awaited; throws when either fails, with the error's text), then,
    // when an account is signed in, starts the registered background steps
    // without waiting for them. Signed out they wait for shown(): the
    // sign-in screen needs none of them for its first frame.
    static QCoro::Task<void> start();

    // The root screen has been painted: puts on the application's style
    // sheet if rootPlaced() left it, starts the background steps if start()
    // left them. Again is harmless.
    static void shown();

    // Builds the root screen with its first page; call after start() and
    // before the window is shown, so that the first frame already shows the
    // sign-in screen or the project tabs instead of an empty window.
    static QWidget *createRoot();

    // The root is in the window, which is not shown yet: puts on the
    // application's style sheet, or leaves it for shown() when no widget
    // of the root has a role it styles.
    static void rootPlaced();

    // The answer to a request to quit: true to end the program. Lists the
    // running work and may ask the user; before answering true it stops the
    // services and flushes what must be written.
    static QCoro::Task<bool> exitRequested();

    // The program's last step, once the event loop has ended or the display
    // is lost: deletes the network managers, which stops and joins their
    // connection threads before static objects go.
    static void end();

private:
    static void runSteps();
};
