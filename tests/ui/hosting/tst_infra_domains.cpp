// test-kind: widget
// The domains card of the "Инфраструктура" tab over the loopback stand-in:
// its rows and controls per permission, hosts opened only as https with a
// valid host, the add dialog (web components, trimmed host, a blank one
// sending nothing, typing kept while the tab changes), the DNS check notes,
// the removal with its host as one path segment, and a refused addition.
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "infra_tab_fixture.h"
#include "support/dialog_answer.h"

Q_DECLARE_METATYPE(QJsonObject)

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // The addresses in the order they were opened, so a test can compare both their number and
    // their content.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, which works because it is a slot taking a single
    // QUrl.
    void open(const QUrl &url) { opened << url; }
};

namespace {

// Mixes good and odd entries. The number 3 is no object and gives no row, while "evil@host" and
// "../evil" are objects with a host and do get rows, although neither is a host name. The first of
// these has no component, which leaves its description open at the end.
QJsonObject domainsData()
{
    return QJsonObject{{"platform",
                        QJsonArray{QJsonObject{{"host", "shop.p.nolva.example"}, {"env", "prod"}, {"component", "web"}},
                                   QJsonObject{{"host", "evil@host"}, {"env", "dev"}}, 3}},
                       {"custom",
                        QJsonArray{QJsonObject{{"host", "shop.ru"}, {"env", "prod"}, {"component", "web"}},
                                   QJsonObject{{"host", "../evil"}, {"env", "dev"}, {"component", "web"}}}},
                       {"dns_target", "ingress.nolva.example"}};
}

} // namespace

class TestInfraDomains : public QObject
{
    Q_OBJECT
    InfraTabFixture f;

    QWidget *card(InfraScreen *screen) { return screen->findChild<QWidget *>("infra.card.domains"); }
    // Finds a row by its "host" property and not by its object name, which the rows share. It
    // returns null when no visible row has that host, and most callers use the result directly, so
    // the host must be in the answer they set.
    QWidget *row(InfraScreen *screen, const QString &host)
    {
        for (QWidget *w : card(screen)->findChildren<QWidget *>())
            if (w->property("host").toString() == host && w->isVisibleTo(card(screen)))
                return w;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    // The counts are rows, not entries: domainsData has three platform entries and gives 2.
    // Without a "dns_target" the expected target is the general wording "адрес платформы".
    void rows_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("custom");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("admin");
        QTest::newRow("both, admin") << domainsData() << QJsonObject{{"permission", "admin"}} << 2 << 2
                                     << "ingress.nolva.example" << true;
        QTest::newRow("both, editor") << domainsData() << QJsonObject{{"permission", "edit"}} << 2 << 2
                                      << "ingress.nolva.example" << false;
        // A record with nothing but a host still makes a row, and the owner role counts as
        // administrator without a "permission" key.
        QTest::newRow("custom only, owner") << QJsonObject{{"custom", QJsonArray{QJsonObject{{"host", "a.ru"}}}}}
                                            << QJsonObject{{"wg_role", "owner"}} << 0 << 1 << "адрес платформы" << true;
        QTest::newRow("none, admin") << QJsonObject{} << QJsonObject{{"permission", "admin"}} << 0 << 0
                                     << "адрес платформы" << true;
        // A string and an object where lists belong must look the same as having no domains.
        QTest::newRow("wrong shapes") << QJsonObject{{"platform", "x"}, {"custom", QJsonObject{}}}
                                      << QJsonObject{{"permission", "admin"}} << 0 << 0 << "адрес платформы" << true;
    }
    // Platform domains first, then the project's own under their heading;
    // only an administrator gets the add, check and remove controls.
    void rows()
    {
        QFETCH(QJsonObject, data);
        QFETCH(QJsonObject, membership);
        QFETCH(int, platform);
        QFETCH(int, custom);
        QFETCH(QString, target);
        QFETCH(bool, admin);
        f.service->answer("GET", f.base + "/domains", 200, data);
        InfraScreen *screen = f.open("dev", membership);
        QVERIFY(screen);
        QWidget *c = card(screen);
        QCOMPARE(InfraTabFixture::labelText(c, "infra.card.domains.subtitle"),
                 QStringLiteral("Платформенные назначаются автоматически. Свой домен получает ingress и сертификат: "
                                "от владельца нужна только запись DNS на ")
                     + target + ".");
        QCOMPARE(InfraTabFixture::visible<QWidget>(c, "infra.domain.platform").size(), platform);
        QCOMPARE(InfraTabFixture::visible<QWidget>(c, "infra.domain.custom").size(), custom);
        // The heading depends on the project's own domains alone, while the hint below needs both
        // counts to be zero.
        QCOMPARE(InfraTabFixture::labelText(c, "infra.domains.custom"),
                 custom ? QStringLiteral("Свои домены") : QString());
        QCOMPARE(InfraTabFixture::labelText(c, "infra.domains.none"),
                 platform + custom ? QString()
                                   : QStringLiteral("Доменов пока нет — они появятся вместе с инфраструктурой"));
        QCOMPARE(c->findChild<QPushButton *>("infra.domain.add")->isVisibleTo(c), admin);
        // One button for each of the project's own domains: with two of them an administrator sees
        // 2 and an editor 0.
        QCOMPARE(InfraTabFixture::visible<QToolButton>(c, "infra.domain.check").size(), admin ? custom : 0);
        QCOMPARE(InfraTabFixture::visible<QToolButton>(c, "infra.domain.remove").size(), admin ? custom : 0);
        // findChild sees hidden widgets as well, so this shows that platform rows are built
        // without a check button.
        for (QWidget *platformRow : InfraTabFixture::visible<QWidget>(c, "infra.domain.platform"))
            QVERIFY(!platformRow->findChild<QToolButton *>("infra.domain.check"));
        // The row looked up here comes from domainsData, so the check is skipped when there are no
        // platform domains and the lookup would give null.
        if (platform)
            QCOMPARE(InfraTabFixture::labelText(row(screen, "evil@host"), "infra.domain.where"),
                     QStringLiteral("dev · "));
    }

