/*
 * Keeps a process-wide registry of pages, each a pair of callbacks, and calls them again at each
 * lookup, so a page's address may change or vanish without a new registration. forOpening() swaps
 * an address under a page for a new entry, and isEntry() recognises entries by their prefix. Apart
 * from the registry, redirectFile() writes a small HTML page that forwards to a given address, in
 * a folder whose owner and mode redirectFolder() checks first. The registry takes no lock.
 */
#include "core/page_entries.h"

#include "core/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Ids start at 1 and grow with each call, so remove() with an old id cannot drop a page
    // registered later.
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
        // Any string starts with the empty one, so without the isEmpty() test a page that has no
        // address yet would claim every address. The first match in id order wins.
        if (!page.isEmpty() && address.startsWith(page))
            return registered.entry();
    }
    return address;
}

bool PageEntries::isEntry(const QString &address)
{
    for (const Page &registered : std::as_const(pages())) {
        const QUrl page(registered.page());
        if (page.isEmpty())
            continue;
        // The leading slash replaces the page's whole path and query: a page at /view?a=1 gives
        // /enter/ on the same host and port.
        const QUrl entries = page.resolved(QUrl(QStringLiteral("/enter/")));
        if (address.startsWith(entries.toString(QUrl::FullyEncoded)))
            return true;
    }
    return false;
}

namespace {

// Made private to this user: the file itself is 0600 in a 0700 folder.
QString redirectFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString folder = QDir(runtime).filePath(QStringLiteral("nolva-open"));
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st
    {};
    // A folder of mode 0755 gives 0755 & 077 = 055 and is tightened to 0700; one with another
    // owner fails before fchmod() is reached.
    const bool ours
        = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours ? folder : QString();
}

} // namespace

QString PageEntries::redirectFile(const QString &address, std::chrono::seconds keep)
{
    const QString folder = redirectFolder();
    if (folder.isEmpty())
        return {};
    const QString name
        = QStringLiteral("open-%1.html").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QString path = QDir(folder).filePath(name);
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const QString escaped = address.toHtmlEscaped();
    const QByteArray page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                           "<meta http-equiv=\"refresh\" content=\"0;url=%1\">"
                                           "<title>Nolva Helper</title></head>"
                                           "<body><a href=\"%1\">Открыть</a></body></html>\n")
                                .arg(escaped)
                                .toUtf8();
    qsizetype written = 0;
    while (written < page.size()) {
        const ssize_t n = ::write(fd, page.constData() + written, size_t(page.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    // A half-written page could carry a cut-off address, so it is removed and reported as a
    // failure.
    if (written != page.size()) {
        QFile::remove(path);
        return {};
    }
    // The entry it names lapses by then; the file goes with it.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        Clock::singleShot(keep, app, [path] { QFile::remove(path); });
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [path] { QFile::remove(path); });
    }
    return path;
}
