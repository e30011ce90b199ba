#include "core/page_entries.h"

#include <QMap>

namespace {

struct Page
{
    std::function<QString()> page;
    std::function<QString()> entry;
};

QMap<int, Page> &pages()
{
    static QMap<int, Page> registered;
    return registered;
}

} // namespace

int PageEntries::add(std::function<QString()> page, std::function<QString()> entry)
{
    static int last = 0;
    pages().insert(++last, {std::move(page), std::move(entry)});
    return last;
}

void PageEntries::remove(int id)
{
    pages().remove(id);
}

QString PageEntries::forOpening(const QString &address)
{
    for (const Page &registered : std::as_const(pages())) {
        const QString page = registered.page();
        if (!page.isEmpty() && address.startsWith(page))
            return registered.entry();
    }
    return address;
}
