#include "core/loaded_module.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

struct Outcome
{
    bool loaded = false;
    QString error;
};

QMutex &guard()
{
    static QMutex mutex;
    return mutex;
}

QHash<QByteArray, Outcome> &outcomes()
{
    static QHash<QByteArray, Outcome> known;
    return known;
}

// The folder of the object this code is linked into: the app library
// (tests, tools) or the program itself, whose modules are in its lib folder
// (bin/ and lib/ of an installed bundle) or where the build puts them.
QString ownFolder()
{
    Dl_info info{};
    link_map *object = nullptr;
    if (dladdr1(reinterpret_cast<const void *>(&LoadedModule::path), &info, reinterpret_cast<void **>(&object),
                RTLD_DL_LINKMAP)
            == 0
        || !object)
        return {};
    if (object->l_name && object->l_name[0])
        return QFileInfo(QString::fromLocal8Bit(object->l_name)).canonicalPath();
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty())
        return {};
    const QDir bin = QFileInfo(program).absoluteDir();
    for (const QString &folder : {QStringLiteral("../lib"), QStringLiteral(NOLVA_PROGRAM_MODULE_DIR)}) {
        const QString candidate = QDir::cleanPath(bin.absoluteFilePath(folder));
        if (!QDir(candidate).entryList({QStringLiteral("libnolva_*.so")}, QDir::Files).isEmpty())
            return candidate;
    }
    return bin.absolutePath();
}

// The user's own group, or root's: no other user has it, as a listed
// member or as the primary group.
bool trustedGroup(gid_t gid)
{
    if (gid == 0)
        return true;
    if (gid != ::getegid())
        return false;
    std::vector<char> buffer(16384);
    passwd user{};
    passwd *me = nullptr;
    if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size(), &me) != 0 || !me)
        return false;
    const QByteArray name(me->pw_name);
    const uid_t uid = me->pw_uid;
    std::vector<char> groupBuffer(65536);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return false;
    QList<QByteArray> listed;
    for (char **member = found->gr_mem; member && *member; ++member)
        listed << QByteArray(*member);
    QList<LoadedModule::Account> accounts;
    ::setpwent();
    passwd other{};
    passwd *next = nullptr;
    while (::getpwent_r(&other, buffer.data(), buffer.size(), &next) == 0 && next)
        accounts.append({next->pw_uid, next->pw_gid});
    ::endpwent();
    return LoadedModule::groupOnlyOurs(gid, name, uid, listed, accounts);
}

// Why someone other than the user or root could change the file or folder
// `st` describes; "" when nobody else can. A folder with the sticky bit
// (/tmp) lets others add names but not replace what is ours.
QString othersMayChange(const struct stat &st, const QString &path)
{
    const bool folder = S_ISDIR(st.st_mode);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return folder ? QStringLiteral("папка %1 принадлежит другому пользователю").arg(path)
                      : QStringLiteral("файл %1 принадлежит другому пользователю").arg(path);
    const bool sticky = folder && (st.st_mode & S_ISVTX);
    if (!sticky && ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !trustedGroup(st.st_gid))))
        return folder ? QStringLiteral("папку %1 могут менять другие пользователи").arg(path)
                      : QStringLiteral("файл %1 могут менять другие пользователи").arg(path);
    return {};
}

struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a file of the program for reading after the checks: every folder
// from / down to it and the file itself (a regular file, not a link) only
// the user or root may change. `path` has a canonical folder. The reason
// when it may not be used.
QString openTrusted(const QString &path, Fd *file)
{
    const QString folder = QFileInfo(path).path();
    for (QString at = folder;; at = QFileInfo(at).path()) {
        struct stat st = {};
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QStringLiteral("нет папки %1").arg(at);
        if (QString reason = othersMayChange(st, at); !reason.isEmpty())
            return reason;
        if (at == QLatin1String("/"))
            break;
    }
    file->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file->fd < 0)
        return errno == ELOOP ? QStringLiteral("%1 — ссылка, а не файл").arg(path)
                              : QStringLiteral("нет файла %1").arg(path);
    struct stat st = {};
    if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("%1 — не обычный файл").arg(path);
    return othersMayChange(st, path);
}

// The path with its folder made canonical (links resolved); "" when the
// folder is not there.
QString canonicalFolderPath(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder + u'/' + info.fileName());
}

