/*
 * Decides, per kind of AI work, whether it runs on the service's model or a local agent, and names
 * that agent. Settings and the express flag feed two base decisions: local() for service works and
 * nolva() for folder works. The agent choice, the express requirement and the request headers are
 * derived from these, so a changed rule there shifts them too. The user-facing messages double as
 * markers: the lookups at the end recover an agent id by searching a text for the exact sentence.
 */
#include "services/ai_routing/ai_routing.h"

#include "core/app_settings.h"
#include "services/account/account.h"
#include "services/ai_routing/ai_work.h"

#include <algorithm>

namespace {

// May be null; callers check it before reading a setting and fall back to a default.
const AppSettings *store()
{
    return AppSettings::instance();
}

// An unknown key is neither folder nor service work, so both tests return false for it.
bool isFolderWork(const QString &key)
{
    const auto work = AiWork::byKey(key);
    return work && !work->platform;
}

bool isServiceWork(const QString &key)
{
    const auto work = AiWork::byKey(key);
    return work && work->platform;
}

bool oneOf(const QString &value, std::initializer_list<const char *> options)
{
    return std::any_of(options.begin(), options.end(), [&](const char *o) { return value == QLatin1String(o); });
}

// The development engine of the routing: "cli" without a command is Claude Code.
QString developmentEngine(const AppSettings *s)
{
    // The caller must have checked s for null.
    QString engine = s->codingEngine();
    if (engine.isEmpty())
        engine = QStringLiteral("claude");
    if (engine == QLatin1String("cli") && s->agentCli().trimmed().isEmpty())
        engine = QStringLiteral("claude");
    return engine;
}

} // namespace

QStringList AiRouting::platformKeys()
{
    QStringList keys;
    for (const AiWork &w : AiWork::all())
        if (w.platform)
            keys << w.key;
    return keys;
}

QStringList AiRouting::helperKeys()
{
    QStringList keys;
    for (const AiWork &w : AiWork::all())
        if (!w.platform)
            keys << w.key;
    return keys;
}

bool AiRouting::express()
{
    return Account::instance()->express();
}

bool AiRouting::localOnly()
{
    const AppSettings *s = store();
    return s && s->docsEngine() == QLatin1String("local");
}

QSet<QString> AiRouting::local()
{
    const AppSettings *s = store();
    if (!s)
        return {};
    // This test comes before the table and express checks, so a "local" engine makes every service
    // work local even on an express account or with the table off.
    if (s->docsEngine() == QLatin1String("local")) {
        const QStringList keys = platformKeys();
        return QSet<QString>(keys.begin(), keys.end());
    }
    if (!s->aiTableOn() || express())
        return {};
    QSet<QString> out;
    // The same list also holds folder works, which nolva() reads; the filter keeps them out, so
    // the result is always a subset of platformKeys(), as headers() requires.
    for (const QString &key : s->aiTableLocal())
        if (isServiceWork(key))
            out.insert(key);
    return out;
}

bool AiRouting::isLocal(const QString &key)
{
    return local().contains(key);
}

bool AiRouting::anyLocal()
{
    return !local().isEmpty();
}

bool AiRouting::nolva(const QString &work)
{
    const AppSettings *s = store();
    if (!s || s->docsEngine() == QLatin1String("local"))
        return false;
    if (express())
        return work == QLatin1String("mockup");
    // Folder works are opt-out: with the table on, a work missing from the local list goes to the
    // built-in agent.
    if (s->aiTableOn() && isFolderWork(work))
        return !s->aiTableLocal().contains(work);
    return false;
}

QString AiRouting::agentFor(const QString &work)
{
    if (nolva(work))
        return QStringLiteral("nolva");
    const AppSettings *s = store();
    if (!s)
        return QStringLiteral("claude");
    const QString engine = developmentEngine(s);
    // These works follow their own engine setting when it names one of three agents. Otherwise
    // they go where "coding" goes: with the engine empty and "design" listed as local but "coding"
    // routed to the built-in agent, "design" yields "nolva".
    if (oneOf(work, {"mockup", "design", "documents"})) {
        QString me = s->mockupEngine();
        if (oneOf(me, {"codex", "kimi", "remote"}))
            return me;
        return nolva(QStringLiteral("coding")) ? QStringLiteral("nolva") : engine;
    }
    // Here "cli" and any other engine outside the three fall back to "claude".
    if (work == QLatin1String("promo"))
        return oneOf(engine, {"codex", "kimi", "remote"}) ? engine : QStringLiteral("claude");
    return engine;
}

