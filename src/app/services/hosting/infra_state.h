#pragma once
// The infrastructure tab's view state: the section shown ("local", "dev",
// "prod"), the project's hosting records as the service keeps them (one load
// fetches them all at once), the actions that run (a set of busy keys, each
// action clearing only its own), the error and note of the last action, the
// open server-error group and the build watch that re-reads the builds every
// few seconds while one is active. Records keep their last good value when a
// read fails; an answer counts only while no newer read of its record began.
#include "models/infra_records.h"
#include "models/project.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class ClockTimer;
class InfraFiles;

class InfraState : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds buildWatchDelay{5000};
    // Error rows shown under an open group.
    static constexpr int errorRowsShown = 30;

    // `membership`: the member's own record of the project card as the tabs
    // are handed it; the rights are read from it here.
    InfraState(Project project, QJsonObject membership, QObject *parent = nullptr);

    const Project &project() const { return _project; }
    static QStringList sections();    // "local", "dev", "prod"
    static QStringList errorGroups(); // "dev", "prod", "platform"
    static QString groupLabel(const QString &group);

    QString env() const { return _env; }
    bool loaded() const { return _loaded; }
    QString error() const { return _error; }
    QString note() const { return _note; }
    bool busy(const QString &key) const { return _busy.contains(key); }
    bool idle() const { return _busy.isEmpty(); }
    QString openErrors() const { return _openErrors; }

    const DeployStatus &deploy() const { return _deploy; }
    // The components and builds records as read: the cards' state beside
    // this one parses them (screens read its typed lists), and a saved list
    // goes back whole.
    QJsonObject components() const { return _components; }
    const DomainList &domains() const { return _domains; }
    QJsonObject builds() const { return _builds; }
    const RepoStatus &repo() const { return _repo; }
    QList<HostedService> services() const { return _services; }
    const ServerErrorLog &errors() const { return _errors; }

    bool canEdit() const;
    bool isAdmin() const;
    // The membership's "func" is "lead".
    bool isLead() const;
    bool infraExists() const;
    // Unseen server errors of a group; 0 when any level is absent.
    int unseen(const QString &group) const;
    // Errors of one group, in the service's order.
    QList<ServerError> errorsFor(const QString &group) const;
    // Whether this user may start a build in the current section.
    bool mayRunBuild() const;
    bool buildWatchArmed() const;

    // All records at once; the screen leaves its spinner once all finished,
    // whatever failed.
    QCoro::Task<void> load();
    QCoro::Task<void> reloadErrors();
    // Picks a section, remembers it and, for dev or prod, reads the
    // section's own records again.
    void setEnv(const QString &env);
    // To "local", unless already there.
    void showLocal();
    // The refresh of dev or prod: the full load under the key "all".
    QCoro::Task<void> refresh();

    using Action = std::function<QCoro::Task<void>()>;
    // The action runner: the key busy, banners cleared, the action awaited;
    // the note on success, the error's text on failure; the key cleared.
    QCoro::Task<void> run(QString key, Action action, QString note = {});

    // The actions of the cards.
    QCoro::Task<void> createInfra();
    QCoro::Task<void> toggleErrors(QString group);
    QCoro::Task<void> runBuild();
    // The component's last log lines and its pod.
    static QCoro::Task<PodLog> componentLog(QString project, QString environment, QString component);

    // One-off jobs: the declared jobs and the run history (copies), the
    // components' names, whether a start may go now.
    bool jobsEnabled() const;
    QList<InfraJob> jobList() const;
    QList<JobRun> runs() const;
    QStringList componentNames() const;
    bool mayStartJob() const;
    // A declared job by its identity: its name, and which of the jobs of
    // that name it is (0: the first).
    struct JobRef
    {
        QString name;
        int repeat = 0;
    };
    static std::optional<qsizetype> jobIndex(const QList<InfraJob> &jobs, const JobRef &job);
    // The job editor's fields as typed.
    struct JobDraft
    {
        QString name;
        QString component;
        QString command;
        QString timeLimit;
        QString description;
    };
    // Puts the draft's record in place of the job as the list is now (none
    // appends), sends the whole list and reads it back; a job gone meanwhile
    // is an error.
    QCoro::Task<void> saveJob(std::optional<JobRef> job, JobDraft draft);
    QCoro::Task<void> removeJob(JobRef job);
    // The new run, or nothing when the start failed.
    QCoro::Task<std::optional<JobRun>> startJob(QString name);
    QCoro::Task<void> stopJob(JobRun run);
    // After the console closed: the history shows the run's latest status.
    QCoro::Task<void> consoleClosed();
    static QJsonObject jobRecord(const QString &name, const QString &component, const QString &command,
                                 const QString &timeLimit, const QString &description);
    // A command's words for one line: a word with blanks, quotes or
    // backslashes in single quotes; splitCommand reads that back shell-style.
    static QString commandText(const QStringList &command);
    static QStringList splitCommand(const QString &text);
    // Why a typed command does not read as words (a quote left open), in
    // the editor's words; empty when it does. Such a command is not saved.
    static QString commandProblem(const QString &text);
    // Minutes: an optional sign and decimal digits, or hexadecimal after
    // "0x"; 45 for anything else.
    static qint64 timeLimit(const QString &text);
    // "2025-03-01T10:20:30.123Z" -> "2025-03-01 10:20:30".
    static QString startedText(const QString &value);
    static QString runStatusLabel(const QString &status);

    // (Re)arms the build watch while a build is marked active.
    void watchBuilds();

    // The data-volume listing of the section.
    InfraFiles *files() const { return _files; }
    // The banners, for actions that run outside the runner.
    void showNote(const QString &note);
    void showError(const QString &error);
    // Reads the repository record again.
    QCoro::Task<void> rereadRepo();
    // Takes the deploy record a save answered; then reads the components,
    // then the domains again (a failed read stops there and throws).
    QCoro::Task<void> deploySaved(QJsonObject deploy);

    // Labels.
    static bool buildsActive(const QJsonObject &builds);
    // `order`: the components' names in the service's order (a parsed
    // object sorts them); names it lacks follow in sorted order.
    static QString buildPhaseOf(const QJsonObject &builds, const QString &environment, const QStringList &order = {});
    // The phase and the build rows of the current section, in the order of
    // the answer's text.
    QString buildPhase() const;
    QList<std::pair<QString, BuildRun>> buildRows() const;
    // Whether CI is set up on the platform.
    bool buildsEnabled() const;
    // deployedVersionText of the current section's version.
    QString deployedText() const;
    // Per section, the components' names as the builds text lists them.
    static QHash<QString, QStringList> buildOrderOf(const QByteArray &text);
    static QString deployedVersionText(const QJsonObject &version);
    static QString commitsWord(qint64 n);
    // "05.03 14:07:09" in local time; "" when the text is no ISO-8601 time.
    static QString errorTime(const QDateTime &at);
    // The outcome's label of a build row.
    static QString outcomeLabel(const BuildRun &build);
    // An address the system browser may open: http or https with a host.
    static bool openableUrl(const QString &url);

