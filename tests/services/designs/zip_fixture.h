/*
 * Builds a zip in memory from a list of entries and turns zip bytes back into a map of path to
 * content, with no file on disk. make() hands each entry to libarchive, whose output comes back
 * through the append() callback into one byte array. read() goes the other way and marks whatever
 * is not a regular file, so a test can compare a whole archive with one expected map. Names are
 * passed on as given, which lets a test plant any path.
 */
#pragma once
// Zip archives for the design tests, written and read with libarchive
// directly: hostile entries (any name, links, many entries, huge content)
// and the entries of an archive the program made.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

namespace zip_fixture {

struct Entry
{
    // The kind decides which fields count: a Dir uses the name alone, a Link the name and
    // linkTarget, a File the content or zeros.
    enum Kind { File, Dir, Link };
    Entry() = default;
    Entry(QString n, QByteArray c = {}, Kind k = File, QString target = {}, qint64 z = 0)
        : name(std::move(n)), content(std::move(c)), kind(k), linkTarget(std::move(target)), zeros(z)
    {}
    QString name;
    QByteArray content;
    Kind kind = File;
    QString linkTarget;
    qint64 zeros = 0; // File: this many zero bytes instead of content
};

// Write callback of libarchive; data is the byte array that make() passed to archive_write_open2.
// Returning the full length reports the whole block as taken.
inline la_ssize_t append(struct archive *, void *data, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(data)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

inline QByteArray make(const QList<Entry> &entries)
{
    QByteArray out;
    struct archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    // With 1 the last block is not padded, so the bytes end where the zip ends.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open2(a, &out, nullptr, append, nullptr, nullptr);
    // One block of 1 MiB is written again and again, so a huge entry costs no matching input
    // buffer.
    const QByteArray zeros(1 << 20, '\0');
    for (const Entry &e : entries) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        if (e.kind == Entry::Dir) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == Entry::Link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size has to be known before the header is written, and a positive zeros wins
            // over content.
            archive_entry_set_size(entry, e.zeros > 0 ? e.zeros : e.content.size());
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::File) {
            if (e.zeros > 0) {
                // For 2.5 MiB this writes 1 MiB, 1 MiB and 0.5 MiB; left then drops below zero and
                // the loop ends.
                for (qint64 left = e.zeros; left > 0; left -= zeros.size())
                    archive_write_data(a, zeros.constData(), size_t(qMin<qint64>(left, zeros.size())));
            } else if (!e.content.isEmpty()) {
                archive_write_data(a, e.content.constData(), size_t(e.content.size()));
            }
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's directory through append(), so out is complete only after this
    // call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Path -> content of every regular file; "!" + path for any other entry.
inline QMap<QString, QByteArray> read(const QByteArray &bytes)
{
    QMap<QString, QByteArray> out;
    struct archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        archive_read_free(a);
        // This key sets bytes that cannot be opened apart from an archive without entries, which
        // gives an empty map.
        out.insert(QStringLiteral("!unreadable"), {});
        return out;
    }
    struct archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname(entry));
        if (archive_entry_filetype(entry) != AE_IFREG) {
            out.insert(u'!' + name, {});
            continue;
        }
        QByteArray content;
        char buffer[8192];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            content.append(buffer, qsizetype(n));
        // When a path occurs twice, the later content replaces the earlier one.
        out.insert(name, content);
    }
    archive_read_free(a);
    return out;
}

} // namespace zip_fixture
