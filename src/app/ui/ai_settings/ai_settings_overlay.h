#pragma once
// Opening the AI settings window ("Работа с ИИ"). With an AI settings host
// mounted (the root's wrapper), the window opens in the host's overlay;
// otherwise as a dialog on the root window; with neither, nothing opens.
// A section names where it opens: a tab id ("roles", "connections",
// "tuning", "running") or a connection ("claude", "codex", "kimi",
// "server", "remote", "image", "nolva"); anything else is the roles tab.
// GUI thread only.
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

// The overlay's state, one for the application. It is open exactly while an
// opening is pending; every opening gets a fresh window.
class AiSettingsOverlay final : public QObject
{
    Q_OBJECT
public:
    static AiSettingsOverlay *instance();

    // Ends the pending opening, if any, and starts a new one at `section`;
    // completes when this opening ends.
    QCoro::Task<void> open(std::optional<QString> section);
    // Ends the pending opening; closed, it changes nothing and notifies no one.
    void close();

    bool isOpen() const { return bool(_pending); }
    std::optional<QString> section() const { return _section; }
    int generation() const { return _generation; }
    int hosts() const { return _hosts; }
    void addHost() { ++_hosts; }
    void removeHost() { --_hosts; }

    // The section that shows an agent's connection ("roles" for agents
    // without one of their own).
    static QString sectionFor(const QString &agent);

    static void resetForTests();

Q_SIGNALS:
    void changed();

private:
    AiSettingsOverlay() = default;

    std::optional<QString> _section;
    std::shared_ptr<QPromise<void>> _pending;
    int _hosts = 0;
    int _generation = 0;
};

// Opens the window at `section` and completes when that opening ends.
// `context` is any widget of the caller (may be null).
QCoro::Task<void> showAiSettings(QWidget *context, std::optional<QString> section = std::nullopt);
