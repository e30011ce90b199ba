#pragma once
// The one store of the express pipeline's action cards (what the user has
// to do before a build can go on) and operation attempts (one try of an
// express operation from its start to its outcome), and the only code that
// delivers them to the service.
//
// Records are kept per signed-in account in the setting "express_actions@"
// + the tabs scope, so they survive a restart; a change of server or e-mail
// loads the other account's records. Every change is stored, announced by
// changed() and delivered in the background by a single drain that retries
// every 20 s while anything is undelivered. Without a settings store every
// operation does nothing. GUI thread only.
#include "services/express_build/completion.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class AppSettings;
class ClockTimer;
struct Project;

// How an operation attempt ended, beyond its outcome and stage.
struct ExpressAttemptEnd
{
    QString reason{};
    std::optional<int> exitCode{};
    std::optional<int> port{};
    QString expectedSha{};
    QString workspaceSha{};
};

class ExpressActions : public QObject
{
    Q_OBJECT
public:
    static ExpressActions *instance();
    static void resetForTests();
    ~ExpressActions() override;

    // Opens or updates the card of a project and source. Nothing changes
    // (and nothing is sent) when the open card already says the same.
    void report(const Project &project, const QString &source, const QString &command, const QString &detail,
                const QString &title, int version, const QJsonObject &checkpoint = {},
                const std::optional<QJsonObject> &environment = std::nullopt);
    // Closes the open card of that project and source.
    void resolve(const QString &projectId, const QString &source);
    // Starts the delivery or joins the one in progress; completes when that
    // drain ends.
    QCoro::Task<void> flush();
    // A drain is running.
    bool delivering() const { return _drainRun.has_value(); }

    // The card exists and is open.
    bool pending(const QString &projectId, const QString &source);
    // Copies of all open cards, in store order.
    QList<QJsonObject> local();

    // A new running attempt; none without a store or below version 1.
    std::optional<qint64> beginAttempt(const QString &projectId, int version, const QString &operation,
                                       const QString &stage);
    using Ending = ExpressAttemptEnd;
    // Ends a running attempt once; values of the wrong form are left out.
    void finishAttempt(std::optional<qint64> id, const QString &outcome, const QString &stage,
                       const Ending &ending = {});

    // Whether the service's version record already settles a card.
    static bool completed(const QString &source, const QJsonObject &version, bool localPlan = false);
    // Closes the project's open cards of the record's version that it settles.
    void reconcile(const QString &projectId, const QJsonObject &version, bool localPlan);

    // The environment of the card "environment/start-build": the failed
    // check's code and tool on this system.
    static QJsonObject startBuildEnvironment(const QString &code, const QString &tool);

    // The stored card ({} when none) and attempt, as kept (tests, screens).
    QJsonObject card(const QString &projectId, const QString &source);
    QJsonObject attempt(qint64 id);
    // The chain's last failed attempt of a project, version and operation (0 when none).
    qint64 lastFailure(const QString &projectId, int version, const QString &operation);

Q_SIGNALS:
    void changed();

private:
    template<typename T>
    struct Ordered
    {
        QStringList keys;
        QHash<QString, T> values;
        void clear()
        {
            keys.clear();
            values.clear();
        }
        bool contains(const QString &key) const { return values.contains(key); }
        void insert(const QString &key, const T &value)
        {
            if (!values.contains(key))
                keys.append(key);
            values.insert(key, value);
        }
        void remove(const QString &key)
        {
            if (values.remove(key))
                keys.removeOne(key);
        }
    };

    ExpressActions() = default;
    bool _restore();
    void _load(const QString &stored);
    qint64 _next();
    void _store();
    void _changed();
    bool _anyDirty() const;
    QCoro::Task<void> _drain(Completion run);
    QCoro::Task<void> _awaitLastWrite();

    std::optional<QString> _scope;
    QPointer<AppSettings> _settings;
    Ordered<QJsonObject> _rows;
    Ordered<QJsonObject> _attempts;
    Ordered<qint64> _failures;
    // Per chain, the id of the success that emptied it.
    Ordered<qint64> _cleared;
    qint64 _sequence = 0;
    Completion _lastWrite = Completion::done();
    std::optional<Completion> _drainRun;
    ClockTimer *_retry = nullptr;
};
