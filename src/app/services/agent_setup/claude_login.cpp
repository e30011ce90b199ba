/*
 * Recognises a missing or expired sign-in in an agent's output and keeps the state of the episode
 * that follows. The line, object and record tests share one check, so they judge the same fields
 * alike. An episode begins with the first report() while nothing is stalled; later reports only
 * add to it. relogin() opens the terminal and leaves the stalled work in place, so the
 * continuations wait until resume() runs them or dismiss() drops them. Both empty the state, which
 * lets the next report start a new episode.
 */
#include "services/agent_setup/claude_login.h"
#include "core/async.h"

#include "core/ports.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/settings_notices.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// The gap of at most 40 characters without a full stop or line break keeps both words in one
// sentence: "OAuth token has expired" matches, "OAuth token. It expired" does not.
const QRegularExpression &loginPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("OAuth (?:session|token)[^.\\n]{0,40}(?:expired|revoked|invalid)|Failed to authenticate|"
                       "Invalid API key|Please run /login|Not logged in|authentication_error|authentication_failed|"
                       "invalid_grant"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Gives any JSON value a text the pattern can search: objects and arrays become compact JSON, so a
// phrase nested inside an error object is still found. Null and missing values become empty, which
// callers read as "no error".
QString textForm(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

} // namespace

bool isLoginExpiredText(const QString &text)
{
    // The length test comes first, so a long text that merely quotes one of the phrases is not
    // taken for a failed sign-in and is not searched.
    return text.size() < 2000 && loginPattern().match(text).hasMatch();
}

bool claudeLoginLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return false;
    // A JSON array is a value of the stream, never an error line.
    if (trimmed.startsWith(QLatin1Char('[')) && QJsonDocument::fromJson(trimmed.toUtf8()).isArray())
        return false;
    // Plain text goes straight to the pattern. A line that opens with a brace is judged only as
    // JSON, so a truncated object gives false even when it contains one of the phrases.
    if (!trimmed.startsWith(QLatin1Char('{')))
        return isLoginExpiredText(trimmed);
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8());
    return doc.isObject() && claudeLoginObject(doc.object());
}

namespace {

// type: the object's type in text form; m: its message, empty when it has
// none; error: its "error"; model: the message's model when a text.
bool signedOut(const QJsonObject &o, const QString &type, const QJsonObject &m, const QJsonValue &error,
               const QString &model)
{
    const QString err = textForm(error);
    // The error is tested before the type, so an object of any type counts once its error names
    // the sign-in.
    if (!err.isEmpty() && isLoginExpiredText(err))
        return true;
    if (type == QLatin1String("result")) {
        // Only the boolean true passes; a missing flag or the text "true" ends the test here.
        if (o.value(QStringLiteral("is_error")) != QJsonValue(true))
            return false;
        if (isLoginExpiredText(textForm(o.value(QStringLiteral("result")))))
            return true;
        const QJsonValue errors = o.value(QStringLiteral("errors"));
        // A missing list is tested as "[]", which the pattern cannot match, so the answer is then
        // false.
        return isLoginExpiredText(errors.isUndefined() ? QStringLiteral("[]") : textForm(errors));
    }
    if (type == QLatin1String("assistant")) {
        // Text written by a real model without an error is not searched: an answer that explains
        // "Not logged in" to the user must not start an episode.
        if (model != QLatin1String("<synthetic>") && err.isEmpty())
            return false;
        for (const QJsonValue &part : m.value(QStringLiteral("content")).toArray()) {
            const QJsonObject p = part.toObject();
            if (!part.isObject() || p.value(QStringLiteral("type")).toString() != QLatin1String("text"))
                continue;
            const QString text = textForm(p.value(QStringLiteral("text")));
            if (text.size() < 2000 && loginPattern().match(text).hasMatch())
                return true;
        }
    }
    return false;
}

} // namespace

