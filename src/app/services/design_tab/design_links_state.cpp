/*
 * Keeps the list of a design's links in step with the service. create() and revoke() change the
 * service first and then run load(), so the list is always what the service last returned and is
 * never patched by hand. Views redraw on changed().
 */
#include "services/design_tab/design_links_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"

DesignLinksState::DesignLinksState(QString projectId, QString designId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _designId(std::move(designId))
{}

QList<DesignLink> DesignLinksState::active() const
{
    QList<DesignLink> out;
    for (const DesignLink &l : _links)
        if (l.active)
            out << l;
    return out;
}

// Affects only links created from now on, as create() passes the value along; links already listed
// keep their own setting.
void DesignLinksState::setAllowNotes(bool on)
{
    if (on == _allowNotes)
        return;
    _allowNotes = on;
    emit changed();
}

// With notes allowed and 3 of them the line reads "с заметками · заметок: 3".
QString DesignLinksState::linkLine(const DesignLink &link)
{
    QString line = link.allowNotes ? QStringLiteral("с заметками") : QStringLiteral("только просмотр");
    if (link.notes > 0)
        line += QStringLiteral(" · заметок: %1").arg(link.notes);
    return line;
}

QCoro::Task<void> DesignLinksState::load()
{
    CoGuard guard(this);
    try {
        auto listing = NolvaApi::designLinks(_projectId, _designId);
        const QList<QJsonObject> list = co_await guard(listing);
        // Assigned only after a full answer, so a failure keeps the earlier list beside the error
        // text.
        _links = DesignLink::listFromJson(list);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
    }
    _loading = false;
    emit changed();
}

QCoro::Task<QString> DesignLinksState::create()
{
    CoGuard guard(this);
    QString url;
    try {
        auto creating = NolvaApi::createDesignLink(_projectId, _designId, _allowNotes);
        const QJsonObject answer = co_await guard(creating);
        url = json_read::text(answer.value(QLatin1String("url")));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
        emit changed();
        co_return QString();
    }
    // load() handles its own service errors, so a failed refresh does not cost the caller the
    // address of the link just made.
    auto loading = load();
    co_await guard(loading);
    co_return url;
}

QCoro::Task<void> DesignLinksState::revoke(QString linkId)
{
    CoGuard guard(this);
    try {
        auto revoking = NolvaApi::revokeDesignLink(_projectId, linkId);
        co_await guard(revoking);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        co_return;
    }
    // Reached only after the service accepted the revocation.
    auto loading = load();
    co_await guard(loading);
}
