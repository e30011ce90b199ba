#pragma once
// The quick check of the three local agents behind their status rows: at
// most once per 30 s unless forced, never over an install or a sign-in the
// user started. Emits changed() when a check starts or ends. GUI thread only.
#include "services/agent_setup/agent_recipe.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

enum class LocalAgent { codex, claude, kimi };

// "Codex", "Claude Code", "Kimi".
QString localAgentLabel(LocalAgent agent);
QString localAgentKey(LocalAgent agent);
// codex, claude (also "claude-server"), kimi; none for other engines.
std::optional<LocalAgent> localAgentOf(const QString &engine);

class LocalAgentProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds throttle{30};
    static LocalAgentProbe *instance();

    QCoro::Task<void> all(bool force = false);
    QCoro::Task<void> one(QString agent);
    bool busy() const { return !_running.isEmpty(); }
    bool probing(const QString &agent) const { return _running.contains(agent); }

Q_SIGNALS:
    void changed();

private:
    QSet<QString> _running;
    std::optional<std::chrono::milliseconds> _last;
};
