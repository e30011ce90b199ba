#pragma once
// The AI work on a project's documents. For now the one text task that the
// service's agent jobs and the local document work run: the instructions go
// into the agent's prompt, the material into "materials.md" of a fresh work
// folder, and the agent writes its answer into a named file that is read
// back; or, with the engine "remote", the user's own model answers directly.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

class AgentRunner;

class DocAi
{
public:
    // The routing has the local agent do the documents work.
    static bool local();
    // "codex", "kimi" or "remote" when the routing names one for the
    // documents; else "" (the runner's coding agent).
    static QString engine();

    // One text task; the answer trimmed (as it came from the own remote
    // model). Fails with ModelError carrying the finished message (the
    // runner's error, "агент не справился", "агент не положил <file>",
    // "агент оставил <file> пустым"). The work folder never survives the
    // call. runner: run in this one (the caller may stop it); none: a fresh
    // runner of its own.
    static QCoro::Task<QString> complete(QString system, QString user, QString answerFile, QString projectId,
                                         QPointer<AgentRunner> runner = {});
    // Has a document of `type` written: by the service, or, when the
    // documents work is routed to the local agent, by that agent in the
    // background after the service reserved the version. Completes when the
    // service accepted the request; its errors are ApiError. The background
    // part never reports to the caller: the agent's failure reaches the
    // service as the version's error text, delivery failures are dropped.
    static QCoro::Task<void> generate(QString projectId, QString type);
    // The background part: the local agent writes the document, the service
    // gets the text (or the error), then the audit it asks for is run.
    static QCoro::Task<void> generateLocally(QString projectId, QString documentId, QJsonObject task);
    // Has AI fix one contradiction of a document: the service, or (routed
    // locally) the local agent after the service handed over its task.
    // Answers the document's contradictions after the request; the claim's
    // failures are ApiError. The local part runs detached and outlives the
    // caller: its result reaches the service, never the caller.
    static QCoro::Task<QList<QJsonObject>> fix(QString projectId, QString documentId, QString contradictionId,
                                               QString note);
    // One fix of all open contradictions (one new version), posted to the
    // lead one with the ids of all that the task covers.
    static QCoro::Task<QList<QJsonObject>> fixAll(QString projectId, QString documentId);
    // The local part: the agent writes "document.md", the text (or the
    // failure's text) goes to the service, then the audit it asks for. Never
    // throws; posting and audit failures are dropped.
    static QCoro::Task<void> fixLocally(QString projectId, QString documentId, QString contradictionId,
                                        QJsonObject task);
    // The prompt given to the agent.
    static QString prompt(const QString &system, const QString &answerFile);
};
