#pragma once
// What differs between the three agents the setup installs and signs in:
// ids, titles, the vendor's install script and where it puts the program,
// the ways of signing in and the sign-in commands. Constant; the addresses
// are deployment values of the settings.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

enum class LoginKind { browser, device, apiKey };

struct LoginMethod
{
    QString id;
    LoginKind kind = LoginKind::browser;
    QString title;
    QString note;
};

class AgentRecipe
{
public:
    virtual ~AgentRecipe() = default;

    // Claude Code, Codex or Kimi Code by id; Claude Code for any other id.
    static const AgentRecipe &byId(const QString &id);
    static const QStringList &ids();

    virtual QString id() const = 0;
    virtual QString title() const = 0;
    virtual QString vendor() const = 0;
    // The vendor's site that serves the install script (a host).
    QString site() const;
    // The https address of the vendor's install script.
    QString installerUrl() const;
    // "curl -fsSL <address> | bash" (Codex: "| sh").
    QString installPipeline() const;
    // "/bin/bash" "-c" "set -o pipefail; " + the pipeline.
    QStringList installCommand() const;
    virtual QMap<QString, QString> installEnv() const { return {}; }
    // Where the vendor's installer puts the program (under HOME).
    virtual QString homeBinary() const = 0;
    // The home folder the installer writes to, as the user reads it.
    virtual QString homeFolder() const { return QStringLiteral("~/.local"); }
    virtual QList<LoginMethod> methods() const = 0;
    // The background sign-in of program with a method.
    virtual QStringList loginCommand(const QString &program, const LoginMethod &method) const = 0;
    // The sign-in in a terminal window; known: whether the login state could be read.
    virtual QStringList terminalLoginCommand(const QString &program, bool known) const;

protected:
    virtual QString defaultSite() const = 0;
    virtual QString installerPath() const = 0;
    virtual QString shell() const { return QStringLiteral("bash"); }
    static QString home();
};

class ClaudeRecipe final : public AgentRecipe
{
public:
    QString id() const override { return QStringLiteral("claude"); }
    QString title() const override { return QStringLiteral("Claude Code"); }
    QString vendor() const override { return QStringLiteral("Anthropic"); }
    QString homeBinary() const override { return home() + QStringLiteral("/.local/bin/claude"); }
    QList<LoginMethod> methods() const override;
    QStringList loginCommand(const QString &program, const LoginMethod &method) const override;
    QStringList terminalLoginCommand(const QString &program, bool known) const override;

protected:
    QString defaultSite() const override { return QStringLiteral("claude.ai"); }
    QString installerPath() const override { return QStringLiteral("/install.sh"); }
};

class CodexRecipe final : public AgentRecipe
{
public:
    QString id() const override { return QStringLiteral("codex"); }
    QString title() const override { return QStringLiteral("Codex"); }
    QString vendor() const override { return QStringLiteral("OpenAI"); }
    QMap<QString, QString> installEnv() const override { return {{QStringLiteral("CODEX_NON_INTERACTIVE"), "1"}}; }
    QString homeBinary() const override { return home() + QStringLiteral("/.local/bin/codex"); }
    QList<LoginMethod> methods() const override;
    QStringList loginCommand(const QString &program, const LoginMethod &method) const override;

protected:
    QString defaultSite() const override { return QStringLiteral("chatgpt.com"); }
    QString installerPath() const override { return QStringLiteral("/codex/install.sh"); }
    QString shell() const override { return QStringLiteral("sh"); }
};

class KimiRecipe final : public AgentRecipe
{
public:
    QString id() const override { return QStringLiteral("kimi"); }
    QString title() const override { return QStringLiteral("Kimi Code"); }
    QString vendor() const override { return QStringLiteral("Moonshot AI"); }
    QString homeBinary() const override { return home() + QStringLiteral("/.kimi-code/bin/kimi"); }
    QString homeFolder() const override { return QStringLiteral("~/.kimi-code"); }
    QList<LoginMethod> methods() const override;
    QStringList loginCommand(const QString &program, const LoginMethod &method) const override;

protected:
    QString defaultSite() const override { return QStringLiteral("www.kimi.com"); }
    QString installerPath() const override { return QStringLiteral("/kimi-code/install.sh"); }
};
