// A standalone loopback stand-in of the Nolva service for trying the program
// by hand: `nolva-stand-in [port]`, then sign in at the printed address with
// any e-mail and password.
#include "support/stand_in_service.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StandInService service;
    if (!service.start()) {
        std::fprintf(stderr, "the stand-in service could not listen\n");
        return 1;
    }
    const QJsonObject me{
        {"id", "u-demo"}, {"email", "demo@nolva.local"}, {"name", "Демо Пользователь"}, {"express", true}};
    const QJsonArray projects{
        QJsonObject{{"id", "p1"},
                    {"name", "Магазин цветов"},
                    {"slug", "flowers"},
                    {"stage", 2},
                    {"stages_total", 6},
                    {"flow", "express"},
                    {"wg_role", "owner"},
                    {"status", "active"},
                    {"description", "Интернет-магазин с доставкой"}},
        QJsonObject{{"id", "p2"},
                    {"name", "Учёт склада"},
                    {"slug", "stock"},
                    {"stage", 1},
                    {"stages_total", 6},
                    {"flow", "classic"},
                    {"wg_role", "owner"},
                    {"status", "active"},
                    {"description", "Складской учёт для малого бизнеса"}},
    };
    service.answer("GET", "/api/*", 200, QJsonArray{});
    service.answer("POST", "/api/*", 200, QJsonObject{});
    service.answer("POST", "/api/auth/login", 200, QJsonObject{{"access_token", "demo-access"}});
    service.answer("POST", "/api/mcp/tokens", 200, QJsonObject{{"token", "demo-token"}});
    service.answer("GET", "/api/auth/options", 200, QJsonObject{{"registration_open", false}});
    service.answer("GET", "/api/me", 200, me);
    service.answer("GET", "/api/projects", 200, projects);
    for (const auto &p : projects) {
        const QJsonObject project = p.toObject();
        service.answer("GET", "/api/projects/" + project.value("id").toString(), 200, project);
    }
    std::printf("Nolva stand-in service at %s\n", qPrintable(service.url().toString()));
    std::fflush(stdout);
    return app.exec();
}
