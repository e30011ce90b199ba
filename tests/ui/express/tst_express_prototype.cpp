// Pieces of the prototype-and-design row: the design label, names by id,
// the design-system line per entry state (table), and its build button as
// a real request to the loopback service with the component id encoded.
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_prototype_row.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

QJsonObject obj(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

class TstExpressPrototype : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;

private slots:
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
    }
    void cleanup() { _settings.reset(); }

    void labelsAndNames()
    {
        QCOMPARE(ExpressPrototype::designLabel(obj(R"({"variant": "A", "revision": 2, "mockup_version": 3})")),
                 QString("вариант A · правка 2 · по прототипу v3"));
        QCOMPARE(ExpressPrototype::designLabel(obj(R"({"variant": "B"})")), QString("вариант B · правка 1"));
        const QList<QJsonObject> components{obj(R"({"id": "web", "name": "Сайт"})"),
                                            obj(R"({"id": 5, "name": "Пять"})")};
        QCOMPARE(ExpressPrototype::nameOf(components, "web"), QString("Сайт"));
        QCOMPARE(ExpressPrototype::nameOf(components, "5"), QString("Пять"));
        QCOMPARE(ExpressPrototype::nameOf(components, "ios"), QString("ios"));
    }

    void designSystemLine_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<QString>("button"); // "" while building
        QTest::newRow("none") << "{}" << false << "Дизайн-система: ещё нет" << false << "Собрать";
        QTest::newRow("built") << R"({"version": 3})" << false << "Дизайн-система: DESIGN.md v3" << false
                               << "Пересобрать";
        QTest::newRow("queued") << R"({"state": "building", "queue": 2, "minutes": 4})" << false
                                << "Дизайн-система: ещё нет · ждёт очереди — дизайн-системы собираются по одной"
                                << false << "";
        QTest::newRow("building on the service")
            << R"({"version": 1, "state": "building", "minutes": 2.7})" << false
            << "Дизайн-система: DESIGN.md v1 · собирает модель Nolva, идёт 2 мин" << false << "";
        QTest::newRow("building here, under a minute")
            << R"({"state": "building", "minutes": 0})" << true
            << "Дизайн-система: ещё нет · собирает агент на этом компьютере" << false << "";
        QTest::newRow("building and stale")
            << R"({"state": "building", "stale": true, "minutes": 30})" << false
            << "Дизайн-система: ещё нет · сборка не ответила за 30 мин — пересоберите" << true << "Собрать";
        QTest::newRow("failed") << R"({"version": 2, "state": "failed", "error": "нет макета"})" << false
                                << "Дизайн-система: DESIGN.md v2 · не собралась: нет макета" << true << "Пересобрать";
    }
    void designSystemLine()
    {
        QFETCH(QString, entry);
        QFETCH(bool, local);
        QFETCH(QString, text);
        QFETCH(bool, alarm);
        QFETCH(QString, button);
        const auto line = ExpressPrototype::designSystemLine(obj(entry), local);
        QCOMPARE(line.text, text);
        QCOMPARE(line.alarm, alarm);
        QCOMPARE(line.button, button);
        QCOMPARE(line.building, button.isEmpty());
    }

    void buildButton()
    {
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        service.answer("POST", "/api/projects/p1/design-system", 200, QJsonObject{});
        QStringList ran;
        ExpressDesignSystemRow::Host host{"p1",
                                          [&ran](QString id, std::function<QCoro::Task<void>()> op, QString done) {
                                              ran << id + "|" + done;
                                              detach(op(), nullptr, "test operation");
                                          }};
        ExpressDesignSystemRow busyRow(host, "web/1", "Сайт", obj(R"({"version": 1})"), "components");
        QVERIFY(!busyRow.findChild<QPushButton *>("express.design-system.build")->isEnabled());
        ExpressDesignSystemRow building(host, "web/1", "Сайт", obj(R"({"state": "building"})"), {});
        QVERIFY(!building.findChild<QPushButton *>("express.design-system.build"));
        QVERIFY(building.findChild<QWidget *>("express.design-system.busy"));
        ExpressDesignSystemRow row(host, "web/1", "Сайт", obj(R"({"version": 1, "state": "failed"})"), {});
        QVERIFY(row.findChild<QLabel *>("express.design-system.text")
                    ->styleSheet()
                    .contains(NolvaTokens::css(NolvaTokens::red())));
        row.findChild<QPushButton *>("express.design-system.build")->click();
        QVERIFY(service.waitForRequests(1));
        QCOMPARE(service.requests()[0].query.queryItemValue("component", QUrl::FullyDecoded), QString("web/1"));
        QCOMPARE(ran, QStringList{"ds:web/1|Дизайн-система «Сайт» пересобирается по выбранному макету"});
        RequestPath::setEndpointOverride(std::nullopt);
    }
};

QTEST_MAIN(TstExpressPrototype)
#include "tst_express_prototype.moc"
