// Linked into every program of a sanitizer build (tests, the stand-in
// programs and nolva-helper), so that each finding is kept where
// scripts/test looks for it and fails the run.
#include <QCoreApplication>
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <string>

namespace {

// The last "log_path=" of a sanitizer option string.
std::string logPath(const char *options)
{
    const std::string all(options ? options : "");
    const std::string key = "log_path=";
    std::string path;
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos)
            end = all.size();
        if (all.compare(at, key.size(), key) == 0)
            path = all.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return path;
}

// With GCC, UndefinedBehaviorSanitizer is a library of its own beside
// AddressSanitizer's; it reads its UBSAN_OPTIONS "log_path" but hands it to
// AddressSanitizer's copy of the setter, and so writes its reports to
// standard error, where the output of a program that a test started is
// easily lost. Give the path to its own copy.
__attribute__((constructor)) void routeUndefinedBehaviourReports()
{
    const std::string path = logPath(std::getenv("UBSAN_OPTIONS"));
    if (path.empty())
        return;
    void *ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!ubsan)
        return;
    if (auto set = reinterpret_cast<void (*)(const char *)>(dlsym(ubsan, "__sanitizer_set_report_path")))
        set(path.c_str());
    dlclose(ubsan);
}

// The leak check runs as the application object is being destroyed, not
// after everything is gone: memory that became unreachable while the
// program ran is reported, while work still waiting at the end (a coroutine
// on an hour's timer, a request in flight) is held by the objects it waits
// on and is not. Ends the process with LeakSanitizer's exit code when
// something leaked; the check at process exit is then skipped.
void checkLeaksNow()
{
    __lsan_do_leak_check();
}

void registerLeakCheck()
{
    qAddPostRoutine(checkLeaksNow);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerLeakCheck)
