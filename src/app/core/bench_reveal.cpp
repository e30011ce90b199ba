#include "core/bench_reveal.h"

#include "core/app_settings.h"
#include "core/app_shortcuts.h"
#include "core/backends.h"
#include "core/startup.h"

#include <QDebug>
#include <QPointer>

namespace {
BenchReveal *&slot()
{
    static BenchReveal *instance = nullptr;
    return instance;
}

const bool registered = Startup::registerStep(Startup::BenchShortcut, QStringLiteral("bench switch shortcut"),
                                              [] { BenchReveal::instance()->listen(); });

QCoro::Task<void> runToggle(QPointer<BenchReveal> reveal)
{
    try {
        auto task = reveal->toggle();
        co_await std::move(task);
    } catch (const std::exception &error) {
        qWarning() << "bench switch not stored:" << error.what();
    } catch (...) {
        qWarning() << "bench switch not stored";
    }
}
} // namespace

BenchReveal *BenchReveal::instance()
{
    Q_UNUSED(registered);
    if (!slot())
        slot() = new BenchReveal();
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
    AppShortcuts::listen(QStringLiteral("bench-reveal"), AppShortcuts::benchKeys,
                         [] { return BenchReveal::instance()->onShortcut(); });
}

bool BenchReveal::onShortcut()
{
    if (!AppSettings::instance())
        return false;
    runToggle(this);
    return true;
}

QCoro::Task<void> BenchReveal::toggle()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        co_return;
    QPointer<BenchReveal> self(this);
    auto write = settings->setBenchVisible(!settings->benchVisible());
    co_await std::move(write);
    if (self)
        Q_EMIT self->changed();
}
