/*
 * Keeps one process-wide table from block to factory, so an area can register its widget with
 * set() and make() can build it without knowing that area.
 */
#include "ui/express/express_blocks.h"

#include <QHash>

namespace {

QHash<int, ExpressBlocks::Factory> &factories()
{
    // Built at the first call, so a registration made during static initialisation finds it ready.
    static QHash<int, ExpressBlocks::Factory> all;
    return all;
}

} // namespace

void ExpressBlocks::set(ExpressBlock block, Factory factory)
{
    if (factory)
        factories().insert(int(block), std::move(factory));
    else
        factories().remove(int(block));
}

bool ExpressBlocks::has(ExpressBlock block)
{
    return factories().contains(int(block));
}

QWidget *ExpressBlocks::make(ExpressBlock block, ExpressScreenState &state, QWidget *parent)
{
    const auto it = factories().constFind(int(block));
    return it == factories().constEnd() ? nullptr : (*it)(state, parent);
}

void ExpressBlocks::clearForTests()
{
    factories().clear();
}
