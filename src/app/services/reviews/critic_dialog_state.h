#pragma once
// The state of one open critic dialog: the critic view of one document as
// last loaded, the one action under way, the ticked findings and the
// reloads that follow the service (a "critic.updated" event of the
// document, 300 ms after the last of a burst; every 5 s while the critic
// works). Every action goes through run(): busy while it runs, the view
// reloaded after it whatever its end. Only the newest load applies, and
// nothing applies after close().
#include "core/clock.h"
#include "services/api/error_text.h"
#include "services/critic/critic_records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ProjectSubscription;

class CriticDialogState : public QObject
{
    Q_OBJECT
public:
    struct Opening
    {
        QString projectId;
        QString documentId;
        bool canEdit = false; // used until the service says otherwise
        QString focus;        // "" none, "proposal", anything else the findings
    };
    using ConfirmLimit = std::function<QCoro::Task<bool>(QString message)>;

    explicit CriticDialogState(Opening opening, QObject *parent = nullptr);
    ~CriticDialogState() override;

    static constexpr std::chrono::milliseconds pollInterval{5000};
    static constexpr std::chrono::milliseconds eventDelay{300};

    // Loads, starts the poll and subscribes to the project's events.
    void start();
    // Stops the timers and leaves the project's events; later answers change nothing.
    void close();
    bool isClosed() const { return _closed; }

    const Opening &opening() const { return _opening; }
    const std::optional<CriticDetail> &detail() const { return _detail; }
    const std::optional<CaughtError> &loadError() const { return _loadError; }
    const std::optional<CaughtError> &actionError() const { return _actionError; }
    QString busy() const { return _busy; }
    // True once an action completed during the dialog's life.
    bool somethingChanged() const { return _changed; }
    bool canEdit() const;
    // "бриф" for a brief, else "документ" ("документ" before the first load).
    QString subject() const;
    bool following() const { return _subscription != nullptr; }
    bool eventPending() const { return _debounce.isActive(); }

    // Ticks.
    const QSet<QString> &selected() const { return _selected; }
    QStringList chosen() const;
    void setTicked(const QString &findingId, bool ticked);
    // Clears the ticks, then, when not all selectable were ticked, ticks them all.
    void toggleAll();
    bool allTicked() const;

    // The keep reasons of the detail, or the three defaults.
    QList<QPair<QString, QString>> keepReasons() const;

    QCoro::Task<void> load();
    // Shows a critic view as read from the service (what a load does with its answer).
    void apply(const QJsonObject &json);
    QCoro::Task<void> run(QString key, std::function<QCoro::Task<void>()> action);

    QCoro::Task<void> reopen(QString findingId);
    QCoro::Task<void> keep(QString findingId, QString reason, QString note);
    QCoro::Task<void> ask(QString findingId, QString question);
    // Asks the AI for a fix of the ticked findings; a used-up limit asks `confirm`.
    QCoro::Task<void> fix(ConfirmLimit confirm);
    QCoro::Task<void> checkFixes();
    QCoro::Task<void> accept(QString proposalId);
    QCoro::Task<void> reject(QString proposalId);
    // The next step's action: requests for "review" and "check", scrollRequested for the others.
    QCoro::Task<void> next();
    // The full re-review (the caller confirmed it).
    QCoro::Task<void> fullReview();

    // "05.03.2025 09:07" in local time, "" for an invalid time.
    static QString stamp(const QDateTime &time);

Q_SIGNALS:
    void changed();
    // "proposal" or "findings": the dialog brings that part into view.
    void scrollRequested(const QString &anchor);

private:
    void onEvent(const QString &type, const QJsonObject &payload);
    void quietLoad();

    Opening _opening;
    std::optional<CriticDetail> _detail;
    std::optional<CaughtError> _loadError;
    std::optional<CaughtError> _actionError;
    QString _busy;
    bool _changed = false;
    bool _declined = false; // the running action ended without asking the service
    QSet<QString> _selected;
    ClockTimer _poll;
    ClockTimer _debounce;
    std::unique_ptr<ProjectSubscription> _subscription;
    int _loadSeq = 0;
    bool _started = false;
    bool _closed = false;
};