bool claudeLoginObject(const QJsonObject &o)
{
    // A message that is no object reads as an empty one: no model, no content.
    const QJsonObject message = o.value(QStringLiteral("message")).toObject();
    return signedOut(o, textForm(o.value(QStringLiteral("type"))), message, o.value(QLatin1StringView("error")),
                     message.value(QLatin1StringView("model")).toString());
}

bool claudeLoginRecord(const ClaudeObject &line)
{
    // A type that is no text never equals the types looked for, in either form.
    return signedOut(line.object, line.type, line.message, line.error, line.model);
}

ClaudeLogin::ClaudeLogin(QString agent) : _agent(std::move(agent)) {}

ClaudeLogin *ClaudeLogin::of(const QString &agent)
{
    static ClaudeLogin *claude = nullptr;
    static ClaudeLogin *codex = nullptr;
    // Both objects are made and deleted together, so testing one pointer is enough. The reset
    // clears both pointers, and the next call builds a new pair.
    if (!claude) {
        claude = new ClaudeLogin(QStringLiteral("claude"));
        codex = new ClaudeLogin(QStringLiteral("codex"));
        TestResets::add(QStringLiteral("claude-login"), [] {
            delete claude;
            delete codex;
            claude = nullptr;
            codex = nullptr;
        });
    }
    return agent == QLatin1String("codex") ? codex : claude;
}

QString ClaudeLogin::displayName() const
{
    return _agent == QLatin1String("codex") ? QStringLiteral("Codex") : QStringLiteral("Claude Code");
}

// Returns the program and its arguments as separate words. A configured path wins; a blank one
// falls back to the bare program name.
QStringList ClaudeLogin::command() const
{
    AgentRunner *runner = AgentRunner::instance();
    if (_agent == QLatin1String("codex")) {
        const QString path = runner->codexPath().trimmed();
        return {path.isEmpty() ? QStringLiteral("codex") : path, QStringLiteral("login")};
    }
    const QString path = runner->binaryPath().trimmed();
    return {path.isEmpty() ? QStringLiteral("claude") : path, QStringLiteral("auth"), QStringLiteral("login")};
}

