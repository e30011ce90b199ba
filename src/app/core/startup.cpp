#include "core/startup.h"

#include <QDebug>
#include <QStringList>
#include <map>

namespace {

struct Entry
{
    QString name;
    Startup::SyncStep sync;
    Startup::AsyncStep async;
};

std::map<int, Entry> &steps()
{
    static std::map<int, Entry> table;
    return table;
}

// Runs an asynchronous step to its end, logging what it throws.
QCoro::Task<void> drive(QString name, Startup::AsyncStep step)
{
    try {
        auto task = step();
        co_await std::move(task);
    } catch (const std::exception &e) {
        qWarning() << "start-up step" << name << "failed:" << e.what();
    } catch (...) {
        qWarning() << "start-up step" << name << "failed";
    }
}

} // namespace

bool Startup::registerStep(Slot slot, QString name, SyncStep step)
{
    steps()[int(slot)] = Entry{std::move(name), std::move(step), {}};
    return true;
}

bool Startup::registerAsyncStep(Slot slot, QString name, AsyncStep step)
{
    steps()[int(slot)] = Entry{std::move(name), {}, std::move(step)};
    return true;
}

QStringList Startup::registered()
{
    QStringList names;
    for (const auto &[slot, entry] : steps())
        names << entry.name;
    return names;
}

void Startup::runAll()
{
    const auto table = steps();
    for (const auto &[slot, entry] : table) {
        if (entry.async) {
            drive(entry.name, entry.async);
            continue;
        }
        if (!entry.sync)
            continue;
        try {
            entry.sync();
        } catch (const std::exception &e) {
            qWarning() << "start-up step" << entry.name << "failed:" << e.what();
        } catch (...) {
            qWarning() << "start-up step" << entry.name << "failed";
        }
    }
}

void Startup::resetForTests()
{
    steps().clear();
}
