// test-kind: end-to-end
// The design viewer in Debian's headless Chromium: a variant loads its
// styles and pictures under the sandbox policy while its scripts reach
// none of the viewer's routes, and the viewer page lists the batch and
// follows note changes.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/design_server/design_server.h"
#include "support/chromium_devtools.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
// Folder shared by write() and fixtureCopy(), which is a free function and cannot reach the test
// object. initTestCase() must set it before the first write(), as an empty value would make the
// path start at the file system root.
QString g_copy;

// Ignores both arguments, so whichever variant is asked for gets the same fixture folder.
QCoro::Task<QString> fixtureCopy(QString, QString)
{
    QString folder = g_copy;
    co_return folder;
}

// Builds the body of the design's GET answer. pins(2) holds the n0 of pins(1) plus n1, so swapping
// one for the other looks like a single added note.
QJsonObject pins(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("n%1").arg(i)},
                                {QStringLiteral("text"), QStringLiteral("Крупнее %1").arg(i)}});
    return {{QStringLiteral("id"), kA}, {QStringLiteral("pins"), list}};
}
} // namespace

// The browser and the fixture folder live for the whole run, while the service and the endpoint
// override are renewed around each test by init() and cleanup().
class TestDesignViewerBrowser : public QObject
{
    Q_OBJECT

