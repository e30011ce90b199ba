/*
 * Rewrites a task so that its texts and file keys use the new service folder, working on a copy
 * and leaving other fields as they were.
 */
#include "services/express_common/express_paths.h"

#include <QJsonValue>

namespace {

// "files" keys under ".express/" (also written "./.express/") move to ".nolva/express/".
QString movedKey(const QString &key)
{
    // For "./.express/plan.md", mid(9 + 2) leaves "plan.md", giving ".nolva/express/plan.md"; keys
    // with neither prefix return unchanged.
    const QString legacy = QStringLiteral(".express/");
    QString rest;
    if (key.startsWith(legacy))
        rest = key.mid(legacy.size());
    else if (key.startsWith(QStringLiteral("./") + legacy))
        rest = key.mid(legacy.size() + 2);
    else
        return key;
    return QStringLiteral(".nolva/express/") + rest;
}

} // namespace

QJsonObject ExpressPaths::fixTask(const QJsonObject &task)
{
    QJsonObject fixed = task;
    for (const char *key : {"prompt", "lane_prompt", "loop"}) {
        const QJsonValue value = task.value(QLatin1String(key));
        if (value.isString())
            fixed.insert(QLatin1String(key), fixText(value.toString()));
    }
    const QJsonValue files = task.value(QLatin1String("files"));
    if (files.isObject()) {
        QJsonObject moved;
        const QJsonObject original = files.toObject();
        // Keys are visited in sorted order and insert() replaces, so if "./.express/a" and
        // ".express/a" both exist, the value of the latter remains.
        for (auto it = original.begin(); it != original.end(); ++it)
            moved.insert(movedKey(it.key()), it.value());
        fixed.insert(QStringLiteral("files"), moved);
    }
    return fixed;
}
