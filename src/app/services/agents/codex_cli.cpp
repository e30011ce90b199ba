/*
 * Builds the argument lists for "codex exec" and reads its output lines; the only state kept
 * between calls is a cache of probed flags and some compiled patterns. For a chat turn,
 * codexSandboxArgs() and codexMcpArgs() read the project's .git and .mcp.json anew on each call,
 * and codexTurnArgs() puts their results in order. A one-shot task goes through codexTaskArgs()
 * with the probed flags instead. On the way back, codexError() takes the message out of a JSON
 * event, and codexLoginLine() tests that message, or a plain line, against the login pattern.
 */
#include "services/agents/codex_cli.h"

#include "models/json_read.h"
#include "services/agents/agent_failure.h"
#include "services/agents/help_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// One cache for the whole process, built on first use, so that of() and forget() work on the same
// entries.
CapsCache<CodexCaps> &known()
{
    static CapsCache<CodexCaps> cache(QStringLiteral("CodexCaps"), {QStringLiteral("exec"), QStringLiteral("--help")},
                                      [](const std::optional<QString> &help) {
                                          // Text without "Usage" counts as a failed probe. Passed
                                          // to fromHelp(), an error message would give sandbox =
                                          // false, while the fallback has it true.
                                          return help && help->contains(QLatin1String("Usage"))
                                              ? CodexCaps::fromHelp(*help)
                                              : CodexCaps::fallback();
                                      });
    return cache;
}

QString jsonString(const QString &text)
{
    // QJsonDocument takes only an array or object at the top, so the text is wrapped in an array
    // and the brackets are cut off: a"b becomes ["a\"b"] and then "a\"b", quotes included.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Accepts the forms of both platforms wherever it runs: "/x", "C:\x", "C:/x" and "\\host\share".
// "C:x" counts as relative.
bool absolutePath(const QString &p)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return p.startsWith(QLatin1Char('/')) || drive.match(p).hasMatch() || p.startsWith(QLatin1String("\\\\"));
}

// Resolves links and ".." so that two spellings of one folder compare equal in codexGitRoots(). A
// path that is no existing folder comes back unchanged.
QString resolvedFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return path;
}

// Codex passes a provider's error body on as the message text itself
// ({"error":{"message":…,"code":…}}); the inner message reads better.
QString unwrappedMessage(const QString &message)
{
    if (!message.startsWith(QLatin1Char('{')))
        return message;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    // Broken JSON needs no check of its own: object() is then empty, "error" is undefined, and the
    // message is returned as it came.
    const QJsonValue error = doc.object().value(QStringLiteral("error"));
    const QJsonValue inner = error.isObject() ? error.toObject().value(QStringLiteral("message")) : error;
    if (!inner.isString() || inner.toString().trimmed().isEmpty())
        return message;
    QString text = inner.toString().trimmed();
    const QJsonValue code = error.toObject().value(QStringLiteral("code"));
    // The code is added only when the text lacks it: message "Limit reached" with code "quota_hit"
    // gives "Limit reached quota_hit". A plain string "error" has no code and skips this.
    if (code.isString() && !code.toString().isEmpty() && !text.contains(code.toString()))
        text += QLatin1Char(' ') + code.toString();
    return text;
}

