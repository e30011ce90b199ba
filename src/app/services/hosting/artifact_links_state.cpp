#include "services/hosting/artifact_links_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_versions.h"
#include "services/hosting/artifacts_state.h"

ArtifactLinksState::ArtifactLinksState(QString projectId, QJsonObject artifact, Changed onChanged, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _artifact(std::move(artifact)),
      _onChanged(std::move(onChanged))
{
    _links = json_read::objects(_artifact.value(QLatin1String("links")));
}

void ArtifactLinksState::setUntil(std::optional<QDateTime> until)
{
    _until = std::move(until);
    Q_EMIT changed();
}

QCoro::Task<void> ArtifactLinksState::run(std::function<QCoro::Task<void>()> action)
{
    const CoGuard guard(this);
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    try {
        auto acting = action();
        co_await guard(acting);
        if (!guard)
            co_return;
        auto reading = refresh();
        co_await guard(reading);
    } catch (...) {
        if (!guard)
            co_return;
        _error = errorText(std::current_exception());
    }
    if (!guard)
        co_return;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> ArtifactLinksState::refresh()
{
    const CoGuard guard(this);
    if (_onChanged) {
        auto reloading = _onChanged();
        co_await guard(reloading);
    }
    auto reading = NolvaApi::artifacts(_projectId);
    const QJsonObject answer = co_await guard(reading);
    const QString id = ArtifactsState::id(_artifact);
    for (const QJsonObject &version : json_read::objects(answer.value(QLatin1String("versions"))))
        for (const QJsonObject &a : json_read::objects(version.value(QLatin1String("artifacts"))))
            if (ArtifactsState::id(a) == id) {
                _links = json_read::objects(a.value(QLatin1String("links")));
                Q_EMIT changed();
            }
}

QCoro::Task<void> ArtifactLinksState::create(std::function<void(const QString &url)> copied)
{
    const QString project = _projectId;
    const QString id = ArtifactsState::id(_artifact);
    const std::optional<QDateTime> until = _until;
    auto running = run([project, id, until, copied]() -> QCoro::Task<void> {
        auto t = NolvaApi::createArtifactLink(project, id, until);
        const QJsonObject answer = co_await std::move(t);
        if (copied)
            copied(json_read::text(answer.value(QLatin1String("url"))));
    });
    co_await std::move(running);
}

QCoro::Task<void> ArtifactLinksState::setRevoked(QJsonObject link, bool revoked)
{
    const QString project = _projectId;
    const QString id = json_read::text(link.value(QLatin1String("id")));
    auto running = run([project, id, revoked]() -> QCoro::Task<void> {
        ArtifactLinkChange change;
        change.revoked = revoked;
        auto t = NolvaApi::patchArtifactLink(project, id, change);
        co_await std::move(t);
    });
    co_await std::move(running);
}

QCoro::Task<void> ArtifactLinksState::setExpiry(QJsonObject link, QDateTime end)
{
    const QString project = _projectId;
    const QString id = json_read::text(link.value(QLatin1String("id")));
    auto running = run([project, id, end]() -> QCoro::Task<void> {
        ArtifactLinkChange change;
        change.expiresAt = end;
        auto t = NolvaApi::patchArtifactLink(project, id, change);
        co_await std::move(t);
    });
    co_await std::move(running);
}

QCoro::Task<void> ArtifactLinksState::clearExpiry(QJsonObject link)
{
    const QString project = _projectId;
    const QString id = json_read::text(link.value(QLatin1String("id")));
    auto running = run([project, id]() -> QCoro::Task<void> {
        ArtifactLinkChange change;
        change.clearExpiry = true;
        auto t = NolvaApi::patchArtifactLink(project, id, change);
        co_await std::move(t);
    });
    co_await std::move(running);
}

QString ArtifactLinksState::statusText(const QJsonObject &link)
{
    const auto present = [&link](const char *key) {
        const QJsonValue v = link.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    };
    if (present("revoked_at"))
        return QStringLiteral("отозвана");
    if (!json_read::boolean(link.value(QLatin1String("active"))))
        return QStringLiteral("срок истёк ") + ArtifactsState::dateLabel(link.value(QLatin1String("expires_at")));
    if (!present("expires_at"))
        return QStringLiteral("активна, бессрочно");
    return QStringLiteral("активна до ") + ArtifactsState::dateLabel(link.value(QLatin1String("expires_at")));
}

QString ArtifactLinksState::usageText(const QJsonObject &link)
{
    QString text = statusText(link) + QStringLiteral(" · открывали: ")
        + QString::number(json_read::count(link.value(QLatin1String("opens"))));
    const QString last = ArtifactsState::dateLabel(link.value(QLatin1String("last_opened_at")));
    if (!last.isEmpty())
        text += QStringLiteral(" · последний раз ") + last;
    return text;
}

QDateTime ArtifactLinksState::endOfDay(const QDate &day)
{
    return QDateTime(day, QTime(23, 59), Qt::LocalTime);
}