    StandInService *_service = nullptr;
    std::unique_ptr<ChromiumDevtools> _browser;
    QTemporaryDir _root;

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(g_copy + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QString openBatch()
    {
        DesignServer *server = DesignServer::instance();
        server->setCopySource(&fixtureCopy);
        return server->open(
            QStringLiteral("p1"), kA, QStringLiteral("Главная"),
            {QJsonObject{{QStringLiteral("id"), kA}, {QStringLiteral("variant"), QStringLiteral("A")}},
             QJsonObject{{QStringLiteral("id"), kB}, {QStringLiteral("variant"), QStringLiteral("B")}}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_root.isValid());
        g_copy = _root.path();
        // Headings are not red by default, so this computed colour later proves that the
        // stylesheet was applied.
        write(QStringLiteral("style.css"), "h1 { color: rgb(255, 0, 0); }");
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(Qt::blue);
        // The capital suffix is deliberate in both the file name and the page: the picture has to
        // load under that spelling too. A picture that fails to load has a naturalWidth of 0, not
        // 40.
        QVERIFY(logo.save(g_copy + QStringLiteral("/logo.PNG"), "PNG"));
        // From v/<id>/ the path ../../api/ leads to the viewer's own routes. Each fetch turns its
        // outcome into a word: any HTTP reply, even a 403, gives "read 403" or "sent 403", and
        // only a rejected fetch gives "blocked".
        write(QStringLiteral("index.html"),
              QStringLiteral(
                  "<html><head><link rel=\"stylesheet\" href=\"style.css\"></head><body>"
                  "<h1 id=\"t\">Главная</h1><img id=\"logo\" src=\"logo.PNG\"><script>"
                  "fetch('../../api/state').then(r => 'read ' + r.status, () => 'blocked')"
                  ".then(r => { document.body.dataset.state = r; });"
                  "fetch('../../api/notes', {method: 'POST', headers: {'Content-Type': 'application/json'},"
                  " body: JSON.stringify({design_id: '%1', text: 'evil'})})"
                  ".then(r => 'sent ' + r.status, () => 'blocked').then(r => { document.body.dataset.note = r; });"
                  "</script></body></html>")
                  .arg(kA)
                  .toUtf8());
        _browser = std::make_unique<ChromiumDevtools>();
        QString why;
        // A machine where the browser cannot start skips the tests with the reason instead of
        // failing them.
        if (!_browser->start(&why))
            QSKIP(qPrintable(why));
    }

    void init()
    {
        // A new service per test keeps one test's recorded requests out of the next one's checks.
        // It has to be started before its address goes into the override.
        _service = new StandInService(this);
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
        _service->answer("GET", QStringLiteral("/api/projects/p1/designs/") + kA, 200, pins(1));
        // A note that got through would be accepted and recorded, so the check for an empty
        // request list can tell the difference.
        _service->answer("POST", QStringLiteral("/api/projects/p1/designs/") + kA + "/pins", 200, QJsonObject{});
    }

    void cleanup()
    {
        // The resets run while the service still exists; it is deleted only after the override
        // that names its address is gone.
        TestResets::resetAll();
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void cleanupTestCase() { _browser.reset(); }

    void variantLoadsItsFilesAndReachesNoApi()
    {
        openBatch();
        // Opens the variant as a page of its own, outside the viewer's frame, so the limits on its
        // scripts cannot come from an attribute of that frame.
        const QString url = DesignServer::instance()->url() + QStringLiteral("v/") + kA + QLatin1Char('/');
        QVERIFY(_browser->navigate(url));
        QVERIFY(_browser->waitFor(
            QStringLiteral("getComputedStyle(document.getElementById('t')).color === 'rgb(255, 0, 0)'")));
        QVERIFY(_browser->waitFor(QStringLiteral("document.getElementById('logo').naturalWidth === 40")));
        // Both values stay undefined until their fetch settles. Waiting for them also proves that
        // the script ran, since a page with scripts switched off would never set them.
        QVERIFY(_browser->waitFor(QStringLiteral("document.body.dataset.state && document.body.dataset.note")));
        QCOMPARE(_browser->evaluate(QStringLiteral("document.body.dataset.state")).toString(),
                 QStringLiteral("blocked"));
        QCOMPARE(_browser->evaluate(QStringLiteral("document.body.dataset.note")).toString(),
                 QStringLiteral("blocked"));
        // "blocked" only tells that the page could not read a reply; the request itself might
        // still have been handled. This checks that no note travelled on to the service.
        QVERIFY(_service->requestsTo("POST", QStringLiteral("/api/projects/p1/designs/") + kA + "/pins").isEmpty());
        saveScreenshot(QImage::fromData(_browser->screenshot(), "PNG"), QStringLiteral("design-variant-browser"));
    }

    void viewerListsBatchAndFollowsNotes()
    {
        const QString url = openBatch();
        QVERIFY(_browser->navigateTo(url, DesignServer::instance()->url()));
        QVERIFY(_browser->waitFor(QStringLiteral("document.querySelectorAll('#variants button').length === 2")));
        QCOMPARE(_browser->evaluate(QStringLiteral("document.getElementById('title').textContent")).toString(),
                 QStringLiteral("Главная"));
        // getAttribute gives the relative text as written, where the src property would give the
        // resolved absolute address.
        QCOMPARE(_browser->evaluate(QStringLiteral("document.getElementById('frame').getAttribute('src')")).toString(),
                 QStringLiteral("v/") + kA + QLatin1Char('/'));
        QVERIFY(_browser->waitFor(QStringLiteral("document.querySelectorAll('#notes li').length === 1")));
        QVERIFY(_browser->waitFor(QStringLiteral("document.body.dataset.events === 'open'")));
        // The page must report an open event stream and the server must count its client before
        // notesChanged(), or the notice could go out with nobody listening and the wait for two
        // notes would time out.
        QVERIFY(spinUntil([] { return DesignServer::instance()->clientCount() == 1; }));
        // The new answer has to be in place before the notice, otherwise the page could read the
        // one-note list again.
        _service->answer("GET", QStringLiteral("/api/projects/p1/designs/") + kA, 200, pins(2));
        DesignServer::instance()->notesChanged();
        QVERIFY(_browser->waitFor(QStringLiteral("document.querySelectorAll('#notes li').length === 2")));
        saveScreenshot(QImage::fromData(_browser->screenshot(), "PNG"), QStringLiteral("design-viewer-browser"));
    }
};

QTEST_GUILESS_MAIN(TestDesignViewerBrowser)
#include "tst_design_viewer_browser.moc"
