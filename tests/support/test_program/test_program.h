#pragma once
// A test program holds the tests of one folder: each test's main() is
// renamed at compile time (cmake/test_object.sh) and listed in the
// program's generated entry table. The program runs one test per process.
#include <cstddef>

struct TestProgramEntry
{
    const char *name;
    int (*main)(int, char **);
};

// Runs the test named by the program's own name (tests/tst_<name> is a
// link to the program), by the first argument, or by NOLVA_TEST_NAME (a
// test that starts its own program again with other arguments); with the
// rest of the arguments. Exports NOLVA_TEST_NAME for the test's children.
int runTestProgram(const TestProgramEntry *tests, std::size_t count, int argc, char **argv);
