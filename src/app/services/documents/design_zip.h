#pragma once
// A design's layout folder as the zip the service takes, and the batch ids
// of design uploads.
#include <QByteArray>
#include <QString>

namespace DesignZip {

// Every regular file below the folder reached without a link, by its path
// relative to the folder; paths with a part beginning with "." are left
// out. Throws StateError.
QByteArray zipFolder(const QString &folder);
// The zip code lives in the archive module (core/loaded_module.h), which
// registers it here as it loads; zipFolder loads the module.
using Packer = QByteArray (*)(const QString &folder);
void registerPacker(Packer zip);
// A random version-4 UUID, lower-case.
QString uuid();

} // namespace DesignZip
