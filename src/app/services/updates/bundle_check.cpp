/*
 * Takes a downloaded archive to an unpacked bundle checked against a signed list. unpackAndFind()
 * has the registered unpacker fill an emptied folder, checks the links on disk and looks for a
 * bundle with the running program's id. verifySeal() then runs gpgv with the running bundle's
 * keyring, and only after that has checkSums() compare the tree with the list. Each step answers
 * with a Result whose empty reason means success. One folder walk serves both the link check and
 * the sums, and stops at the first entry its visitor rejects.
 */
#include "services/updates/bundle_check.h"

#include "core/child_process.h"
#include "core/loaded_module.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::chrono::seconds kGpgvLimit{60};

BundleCheck::Result failure(const char *reason, const QString &message)
{
    return {QString::fromLatin1(reason), message, {}};
}

QString unpackFailed()
{
    return QStringLiteral("архив не распаковался");
}

// Also the answer when the seal is missing or invalid and when the sums do not match, so these
// cases read the same to the user.
QString otherProgram()
{
    return QStringLiteral("в архиве другое приложение");
}

// A missing, broken or oversized file gives an empty object: reading stops at 1 MiB (1 << 20), and
// JSON cut off there no longer parses.
QJsonObject manifest(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/bundle.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

QString field(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString().trimmed() : QString();
}

// A static inside a function exists from the first call on, so a module's static initialiser can
// register whatever the order of initialisation.
BundleCheck::Unpacker &unpacker()
{
    static BundleCheck::Unpacker registered = nullptr;
    return registered;
}

// Empty when the file cannot be read, which matches no listed sum, as those have 64 digits.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QString normalisedFingerprint(QString text)
{
    return text.remove(QLatin1Char(' ')).toUpper();
}

QString tooBig()
{
    return QStringLiteral("архив после распаковки слишком велик — обновление отброшено");
}

// Calls `visit` for every entry below the folder `fd` (taken over), with its
// path from the root and its own status (links are not followed); false
// when a folder cannot be read or `visit` says stop.
using Visit = std::function<bool(const QByteArray &path, const struct stat &st)>;
// Owns `fd` from the call on: fdopendir() takes it over, and closedir() closes it with the stream.
// A folder is handed to `visit` before its contents, and entries come in the order readdir()
// gives, which is not sorted.
bool walkAt(int fd, const QByteArray &prefix, const Visit &visit, int depth)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    const auto closing = qScopeGuard([dir] { ::closedir(dir); });
    // Stands after the scope guard so this return closes the folder too. The bound also limits
    // descriptors, as one stays open for each level.
    if (depth > 256)
        return false;
    // readdir() returns null both at the end and on an error; only errno tells them apart. It is
    // cleared before each call, as `visit` may have left it set.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st = {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        const QByteArray path = prefix + name;
        if (!visit(path, st))
            return false;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !walkAt(sub, path + '/', visit, depth + 1))
                return false;
        }
        errno = 0;
    }
    return errno == 0;
}

bool walk(const QString &root, const Visit &visit)
{
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && walkAt(fd, {}, visit, 0);
}

QByteArray linkTarget(const QByteArray &path)
{
    QByteArray target(4096, Qt::Uninitialized);
    // readlink() adds no terminator and cuts silently, so a result that fills all 4096 bytes
    // counts as unreadable.
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size())
        return {};
    target.truncate(n);
    return target;
}

