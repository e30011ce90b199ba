// test-kind: end-to-end
// An html version opened from the prototype tab: the viewer starts, the
// address the tab hands to the desktop loads in Debian's headless Chromium
// and shows the version and its status, and the project's pointer event
// reaches the page.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/mockup_server/mockup_server.h"
#include "services/mockups/mockup_service.h"
#include "support/await.h"
#include "support/chromium_devtools.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "support/viewer_entry.h"
#include "ui/mockups/mockup_screen.h"
#include "ui/mockups/mockups_area.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

// Records the addresses the application asks the desktop to open. While an instance lives,
// QDesktopServices::openUrl calls for http and file addresses end up in urls, in call order, and
// no external program starts.
class BrowserOpens : public QObject
{
    Q_OBJECT
public:
    BrowserOpens()
    {
        // Qt looks the handler up by name through the meta-object, so open must stay an invokable
        // slot taking one QUrl; renaming it means changing these strings too.
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("file", this, "open");
    }
    // The handler table is global to the process and does not own this object, so both schemes are
    // released before it goes away.
    ~BrowserOpens() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("file");
    }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class TestMockupTabBrowser : public QObject
{
    Q_OBJECT
    std::unique_ptr<ChromiumDevtools> _browser;

private Q_SLOTS:
    void initTestCase()
    {
        // Switches QStandardPaths to its test locations first, so that nothing later resolves to
        // the user's real directories.
        QStandardPaths::setTestModeEnabled(true);
        _browser = std::make_unique<ChromiumDevtools>();
        QString why;
        // A skip here keeps the test functions from running, so a machine where the browser cannot
        // start reports a skip with the reason, not a failure.
        if (!_browser->start(&why))
            QSKIP(qPrintable(why));
    }
    void cleanupTestCase() { _browser.reset(); }

    void htmlVersionOpensInTheBrowser()
    {
        TempSettings settings;
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "tok", "device"});
        // One record serves as both the list item and the detail reply. The browser checks below
        // depend on it: the title and version 2 become "Каталог · v2", and status "shared" is
        // shown to the client as "у заказчика".
        const QJsonObject record{{"id", "m1"},       {"version", 2}, {"title", "Каталог"},  {"status", "shared"},
                                 {"format", "html"}, {"screens", 1}, {"pins", QJsonArray{}}};
        service.answer("GET", "/api/projects/p1/mockups", 200, QJsonObject{{"items", QJsonArray{record}}});
        service.answer("GET", "/api/projects/p1/mockups/m1", 200, record);
        service.answer("GET", "/api/projects/p1/mockups/m1/html", 200,
                       QByteArray("<html><body><h1>Каталог</h1></body></html>"), "text/html");
        MockupsArea::install();
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Магазин";
        context.project.func = "client";
        context.client = true;
        context.userId = "u1";
        // Created without a parent, so the unique_ptr is the sole owner and can destroy the page
        // at a chosen point below.
        std::unique_ptr<QWidget> page(ProjectTabRegistry::createPart(ProjectTabPart::Prototype, context, nullptr));
        page->resize(1200, 800);
        page->show();
        auto *tab = qobject_cast<MockupTabScreen *>(page.get());
        // The detail arrives through the event loop, so the click has to wait for it.
        QVERIFY(spinUntil([tab] { return tab->state()->hasDetail(); }));
        // Installed before the click so that the opened address is caught here.
        BrowserOpens opens;
        tab->findChild<QPushButton *>("prototype.open")->click();
        QVERIFY(spinUntil([&opens] { return !opens.urls.isEmpty(); }));
        MockupServer *server = MockupServer::instance();
        // The desktop gets a private local file that sends the browser on
        // to a one-time entry, never the viewer's token; it lets the
        // browser in once.
        const QUrl handed = opens.urls.first();
        QVERIFY2(handed.isLocalFile(), qPrintable(handed.toString()));
        const QString entry = handedEntry(handed);
        QVERIFY2(entry.startsWith(QStringLiteral("http://127.0.0.1:%1/enter/").arg(server->port())), qPrintable(entry));
        // Splitting the viewer's address on slashes gives "http:", an empty part, host with port,
        // then the first path segment; index 3 is that segment, the token, which must not appear
        // in the entry address.
        QVERIFY(!entry.contains(server->url().section(u'/', 3, 3)));
        QCOMPARE(server->session()->role, QString("client"));
        QVERIFY(_browser->navigateTo(handed.toString(QUrl::FullyEncoded), server->url()));
        QVERIFY(_browser->waitFor(QStringLiteral("document.getElementById('title').textContent === 'Каталог · v2'")));
        // Read once with no waiting, so the title wait above has to come first.
        QCOMPARE(_browser->evaluate(QStringLiteral("document.getElementById('status').textContent")).toString(),
                 QStringLiteral("у заказчика"));
        QVERIFY(_browser->waitFor(QStringLiteral("document.body.dataset.events === 'open'")));
        // Both ends are checked before the event is sent: the page reports its event channel open
        // and the server counts one client. An event sent earlier could find nobody listening.
        QVERIFY(spinUntil([server] { return server->clientCount() == 1; }));
        // Enters where project events reach the tab, so the whole way from tab through server to
        // page is exercised. The x of 0.5 is a fraction of the width, hence the left offset of
        // 50%.
        tab->projectCall("onProjectEvent", {{"type", "mockup.pointer"}, {"payload", QJsonObject{{"x", 0.5}}}});
        QVERIFY(_browser->waitFor(QStringLiteral("document.getElementById('pointer').style.display === 'block'")));
        QCOMPARE(_browser->evaluate(QStringLiteral("document.getElementById('pointer').style.left")).toString(),
                 QStringLiteral("50%"));
        // Used once: the same address again lets nobody in.
        QVERIFY(_browser->navigate(entry));
        QVERIFY(_browser->waitFor(QStringLiteral("document.body.innerText.includes('уже использована')")));
        // The page goes first, while the server and service it works with still exist; the shared
        // state is reset after that.
        page.reset();
        MockupServer::resetForTests();
        MockupService::resetForTests();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
    }
};

QTEST_MAIN(TestMockupTabBrowser)
#include "tst_mockup_tab_browser.moc"
