/*
 * Formats the lines of the repository card and runs its actions. The text functions depend only on
 * their arguments; create, publishDocs and moveToBuiltIn go through InfraState::run under separate
 * busy keys. Creating and moving re-read the repository record afterwards, so the card shows the
 * new one. A note that needs the answer is shown after run() has ended, because run() receives its
 * own note text before the action starts. issueToken() uses neither the state nor run(), so its
 * errors reach the caller.
 */
#include "services/hosting/infra_repo.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_repo.h"
#include "services/hosting/infra_state.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QString shellWord(const QString &word)
{
    // An empty word does not match either, and so comes back as a pair of quotes instead of
    // vanishing from the command line.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9@%+=:,./_~-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // A shell reads everything but the quote itself literally between single quotes, so each quote
    // closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString InfraRepo::builtInHost()
{
    return QStringLiteral("Gitea");
}

QString InfraRepo::branchLine(const RepoStatus &repo)
{
    QString line = QStringLiteral("ветка по умолчанию: ") + repo.defaultBranch;
    const qsizetype count = repo.commits.size();
    if (count > 0)
        line += QStringLiteral(" · коммитов показано: ") + QString::number(count);
    return line;
}

QString InfraRepo::commitLine(const RepoCommit &commit)
{
    const QString &shown = commit.hash;
    QString message = commit.message;
    message.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    // The last argument makes leftJustified() cut as well as pad, so the messages line up for
    // short and long hashes alike.
    return shown.leftJustified(8, QLatin1Char(' '), true) + QStringLiteral("  ") + message.trimmed();
}

QString InfraRepo::cloneCommand(const QString &url, const QString &email)
{
    QString address = url;
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    // The user part goes right after "://". Encoding turns the e-mail's own "@" into "%40", which
    // leaves one plain "@" to separate user and host; a kept apostrophe is dealt with by
    // shellWord().
    if (scheme >= 0 && !email.isEmpty())
        address.insert(scheme + 3, QString::fromLatin1(QUrl::toPercentEncoding(email, "!~*'()")) + QLatin1Char('@'));
    return QStringLiteral("git clone ") + shellWord(address);
}

bool InfraRepo::mayMove(const InfraState &state)
{
    return state.repo().giteaAvailable && (state.isAdmin() || state.isLead());
}

QString InfraRepo::moveNote(const QJsonObject &result)
{
    // Branches are counted only when the service sends an array; a missing or different value
    // counts as 0.
    const QJsonValue branches = result.value(QLatin1String("branches"));
    const qint64 docs = json_read::integer(result.value(QLatin1String("docs")));
    // The arg() overload with several strings substitutes in one pass, so a "%3" inside the
    // repository's name stays plain text.
    return QStringLiteral("Перенесено в %1: %2, веток %3, файлов документов %4")
        .arg(builtInHost(), text(result, "repo"), QString::number(branches.isArray() ? branches.toArray().size() : 0),
             QString::number(docs));
}

QCoro::Task<void> InfraRepo::create(InfraState *state)
{
    const QString project = state->project().id;
    auto running = state->run(
        QStringLiteral("repo"),
        [state, project]() -> QCoro::Task<void> {
            const CoGuard guard(state);
            auto creating = NolvaApi::createRepo(project);
            co_await guard(creating);
            auto reading = state->rereadRepo();
            co_await guard(reading);
        },
        QStringLiteral("Репозиторий создан"));
    co_await std::move(running);
}

QCoro::Task<void> InfraRepo::publishDocs(InfraState *state)
{
    const QString project = state->project().id;
    auto files = std::make_shared<int>(0);
    const CoGuard guard(state);
    // run() keeps exceptions to itself, so this flag is what tells a publication of zero files
    // from a failed one.
    bool ok = false;
    auto running = state->run(QStringLiteral("docs"), [project, files, &ok]() -> QCoro::Task<void> {
        auto publishing = NolvaApi::publishDocs(project);
        *files = co_await std::move(publishing);
        ok = true;
    });
    co_await guard(running);
    if (guard && ok)
        state->showNote(QStringLiteral("Выложено файлов: ") + QString::number(*files));
}

QCoro::Task<void> InfraRepo::moveToBuiltIn(InfraState *state)
{
    const QString project = state->project().id;
    // Filled as the last step of the action. If the move or the re-read throws, it stays empty and
    // only the error from run() is shown.
    auto note = std::make_shared<QString>();
    const CoGuard guard(state);
    auto running = state->run(QStringLiteral("migrate"), [state, project, note]() -> QCoro::Task<void> {
        const CoGuard inner(state);
        auto moving = NolvaApi::moveToGitea(project);
        const QJsonObject result = co_await inner(moving);
        auto reading = state->rereadRepo();
        co_await inner(reading);
        *note = moveNote(result);
    });
    co_await guard(running);
    if (guard && !note->isEmpty())
        state->showNote(*note);
}

QCoro::Task<QString> InfraRepo::issueToken()
{
    auto issuing = NolvaApi::issueGitToken();
    const QString token = co_await std::move(issuing);
    if (token.isEmpty())
        throw ApiError(0, QStringLiteral("Платформа не выдала токен."));
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        throw ApiError(0, QStringLiteral("Хранилище настроек ещё не открыто: токен негде сохранить."));
    // The token is returned only after it has been stored; a failed store throws and the caller
    // gets no token.
    auto storing = settings->setGitToken(token);
    co_await std::move(storing);
    co_return token;
}
