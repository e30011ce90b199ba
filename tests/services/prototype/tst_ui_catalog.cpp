// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/prototype/ui_catalog.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Runs the UiCatalog singleton against a loopback service and temporary settings, checking what it
// loads, stores and answers. Before each test or data row, init builds fresh settings and a
// running service; a test then scripts the reply for kitPath and calls loadOnce. The catalog()
// object is the usual good reply, and its irregular entries are what the later expectations rest
// on. Going offline destroys the service, so a load after that can draw only on the stored copy.
const QString kitPath = QStringLiteral("/api/ui-kit");

// Without a fallback the "default" member is left out entirely, which differs from a default of
// null in the JSON. prop("label") uses this to test how a missing default is read.
QJsonObject prop(const QString &key, const QJsonValue &fallback = QJsonValue::Undefined)
{
    QJsonObject p{{"key", key}, {"type", "text"}, {"title", key}};
    if (!fallback.isUndefined())
        p.insert("default", fallback);
    return p;
}

// Several entries are irregular on purpose: card comes twice, stack has the text "true" as its
// container, only switchIos names skins, and the forms group has the number 3 as its title. With
// junk set, the button's props also hold a bare 7. Changing an entry means checking the type lists
// and counts in the tests below.
QJsonObject catalog(bool junk = false)
{
    QJsonArray buttonProps{prop("size", "m"), prop("label")};
    if (junk)
        buttonProps.append(7);
    return QJsonObject{
        {"components",
         QJsonArray{
             QJsonObject{{"type", "button"},
                         {"group", "actions"},
                         {"title", "Кнопка"},
                         {"hint", "Нажимаемое действие"},
                         {"props", buttonProps}},
             QJsonObject{
                 {"type", "switchIos"}, {"group", "forms"}, {"title", "Переключатель"}, {"skins", QJsonArray{"ios"}}},
             QJsonObject{{"type", "card"}, {"group", "layout"}, {"title", "Старая карточка"}, {"container", true}},
             QJsonObject{{"type", "stack"}, {"group", "layout"}, {"title", "Стопка"}, {"container", "true"}},
             QJsonObject{{"type", "card"}, {"group", "layout"}, {"title", "Карточка"}, {"container", true}},
             QJsonObject{{"type", "textField"}, {"group", "forms"}, {"title", "Поле"}},
         }},
        {"groups",
         QJsonArray{QJsonObject{{"key", "layout"}, {"title", "Макет"}}, QJsonObject{{"key", "forms"}, {"title", 3}}}},
        {"templates",
         QJsonArray{QJsonObject{{"key", "login"}, {"title", "Вход"}, {"screen", QJsonObject{{"id", "x"}}}}}},
    };
}

// Keeps the order of the specs, so comparisons check position as well as content.
QStringList typesOf(const QList<ComponentSpec> &specs)
{
    QStringList out;
    for (const ComponentSpec &s : specs)
        out.append(s.type);
    return out;
}

} // namespace