QString AiRouting::mockupEngine(const QString &work)
{
    if (nolva(work))
        return QStringLiteral("remote");
    const AppSettings *s = store();
    const QString engine = s ? s->mockupEngine() : QString();
    return engine.isEmpty() ? QStringLiteral("agent") : engine;
}

QString AiRouting::needsAgent(const QString &work)
{
    if (!express())
        return {};
    // On an express account "mockup" normally needs no local agent, but it does once the docs
    // engine is "local", because nolva() is then false.
    if (isFolderWork(work) && !nolva(work))
        return agentFor(work);
    return {};
}

bool AiRouting::needsClaude(const QString &work)
{
    const QString agent = needsAgent(work);
    return agent == QLatin1String("claude") || agent == QLatin1String("claude-server");
}

ApiHeaderList AiRouting::headers(const QString &deviceId)
{
    const QSet<QString> keys = local();
    if (keys.isEmpty())
        return {};
    ApiHeaderList out;
    out.append({QByteArrayLiteral("X-Nolva-AI"), QByteArrayLiteral("local")});
    out.append({QByteArrayLiteral("X-Nolva-Device"), deviceId.toUtf8()});
    // Comparing sizes is enough because the local keys are a subset of the platform keys. With 2
    // of 13 local, the header lists those two, comma-separated.
    if (keys.size() != platformKeys().size()) {
        QStringList sorted(keys.begin(), keys.end());
        // QSet iteration order is unspecified; sorting keeps the header value stable between
        // requests.
        std::sort(sorted.begin(), sorted.end());
        out.append({QByteArrayLiteral("X-Nolva-AI-Local"), sorted.join(QLatin1Char(',')).toUtf8()});
    }
    return out;
}

QString AiRouting::missingText(const QString &agent)
{
    if (agent == QLatin1String("claude") || agent == QLatin1String("claude-server"))
        return QStringLiteral("Для этого нужен Claude Code — на этом компьютере он не найден");
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Для этого нужен Codex — на этом компьютере он не найден");
    if (agent == QLatin1String("kimi"))
        return QStringLiteral("Kimi не найден — подключите в «Настройки» → «Работа с ИИ» → «Подключения»");
    if (agent == QLatin1String("cli"))
        return QStringLiteral("Для этого нужна своя программа-агент — её команда не указана: «Настройки» → «Работа с "
                              "ИИ» → «Агент разработки»");
    if (agent == QLatin1String("remote"))
        return QStringLiteral("Для этого нужна своя удалённая модель — не указаны адрес API и модель: «Настройки» → "
                              "«Работа с ИИ» → «Подключения»");
    return {};
}

QString AiRouting::missingAgentIn(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Each id listed here must have a non-empty missing text, since contains() is true for an
    // empty string and would match everything. "claude-server" shares its sentence with "claude"
    // and is reported as "claude".
    for (const char *agent : {"claude", "codex", "kimi", "cli", "remote"}) {
        const QString id = QLatin1String(agent);
        if (text.contains(missingText(id)))
            return id;
    }
    return {};
}

QString AiRouting::claudeLoginText()
{
    return QStringLiteral("Вход в Claude Code истёк — нажмите «Войти заново»: откроется терминал и страница входа");
}

QString AiRouting::claudeFirstLoginText()
{
    return QStringLiteral("Claude Code ещё не вошёл в аккаунт — нажмите «Войти»: откроется терминал и страница входа");
}

QString AiRouting::codexLoginText()
{
    return QStringLiteral(
        "Codex не вошёл в аккаунт ChatGPT — нажмите «Войти заново»: откроется терминал и страница входа");
}

QString AiRouting::loginAgentIn(const QString &text)
{
    // Matches the whole sentence, so a text that was shortened or reworded is not recognised.
    if (text.contains(claudeLoginText()) || text.contains(claudeFirstLoginText()))
        return QStringLiteral("claude");
    if (text.contains(codexLoginText()))
        return QStringLiteral("codex");
    return {};
}

// _what is built from _agent, not from the moved-out parameter, which relies on _agent being
// declared first. Keeping the UTF-8 bytes as a member keeps the what() pointer valid for the
// exception's lifetime.
AgentMissingException::AgentMissingException(QString agent)
    : _agent(std::move(agent)), _what(AiRouting::missingText(_agent).toUtf8())
{}

QString AgentMissingException::text() const
{
    return AiRouting::missingText(_agent);
}
