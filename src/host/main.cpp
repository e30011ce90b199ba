#include "app_entry.h"
#include "host_channels.h"
#include "main_window.h"
#include "quit_signals.h"
#include "startup_failure.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace {

QCoro::Task<void> startApp(QPointer<MainWindow> window)
{
    QString failure;
    try {
        auto start = AppEntry::start();
        co_await std::move(start);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("Неизвестная ошибка при запуске.");
    } catch (...) {
        failure = QStringLiteral("Неизвестная ошибка при запуске.");
    }
    if (!failure.isEmpty()) {
        if (window)
            window->hide();
        QCoreApplication::exit(StartupFailure::show(failure));
        co_return;
    }
    if (!window)
        co_return;
    window->setRoot(AppEntry::createRoot());
    qInfo("Nolva Helper %s started", NOLVA_VERSION);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nolva Helper"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nolva Helper"));
    QApplication::setApplicationVersion(QStringLiteral(NOLVA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("nolva-helper"));
    // Only the library's answer ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    HostChannels::open(&window);
    window.setExitCheck([] { return AppEntry::exitRequested(); });
    QObject::connect(&window, &MainWindow::quitConfirmed, &app, [] { QCoreApplication::exit(0); });
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window, &MainWindow::requestQuit);
    window.show();

    QTimer::singleShot(0, &window, [&window] { startApp(QPointer<MainWindow>(&window)); });
    const int code = app.exec();
    HostChannels::close();
    return code;
}
