#pragma once
// Whether the sign-in and settings screens offer the choice of a test bench.
// Hidden from ordinary users; a tester reveals or hides it with
// Control+Shift+B. Shown anyway while the current server is a bench.
#include <QCoro/QCoroTask>
#include <QObject>

class BenchReveal : public QObject
{
    Q_OBJECT
public:
    static BenchReveal *instance();
    static void resetForTests();

    bool visible() const;
    // Installs the shortcut; a second call does nothing.
    void listen();
    // Flips the stored preference, then notifies.
    QCoro::Task<void> toggle();
    // The shortcut's answer: starts the toggle and reports the key handled
    // when the settings store is open.
    bool onShortcut();

Q_SIGNALS:
    void changed();
};
