#pragma once
// The project folder's row of the workplace checks: whether the folder is
// chosen, exists, is a clone of the repository and can be written to, and
// the same row brought up to date (without writing) while a screen shows
// the result of an earlier full check.
#include "core/workplace_check.h"

#include <QList>
#include <QString>

class Workplace
{
public:
    // Key "folder", label "Папка проекта"; with `write` a file is written
    // into the folder and removed again.
    static WorkplaceCheck folder(const QString &folder, bool write = true);
    // A copy of `checks` whose "folder" row is brought up to date; no row is
    // added or removed. `assumeReady`: a lane without a folder of its own.
    static QList<WorkplaceCheck> withLiveFolder(const QList<WorkplaceCheck> &checks, const QString &folder,
                                                const QString &checkedFolder, bool assumeReady);
    // The problem of a folder the write test refused.
    static QString notWritable();
};
