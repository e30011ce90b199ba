#pragma once
// What each tab of a project's rail shows besides its icon: a running bar
// with the work text of the tab, and a badge for what waits for the user.
// The sources are the areas' hooks, the service's busy lists and the
// screen's two counters; their changes are throttled: the first change
// passes at once, further changes within 250 ms fold into one trailing
// notification.
#include "core/clock.h"
#include "services/navigation/project_tab.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <chrono>

class ThrottledSignal : public QObject
{
    Q_OBJECT
public:
    explicit ThrottledSignal(std::chrono::milliseconds interval = std::chrono::milliseconds(250),
                             QObject *parent = nullptr);
    // Reports a change of a source.
    void poke();
    std::chrono::milliseconds interval() const { return _timer.interval(); }

Q_SIGNALS:
    void fired();

private:
    ClockTimer _timer;
    bool _pending = false;
};

struct TabBadge
{
    QString workText; // non-empty: running bar with this tooltip
    QString badge;    // "" for none, "!" or a count
    QColor background;
    QColor foreground;
    QString tooltip; // the badge's tooltip, or the work text
    bool operator==(const TabBadge &) const = default;
};

class TabBadges : public QObject
{
    Q_OBJECT
public:
    explicit TabBadges(QString projectId, QObject *parent = nullptr);

    // Counters kept by the project screen; a change fires the throttled signal.
    void setCounters(int changesWaiting, int openQuestions);
    ThrottledSignal *signal() { return &_signal; }

    TabBadge badgeFor(ProjectTabId tab) const;
    static TabBadge badgeFor(const QString &projectId, ProjectTabId tab, int changesWaiting, int openQuestions);
    // The work under way of a tab, on this computer or on the service; empty when none.
    static QString workText(const QString &projectId, ProjectTabId tab);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    int _changesWaiting = 0;
    int _openQuestions = 0;
    ThrottledSignal _signal;
};
