#include "core/loaded_module.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <dlfcn.h>

namespace {

struct Outcome
{
    bool loaded = false;
    QString error;
};

QMutex &guard()
{
    static QMutex mutex;
    return mutex;
}

QHash<QByteArray, Outcome> &outcomes()
{
    static QHash<QByteArray, Outcome> known;
    return known;
}

QString ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&LoadedModule::path), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}

} // namespace

QString LoadedModule::path(const char *name)
{
    static const QString folder = ownFolder();
    return folder + QStringLiteral("/libnolva_") + QString::fromLatin1(name) + QStringLiteral(".so");
}

bool LoadedModule::load(const char *name, QString *why)
{
    QMutexLocker lock(&guard());
    auto found = outcomes().constFind(QByteArray(name));
    if (found == outcomes().constEnd()) {
        Outcome outcome;
        const QByteArray file = QFile::encodeName(path(name));
        // Kept loaded for the life of the process: its registrations stay valid.
        if (dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL)) {
            outcome.loaded = true;
        } else {
            const char *error = dlerror();
            outcome.error = QString::fromLocal8Bit(error ? error : "unknown");
        }
        found = outcomes().insert(QByteArray(name), outcome);
    }
    if (!found->loaded && why)
        *why = QStringLiteral("не загрузился модуль программы %1: %2").arg(QString::fromLatin1(name), found->error);
    return found->loaded;
}
