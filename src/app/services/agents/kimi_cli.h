#pragma once
// The stateless Kimi Code pieces shared by the chat session and one-shot
// runs: the flag probe, the argument lists, session ids, the readable form
// of an output line, tool names and exit texts.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// Which flags one kimi binary understands. Releases differ: older ones
// have "--print" and a persistent "--input-format stream-json" session;
// newer ones run a prompt with "-p/--prompt" alone and resume with
// "-S/--session" or "-c/--continue". Both help layouts are read.
struct KimiCaps
{
    bool print = false;
    // A persistent session fed with JSON lines is possible.
    bool inputFormat = false;
    // The options as the binary's help lists them; these forms when it
    // lists none of the alternatives (and in the fallback).
    QString promptOption = QStringLiteral("-p");
    QString sessionOption = QStringLiteral("--session");
    QString continueOption = QStringLiteral("--continue");
    // The help text listed options at all; false for the fallback.
    bool helpRead = false;

    static KimiCaps fallback() { return {}; }
    // Probes "kimi --help" once per path, with the login shell's search path
    // and extra laid over it (the session's own variables: the program may
    // need another Node than the one first on the search path); cached
    // (fallback too) until forget().
    static QCoro::Task<KimiCaps> of(QString path, QMap<QString, QString> extra = {});
    static KimiCaps fromHelp(const QString &help);
    static void forget();

    bool operator==(const KimiCaps &) const = default;
};

QStringList kimiTaskArgs(const QString &prompt, const KimiCaps &caps, const QString &model);
QStringList kimiSessionArgs(const QString &model, bool continueLast, const QString &sessionId,
                            const KimiCaps &caps = KimiCaps::fallback());
QStringList kimiTurnArgs(const QString &text, const KimiCaps &caps, const QString &model, bool continueLast,
                         const QString &sessionId);
// "--session" and the id, else "--continue" when asked, else nothing (in
// the spelling of caps).
QStringList kimiResumeArgs(const QString &sessionId, bool continueLast, const KimiCaps &caps = KimiCaps::fallback());
// A random version-4 UUID.
QString newKimiSessionId();
// The session id a text line names, "" when none.
QString kimiSessionIn(const QString &line);
// Readable text of an output line for progress notes, "" for none.
QString kimiLine(const QString &line);
// The status text of a line saying that Kimi asks the model again after a
// failed request ({"role":"meta","type":"turn.step.retrying",...}); "" for
// any other line.
QString kimiRetryNote(const QJsonObject &line);

struct KimiToolView
{
    QString name;
    QJsonObject input;
};
// Kimi's tool name and arguments as the common (Claude Code) tool names.
KimiToolView kimiToolView(const QString &name, const QJsonObject &arguments);
// Explanation of an exit code; "" for 0.
QString kimiExitText(int code);