// The module's digest as the list beside the modules gives it.
QByteArray listedDigest(const QString &module, QString *why)
{
    const QString list = canonicalFolderPath(LoadedModule::folder() + u'/' + QLatin1String(LoadedModule::sumsFile));
    Fd fd;
    if (list.isEmpty() || !QFileInfo::exists(list)) {
        *why = QStringLiteral("нет списка модулей %1")
                   .arg(LoadedModule::folder() + u'/' + QLatin1String(LoadedModule::sumsFile));
        return {};
    }
    if (QString reason = openTrusted(list, &fd); !reason.isEmpty()) {
        *why = reason;
        return {};
    }
    QFile file;
    if (!file.open(fd.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *why = QStringLiteral("не читается список модулей %1").arg(list);
        return {};
    }
    // "<64 hex digits>  <file name>" per line, as sha256sum writes it.
    const QByteArray name = QFile::encodeName(QFileInfo(module).fileName());
    for (const QByteArray &line : file.read(64 * 1024).split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space != 64)
            continue;
        QByteArray listed = line.mid(space).trimmed();
        if (listed.startsWith('*'))
            listed.remove(0, 1);
        if (listed == name)
            return line.left(64).toLower();
    }
    *why = QStringLiteral("его нет в списке модулей %1").arg(list);
    return {};
}

} // namespace

bool LoadedModule::groupOnlyOurs(gid_t gid, const QByteArray &name, uid_t uid, const QList<QByteArray> &listed,
                                 const QList<Account> &accounts)
{
    for (const QByteArray &member : listed)
        if (member != name)
            return false;
    for (const Account &account : accounts)
        if (account.gid == gid && account.uid != uid)
            return false;
    return true;
}

QString LoadedModule::folder()
{
    static const QString folder = ownFolder();
    return folder;
}

QString LoadedModule::path(const char *name)
{
    return folder() + QStringLiteral("/libnolva_") + QString::fromLatin1(name) + QStringLiteral(".so");
}

bool LoadedModule::inBuildTree()
{
    static const bool build = [] {
        const QString own = QFileInfo(QStringLiteral(NOLVA_BUILD_MODULE_DIR)).canonicalFilePath();
        return !own.isEmpty() && own == folder();
    }();
    return build;
}

QString LoadedModule::buildLiveKitDir()
{
    return QStringLiteral(NOLVA_BUILD_LIVEKIT_DIR);
}

void *LoadedModule::openChecked(const QString &file, const QByteArray &sha256, int flags, QString *why)
{
    const QString real = canonicalFolderPath(file);
    Fd fd;
    QString reason
        = real.isEmpty() ? QStringLiteral("нет папки %1").arg(QFileInfo(file).absolutePath()) : openTrusted(real, &fd);
    if (reason.isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(fd.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                reason = QStringLiteral("не читается файл %1").arg(real);
                break;
            }
            if (n == 0)
                break;
            hash.addData(QByteArrayView(buffer.data(), n));
        }
        const QByteArray digest = hash.result().toHex();
        if (reason.isEmpty() && digest != sha256.toLower())
            reason = QStringLiteral("файл %1 не тот, что ожидался (SHA-256 %2 вместо %3)")
                         .arg(real, QString::fromLatin1(digest), QString::fromLatin1(sha256));
    }
    if (reason.isEmpty()) {
        // Nobody but the user or root can replace it on that path: the
        // file loaded is the one read.
        if (void *handle = dlopen(QFile::encodeName(real).constData(), flags))
            return handle;
        const char *error = dlerror();
        reason = QString::fromLocal8Bit(error ? error : "unknown");
    }
    if (why)
        *why = reason;
    return nullptr;
}

bool LoadedModule::load(const char *name, QString *why)
{
    QMutexLocker lock(&guard());
    auto found = outcomes().constFind(QByteArray(name));
    if (found == outcomes().constEnd()) {
        Outcome outcome;
        const QString file = path(name);
        if (!QFileInfo::exists(file)) {
            outcome.error = QStringLiteral("нет файла %1").arg(file);
        } else if (const QByteArray digest = listedDigest(file, &outcome.error); !digest.isEmpty()) {
            // Kept loaded for the life of the process: its registrations stay valid.
            outcome.loaded = openChecked(file, digest, RTLD_NOW | RTLD_LOCAL, &outcome.error) != nullptr;
        }
        found = outcomes().insert(QByteArray(name), outcome);
    }
    if (!found->loaded && why)
        *why = QStringLiteral("не загрузился модуль программы %1: %2").arg(QString::fromLatin1(name), found->error);
    return found->loaded;
}
