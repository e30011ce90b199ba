#pragma once
// What runs in the background for a project and whether a call or an
// interview recording of it is live, as short texts for tab labels, project
// cards and the close-tab question. The services that own the work register
// their probes and change signals; one notification per event-loop turn.
#include <QObject>
#include <QString>

#include <functional>

class ProjectActivity : public QObject
{
    Q_OBJECT
public:
    // Status texts (empty: nothing runs) and running flags, asked per project.
    using StatusProbe = std::function<QString(const QString &projectId)>;
    using FlagProbe = std::function<bool(const QString &projectId)>;

    enum class Status { Coding, Promo, Wizard };
    enum class Flag { PrototypeBuild, DesignBuild, Conference, ConferenceRoom, InterviewRecording };

    static ProjectActivity *instance();
    static void resetForTests();

    // Registering a slot again replaces its probe.
    void setStatusProbe(Status slot, StatusProbe probe);
    void setFlagProbe(Flag slot, FlagProbe probe);

    // Every emission of `signal` may change some project's activity.
    template<typename Sender, typename Signal>
    void listenTo(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &ProjectActivity::ping);
    }

    // The background work, first that applies: coding, prototype build,
    // design build, promo, the service's wizard work; else empty.
    QString workingFor(const QString &projectId) const;
    // A live conference or interview recording; else empty.
    QString liveFor(const QString &projectId) const;

public Q_SLOTS:
    // Schedules one notification at the end of this event-loop turn.
    void ping();

Q_SIGNALS:
    void changed();

private:
    QString status(Status slot, const QString &projectId) const;
    bool flag(Flag slot, const QString &projectId) const;

    std::map<Status, StatusProbe> _status;
    std::map<Flag, FlagProbe> _flags;
    bool _scheduled = false;
};
