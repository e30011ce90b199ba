#pragma once
// The infrastructure tab opened through the tab registry over the loopback
// stand-in service, as the project screen opens it, for the tests of its
// cards.
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/hosting/infra_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <memory>

struct InfraTabFixture
{
    const QString base = QStringLiteral("/api/projects/p1");
    std::unique_ptr<StandInService> service;
    std::unique_ptr<TempSettings> settings;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<QWidget> page;

    bool setUp()
    {
        TestResets::resetAll();
        ProjectTabRegistry::clearForTests();
        settings = std::make_unique<TempSettings>();
        service = std::make_unique<StandInService>();
        if (!service->start())
            return false;
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        HostingArea::install();
        // The reads a card's action makes after its change answer empty
        // records unless a test says otherwise.
        for (const char *path : {"/domains", "/builds", "/components"})
            service->answer("GET", base + QLatin1String(path), 200, QJsonObject{});
        service->answer("GET", base + "/services", 200, QJsonObject{{"items", QJsonArray{}}});
        return true;
    }
    void tearDown()
    {
        page.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        if (clock) {
            Clock::install(nullptr);
            clock.reset();
        }
        TestResets::resetAll();
        settings.reset();
    }
    void useClock()
    {
        clock = std::make_unique<ManualClock>();
        Clock::install(clock.get());
    }
    // Opens the tab in `section` and waits for its load.
    InfraScreen *open(const QString &section, const QJsonObject &membership = {{"permission", "edit"}})
    {
        awaitTask(AppSettings::instance()->setInfraSection(section));
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        context.membership = membership;
        page.reset(ProjectTabRegistry::create(ProjectTabId::Infra, context, nullptr));
        auto *screen = qobject_cast<InfraScreen *>(page.get());
        if (!screen)
            return nullptr;
        page->resize(900, 1400);
        page->show();
        if (!spinUntil([screen] { return screen->state()->loaded(); }))
            return nullptr;
        // The cards draw on the load's change.
        spinUntil([screen] { return !screen->state()->busy("files"); });
        return screen;
    }
    // Moves the manual clock in small steps until `done`.
    bool tickUntil(const std::function<bool()> &done)
    {
        return spinUntil(
            [&] {
                clock->advance(std::chrono::milliseconds(100));
                return done();
            },
            20000);
    }
    static QString labelText(QWidget *root, const QString &name)
    {
        auto *l = root ? root->findChild<QLabel *>(name) : nullptr;
        return l && l->isVisibleTo(root) ? l->text() : QString();
    }
    template<typename T>
    static QList<T *> visible(QWidget *root, const QString &name)
    {
        QList<T *> out;
        for (T *w : root->findChildren<T *>(name))
            if (w->isVisibleTo(root))
                out << w;
        return out;
    }
};
