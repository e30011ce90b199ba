/*
 * Sets and reads back one project's review mode over the service, and turns modes and run states
 * into Russian labels and explanations. load() brackets its requests with busy: changed() goes out
 * once on entry and once when the outcome, new values or an error text, is in place.
 */
#include "services/reviews/code_review_policy.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_reviews.h"

CodeReviewPolicyState::CodeReviewPolicyState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

QCoro::Task<void> CodeReviewPolicyState::load(std::optional<QString> mode)
{
    const CoGuard guard(this);
    _busy = true;
    _error.clear();
    emit changed();
    try {
        if (mode) {
            auto setting = NolvaApi::setCodeReviewMode(_projectId, *mode);
            co_await guard(setting);
        }
        // A set that throws skips this read, so _mode and _legacy keep their last values; both are
        // assigned only after the answer has arrived.
        auto reading = NolvaApi::codeReviewPolicy(_projectId);
        const QJsonObject policy = co_await guard(reading);
        _legacy = policy.value(QLatin1String("legacy")).toBool(false);
        _mode = json_read::text(policy.value(QLatin1String("mode")), QStringLiteral("off"));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        // The text is taken first because it needs no member; the check stands between the failed
        // await and the write to _error.
        guard.check();
        _error = text;
    }
    _busy = false;
    emit changed();
}

QString CodeReviewPolicyState::label(const QString &value)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("off"), QStringLiteral("Выкл.")},
        {QStringLiteral("advisory"), QStringLiteral("Рекомендации")},
        {QStringLiteral("required"), QStringLiteral("Обязательная проверка")},
        {QStringLiteral("running"), QStringLiteral("Проверяется")},
        {QStringLiteral("pass"), QStringLiteral("Критик не нашёл препятствий")},
        {QStringLiteral("changes_requested"), QStringLiteral("Нужна доработка")},
        {QStringLiteral("not_verified"), QStringLiteral("Не проверено")},
        {QStringLiteral("stale"), QStringLiteral("Результат устарел")},
        {QStringLiteral("cancelled"), QStringLiteral("Проверка отменена")},
    };
    return labels.value(value, value);
}

QString CodeReviewPolicyState::meaning(const std::optional<QString> &mode)
{
    // An empty optional equals neither string, so before the first read the text for "off" is
    // returned. An unknown mode ends there too.
    if (mode == QStringLiteral("advisory"))
        return QStringLiteral("Codex оставляет замечания. Они не мешают принять эпик или отметить выпуск.");
    if (mode == QStringLiteral("required"))
        return QStringLiteral("Для приёмки нужны результат критика и проверки того же коммита. Эпик подтверждает "
                              "разработчик, выпуск по-прежнему проходит финальный сценарий.");
    return QStringLiteral("Независимый Codex не запускается. Текущие правила приёмки не меняются.");
}