class TestUiCatalog : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Each call makes a new service with no recorded requests, so counts taken later cover only
    // what came after it. The override must be set again because it carries the address of the
    // service just started.
    void online()
    {
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    // No service listens at the address any more.
    void offline() { _service.reset(); }

    // Requires exactly one changed signal for each load, including loads that fail or find no
    // network. The instance is fetched anew on each call, since a test may have reset it. A failed
    // check here returns from this helper only, not from the calling test.
    void loadOnce()
    {
        QSignalSpy changed(UiCatalog::instance(), &UiCatalog::changed);
        awaitTask(UiCatalog::instance()->load());
        QCOMPARE(changed.count(), 1);
    }

private slots:
    // Moves the standard paths to Qt's test locations, away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        online();
    }
    // The override goes before the service it points at, and the catalog is reset while the
    // temporary settings still exist.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        UiCatalog::resetForTests();
        _settings.reset();
    }

    // Three stages: no network and an empty store, a good load that fills the store, then a
    // restart that has the store alone to read from.
    void offlineStartsEmptyThenTheStoredCopyServes()
    {
        offline();
        loadOnce();
        UiCatalog *kit = UiCatalog::instance();
        QVERIFY(!kit->ready());
        // An unknown type is its own title, so callers get usable text before a catalog has
        // loaded.
        QCOMPARE(kit->titleOf(QStringLiteral("button")), QStringLiteral("button"));
        QVERIFY(kit->defaultsFor(QStringLiteral("button")).isEmpty());

        online();
        _service->answer("GET", kitPath, 200, catalog());
        loadOnce();
        QVERIFY(kit->ready());
        // The service was made after the offline load, so this one request belongs to the second
        // load.
        QCOMPARE(_service->requestsTo("GET", kitPath).size(), 1);

        // A restart without network: ready from the store.
        offline();
        _settings->reopen();
        // Dropping the instance removes the catalog held in memory; without this the checks below
        // would pass without reading the store.
        UiCatalog::resetForTests();
        loadOnce();
        QVERIFY(UiCatalog::instance()->ready());
        QCOMPARE(UiCatalog::instance()->titleOf(QStringLiteral("button")), QStringLiteral("Кнопка"));
        QCOMPARE(UiCatalog::instance()->templates().size(), 1);
    }

    void badAnswersLeaveCatalogAndStore_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("applied");
        auto text = [](QJsonObject o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        QJsonObject wrongSkins = catalog();
        QJsonArray comps = wrongSkins.value("components").toArray();
        // The bad entry comes last, after six good ones. If entries were applied while being read,
        // the catalog would already have changed when the error was found.
        comps.append(QJsonObject{{"type", "late"}, {"skins", "ios"}});
        wrongSkins.insert("components", comps);
        QJsonObject wrongProps = catalog();
        wrongProps.insert("components", QJsonArray{QJsonObject{{"type", "x"}, {"props", QJsonObject{}}}});
        QJsonObject wrongValues = catalog();
        // The fault sits three levels down, in one prop of one component, and still has to reject
        // the whole answer.
        wrongValues.insert("components",
                           QJsonArray{QJsonObject{{"type", "x"}, {"props", QJsonArray{QJsonObject{{"values", 1}}}}}});
        QJsonObject wrongGroups = catalog();
        wrongGroups.insert("groups", "none");
        QJsonObject wrongComponents{{"components", QJsonObject{}}};
        QJsonObject nonObjects = catalog();
        // The number and the text are skipped, leaving one component of type "only".
        nonObjects.insert("components", QJsonArray{1, "x", QJsonObject{{"type", "only"}, {"title", "Одна"}}});

        QTest::newRow("not json") << QByteArray("<html>proxy</html>") << 200 << false;
        QTest::newRow("error status") << text({{"detail", "down"}}) << 500 << false;
        QTest::newRow("empty object") << QByteArray("{}") << 200 << false;
        QTest::newRow("components not a list") << text(wrongComponents) << 200 << false;
        QTest::newRow("skins late in the list") << text(wrongSkins) << 200 << false;
        QTest::newRow("props an object") << text(wrongProps) << 200 << false;
        QTest::newRow("values a number") << text(wrongValues) << 200 << false;
        QTest::newRow("groups a text") << text(wrongGroups) << 200 << false;
        // Non-objects are skipped: applied, but the store keeps its whole copy.
        QTest::newRow("non-objects in lists") << text(nonObjects) << 200 << true;
    }
    // A good load comes first so that there is a catalog and a stored text to lose; the second
    // answer for the same path then carries the row's body.
    void badAnswersLeaveCatalogAndStore()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, applied);
        _service->answer("GET", kitPath, 200, catalog());
        loadOnce();
        const QString stored = _settings->settings()->text(SettingKey::UiKitCatalog);
        QVERIFY(!stored.isEmpty());

        _service->answer("GET", kitPath, status, body, "application/json");
        loadOnce();
        UiCatalog *kit = UiCatalog::instance();
        if (applied) {
            QCOMPARE(typesOf(kit->all()), QStringList{"only"});
        } else {
            // The inner parentheses keep the commas of the list from splitting the macro's
            // arguments.
            QCOMPARE(typesOf(kit->all()), (QStringList{"button", "switchIos", "card", "stack", "textField"}));
            QCOMPARE(kit->groups().size(), 2);
        }
        QCOMPARE(_settings->settings()->text(SettingKey::UiKitCatalog), stored);
    }

    void questions()
    {
        _service->answer("GET", kitPath, 200, catalog(true));
        loadOnce();
        UiCatalog *kit = UiCatalog::instance();
        // A repeated type: the later one, at the earlier one's place.
        QCOMPARE(typesOf(kit->all()), (QStringList{"button", "switchIos", "card", "stack", "textField"}));
        QCOMPARE(kit->titleOf(QStringLiteral("card")), QStringLiteral("Карточка"));
        // Only the JSON boolean counts: card has true and is a container, while stack has the text
        // "true" and is not.
        QVERIFY(kit->spec(QStringLiteral("card"))->container);
        QVERIFY(!kit->spec(QStringLiteral("stack"))->container);
        // Skins.
        QCOMPARE(typesOf(kit->forGroup(QStringLiteral("forms"), QStringLiteral("ios"))),
                 (QStringList{"switchIos", "textField"}));
        // A component that names no skins, like textField, is offered for both ios and web;
        // switchIos lists only ios and drops out here.
        QCOMPARE(typesOf(kit->forGroup(QStringLiteral("forms"), QStringLiteral("web"))), QStringList{"textField"});
        // Defaults: a missing default is null; non-object props are skipped.
        const QCborMap defaults = kit->defaultsFor(QStringLiteral("button"));
        // The button has three entries in props, size, label and the bare 7, and two remain.
        QCOMPARE(defaults.size(), 2);
        QCOMPARE(defaults.value(QStringLiteral("size")).toString(), QStringLiteral("m"));
        QVERIFY(defaults.value(QStringLiteral("label")).isNull());
        // The map keeps the order of the answer: sorted keys would put label first.
        QCOMPARE(defaults.keys().first().toString(), QStringLiteral("size"));
        // Search.
        QVERIFY(kit->spec(QStringLiteral("button"))->matches(QStringLiteral(" BUT ")));
        // Matching ignores case and looks in the title; the line above finds the type, with spaces
        // around the query trimmed, and the line below finds the hint.
        QVERIFY(kit->spec(QStringLiteral("button"))->matches(QStringLiteral("кноп")));
        QVERIFY(kit->spec(QStringLiteral("button"))->matches(QStringLiteral("действие")));
        QVERIFY(!kit->spec(QStringLiteral("card"))->matches(QStringLiteral("but")));
        // A query of spaces alone is empty after trimming and matches, so a blank search box hides
        // nothing.
        QVERIFY(kit->spec(QStringLiteral("card"))->matches(QStringLiteral("  ")));
        // Groups: texts as given, other kinds as their text.
        QCOMPARE(kit->groups().at(1).title, QStringLiteral("3"));
        QCOMPARE(iconFor(QStringLiteral("button")), QStringLiteral("smart_button"));
        // The lookup is case-sensitive: "Button" misses the button icon and gets "widgets".
        QCOMPARE(iconFor(QStringLiteral("Button")), QStringLiteral("widgets"));
    }
};

// Creates a core application without a GUI, which gives the event loop that the network and
// awaited tasks run on.
QTEST_GUILESS_MAIN(TestUiCatalog)
#include "tst_ui_catalog.moc"
