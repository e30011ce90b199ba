/*
 * Describes the AI connections as plain values: their ids and titles, the printed line of a test
 * result, and where each program or server address comes from. ProgramAddress::of and
 * ApiAddress::of take a snapshot of the settings, and for programs also of the AgentRunner search,
 * and the note() methods turn that snapshot into Russian text. Nothing here updates a snapshot
 * later, so a caller that wants fresh values calls of() again. Null settings are read as empty
 * typed values.
 */
#include "services/ai_checks/ai_links.h"

#include "core/app_settings.h"
#include "core/text_format.h"
#include "services/agent_runs/agent_runner.h"

#include <QFileInfo>

namespace AiLinks {

// byName() walks this list, so a link left out here could not be found by its name.
const QList<AiLink> &all()
{
    static const QList<AiLink> links{AiLink::claude, AiLink::codex, AiLink::kimi, AiLink::server,
                                     AiLink::remote, AiLink::image, AiLink::nolva};
    return links;
}

QString name(AiLink link)
{
    switch (link) {
    case AiLink::claude:
        return QStringLiteral("claude");
    case AiLink::codex:
        return QStringLiteral("codex");
    case AiLink::kimi:
        return QStringLiteral("kimi");
    case AiLink::server:
        return QStringLiteral("server");
    case AiLink::remote:
        return QStringLiteral("remote");
    case AiLink::image:
        return QStringLiteral("image");
    case AiLink::nolva:
        return QStringLiteral("nolva");
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new link has no case.
    return {};
}

QString title(AiLink link)
{
    switch (link) {
    case AiLink::claude:
        return QStringLiteral("Claude Code");
    case AiLink::codex:
        return QStringLiteral("Codex");
    case AiLink::kimi:
        return QStringLiteral("Kimi Code");
    case AiLink::server:
        return QStringLiteral("Свой сервер модели");
    case AiLink::remote:
        return QStringLiteral("Удалённая модель (OpenAI API)");
    case AiLink::image:
        return QStringLiteral("Модель картинок");
    case AiLink::nolva:
        return QStringLiteral("Модель Nolva");
    }
    return {};
}

// The match is exact and case-sensitive: "codex" gives AiLink::codex, "Codex" gives nullopt.
std::optional<AiLink> byName(const QString &text)
{
    for (AiLink link : all())
        if (name(link) == text)
            return link;
    return std::nullopt;
}

} // namespace AiLinks

QString AiCheck::line() const
{
    // A warn result gets the same mark as ok; only its text tells them apart.
    const QString mark = level == AiCheckLevel::fail ? QStringLiteral("✗") : QStringLiteral("✓");
    return mark + QLatin1Char(' ') + text + QStringLiteral(" · ") + TextFormat::secondsTenths(duration)
        + QStringLiteral(" с");
}

// Keeps the details, and the level too unless a new one is given.
AiCheck AiCheck::copyWith(const QString &newText, std::chrono::milliseconds newDuration,
                          std::optional<AiCheckLevel> newLevel) const
{
    return AiCheck{newLevel.value_or(level), newText, newDuration, details};
}

QString ProgramAddress::note() const
{
    if (!typed.isEmpty() && typedExists) {
        if (!found.isEmpty() && found != typed)
            return QStringLiteral("указано вручную; само нашлось бы: ") + found;
        return QStringLiteral("указано вручную");
    }
    // Here the typed path is set but is no file, so effective() already falls back to the found
    // one.
    if (!typed.isEmpty()) {
        if (!found.isEmpty())
            return QStringLiteral("файла нет: ") + typed + QStringLiteral(" — сейчас работает найденный сам: ") + found;
        return QStringLiteral("файла нет: ") + typed + QStringLiteral(", и сам не найден");
    }
    if (!found.isEmpty())
        return QStringLiteral("найдено само: ") + found;
    return searching ? QStringLiteral("ищу на этом компьютере…")
                     : QStringLiteral("само не найдено — подключите кнопкой выше или укажите путь");
}

ProgramAddress ProgramAddress::of(AiLink link)
{
    ProgramAddress address;
    const AppSettings *s = AppSettings::instance();
    QString typed;
    switch (link) {
    case AiLink::claude:
        typed = s ? s->agentPath() : QString();
        break;
    case AiLink::codex:
        typed = s ? s->codexPath() : QString();
        break;
    case AiLink::kimi:
        typed = s ? s->kimiPath() : QString();
        break;
    // Server links leave before the runner is asked, with all fields at their defaults.
    default:
        return address;
    }
    AgentRunner *runner = AgentRunner::instance();
    address.typed = typed.trimmed();
    address.found = runner->autoPath(AiLinks::name(link));
    // isFile() is false for a folder, so a typed folder path counts as broken.
    address.typedExists = !address.typed.isEmpty() && QFileInfo(address.typed).isFile();
    address.searching = !runner->searched();
    return address;
}

QString ApiAddress::note() const
{
    if (manual())
        return fallback.isEmpty() ? QStringLiteral("указано вручную")
                                  : QStringLiteral("указано вручную; по умолчанию: ") + fallback;
    return fallback.isEmpty() ? QStringLiteral("не задан") : QStringLiteral("по умолчанию: ") + fallback;
}

ApiAddress ApiAddress::of(AiLink link)
{
    const AppSettings *s = AppSettings::instance();
    switch (link) {
    case AiLink::server:
        // The typed value stays untrimmed here; manual() and effective() trim it, so a value of
        // spaces falls back to the default.
        return {s ? s->agentServerUrlSet() : QString(), AppSettings::defaultAgentServerUrl()};
    case AiLink::remote:
        return {s ? s->mockupApiBaseSet() : QString(), AppSettings::defaultMockupApiBase()};
    case AiLink::image:
        // The empty fallback makes note() say "не задан" until an address is typed.
        return {s ? s->imageApiBase() : QString(), QString()};
    case AiLink::nolva:
        // Unlike the static defaults above, this fallback is read from the settings object, so
        // without one both fields are empty.
        return {s ? s->nolvaModelBase() : QString(), s ? s->nolvaModelDefault() : QString()};
    default:
        return {};
    }
}
