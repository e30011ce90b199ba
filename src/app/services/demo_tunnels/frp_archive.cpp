// The frp release archives (tar.gz, zip) read in the archive module:
// registered with FrpBinary as the module loads.
#include "services/demo_tunnels/frp_binary.h"

#include <archive.h>
#include <archive_entry.h>

namespace {

QByteArray unpack(const QByteArray &bytes, bool zip)
{
    archive *a = archive_read_new();
    if (zip) {
        archive_read_support_format_zip(a);
    } else {
        archive_read_support_filter_gzip(a);
        archive_read_support_format_tar(a);
    }
    QByteArray found;
    if (archive_read_open_memory(a, bytes.constData(), size_t(bytes.size())) == ARCHIVE_OK) {
        archive_entry *entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            const char *name = archive_entry_pathname(entry);
            const QString path = name ? QString::fromUtf8(name) : QString();
            if (archive_entry_filetype(entry) != AE_IFREG
                || path.section(QLatin1Char('/'), -1) != QLatin1String("frpc")) {
                archive_read_data_skip(a);
                continue;
            }
            QByteArray data;
            char buffer[65536];
            la_ssize_t n = 0;
            bool failed = false;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) != 0) {
                if (n < 0) {
                    failed = true;
                    break;
                }
                data.append(buffer, qsizetype(n));
            }
            if (!failed)
                found = data;
            break;
        }
    }
    archive_read_free(a);
    return found;
}

[[maybe_unused]] const bool registered = (FrpBinary::registerUnpacker(&unpack), true);

} // namespace
