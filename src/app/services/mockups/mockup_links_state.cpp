/*
 * Loads and changes the public links of one prototype version, and loads its event history, for
 * views that listen to changed(). Link changes go through run(), which raises the busy flag,
 * performs the request and then calls load(), so the list comes from the server and is not patched
 * locally. Request errors become text in _error, while ContextGone is passed on so that a state
 * already gone is not touched. The static helpers turn records into row texts.
 */
#include "services/mockups/mockup_links_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_mockups.h"

#include <QDateTime>
#include <QTimeZone>

MockupLinksState::MockupLinksState(Project project, Mockup version, QObject *parent)
    : QObject(parent), _project(std::move(project)), _version(std::move(version))
{}

QList<PrototypeLink> MockupLinksState::activeLinks() const
{
    QList<PrototypeLink> out;
    for (const PrototypeLink &l : _links)
        if (l.active)
            out << l;
    return out;
}

// Whatever is not active counts as revoked: 5 links with 3 active give 2.
int MockupLinksState::revokedCount() const
{
    return int(_links.size() - activeLinks().size());
}

void MockupLinksState::setAllowNotes(bool on)
{
    _allowNotes = on;
    emit changed();
}

QCoro::Task<void> MockupLinksState::load()
{
    CoGuard guard(this);
    try {
        auto fetching = NolvaApi::mockupLinks(_project.id, _version.id);
        const QList<QJsonObject> links = co_await guard(fetching);
        // The old list is dropped only once the answer is here, so a failed request leaves the
        // earlier links visible beside the error.
        _links.clear();
        for (const QJsonObject &l : links)
            _links << PrototypeLink::fromJson(l);
        _loading = false;
        _error.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // An error can arrive after the state is gone, and then no member may be written.
        if (!guard)
            co_return;
        _loading = false;
        _error = errorText(std::current_exception());
    }
    emit changed();
}

// Returns true when the operation itself succeeded. load() handles its own errors, so a failed
// reload shows in _error but does not turn the result to false. `answer` may be null; otherwise it
// must stay valid until the task ends, as the local in create() does.
QCoro::Task<bool> MockupLinksState::run(std::function<QCoro::Task<QString>()> operation, QString *answer)
{
    CoGuard guard(this);
    _busy = true;
    emit changed();
    bool ok = false;
    try {
        auto running = operation();
        const QString out = co_await guard(running);
        if (answer)
            *answer = out;
        auto loading = load();
        co_await guard(loading);
        ok = true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return false;
        _error = errorText(std::current_exception());
    }
    _busy = false;
    emit changed();
    co_return ok;
}

QCoro::Task<QString> MockupLinksState::create()
{
    CoGuard guard(this);
    // An approved version gets a link without notes, whatever the switch says.
    const bool allow = _allowNotes && !_version.isApproved();
    QString url;
    auto running = run(
        [p = _project.id, m = _version.id, allow]() -> QCoro::Task<QString> {
            // The inner lambda captures nothing and takes the values as parameters, which are
            // copied into the coroutine frame. Captures of the outer closure could be gone by the
            // time the request resumes.
            return [](QString project, QString mockup, bool notes) -> QCoro::Task<QString> {
                auto creating = NolvaApi::createMockupLink(project, mockup, notes);
                const QJsonObject made = co_await std::move(creating);
                co_return json_read::text(made.value(QLatin1String("url")));
            }(p, m, allow);
        },
        &url);
    const bool ok = co_await guard(running);
    co_return ok ? url : QString();
}

QCoro::Task<void> MockupLinksState::revoke(QString linkId)
{
    auto running = run(
        [p = _project.id, m = _version.id, linkId]() -> QCoro::Task<QString> {
            return [](QString project, QString mockup, QString link) -> QCoro::Task<QString> {
                auto revoking = NolvaApi::revokeMockupLink(project, mockup, link);
                co_await std::move(revoking);
                // There is no address to hand back, so run() gets an empty string and a null
                // `answer`.
                co_return QString();
            }(p, m, linkId);
        },
        nullptr);
    co_await std::move(running);
}

QString MockupLinksState::linkLine(const PrototypeLink &link)
{
    // The parts without a value are left out: with notes allowed, 3 notes and no author the line
    // is "с заметками · заметок: 3".
    QStringList parts{link.allowNotes ? QStringLiteral("с заметками") : QStringLiteral("только просмотр")};
    if (link.notes > 0)
        parts << QStringLiteral("заметок: ") + QString::number(link.notes);
    if (!link.author.isEmpty())
        parts << link.author;
    return parts.join(QStringLiteral(" · "));
}

MockupHistoryState::MockupHistoryState(Project project, Mockup version, QObject *parent)
    : QObject(parent), _project(std::move(project)), _version(std::move(version))
{}

QCoro::Task<void> MockupHistoryState::load()
{
    CoGuard guard(this);
    try {
        auto fetching = NolvaApi::mockupHistory(_project.id, _version.id);
        const QList<QJsonObject> records = co_await guard(fetching);
        // Events are collected aside and moved in at the end. _records stays nullopt until the
        // first success, which tells "not loaded yet" from an empty history.
        QList<PrototypeEvent> events;
        for (const QJsonObject &r : records)
            events << PrototypeEvent::fromJson(r);
        _records = std::move(events);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return;
        _error = errorText(std::current_exception());
    }
    emit changed();
}

QString MockupHistoryState::title(const PrototypeEvent &record)
{
    if (record.kind.startsWith(QLatin1String("note_")))
        return record.label + QStringLiteral(": «") + record.summary + QStringLiteral("»");
    // Several edits merged into one record show their number: a count of 3 adds " ×3", a count of
    // 1 adds nothing.
    if (record.kind == QLatin1String("edited") && record.count > 1)
        return record.summary + QStringLiteral(" ×") + QString::number(record.count);
    return record.summary;
}

QString MockupHistoryState::subtitle(const PrototypeEvent &record)
{
    QStringList parts{when(record.createdAt), QStringLiteral("версия ") + record.version};
    if (!record.actor.isEmpty())
        parts << record.actor;
    return parts.join(QStringLiteral(" · "));
}

// Tries the form with milliseconds first, then the one without. A time given as 10:00 UTC reads
// 13:00 on a machine at UTC+3.
QString MockupHistoryState::when(const QString &text)
{
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid())
        return text;
    return at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString MockupHistoryState::icon(const QString &kind)
{
    if (kind == QLatin1String("created"))
        return QStringLiteral("add_box");
    if (kind == QLatin1String("edited"))
        return QStringLiteral("edit");
    if (kind == QLatin1String("agent_edit") || kind == QLatin1String("rebuilt"))
        return QStringLiteral("auto_fix_high");
    if (kind == QLatin1String("shared"))
        return QStringLiteral("send");
    if (kind == QLatin1String("approved"))
        return QStringLiteral("verified");
    if (kind == QLatin1String("reopened"))
        return QStringLiteral("edit_note");
    if (kind == QLatin1String("deleted"))
        return QStringLiteral("delete");
    if (kind == QLatin1String("link_created") || kind == QLatin1String("link_moved"))
        return QStringLiteral("link");
    if (kind == QLatin1String("link_revoked"))
        return QStringLiteral("link_off");
    if (kind == QLatin1String("note_accepted"))
        return QStringLiteral("check");
    if (kind == QLatin1String("note_rejected"))
        return QStringLiteral("close");
    // Unlisted kinds end here, including note kinds other than accepted and rejected.
    return QStringLiteral("chat_bubble_outline");
}