// Where the link at `link` (a path below `root`) ends, followed on disk:
// true when at a regular file inside `root`.
bool endsAtFileInside(const QByteArray &root, const QByteArray &link)
{
    // `resolved` holds only real folders below `root`, `pending` the parts still to follow. For
    // lib/a.so -> ../opt/a.so.1: resolved is [lib], ".." empties it, opt is a folder and is added,
    // a.so.1 is a regular file, so the answer is true.
    QList<QByteArray> resolved = link.split('/');
    resolved.removeLast();
    QList<QByteArray> pending = linkTarget(root + '/' + link).split('/');
    if (pending.isEmpty() || pending.first().isEmpty())
        return false; // empty or absolute
    int hops = 0;
    bool atFile = false;
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (atFile)
            return false; // a file used as a folder
        if (part == "..") {
            if (resolved.isEmpty())
                return false;
            resolved.removeLast();
            continue;
        }
        // Since each part of `resolved` is a real folder, lstat() meets no link below `root` on
        // the way and reports on `part` itself.
        const QByteArray path = root + '/' + (resolved + QList<QByteArray>{part}).join('/');
        struct stat st = {};
        if (::lstat(path.constData(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            // Ends circles such as a -> b -> a, which would refill `pending` forever.
            if (++hops > 40)
                return false;
            QList<QByteArray> target = linkTarget(path).split('/');
            if (target.isEmpty() || target.first().isEmpty())
                return false;
            // The target counts from the link's own folder, which `resolved` still names, so its
            // parts go before the rest of the path.
            pending = target + pending;
        } else if (S_ISDIR(st.st_mode)) {
            resolved << part;
        } else if (S_ISREG(st.st_mode)) {
            resolved << part;
            atFile = true;
        } else {
            return false;
        }
    }
    return atFile;
}

} // namespace

namespace BundleCheck {

// A relative path that names nothing above its root.
bool insideRelative(const QString &path)
{
    // Judges the text alone: "a/../b" is refused although it ends inside, while "a..b" passes
    // because only a whole part counts.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

// A link target, from the link's folder, stays inside the root.
bool linkStaysInside(const QString &entryPath, const QString &target)
{
    // Works on text, before the link is on disk. For an entry lib/x, "../bin/y" goes from [lib] to
    // [] to [bin, y] and passes; "../../y" finds the list empty at the second ".." and fails.
    // Links along the way are not seen here; linksEndAtFilesInside() follows them after unpacking.
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else {
            parts << part;
        }
    }
    return true;
}

qint64 Limits::bytesFor(qint64 archiveSize) const
{
    // Dividing first keeps the product from overflowing. With the defaults, a 1 MiB archive may
    // unpack to 20 MiB, one of 100 KiB gets the floor of 16 MiB, and above 107374182 bytes the 2
    // GiB cap holds. `ratio` must not be zero.
    const qint64 scaled = archiveSize > bytes / ratio ? bytes : archiveSize * ratio;
    return std::min(bytes, std::max(floor, scaled));
}

void registerUnpacker(Unpacker unpack)
{
    unpacker() = unpack;
}

bool linksEndAtFilesInside(const QString &root)
{
    const QByteArray base = QFile::encodeName(root);
    return walk(root, [&base](const QByteArray &path, const struct stat &st) {
        return !S_ISLNK(st.st_mode) || endsAtFileInside(base, path);
    });
}

bool removeTree(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    // lstat() looks at the name itself, so a link is unlinked below and its target stays.
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // Ours to open and empty, whatever the archive said.
        if (st.st_uid == ::getuid())
            ::chmod(name.constData(), 0700);
        // The names are collected and the folder closed before the descent, so nothing is deleted
        // from a folder still being read and only one is open at a time.
        QList<QByteArray> children;
        if (DIR *dir = ::opendir(name.constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArray child(entry->d_name);
                if (child != "." && child != "..")
                    children << child;
            }
            ::closedir(dir);
        }
        bool ok = true;
        // The recursive call stands before `&& ok`, so one failure does not stop the remaining
        // children from being removed.
        for (const QByteArray &child : children)
            ok = removeTree(QFile::decodeName(name + '/' + child)) && ok;
        return ::rmdir(name.constData()) == 0 && ok;
    }
    return ::unlink(name.constData()) == 0;
}