const QRegularExpression &loginPattern()
{
    // A 401 counts only when an OpenAI or ChatGPT host follows within 200 characters on the same
    // line, so a bare 401 from some other server does not match.
    static const QRegularExpression pattern(
        QStringLiteral("Not logged in|Please (?:log|sign) ?in|(?:log|sign) ?in again|codex login|Missing bearer|"
                       "401 Unauthorized[^\\n]{0,200}(?:api\\.openai\\.com|chatgpt\\.com)|refresh[_ ]token|"
                       "token_expired|invalid_grant"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

CodexCaps CodexCaps::fromHelp(const QString &help)
{
    CodexCaps caps;
    caps.fullAuto = help.contains(QLatin1String("--full-auto"));
    caps.sandbox = help.contains(QLatin1String("--sandbox"));
    return caps;
}

void CodexCaps::forget()
{
    known().forget();
}

QCoro::Task<CodexCaps> CodexCaps::of(QString path)
{
    return known().of(std::move(path));
}

// The order matters: "resume" directly follows "exec", the thread id comes after the options, and
// the closing "-" makes codex read the prompt from standard input. Thread "t1" without model or
// effort gives: exec resume --skip-git-repo-check --json, the sandbox and MCP options, t1, -.
QStringList codexTurnArgs(const QString &effort, const QStringList &mcpArgs, const QString &model,
                          const QStringList &sandboxArgs, const QString &threadId)
{
    QStringList args{QStringLiteral("exec")};
    if (!threadId.isEmpty())
        args << QStringLiteral("resume");
    args << QStringLiteral("--skip-git-repo-check") << QStringLiteral("--json");
    args << sandboxArgs << mcpArgs;
    if (!model.isEmpty())
        args << QStringLiteral("-m") << model;
    if (!effort.isEmpty())
        args << QStringLiteral("-c") << QStringLiteral("model_reasoning_effort=\"%1\"").arg(effort);
    if (!threadId.isEmpty())
        args << threadId;
    args << QStringLiteral("-");
    return args;
}

QStringList codexSandboxArgs(const QString &dir)
{
    QStringList args{QStringLiteral("-c"), QStringLiteral("sandbox_mode=\"workspace-write\""), QStringLiteral("-c"),
                     QStringLiteral("sandbox_workspace_write.network_access=true")};
    const QStringList roots = codexGitRoots(dir);
    if (!roots.isEmpty()) {
        // The value of -c is read as TOML, where a compact JSON array of strings such as
        // ["/p/.git"] is valid too.
        const QString array
            = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(roots)).toJson(QJsonDocument::Compact));
        args << QStringLiteral("-c") << QStringLiteral("sandbox_workspace_write.writable_roots=") + array;
    }
    return args;
}

// Handles a plain repository, where .git is a folder, and a linked worktree or submodule, where it
// is a file naming the real folder. With "gitdir: /r/.git/worktrees/w" and a commondir file
// holding "../..", the result is /r/.git and /r/.git/worktrees/w: git writes shared objects to the
// first and the worktree's own index to the second.
QStringList codexGitRoots(const QString &dir)
{
    const QString dotGit = dir + QStringLiteral("/.git");
    const QFileInfo info(dotGit);
    if (info.isDir())
        return {dotGit};
    if (!info.isFile())
        return {};
    QFile file(dotGit);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression gitdirLine(QStringLiteral("gitdir:\\s*(.+)"));
    const auto match = gitdirLine.match(QString::fromUtf8(file.read(64 * 1024)));
    if (!match.hasMatch())
        return {};
    QString gitDir = match.captured(1).trimmed();
    if (gitDir.isEmpty())
        return {};
    // A relative gitdir is counted from the folder that holds the .git file, not from the
    // process's current folder.
    if (!absolutePath(gitDir))
        gitDir = dir + QLatin1Char('/') + gitDir;
    const QString resolvedGit = resolvedFolder(gitDir);
    const QString commondirPath = gitDir + QStringLiteral("/commondir");
    QFile commondir(commondirPath);
    // Without a commondir file, as in a submodule, the git folder is complete in itself.
    if (!commondir.exists())
        return {resolvedGit};
    // A commondir that exists but cannot be opened gives no roots at all; an empty one is treated
    // as absent.
    if (!commondir.open(QIODevice::ReadOnly))
        return {};
    QString common = QString::fromUtf8(commondir.read(64 * 1024)).trimmed();
    if (common.isEmpty())
        return {resolvedGit};
    if (!absolutePath(common))
        common = gitDir + QLatin1Char('/') + common;
    common = resolvedFolder(common);
    // Both sides are resolved by now, so the same folder is not listed twice.
    if (common == resolvedGit)
        return {common};
    return {common, resolvedGit};
}

QStringList codexMcpArgs(const QString &dir)
{
    QFile file(dir + QStringLiteral("/.mcp.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A missing or malformed file yields no options, and the turn runs without these servers.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonValue servers = doc.object().value(QStringLiteral("mcpServers"));
    if (!servers.isObject())
        return {};
    // QJsonObject sorts its keys; the file's order comes from where each
    // name first stands as a key after "mcpServers" in the raw text.
    const QJsonObject map = servers.toObject();
    QStringList names = map.keys();
    const QString raw = QString::fromUtf8(bytes);
    // indexOf() gives -1 when the key is spelled with escapes in the file; the search then starts
    // at 0.
    const qsizetype from = std::max<qsizetype>(0, raw.indexOf(QLatin1String("\"mcpServers\"")));
    auto position = [&](const QString &name) {
        // The name is searched in its quoted form and with the colon, so the same text standing as
        // a value does not count.
        const QRegularExpression key(QRegularExpression::escape(jsonString(name)) + QStringLiteral("\\s*:"));
        const auto m = key.match(raw, from);
        // Names not found sort last, and the stable sort leaves those in key order.
        return m.hasMatch() ? m.capturedStart() : raw.size();
    };
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString &a, const QString &b) { return position(a) < position(b); });
    // The name goes unquoted into the key path mcp_servers.NAME.url, where a dot would start
    // another level, so other names are skipped.
    static const QRegularExpression goodName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    static const QRegularExpression bearer(QStringLiteral("^Bearer\\s+\\$\\{(\\w+)\\}$"));
    QStringList args;
    for (const QString &name : std::as_const(names)) {
        const QJsonValue entry = map.value(name);
        if (!entry.isObject() || !goodName.match(name).hasMatch())
            continue;
        const QJsonObject server = entry.toObject();
        // Servers started by a command have no "url" and are passed over.
        if (!server.value(QStringLiteral("url")).isString())
            continue;
        args << QStringLiteral("-c")
             << QStringLiteral("mcp_servers.") + name + QStringLiteral(".url=")
                + jsonString(server.value(QStringLiteral("url")).toString());
        const QJsonValue headers = server.value(QStringLiteral("headers"));
        if (!headers.isObject())
            continue;
        const QJsonValue auth = headers.toObject().value(QStringLiteral("Authorization"));
        if (!auth.isString())
            continue;
        // Only the variable's name is handed on: "Bearer ${TOKEN}" gives
        // bearer_token_env_var="TOKEN". A header with a literal token adds no option, which keeps
        // the token out of the argument list; the server's url is still passed.
        const auto m = bearer.match(auth.toString().trimmed());
        if (m.hasMatch())
            args << QStringLiteral("-c")
                 << QStringLiteral("mcp_servers.") + name + QStringLiteral(".bearer_token_env_var=\"") + m.captured(1)
                    + QLatin1Char('"');
    }
    return args;
}

QStringList codexTaskArgs(const CodexCaps &caps, const QString &dir, const QString &effort, const QString &model)
{
    QStringList args{QStringLiteral("exec")};
    // --full-auto is used only when it is the one flag known; with both or neither, --sandbox is
    // passed.
    if (caps.fullAuto && !caps.sandbox)
        args << QStringLiteral("--full-auto");
    else
        args << QStringLiteral("--sandbox") << QStringLiteral("workspace-write");
    args << QStringLiteral("--skip-git-repo-check") << QStringLiteral("--json") << QStringLiteral("-C") << dir;
    if (!model.isEmpty())
        args << QStringLiteral("-m") << model;
    if (!effort.isEmpty())
        args << QStringLiteral("-c") << QStringLiteral("model_reasoning_effort=\"%1\"").arg(effort);
    // The prompt only points to the task file in dir, so the task text never appears on the
    // command line.
    args << QStringLiteral("Прочитай файл .nolva-task.md в этой папке и выполни задание из него.");
    return args;
}

QString codexReconnectMessage(const QJsonObject &event)
{
    if (event.value(QStringLiteral("type")).toString() != QLatin1String("error"))
        return {};
    const QString message = json_read::text(event.value(QStringLiteral("message"))).trimmed();
    return message.startsWith(QLatin1String("Reconnecting")) ? message : QString();
}

QString codexError(const QString &line)
{
    const auto parsed = json_read::parseObject(line);
    if (!parsed)
        return {};
    const QJsonObject &o = *parsed;
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("turn.failed")) {
        const QJsonValue error = o.value(QStringLiteral("error"));
        if (!error.isObject())
            return json_read::text(error).trimmed();
        const QJsonObject e = error.toObject();
        const QString message = unwrappedMessage(json_read::text(e.value(QStringLiteral("message"))).trimmed());
        QStringList parts;
        if (!message.isEmpty())
            parts << message;
        for (const char *key : {"code", "status", "status_code"}) {
            const QJsonValue v = e.value(QLatin1String(key));
            if (v.isUndefined() || v.isNull())
                continue;
            const QString text = json_read::text(v);
            // Details already in the message are not repeated, and empty ones drop out here too.
            // Message "Too many requests" with status "429" and retry_after "5" gives "Too many
            // requests 429 Retry-After: 5".
            if (!message.contains(text))
                parts << text;
        }
        const QJsonValue retry = e.value(QStringLiteral("retry_after"));
        if (!retry.isUndefined() && !retry.isNull())
            parts << QStringLiteral("Retry-After: ") + json_read::text(retry);
        return parts.join(QLatin1Char(' '));
    }
    if (type == QLatin1String("error")) {
        // A reconnect notice is no error: the turn is still going on.
        if (!codexReconnectMessage(o).isEmpty())
            return {};
        return unwrappedMessage(json_read::text(o.value(QStringLiteral("message"))).trimmed());
    }
    return {};
}

