// A standalone loopback stand-in of the Nolva service for trying the program
// by hand: `nolva-stand-in`, then sign in at the printed address with any
// e-mail and password. The demo data is in demo_service.cpp.
#include "demo_service.h"
#include "support/stand_in_service.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StandInService service;
    if (!service.start()) {
        std::fprintf(stderr, "the stand-in service could not listen\n");
        return 1;
    }
    DemoService::install(service);
    std::printf("Nolva stand-in service at %s\n", qPrintable(service.url().toString()));
    std::fflush(stdout);
    return app.exec();
}
