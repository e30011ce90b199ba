#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Nolva Helper"));
    // The Quit command takes the same path as the close button.
    _quit = new QAction(QStringLiteral("Выйти из Nolva Helper"), this);
    _quit->setObjectName(QStringLiteral("app.quit"));
    _quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    _quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(_quit, &QAction::triggered, this, &MainWindow::requestQuit);
    addAction(_quit);
    // A modal dialog (a preview, a question) blocks this window's own
    // shortcuts: every other window of the program carries the command too.
    qApp->installEventFilter(this);
    placeOn(QGuiApplication::primaryScreen());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        const Qt::WindowType type = widget->windowType();
        if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen
            && !widget->actions().contains(_quit))
            widget->addAction(_quit);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::placeOn(QScreen *screen)
{
    const QSize wanted(1280, 820);
    // Room left for the window's frame and title bar, which are not known
    // before the window is shown.
    const QSize frame(16, 48);
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted + frame);
    const QSize room = (area.size() - frame).expandedTo(QSize(320, 240));
    setMinimumSize(QSize(960, 600).boundedTo(room));
    const QSize size = wanted.boundedTo(room);
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    // A screen smaller than the window would like: the window takes all of
    // it once shown (setting the state now would make the native window).
    _maximizeAtShow = size != wanted;
}

void MainWindow::setVisible(bool visible)
{
    if (visible && _maximizeAtShow) {
        _maximizeAtShow = false;
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    QMainWindow::setVisible(visible);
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