bool isCodexLoginText(const QString &text)
{
    // A login phrase in a line about MCP concerns that server's sign-in, and long texts are more
    // likely to quote such a phrase than to report it.
    if (text.size() >= 2000 || text.contains(QLatin1String("MCP")))
        return false;
    return loginPattern().match(text).hasMatch();
}

bool codexLoginLine(const QString &lineIn)
{
    QString line = lineIn.trimmed();
    if (line.isEmpty())
        return false;
    // Of a JSON event only the error text is tested, so an agent's answer that mentions "codex
    // login" does not count as a lost sign-in.
    if (line.startsWith(QLatin1Char('{'))) {
        line = codexError(line);
        if (line.isEmpty())
            return false;
    } else {
        // Plain lines opening with a date and "T" are log records and are not tested.
        static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT"));
        if (stamped.match(line).hasMatch())
            return false;
    }
    return isCodexLoginText(line);
}

QString codexRecoveryText(const QString &text)
{
    switch (classifyAgentFailure(text)) {
    case AgentFailure::rateLimit:
        return QStringLiteral(
            "Codex временно ограничил запросы (429). Подождите и повторите действие или выберите другого "
            "агента в настройках.");
    case AgentFailure::quota:
        return QStringLiteral(
            "Лимит Codex исчерпан. Проверьте лимит аккаунта или выберите другого агента в настройках.");
    // Named instead of covered by a default label, so that the compiler can warn when a new kind
    // of failure is added.
    case AgentFailure::login:
    case AgentFailure::other:
        break;
    }
    return {};
}

bool foreignToClaude(const QString &sessionId)
{
    // "codex:" is the prefix CodexAgentSession puts before its thread id when it reports a session
    // id, and strips again in its constructor.
    return sessionId.startsWith(QLatin1String("codex:")) || sessionId.startsWith(QLatin1String("kimi:"));
}
