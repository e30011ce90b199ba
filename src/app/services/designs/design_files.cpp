/*
 * Forwards packing and unpacking to function pointers that the archive module sets through
 * registerArchiver(). zip() and unzip() first have archiverReady() load that module, then call the
 * pointer or return a finished error text. zipFolder() and unzipTo() run them through QtConcurrent
 * and turn a non-empty error into a StateError for the awaiting coroutine.
 */
#include "services/designs/design_files.h"

#include "core/loaded_module.h"
#include "core/state_error.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent>

namespace {

DesignFiles::Archiver &archiver()
{
    static DesignFiles::Archiver registered;
    return registered;
}

// The archive module, loaded on first use; false with the reason.
bool archiverReady(QString *why)
{
    if (!LoadedModule::load("archive", why))
        return false;
    // A module that loads but leaves either pointer null counts as a failure, so zip() and unzip()
    // can't call through null.
    if (!archiver().zip || !archiver().unzip) {
        *why = QStringLiteral("в модуле программы archive нет архивов макетов");
        return false;
    }
    return true;
}

} // namespace

void DesignFiles::registerArchiver(Archiver code)
{
    archiver() = code;
}

DesignFiles::Packed DesignFiles::zip(const QString &folder)
{
    QString why;
    if (!archiverReady(&why))
        return {{}, QStringLiteral("Не удалось упаковать макет: %1").arg(why)};
    return archiver().zip(folder);
}

DesignFiles::Unpacked DesignFiles::unzip(const QByteArray &bytes, const QString &folder)
{
    QString why;
    if (!archiverReady(&why))
        return {0, QStringLiteral("Не удалось распаковать макет: %1").arg(why)};
    return archiver().unzip(bytes, folder);
}

QCoro::Task<QByteArray> DesignFiles::zipFolder(QString folder)
{
    // The lambda holds its own copies, so the worker's data outlives the coroutine if that goes
    // first.
    QFuture<Packed> job = QtConcurrent::run([folder] { return zip(folder); });
    const Packed packed = co_await job;
    if (!packed.error.isEmpty())
        throw StateError(packed.error);
    co_return packed.bytes;
}

QCoro::Task<void> DesignFiles::unzipTo(QByteArray bytes, QString folder)
{
    QFuture<Unpacked> job = QtConcurrent::run([bytes, folder] { return unzip(bytes, folder); });
    const Unpacked unpacked = co_await job;
    if (!unpacked.error.isEmpty())
        throw StateError(unpacked.error);
}
