#pragma once
// The program's one window. It never closes by itself: a close request goes
// to the application library, which answers whether the program may end.
#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <functional>

class QAction;
class QScreen;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    using ExitCheck = std::function<QCoro::Task<bool>()>;

    explicit MainWindow(QWidget *parent = nullptr);

    // The first size and place on `screen`: 1280 x 820 in the middle of its
    // available area where that fits, else maximised when shown, its normal
    // size within the area. The window is made on the primary screen.
    void placeOn(QScreen *screen);
    void setVisible(bool visible) override;

    // The library's answer to a quit request; without one the window asks
    // nobody and the program ends.
    void setExitCheck(ExitCheck check) { _exitCheck = std::move(check); }
    // Puts the library's root widget into the window.
    void setRoot(QWidget *root);
    QWidget *root() const;

    // Shows the window in front of the others, restored from minimised (a
    // second start of the program asked for it). A window not yet shown
    // (the start-up has not finished) stays as it is.
    void bringToFront();

    // Asks to quit as the close button does.
    void requestQuit();
    bool checking() const { return _checking; }

Q_SIGNALS:
    // The library answered exit: the program ends.
    void quitConfirmed();
    // The library answered cancel: the window stays.
    void quitCancelled();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Hands the Quit command to every window the program shows.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<void> runCheck(QPointer<MainWindow> self);

    QAction *_quit = nullptr;
    ExitCheck _exitCheck;
    bool _checking = false;
    bool _maximizeAtShow = false;
};
