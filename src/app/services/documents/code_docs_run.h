#pragma once
// The documents-from-code job of a project: the service's task, a private
// copy of the code, the local agent writing its outputs into nolva-out/ of
// the copy, one prototype per interface component, then the review stage
// where the user ticks what to write. One job per project for the life of
// the program (CodeDocsRuns::of); a dialog only listens. GUI thread only.
#include "core/clock.h"
#include "models/document_records.h"
#include "services/documents/code_copy.h"
#include "services/documents/code_docs_lines.h"
#include "services/documents/code_docs_outputs.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AgentRunner;
struct AgentStep;

struct CodeDocsLogLine
{
    QDateTime at;
    QString text;
    QString stamp() const { return at.toString(QStringLiteral("HH:mm:ss")); }
};

class CodeDocsRun : public QObject
{
    Q_OBJECT
public:
    explicit CodeDocsRun(QString projectId, QObject *parent = nullptr);
    ~CodeDocsRun() override;

    static constexpr int kLogLimit = 3000;

    const QString &projectId() const { return _projectId; }
    CodeDocsStage stage() const { return _stage; }
    bool active() const { return CodeDocsLines::active(_stage); }
    const QString &folder() const { return _folder; }
    const QString &stageText() const { return _stageText; }
    const QString &stepLine() const { return _stepLine; }
    double progress() const { return _progress; }
    const QList<CodeDocsLogLine> &log() const { return _log; }
    int filesTotal() const { return _filesTotal; }
    const QSet<QString> &filesRead() const { return _filesRead; }
    int commands() const { return _commands; }
    const QStringList &points() const { return _points; }
    const QSet<QString> &done() const { return _done; }
    // The service's task document, handed whole to the agents' prompts.
    const QJsonObject &task() const { return _task; }
    const std::optional<CodeDocsResult> &result() const { return _result; }
    // Grows with every new result, so a dialog can tell a new one.
    quint64 resultSerial() const { return _resultSerial; }
    const std::optional<CodeDocsSaved> &saved() const { return _saved; }
    const QString &error() const { return _error; }
    const QDateTime &startedAt() const { return _startedAt; }
    const QString &workDir() const { return _workDir; }
    bool stopped() const { return _stopped; }
    bool outputTimerActive() const;
    AgentRunner *runner() const { return _runner.get(); }

    // Runs the job up to review (or failed / idle); nothing while active.
    QCoro::Task<void> start(QString codeFolder, QString engine);
    // While active: asks the stop and ends the agent's tree.
    QCoro::Task<void> stop();
    // Forgets a finished job (not while active); log and counters stay.
    void clear();
    void markDone(const QString &key);
    void note(const QString &text);
    QString label(const QString &key) const;
    void onStep(const AgentStep &step);

    // Writes what the user ticked (only in review with a result): documents,
    // questions, components and palette, then each ticked prototype
    // uploaded and approved, then a design laid out per prototype when asked.
    QCoro::Task<void> save(CodeDocsChoice choice, QString engine);
    // The design agent's prompt.
    static QString designPrompt(const QJsonObject &task, const QJsonObject &designTask, const QString &name,
                                const QString &outFolder, const QString &uiPath);

    // The folder of one output in the copy's nolva-out/.
    QString out(const QString &name) const;
    // Copies older than a day in the scratch root go (links as links).
    static void purgeStale(const QString &root, const QDateTime &now);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<CodeDocsResult> analyze(QString codeFolder, QString engine);
    QCoro::Task<QJsonObject> store(CodeDocsResult result, CodeDocsChoice choice, QList<int> chosen, QString engine);
    QCoro::Task<QJsonObject> layout(QJsonObject stored, QString engine);
    void setPoints(const QList<std::pair<QString, QString>> &labels);
    void setStatus(const QString &text);
    void setStage(CodeDocsStage stage, const QString &text);
    void recount();
    void checkOutputs();
    void dropWork();
    void fail(const QString &text);
    void toIdle(const QString &line);

    QString _projectId;
    CodeDocsStage _stage = CodeDocsStage::idle;
    QString _folder;
    QString _stageText;
    QString _stepLine;
    double _progress = 0;
    QList<CodeDocsLogLine> _log;
    int _filesTotal = 0;
    QSet<QString> _filesRead;
    int _commands = 0;
    QStringList _points;
    QSet<QString> _done;
    QMap<QString, QString> _labels;
    QJsonObject _task;
    std::optional<CodeDocsResult> _result;
    quint64 _resultSerial = 0;
    std::optional<CodeDocsSaved> _saved;
    QString _error;
    QDateTime _startedAt;
    std::unique_ptr<AgentRunner> _runner;
    ClockTimer *_outputTimer = nullptr;
    QString _workDir;
    bool _stopped = false;
};

class CodeDocsRuns
{
public:
    static CodeDocsRun *of(const QString &projectId);
    // The copy limits of every job (tests make them small).
    static CodeCopyLimits &copyLimits();
};
