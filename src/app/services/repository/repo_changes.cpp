#include "services/repository/repo_changes.h"

#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/git_sync/local_git.h"
#include "services/repository/repo_history_state.h"

#include <QJsonArray>

namespace {

QString field(const QJsonObject &record, const char *key)
{
    return json_read::text(record.value(QLatin1String(key)));
}

QJsonObject changeRecord(const LocalChange &c)
{
    QJsonObject out{{QStringLiteral("path"), c.path},
                    {QStringLiteral("status"), c.status},
                    {QStringLiteral("additions"), c.additions},
                    {QStringLiteral("deletions"), c.deletions},
                    {QStringLiteral("binary"), c.binary}};
    if (!c.oldPath.isEmpty())
        out.insert(QStringLiteral("old_path"), c.oldPath);
    return out;
}

} // namespace

namespace RepoChanges {

QCoro::Task<Loaded> load(Fetch fetch)
{
    Loaded out;
    try {
        auto reading = fetch();
        out.record = co_await std::move(reading);
    } catch (...) {
        out.error = errorText(std::current_exception());
    }
    co_return out;
}

Fetch serviceCommit(QString projectId, QString sha)
{
    return [projectId, sha] { return NolvaApi::repoCommit(projectId, sha); };
}

Fetch servicePush(QString projectId, QString pushId)
{
    return [projectId, pushId] { return NolvaApi::repoPush(projectId, pushId); };
}

Fetch localCommit(QString folder, QString sha)
{
    return [folder, sha]() -> QCoro::Task<QJsonObject> {
        auto reading = LocalGit::commit(folder, sha);
        const LocalCommitDetails d = co_await std::move(reading);
        QJsonArray changes;
        for (const LocalChange &c : d.changes)
            changes.append(changeRecord(c));
        co_return QJsonObject{
            {QStringLiteral("sha"), d.sha},       {QStringLiteral("subject"), d.subject},
            {QStringLiteral("author"), d.author}, {QStringLiteral("email"), d.email},
            {QStringLiteral("at"), d.at},         {QStringLiteral("body"), d.body},
            {QStringLiteral("base"), d.base},     {QStringLiteral("branches"), QJsonArray::fromStringList(d.branches)},
            {QStringLiteral("changes"), changes}};
    };
}

FetchDiff serviceDiff(QString projectId)
{
    return [projectId](QString base, QString head, QString path, QString oldPath) {
        return NolvaApi::repoDiff(projectId, base, head, path, oldPath);
    };
}

FetchDiff localDiff(QString folder)
{
    return [folder](QString base, QString head, QString path, QString oldPath) -> QCoro::Task<QJsonObject> {
        auto reading = LocalGit::diff(folder, base, head, path, oldPath);
        const LocalDiff d = co_await std::move(reading);
        co_return QJsonObject{{QStringLiteral("patch"), d.patch},
                              {QStringLiteral("truncated"), d.truncated},
                              {QStringLiteral("binary"), d.binary}};
    };
}

QString headline(const QJsonObject &record)
{
    const QString subject = field(record, "subject");
    return subject.isEmpty() ? QString() : QStringLiteral(": ") + subject;
}

QString commitInfo(const QJsonObject &commit)
{
    QStringList lines;
    lines << QStringLiteral("%1 <%2> · %3")
                 .arg(field(commit, "author"), field(commit, "email"), RepoHistoryState::repoWhen(field(commit, "at")));
    lines << QStringLiteral("коммит ") + field(commit, "sha");
    QStringList branches;
    for (const QJsonValue &b : commit.value(QStringLiteral("branches")).toArray())
        branches << json_read::text(b);
    if (!branches.isEmpty())
        lines << QStringLiteral("есть в ветках: ") + branches.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

QString pushInfo(const QJsonObject &push)
{
    QString pusher = field(push, "pusher");
    if (pusher.isEmpty())
        pusher = QStringLiteral("кто — неизвестно");
    return QStringLiteral("%1 · %2 · %3 → %4")
        .arg(pusher, RepoHistoryState::repoWhen(field(push, "at")), RepoHistoryState::shortSha(field(push, "old")),
             RepoHistoryState::shortSha(field(push, "new")));
}

QString filesLine(const QJsonObject &record)
{
    const QList<QJsonObject> changes = json_read::objects(record.value(QStringLiteral("changes")));
    qint64 added = 0, removed = 0;
    for (const QJsonObject &c : changes) {
        added += json_read::integer(c.value(QStringLiteral("additions")));
        removed += json_read::integer(c.value(QStringLiteral("deletions")));
    }
    return QStringLiteral("Файлы: %1 · +%2 −%3")
        .arg(QString::number(changes.size()), QString::number(added), QString::number(removed));
}

QString changeStatusLabel(const QString &status)
{
    if (status == QLatin1String("A"))
        return QStringLiteral("добавлен");
    if (status == QLatin1String("M"))
        return QStringLiteral("изменён");
    if (status == QLatin1String("D"))
        return QStringLiteral("удалён");
    if (status == QLatin1String("R"))
        return QStringLiteral("переименован");
    if (status == QLatin1String("C"))
        return QStringLiteral("скопирован");
    return status;
}

QColor changeStatusColor(const QString &status)
{
    if (status == QLatin1String("A"))
        return NolvaTokens::green();
    if (status == QLatin1String("M"))
        return NolvaTokens::blue();
    if (status == QLatin1String("D"))
        return NolvaTokens::red();
    if (status == QLatin1String("R") || status == QLatin1String("C"))
        return NolvaTokens::amber();
    return NolvaTokens::grey();
}

QString changePath(const QJsonObject &change)
{
    const QString path = field(change, "path");
    const QString old = field(change, "old_path");
    return !old.isEmpty() && old != path ? QStringLiteral("%1 → %2").arg(old, path) : path;
}

QString changeCounts(const QJsonObject &change)
{
    if (json_read::boolean(change.value(QStringLiteral("binary"))))
        return QStringLiteral("двоичный");
    return QStringLiteral("+%1 −%2").arg(
        QString::number(json_read::integer(change.value(QStringLiteral("additions")))),
        QString::number(json_read::integer(change.value(QStringLiteral("deletions")))));
}

} // namespace RepoChanges

FileDiffState::FileDiffState(QString base, QString head, QJsonObject change, RepoChanges::FetchDiff fetch,
                             QObject *parent)
    : QObject(parent), _base(std::move(base)), _head(std::move(head)), _change(std::move(change)),
      _fetch(std::move(fetch))
{}

QCoro::Task<void> FileDiffState::toggle()
{
    const CoGuard guard(this);
    _open = !_open;
    Q_EMIT changed();
    if (!_open || _diff || _fetching || !_fetch)
        co_return;
    _fetching = true;
    ++_loads;
    try {
        auto reading = _fetch(_base, _head, field(_change, "path"), field(_change, "old_path"));
        const QJsonObject diff = co_await guard(reading);
        _diff = diff;
        _error.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
    }
    _fetching = false;
    Q_EMIT changed();
}