Result unpackAndFind(const QString &archive, const QString &staged, const QString &running, const Limits &limits)
{
    if (!removeTree(staged))
        return failure("unpack", QStringLiteral("не удалось очистить папку %1").arg(staged));
    if (::mkdir(QFile::encodeName(staged).constData(), 0700) != 0)
        return failure("unpack", QStringLiteral("не удалось создать папку %1").arg(staged));
    // Without links in its own path: the secure extraction refuses them.
    const QString real = QFileInfo(staged).canonicalFilePath();
    const auto refused = [&staged](const char *reason, const QString &message) {
        removeTree(staged);
        return failure(reason, message);
    };
    QString why;
    // Loading is what registers the unpacker, so unpacker() is asked only afterwards.
    if (!LoadedModule::load("archive", &why))
        return refused("unpack", QStringLiteral("%1: %2").arg(unpackFailed(), why));
    if (!unpacker() || real.isEmpty())
        return refused("unpack", unpackFailed());
    const Unpacked unpacked = unpacker()(archive, real, limits.entries, limits.bytesFor(QFileInfo(archive).size()));
    if (unpacked == Unpacked::TooBig)
        return refused("unpack", tooBig());
    if (unpacked != Unpacked::Done || !linksEndAtFilesInside(real))
        return refused("unpack", unpackFailed());

    QString bundle;
    // Only folders directly below the staging folder are candidates, in name order; the first with
    // a bundle.json wins. A bundle.json at the archive's top level is not found.
    const QFileInfoList tops
        = QDir(real).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo &top : tops) {
        if (QFileInfo(top.absoluteFilePath() + QStringLiteral("/bundle.json")).isFile()) {
            bundle = top.absoluteFilePath();
            break;
        }
    }
    if (bundle.isEmpty())
        return refused("verify", QStringLiteral("в архиве нет приложения"));

    const QString ownId = field(manifest(running), "id");
    const QString newId = field(manifest(bundle), "id");
    // Without the test for an empty id, two bundles that both lack one would count as the same
    // program.
    if (ownId.isEmpty() || ownId != newId)
        return refused("verify", otherProgram());

    // The program, and the tool that will put its own next update in place.
    const QString exe = field(manifest(bundle), "executable");
    // Takes a bare file name in bin: "tools/app" is refused for its slash. lstat() makes a link
    // fail S_ISREG, so the program must be a file itself.
    const auto runnable = [&bundle](const QString &name) {
        struct stat st = {};
        return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..")
            && name != QLatin1String(".")
            && ::lstat(QFile::encodeName(bundle + QStringLiteral("/bin/") + name).constData(), &st) == 0
            && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
    };
    if (!runnable(exe) || !runnable(QStringLiteral("nolva-swap")))
        return refused("verify", QStringLiteral("в архиве нет исполняемого файла"));
    return {{}, {}, bundle};
}

QString signerOf(const QString &bundle)
{
    return normalisedFingerprint(field(manifest(bundle), "signer"));
}

QString versionOf(const QString &bundle)
{
    return field(manifest(bundle), "version");
}

QCoro::Task<Result> verifySeal(QString running, QString bundle)
{
    // Key and keyring come from the running bundle; the new one's own "signer" plays no part here.
    const QString pinned = signerOf(running);
    const QString keyring = running + QStringLiteral("/share/update-keyring.gpg");
    if (pinned.isEmpty() || !QFileInfo(keyring).isFile())
        co_return failure("verify", QStringLiteral("в установленной версии нет ключа для проверки обновлений"));
    const QString sums = bundle + QStringLiteral("/SHA256SUMS");
    const QString signature = bundle + QStringLiteral("/SHA256SUMS.sig");
    if (!QFileInfo(sums).isFile() || !QFileInfo(signature).isFile())
        co_return failure("verify", otherProgram());

    ProcessSpec spec;
    spec.program = QStringLiteral("gpgv");
    spec.arguments
        = {QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--keyring"), keyring, signature, sums};
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    spec.environment = env;
    spec.timeout = kGpgvLimit;
    auto running_ = ChildProcess::run(spec);
    const ProcessOutcome outcome = co_await std::move(running_);
    if (outcome.kind == ProcessOutcome::StartFailed)
        co_return failure("verify", QStringLiteral("нет программы gpgv — подпись обновления проверить нечем"));
    bool valid = false;
    // Success of gpgv only says that some key in the keyring signed, so a VALIDSIG line must also
    // name the pinned one.
    if (outcome.ok()) {
        for (const QByteArray &line : outcome.standardOutput.split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() < 3 || words.at(0) != "[GNUPG:]" || words.at(1) != "VALIDSIG")
                continue;
            // The third word is the fingerprint of the key that signed, the last that of its
            // primary key; accepting either lets a subkey sign for a pinned primary key.
            const QString key = normalisedFingerprint(QString::fromLatin1(words.at(2)));
            const QString primary = normalisedFingerprint(QString::fromLatin1(words.last()));
            if (key == pinned || primary == pinned)
                valid = true;
        }
    }
    if (!valid)
        co_return failure("verify", otherProgram());

    // Only now, because checkSums() takes the list at its word. It reads the listed files in full,
    // so it runs on the thread pool with its own copy of the path.
    QFuture<Result> hashing = QtConcurrent::run([bundle] { return checkSums(bundle); });
    Result checked = co_await hashing;
    co_return checked;
}

