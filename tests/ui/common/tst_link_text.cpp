// Addresses leaving the program for the desktop's browser. The opener's
// command line is visible to every user of the computer, so a loopback
// viewer's page never goes there with its token: whatever address of a
// viewer is opened (the one its tab opens, its page from the runtime
// panel, a design variant's), the opener gets a one-time entry that holds
// neither the token nor the session, lets one browser in and nobody after.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/design_server/design_server.h"
#include "services/mockup_server/mockup_server.h"
#include "support/await.h"
#include "support/raw_http.h"
#include "support/stand_in_service.h"
#include "support/viewer_entry.h"
#include "ui/common/link_text.h"
#include "ui/common/system_opener.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace {
const QString kDesign = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
}

// What the desktop's opener would be handed.
class Opener : public QObject
{
    Q_OBJECT
public:
    Opener()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    ~Opener() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url.toString(QUrl::FullyEncoded); }
};

enum class Viewer { MockupTab, MockupPage, DesignPage, DesignVariant };
Q_DECLARE_METATYPE(Viewer)

class TestLinkText : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
        _service->answer("GET", QStringLiteral("/api/projects/p1/mockups/m1"), 200,
                         QJsonObject{{QStringLiteral("id"), QStringLiteral("m1")}});
    }

    void cleanup()
    {
        TestResets::resetAll();
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    void viewerAddressesLeaveAsOneTimeEntries_data()
    {
        QTest::addColumn<Viewer>("viewer");
        QTest::newRow("prototype, as its tab opens it") << Viewer::MockupTab;
        QTest::newRow("prototype page, from the runtime panel") << Viewer::MockupPage;
        QTest::newRow("design page, from the runtime panel") << Viewer::DesignPage;
        QTest::newRow("a design variant") << Viewer::DesignVariant;
    }
    void viewerAddressesLeaveAsOneTimeEntries()
    {
        QFETCH(Viewer, viewer);
        const bool mockup = viewer == Viewer::MockupTab || viewer == Viewer::MockupPage;
        QString address;
        if (mockup) {
            address = awaitTask(MockupServer::instance()->open(
                {QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")}));
            if (viewer == Viewer::MockupPage)
                address = MockupServer::instance()->url();
        } else {
            DesignServer::instance()->open(QStringLiteral("p1"), kDesign, QStringLiteral("Главная"),
                                           {QJsonObject{{QStringLiteral("id"), kDesign}}});
            address = DesignServer::instance()->url();
            if (viewer == Viewer::DesignVariant)
                address += QStringLiteral("v/") + kDesign + QStringLiteral("/index.html");
        }
        const QString page = mockup ? MockupServer::instance()->url() : DesignServer::instance()->url();
        const quint16 port = mockup ? MockupServer::instance()->port() : DesignServer::instance()->port();
        const QString token = page.section(u'/', 3, 3);

        Opener opener;
        QVERIFY(SystemOpener::openPage(QUrl(address)));
        QCOMPARE(opener.opened.size(), 1);
        // The opener gets a local file that only this user can read, never
        // an address of the viewer: not even the one-time entry is on its
        // command line.
        const QUrl handed(opener.opened.first());
        QCOMPARE(handed.scheme(), QStringLiteral("file"));
        const QFile redirect(handed.toLocalFile());
        QCOMPARE(redirect.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString opened = handedEntry(handed);
        QVERIFY2(opened.startsWith(QStringLiteral("http://127.0.0.1:%1/enter/").arg(port)), qPrintable(opened));
        QVERIFY2(!opened.contains(token), qPrintable(opened));
        QVERIFY2(!opener.opened.first().contains(QStringLiteral("/enter/")), qPrintable(opener.opened.first()));

        // The browser gets in once; the session is nowhere in what was opened.
        const ViewerEntry entered = enterViewer(opened);
        QCOMPARE(entered.status, 303);
        QCOMPARE(QString::fromLatin1(entered.location), QStringLiteral("/") + token + u'/');
        const QByteArray session = entered.cookie.mid(entered.cookie.indexOf('=') + 1);
        QVERIFY(!session.isEmpty());
        QVERIFY2(!opened.contains(QString::fromLatin1(session)), qPrintable(opened));
        const QByteArray state = entered.location + "api/state";
        QCOMPARE(rawExchange(port, rawRequest("GET", state, port, {{"Cookie", entered.cookie}})).status, 200);
        QCOMPARE(rawExchange(port, rawRequest("GET", state, port)).status, 403);
        QCOMPARE(enterViewer(opened).status, 403);
    }

    // Anything else goes to the opener as it is; what is not a web or mail
    // address goes nowhere.
    void otherAddressesAsTheyAre()
    {
        Opener opener;
        QVERIFY(LinkText::openSafely(QUrl(QStringLiteral("https://nolva.example/p?a=1#x"))));
        QVERIFY(LinkText::openSafely(QUrl(QStringLiteral("http://127.0.0.1:8080/"))));
        QVERIFY(!LinkText::openSafely(QUrl(QStringLiteral("file:///etc/passwd"))));
        QCOMPARE(
            opener.opened,
            QStringList({QStringLiteral("https://nolva.example/p?a=1#x"), QStringLiteral("http://127.0.0.1:8080/")}));
    }
};

QTEST_MAIN(TestLinkText)
#include "tst_link_text.moc"
