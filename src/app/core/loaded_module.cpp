#include "core/loaded_module.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <dlfcn.h>
#include <link.h>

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

// The folder of the object this code is linked into: the app library
// (tests, tools) or the program itself, whose modules are in its lib folder
// (bin/ and lib/ of an installed bundle) or where the build puts them.
QString ownFolder()
{
    Dl_info info{};
    link_map *object = nullptr;
    if (dladdr1(reinterpret_cast<const void *>(&LoadedModule::path), &info, reinterpret_cast<void **>(&object),
                RTLD_DL_LINKMAP)
            == 0
        || !object)
        return {};
    if (object->l_name && object->l_name[0])
        return QFileInfo(QString::fromLocal8Bit(object->l_name)).canonicalPath();
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty())
        return {};
    const QDir bin = QFileInfo(program).absoluteDir();
    for (const QString &folder : {QStringLiteral("../lib"), QStringLiteral(NOLVA_PROGRAM_MODULE_DIR)}) {
        const QString candidate = QDir::cleanPath(bin.absoluteFilePath(folder));
        if (!QDir(candidate).entryList({QStringLiteral("libnolva_*.so")}, QDir::Files).isEmpty())
            return candidate;
    }
    return bin.absolutePath();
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
