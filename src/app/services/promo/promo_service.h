#pragma once
// Promotional material of a product version, made by an agent on this
// computer: a presentation in PDF or a video in MP4, built in the version's
// promo folder inside the project folder and uploaded as a file of the
// version. One service per project (of()), kept for the whole program;
// builds never fail to their callers: a failure ends as the run's error and
// no answer. The two kinds of one version share the folder's task and
// material files, so a build waits while the other kind works there.
//
// GUI thread only. changed() after every change of the service or of one of
// its runners; activity() fires on every change of any service.
#include "models/design_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AgentRunner;

// What the user asks for.
struct PromoBrief
{
    QString brief;
    QString purpose = QStringLiteral("training");
    QString orientation = QStringLiteral("horizontal");
    QString note;
};

// One outside program the agent needs; `kinds` empty marks an optional one.
struct PromoTool
{
    QString name;
    QString role;
    QString path; // empty when missing
    QString hint;
    QStringList kinds;
    bool operator==(const PromoTool &) const = default;
};

// One build of one variant.
class PromoRun
{
public:
    PromoRun(QString label, QString kind, int variant);
    ~PromoRun();
    PromoRun(const PromoRun &) = delete;
    PromoRun &operator=(const PromoRun &) = delete;

    QString label;
    QString kind;
    int variant = 0;
    QString error;
    QString stage;
    bool done = false;
    AgentRunner *runner() const { return _runner.get(); }
    // The last n lines of the agent's log, oldest first.
    QStringList logTail(int n) const;

private:
    friend class PromoService;
    std::unique_ptr<AgentRunner> _runner;
    bool _inFolder = false;                // between writing the task files and the end
    bool _waiting = false;                 // waits for the other kind to leave the folder
    bool _stopped = false;                 // stopped by hand or at exit
    bool _sawRunning = false;              // the runner has entered its run
    std::unique_ptr<QPromise<void>> _wake; // finished when a waiting run may look again
};

// Rises by one on every change of any PromoService.
class PromoActivity final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    int count() const { return _count; }
    void bump()
    {
        ++_count;
        emit changed();
    }

Q_SIGNALS:
    void changed();

private:
    int _count = 0;
};

class PromoService final : public QObject
{
    Q_OBJECT
public:
    static PromoService &of(const QString &projectId);
    static PromoService *find(const QString &projectId);
    static PromoActivity *activity();
    static void resetForTests();

    QString projectId() const { return _projectId; }
    bool busy() const;
    QString projectDir() const;
    const PromoRun *runOf(const QString &label, const QString &kind) const;
    bool hasFolder(const QString &label) const;

    // The upload's answer; none when the build did not start or failed.
    QCoro::Task<std::optional<QJsonObject>> build(Project project, PromoVersion version, QString kind, int base,
                                                  QString brief, QString note, QString orientation, QString purpose,
                                                  int variant);
    // Removes the version's promo folder and forgets its runs; false (and
    // nothing touched) while a run of that version is not done, without a
    // project folder or for a label that is no plain folder name.
    QCoro::Task<bool> cleanup(QString label);

    static QString folderOf(const QString &projectDir, const QString &label);
    // The label as one folder name: none when empty, ".", ".." or holding
    // "/", "\" or NUL.
    static std::optional<QString> labelSegment(const QString &label);
    static QString outputName(const QString &kind, int n);
    static QString titleOf(const QString &kind, const QString &purpose, const QString &orientation);
    static QString purposeWord(const QString &purpose);
    static QString orientationWord(const QString &orientation);
    // The kind's word in the status line: "презентация" or "видео".
    static QString kindWord(const QString &kind);
    static QString fill(QString text, const QList<std::pair<QString, QString>> &values);
    static bool writePermissions(const QString &promoDir, const QString &projectDir);
    static void ignoreInGit(const QString &projectDir);
    // A whole output file: a PDF with its header and end mark, an MP4
    // whose top-level boxes reach the file's end and include "ftyp" and "moov".
    static bool wholeOutput(const QString &path, const QString &kind);

    static QString statusFor(const QString &projectId);
    static QStringList workingNow();
    static QCoro::Task<void> stopAll();

Q_SIGNALS:
    void changed();

private:
    explicit PromoService(QString projectId);
    void notify();
    void setStage(PromoRun &run, const QString &stage);
    // The other kind's run of the version while it works in the folder.
    const PromoRun *occupant(const PromoRun &run) const;
    // Lets every waiting run of the service look at the folder again.
    void wakeWaiters();
    QCoro::Task<std::optional<QJsonObject>> runBuild(PromoRun *run, Project project, PromoVersion version, int base,
                                                     QString brief, QString note, QString orientation, QString purpose);

    QString _projectId;
    // Insertion order of "label:kind" keys; a replaced run keeps its place.
    std::vector<std::pair<QString, std::unique_ptr<PromoRun>>> _runs;
};

namespace PromoTools {

// Where a program is: /usr/local/bin, /usr/bin, then the login shell's PATH.
QCoro::Task<QString> which(QString name);
// The five tools with their paths looked up.
QCoro::Task<QList<PromoTool>> check();
// The tools of the list that are missing and that kind needs, in order.
QList<PromoTool> missing(const QList<PromoTool> &tools, const QString &kind);
// The fixed folders which() looks in first and the login shell's path
// after them; tests replace them (none: the real ones).
void setSearchForTests(std::optional<QStringList> fixedDirs, std::optional<QString> shellPath);

} // namespace PromoTools
