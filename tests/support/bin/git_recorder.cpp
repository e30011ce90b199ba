// A recording stand-in placed before the real git: appends one JSON line per
// call to the file named by NOLVA_GIT_RECORD (pid, argv, whether a
// credential variable was set, LC_ALL and whether LANGUAGE was set), then
// runs the real git (NOLVA_GIT_REAL, default /usr/bin/git) in its place.
// NOLVA_GIT_RECORD_MODE=broken makes every call fail as if git were unusable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string quoted(const char *text)
{
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        switch (*p) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (*p < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", *p);
                out += buffer;
            } else {
                out += char(*p);
            }
        }
    }
    return out + "\"";
}

bool set(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *record = std::getenv("NOLVA_GIT_RECORD"); record && *record) {
        std::string line = "{\"pid\":" + std::to_string(getpid()) + ",\"argv\":[";
        for (int i = 1; i < argc; ++i) {
            if (i > 1)
                line += ',';
            line += quoted(argv[i]);
        }
        line += "],\"credentials\":";
        line += set("NOLVA_GIT_ANSWER") || set("NOLVA_GIT_USER") || set("NOLVA_GIT_SECRET") ? "true" : "false";
        const char *lcAll = std::getenv("LC_ALL");
        line += ",\"lc_all\":" + quoted(lcAll ? lcAll : "");
        line += ",\"language\":";
        line += std::getenv("LANGUAGE") ? "true" : "false";
        line += "}\n";
        const int fd = ::open(record, O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd >= 0) {
            ssize_t written = ::write(fd, line.data(), line.size());
            (void)written;
            ::close(fd);
        }
    }
    if (const char *mode = std::getenv("NOLVA_GIT_RECORD_MODE"); mode && std::strcmp(mode, "broken") == 0)
        return 1;
    const char *real = std::getenv("NOLVA_GIT_REAL");
    if (!real || !*real)
        real = "/usr/bin/git";
    argv[0] = const_cast<char *>(real);
    ::execv(real, argv);
    std::perror("git-recorder");
    return 127;
}
