#include "support/frp_release.h"

#include "core/app_settings.h"
#include "support/await.h"
#include "support/stand_in_service.h"

#include <QCryptographicHash>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace {

// The size has to be set before the header is written: a tar header carries it, and libarchive
// takes no more data for the entry than it declares.
void addFile(archive *a, const QString &path, const QByteArray &bytes, int mode)
{
    archive_entry *entry = archive_entry_new();
    const QByteArray name = path.toUtf8();
    archive_entry_set_pathname(entry, name.constData());
    archive_entry_set_size(entry, bytes.size());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, mode);
    archive_write_header(a, entry);
    archive_write_data(a, bytes.constData(), size_t(bytes.size()));
    archive_entry_free(entry);
}

void addFolder(archive *a, const QString &path)
{
    archive_entry *entry = archive_entry_new();
    const QByteArray name = path.toUtf8();
    archive_entry_set_pathname(entry, name.constData());
    archive_entry_set_filetype(entry, AE_IFDIR);
    archive_entry_set_perm(entry, 0755);
    archive_write_header(a, entry);
    archive_entry_free(entry);
}

} // namespace

namespace frp_release {

QByteArray pack(const QString &suffix, Content content)
{
    QFile program(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-frpc"));
    const QByteArray frpc = program.open(QIODevice::ReadOnly) ? program.readAll() : QByteArray();
    // The default suffix "linux_amd64.tar.gz" gives the top folder "frp_0.71.1_linux_amd64".
    const QString top = QStringLiteral("frp_0.71.1_") + QString(suffix).remove(QStringLiteral(".tar.gz"));
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive writes into this buffer and cannot grow it. The extra 1 MiB leaves room for tar
    // headers, padding, the small files and a program that hardly compresses.
    QByteArray out(frpc.size() + 1024 * 1024, '\0');
    size_t used = 0;
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    addFolder(a, top);
    addFile(a, top + QStringLiteral("/LICENSE"), "Apache License 2.0\n", 0644);
    addFile(a, top + QStringLiteral("/frpc.toml"), "serverAddr = \"127.0.0.1\"\n", 0644);
    // A file whose name only ends in "frpc" is not the program.
    addFile(a, top + QStringLiteral("/not-frpc"), "#!/bin/sh\nexit 99\n", 0755);
    if (content == Content::Frpc)
        addFile(a, top + QStringLiteral("/frpc"), frpc, 0755);
    addFile(a, top + QStringLiteral("/frps"), "#!/bin/sh\nexit 0\n", 0755);
    // Closing flushes the last compressed bytes and brings `used` to its final value, so the cut
    // to size comes after it. Until then libarchive holds the pointer from out.data(), and `out`
    // must not be resized.
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(qsizetype(used));
    return out;
}

QString digest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString mirrorPath(const QString &archive)
{
    return QStringLiteral("/downloads/tools/") + archive;
}

QString releasePath(const QString &archive)
{
    return QStringLiteral("/release/v0.71.1/") + archive;
}

// Both saves are awaited, one after the other, before the function returns.
void useStandIn(const StandInService &service)
{
    const QString root = service.url().toString();
    awaitTask(AppSettings::instance()->setText(SettingKey::FrpMirrorUrl, root));
    awaitTask(AppSettings::instance()->setText(SettingKey::FrpReleaseUrl, root + QStringLiteral("/release")));
}

} // namespace frp_release
