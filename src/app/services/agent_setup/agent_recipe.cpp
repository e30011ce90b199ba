/*
 * Builds the addresses, command lines and sign-in choices of each agent. byId() picks one of three
 * shared constant recipes, whose virtual methods supply the parts that differ. The install command
 * is layered: site() feeds installerUrl(), which feeds installPipeline(), which installCommand()
 * wraps for bash, so a setting changed at the bottom shows in every layer above it.
 */
#include "services/agent_setup/agent_recipe.h"

#include "core/app_settings.h"
#include "core/app_settings_keys.h"

const AgentRecipe &AgentRecipe::byId(const QString &id)
{
    // Function-local statics live until the program exits, so callers may keep the returned
    // reference.
    static const ClaudeRecipe claude;
    static const CodexRecipe codex;
    static const KimiRecipe kimi;
    if (id == codex.id())
        return codex;
    if (id == kimi.id())
        return kimi;
    return claude;
}

const QStringList &AgentRecipe::ids()
{
    static const QStringList all{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("kimi")};
    return all;
}

QString AgentRecipe::home()
{
    return qEnvironmentVariable("HOME");
}

QString AgentRecipe::site() const
{
    const AppSettings *settings = AppSettings::instance();
    const QString configured = settings ? settings->text(SettingKey::AgentSite, id()) : QString();
    // An empty setting counts as not set. AppSettings may also not exist yet, and the built-in
    // site is used then too.
    return configured.isEmpty() ? defaultSite() : configured;
}

QString AgentRecipe::installerUrl() const
{
    const AppSettings *settings = AppSettings::instance();
    const QString configured = settings ? settings->text(SettingKey::AgentInstallerUrl, id()) : QString();
    // A configured address replaces the whole URL. A configured site alone changes the host and
    // keeps installerPath().
    return configured.isEmpty() ? QStringLiteral("https://") + site() + installerPath() : configured;
}

QString AgentRecipe::installPipeline() const
{
    // The address is a deployment value: quoted, so no word of it reaches the shell.
    QString address = installerUrl();
    // Closes the quote, adds an escaped one and opens it again: a'b becomes a'\''b, which the
    // shell reads back as a'b.
    address.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("curl -fsSL '") + address + QStringLiteral("' | ") + shell();
}

QStringList AgentRecipe::installCommand() const
{
    // Without pipefail the pipeline returns the status of the last shell, which exits 0 on empty
    // input, so a failed download would look like a finished install.
    return {QStringLiteral("/bin/bash"), QStringLiteral("-c"), QStringLiteral("set -o pipefail; ") + installPipeline()};
}

QStringList AgentRecipe::terminalLoginCommand(const QString &program, bool) const
{
    return {program, QStringLiteral("login")};
}

QList<LoginMethod> ClaudeRecipe::methods() const
{
    return {
        {QStringLiteral("claudeai"), LoginKind::browser, QStringLiteral("Подписка Claude"),
         QStringLiteral("Pro, Max, Team или Enterprise — вход аккаунтом %1.").arg(site())},
        {QStringLiteral("console"), LoginKind::browser, QStringLiteral("Anthropic Console"),
         QStringLiteral("Оплата по ключу API: вход аккаунтом console.anthropic.com.")},
    };
}

QStringList ClaudeRecipe::loginCommand(const QString &program, const LoginMethod &method) const
{
    // The method id doubles as the command's flag: claudeai gives --claudeai. Renaming an id in
    // methods() changes the command.
    return {program, QStringLiteral("auth"), QStringLiteral("login"), QStringLiteral("--") + method.id};
}

QStringList ClaudeRecipe::terminalLoginCommand(const QString &program, bool known) const
{
    if (!known)
        return {program};
    return {program, QStringLiteral("auth"), QStringLiteral("login")};
}

QList<LoginMethod> CodexRecipe::methods() const
{
    return {
        {QStringLiteral("browser"), LoginKind::browser, QStringLiteral("Через браузер"),
         QStringLiteral("Страница входа ChatGPT вернёт вход в Codex на этот компьютер сама.")},
        {QStringLiteral("device"), LoginKind::device, QStringLiteral("Кодом устройства"),
         QStringLiteral(
             "Если вход через браузер не возвращается. Его надо один раз включить в настройках безопасности ChatGPT.")},
        {QStringLiteral("key"), LoginKind::apiKey, QStringLiteral("Ключ API"),
         QStringLiteral("Оплата по ключу OpenAI (platform.openai.com) вместо подписки.")},
    };
}

QStringList CodexRecipe::loginCommand(const QString &program, const LoginMethod &method) const
{
    switch (method.kind) {
    case LoginKind::device:
        return {program, QStringLiteral("login"), QStringLiteral("--device-auth")};
    case LoginKind::apiKey:
        return {program, QStringLiteral("login"), QStringLiteral("--with-api-key")};
    // The browser way needs no flag and shares the plain login below.
    case LoginKind::browser:
        break;
    }
    return {program, QStringLiteral("login")};
}

QList<LoginMethod> KimiRecipe::methods() const
{
    return {{QStringLiteral("device"), LoginKind::device, QStringLiteral("Кодом на странице Kimi"), QString()}};
}

QStringList KimiRecipe::loginCommand(const QString &program, const LoginMethod &) const
{
    return {program, QStringLiteral("login")};
}