Result checkSums(const QString &bundle)
{
    enum class Kind { File, Link, Folder };
    struct Listed
    {
        Kind kind;
        QByteArray sha256;
    };
    QFile file(bundle + QStringLiteral("/SHA256SUMS"));
    if (!file.open(QIODevice::ReadOnly))
        return failure("verify", otherProgram());
    const auto isHex = [](const QByteArray &text) {
        return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c));
               });
    };
    QMap<QByteArray, Listed> listed;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            return failure("verify", otherProgram());
        const QByteArray tag = line.left(space);
        // After the first space, sha256sum puts a second space or a "*" before the name: "<sum>
        // *bin/app" and "<sum>  ./bin/app" both end as "bin/app", the form walk() gives.
        QByteArray path = line.mid(space + 1);
        if (path.startsWith(' ') || path.startsWith('*'))
            path.remove(0, 1);
        if (path.startsWith("./"))
            path.remove(0, 2);
        Listed entry{Kind::File, {}};
        if (isHex(tag))
            entry = {Kind::File, tag.toLower()};
        else if (tag.startsWith("link:") && isHex(tag.mid(5)))
            entry = {Kind::Link, tag.mid(5).toLower()};
        else if (tag == "folder")
            entry = {Kind::Folder, {}};
        else
            return failure("verify", otherProgram());
        while (path.endsWith('/'))
            path.chop(1);
        // A path listed twice is refused: the sum to hold would be unclear, and the count after
        // the walk relies on unique paths.
        if (!insideRelative(QString::fromUtf8(path)) || listed.contains(path))
            return failure("verify", otherProgram());
        listed.insert(path, entry);
    }
    const QByteArray root = QFile::encodeName(bundle) + '/';
    qsizetype seen = 0;
    const bool whole = walk(bundle, [&](const QByteArray &path, const struct stat &st) {
        // The seal cannot list itself, so its two files pass uncounted; a list that names them
        // fails, as `seen` then stays below its size.
        if (path == "SHA256SUMS" || path == "SHA256SUMS.sig")
            return S_ISREG(st.st_mode);
        const auto found = listed.constFind(path);
        if (found == listed.constEnd())
            return false;
        ++seen;
        if (S_ISDIR(st.st_mode))
            return found->kind == Kind::Folder;
        if (S_ISLNK(st.st_mode))
            return found->kind == Kind::Link
                && QCryptographicHash::hash(linkTarget(root + path), QCryptographicHash::Sha256).toHex()
                == found->sha256;
        if (S_ISREG(st.st_mode))
            return found->kind == Kind::File && sha256Of(QFile::decodeName(root + path)) == found->sha256;
        return false;
    });
    // The walk finds entries that are extra or differ, the count those that are missing: 12 listed
    // and 11 met gives a refusal though each one met was right.
    if (!whole || seen != listed.size())
        return failure("verify", otherProgram());
    return {{}, {}, bundle};
}

} // namespace BundleCheck
