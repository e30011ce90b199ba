#pragma once
// The eighteen kinds of AI work the program knows, in the display order of
// the routing table: thirteen done by the service's model unless routed to
// this computer, five done in the project folder.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct AiWork
{
    QString key;
    QString title;
    QString description;
    // The service's model does it unless it is routed to the local agent;
    // false: the work is done in the project folder on this computer.
    bool platform = false;

    static const QList<AiWork> &all();
    static std::optional<AiWork> byKey(const QString &key);
    // The title of a key, the key itself when it is not in the table.
    static QString titleOf(const QString &key);
};
