// nolva-swap NEW INSTALLED: puts the folder NEW in the place of the folder
// INSTALLED in one step, and the old one where NEW was, so that a bundle
// is whole at INSTALLED at every moment: the old one before, the new one
// after. What NEW holds is on disk before the exchange. Where the file
// system cannot exchange two folders, INSTALLED is moved aside and NEW put
// in its place right after (the old one then ends at NEW all the same).
// Exit code 0 when the new folder is in place.
#include <cerrno>
#include <cstdio>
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: nolva-swap <new folder> <installed folder>\n");
        return 64;
    }
    const char *fresh = argv[1];
    const char *installed = argv[2];
    flush(fresh, true);
    if (::renameat2(AT_FDCWD, fresh, AT_FDCWD, installed, RENAME_EXCHANGE) == 0) {
        flush(parentOf(installed).c_str(), false);
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return fail("cannot exchange", installed);
    const std::string aside = std::string(installed) + ".old-" + std::to_string(::getpid());
    if (::rename(installed, aside.c_str()) != 0)
        return fail("cannot move aside", installed);
    if (::rename(fresh, installed) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), installed);
        errno = error;
        return fail("cannot put in place", fresh);
    }
    // Left aside when this fails: the next start removes it.
    ::rename(aside.c_str(), fresh);
    flush(parentOf(installed).c_str(), false);
    return 0;
}
