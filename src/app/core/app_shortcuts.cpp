/*
 * Runs registered handlers for key presses through one event filter on the application object. The
 * first call to any of the static functions creates that filter, and they all share its entry
 * list. A press is compared with the entries in registration order until one handler returns true,
 * which consumes the event. The outcome is remembered so that the same event, met again at a
 * parent widget, gets the same answer without a second run.
 */
#include "core/app_shortcuts.h"

#include "core/test_resets.h"

#include <QCoreApplication>
#include <QKeyEvent>

AppShortcuts *AppShortcuts::filter()
{
    static AppShortcuts *instance = nullptr;
    if (!instance) {
        instance = new AppShortcuts();
        TestResets::add(QStringLiteral("app shortcuts"), [] { AppShortcuts::resetForTests(); });
        if (auto *app = QCoreApplication::instance()) {
            instance->setParent(app);
            app->installEventFilter(instance);
        }
    }
    return instance;
}

bool AppShortcuts::listen(const QString &id, QKeyCombination keys, Handler handler)
{
    AppShortcuts *self = filter();
    for (const auto &entry : self->_entries)
        if (entry.id == id)
            return false;
    self->_entries.push_back({id, keys, std::move(handler)});
    return true;
}

bool AppShortcuts::listening(const QString &id)
{
    for (const auto &entry : filter()->_entries)
        if (entry.id == id)
            return true;
    return false;
}

// The filter object stays installed; only its entries and the remembered event go.
void AppShortcuts::resetForTests()
{
    filter()->_entries.clear();
    filter()->_lastEvent = nullptr;
}

bool AppShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || _entries.empty())
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Holding a combination down runs its handler once; the repeats go on to the focused control.
    if (key->isAutoRepeat())
        return false;
    // The same event offered again on its way up the widget chain.
    if (event == _lastEvent && key->key() == _lastKey && key->modifiers() == _lastModifiers)
        return _lastHandled;

    // Keypad and group switches do not change the combination.
    const Qt::KeyboardModifiers mods
        = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const QKeyCombination pressed(mods, Qt::Key(key->key()));
    bool handled = false;
    // Iterates over a copy, because a handler may call listen() and reallocate the vector.
    const auto entries = _entries;
    for (const auto &entry : entries) {
        if (entry.keys != pressed || !entry.handler)
            continue;
        // A handler that returns false leaves the press to later entries with the same keys.
        if (entry.handler()) {
            handled = true;
            break;
        }
    }
    _lastEvent = event;
    _lastKey = key->key();
    _lastModifiers = key->modifiers();
    _lastHandled = handled;
    // The chain is walked within one delivery; forget the event afterwards.
    QMetaObject::invokeMethod(
        this, [this] { _lastEvent = nullptr; }, Qt::QueuedConnection);
    return handled;
}
