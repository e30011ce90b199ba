// nolva-swap NEW INSTALLED: puts the folder NEW in the place of the folder
// INSTALLED in one step, and the old one where NEW was, so that a bundle
// is whole at INSTALLED at every moment: the old one before, the new one
// after. What NEW holds is on disk before the exchange. Where the file
// system cannot exchange two folders, INSTALLED is moved aside and NEW put
// in its place right after (the old one then ends at NEW all the same);
// between the two, "INSTALLED.swapping" names the folder the old one was
// moved to, so that a start cut off there can put it back (the launcher
// entry does, see host/desktop_entry.h).
// Exit code 0 when the new folder is in place.
//
// Tests: NOLVA_SWAP_NO_EXCHANGE=<file> takes the two renames as on a file
// system without exchange and, between them, writes "<parent pid> <pid>"
// to <file> and waits to be killed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int fail(const char *what, const char *path)
{
    std::fprintf(stderr, "nolva-swap: %s %s: %s\n", what, path, std::strerror(errno));
    return 1;
}

// Flushes the file system that holds `path` and, after a rename, the
// folder that lists it.
void flush(const char *path, bool fileSystem)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fileSystem)
        ::syncfs(fd);
    else
        ::fsync(fd);
    ::close(fd);
}

std::string parentOf(const std::string &path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes `text` to a new file at `path` and flushes it.
bool writeFlushed(const std::string &path, const std::string &text, bool replace)
{
    const int fd
        = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

[[noreturn]] void waitToBeKilled(const char *file)
{
    const std::string part = std::string(file) + ".part";
    writeFlushed(part, std::to_string(::getppid()) + " " + std::to_string(::getpid()) + "\n", true);
    ::rename(part.c_str(), file);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: nolva-swap <new folder> <installed folder>\n");
        return 64;
    }
    const char *fresh = argv[1];
    const char *installed = argv[2];
    const char *cut = std::getenv("NOLVA_SWAP_NO_EXCHANGE");
    const bool cutBetween = cut && *cut;
    const std::string parent = parentOf(installed);
    flush(fresh, true);
    if (!cutBetween) {
        if (::renameat2(AT_FDCWD, fresh, AT_FDCWD, installed, RENAME_EXCHANGE) == 0) {
            flush(parent.c_str(), false);
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return fail("cannot exchange", installed);
    }
    const std::string asideName = nameOf(installed) + ".old-" + std::to_string(::getpid());
    const std::string aside = parent + "/" + asideName;
    const std::string journal = std::string(installed) + ".swapping";
    // Never a moment without the bundle at its place unless this names
    // where it is.
    ::unlink(journal.c_str());
    if (!writeFlushed(journal, asideName + "\n", false))
        return fail("cannot write", journal.c_str());
    flush(parent.c_str(), false);
    if (::rename(installed, aside.c_str()) != 0) {
        const int error = errno;
        ::unlink(journal.c_str());
        errno = error;
        return fail("cannot move aside", installed);
    }
    if (cutBetween)
        waitToBeKilled(cut);
    if (::rename(fresh, installed) != 0) {
        const int error = errno;
        if (::rename(aside.c_str(), installed) == 0)
            ::unlink(journal.c_str());
        errno = error;
        return fail("cannot put in place", fresh);
    }
    flush(parent.c_str(), false);
    ::unlink(journal.c_str());
    // Left aside when this fails: the next start removes it.
    ::rename(aside.c_str(), fresh);
    flush(parent.c_str(), false);
    return 0;
}
