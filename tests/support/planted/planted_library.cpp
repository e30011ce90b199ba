// A library planted where the program might load one: as it is loaded, its
// constructor appends its own file name to the file NOLVA_TEST_PLANTED_MARK
// names, so a test sees whether it ran.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void planted()
{
    const char *mark = getenv("NOLVA_TEST_PLANTED_MARK");
    Dl_info info{};
    if (!mark || !dladdr(reinterpret_cast<void *>(&planted), &info) || !info.dli_fname)
        return;
    const char *name = strrchr(info.dli_fname, '/');
    name = name ? name + 1 : info.dli_fname;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, name, strlen(name)) >= 0)
        (void)!write(fd, "\n", 1);
    close(fd);
}

} // namespace
