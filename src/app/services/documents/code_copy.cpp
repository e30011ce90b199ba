/*
 * Copies a project's source files into a folder for an agent and guesses whether a folder holds
 * code. Both walks use an explicit stack and one listing helper that reports links and special
 * files as neither folder nor file, so they are passed over. The copy opens a file first, checks
 * its size against the limits and only then makes parent folders and writes. Problems with single
 * files are counted or passed over and do not stop the walk. The asynchronous forms run the same
 * work on a pool thread.
 */
#include "services/documents/code_copy.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QSet<QString> &toolFolders()
{
    // Names match exactly, case included: "build" is left out, "Build" is walked. The set is built
    // once, and C++ makes that initialisation safe for concurrent pool threads.
    static const QSet<QString> names
        = {QStringLiteral(".git"),        QStringLiteral(".svn"),         QStringLiteral(".hg"),
           QStringLiteral(".nolva"),      QStringLiteral(".idea"),        QStringLiteral(".vscode"),
           QStringLiteral(".dart_tool"),  QStringLiteral("node_modules"), QStringLiteral("build"),
           QStringLiteral("dist"),        QStringLiteral("out"),          QStringLiteral("target"),
           QStringLiteral("__pycache__"), QStringLiteral(".venv"),        QStringLiteral("venv"),
           QStringLiteral("Pods"),        QStringLiteral(".gradle"),      QStringLiteral(".next")};
    return names;
}

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts no extension: ".env" and "Makefile" give an empty string, "a.tar.GZ"
    // gives ".gz".
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

struct Entry
{
    QByteArray name;
    bool dir = false;
    bool file = false;
};

// The folder's own entries, links and special files marked as neither.
bool listFolder(const QByteArray &path, QList<Entry> *entries)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    // On success the stream owns the descriptor and closedir closes it; only on failure must it be
    // closed here.
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (dirent *e = ::readdir(dir)) {
        Entry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..")
            continue;
        unsigned char type = e->d_type;
        // Some file systems do not report a type, so it is looked up. Whatever is neither folder
        // nor regular file becomes DT_LNK, which simply leaves both flags false.
        if (type == DT_UNKNOWN) {
            struct stat st = {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        entry.dir = type == DT_DIR;
        entry.file = type == DT_REG;
        entries->append(entry);
    }
    ::closedir(dir);
    return true;
}

// Opens a regular file without following a link (nor waiting on a pipe
// put in its place); its size in *size. -1 for anything else, with
// *unreadable set when it is a regular file that could not be opened.
int openRegular(const QByteArray &from, qint64 *size, bool *unreadable)
{
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        // Tells a regular file without read permission, which the caller counts as skipped, from a
        // link or a vanished name, which it does not count.
        struct stat st = {};
        *unreadable = ::lstat(from.constData(), &st) == 0 && S_ISREG(st.st_mode);
        return -1;
    }
    struct stat st = {};
    // Checks the opened descriptor, not the name, so the type and size belong to the very file
    // that will be read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return -1;
    }
    *size = st.st_size;
    return in;
}