std::optional<bool> ClaudeLogin::answerSaysNeverSignedIn(const QString &answer) const
{
    if (_agent == QLatin1String("codex"))
        return false;
    static const QRegularExpression expired(QStringLiteral("expired|revoked|invalid_grant"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression absent(QStringLiteral("not logged in"), QRegularExpression::CaseInsensitiveOption);
    // Expiry is tested before absence, so "Not logged in: token expired" counts as expired. An
    // answer with neither phrase, or an empty one, leaves the decision to the caller.
    if (expired.match(answer).hasMatch())
        return false;
    if (absent.match(answer).hasMatch())
        return true;
    return std::nullopt;
}

// Judges the answer passed in, whereas firstRun() uses the one kept from the episode's first
// report.
bool ClaudeLogin::neverSignedIn(const QString &answer) const
{
    return answerSaysNeverSignedIn(answer).value_or(_agent != QLatin1String("codex") && !signedInBefore());
}

bool ClaudeLogin::firstRun() const
{
    return _firstRun ? *_firstRun : _agent != QLatin1String("codex") && !signedInBefore();
}

QString ClaudeLogin::title() const
{
    if (_agent == QLatin1String("codex"))
        return QStringLiteral("Codex не вошёл в аккаунт");
    return firstRun() ? QStringLiteral("Claude Code ещё не вошёл в аккаунт")
                      : QStringLiteral("Вход в Claude Code истёк");
}

void ClaudeLogin::report(const QString &text, const QString &key, Resume resume, const QString &answer)
{
    // Must be read before the text is added below, because an empty list is what marks a new
    // episode.
    const bool fresh = _stalled.isEmpty();
    // Only the agent's own answer is kept; without one the credentials
    // file decides each time it is asked.
    if (fresh)
        _firstRun = answerSaysNeverSignedIn(answer);
    QString recorded = text.trimmed();
    // A blank text is replaced by the agent's name, so the list is never empty after a report and
    // expired() holds.
    if (recorded.isEmpty())
        recorded = displayName();
    if (!_stalled.contains(recorded))
        _stalled << recorded;
    // A second report with the same key replaces the earlier continuation, so work that stalled
    // twice is resumed once. Without a key or a function only the text is recorded.
    if (!key.isEmpty() && resume) {
        bool replaced = false;
        for (auto &entry : _resumes)
            if (entry.first == key) {
                entry.second = resume;
                replaced = true;
            }
        if (!replaced)
            _resumes.append({key, std::move(resume)});
    }
    if (fresh) {
        _waiting = false;
        _status.clear();
        const bool first = firstRun();
        // For Codex first is false, so its log entry and notice speak of an expired sign-in,
        // unlike title().
        const QString title
            = first ? this->title() : QStringLiteral("Вход в ") + displayName() + QStringLiteral(" истёк");
        AiLog::instance()->add(QStringLiteral("Helper"), AiLogKind::error, title, recorded);
        if (SettingsNotices *notices = Ports::get<SettingsNotices>())
            notices->postAgent(QString(), title,
                               first ? QStringLiteral("Нажмите «Войти» — откроется терминал и страница входа")
                                     : QStringLiteral("Нажмите «Войти заново» — откроется терминал и страница входа"),
                               true);
    }
    Q_EMIT changed();
}

// Looks only at whether the file exists, not at what it holds. An empty environment variable
// counts as unset and gives the folder under the home directory.
bool ClaudeLogin::signedInBefore() const
{
    const QString home = QDir::homePath();
    if (_agent == QLatin1String("codex")) {
        const QString own = qEnvironmentVariable("CODEX_HOME");
        return QFileInfo::exists((own.isEmpty() ? home + QStringLiteral("/.codex") : own)
                                 + QStringLiteral("/auth.json"));
    }
    const QString own = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    return QFileInfo::exists((own.isEmpty() ? home + QStringLiteral("/.claude") : own)
                             + QStringLiteral("/.credentials.json"));
}

QCoro::Task<bool> ClaudeLogin::relogin()
{
    const CoGuard guard(this);
    // Kept so that the fallback message shows exactly the command that was tried.
    const QStringList words = command();
    auto opening
        = AgentSetup::openWindow(_agent + QStringLiteral("-login"), words, QStringLiteral("Вход в ") + displayName());
    const bool opened = co_await guard(opening);
    _waiting = opened;
    _status = opened ? QString()
                     : QStringLiteral("Окно терминала не открылось. Откройте терминал сами и выполните: ")
            + AgentSetup::commandText(words);
    Q_EMIT changed();
    co_return opened;
}

void ClaudeLogin::clear()
{
    _stalled.clear();
    _resumes.clear();
    _waiting = false;
    _status.clear();
    Q_EMIT changed();
}

QCoro::Task<void> ClaudeLogin::resume()
{
    const CoGuard guard(this);
    // The continuations are copied before clear() empties the list. Clearing comes before running,
    // so one that stalls again reports into a new episode and its new entry is not wiped. The copy
    // also keeps each function and its captures alive while its task is awaited.
    const auto resumes = _resumes;
    clear();
    for (const auto &entry : resumes) {
        // They run one after another, and a failure is swallowed so that the later ones still get
        // their turn.
        try {
            auto running = entry.second();
            co_await guard(running);
        } catch (...) {
        }
    }
}

// Ends the episode without running the continuations; the work that stalled has to be started
// again by other means.
void ClaudeLogin::dismiss()
{
    clear();
}

void ClaudeLogin::attachInline()
{
    ++_inlineCards;
    Q_EMIT changed();
}

void ClaudeLogin::detachInline()
{
    // A surplus call leaves the count at zero instead of making it negative.
    if (_inlineCards > 0)
        --_inlineCards;
    QMetaObject::invokeMethod(this, &ClaudeLogin::changed, Qt::QueuedConnection);
}
