/*
 * Turns the service's JSON answers into typed values and keeps the latest ones for a window to
 * read. Each slow call is a coroutine that awaits through a CoGuard and lets ContextGone pass, so
 * the catch-all handlers do not take it for a service failure. State is written before the signals
 * go out, so a slot that reads the accessors finds the new values. promoPrompt() keeps nothing and
 * only returns its result.
 */
#include "services/ai_routing/ai_settings_view_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_account.h"
#include "services/api/nolva_api_designs.h"

namespace {

// A number sent as text, such as "12", gives 0.0, so a caller can't tell a missing value from a
// real zero.
double real(const QJsonObject &answer, const char *key)
{
    const QJsonValue v = answer.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : 0.0;
}

QString text(const QJsonObject &answer, const char *key)
{
    const QJsonValue v = answer.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

ModelProbeLine ModelProbeLine::read(const QJsonObject &answer)
{
    ModelProbeLine line;
    const QJsonValue ok = answer.value(QLatin1String("ok"));
    line.ok = ok.isBool() && ok.toBool();
    line.ms = real(answer, "ms");
    line.model = text(answer, "model");
    line.error = text(answer, "error");
    line.answer = text(answer, "answer");
    line.base = text(answer, "base");
    line.modelFile = text(answer, "model_file");
    line.context = real(answer, "context");
    line.slotCount = real(answer, "slots");
    line.contextTrain = real(answer, "context_train");
    return line;
}

// The main model's fields lie at the top level and the long-context model's under "long", with the
// same names. {"ok":true,"ms":120,"long":{"ok":false}} gives model.ok true with ms 120, and a
// longModel that is present but not ok. A null or missing "long" leaves longModel empty.
ModelProbe ModelProbe::read(const QJsonObject &answer)
{
    ModelProbe probe;
    probe.model = ModelProbeLine::read(answer);
    const QJsonValue longValue = answer.value(QLatin1String("long"));
    if (longValue.isObject())
        probe.longModel = ModelProbeLine::read(longValue.toObject());
    return probe;
}

AiSettingsViewState::AiSettingsViewState(QObject *parent) : QObject(parent) {}

QCoro::Task<void> AiSettingsViewState::loadAdmin()
{
    const CoGuard guard(this);
    const AppSettings *settings = AppSettings::instance();
    // Without a token no request is made and no signal is emitted.
    if (!settings || settings->token().trimmed().isEmpty())
        co_return;
    try {
        auto me = NolvaApi::me();
        const QJsonObject record = co_await guard(me);
        const QJsonValue admin = record.value(QStringLiteral("admin"));
        _admin = admin.isBool() && admin.toBool();
        Q_EMIT adminChanged();
        Q_EMIT changed();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // Not an administrator as far as the window knows.
    }
}

QCoro::Task<void> AiSettingsViewState::runProbe()
{
    const CoGuard guard(this);
    _probing = true;
    // Both results are cleared first, so at most one of _probe and _probeError is filled when the
    // probe ends.
    _probe.reset();
    _probeError.clear();
    Q_EMIT probeChanged();
    Q_EMIT changed();
    try {
        auto t = NolvaApi::probeModel();
        const QJsonObject answer = co_await guard(t);
        _probe = ModelProbe::read(answer);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // Comes before the members are touched again, since the wait may have outlasted this
        // object.
        guard.check();
        // A service without the probe answers 404.
        _probeError
            = errorText(std::current_exception(), ErrorTextForm().wordedBy(wordingOf<ApiError>([](const ApiError &e) {
                  return e.status() == 404 ? QStringLiteral("Проверки модели на этой платформе нет — обновите стенд")
                                           : e.text();
              })));
    }
    _probing = false;
    Q_EMIT probeChanged();
    Q_EMIT changed();
}

QCoro::Task<QString> AiSettingsViewState::promoPrompt(QString kind)
{
    const CoGuard guard(this);
    auto t = NolvaApi::promoPrompt(kind);
    const QString prompt = co_await guard(t);
    co_return prompt;
}
