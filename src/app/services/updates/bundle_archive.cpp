// The update archives (zip, tar with any filter) unpacked in the archive
// module: registered with BundleCheck as the module loads.
#include "services/updates/bundle_check.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <sys/stat.h>

namespace {

using BundleCheck::Unpacked;

// Deleter for the unique_ptr below; archive_read_free() also closes the archive, so each early
// return in unpack() releases the file.
struct ReadCloser
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteCloser
{
    void operator()(archive *a) const { archive_write_free(a); }
};

// A name the seal can list on one line.
bool plainName(const QString &path)
{
    // A line break in a name would split its line in SHA256SUMS: 0x0A is below 0x20 and is
    // refused, while a space (0x20) passes.
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// Checks each header, rewrites its path and mode, then copies its data to disk. A refusal returns
// at once and leaves the entries written so far; unpackAndFind() removes them.
Unpacked unpack(const QString &archivePath, const QString &staged, qint64 entryLimit, qint64 byteLimit)
{
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_all(in.get());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // ARCHIVE_EXTRACT_PERM is not among the options, so the process's umask still applies to the
    // modes set below.
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                       | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QByteArray name = QFile::encodeName(archivePath);
    if (archive_read_open_filename(in.get(), name.constData(), 1 << 16) != ARCHIVE_OK)
        return Unpacked::Refused;
    const QByteArray root = QFile::encodeName(staged);
    qint64 entries = 0;
    qint64 written = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return Unpacked::Refused;
        // Folders and links count as well: with a limit of 20000 the 20001st header stops the run.
        if (++entries > entryLimit)
            return Unpacked::TooBig;
        const char *raw = archive_entry_pathname(entry);
        const QString path = raw ? QString::fromUtf8(raw) : QString();
        if (!BundleCheck::insideRelative(path) || !plainName(path) || archive_entry_hardlink(entry))
            return Unpacked::Refused;
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!BundleCheck::linkStaysInside(path, target ? QString::fromUtf8(target) : QString()))
                return Unpacked::Refused;
        } else if (type == AE_IFREG) {
            // Said too big in its header: stopped before a byte of it.
            if (archive_entry_size(entry) > byteLimit - written)
                return Unpacked::TooBig;
            // Any execute bit gives 0755: 0510 & 0111 is 0110, so 0755; 0600 gives 0644. Setuid,
            // setgid and sticky bits go.
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
        } else if (type == AE_IFDIR) {
            // Readable and emptiable by its owner, whatever the archive says.
            archive_entry_set_perm(entry, 0755);
        } else {
            return Unpacked::Refused; // no device nodes, fifos or sockets
        }
        // The path becomes absolute below `root`; left relative, it would land in the process's
        // current folder.
        const QByteArray full = root + '/' + QFile::encodeName(path);
        archive_entry_set_pathname(entry, full.constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return Unpacked::Refused;
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void *buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int d = archive_read_data_block(in.get(), &buffer, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d != ARCHIVE_OK)
                    return Unpacked::Refused;
                // Counts the bytes that really come out, since a header may state a smaller size
                // than the data has.
                written += qint64(size);
                if (written > byteLimit)
                    return Unpacked::TooBig;
                if (archive_write_data_block(out.get(), buffer, size, offset) != ARCHIVE_OK)
                    return Unpacked::Refused;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return Unpacked::Refused;
    }
    // Closing applies what libarchive put off, such as folder times, so its failure counts too. An
    // archive without entries is refused.
    if (entries == 0 || archive_write_close(out.get()) != ARCHIVE_OK)
        return Unpacked::Refused;
    return Unpacked::Done;
}

// The comma expression runs the registration while static objects are initialised, which is when
// the module loads; the value itself is not used.
[[maybe_unused]] const bool registered = (BundleCheck::registerUnpacker(&unpack), true);

} // namespace
