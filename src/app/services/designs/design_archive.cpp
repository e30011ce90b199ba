// The zip code of designs, in the archive module: registered with
// DesignFiles as the module loads.
#include "services/designs/design_files.h"

#include "core/folder_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// libarchive hands over each piece of the finished zip here; `data` is the QByteArray given to
// archive_write_open2. The full length is returned because a smaller count would mean that part of
// the piece is still to be written.
la_ssize_t appendTo(struct archive *, void *data, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(data)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

QString archiveReason(struct archive *a)
{
    // Null when the archive has no error recorded.
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("неизвестная ошибка");
}

// Closes its descriptor on each way out of a scope; -1 stands for none, so a failed open may be
// stored as it is. A copy would close the same descriptor twice.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The relative paths of the regular files below the folder open as dirFd,
// sorted; hidden names, links and special files are left out.
void collect(int dirFd, const QString &prefix, QStringList *files)
{
    // Ownership of dirFd passes to the DIR, and closedir ends it; only when this call fails must
    // the descriptor be closed by hand. Either way the caller must not close it.
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    QStringList names;
    while (const dirent *e = ::readdir(dir)) {
        // The dot test also drops "." and "..", without which the recursion would not end.
        const QString name = QFile::decodeName(e->d_name);
        if (!name.startsWith(u'.'))
            names << name;
    }
    // readdir gives no fixed order. Sorting is per folder, not over full paths: "a/x" comes before
    // "a.txt", because the names compared are "a" and "a.txt".
    names.sort();
    for (const QString &name : names) {
        const QByteArray raw = QFile::encodeName(name);
        struct stat st = {};
        // A link is reported as a link here, so it matches neither branch below. An entry that has
        // vanished since readdir is skipped.
        if (::fstatat(::dirfd(dir), raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        if (S_ISREG(st.st_mode)) {
            files->append(relative);
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW repeats the link test, as the folder may have been swapped for a link
            // since fstatat.
            const int sub = ::openat(::dirfd(dir), raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                collect(sub, relative, files);
        }
    }
    ::closedir(dir);
}

// The bytes of a regular file reached without following a link at its end.
bool readRegular(const QString &path, QByteArray *bytes)
{
    Fd f;
    f.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0)
        return false;
    struct stat st = {};
    // Asked of the open descriptor, so the answer concerns the very file that is read below.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    bytes->clear();
    // The size is only a hint for the allocation; the loop reads to the end of the file even if it
    // has grown or shrunk.
    bytes->reserve(qsizetype(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes->append(buffer, qsizetype(n));
    }
}

// The entry name as plain segments; empty when it must be skipped.
QString cleanName(QString name)
{
    // Backslashes become separators first, so that "a\..\b" splits into parts and meets the ".."
    // test. "./css//main.css" comes out as "css/main.css".
    name.replace(u'\\', u'/');
    if (name.startsWith(u'/'))
        return {};
    QStringList parts;
    for (const QString &part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Refused rather than resolved, even where the result would stay inside, as in "a/../b".
        if (part == QLatin1String(".."))
            return {};
        parts << part;
    }
    return parts.join(u'/');
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        // write may take less than asked: of 65536 bytes it may accept 40000, and the next round
        // offers the other 25536.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

DesignFiles::Packed packFolder(const QString &folder)
{
    DesignFiles::Packed out;
    QStringList files;
    // A folder that is itself a link fails here too and gets the same message as an absent one.
    const int root = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        out.error = QStringLiteral("Не удалось упаковать макет: нет папки %1").arg(folder);
        return out;
    }
    collect(root, QString(), &files);

    // Declared after `out`, so it is destroyed first: its write callback holds a pointer to
    // out.bytes.
    std::unique_ptr<struct archive, int (*)(struct archive *)> zip(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(zip.get());
    // 1 turns off the padding of the last block, so the bytes end where the zip ends.
    archive_write_set_bytes_in_last_block(zip.get(), 1);
    if (archive_write_open2(zip.get(), &out.bytes, nullptr, appendTo, nullptr, nullptr) != ARCHIVE_OK) {
        out.error = QStringLiteral("Не удалось упаковать макет: %1").arg(archiveReason(zip.get()));
        out.bytes.clear();
        return out;
    }
    // One entry object serves all files; clearing it in each round keeps attributes of the
    // previous file out of the next.
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry *)> entry(archive_entry_new(),
                                                                                  archive_entry_free);
    for (const QString &relative : files) {
        QByteArray bytes;
        // A file that turned into a link or vanished meanwhile is left out.
        if (!readRegular(folder + u'/' + relative, &bytes))
            continue;
        archive_entry_clear(entry.get());
        archive_entry_set_pathname_utf8(entry.get(), relative.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // Taken from the bytes read, not from an earlier stat, so the header agrees with the data
        // that follows.
        archive_entry_set_size(entry.get(), bytes.size());
        // Anything but ARCHIVE_OK, a warning included, ends the packing. An empty file gets a
        // header and no data call.
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK
            || (bytes.size() > 0 && archive_write_data(zip.get(), bytes.constData(), size_t(bytes.size())) < 0)) {
            out.error = QStringLiteral("Не удалось упаковать %1: %2").arg(relative, archiveReason(zip.get()));
            out.bytes.clear();
            return out;
        }
    }
    // Closing writes the zip's central directory, so the archive is complete only once this
    // succeeds.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) {
        out.error = QStringLiteral("Не удалось упаковать макет: %1").arg(archiveReason(zip.get()));
        out.bytes.clear();
    }
    return out;
}

// What one unpack made, so that a refused one leaves nothing behind: its
// files, and its folders deepest last.
struct Written
{
    QStringList files;
    QStringList folders;

    // Makes the folder and those above it up to `base` (which exists),
    // noting the ones it made.
    bool makeFolder(const QString &base, const QString &relative)
    {
        // An empty start for "/" makes the first path "/a" and not "//a".
        QString at = base == QLatin1String("/") ? QString() : base;
        for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
            at += u'/' + part;
            if (::mkdir(QFile::encodeName(at).constData(), 0755) == 0)
                folders << at;
            else if (errno != EEXIST)
                return false;
        }
        // EEXIST may also come from a plain file of that name, so the last part is tested here.
        return QFileInfo(at).isDir();
    }

    void remove() const
    {
        // Files go first, since rmdir takes only empty folders; the reverse order then reaches
        // "css/img" before "css". A folder that still holds something else stays.
        for (const QString &file : files)
            ::unlink(QFile::encodeName(file).constData());
        for (auto it = folders.crbegin(); it != folders.crend(); ++it)
            ::rmdir(QFile::encodeName(*it).constData());
    }
};

DesignFiles::Unpacked unpackFiles(const QByteArray &bytes, const QString &base, Written *written);

DesignFiles::Unpacked unpackInto(const QByteArray &bytes, const QString &folder)
{
    Written written;
    // Absolute, so that every `parent` found below is a prefix of it. With only "/srv" present,
    // "/srv/a/b" gives parent "/srv" and the rest "/a/b" to make.
    const QString base = QDir(folder).absolutePath();
    QString parent = base;
    // The folders above the target that are not there yet count as made.
    while (!QFileInfo::exists(parent) && parent != QLatin1String("/"))
        parent = QFileInfo(parent).path();
    DesignFiles::Unpacked out;
    if (!written.makeFolder(parent, base.mid(parent.size()))) {
        written.remove();
        out.error = QStringLiteral("Не удалось создать папку %1").arg(folder);
        return out;
    }
    out = unpackFiles(bytes, base, &written);
    // A non-empty error is the sole sign of a refused archive; skipped entries do not set it.
    if (!out.error.isEmpty()) {
        written.remove();
        out.files = 0;
    }
    return out;
}

DesignFiles::Unpacked unpackFiles(const QByteArray &bytes, const QString &base, Written *written)
{
    DesignFiles::Unpacked out;
    std::unique_ptr<struct archive, int (*)(struct archive *)> zip(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(zip.get());
    if (archive_read_open_memory(zip.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        out.error = QStringLiteral("Архив макета не читается: %1").arg(archiveReason(zip.get()));
        return out;
    }
    int entries = 0;
    // Counts the bytes really unpacked, over all files together, not the sizes the headers state.
    qint64 total = 0;
    QSet<QString> checked;
    struct archive_entry *entry = nullptr;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const int r = archive_read_next_header(zip.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Warnings pass, as the entry is still usable; only failed and fatal results stop the
        // unpacking.
        if (r < ARCHIVE_WARN) {
            out.error = QStringLiteral("Архив макета не читается: %1").arg(archiveReason(zip.get()));
            return out;
        }
        // Every header counts, also folders and entries skipped below.
        if (++entries > DesignFiles::maxEntries) {
            out.error
                = QStringLiteral("В архиве макета больше %1 файлов — он не распакован").arg(DesignFiles::maxEntries);
            return out;
        }
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const char *raw = archive_entry_pathname(entry);
        // Without a UTF-8 name the raw one is decoded; with neither, the name is empty and the
        // entry is skipped.
        const QString name = cleanName(utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(raw ? raw : ""));
        const auto type = archive_entry_filetype(entry);
        if (name.isEmpty() || (type != AE_IFREG && type != AE_IFDIR))
            continue;
        // Folders are checked once: each part on the way resolves inside.
        const qsizetype slash = type == AE_IFDIR ? name.size() : name.lastIndexOf(u'/');
        // "css/main.css" gives 3 and the parent "css"; "index.html" gives -1 and goes straight
        // into the base. A folder entry is its own parent to make.
        if (slash > 0) {
            const QString parent = name.left(slash);
            if (!checked.contains(parent)) {
                // The first test comes before makeFolder so that no folder is made through a link
                // leading out; the second looks again once all the parts exist. A refused parent
                // is not remembered, so later entries below it are tested anew.
                if (FolderLinks::linkOut(base, parent) || !written->makeFolder(base, parent)
                    || FolderLinks::linkOut(base, parent))
                    continue;
                checked.insert(parent);
            }
        }
        if (type == AE_IFDIR)
            continue;
        const QString target = base + u'/' + name;
        // A file in its place goes first (it may be a hard link to one
        // outside); a folder stays and the entry is skipped.
        const QByteArray path = QFile::encodeName(target);
        ::unlink(path.constData());
        Fd f;
        // O_EXCL fails if anything still bears the name, such as a folder unlink could not remove.
        // A name repeated in the archive replaces the earlier file.
        f.fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f.fd < 0)
            continue;
        // Noted before any data is written, so a half-written file is removed as well when the
        // unpacking fails.
        written->files << target;
        for (;;) {
            const la_ssize_t n = archive_read_data(zip.get(), buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                out.error = QStringLiteral("Архив макета не читается: %1").arg(archiveReason(zip.get()));
                return out;
            }
            total += n;
            // Tested before the write, so the chunk that passes the limit does not reach the disk.
            if (total > DesignFiles::maxBytes) {
                out.error = QStringLiteral("Архив макета больше 1 ГБ после распаковки — он не распакован");
                return out;
            }
            if (!writeAll(f.fd, buffer.data(), qsizetype(n))) {
                out.error = QStringLiteral("Не удалось записать %1").arg(target);
                return out;
            }
        }
        ++out.files;
    }
    return out;
}

// The initializer runs the registration; the comma drops its result and leaves `true` to store.
// Pack comes first in the pair, then unpack.
[[maybe_unused]] const bool registered = (DesignFiles::registerArchiver({&packFolder, &unpackInto}), true);

} // namespace
