#pragma once
// The service's own AI work for every project with an open screen: the
// project's busy list, polled every 4 s while something runs and every 30 s
// when idle, on the clock (core/clock.h). When an item ends its text is
// announced as a wizard notice (SettingsNotices::announceWizard).
#include "models/busy_item.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class ClockTimer;

class WizardBusy : public QObject
{
    Q_OBJECT
public:
    static WizardBusy *instance();
    static void resetForTests();

    void watch(const QString &projectId, const QString &projectName);
    // Called as the project's screen goes: forgotten at once, changed()
    // follows on the next turn of the event loop.
    void unwatch(const QString &projectId);
    bool isWatched(const QString &projectId) const { return _projects.contains(projectId); }
    // Polls now; any caller may bring a poll forward.
    QCoro::Task<void> refresh(QString projectId);

    // The last busy list as the service sent it (the wizard's state reads
    // it into its own records), and read into records.
    QList<QJsonObject> busyFor(const QString &projectId) const;
    QList<BusyItem> itemsFor(const QString &projectId) const;
    // The items' labels joined with ", ".
    QString labelFor(const QString &projectId) const;
    // The label of the first language-model item.
    QString modelLabel(const QString &projectId) const;

    static constexpr std::chrono::milliseconds busyInterval{4000};
    static constexpr std::chrono::milliseconds idleInterval{30000};
    // Whether a poll is scheduled, and after which interval (tests).
    bool pollPending(const QString &projectId) const;
    std::chrono::milliseconds pendingInterval(const QString &projectId) const;

Q_SIGNALS:
    void changed();

private:
    WizardBusy();

    struct Watched
    {
        QString name;
        quint64 epoch = 0;
        QList<QJsonObject> raw;
        QList<BusyItem> items;
        QList<std::pair<QString, QString>> announce; // key -> text, in list order
        ClockTimer *timer = nullptr;
    };

    void cancelTimer(Watched &project);
    void schedule(const QString &projectId, Watched &project);
    void startRefresh(const QString &projectId);

    QHash<QString, Watched> _projects;
    quint64 _epochs = 0;
};
