/*
 * Packs a layout folder into zip bytes through a function that a separately loaded module
 * registers, and makes random UUIDs. zipFolder() must load the module first, because the
 * registration happens during that load.
 */
#include "services/documents/design_zip.h"

#include "core/loaded_module.h"
#include "core/state_error.h"

#include <QRandomGenerator>

namespace {

DesignZip::Packer &packer()
{
    static DesignZip::Packer registered = nullptr;
    return registered;
}

} // namespace

void DesignZip::registerPacker(Packer zip)
{
    packer() = zip;
}

QByteArray DesignZip::zipFolder(const QString &folder)
{
    QString why;
    if (!LoadedModule::load("archive", &why))
        throw StateError(QStringLiteral("Не удалось упаковать макет: %1 (%2)").arg(folder, why));
    if (!packer())
        throw StateError(
            QStringLiteral("Не удалось упаковать макет: %1 (в модуле программы archive нет упаковки)").arg(folder));
    return packer()(folder);
}

QString DesignZip::uuid()
{
    quint8 bytes[16];
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes), 4);
    // The high half of byte 6 becomes 4 for the version, and the top bits of byte 8 become 10 for
    // the variant: 0xAB turns into 0x4B, 0xFF into 0xBF.
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex());
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12));
}
