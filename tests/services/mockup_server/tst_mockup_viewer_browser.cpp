// test-kind: end-to-end
// The prototype viewer in Debian's headless Chromium: the page shows the
// version's state and follows pushed events, the prototype's own scripts
// reach none of the viewer's routes, and a page of another loopback origin
// cannot post a note even when it knows the address.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/mockup_server/mockup_server.h"
#include "support/await.h"
#include "support/chromium_devtools.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QImage>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

namespace {
// The ids p1 and m1 are the ones both tests pass to server->open(), so the answers registered
// under this path are those the viewer asks the service for.
const QString kMockup = QStringLiteral("/api/projects/p1/mockups/m1");

// The service's record of one version with as many notes as asked: record(2) holds p0 and p1,
// record(3) adds p2. The title, the version 4 and the status draft come back in the page as "Вход
// · v4" and "черновик", so a change here has to be carried into viewerShowsStateAndEvents.
QJsonObject record(int pins)
{
    QJsonArray list;
    for (int i = 0; i < pins; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("p%1").arg(i)},
                                {QStringLiteral("text"), QStringLiteral("Заметка %1").arg(i)},
                                {QStringLiteral("status"), QStringLiteral("new")}});
    return {{QStringLiteral("id"), QStringLiteral("m1")},
            {QStringLiteral("version"), 4},
            {QStringLiteral("title"), QStringLiteral("Вход")},
            {QStringLiteral("status"), QStringLiteral("draft")},
            {QStringLiteral("pins"), list}};
}

// The prototype tries the viewer's routes from inside its sandbox.
const QByteArray kPrototype = "<html><body><h1 data-screen=\"s1\">Вход</h1><script>"
                              "function tell(r) { parent.postMessage({type: 'probe', result: r}, '*'); }"
                              "fetch('api/state').then(r => 'read ' + r.status, () => 'blocked')"
                              ".then(r => tell('state:' + r));"
                              "fetch('api/pins', {method: 'POST', headers: {'Content-Type': 'application/json'},"
                              " body: JSON.stringify({text: 'evil'})}).then(r => 'sent ' + r.status, () => 'blocked')"
                              ".then(r => tell('pin:' + r));"
                              "</script></body></html>";
} // namespace

class TestMockupViewerBrowser : public QObject
{
    Q_OBJECT

