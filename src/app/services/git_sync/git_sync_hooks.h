#pragma once
// What the git synchronisation asks of subsystems built after it, as small
// typed interfaces each later area registers at its install. Unfilled:
// nothing holds a run back or blocks a switch, and the documents steps and
// the design skills are skipped. The registry does not own the providers;
// a provider unregisters (nullptr) before it goes.
#include "services/git_sync/sync_outcome.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// Coding chats: whether an agent writes in the project's folder or a turn
// runs, and the process of the project's own coding session.
class CodingActivity
{
public:
    virtual ~CodingActivity();
    virtual bool writingFor(const QString &projectId) const = 0;
    virtual bool busyFor(const QString &projectId) const = 0;
    virtual QSet<qint64> ownProcessesFor(const QString &projectId) const = 0;
};

// Express build: whether the project's build is running.
class ExpressActivity
{
public:
    virtual ~ExpressActivity();
    virtual bool buildRunning(const QString &projectId) const = 0;
};

// Reviews: whether the full reconciliation runs for the project.
class FullReviewActivity
{
public:
    virtual ~FullReviewActivity();
    virtual bool runningFor(const QString &projectId) const = 0;
};

// Project documents: the copy of the service's documents under docs/.
class DocsCopy
{
public:
    virtual ~DocsCopy();
    // Throws on failure; the synchronisation records the error text.
    virtual QCoro::Task<QList<DocChange>> sync(QString projectId, QString folder) = 0;
    // Paths relative to the folder (starting with docs/) of the user's own files.
    virtual QCoro::Task<QStringList> newOwnFiles(QString projectId, QString folder) = 0;
};

// Prototype and design engine: the project's design skills; never fails.
class DesignSkills
{
public:
    virtual ~DesignSkills();
    virtual QCoro::Task<void> write(QString projectId, QString folder) = 0;
};

class GitSyncHooks : public QObject
{
    Q_OBJECT
public:
    static GitSyncHooks *instance();

    static void setCoding(CodingActivity *provider);
    static void setExpress(ExpressActivity *provider);
    static void setFullReview(FullReviewActivity *provider);
    static void setDocs(DocsCopy *provider);
    static void setDesignSkills(DesignSkills *provider);

    static CodingActivity *coding();
    static ExpressActivity *express();
    static FullReviewActivity *fullReview();
    static DocsCopy *docs();
    static DesignSkills *designSkills();

    // Answers with nothing registered: false, false, {}.
    static bool writingFor(const QString &projectId);
    static bool busyFor(const QString &projectId);
    static bool expressRunning(const QString &projectId);
    static bool fullReviewRunning(const QString &projectId);

    static void resetForTests();

Q_SIGNALS:
    // A provider was registered or removed.
    void changed();

private:
    GitSyncHooks() = default;
};
