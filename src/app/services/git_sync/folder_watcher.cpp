/*
 * Turns inotify events from a directory tree into changed() signals. start() opens the descriptor,
 * registers the tree and attaches a notifier that calls onReadable(), which reads events and also
 * registers directories that appear later. Both ways of adding share the map from watch descriptor
 * to directory, and the _full flag, which tells an exhausted limit from a directory that merely
 * could not be watched. stop() resets the descriptor, notifier and map and may be called
 * repeatedly.
 */
#include "services/git_sync/folder_watcher.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// Negative means no cap of our own; the value applies to every watcher in the process.
int g_limit = -1;

constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
} // namespace

FolderWatcher::FolderWatcher(QString folder, std::function<bool(const QString &)> skip, QObject *parent)
    : QObject(parent), _folder(QDir::cleanPath(folder)), _skip(std::move(skip))
{}

FolderWatcher::~FolderWatcher()
{
    stop();
}

void FolderWatcher::setLimitForTests(int limit)
{
    g_limit = limit;
}

bool FolderWatcher::start()
{
    stop();
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0)
        return false;
    _full = false;
    if (!addTree(_folder) || _full) {
        stop();
        return false;
    }
    _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &FolderWatcher::onReadable);
    return true;
}

void FolderWatcher::stop()
{
    // The notifier goes before the descriptor is closed, so Qt does not poll a number the system
    // may reuse.
    delete _notifier;
    _notifier = nullptr;
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _paths.clear();
}

QString FolderWatcher::relative(const QString &path) const
{
    if (path == _folder)
        return {};
    // For folder "/a/b", "/a/b/c/d" is cut at 5 and gives "c/d".
    return path.mid(_folder.size() + 1);
}

bool FolderWatcher::addOne(const QString &directory)
{
    if (g_limit >= 0 && _paths.size() >= g_limit) {
        _full = true;
        return false;
    }
    const QByteArray native = QFile::encodeName(directory);
    const int wd = ::inotify_add_watch(_fd, native.constData(), mask);
    if (wd < 0) {
        if (errno == ENOSPC)
            _full = true;
        return false;
    }
    _paths.insert(wd, directory);
    return true;
}

bool FolderWatcher::addTree(const QString &directory)
{
    if (directory != _folder && _skip && _skip(relative(directory)))
        return true;
    // Watched before it is listed, so a subdirectory created in between shows up in the listing or
    // as an event. A subdirectory that fails for another reason than the limit is passed over; the
    // root must succeed.
    if (!addOne(directory))
        return directory != _folder && !_full;
    const QFileInfoList entries
        = QDir(directory).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!addTree(entry.filePath()) && _full)
            return false;
    }
    return true;
}

void FolderWatcher::onReadable()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Records vary in length: the header plus len bytes of padded name.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // Events were lost and this record belongs to no directory, so the whole folder is
            // reported.
            if (event->mask & IN_Q_OVERFLOW) {
                Q_EMIT changed(_folder);
                continue;
            }
            const QString directory = _paths.value(event->wd);
            if (directory.isEmpty())
                continue;
            if (event->mask & IN_IGNORED) {
                _paths.remove(event->wd);
                continue;
            }
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            const QString path = name.isEmpty() ? directory : directory + QLatin1Char('/') + name;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                addTree(path);
                if (_full) {
                    // The limit is reached: the watch would miss changes from here on.
                    stop();
                    Q_EMIT changed(path);
                    return;
                }
            }
            Q_EMIT changed(path);
            // A slot may have called stop(), which closes the descriptor and ends the reading.
            if (_fd < 0)
                return;
        }
    }
}
