#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Nolva Helper"));
    setMinimumSize(960, 600);
    resize(1280, 820);
    // The Quit command takes the same path as the close button.
    auto *quit = new QAction(QStringLiteral("Выйти из Nolva Helper"), this);
    quit->setObjectName(QStringLiteral("app.quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &MainWindow::requestQuit);
    addAction(quit);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void MainWindow::setRoot(QWidget *root)
{
    // The window keeps its own size; the root takes the window's.
    const QRect frame = geometry();
    setCentralWidget(root);
    setGeometry(frame);
}

QWidget *MainWindow::root() const
{
    return centralWidget();
}

void MainWindow::bringToFront()
{
    if (!isVisible())
        return;
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    requestQuit();
}

void MainWindow::requestQuit()
{
    // A request while one is being answered is refused; the library shows
    // at most one confirmation.
    if (_checking)
        return;
    _checking = true;
    runCheck(QPointer<MainWindow>(this));
}

QCoro::Task<void> MainWindow::runCheck(QPointer<MainWindow> self)
{
    bool quit = true;
    try {
        if (self->_exitCheck) {
            auto check = self->_exitCheck;
            auto task = check();
            quit = co_await std::move(task);
        }
    } catch (const std::exception &e) {
        // A failed check must not trap the user in a window that will not close.
        qWarning() << "quit check failed:" << e.what();
        quit = true;
    } catch (...) {
        qWarning() << "quit check failed";
        quit = true;
    }
    if (!self)
        co_return;
    self->_checking = false;
    if (quit)
        Q_EMIT self->quitConfirmed();
    else
        Q_EMIT self->quitCancelled();
}
