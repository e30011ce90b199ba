/*
 * Sends a repository import to the service and words its answer for the user. run() makes the one
 * request and keeps _busy and _error in step with it, calling changed() at the start and the end.
 * valid(), gitHost() and result() are static and touch none of that state, so the dialog can use
 * them at any time.
 */
#include "services/files/repo_import.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/api/request_path.h"

#include <QJsonArray>
#include <QStringList>
#include <QUrl>

namespace {
QStringList names(const QJsonValue &list)
{
    // A value that is not an array gives an empty list, so a missing field reads as no names.
    QStringList out;
    for (const QJsonValue &item : list.toArray())
        out << json_read::text(item);
    return out;
}
} // namespace

RepoImport::RepoImport(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId)) {}

bool RepoImport::valid(const QString &url)
{
    // The test is case-sensitive and ignores spaces at the ends, which run() trims as well before
    // sending.
    const QString trimmed = url.trimmed();
    return trimmed.startsWith(QLatin1String("https://")) && trimmed.endsWith(QLatin1String(".git"));
}

QString RepoImport::gitHost()
{
    // The deployment's git server sits beside its API: "git." + the
    // service's host without a leading "api.".
    QString host = QUrl(RequestPath::baseUrl()).host();
    if (host.startsWith(QLatin1String("api.")))
        host = host.mid(4);
    // Without a host in the base URL the result would be a bare "git.".
    if (host.isEmpty())
        host = QStringLiteral("nolva.ru");
    return QStringLiteral("git.") + host;
}

QString RepoImport::result(const QJsonObject &answer)
{
    // An unknown or missing mode still gets a sentence with the number of branches. For "replace"
    // and "new" the part about other branches appears only from two branches on.
    const QString mode = json_read::text(answer.value(QLatin1String("mode")));
    const QStringList branches = names(answer.value(QLatin1String("branches")));
    const QStringList skipped = names(answer.value(QLatin1String("skipped")));
    QString text;
    if (mode == QLatin1String("side"))
        text = QStringLiteral("В проекте уже был код — ничего не перезаписали: ветки легли рядом (")
            + branches.join(QStringLiteral(", ")) + QStringLiteral("). Сведите нужное в local слиянием.");
    else if (mode == QLatin1String("replace") || mode == QLatin1String("new"))
        text = QStringLiteral("Код со всей историей — в репозитории проекта: рабочая ветка стала local")
            + (branches.size() > 1 ? QStringLiteral(", остальные ветки — рядом") : QString()) + QStringLiteral(".");
    else
        text = QStringLiteral("Код импортирован: веток %1.").arg(branches.size());
    if (!skipped.isEmpty())
        text += QStringLiteral(" Уже были и не тронуты: ") + skipped.join(QStringLiteral(", ")) + QStringLiteral(".");
    return text;
}

QCoro::Task<std::optional<QJsonObject>> RepoImport::run(QString url, QString login, QString token)
{
    const CoGuard guard(this);
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    std::optional<QJsonObject> answer;
    QString failure;
    try {
        auto t = NolvaApi::importRepo(_projectId, url.trimmed(), login.trimmed(), token.trimmed());
        answer = co_await guard(t);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Once the object is gone no member may be written and no signal sent, so the coroutine ends
    // here.
    if (!guard)
        co_return answer;
    // A refusal that repeats the token never shows it.
    const QString secret = token.trimmed();
    // The trimmed form is the one that was sent, so it is the one to look for. An empty search
    // string would match at every position and scatter dots through the whole text.
    if (!secret.isEmpty())
        failure.replace(secret, QStringLiteral("•••"));
    // After a success failure is empty, so this also leaves error() empty.
    _error = failure;
    _busy = false;
    Q_EMIT changed();
    co_return answer;
}
