#pragma once
// The stateless pieces every Codex caller shares: the flag probe of an
// installed codex, the argument lists of a chat turn and a one-shot task,
// and the readers of its JSON event lines.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Which flags one codex binary understands.
struct CodexCaps
{
    bool fullAuto = false;
    bool sandbox = true;

    // What is assumed when nothing better is known.
    static CodexCaps fallback() { return {}; }
    // Probes "codex exec --help" once per path; the answer (fallback after a
    // failed probe) is cached until forget(). Never throws.
    static QCoro::Task<CodexCaps> of(QString path);
    static CodexCaps fromHelp(const QString &help);
    static void forget();

    bool operator==(const CodexCaps &) const = default;
};

QStringList codexTurnArgs(const QString &effort, const QStringList &mcpArgs, const QString &model,
                          const QStringList &sandboxArgs, const QString &threadId);
QStringList codexSandboxArgs(const QString &dir);
// The git folders of a project that must stay writable inside the sandbox.
QStringList codexGitRoots(const QString &dir);
// The URL servers of the project's ".mcp.json" as -c options.
QStringList codexMcpArgs(const QString &dir);
QStringList codexTaskArgs(const CodexCaps &caps, const QString &dir, const QString &effort, const QString &model);

// The error text of one output line, "" when it carries none.
QString codexError(const QString &line);
// The transient reconnect notice of a decoded event, "" for anything else.
QString codexReconnectMessage(const QJsonObject &event);
// Whether an output or error line says Codex is not signed in.
bool codexLoginLine(const QString &line);
bool isCodexLoginText(const QString &text);
// Advice after a failed task, "" when there is none.
QString codexRecoveryText(const QString &text);
// Whether a stored chat session id belongs to Codex or Kimi.
bool foreignToClaude(const QString &sessionId);