Q_SIGNALS:
    void changed();

private:
    friend class InfraCardsState;
    enum Record { Deploy, Components, Domains, Builds, Jobs, Repo, Errors, Services, RecordCount };
    // Takes the answer into the field, parsed into its record type.
    template<typename Field>
    QCoro::Task<void> readObject(Record record, Field *field, std::function<QCoro::Task<QJsonObject>(QString)> call);
    QCoro::Task<void> loadServices();
    QCoro::Task<void> readBuilds();
    void takeBuilds(const QJsonObject &record, const QByteArray &text);
    static QStringList orderedKeys(const QJsonObject &map, const QStringList &order);
    QCoro::Task<void> switchReads();
    QCoro::Task<void> watchTick();
    QCoro::Task<void> saveJobs(QList<InfraJob> jobs, QString note);
    QCoro::Task<void> rereadJobs();
    void rememberEnv(const QString &env);

    Project _project;
    QJsonObject _membership;
    DeployStatus _deploy;
    QJsonObject _components;
    DomainList _domains;
    QJsonObject _builds;
    QHash<QString, QStringList> _buildOrder;
    JobList _jobs;
    RepoStatus _repo;
    QList<HostedService> _services;
    ServerErrorLog _errors;
    QString _openErrors;
    QString _env;
    QString _error;
    QString _note;
    QSet<QString> _busy;
    bool _loaded = false;
    quint64 _begun[RecordCount] = {};
    ClockTimer *_buildsTimer = nullptr;
    InfraFiles *_files = nullptr;
};
