/*
 * Holds the download links of one artifact and sends changes to them through the API. The create,
 * revoke and expiry methods wrap a request in a small coroutine and pass it to run(), which raises
 * the busy flag, awaits the request and then calls refresh(), so the links shown come from a new
 * read and not from the change itself. Failures end as text in _error. After a wait, run() tests
 * its guard before it touches members again.
 */
#include "services/hosting/artifact_links_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_versions.h"
#include "services/hosting/artifacts_state.h"

// _links starts from _artifact.links because the parameter has been moved from by then; this needs
// _artifact declared before _links.
ArtifactLinksState::ArtifactLinksState(QString projectId, Artifact artifact, Changed onChanged, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _artifact(std::move(artifact)),
      _onChanged(std::move(onChanged)), _links(_artifact.links)
{}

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
        // The lambda's captures live in the closure, not in the coroutine it starts, so action is
        // taken by value and stays in this frame until the wait ends.
        auto acting = action();
        co_await guard(acting);
        if (!guard)
            co_return;
        // Shares the try with the change: if the reread fails, its error is shown although the
        // change itself went through.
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
    const QString &id = _artifact.id;
    // An id found in no version leaves _links as they were and emits nothing.
    for (const ArtifactVersion &version : ArtifactsListing::fromJson(answer).versions)
        for (const Artifact &a : version.artifacts)
            if (a.id == id) {
                _links = a.links;
                Q_EMIT changed();
            }
}

QCoro::Task<void> ArtifactLinksState::create(std::function<void(const QString &url)> copied)
{
    const QString project = _projectId;
    const QString id = _artifact.id;
    const std::optional<QDateTime> until = _until;
    auto running = run([project, id, until, copied]() -> QCoro::Task<void> {
        auto t = NolvaApi::createArtifactLink(project, id, until);
        const QJsonObject answer = co_await std::move(t);
        // Runs before run() gets to refresh(), so the address is handed over even if the reread
        // then fails.
        if (copied)
            copied(json_read::text(answer.value(QLatin1String("url"))));
    });
    co_await std::move(running);
}

QCoro::Task<void> ArtifactLinksState::setRevoked(ArtifactLink link, bool revoked)
{
    const QString project = _projectId;
    const QString id = link.id;
    auto running = run([project, id, revoked]() -> QCoro::Task<void> {
        ArtifactLinkChange change;
        change.revoked = revoked;
        auto t = NolvaApi::patchArtifactLink(project, id, change);
        co_await std::move(t);
    });
    co_await std::move(running);
}

QCoro::Task<void> ArtifactLinksState::setExpiry(ArtifactLink link, QDateTime end)
{
    const QString project = _projectId;
    const QString id = link.id;
    auto running = run([project, id, end]() -> QCoro::Task<void> {
        ArtifactLinkChange change;
        change.expiresAt = end;
        auto t = NolvaApi::patchArtifactLink(project, id, change);
        co_await std::move(t);
    });
    co_await std::move(running);
}

QCoro::Task<void> ArtifactLinksState::clearExpiry(ArtifactLink link)
{
    const QString project = _projectId;
    const QString id = link.id;
    auto running = run([project, id]() -> QCoro::Task<void> {
        ArtifactLinkChange change;
        change.clearExpiry = true;
        auto t = NolvaApi::patchArtifactLink(project, id, change);
        co_await std::move(t);
    });
    co_await std::move(running);
}

// Revocation is tested first, so a revoked link whose end has passed reads as revoked. An inactive
// link that was not revoked counts as expired.
QString ArtifactLinksState::statusText(const ArtifactLink &link)
{
    if (link.revoked)
        return QStringLiteral("отозвана");
    if (!link.active)
        return QStringLiteral("срок истёк ") + ArtifactsState::dateLabel(link.expiresAt);
    if (!link.hasEnd)
        return QStringLiteral("активна, бессрочно");
    return QStringLiteral("активна до ") + ArtifactsState::dateLabel(link.expiresAt);
}

QString ArtifactLinksState::usageText(const ArtifactLink &link)
{
    QString text = statusText(link) + QStringLiteral(" · открывали: ") + QString::number(link.opens);
    // Empty when the link has no valid last opening, and the closing part is then left out.
    const QString last = ArtifactsState::dateLabel(link.lastOpenedAt);
    if (!last.isEmpty())
        text += QStringLiteral(" · последний раз ") + last;
    return text;
}

QDateTime ArtifactLinksState::endOfDay(const QDate &day)
{
    return QDateTime(day, QTime(23, 59), Qt::LocalTime);
}
