// test-kind: widget
// The databases card of the "Инфраструктура" tab over the loopback
// stand-in: rows and controls per permission, the masked connection string,
// its copy and shown password across a section switch, the new-service form
// (free names, kept typing, the state keys never sent), dump and password
// change, a refused save, and no list change while a save runs, also when
// a password change ends in the middle of it.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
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

namespace {

const QJsonObject db{{"name", "db"},      {"kind", "postgres"}, {"size_gb", 5},
                     {"backup", true},    {"extra", "kept"},    {"ready", true},
                     {"instances", 1},    {"host", "db.ns"},    {"port", 5432},
                     {"database", "app"}, {"user", "app"},      {"url", "postgres://app:s3cret@db.ns:5432/app"}};
const QJsonObject db2{{"name", "db2"}, {"kind", "postgres"}, {"phase", "pending"}, {"url", ""}};
const QJsonObject cache{
    {"name", "cache"}, {"kind", "keydb"}, {"memory_mb", 256}, {"persist", false}, {"url", "redis://:pw@cache:6379/0"}};

QJsonObject itemsOf(const QJsonArray &list)
{
    return QJsonObject{{"items", list}};
}

} // namespace

class TestInfraServices : public QObject
{
    Q_OBJECT
    InfraTabFixture f;

    QWidget *card(InfraScreen *screen) { return screen->findChild<QWidget *>("infra.card.services"); }
    QWidget *row(InfraScreen *screen, const QString &name)
    {
        for (QWidget *w : InfraTabFixture::visible<QWidget>(card(screen), "infra.service.row"))
            if (w->property("service").toString() == name)
                return w;
        return nullptr;
    }
    template<typename T = QPushButton>
    T *control(InfraScreen *screen, const QString &name)
    {
        QWidget *c = card(screen);
        for (T *w : c->findChildren<T *>(name))
            if (w->isVisibleTo(c))
                return w;
        return nullptr;
    }
    QJsonArray lastSent()
    {
        const auto puts = f.service->requestsTo("PUT", f.base + "/services");
        return puts.isEmpty() ? QJsonArray{} : puts.last().json().toObject().value("services").toArray();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    void rows_data()
    {
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("buttons");
        const QJsonObject editor{{"permission", "edit"}};
        const QJsonObject viewer{{"permission", "view"}};
        QTest::newRow("postgres, editor")
            << editor << "db"
            << "PostgreSQL"
            << "работает"
            << "5 ГБ"
            << "postgres://app:••••••@db.ns:5432/app"
            << QStringList{"infra.service.url.toggle", "infra.service.url.copy", "infra.service.rotate",
                           "infra.service.dump", "infra.service.remove"};
        QTest::newRow("pending, no url") << editor << "db2"
                                         << "PostgreSQL"
                                         << "pending"
                                         << "? ГБ"
                                         << ""
                                         << QStringList{"infra.service.rotate", "infra.service.dump",
                                                        "infra.service.remove"};
        QTest::newRow("other kind as redis") << editor << "cache"
                                             << "Redis"
                                             << "создаётся"
                                             << "256 МБ"
                                             << "redis://:••••••@cache:6379/0"
                                             << QStringList{"infra.service.url.toggle", "infra.service.url.copy",
                                                            "infra.service.rotate", "infra.service.remove"};
        QTest::newRow("postgres, viewer") << viewer << "db"
                                          << "PostgreSQL"
                                          << "работает"
                                          << "5 ГБ"
                                          << "postgres://app:••••••@db.ns:5432/app"
                                          << QStringList{"infra.service.url.toggle", "infra.service.url.copy"};
    }
    void rows()
    {
        QFETCH(QJsonObject, membership);
        QFETCH(QString, service);
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(QString, size);
        QFETCH(QString, url);
        QFETCH(QStringList, buttons);
        f.service->answer("GET", f.base + "/services", 200, itemsOf({db, db2, cache}));
        InfraScreen *screen = f.open("dev", membership);
        QVERIFY(screen);
        QCOMPARE(InfraTabFixture::labelText(card(screen), "infra.card.services.title"),
                 QStringLiteral("Базы и хранилища · dev"));
        QWidget *r = row(screen, service);
        QVERIFY(r);
        QCOMPARE(InfraTabFixture::labelText(r, "infra.service.kind"), kind);
        QCOMPARE(InfraTabFixture::labelText(r, "infra.service.state"), state);
        QCOMPARE(InfraTabFixture::labelText(r, "infra.service.size"), size);
        QCOMPARE(InfraTabFixture::labelText(r, "infra.service.url"), url);
        QStringList shown;
        for (QPushButton *b : InfraTabFixture::visible<QPushButton>(r, QString()))
            shown << b->objectName();
        QCOMPARE(shown, buttons);
        const bool canEdit = membership.value("permission") == "edit";
        QCOMPARE(bool(control(screen, "infra.service.postgres")), canEdit);
        QCOMPARE(bool(control(screen, "infra.service.redis")), canEdit);
        QCOMPARE(InfraTabFixture::labelText(card(screen), "infra.services.none"), QString());
    }

    // One password at a time, in clear until hidden, also in the other
    // section; the copy is the whole string.
    void passwordAndCopy()
    {
        f.service->answer("GET", f.base + "/services", 200, itemsOf({db, cache}));
        InfraScreen *screen = f.open("dev", {{"permission", "view"}});
        QVERIFY(screen);
        row(screen, "db")->findChild<QPushButton *>("infra.service.url.toggle")->click();
        QCOMPARE(InfraTabFixture::labelText(row(screen, "db"), "infra.service.url"), db.value("url").toString());
        QCOMPARE(row(screen, "db")->findChild<QPushButton *>("infra.service.url.toggle")->text(),
                 QStringLiteral("Скрыть"));
        row(screen, "cache")->findChild<QPushButton *>("infra.service.url.toggle")->click();
        QCOMPARE(InfraTabFixture::labelText(row(screen, "db"), "infra.service.url"),
                 QStringLiteral("postgres://app:••••••@db.ns:5432/app"));
        QCOMPARE(InfraTabFixture::labelText(row(screen, "cache"), "infra.service.url"),
                 QStringLiteral("redis://:pw@cache:6379/0"));
        screen->findChild<QToolButton *>("infra.section.prod")->click();
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("files"); }));
        QCOMPARE(InfraTabFixture::labelText(card(screen), "infra.card.services.title"),
                 QStringLiteral("Базы и хранилища · prod"));
        QCOMPARE(InfraTabFixture::labelText(row(screen, "cache"), "infra.service.url"),
                 QStringLiteral("redis://:pw@cache:6379/0"));
        row(screen, "cache")->findChild<QPushButton *>("infra.service.url.toggle")->click();
        QCOMPARE(InfraTabFixture::labelText(row(screen, "cache"), "infra.service.url"),
                 QStringLiteral("redis://:••••••@cache:6379/0"));
        row(screen, "db")->findChild<QPushButton *>("infra.service.url.copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), db.value("url").toString());
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), QStringLiteral("✓ Строка подключения скопирована"));
    }

    void form_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("sizeKey");
        QTest::addColumn<QString>("flagKey");
        QTest::addColumn<bool>("applying");
        QTest::newRow("postgres") << "postgres"
                                  << "db3"
                                  << "size_gb"
                                  << "backup" << true;
        QTest::newRow("redis") << "redis"
                               << "cache2"
                               << "memory_mb"
                               << "persist" << false;
    }
    // The form proposes a free name, keeps what is typed while the tab
    // changes, ignores a size that is no number, and sends every service
    // without its state keys plus the new one.
    void form()
    {
        QFETCH(QString, kind);
        QFETCH(QString, proposed);
        QFETCH(QString, sizeKey);
        QFETCH(QString, flagKey);
        QFETCH(bool, applying);
        f.service->answer("GET", f.base + "/services", 200, itemsOf({db, db2, cache}));
        f.service->answer("PUT", f.base + "/services", 200, QJsonObject{{"applying", applying}});
        InfraScreen *screen = f.open("dev");
        QVERIFY(screen);
        control(screen, "infra.service." + kind)->click();
        QVERIFY(!control(screen, "infra.service.postgres"));
        QVERIFY(!control(screen, "infra.service.redis"));
        auto *name = control<QLineEdit>(screen, "infra.service.name");
        auto *size = control<QLineEdit>(screen, "infra.service.size");
        QVERIFY(name && size);
        QCOMPARE(name->text(), proposed);
        const QString startSize = size->text();
        name->clear();
        QTest::keyClicks(name, "  Main-");
        Q_EMIT screen->state()->changed();
        screen->projectCall("reloadErrors", {});
        QTest::keyClicks(name, "Store ");
        QCOMPARE(name->text(), QStringLiteral("  Main-Store "));
        size->clear();
        QTest::keyClicks(size, "12");
        QTest::keyClicks(size, "x");
        auto *flag = control<QCheckBox>(screen, "infra.service.persist");
        flag->click();
        const bool flagged = flag->isChecked();

        // A blank name creates nothing and keeps the form.
        f.service->clearRequests();
        const QString savedName = name->text();
        name->clear();
        QTest::keyClicks(name, "   ");
        control(screen, "infra.service.create")->click();
        QCoreApplication::processEvents();
        QVERIFY(control<QLineEdit>(screen, "infra.service.name"));
        QVERIFY(f.service->requestsTo("PUT", f.base + "/services").isEmpty());
        name->clear();
        QTest::keyClicks(name, savedName);

        control(screen, "infra.service.create")->click();
        QVERIFY(!control<QLineEdit>(screen, "infra.service.name"));
        QVERIFY(spinUntil([&] { return !lastSent().isEmpty() && !screen->state()->busy("services"); }));
        const QJsonArray sent = lastSent();
        QCOMPARE(sent.size(), 4);
        QCOMPARE(
            sent.at(0).toObject(),
            (QJsonObject{{"name", "db"}, {"kind", "postgres"}, {"size_gb", 5}, {"backup", true}, {"extra", "kept"}}));
        QCOMPARE(sent.at(1).toObject(), (QJsonObject{{"name", "db2"}, {"kind", "postgres"}}));
        QCOMPARE(sent.at(2).toObject(),
                 (QJsonObject{{"name", "cache"}, {"kind", "keydb"}, {"memory_mb", 256}, {"persist", false}}));
        const QJsonObject created = sent.at(3).toObject();
        QCOMPARE(created.value("name").toString(), QStringLiteral("main-store"));
        QCOMPARE(created.value("kind").toString(), kind);
        QCOMPARE(created.value(sizeKey).toInt(), 12);
        QCOMPARE(created.value(flagKey).toBool(), flagged);
        QCOMPARE(created.keys().size(), 4);
        Q_UNUSED(startSize);
        QVERIFY(!f.service->requestsTo("GET", f.base + "/services").isEmpty());
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"),
                 applying ? QStringLiteral("✓ Применяю: база поднимется в кластере через минуту")
                          : QStringLiteral("✓ Сохранено — базы поднимутся при создании инфраструктуры"));
        QVERIFY(control(screen, "infra.service.postgres"));
    }

    // An empty list reads "Баз пока нет", a form alone replaces it; cancel
    // closes the form and the size that is no number keeps 5.
    void emptyAndCancel()
    {
        f.service->answer("PUT", f.base + "/services", 200, QJsonObject{});
        InfraScreen *screen = f.open("prod");
        QVERIFY(screen);
        QCOMPARE(InfraTabFixture::labelText(card(screen), "infra.services.none"), QStringLiteral("Баз пока нет"));
        control(screen, "infra.service.postgres")->click();
        QCOMPARE(InfraTabFixture::labelText(card(screen), "infra.services.none"), QString());
        QCOMPARE(control<QLineEdit>(screen, "infra.service.name")->text(), QStringLiteral("db"));
        QCOMPARE(InfraTabFixture::labelText(card(screen), "infra.service.form.title"),
                 QStringLiteral("Завести PostgreSQL для проекта"));
        control(screen, "infra.service.cancel")->click();
        QVERIFY(!control<QLineEdit>(screen, "infra.service.name"));
        control(screen, "infra.service.redis")->click();
        QCOMPARE(control<QLineEdit>(screen, "infra.service.name")->text(), QStringLiteral("cache"));
        control<QLineEdit>(screen, "infra.service.size")->setText("много");
        Q_EMIT control<QLineEdit>(screen, "infra.service.size")->textEdited("много");
        QTest::keyClick(control<QLineEdit>(screen, "infra.service.size"), Qt::Key_Return);
        QVERIFY(spinUntil([&] { return !lastSent().isEmpty(); }));
        QCOMPARE(lastSent().at(0).toObject(),
                 (QJsonObject{{"name", "cache"}, {"kind", "redis"}, {"memory_mb", 256}, {"persist", false}}));
    }

    // Dump and password change of the open section; removal asks first.
    // A failed read of the list after a change keeps the rows silently.
    void rowActions()
    {
        f.service->answer("GET", f.base + "/services", 200, itemsOf({db, cache}));
        f.service->answer("POST", f.base + "/services/db/dump", 200, QJsonObject{{"path", "dumps/db-1.sql"}});
        f.service->answer("POST", f.base + "/services/cache/rotate", 200, QJsonObject{});
        f.service->answer("PUT", f.base + "/services", 200, QJsonObject{});
        InfraScreen *screen = f.open("prod");
        QVERIFY(screen);
        row(screen, "db")->findChild<QPushButton *>("infra.service.dump")->click();
        QVERIFY(spinUntil([&] { return !InfraTabFixture::labelText(screen, "infra.note").isEmpty(); }));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"),
                 QStringLiteral("✓ Дамп снимается: dumps/db-1.sql — появится в файлах тома"));
        QCOMPARE(f.service->requestsTo("POST", f.base + "/services/db/dump").first().query.queryItemValue("env"),
                 QStringLiteral("prod"));

        row(screen, "cache")->findChild<QPushButton *>("infra.service.rotate")->click();
        QDialog *ask = openDialog("infra-confirm");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Сменить пароль «cache»?"));
        // The list read after it fails: the card keeps its rows, no error.
        f.service->answer("GET", f.base + "/services", 500, QJsonObject{{"detail", "нет"}});
        f.service->clearRequests();
        ask->findChild<QPushButton *>("infra-confirm.yes")->click();
        QVERIFY(spinUntil([&] { return !f.service->requestsTo("GET", f.base + "/services").isEmpty(); }));
        QVERIFY(spinUntil([&] { return !screen->state()->busy("service"); }));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"),
                 QStringLiteral("✓ Пароль сменён — перезапустите компоненты"));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.error"), QString());
        QVERIFY(row(screen, "db") && row(screen, "cache"));

        row(screen, "db")->findChild<QPushButton *>("infra.service.remove")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.no"));
        QCoreApplication::processEvents();
        QVERIFY(f.service->requestsTo("PUT", f.base + "/services").isEmpty());
        row(screen, "db")->findChild<QPushButton *>("infra.service.remove")->click();
        QDialog *removal = openDialog("infra-confirm");
        QVERIFY(removal);
        QCOMPARE(removal->windowTitle(), QStringLiteral("Убрать сервис «db»?"));
        removal->findChild<QPushButton *>("infra-confirm.yes")->click();
        QVERIFY(spinUntil([&] { return !lastSent().isEmpty(); }));
        QCOMPARE(
            lastSent(),
            (QJsonArray{QJsonObject{{"name", "cache"}, {"kind", "keydb"}, {"memory_mb", 256}, {"persist", false}}}));
    }

    // While the list is saved no control changes it: a password change
    // that ends in the middle does not hand the controls back. A refused
    // save shows its text and the form stays closed.
    void noListChangeWhileSaving()
    {
        f.useClock();
        f.service->answer("GET", f.base + "/services", 200, itemsOf({db, cache}));
        f.service->answer("PUT", f.base + "/services",
                          StandInAnswer::json(422, QJsonObject{{"detail", "Имя занято"}}, 60000));
        f.service->answer("POST", f.base + "/services/cache/rotate", StandInAnswer::json(200, QJsonObject{}, 500));
        InfraScreen *screen = f.open("dev");
        QVERIFY(screen);
        control(screen, "infra.service.redis")->click();
        control(screen, "infra.service.create")->click();
        QVERIFY(spinUntil([&] { return !f.service->requestsTo("PUT", f.base + "/services").isEmpty(); }));
        QVERIFY(screen->state()->busy("services"));
        const auto listControlsOff = [&] {
            return !control(screen, "infra.service.postgres")->isEnabled()
                && !control(screen, "infra.service.redis")->isEnabled()
                && !row(screen, "db")->findChild<QPushButton *>("infra.service.remove")->isEnabled()
                && !row(screen, "cache")->findChild<QPushButton *>("infra.service.remove")->isEnabled();
        };
        QVERIFY(listControlsOff());
        row(screen, "cache")->findChild<QPushButton *>("infra.service.rotate")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.yes"));
        QVERIFY(spinUntil([&] { return !f.service->requestsTo("POST", f.base + "/services/cache/rotate").isEmpty(); }));
        QVERIFY(f.tickUntil([&] { return !screen->state()->busy("service"); }));
        QVERIFY(screen->state()->busy("services"));
        QVERIFY(listControlsOff());
        f.clock->advance(std::chrono::minutes(1));
        QVERIFY(spinUntil([&] { return !screen->state()->busy("services"); }));
        QVERIFY(!listControlsOff());
        QVERIFY(InfraTabFixture::labelText(screen, "infra.error").contains(QStringLiteral("Имя занято")));
        QVERIFY(!control<QLineEdit>(screen, "infra.service.name"));
        QCOMPARE(f.service->requestsTo("PUT", f.base + "/services").size(), 1);
    }
};

QTEST_MAIN(TestInfraServices)
#include "tst_infra_services.moc"
