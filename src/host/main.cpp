#include "app_entry.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/qt_translations.h"
#include "core/startup_trace.h"
#include "credential_check.h"
#include "file_dialog_formats.h"
#include "host_channels.h"
#include "host_start.h"
#include "lost_display.h"
#include "main_window.h"
#include "quit_signals.h"
#include "single_instance.h"
#include "startup_failure.h"
#include "update_command.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Sanitizer builds check for leaks when the event loop has ended, while the
// window and the application still hold the work the exit cut off: memory
// lost while the program ran is reported, work still waiting is not.
void checkLeaksAtEnd()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

// Plug-ins (platform themes, TLS backends, image formats, ...) come from
// Qt's own folders and QT_PLUGIN_PATH only, never from the program's folder,
// whatever lies there. Called before the application object exists and
// before any thread starts (it sets the environment for a moment).
//
// Qt adds the program's folder to the plug-in paths as the application
// object is made, and loads the platform's plug-ins right then, before any
// code of ours runs. What it keeps from an earlier setLibraryPaths() is the
// change against the list it computed then: so that list is computed with
// the program's folder on it (through QT_PLUGIN_PATH) and replaced by one
// without it, and the removal is what the application object then applies.
void pluginsFromQtOnly()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = exe.isEmpty() ? QString() : QDir(QFileInfo(exe).absolutePath()).canonicalPath();
    if (folder.isEmpty())
        return;
    const bool had = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    const QByteArray saved = qgetenv("QT_PLUGIN_PATH");
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(folder));
    QStringList paths;
    if (const QString qt = QLibraryInfo::path(QLibraryInfo::PluginsPath); QFileInfo::exists(qt))
        paths << QDir(qt).canonicalPath();
    paths.removeAll(folder);
    QCoreApplication::setLibraryPaths(paths);
    if (had)
        qputenv("QT_PLUGIN_PATH", saved);
    else
        qunsetenv("QT_PLUGIN_PATH");
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Nolva Helper"));
    QCoreApplication::setApplicationVersion(UpdateCommand::version());
}

int checkCredentialStore(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    int code = 1;
    // Started inside the event loop, so that its exit() is never lost.
    QTimer::singleShot(0, &app, [&code, &app] {
        detach(
            [](int *result) -> QCoro::Task<void> {
                auto check = CredentialCheck::run();
                *result = co_await std::move(check);
                QCoreApplication::exit(0);
            }(&code),
            &app, QStringLiteral("credential store check"));
    });
    app.exec();
    checkLeaksAtEnd();
    return code;
}

int updateFromShell(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    // A running program is not replaced under its feet.
    SingleInstance instance;
    if (const SingleInstance::Claim claim = instance.claim();
        claim == SingleInstance::Claim::Handed || claim == SingleInstance::Claim::NoAnswer) {
        std::fputs("Nolva Helper запущен: закройте его и повторите — или обновите его в настройках\n", stderr);
        return 1;
    }
    int code = 1;
    QTimer::singleShot(0, &app, [&code] {
        detach(
            [](int *result) -> QCoro::Task<void> {
                auto update = UpdateCommand::run();
                *result = co_await std::move(update);
                // After a started swap the update has asked the loop to end already.
                QCoreApplication::exit(*result);
            }(&code),
            QCoreApplication::instance(), QStringLiteral("update from the shell"));
    });
    app.exec();
    checkLeaksAtEnd();
    return code;
}

// A start that ends at once lets the credential store's search end first:
// returning while that thread still runs would pull its state from under
// it on the way out. One that hangs is cut short.
int endedEarly(int code)
{
    if (!CredentialStore::preloadEnded(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    StartupTrace::mark("main");
    // Two malloc arenas are plenty for a program whose threads mostly wait
    // (network, the credential store, the font database): fewer half-used
    // heaps resident.
    mallopt(M_ARENA_MAX, 2);
    pluginsFromQtOnly();
    for (int i = 1; i < argc; ++i) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        if (option == CredentialCheck::option())
            return checkCredentialStore(argc, argv);
        if (option == UpdateCommand::option())
            return updateFromShell(argc, argv);
        if (option == UpdateCommand::versionOption()) {
            std::printf("Nolva Helper %s\n", UpdateCommand::version().toUtf8().constData());
            return 0;
        }
    }

    pinLocalTimeZone();
    // The font configuration, most of the font database's fill, loads
    // while the application starts up: the fill then finds it ready.
    const std::jthread fonts([] { FcInit(); });
    // The credential store is read while the application starts up.
    CredentialStore::preload(CredentialStore::programService());
    QApplication app(argc, argv);
    StartupTrace::mark("application");
    nameApplication();
    // Qt's own dialogs and menus in the program's language and its formats,
    // from the first message on.
    QtTranslations::install();
    FileDialogFormats::install();
    QApplication::setApplicationDisplayName(QStringLiteral("Nolva Helper"));
    QApplication::setDesktopFileName(QStringLiteral("nolva-helper"));
    // Only the library's answer ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything else: a second start must not open the settings or
    // reap the running instance's agents.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::Primary:
        break;
    case SingleInstance::Claim::Handed:
        qInfo("Nolva Helper is already running: brought its window to the front");
        return endedEarly(0);
    case SingleInstance::Claim::NoAnswer:
        qWarning("Nolva Helper is already running but does not answer: %s", qPrintable(instance.problem()));
        return endedEarly(StartupFailure::show(QStringLiteral("Nolva Helper уже запущен, но не отвечает. Закройте "
                                                              "его или завершите его процесс и запустите программу "
                                                              "снова.")));
    case SingleInstance::Claim::Unguarded:
        qWarning("cannot make sure only one Nolva Helper runs: %s", qPrintable(instance.problem()));
        break;
    }

    // The font database fills on a thread of its own only in the instance
    // that runs: a second start returns at once, and a thread still busy in
    // it would crash its exit.
    AppEntry::prepare();
    StartupTrace::mark("single instance claimed");
    MainWindow window;
    HostChannels::open(&window);
    StartupTrace::mark("window and channels");
    window.setExitCheck([] { return AppEntry::exitRequested(); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
        qInfo("another start of Nolva Helper asked for this window");
        window.bringToFront();
    });
    QObject::connect(&window, &MainWindow::quitConfirmed, &app, [&instance] {
        // A start from now on waits for this one to end instead of asking it.
        instance.stopListening();
        QCoreApplication::exit(0);
    });
    // A display that goes away ends the program at once (Qt's X11 platform
    // leaves no choice), but the network threads are stopped first.
    LostDisplay::install([] { AppEntry::end(); });
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window, &MainWindow::requestQuit);

    // The window is shown by the start once the first screen is in it.
    HostStart::Steps steps{
        [] { return AppEntry::start(); },
        [] { return AppEntry::createRoot(); },
        [](const QString &failure) { QCoreApplication::exit(StartupFailure::show(failure)); },
        [] {
            AppEntry::shown();
            HostChannels::settle();
        },
        [] { AppEntry::rootPlaced(); },
    };
    QTimer::singleShot(0, &window, [&window, steps] {
        detach(HostStart::run(QPointer<MainWindow>(&window), steps), &window, QStringLiteral("start-up"));
    });
    const int code = app.exec();
    AppEntry::end();
    checkLeaksAtEnd();
    HostChannels::close();
    return code;
}
