/*
 * Holds named reset callbacks in registration order and runs them backwards on request.
 */
#include "core/test_resets.h"

#include <QStringList>

#include <vector>

namespace {

struct Entry
{
    QString name;
    std::function<void()> reset;
};

std::vector<Entry> &entries()
{
    static std::vector<Entry> list;
    return list;
}

} // namespace

void TestResets::add(const QString &name, std::function<void()> reset)
{
    // The first callback of a name wins; a later one is dropped even when it does something else.
    for (const Entry &e : entries())
        if (e.name == name)
            return;
    entries().push_back({name, std::move(reset)});
}

void TestResets::resetAll()
{
    // A reset may register others (a service recreated on the way): copy first.
    const std::vector<Entry> list = entries();
    // With A registered before B, B is reset first, while A is still untouched.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        it->reset();
}

QStringList TestResets::names()
{
    QStringList out;
    for (const Entry &e : entries())
        out << e.name;
    return out;
}
