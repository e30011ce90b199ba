/*
 * Turns the deploy manifest into text for editing by hand, reads the edited text back and sends
 * the result to the service. parse() lets through a JSON object alone and otherwise gives a
 * readable reason, so save() receives an object and not text. save() runs under the key "manifest"
 * and passes the answer to InfraState::deploySaved(), which updates the records that depend on it.
 */
#include "services/hosting/infra_manifest.h"

#include "core/async.h"
#include "services/api/nolva_api_hosting.h"
#include "services/hosting/infra_state.h"

#include <QJsonDocument>
#include <QJsonParseError>

QString InfraManifest::text(const QJsonObject &manifest)
{
    // The library indents by four; strings hold no raw line breaks.
    const QString wide = QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Indented));
    QStringList lines = wide.split(QLatin1Char('\n'));
    // The library ends its output with a line break, which the split turns into an empty last
    // line.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        qsizetype blanks = 0;
        while (blanks < line.size() && line.at(blanks) == QLatin1Char(' '))
            ++blanks;
        // Removes half of the leading blanks: of 8 blanks 4 go and 4 stay.
        line.remove(0, blanks - blanks / 2);
    }
    return lines.join(QLatin1Char('\n'));
}

QString InfraManifest::preview(const QString &text)
{
    // Starting at -1 makes the first search begin at 0. After the loop `end` is the break that
    // closes the last shown line; a text of exactly 14 lines without a final break has 13 breaks
    // and comes back whole.
    qsizetype end = -1;
    for (int i = 0; i < shownLines; ++i) {
        end = text.indexOf(QLatin1Char('\n'), end + 1);
        if (end < 0)
            return text;
    }
    return text.left(end) + QStringLiteral("…");
}

InfraManifest::Parsed InfraManifest::parse(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("%1 (символ %2)").arg(error.errorString(), QString::number(error.offset))};
    if (doc.isObject())
        return {doc.object(), {}};
    // The text has parsed as JSON by now, so whatever is not an array, null, a string or a boolean
    // can be called a number.
    const QString trimmed = text.trimmed();
    QString kind = QStringLiteral("значение");
    if (doc.isArray())
        kind = QStringLiteral("массив");
    else if (trimmed == QLatin1String("null"))
        kind = QStringLiteral("null");
    else if (trimmed.startsWith(QLatin1Char('"')))
        kind = QStringLiteral("строка");
    else if (trimmed == QLatin1String("true") || trimmed == QLatin1String("false"))
        kind = QStringLiteral("логическое значение");
    else
        kind = QStringLiteral("число");
    return {std::nullopt, QStringLiteral("нужен объект { … }, а здесь ") + kind};
}

QCoro::Task<void> InfraManifest::save(InfraState *state, QJsonObject manifest)
{
    const QString project = state->project().id;
    const QString sourceDoc = state->deploy().sourceDoc;
    auto running = state->run(
        QStringLiteral("manifest"),
        [state, project, manifest, sourceDoc]() -> QCoro::Task<void> {
            const CoGuard guard(state);
            auto saving = NolvaApi::saveDeploy(project, manifest, sourceDoc);
            const QJsonObject answer = co_await guard(saving);
            auto reading = state->deploySaved(answer);
            co_await guard(reading);
        },
        QStringLiteral("Манифест сохранён"));
    co_await std::move(running);
}
