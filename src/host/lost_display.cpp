/*
 * Ends the process from inside Qt's message handler when the display connection is lost. install()
 * stores the hook and puts the handler in front of the earlier one, which still gets each message
 * first. On the one warning it looks for, the handler runs the hook, flushes and exits.
 */
#include "lost_display.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

QtMessageHandler previous = nullptr;
std::function<void()> &lostHook()
{
    static std::function<void()> hook;
    return hook;
}
std::atomic_bool ending{false};

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previous)
        previous(type, context, message);
    if (type != QtWarningMsg || !LostDisplay::isLostDisplayWarning(message.toUtf8().constData()))
        return;
    // The hook may itself log, or another thread may warn: only the first caller goes on to end
    // the process.
    if (ending.exchange(true))
        return;
    // The objects to delete belong to the GUI thread.
    const QCoreApplication *app = QCoreApplication::instance();
    if (const auto &hook = lostHook(); hook && app && app->thread() == QThread::currentThread())
        hook();
    std::fflush(nullptr);
    ::_exit(1);
}

} // namespace

bool LostDisplay::isLostDisplayWarning(const char *message)
{
    static const char prefix[] = "The X11 connection broke";
    return message && std::strncmp(message, prefix, sizeof(prefix) - 1) == 0;
}

void LostDisplay::install(std::function<void()> onLost)
{
    lostHook() = std::move(onLost);
    // A second install() only swaps the hook; installing again would make the handler its own
    // predecessor and recurse without end.
    if (!previous)
        previous = qInstallMessageHandler(handler);
}