bool writeAll(int out, const char *bytes, ssize_t n)
{
    ssize_t done = 0;
    while (done < n) {
        // A write may take only part: of 65536 bytes 40000 may go through, and the next turn sends
        // the remaining 25536 from that offset.
        const ssize_t w = ::write(out, bytes + done, size_t(n - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

// Copies the open file `in` of `size` bytes into a new file `to`; false
// on any failure (the half-written copy is removed). The kernel copies
// what it can by itself; what it leaves is read and written here.
bool copyFile(int in, qint64 size, const QByteArray &to)
{
    // O_EXCL makes an existing target a failure, not an overwrite. It also means that the unlink
    // below can only concern a file created by this call.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    bool ok = true;
    qint64 copied = 0;
    while (copied < size) {
        // Null offsets make the kernel advance both file positions. If it stops after 60000 of
        // 100000 bytes, the read loop continues at byte 60000 with no seek.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(size - copied), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // not supported here, or the file got shorter: read on
        copied += n;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file and the only good way out; after a complete kernel copy
            // the first read normally gives it at once. A negative result is a read error.
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer, n)) {
            ok = false;
            break;
        }
    }
    // Some file systems report a failed write only on close, so its result decides too.
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(to.constData());
    return ok;
}

bool makeParents(const QString &target, const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    if (slash < 0)
        return true;
    QString path = target;
    // For "a/b/c.txt" this makes target/a and then target/a/b. The target itself must already
    // exist, since mkdir creates one level at a time.
    for (const QString &segment : relative.left(slash).split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + segment;
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST)
            return false;
        // An existing name is accepted only if it is a real folder; lstat shows a link as a link,
        // so one in the way makes the call fail.
        struct stat st = {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// The chosen folder without trailing separators, resolved once when it is
// itself a link (or lies below one); everything under it is walked
// without following links.
QString chosenRoot(const QString &given)
{
    QString root = given;
    // The size test keeps "/" from becoming empty.
    while (root.size() > 1 && (root.endsWith(u'/') || root.endsWith(u'\\')))
        root.chop(1);
    const QString resolved = QFileInfo(root).canonicalFilePath();
    // The resolved path is empty when the folder does not exist; the given path is then kept and
    // the later listing or lstat fails on it.
    return resolved.isEmpty() ? root : resolved;
}

} // namespace

bool CodeCopies::skippedFolder(const QString &name)
{
    // The extra name applies to copying only: looksLikeCodeNow tests the tool folders directly.
    return toolFolders().contains(name) || name == QLatin1String("nolva-out");
}

bool CodeCopies::binaryName(const QString &name)
{
    static const QSet<QString> binary
        = {".png", ".jpg",    ".jpeg", ".gif",    ".webp",    ".ico", ".icns", ".bmp",   ".tiff",  ".psd",
           ".ai",  ".sketch", ".fig",  ".mp3",    ".mp4",     ".mov", ".avi",  ".wav",   ".ogg",   ".webm",
           ".zip", ".tar",    ".gz",   ".tgz",    ".rar",     ".7z",  ".jar",  ".war",   ".class", ".so",
           ".dll", ".dylib",  ".exe",  ".bin",    ".o",       ".a",   ".woff", ".woff2", ".ttf",   ".otf",
           ".eot", ".pdf",    ".db",   ".sqlite", ".sqlite3", ".pyc", ".apk",  ".ipa",   ".dmg",   ".iso"};
    return binary.contains(extensionOf(name));
}

CodeCopy CodeCopies::copyForAgentNow(const QString &given, const QString &target, const CodeCopyLimits &limits)
{
    const QString source = chosenRoot(given);
    CodeCopy copy;
    // Empty at first, so it differs even from the empty parent of files directly in the source,
    // and the first file always goes through makeParents.
    std::optional<QString> madeParent;
    QStringList stack{source};
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        QList<Entry> entries;
        // A folder that cannot be listed is left out without being counted, the root included: the
        // result is then all zeros.
        if (!listFolder(QFile::encodeName(folder), &entries))
            continue;
        for (const Entry &entry : entries) {
            const QString name = QFile::decodeName(entry.name);
            const QString path = folder + u'/' + name;
            if (entry.dir) {
                if (!skippedFolder(name))
                    stack << path;
                continue;
            }
            if (!entry.file)
                continue;
            if (name == QLatin1String(".DS_Store") || binaryName(name)) {
                ++copy.skipped;
                continue;
            }
            qint64 size = 0;
            bool unreadable = false;
            // When the sizeFails hook fires, unreadable stays false, so the file is passed over
            // without raising skipped.
            const int in = limits.sizeFails && limits.sizeFails(path)
                ? -1
                : openRegular(QFile::encodeName(path), &size, &unreadable);
            if (in < 0) {
                copy.skipped += unreadable ? 1 : 0;
                continue;
            }
            // Closes the source on every way out of this turn, including the continues below.
            const auto closeIn = qScopeGuard([in] { ::close(in); });
            // A file over a limit is skipped but the walk goes on: with a total of 100 and 90
            // copied, 20 bytes are refused, yet a later file of 5 still fits. Reaching a byte
            // limit exactly is allowed.
            if (size > limits.fileBytes || size + copy.bytes > limits.totalBytes || copy.files >= limits.files) {
                ++copy.skipped;
                continue;
            }
            QString relative = path.mid(source.size());
            // From "/p/a/b.txt" below "/p" this leaves "a/b.txt"; a leading separator would not
            // belong in the relative path.
            while (relative.startsWith(u'/') || relative.startsWith(u'\\'))
                relative.remove(0, 1);
            // A folder's files come one after another: its parents are made once.
            const QString parent = folder.mid(source.size());
            if ((limits.copyFails && limits.copyFails(path))
                || (parent != madeParent && !makeParents(target, relative))) {
                ++copy.skipped;
                continue;
            }
            // Remembered only after success, so after a failure the next file of the folder tries
            // to make the parents again.
            madeParent = parent;
            if (!copyFile(in, size, QFile::encodeName(target + u'/' + relative))) {
                ++copy.skipped;
                continue;
            }
            // Only finished copies use up the limits; a failed one costs neither a file nor its
            // bytes.
            ++copy.files;
            copy.bytes += size;
        }
    }
    return copy;
}

QCoro::Task<CodeCopy> CodeCopies::copyForAgent(QString source, QString target, CodeCopyLimits limits)
{
    // Everything is captured by value because the job runs on another thread. The hooks in limits
    // are called there too.
    QFuture<CodeCopy> job
        = QtConcurrent::run([source, target, limits] { return copyForAgentNow(source, target, limits); });
    const CodeCopy copy = co_await std::move(job);
    co_return copy;
}

bool CodeCopies::looksLikeCodeNow(const QString &folder)
{
    static const QSet<QString> manifests
        = {"package.json", "pubspec.yaml",  "pyproject.toml", "requirements.txt", "setup.py",           "go.mod",
           "Cargo.toml",   "pom.xml",       "build.gradle",   "build.gradle.kts", "composer.json",      "Gemfile",
           "mix.exs",      "Package.swift", "manage.py",      "Dockerfile",       "docker-compose.yml", "Makefile"};
    static const QSet<QString> sources
        = {".dart", ".py",    ".js", ".jsx", ".ts",  ".tsx",   ".vue", ".svelte", ".go",   ".rs",  ".java",
           ".kt",   ".kts",   ".cs", ".php", ".rb",  ".swift", ".m",   ".c",      ".cc",   ".cpp", ".h",
           ".hpp",  ".scala", ".ex", ".exs", ".sql", ".html",  ".css", ".scss",   ".sass", ".less"};
    if (folder.isEmpty())
        return false;
    const QString root = chosenRoot(folder);
    struct stat st = {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Counts across the whole walk, so three source files in three different folders are enough.
    int count = 0;
    QList<std::pair<QString, int>> stack{{root, 0}};
    while (!stack.isEmpty()) {
        const auto [path, depth] = stack.takeLast();
        QList<Entry> entries;
        if (!listFolder(QFile::encodeName(path), &entries))
            continue;
        for (const Entry &entry : entries) {
            const QString entryName = QFile::decodeName(entry.name);
            // Hidden files and folders are ignored, with ".github" as the one exception.
            if (entryName.startsWith(u'.') && entryName != QLatin1String(".github"))
                continue;
            if (entry.file) {
                // A manifest decides at once, but only directly in the chosen folder; in a
                // subfolder "package.json" means nothing here.
                if (depth == 0
                    && (manifests.contains(entryName) || entryName.endsWith(QLatin1String(".csproj"))
                        || entryName.endsWith(QLatin1String(".sln"))))
                    return true;
                if (sources.contains(extensionOf(entryName)) && ++count >= 3)
                    return true;
            } else if (entry.dir && depth < 2 && !toolFolders().contains(entryName)) {
                // Folders are entered down to depth 2: "a/b/x.py" is counted, "a/b/c/x.py" is not
                // reached. This bounds the depth of the walk, not the number of entries.
                stack.append({path + u'/' + entryName, depth + 1});
            }
        }
    }
    return false;
}

QCoro::Task<bool> CodeCopies::looksLikeCode(QString folder)
{
    QFuture<bool> job = QtConcurrent::run([folder] { return looksLikeCodeNow(folder); });
    const bool answer = co_await std::move(job);
    co_return answer;
}
