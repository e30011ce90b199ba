#pragma once
// The stand-up screens' test bench: the service stand-in with the demo
// stand-ups, settings pointing at it (signed in as "u-demo"), a fixed
// clock in a fixed zone, the root navigator with a base page, the area
// installed, and the browser recorded.
#include "core/ports.h"
#include "core/test_resets.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/standup_stand_in.h"
#include "support/test_settings.h"
#include "support/time_zone_scope.h"
#include "ui/root/root_navigator.h"
#include "ui/standups/standups_area.h"

#include <QDesktopServices>
#include <QLabel>
#include <QObject>
#include <QUrl>

#include <memory>

class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    OpenedUrls()
    {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~OpenedUrls() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

struct StandupsBench
{
    TimeZoneScope zone{"Europe/Moscow"};
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(12, 0))};
    StandInService service;
    std::unique_ptr<StandupStandIn> standups;
    std::unique_ptr<TempSettings> settings;
    OpenedUrls opened;
    RootNavigator navigator;

    StandupsBench()
    {
        service.start();
        standups = std::make_unique<StandupStandIn>(service);
        standups->fillDemo(clock.now());
        settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", service.url().toString()}, {"token", "t"}, {"user_id", "u-demo"}});
        StandupsArea::install();
        auto *base = new QLabel("base");
        base->setObjectName("base");
        navigator.push(base);
        navigator.resize(1200, 900);
        navigator.show();
    }
    ~StandupsBench()
    {
        // Pages go before the service and the settings they use.
        while (navigator.depth() > 1)
            navigator.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget *top() const { return navigator.top(); }
    int gets(const QString &path) const { return int(service.requestsTo("GET", path).size()); }
};
