/*
 * Answers a dialog's questions about a document's contradictions from the list held by a
 * ContradictionsLoad, and carries out the user's decisions on them. decide() and fixAll() follow
 * one path: mark the card or "all" busy, clear the error, wait for the service, then show the
 * returned list or the error text. cardBusy() reads that same mark back. The load's changed signal
 * is passed on as stateChanged(), and _changed, once set, stays set.
 */
#include "services/documents/contradictions_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/doc_ai/doc_ai.h"

#include <algorithm>

namespace {

// The one definition of "still to decide", shared by toFix(), cardBusy() and stateColor(), so the
// count, the busy cards and their colour agree.
bool undecided(const QString &state)
{
    return state == QLatin1String("open") || state == QLatin1String("answered");
}

} // namespace

ContradictionsState::ContradictionsState(QString projectId, QString documentId, QString label, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _documentId(std::move(documentId)), _label(std::move(label))
{
    _load = new ContradictionsLoad(_projectId, _documentId, this);
    connect(_load, &ContradictionsLoad::changed, this, &ContradictionsState::stateChanged);
}

// A "title" key wins over the given title even when its text is empty: {"title": ""} yields an
// empty label, and only an entry without the key falls back to the argument.
QString ContradictionsState::labelOf(const QJsonObject &entry, const QString &title)
{
    const QString label = json_read::text(entry.value(QLatin1String("label")));
    if (!label.isEmpty())
        return label;
    return entry.contains(QLatin1String("title")) ? json_read::text(entry.value(QLatin1String("title"))) : title;
}

void ContradictionsState::markChanged()
{
    _changed = true;
    Q_EMIT stateChanged();
}

bool ContradictionsState::fixing() const
{
    const auto &items = _load->items();
    return items && std::any_of(items->cbegin(), items->cend(), [](const Contradiction &item) {
               return item.state == QLatin1String("fixing");
           });
}

// Counts 0 while no list is there. States open, answered, asked and resolved together give 2.
int ContradictionsState::toFix() const
{
    const auto &items = _load->items();
    if (!items)
        return 0;
    return int(
        std::count_if(items->cbegin(), items->cend(), [](const Contradiction &item) { return undecided(item.state); }));
}

// The check for an empty list is needed because all_of holds for no items, which would report a
// document without contradictions as resolved.
bool ContradictionsState::allResolved() const
{
    const auto &items = _load->items();
    return items && !items->isEmpty() && std::all_of(items->cbegin(), items->cend(), [](const Contradiction &item) {
               return item.state == QLatin1String("resolved");
           });
}

// During a fix of all, only the undecided cards are busy, so asked, accepted and resolved ones
// keep their buttons. Otherwise the mark is the id of the one card being decided.
bool ContradictionsState::cardBusy(const Contradiction &item) const
{
    const QString &busy = _load->busy();
    if (busy.isEmpty())
        return false;
    if (busy == QLatin1String("all"))
        return undecided(item.state);
    return busy == item.id;
}

QString ContradictionsState::stateLabel(const QString &state)
{
    if (state == QLatin1String("open"))
        return QStringLiteral("ждёт решения");
    if (state == QLatin1String("answered"))
        return QStringLiteral("заказчик уточнил — поправьте документ");
    if (state == QLatin1String("fixing"))
        return QStringLiteral("ИИ правит документ…");
    if (state == QLatin1String("asked"))
        return QStringLiteral("спросили заказчика — ждём ответа");
    if (state == QLatin1String("accepted"))
        return QStringLiteral("документ прав — решил аналитик");
    if (state == QLatin1String("resolved"))
        return QStringLiteral("снято новой версией");
    // A state not known here is shown as the service sent it; stateColor() gives it a neutral
    // grey.
    return state;
}

QColor ContradictionsState::stateColor(const QString &state)
{
    if (undecided(state))
        return QColor::fromRgba(0xFFBE222A);
    if (state == QLatin1String("fixing"))
        return QColor::fromRgba(0xFF1B56CA);
    if (state == QLatin1String("asked"))
        return QColor::fromRgba(0xFFD79628);
    if (state == QLatin1String("accepted") || state == QLatin1String("resolved"))
        return QColor::fromRgba(0xFF2A9D67);
    return QColor::fromRgba(0xFF626A75);
}

// The arguments are taken by value because the coroutine still needs them after the caller has
// returned. The "fix" action passes only the note on; text reaches the service with the other
// actions alone.
QCoro::Task<void> ContradictionsState::decide(QString id, QString action, QString note, QString text)
{
    const CoGuard guard(this);
    _load->setBusy(id);
    _load->setError(QString());
    try {
        QList<QJsonObject> items;
        if (action == QLatin1String("fix")) {
            auto fixing = DocAi::fix(_projectId, _documentId, id, note);
            items = co_await guard(fixing);
        } else {
            auto deciding = NolvaApi::decideContradiction(_projectId, _documentId, id, action, note, text);
            items = co_await guard(deciding);
        }
        guard.check();
        // Set before the calls on _load, so a listener they wake already finds changed() true. A
        // failed decision leaves the flag as it was.
        _changed = true;
        _load->setBusy(QString());
        _load->show(items);
    } catch (const ContextGone &) {
        // Caught ahead of the general handler and passed on, since that handler goes on to use
        // _load and would turn this exception into an error text.
        throw;
    } catch (...) {
        // The text is taken while the exception is still the current one, and the guard is checked
        // again before members are touched.
        const QString error = errorText(std::current_exception());
        guard.check();
        _load->setBusy(QString());
        _load->setError(error);
    }
}

QCoro::Task<void> ContradictionsState::fixAll()
{
    const CoGuard guard(this);
    // cardBusy() compares with this very word, so the two must change together.
    _load->setBusy(QStringLiteral("all"));
    _load->setError(QString());
    try {
        auto fixing = DocAi::fixAll(_projectId, _documentId);
        QList<QJsonObject> items = co_await guard(fixing);
        _changed = true;
        _load->setBusy(QString());
        _load->show(items);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString error = errorText(std::current_exception());
        guard.check();
        _load->setBusy(QString());
        _load->setError(error);
    }
}

QCoro::Task<std::optional<QJsonObject>> ContradictionsState::documentToEdit()
{
    const CoGuard guard(this);
    QJsonObject fresh;
    try {
        auto reading = NolvaApi::document(_projectId, _documentId);
        fresh = co_await guard(reading);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // A failed read returns nothing and sets no error, unlike the two refusals below, which
        // explain themselves.
        co_return std::nullopt;
    }
    // The status is judged on the copy just read, not on what the dialog was opened with, since
    // the document may have been signed in between.
    if (json_read::text(fresh.value(QLatin1String("status"))) == QLatin1String("signed")) {
        _load->setError(QStringLiteral("Документ подписан — подписанный текст не меняется. Исправление — запросом на "
                                       "изменение (правка заказчика) или «Документ прав» с пояснением."));
        co_return std::nullopt;
    }
    if (!DocumentKinds::isTextDocument(fresh)) {
        _load->setError(
            QStringLiteral(
                "Документ загружен файлом (%1) — его текст лишь показ файла. Исправьте файл и загрузите новую версию.")
                .arg(json_read::text(fresh.value(QLatin1String("file_name")))));
        co_return std::nullopt;
    }
    co_return fresh;
}
