/*
 * Creates, checks and deletes scratch folders with POSIX calls that treat a symbolic link as a
 * link. The root check opens the folder once and then judges and changes that same descriptor,
 * creation relies on mkdir refusing a taken name, and removal walks down the tree relative to open
 * descriptors. No state is kept between calls. Creating a folder does not check its root, so a
 * caller that needs the check has to run it first.
 */
#include "services/doc_ai/work_folder.h"

#include "core/clock.h"
#include "core/state_error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    // Reads errno, so it must run before any call that can change it; checkRoot takes the text
    // before it closes the descriptor.
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool insideSystemTemp(const QString &root)
{
    const QString temp = QDir::cleanPath(QDir::tempPath());
    const QString clean = QDir::cleanPath(root);
    // The added slash keeps siblings out: with "/tmp", the root "/tmp/work" matches, while
    // "/tmpwork" and "/tmp" itself do not. The comparison is on text only, links are not resolved.
    return clean.startsWith(temp + QLatin1Char('/'));
}

// Deletes the entries of an open folder, then the folder itself; nothing
// is followed: a link is unlinked.
void removeAt(int parent, const QByteArray &name)
{
    struct stat st = {};
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name.constData(), 0);
        return;
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *dir = ::fdopendir(fd)) {
            // Names are collected before anything is deleted, because readdir gives no firm
            // promise about entries that change while it is reading.
            QList<QByteArray> names;
            while (dirent *entry = ::readdir(dir)) {
                const QByteArray child(entry->d_name);
                if (child != "." && child != "..")
                    names << child;
            }
            for (const QByteArray &child : names)
                removeAt(::dirfd(dir), child);
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

} // namespace

void WorkFolder::checkRoot(const QString &root)
{
    if (!insideSystemTemp(root))
        return;
    const QByteArray path = QFile::encodeName(root);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const QString why = systemError();
        if (fd >= 0)
            ::close(fd);
        throw StateError(
            QStringLiteral("Рабочая папка %1 недоступна или это ссылка (%2): работа не начата").arg(root, why));
    }
    if (st.st_uid != ::getuid()) {
        ::close(fd);
        throw StateError(
            QStringLiteral("Рабочая папка %1 принадлежит другому пользователю: работа не начата").arg(root));
    }
    // The mask includes the setuid, setgid and sticky bits, so 01700 is also reset to 0700. A root
    // that already has the exact mode is not touched.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const QString why = systemError();
        ::close(fd);
        throw StateError(QStringLiteral("Не удалось закрыть доступ к рабочей папке %1 (%2)").arg(root, why));
    }
    ::close(fd);
}

QString WorkFolder::create(const QString &root)
{
    qint64 micros = Clock::instance()->nowMs() * 1000;
    for (int attempt = 0; attempt < 100000; ++attempt, ++micros) {
        const QString path = root + QLatin1Char('/') + QString::number(micros);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return path;
        // Only a taken name is worth another try: if 5000 exists, 5001 follows. Another error,
        // such as a missing root, would fail for the next name too.
        if (errno != EEXIST)
            throw StateError(QStringLiteral("Не удалось создать рабочую папку %1 (%2)").arg(path, systemError()));
    }
    throw StateError(QStringLiteral("Не удалось создать рабочую папку в %1: все имена заняты").arg(root));
}

void WorkFolder::remove(const QString &path)
{
    if (path.isEmpty())
        return;
    // cleanPath drops a trailing slash, which would otherwise make the system resolve a link given
    // as the path.
    removeAt(AT_FDCWD, QFile::encodeName(QDir::cleanPath(path)));
}
