// A program with one planted fault per mode, for the test of the sanitizer
// build. The first argument picks it:
//   none             no fault, exit 0
//   leak             drops the only pointer to a heap block
//   heap-overflow    writes one byte past a heap block
//   signed-overflow  adds one to the largest int
//   float-cast       turns a double beyond the 64-bit range into an integer
//   after-free       reads a block after freeing it
#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <cstdio>
#include <limits>

namespace {

// Written through a volatile global so that the compiler keeps each fault.
char *volatile g_block = nullptr;
volatile int g_sink = 0;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("none");
    if (mode == "leak") {
        g_block = new char[1000];
        g_block[0] = 1;
        g_block = nullptr;
    } else if (mode == "heap-overflow") {
        g_block = new char[8];
        volatile int past = 8;
        g_block[past] = 1;
        delete[] g_block;
    } else if (mode == "signed-overflow") {
        volatile int largest = std::numeric_limits<int>::max();
        g_sink = largest + 1;
    } else if (mode == "float-cast") {
        volatile double huge = 3.0e19;
        g_sink = int(qint64(huge) & 1);
    } else if (mode == "after-free") {
        g_block = new char[8];
        delete[] g_block;
        g_sink = g_block[0];
    } else if (mode != "none") {
        std::fprintf(stderr, "unknown mode %s\n", mode.constData());
        return 2;
    }
    std::printf("done\n");
    return 0;
}
