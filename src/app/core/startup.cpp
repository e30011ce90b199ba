/*
 * Keeps one table of start-up steps keyed by slot number and runs them in ascending order of that
 * key. Registration may happen in any order, since the map sorts. runAll calls synchronous steps
 * in place and hands the tasks of asynchronous ones to detach, so a later slot can start while an
 * earlier one is still waiting.
 */
#include "core/startup.h"

#include "core/async.h"
#include "core/test_resets.h"

#include <QDebug>
#include <QStringList>
#include <map>

namespace {

// Registration fills one of the two callables and leaves the other empty, which is how runAll
// tells the kinds apart.
struct Entry
{
    QString name;
    Startup::SyncStep sync;
    Startup::AsyncStep async;
};

std::map<int, Entry> &steps()
{
    static std::map<int, Entry> table;
    // Runs once, on the first use of the table. The lambda is only stored here: calling
    // resetForTests now would enter steps() again while its static is being initialised.
    [[maybe_unused]] static const bool registered = [] {
        TestResets::add(QStringLiteral("start-up steps"), [] { Startup::resetForTests(); });
        return true;
    }();
    return table;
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
    // Iterates over a copy, so a step may register or clear steps without invalidating the loop;
    // such changes do not affect this run.
    const auto table = steps();
    for (const auto &[slot, entry] : table) {
        if (entry.async) {
            // Started and left to run; a failure is logged naming the step.
            try {
                detach(entry.async(), nullptr, QStringLiteral("start-up step ") + entry.name);
            } catch (const std::exception &e) {
                qWarning() << "start-up step" << entry.name << "failed:" << e.what();
            }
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
