// The design zip of the documents, written in the archive module:
// registered with DesignZip as the module loads.
#include "services/documents/design_zip.h"

#include "core/state_error.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libarchive hands over each finished block here. Returning the full length tells it that the
// whole block was taken.
la_ssize_t appendTo(struct archive *, void *data, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(data)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

// The reason is copied out before the archive is freed, because the error string belongs to the
// archive. Callers must free their entry first, and must not touch zip afterwards.
[[noreturn]] void fail(struct archive *zip, const QString &what)
{
    const QString reason = QString::fromLocal8Bit(archive_error_string(zip));
    archive_write_free(zip);
    throw StateError(QStringLiteral("Не удалось упаковать макет: %1 (%2)").arg(what, reason));
}

// ok tells an empty file from an unreadable one, as both return no bytes. The type is checked on
// the open descriptor, so a name swapped since collect() saw it cannot slip in a link or a
// directory.
QByteArray readRegular(const QString &path, bool *ok)
{
    *ok = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st = {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QFile file;
        // Once this open succeeds, the QFile closes the descriptor; when it fails, the descriptor
        // is closed by hand below.
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            bytes = file.readAll();
            *ok = file.error() == QFileDevice::NoError;
            return bytes;
        }
    }
    ::close(fd);
    return {};
}

// Adds paths relative to root, depth first. A directory that cannot be opened adds nothing and
// raises no error.
void collect(const QString &root, const QString &relative, QStringList *files)
{
    const QString path = relative.isEmpty() ? root : root + u'/' + relative;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the stream owns the descriptor and closedir() closes it, which happens before the
    // recursion, so deep trees do not pile up open directories.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    QStringList names;
    while (dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!name.startsWith(u'.'))
            names << name;
    }
    ::closedir(dir);
    // readdir() gives no fixed order; sorting makes the order of the zip's entries repeatable.
    names.sort();
    for (const QString &name : names) {
        const QString child = relative.isEmpty() ? name : relative + u'/' + name;
        struct stat st = {};
        // lstat() does not follow links, so a link is neither a directory nor a regular file here
        // and is left out.
        if (::lstat(QFile::encodeName(root + u'/' + child).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            collect(root, child, files);
        else if (S_ISREG(st.st_mode))
            files->append(child);
    }
}

QByteArray packFolder(const QString &folder)
{
    QStringList files;
    collect(folder, QString(), &files);
    QByteArray out;
    struct archive *zip = archive_write_new();
    if (archive_write_set_format_zip(zip) != ARCHIVE_OK)
        fail(zip, folder);
    if (archive_write_open(zip, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK)
        fail(zip, folder);
    for (const QString &relative : std::as_const(files)) {
        bool ok = false;
        const QByteArray bytes = readRegular(folder + u'/' + relative, &ok);
        // A file that vanished or became unreadable since the listing is skipped, and the rest is
        // still packed.
        if (!ok)
            continue;
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, relative.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size comes from the bytes in hand, not from the earlier listing, so header and data
        // agree even if the file has grown meanwhile.
        archive_entry_set_size(entry, bytes.size());
        if (archive_write_header(zip, entry) != ARCHIVE_OK
            || archive_write_data(zip, bytes.constData(), size_t(bytes.size())) < 0) {
            archive_entry_free(entry);
            fail(zip, relative);
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory through appendTo(), so out is complete only after
    // this call.
    if (archive_write_close(zip) != ARCHIVE_OK)
        fail(zip, folder);
    archive_write_free(zip);
    return out;
}

// The initialiser runs as the module is loaded; the comma expression calls registerPacker() and
// leaves true as the value.
[[maybe_unused]] const bool registered = (DesignZip::registerPacker(&packFolder), true);

} // namespace