    StandInService *_service = nullptr;
    // One browser serves the whole class, from initTestCase to cleanupTestCase, while the service
    // is made anew for each test.
    std::unique_ptr<ChromiumDevtools> _browser;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _browser = std::make_unique<ChromiumDevtools>();
        QString why;
        // QSKIP inside initTestCase keeps the test functions from running as well, so on a machine
        // where Chromium cannot start none of them uses a browser that is not there.
        if (!_browser->start(&why))
            QSKIP(qPrintable(why));
        // The prototype reports through parent.postMessage, and this listener in the outer page
        // collects the results. It is registered before the first navigation, because a message
        // sent before its listener exists is lost.
        _browser->onEveryDocument(
            QStringLiteral("window.__probes = []; addEventListener('message', (e) => {"
                           " if (e.data && e.data.type === 'probe') window.__probes.push(e.data.result); });"));
    }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        // The override needs the address of a service that is already listening, so start() comes
        // first.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
        _service->answer("GET", kMockup, 200, record(2));
        _service->answer("GET", kMockup + "/html", 200, kPrototype, "text/html");
        // A note that did get through would be accepted and recorded, so both tests can prove the
        // opposite by an empty list of requests.
        _service->answer("POST", kMockup + "/pins", 200, QJsonObject{});
    }

    void cleanup()
    {
        // The resets run while the service is still alive, and the override goes before the
        // delete, so no later request is aimed at a service that is gone.
        TestResets::resetAll();
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void cleanupTestCase() { _browser.reset(); }

    void viewerShowsStateAndEvents()
    {
        MockupServer *server = MockupServer::instance();
        const QString url = awaitTask(
            server->open({QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")}));
        QVERIFY(_browser->navigateTo(url, server->url()));
        QVERIFY(_browser->waitFor(QStringLiteral("document.getElementById('title').textContent === 'Вход · v4'")));
        QCOMPARE(_browser->evaluate(QStringLiteral("document.getElementById('status').textContent")).toString(),
                 QStringLiteral("черновик"));
        QVERIFY(_browser->waitFor(QStringLiteral("document.querySelectorAll('#pins li').length === 2")));
        QVERIFY(_browser->waitFor(QStringLiteral("document.body.dataset.events === 'open'")));
        // The page says its stream is open and the server counts one client. Both are awaited,
        // since an event pushed before the client is registered would reach nobody and the pointer
        // would not appear.
        QVERIFY(spinUntil([server] { return server->clientCount() == 1; }));

        // Coordinates are fractions of the shown area: x of 0.5 turns into a left of 50%.
        server->push({{QStringLiteral("type"), QStringLiteral("pointer")},
                      {QStringLiteral("x"), 0.5},
                      {QStringLiteral("y"), 0.25}});
        QVERIFY(_browser->waitFor(QStringLiteral("document.getElementById('pointer').style.display === 'block'")));
        QCOMPARE(_browser->evaluate(QStringLiteral("document.getElementById('pointer').style.left")).toString(),
                 QStringLiteral("50%"));
        // The longer record has to be in place before reload() fetches it. The page is not
        // navigated again, so the third list item shows that the reload reached the open page.
        _service->answer("GET", kMockup, 200, record(3));
        awaitTask(server->reload());
        QVERIFY(_browser->waitFor(QStringLiteral("document.querySelectorAll('#pins li').length === 3")));

        // The prototype's scripts: blocked by the sandbox policy, nothing reached the service.
        QVERIFY(_browser->waitFor(QStringLiteral("window.__probes.length === 2")));
        QStringList probes;
        for (const QJsonValue &probe : _browser->evaluate(QStringLiteral("window.__probes")).toArray())
            probes << probe.toString();
        // The two fetches finish in no fixed order; sorting puts "pin:blocked" ahead of
        // "state:blocked".
        probes.sort();
        QCOMPARE(probes, QStringList({QStringLiteral("pin:blocked"), QStringLiteral("state:blocked")}));
        // A script can see a failed fetch although the request did go out, so the probes alone
        // prove little; the service's own list settles it.
        QVERIFY(_service->requestsTo("POST", kMockup + "/pins").isEmpty());
        saveScreenshot(QImage::fromData(_browser->screenshot(), "PNG"), QStringLiteral("mockup-viewer-browser"));
    }

    void pageOfAnotherOriginAddsNoNote()
    {
        MockupServer *server = MockupServer::instance();
        awaitTask(
            server->open({QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")}));
        // Even knowing the token, a page of another loopback port only gets refusals.
        const QString target = server->url() + QStringLiteral("api/pins");
        StandInService attacker;
        QVERIFY(attacker.start());
        // Both posts are of the kind a browser sends across origins without asking first. The
        // form's field name and value join around "=" into {"text":"evil","x":"="}, which is valid
        // JSON. The fetch goes first because submitting the form leaves the page.
        attacker.answer(
            "GET", QStringLiteral("/"), 200,
            QStringLiteral("<html><body><form id=\"f\" method=\"POST\" enctype=\"text/plain\" action=\"%1\">"
                           "<input name='{\"text\":\"evil\",\"x\":\"' value='\"}'></form><script>"
                           "fetch('%1', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},"
                           " body: '{\"text\":\"evil\"}'}).catch(() => {})"
                           ".finally(() => document.getElementById('f').submit());"
                           "</script></body></html>")
                .arg(target)
                .toUtf8(),
            "text/html");
        // location.href of a root page ends in a slash; without it here the inequality below would
        // hold at once, before the form had gone anywhere.
        const QString page = attacker.url().toString() + QStringLiteral("/");
        QVERIFY(_browser->navigate(page));
        // The form's post ends on the browser's page for the viewer's refusal.
        QVERIFY(_browser->waitFor(
            QStringLiteral("location.href !== '%1' && document.readyState === 'complete'").arg(page)));
        QVERIFY(_browser->evaluate(QStringLiteral("document.body.innerText"))
                    .toString()
                    .contains(QStringLiteral("HTTP ERROR 403")));
        // The 403 on screen belongs to the form. The no-cors fetch hides its outcome from the
        // page, so this check covers both.
        QVERIFY(_service->requestsTo("POST", kMockup + "/pins").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMockupViewerBrowser)
#include "tst_mockup_viewer_browser.moc"
