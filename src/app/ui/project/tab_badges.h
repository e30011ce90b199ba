#pragma once
// What each tab of a project's rail shows besides its icon: a running bar with
// the work text, and a badge for what waits for the user. Redraws are
// throttled: the first change passes at once, further changes within 250 ms
// fold into one trailing notification.
#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>

class ThrottledSignal : public QObject
{
    Q_OBJECT
public:
    explicit ThrottledSignal(int intervalMs = 250, QObject *parent = nullptr);
    // Reports a change of a source.
    void poke();
    int intervalMs() const { return _interval; }

Q_SIGNALS:
    void fired();

private:
    QTimer _timer;
    int _interval;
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
    TabBadges(QString projectId, QObject *parent = nullptr);

    // Counters kept by the project screen; a change fires the throttled signal.
    void setCounters(int changesWaiting, int openQuestions);
    void poke() { _signal.poke(); }
    ThrottledSignal *signal() { return &_signal; }

    TabBadge badgeFor(const QString &title) const;
    static TabBadge badgeFor(const QString &projectId, const QString &title, int changesWaiting, int openQuestions);
    // The tab's icon with its bar and badge drawn in.
    static QIcon decorate(const QIcon &base, const TabBadge &badge, int size = 22);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    int _changesWaiting = 0;
    int _openQuestions = 0;
    ThrottledSignal _signal;
};
