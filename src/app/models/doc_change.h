#pragma once
// One document brought up to date by the documents copy of a project
// folder; the folder synchronisation only carries the list.
#include <QString>

struct DocChange
{
    QString path;
    QString title;
    QString documentId;
    QString oldVersion;
    QString newVersion;
    int fromVersion = 0; // 0: a new document
    int toVersion = 0;
    bool operator==(const DocChange &) const = default;
};
