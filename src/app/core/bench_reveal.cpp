/*
 * Turns a shortcut into a stored settings change followed by a signal, through one object created
 * on first use. The shortcut starts toggle() detached, while visible() asks the settings anew on
 * each call.
 */
#include "core/bench_reveal.h"

#include "core/app_settings.h"
#include "core/app_shortcuts.h"
#include "core/async.h"
#include "core/backends.h"
#include "core/test_resets.h"

#include <QPointer>

namespace {
BenchReveal *&slot()
{
    static BenchReveal *instance = nullptr;
    return instance;
}
} // namespace

BenchReveal *BenchReveal::instance()
{
    if (!slot()) {
        slot() = new BenchReveal();
        TestResets::add(QStringLiteral("bench switch"), [] { BenchReveal::resetForTests(); });
    }
    return slot();
}

void BenchReveal::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

bool BenchReveal::visible() const
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return false;
    return settings->benchVisible() || backendFor(settings->serverUrl()).id == QLatin1String("bench");
}

void BenchReveal::listen()
{
    // The callback looks the instance up when the key is pressed, so it holds no pointer that
    // resetForTests() could leave dangling.
    AppShortcuts::listen(QStringLiteral("bench-reveal"), AppShortcuts::benchKeys,
                         [] { return BenchReveal::instance()->onShortcut(); });
}

bool BenchReveal::onShortcut()
{
    if (!AppSettings::instance())
        return false;
    detach(toggle(), this, QStringLiteral("bench switch"));
    return true;
}

QCoro::Task<void> BenchReveal::toggle()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        co_return;
    const CoGuard guard(this);
    auto write = settings->setBenchVisible(!settings->benchVisible());
    // A failed write throws past the signal, so changed() follows a completed write; detach() logs
    // the failure of a toggle the shortcut started.
    co_await guard(write);
    Q_EMIT changed();
}
