#pragma once
// The stateless Kimi Code pieces shared by the chat session and one-shot
// runs: the flag probe, the argument lists, session ids, the readable form
// of an output line, tool names and exit texts.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Which flags one kimi binary understands.
struct KimiCaps
{
    bool print = false;
    // A persistent session fed with JSON lines is possible.
    bool inputFormat = false;

    static KimiCaps fallback() { return {}; }
    // Probes "kimi --help" once per path; cached (fallback too) until forget().
    static QCoro::Task<KimiCaps> of(QString path);
    static KimiCaps fromHelp(const QString &help);
    static void forget();

    bool operator==(const KimiCaps &) const = default;
};

QStringList kimiTaskArgs(const QString &prompt, const KimiCaps &caps, const QString &model);
QStringList kimiSessionArgs(const QString &model, bool continueLast, const QString &sessionId);
QStringList kimiTurnArgs(const QString &text, const KimiCaps &caps, const QString &model, bool continueLast,
                         const QString &sessionId);
// "--session" and the id, else "--continue" when asked, else nothing.
QStringList kimiResumeArgs(const QString &sessionId, bool continueLast);
// A random version-4 UUID.
QString newKimiSessionId();
// The session id a text line names, "" when none.
QString kimiSessionIn(const QString &line);
// Readable text of an output line for progress notes, "" for none.
QString kimiLine(const QString &line);

struct KimiToolView
{
    QString name;
    QJsonObject input;
};
// Kimi's tool name and arguments as the common (Claude Code) tool names.
KimiToolView kimiToolView(const QString &name, const QJsonObject &arguments);
// Explanation of an exit code; "" for 0.
QString kimiExitText(int code);
