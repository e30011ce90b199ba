#pragma once
// The result of one folder synchronisation and its summary text.
#include "models/doc_change.h"

#include <QList>
#include <QString>
#include <QStringList>

struct SyncOutcome
{
    int platformFiles = 0;
    bool cloned = false;
    bool pulled = false;
    int uploaded = 0;
    int docsUploaded = 0;
    QStringList uploadErrors;
    QStringList keptLocal;
    int committed = 0;
    bool rebased = false;
    int movedToStore = 0;
    QString pushError;
    int foldedFiles = 0;
    QString foldedFrom;
    QList<DocChange> docChanges;
    QString docsError;

    // The parts that apply, joined by ", "; "всё уже синхронизировано" when none.
    QString message() const;
};
