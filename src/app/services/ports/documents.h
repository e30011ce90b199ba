#pragma once
// Project documents: the checked copy of the service's documents under
// docs/ of the project folder, as the folder synchronisation and the
// project screen meet it.
#include "core/ports.h"
#include "models/doc_change.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class Documents : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Brings the copy in the folder up to date; throws on failure with the
    // text the caller records.
    virtual QCoro::Task<QList<DocChange>> sync(QString projectId, QString folder) = 0;
    // Paths relative to the folder (starting with docs/) of the user's own
    // files that neither manifest knows; throws when the manifest request fails.
    virtual QCoro::Task<QStringList> newOwnFiles(QString projectId, QString folder) = 0;
};
