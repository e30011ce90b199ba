/*
 * Picks one entry of a table and hands the process over to its main(). A name that matches nothing
 * falls through to the next source, and without a match the known tests are listed and 2 is
 * returned.
 */
#include "test_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const TestProgramEntry *find(const TestProgramEntry *tests, std::size_t count, const char *name)
{
    // The environment lookup gives null when the variable is unset, which strcmp must not receive.
    if (!name)
        return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(tests[i].name, name) == 0)
            return &tests[i];
    }
    return nullptr;
}

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

int runTestProgram(const TestProgramEntry *tests, std::size_t count, int argc, char **argv)
{
    const TestProgramEntry *test = argc > 0 ? find(tests, count, baseName(argv[0])) : nullptr;
    if (!test && argc > 1) {
        test = find(tests, count, argv[1]);
        if (test) {
            // Drops the test's name and moves the closing null too: {prog, name, -v, null} becomes
            // {prog, -v, null} with argc 2.
            for (int i = 1; i < argc; ++i)
                argv[i] = argv[i + 1];
            --argc;
        }
    }
    if (!test)
        test = find(tests, count, std::getenv("NOLVA_TEST_NAME"));
    if (!test) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test options]; its tests:\n", argc > 0 ? argv[0] : "test-program");
        for (std::size_t i = 0; i < count; ++i)
            std::fprintf(stderr, "  %s\n", tests[i].name);
        return 2;
    }
    ::setenv("NOLVA_TEST_NAME", test->name, 1);
    return test->main(argc, argv);
}