    // A host opens as https; one that is no host name opens nothing.
    void openHost()
    {
        f.service->answer("GET", f.base + "/domains", 200, domainsData());
        InfraScreen *screen = f.open("prod");
        QVERIFY(screen);
        UrlRecorder recorder;
        // From here on Qt hands https addresses to the recorder, so a click does not start a
        // browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        for (const QString host : {"shop.p.nolva.example", "evil@host", "../evil"}) {
            auto *open = row(screen, host)->findChild<QPushButton *>("infra.domain.open");
            // The button is disabled for the two odd hosts, and click() does nothing on a disabled
            // button. That is why three clicks leave one recorded address.
            QCOMPARE(open->isEnabled(), host == "shop.p.nolva.example");
            open->click();
        }
        // The recorder is a local object, so the handler is taken off before it goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl("https://shop.p.nolva.example")}));
    }

    // The dialog offers the web components and starts in prod; the typed
    // host survives the tab changing under it and goes trimmed; the note is
    // the service's DNS hint; a blank host adds nothing.
    void addDomain()
    {
        // Three components, of which "jobs" is a worker. The dialog must offer two, and "api"
        // moves up to index 1 there.
        f.service->answer("GET", f.base + "/components", 200,
                          QJsonObject{{"components",
                                       QJsonArray{QJsonObject{{"name", "web"}, {"kind", "web"}},
                                                  QJsonObject{{"name", "jobs"}, {"kind", "worker"}},
                                                  QJsonObject{{"name", "api"}, {"kind", "web"}}}}});
        f.service->answer("POST", f.base + "/domains", 200, QJsonObject{{"dns_hint", "CNAME shop.ru → ingress"}});
        InfraScreen *screen = f.open("dev", {{"permission", "admin"}});
        QVERIFY(screen);
        card(screen)->findChild<QPushButton *>("infra.domain.add")->click();
        QDialog *dialog = openDialog("domain-add");
        QVERIFY(dialog);
        auto *host = dialog->findChild<QLineEdit *>("domain-add.host");
        auto *components = dialog->findChild<QComboBox *>("domain-add.component");
        QCOMPARE(components->count(), 2);
        QCOMPARE(components->itemText(1), QStringLiteral("api"));
        QCOMPARE(dialog->findChild<QComboBox *>("domain-add.env")->currentText(), QStringLiteral("prod"));
        QTest::keyClicks(host, "  Shop.ru ");
        // Announces a change and starts a reload while the dialog is open. The field must keep its
        // text to the letter, spaces included, because trimming belongs to the sending.
        Q_EMIT screen->state()->changed();
        screen->projectCall("reloadErrors", {});
        QCOMPARE(host->text(), QStringLiteral("  Shop.ru "));
        components->setCurrentIndex(1);
        // As the index is set from code, activated has to be emitted by hand for the dialog to
        // take it as the user's choice.
        Q_EMIT components->activated(1);
        auto *env = dialog->findChild<QComboBox *>("domain-add.env");
        // The second entry is dev, so the request below proves that the choice is used and not the
        // prod the dialog started with.
        env->setCurrentIndex(1);
        Q_EMIT env->activated(1);
        f.service->clearRequests();
        dialog->findChild<QPushButton *>("domain-add.confirm")->click();
        // The new read of the domains follows the addition, so seeing it means that the POST has
        // been answered. The second wait covers the answer to that read.
        QVERIFY(spinUntil([&] { return !f.service->requestsTo("GET", f.base + "/domains").isEmpty(); }));
        QVERIFY(spinUntil([&] { return !screen->state()->busy("domain"); }));
        const auto posts = f.service->requestsTo("POST", f.base + "/domains");
        QCOMPARE(posts.size(), 1);
        // The host is trimmed but keeps its capital letter: "  Shop.ru " goes as "Shop.ru".
        QCOMPARE(posts.first().json().toObject(),
                 (QJsonObject{{"host", "Shop.ru"}, {"env", "dev"}, {"component", "api"}}));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), QStringLiteral("✓ CNAME shop.ru → ingress"));
        // Adding a domain reads the domains again but not the components.
        QCOMPARE(f.service->requestsTo("GET", f.base + "/components").size(), 0);

        card(screen)->findChild<QPushButton *>("infra.domain.add")->click();
        QVERIFY(dialog = openDialog("domain-add"));
        dialog->findChild<QLineEdit *>("domain-add.host")->setText("   ");
        dialog->findChild<QPushButton *>("domain-add.confirm")->click();
        QVERIFY(spinUntil([] { return !openDialog("domain-add", 0); }));
        // Gives a request that was wrongly queued the chance to go out before the count is taken.
        // The requests were not cleared, so the 1 is the first addition.
        QCoreApplication::processEvents();
        QCOMPARE(f.service->requestsTo("POST", f.base + "/domains").size(), 1);
    }

    void check_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("note");
        QTest::newRow("works") << QJsonObject{{"dns_ok", true}, {"https_ok", true}}
                               << "✓ shop.ru: DNS наведён, сертификат работает";
        // An empty list of resolved addresses is written as "—" in the note, beside the expected
        // address.
        QTest::newRow("nothing resolved")
            << QJsonObject{{"dns_ok", false}, {"resolved", QJsonArray{}}, {"expected", QJsonArray{"10.0.0.1"}}}
            << "✓ shop.ru: DNS отвечает «—», а нужен «10.0.0.1»";
    }
    // One check per press, its result as the screen's note.
    void check()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, note);
        f.service->answer("GET", f.base + "/domains", 200, domainsData());
        // The host is part of the path here, so a check sent for another domain would not get this
        // answer.
        f.service->answer("GET", f.base + "/domains/shop.ru/check", 200, result);
        InfraScreen *screen = f.open("prod", {{"permission", "admin"}});
        QVERIFY(screen);
        row(screen, "shop.ru")->findChild<QToolButton *>("infra.domain.check")->click();
        // The note is empty after opening, so the first text to appear is the result of the check.
        QVERIFY(spinUntil([&] { return !InfraTabFixture::labelText(screen, "infra.note").isEmpty(); }));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), note);
        QCOMPARE(f.service->requestsTo("GET", f.base + "/domains/shop.ru/check").size(), 1);
    }

    // The host goes as one path segment, whatever it holds; the list is
    // read again. A refused addition shows the service's text and reads
    // nothing.
    void removeAndRefusal()
    {
        f.service->answer("GET", f.base + "/domains", 200, domainsData());
        // The wildcard answers for whatever form the host takes in the path; the exact form is
        // checked on the recorded request instead.
        f.service->answer("DELETE", f.base + "/domains/*", 200, QJsonObject{});
        f.service->answer("POST", f.base + "/domains", 422, QJsonObject{{"detail", "Домен уже занят"}});
        InfraScreen *screen = f.open("prod", {{"permission", "admin"}});
        QVERIFY(screen);
        row(screen, "../evil")->findChild<QToolButton *>("infra.domain.remove")->click();
        QDialog *ask = openDialog("infra-confirm");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Убрать домен ../evil?"));
        // Makes the DELETE the first recorded request and leaves the read after it as the one GET
        // the wait can find.
        f.service->clearRequests();
        ask->findChild<QPushButton *>("infra-confirm.yes")->click();
        QVERIFY(spinUntil([&] { return !f.service->requestsTo("GET", f.base + "/domains").isEmpty(); }));
        QVERIFY(spinUntil([&] { return !screen->state()->busy("domain"); }));
        const auto deletes = f.service->requests();
        QCOMPARE(deletes.first().method, QByteArray("DELETE"));
        QVERIFY(deletes.first().rawPath.startsWith((f.base + "/domains/").toUtf8()));
        // "/domains/" is 9 characters long, so what remains is the host as it was sent. rawPath is
        // compared because a host with a slash must travel encoded: a plain '/' here would mean
        // that "../evil" had been split into two segments.
        QVERIFY(!deletes.first().rawPath.mid(f.base.size() + 9).contains('/'));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), QStringLiteral("✓ Домен ../evil убран"));

        card(screen)->findChild<QPushButton *>("infra.domain.add")->click();
        QDialog *dialog = openDialog("domain-add");
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>("domain-add.host")->setText("taken.ru");
        // Drops the read made after the removal, so the count of zero below speaks for the refused
        // addition alone.
        f.service->clearRequests();
        dialog->findChild<QPushButton *>("domain-add.confirm")->click();
        QVERIFY(spinUntil([&] { return !InfraTabFixture::labelText(screen, "infra.error").isEmpty(); }));
        QVERIFY(InfraTabFixture::labelText(screen, "infra.error").contains(QStringLiteral("Домен уже занят")));
        // The note about the removed domain must be gone, so the error does not stand beside an
        // older success.
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), QString());
        QCOMPARE(f.service->requestsTo("GET", f.base + "/domains").size(), 0);
        QCOMPARE(f.service->requestsTo("POST", f.base + "/domains").first().json().toObject().value("component"),
                 QJsonValue(""));
    }
};

// Starts the tests with an application object. The moc output after it covers both Q_OBJECT
// classes defined above, the recorder and the test.
QTEST_MAIN(TestInfraDomains)
#include "tst_infra_domains.moc"
