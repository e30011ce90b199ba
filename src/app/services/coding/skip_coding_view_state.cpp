/*
 * Asks the service whether a project may skip coding and then carries out the skip, each as a
 * coroutine whose awaits go through a CoGuard. load() fills the offer that skip() requires, and
 * the busy flag turns away a second skip while the first one waits.
 */
#include "services/coding/skip_coding_view_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_agents.h"

SkipCodingOffer SkipCodingOffer::read(const QJsonObject &answer)
{
    SkipCodingOffer offer;
    offer.available = answer.value(QLatin1String("available")).toBool();
    offer.can = answer.value(QLatin1String("can")).toBool();
    offer.targetName = json_read::text(answer.value(QLatin1String("target")).toObject().value(QLatin1String("name")));
    return offer;
}

SkipCodingViewState::SkipCodingViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

QCoro::Task<void> SkipCodingViewState::load()
{
    const CoGuard guard(this);
    try {
        auto t = NolvaApi::skipCodingCheck(_projectId);
        const QJsonObject answer = co_await guard(t);
        _offer = SkipCodingOffer::read(answer);
        Q_EMIT changed();
    } catch (const ContextGone &) {
        // Passed on so that the catch-all below cannot swallow it as an ordinary failure.
        throw;
    } catch (...) {
        // A failed check offers nothing.
    }
}

QCoro::Task<bool> SkipCodingViewState::skip()
{
    const CoGuard guard(this);
    if (!offered() || _busy)
        co_return false;
    // Set before the first co_await, so a call made while the request runs already fails the check
    // above.
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    try {
        auto t = NolvaApi::skipCoding(_projectId);
        const QJsonObject result = co_await guard(t);
        QString text = QStringLiteral("Проект на этапе «") + json_read::text(result.value(QStringLiteral("name")))
            + QStringLiteral("»");
        if (result.value(QStringLiteral("infra")).toBool())
            text += QStringLiteral(" — окружения заводятся");
        Q_EMIT skipped(text);
        // Slots may run inside the emit above, so the guard is asked again before members are
        // touched.
        guard.check();
        // The offer still holds a value here: offered() required one, and load() replaces it but
        // never clears it.
        _offer->available = false;
        _busy = false;
        Q_EMIT changed();
        co_return true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The offer stays in place, so skip() can be called again.
        _error = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        _busy = false;
        Q_EMIT changed();
    }
    co_return false;
}
