#pragma once
// Process-wide keyboard shortcuts. A handler sees every key-down of its key
// combination anywhere in the application and answers whether it handled
// it: a handled key is consumed, any other goes on to the focused control.
#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <functional>

class AppShortcuts : public QObject
{
    Q_OBJECT
public:
    // Control stands in for the Command key of other platforms.
    static constexpr QKeyCombination benchKeys{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_B};
    static constexpr QKeyCombination agentInstallKeys{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_G};
    static constexpr QKeyCombination aiLogKeys{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_L};

    using Handler = std::function<bool()>;

    // Installs `handler` for `keys` under `id`, at most once per process:
    // a second call with the same id does nothing and returns false.
    static bool listen(const QString &id, QKeyCombination keys, Handler handler);
    static bool listening(const QString &id);

    // Forgets every handler (tests).
    static void resetForTests();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static AppShortcuts *filter();

    struct Entry
    {
        QString id;
        QKeyCombination keys;
        Handler handler;
    };
    std::vector<Entry> _entries;
    // A key event travels up the widget chain through the filter more than
    // once; each one is offered to the handlers once.
    const QEvent *_lastEvent = nullptr;
    int _lastKey = 0;
    Qt::KeyboardModifiers _lastModifiers;
    bool _lastHandled = false;
};
