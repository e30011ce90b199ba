// The prototype-and-design row of the appearance step: the design label,
// names by id, the design-system line per entry state, the row's texts and
// buttons per record (table), its busy rules, and its operations on a real
// screen state against the loopback service: accepting and the same brief
// (ids with "/" encoded), the brief check before a design is chosen and the
// queries it sends, and the results of the builders' work (scripted
// builders, since the prototype and design engine registers them).
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/request_path.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/scripted_ports.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_change_lists.h"
#include "ui/express/express_prototype_row.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// The test's builders, on the scripted engine (installed on first use).
void scriptMockups(ScriptedPrototypeEngine::Mockups mockups)
{
    // The whole set is replaced, so a callback the caller leaves out is unset afterwards.
    // changed() comes after the assignment, so that a listener which reads the engine at once
    // finds the new callbacks.
    ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::current();
    engine->mockups = std::move(mockups);
    Q_EMIT engine->changed();
}

void scriptDesigns(ScriptedPrototypeEngine::Designs designs)
{
    // The prototype callbacks set earlier stay in place, which lets withBuilders() register both
    // kinds one after the other.
    ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::current();
    engine->designs = std::move(designs);
    Q_EMIT engine->changed();
}

// Takes a QString because many of the records are joined from pieces, such as "{" + comp + "}";
// the conversion to UTF-8 keeps the Cyrillic names intact.
QJsonObject obj(const QString &json)
{
    return json_literal::obj(json.toUtf8());
}

QList<QJsonObject> objs(const QString &json)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : json_literal::arr(json.toUtf8()))
        out << v.toObject();
    return out;
}

// The rows look briefs up by component id, so the list form the service uses is turned into a map
// here; "[]" gives an empty map.
QMap<QString, ExpressDesignBrief> briefsOf(const QString &json)
{
    return ExpressDesignBrief::byComponent(objs(json));
}

// "name=text[on]" of every button of the row, in the row's order.
QStringList buttonsOf(QWidget *row)
{
    // Hidden buttons are listed as well, and a button inside a disabled parent reads as off. A new
    // button anywhere in the row therefore changes the expected lists of row() and busyRules().
    QStringList out;
    for (QPushButton *b : row->findChildren<QPushButton *>())
        out << b->objectName() + "=" + b->text() + (b->isEnabled() ? "[on]" : "[off]");
    return out;
}

// The texts of the row's named labels, "name: text".
QStringList linesOf(QWidget *row)
{
    // mid(8) cuts off the prefix "express.", so the label "express.design.star" gives
    // "design.star: ★". The design-system line is left out because designSystemLine() covers its
    // texts.
    QStringList out;
    for (QLabel *l : row->findChildren<QLabel *>())
        if (l->objectName().startsWith("express.") && l->objectName() != "express.design-system.text")
            out << l->objectName().mid(8) + ": " + l->text();
    return out;
}

const QString expressPath = QStringLiteral("/api/projects/p1/express");

// What a scripted builder answers.
template<typename T>
QCoro::Task<T> ready(T value)
{
    // Nothing is awaited before this, so a scripted builder has finished by the time its call
    // returns. The value is a by-value parameter and lives in the coroutine's own frame,
    // independent of the lambda that made it.
    co_return value;
}

Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Магазин");
    return p;
}

// An express record with one component "web/1" and its prototype record.
QJsonObject recordWith(const QString &mockup, const QString &extra = "{}")
{
    // "components" and "version" are filled in when `extra` lacks them, while "mockups" is
    // replaced in any case. With {"version": {"number": 3, ...}} the record keeps version 3 and
    // still gets the default component. The "/" in "web/1" makes each request with this id show
    // whether it is encoded.
    QJsonObject r = obj(extra);
    if (!r.contains("components"))
        r.insert("components", QJsonArray{QJsonObject{{"id", "web/1"}, {"name", "Сайт"}, {"kind", "web"}}});
    r.insert("mockups", QJsonArray{obj(mockup)});
    if (!r.contains("version"))
        r.insert("version", QJsonObject{{"number", 1}, {"state", "interview"}});
    return r;
}

} // namespace

class TstExpressPrototype : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<StandInService> _service;
    // Created first in init() and released last in cleanup(), so that everything set up in between
    // starts and ends under the manual clock.
    std::unique_ptr<ManualClock> _clock;
    // What the open callbacks were given, such as "mockup web/1". It is cleared in init(), so each
    // data row begins with an empty list.
    QStringList _opened;

    // Every callback is set, because pressing a button whose std::function is empty would throw.
    // The opening ones write to _opened and the rest do nothing; a test that cares about another
    // press puts its own function in.
    ExpressPrototypeRow::Inputs inputs(const QString &mockup, const QString &express = "{}",
                                       const QString &briefs = "[]")
    {
        ExpressPrototypeRow::Inputs in;
        in.project = "p1";
        in.mockup = ExpressMockup::fromJson(obj(mockup));
        in.express = ExpressRecord::fromJson(obj(express));
        in.briefs = briefsOf(briefs);
        in.openMockup = [this](const QString &id) { _opened << "mockup " + id; };
        in.openDesign = [this](const QString &id) { _opened << "design " + id; };
        in.act = [](QString, ExpressPrototypeRow::Operation, QString, QString) {};
        in.useDesign = [](ExpressDesign, QString, QString, bool, bool) {};
        in.buildDesign = [](QString, QString) {};
        in.refreshDesign = [](ExpressDesign, QString) {};
        in.reviseMockup = [](QString, QString) {};
        in.retryMockupCritic = [](QString, QString) {};
        return in;
    }

    // A real screen state over the stand-in, loaded with `record`.
    std::unique_ptr<ExpressScreenState> loadedState(const QJsonObject &record, ExpressCallbacks callbacks = {})
    {
        // The answer has to be there before load(). The load is awaited, so the state returned
        // already holds its record and one GET of the express path has been counted.
        _service->answer("GET", expressPath, 200, record);
        auto state = std::make_unique<ExpressScreenState>(project(), std::move(callbacks));
        awaitTask(state->load());
        return state;
    }

    // Counts since the last clearRequests(). After loadedState() a value of 1 means that an
    // operation did not reload and 2 that it did so once; a test that clears the requests after
    // loading expects 1 for one reload.
    int expressGets() const { return int(_service->requestsTo("GET", expressPath).size()); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // An empty list of design briefs is the default answer. A test that needs a donor's brief
        // registers its own before the state is loaded.
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "tok"}, {"user_id", "u1"}});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
        _opened.clear();
    }
    void cleanup()
    {
        // The scripted builders refer to the finished test's locals.
        Ports::remove<PrototypeEngine>();
        // The override and the shared objects are reset while the settings and the service they
        // were set up with are still alive; those are released afterwards.
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void labelsAndNames()
    {
        // Missing parts are handled in two ways: without a "revision" the label counts it as 1,
        // and without a "mockup_version" the prototype part is dropped. So {"variant": "B"} gives
        // "вариант B · правка 1".
        QCOMPARE(ExpressPrototype::designLabel(
                     ExpressDesign::fromJson(obj(R"({"variant": "A", "revision": 2, "mockup_version": 3})"))),
                 QString("вариант A · правка 2 · по прототипу v3"));
        QCOMPARE(ExpressPrototype::designLabel(ExpressDesign::fromJson(obj(R"({"variant": "B"})"))),
                 QString("вариант B · правка 1"));
        // One component has a numeric id. It is found under the string "5", so ids compare as text
        // whichever JSON type the service sends. An id with no component, here "ios", is shown as
        // it stands.
        const QList<AppearanceComponent> components{AppearanceComponent::of(obj(R"({"id": "web", "name": "Сайт"})")),
                                                    AppearanceComponent::of(obj(R"({"id": 5, "name": "Пять"})"))};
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
        // A place in the queue hides the running time: the entry has "minutes": 4, yet the text
        // speaks of waiting and not of four minutes.
        QTest::newRow("queued") << R"({"state": "building", "queue": 2, "minutes": 4})" << false
                                << "Дизайн-система: ещё нет · ждёт очереди — дизайн-системы собираются по одной"
                                << false << "";
        // Minutes are cut down and not rounded, so 2.7 reads as 2. An existing version is still
        // named while the next one is being built.
        QTest::newRow("building on the service")
            << R"({"version": 1, "state": "building", "minutes": 2.7})" << false
            << "Дизайн-система: DESIGN.md v1 · собирает модель Nolva, идёт 2 мин" << false << "";
        // At 0 minutes the time is left out altogether. `local` is what turns the wording from the
        // service's model to the agent on this computer.
        QTest::newRow("building here, under a minute")
            << R"({"state": "building", "minutes": 0})" << true
            << "Дизайн-система: ещё нет · собирает агент на этом компьютере" << false << "";
        // Staleness outweighs the building state: the line raises the alarm and offers the button
        // again, although the entry still says "building".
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
        const auto line = ExpressPrototype::designSystemLine(ExpressDesignSystem::fromJson(obj(entry)), local);
        QCOMPARE(line.text, text);
        QCOMPARE(line.alarm, alarm);
        QCOMPARE(line.button, button);
        // An empty button text and the building flag go together, so a line either offers a build
        // or reports one in progress. The stale entry counts as not building for this reason.
        QCOMPARE(line.building, button.isEmpty());
    }

    void buildButton()
    {
        // A service of its own, so that the first recorded request is the one sent by the pressed
        // button and nothing from the fixture's set-up mixes in.
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        service.answer("POST", "/api/projects/p1/design-system", 200, QJsonObject{});
        QStringList ran;
        // Stands in for the screen: it notes the operation's id with its closing message and
        // starts the operation without waiting, which is why the request is waited for below.
        ExpressDesignSystemRow::Host host{"p1",
                                          [&ran](QString id, std::function<QCoro::Task<void>()> op, QString done) {
                                              ran << id + "|" + done;
                                              detach(op(), nullptr, "test operation");
                                          }};
        // The last argument is the screen's busy key. Any running operation, here "components",
        // turns the button off; the other two rows are given an empty one.
        ExpressDesignSystemRow busyRow(host, "web/1", "Сайт", ExpressDesignSystem::fromJson(obj(R"({"version": 1})")),
                                       "components");
        QVERIFY(!busyRow.findChild<QPushButton *>("express.design-system.build")->isEnabled());
        // While a build is running the button is absent and not merely disabled, and the busy sign
        // takes its place.
        ExpressDesignSystemRow building(host, "web/1", "Сайт",
                                        ExpressDesignSystem::fromJson(obj(R"({"state": "building"})")), {});
        QVERIFY(!building.findChild<QPushButton *>("express.design-system.build"));
        QVERIFY(building.findChild<QWidget *>("express.design-system.busy"));
        // A failed build keeps the button and colours the text red. This is the row whose button
        // is pressed.
        ExpressDesignSystemRow row(host, "web/1", "Сайт",
                                   ExpressDesignSystem::fromJson(obj(R"({"version": 1, "state": "failed"})")), {});
        QVERIFY(row.findChild<QLabel *>("express.design-system.text")
                    ->styleSheet()
                    .contains(NolvaTokens::css(NolvaTokens::red())));
        row.findChild<QPushButton *>("express.design-system.build")->click();
        QVERIFY(service.waitForRequests(1));
        // Read fully decoded, so the check is about the component's id and holds whether or not
        // the slash was escaped in the query.
        QCOMPARE(service.requests()[0].query.queryItemValue("component", QUrl::FullyDecoded), QString("web/1"));
        QCOMPARE(ran, QStringList{"ds:web/1|Дизайн-система «Сайт» пересобирается по выбранному макету"});
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // What the row says and offers, per prototype record, with no builder
    // registered (its build buttons are off).
    void row_data()
    {
        // Each row gives three JSON inputs, the prototype record, the express record and the
        // briefs, followed by the complete label and button lists expected from them. Object names
        // repeat: "express.design.open" appears once for the chosen design and once more for each
        // candidate.
        QTest::addColumn<QString>("mockup");
        QTest::addColumn<QString>("express");
        QTest::addColumn<QString>("briefs");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("buttons");
        const QString comp = R"("component": {"id": "web/1", "name": "Сайт"})";
        // The button "express.prototype.build" has two texts, "Собрать прототип" while there is no
        // latest prototype and "Открыть" once there is one. It stays on without a builder, unlike
        // the buttons that build or refresh a design or revise the prototype.
        QTest::newRow("no prototype") << "{" + comp + "}"
                                      << "{}"
                                      << "[]" << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: нет"}
                                      << QStringList{"express.prototype.build=Собрать прототип[on]"};
        // A candidate can be taken when it was made from the latest prototype: "d1" from "m2" is
        // on, "d0" from "m1" is off. The note about pinning is there because v2 itself is not
        // accepted yet, so choosing a design would settle both.
        QTest::newRow("new prototype, candidates from it and from an older one")
            << "{" + comp + R"(, "latest": {"id": "m2", "version": 2, "status": "draft"}})"
            << R"({"design_states": {"web/1": {"candidates": [
                   {"id": "d1", "variant": "A", "mockup_id": "m2", "mockup_version": 2},
                   {"id": "d0", "variant": "B", "revision": 3, "mockup_id": "m1", "mockup_version": 1}]}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v2 — новый, не принят",
                           "design.candidate: Готов макет: вариант A · правка 1 · по прототипу v2 — не принят",
                           "design.candidate: Готов макет: вариант B · правка 3 · по прототипу v1 — не принят",
                           "design.pin-note: Выбор варианта закрепит его вместе с текущим прототипом."}
            << QStringList{
                   "express.prototype.build=Открыть[on]", "express.prototype.accept=Принять прототип v2[on]",
                   "express.design.open=Открыть[on]",     "express.design.accept=Использовать этот вариант[on]",
                   "express.design.open=Открыть[on]",     "express.design.accept=Использовать этот вариант[off]"};
        // With v3 accepted the button for accepting a prototype is gone. The candidate comes from
        // "m2" while the accepted prototype is "m3", so it is marked as made from the old one and
        // cannot be used.
        QTest::newRow("accepted, a candidate on an older prototype")
            << "{" + comp
                + R"(, "latest": {"id": "m3", "version": 3, "status": "approved"}, "approved": {"id": "m3", "version": 3}})"
            << R"({"design_states": {"web/1": {"candidates": [{"id": "d1", "variant": "A", "mockup_id": "m2", "mockup_version": 2}]}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят",
                           "design.candidate: Готов макет: вариант A · правка 1 · по прототипу v2 — не принят (по "
                           "старому прототипу)"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design.accept=Использовать этот вариант[off]"};
        // The design was made from v2 and v3 is accepted, so it lags behind. Its brief version 1
        // is older than 2 as well, but a lag behind the prototype comes first: the row offers a
        // refresh and does not ask to confirm the brief.
        QTest::newRow("chosen design behind the accepted prototype")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"brief": {"version": 2}, "design_states": {"web/1": {"chosen":
                   {"id": "d1", "variant": "A", "revision": 2, "mockup_version": 2, "brief_version": 1}}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят", "design.star: ★",
                           "design.chosen: Макет принят: вариант A · правка 2 · по прототипу v2 — отстаёт от "
                           "принятого прототипа v3"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design.refresh=Обновить макет по прототипу v3[off]",
                           "express.design-system.build=Собрать[on]"};
        // The candidate from "m3" already is the refreshed design, so the refresh button is left
        // out and the candidate's line begins with "Новая правка". Version 4 of the design system
        // changes that button from "Собрать" to "Пересобрать".
        QTest::newRow("chosen design behind, a fresh revision ready")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"design_states": {"web/1": {"chosen": {"id": "d1", "variant": "A", "mockup_version": 2},
                   "candidates": [{"id": "d2", "variant": "A", "revision": 2, "mockup_id": "m3", "mockup_version": 3}]}},
                   "design_systems": {"web/1": {"version": 4}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят", "design.star: ★",
                           "design.chosen: Макет принят: вариант A · правка 1 · по прототипу v2 — отстаёт от "
                           "принятого прототипа v3",
                           "design.candidate: Новая правка: вариант A · правка 2 · по прототипу v3 — не принят"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design.open=Открыть[on]", "express.design.accept=Использовать этот вариант[on]",
                           "express.design-system.build=Пересобрать[on]"};
        // Here the prototype versions agree, 3 and 3, so the brief decides: the design was made
        // for version 1, the record is at 2, and the row asks to check the design against v2.
        QTest::newRow("chosen design made for an older brief")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"brief": {"version": 2}, "designs_unused": 1, "design_states": {"web/1": {"chosen":
                   {"id": "d1", "variant": "B", "mockup_version": 3, "brief_version": 1}}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят", "design.star: ★",
                           "design.chosen: Макет принят: вариант B · правка 1 · по прототипу v3 — нужно подтвердить "
                           "по брифу v2"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.reconfirm=Сверить с брифом v2[on]",
                           "express.design.open=Открыть[on]", "express.design-system.build=Собрать[on]"};
        // A design that names neither a prototype version nor a brief version cannot be shown to
        // be outdated, so neither check applies and the label has no prototype part.
        QTest::newRow("chosen design without a brief version never asks")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"brief": {"version": 2}, "design_states": {"web/1": {"chosen": {"id": "d1", "variant": "B"}}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят", "design.star: ★",
                           "design.chosen: Макет принят: вариант B · правка 1"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design-system.build=Собрать[on]"};
        // The component's own brief has a design section, which is enough to offer the build. The
        // button is off because no builder is registered.
        QTest::newRow("no design, a brief of its own")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << "{}"
            << R"([{"component_id": "web/1", "has_design": true}])"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят",
                           "design.none: Макета нет — дизайна для сборки нет"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.build=Собрать макет[off]"};
        // A brief without a design, as "web/1" has here, does not count as its own brief. The
        // other two become donors: "api" is shown by its name from the record, and "ios", which is
        // not among the components, by its id.
        QTest::newRow("no design and no brief, a donor")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"components": [{"id": "api", "name": "API"}]})"
            << R"([{"component_id": "web/1", "has_design": false}, {"component_id": "api", "has_design": true},
                  {"component_id": "ios", "has_design": true}])"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят",
                           "design.none: Макета нет — дизайна для сборки нет",
                           "design.donors: Бриф дизайна взять у другого компонента — схема та же, а состав экранов у "
                           "каждого свой (по его прототипу):"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.brief-same=Как у «API»[on]",
                           "express.design.brief-same=Как у «ios»[on]"};
        // With no brief to build from and none to borrow, the row has no design button at all and
        // sends the user to the design section.
        QTest::newRow("no design, no brief, no donor")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << "{}"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят",
                           "design.none: Макета нет — дизайна для сборки нет",
                           "design.donors: Нужен бриф дизайна — в разделе «Дизайн»."}
            << QStringList{"express.prototype.build=Открыть[on]"};
        // From version 2 on the row offers to revise the prototype. A non-empty "revise_block"
        // adds the note with the reason; the tooltip checked in row() still speaks of the absent
        // builder.
        QTest::newRow("revision held back")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"version": {"number": 2, "state": "interview"}, "revise_block": "аудит ещё идёт",
                   "design_states": {"web/1": {"chosen": {"id": "d1", "variant": "A", "mockup_version": 3}}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят",
                           "prototype.revise-note: Обновить прототип можно после интервью и аудита: аудит ещё идёт.",
                           "design.star: ★", "design.chosen: Макет принят: вариант A · правка 1 · по прототипу v3"}
            << QStringList{"express.prototype.revise=Обновить прототип по правкам[off]",
                           "express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design-system.build=Собрать[on]"};
        // The latest prototype was created a day after the last change list, so the changes count
        // as taken in: the line says so, and the button offers to do it once more.
        QTest::newRow("changes of the iteration taken in")
            << "{" + comp
                + R"(, "latest": {"id": "m4", "version": 4, "created_at": "2026-03-02T10:00:00Z"}, "approved": {"id": "m4", "version": 4}})"
            << R"({"version": {"number": 2, "state": "interview"},
                   "changes": {"lists": [{"created_at": "2026-03-01T10:00:00Z"}]},
                   "design_states": {"web/1": {"chosen": {"id": "d1", "variant": "A", "mockup_version": 4}}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v4 · принят · правки v2 внесены",
                           "design.star: ★", "design.chosen: Макет принят: вариант A · правка 1 · по прототипу v4"}
            << QStringList{"express.prototype.revise=Обновить прототип по правкам ещё раз[off]",
                           "express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design-system.build=Собрать[on]"};
        // Version 1 has no earlier version to revise, so both button and note stay away even
        // though a "revise_block" is given.
        QTest::newRow("first version: no revision")
            << "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})"
            << R"({"version": {"number": 1, "state": "interview"}, "revise_block": "x",
                   "design_states": {"web/1": {"chosen": {"id": "d1", "variant": "A", "mockup_version": 3}}}})"
            << "[]"
            << QStringList{"prototype.name: Сайт", "prototype.line: Прототип: v3 · принят", "design.star: ★",
                           "design.chosen: Макет принят: вариант A · правка 1 · по прототипу v3"}
            << QStringList{"express.prototype.build=Открыть[on]", "express.design.open=Открыть[on]",
                           "express.design-system.build=Собрать[on]"};
    }
    void row()
    {
        QFETCH(QString, mockup);
        QFETCH(QString, express);
        QFETCH(QString, briefs);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, buttons);
        ExpressPrototypeRow::Inputs in = inputs(mockup, express, briefs);
        // inputs() does not fill this field, so it is taken from the record here. Without it the
        // row would have no time to compare the prototype's creation with, and the row about
        // changes taken in would fail.
        in.lastChangesAt = in.express.lastChangesAt();
        ExpressPrototypeRow row(in);
        // The complete lists are compared, so an extra label, a lost button or a changed order
        // fails as well as a wrong text.
        QCOMPARE(linesOf(&row), lines);
        QCOMPARE(buttonsOf(&row), buttons);
        // Without builders, every build button says why it is off.
        for (QPushButton *b : row.findChildren<QPushButton *>())
            if (b->objectName() == "express.design.build" || b->objectName() == "express.design.refresh")
                QCOMPARE(b->toolTip(), ExpressPrototype::noDesignBuilder());
            else if (b->objectName() == "express.prototype.revise")
                QCOMPARE(b->toolTip(), ExpressPrototype::noMockupBuilder());
    }

    // A chosen design from the record's "designs" stands in when the design
    // states name none.
    void chosenFallsBackToTheDesignsMap()
    {
        // The express record stays at its default "{}", so it names no chosen design; the one in
        // the map, under the same component id, has to come through. It has no prototype version
        // and therefore raises no question of lagging behind v1.
        ExpressPrototypeRow::Inputs in = inputs(
            R"({"component": {"id": "web/1"}, "latest": {"id": "m1", "version": 1}, "approved": {"id": "m1", "version": 1}})");
        in.designs.insert("web/1", ExpressDesign::fromJson(obj(R"({"id": "d9", "variant": "C", "revision": 2})")));
        ExpressPrototypeRow row(in);
        QVERIFY(linesOf(&row).contains("design.chosen: Макет принят: вариант C · правка 2"));
    }

    // Screen-wide busy, a busy component, a prototype being built.
    void busyRules_data()
    {
        // Opening stays possible in each row, since it changes nothing. What differs is how far a
        // busy state reaches: over the whole screen, over one component, or over the accepting of
        // a prototype alone.
        QTest::addColumn<QString>("busy");
        QTest::addColumn<bool>("componentBusy");
        QTest::addColumn<bool>("mockupBuilding");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("idle") << QString() << false << false
                              << QStringList{"express.prototype.build=Открыть[on]",
                                             "express.prototype.accept=Принять прототип v2[on]",
                                             "express.design.open=Открыть[on]",
                                             "express.design.accept=Использовать этот вариант[on]",
                                             "express.design.brief-same=Как у «API»[on]"};
        // A screen-wide operation turns off each action that would send something, in the
        // candidate's row and in the donor's row alike.
        QTest::newRow("screen busy") << "components" << false << false
                                     << QStringList{"express.prototype.build=Открыть[on]",
                                                    "express.prototype.accept=Принять прототип v2[off]",
                                                    "express.design.open=Открыть[on]",
                                                    "express.design.accept=Использовать этот вариант[off]",
                                                    "express.design.brief-same=Как у «API»[off]"};
        // The busy component is "web/1", so the donor row, which belongs to "ios", keeps its
        // button on. In the busy row the accept button also changes its text to say that v2 is
        // being checked.
        QTest::newRow("component busy") << QString() << true << false
                                        << QStringList{"express.prototype.build=Открыть[on]",
                                                       "express.prototype.accept=Проверяется прототип v2…[off]",
                                                       "express.design.open=Открыть[on]",
                                                       "express.design.accept=Использовать этот вариант[off]",
                                                       "express.design.brief-same=Как у «API»[on]"};
        // A prototype build blocks accepting the prototype, since a new one is on its way, but a
        // ready design can still be chosen.
        QTest::newRow("prototype building")
            << QString() << false << true
            << QStringList{"express.prototype.build=Открыть[on]", "express.prototype.accept=Принять прототип v2[off]",
                           "express.design.open=Открыть[on]", "express.design.accept=Использовать этот вариант[on]",
                           "express.design.brief-same=Как у «API»[on]"};
    }
    void busyRules()
    {
        QFETCH(QString, busy);
        QFETCH(bool, componentBusy);
        QFETCH(bool, mockupBuilding);
        QFETCH(QStringList, buttons);
        ScriptedPrototypeEngine::Mockups mockups;
        // The answer is the same for any component, so in the last row the donor's prototype
        // counts as building too; taking over a brief is expected to stay possible all the same.
        mockups.building = [mockupBuilding](const QString &, const QString &) { return mockupBuilding; };
        scriptMockups(mockups);
        // A candidate and a donor: "Готов макет" lines and brief buttons coexist only
        // through two rows, so the donor row is a second record.
        ExpressPrototypeRow::Inputs in
            = inputs(R"({"component": {"id": "web/1", "name": "Сайт"}, "latest": {"id": "m2", "version": 2}})",
                     R"({"components": [{"id": "api", "name": "API"}], "design_states": {"web/1": {"candidates":
                 [{"id": "d1", "variant": "A", "mockup_id": "m2", "mockup_version": 2}]}}})",
                     R"([{"component_id": "api", "has_design": true}])");
        in.busy = busy;
        if (componentBusy)
            in.busyComponents.insert("web/1");
        ExpressPrototypeRow row(in);
        ExpressPrototypeRow::Inputs donorIn = inputs(
            R"({"component": {"id": "ios"}, "latest": {"id": "m1", "version": 1}})",
            R"({"components": [{"id": "api", "name": "API"}]})", R"([{"component_id": "api", "has_design": true}])");
        donorIn.busy = busy;
        ExpressPrototypeRow donor(donorIn);
        QStringList all = buttonsOf(&row);
        // Just the brief button is taken from the donor row. Its opening and accepting buttons
        // would repeat names already listed for the first row.
        all << buttonsOf(&donor).filter("brief-same");
        QCOMPARE(all, buttons);
    }

    // With builders registered: their stage texts, the critic's hold on a
    // draft, and the build buttons following what the builders report.
    void withBuilders()
    {
        // Captured by reference below, so that the builder's report can change in the middle of
        // the test without registering the engine again.
        bool designBuilding = false;
        ScriptedPrototypeEngine::Mockups mockups;
        mockups.building = [](const QString &, const QString &) { return false; };
        // The critic's remark is reported for "web/1" alone; other components have no build state
        // at all, which is what nullopt stands for.
        mockups.buildOf = [](const QString &, const QString &component) -> std::optional<MockupBuildState> {
            if (component != "web/1")
                return std::nullopt;
            return MockupBuildState{{}, {}, "После исправления критик всё ещё видит проблемы: нет корзины"};
        };
        // A repair is allowed for one draft, "m2", which is the latest one in the record below.
        // The row has to ask with that id to offer the retry button.
        mockups.canRetrySemantic = [](const QString &, const QString &, const QString &draft) { return draft == "m2"; };
        // This and the other build callbacks have to be there for the row to count a builder as
        // present, but the presses below do not reach them: they end in the functions of `in`.
        mockups.build = [](Project, QString, QString, int, QString) { return ready(QString()); };
        mockups.retrySemantic = [](Project, QString, QString) { return ready(QString()); };
        scriptMockups(mockups);
        ScriptedPrototypeEngine::Designs designs;
        designs.building = [&designBuilding](const QString &, const QString &) { return designBuilding; };
        designs.stage = [](const QString &, const QString &) { return QStringLiteral("верстается макет A"); };
        designs.buildVariants = [](Project, QString, QString, QStringList) { return ready(QStringList()); };
        designs.revise = [](Project, QJsonObject, QString) { return ready(QString()); };
        scriptDesigns(designs);

        const QString mockup
            = R"({"component": {"id": "web/1", "name": "Сайт"}, "latest": {"id": "m2", "version": 2, "status": "draft"}, "approved": {"id": "m1", "version": 1}})";
        // A brief borrowed through "same_as" counts as the component's own, so the row offers the
        // design build and no list of donors.
        const QString briefs = R"([{"component_id": "web/1", "same_as": "api"}])";
        QStringList pressed;
        ExpressPrototypeRow::Inputs in = inputs(mockup, "{}", briefs);
        // These two replace the empty functions from inputs() and write down what the row hands
        // over, component first and prototype second.
        in.retryMockupCritic = [&pressed](QString c, QString d) { pressed << "retry " + c + " " + d; };
        in.buildDesign = [&pressed](QString c, QString m) { pressed << "design " + c + " " + m; };
        {
            ExpressPrototypeRow row(in);
            QVERIFY(linesOf(&row).contains(
                "prototype.critic: Критик подтвердил расхождения в черновике v2. Исправьте их с агентом или вручную."));
            row.findChild<QPushButton *>("express.prototype.critic-retry")->click();
            row.findChild<QPushButton *>("express.prototype.critic-edit")->click();
            // With a builder registered and no build in progress the button is on, and its tooltip
            // is empty, because the tooltip is used to give the reason for being off.
            auto *make = row.findChild<QPushButton *>("express.design.build");
            QVERIFY(make->isEnabled());
            QVERIFY(make->toolTip().isEmpty());
            make->click();
        }
        // The design is asked for from the latest draft "m2", although "m1" is the accepted
        // prototype. The retry names the same draft.
        QCOMPARE(pressed, (QStringList{"retry web/1 m2", "design web/1 m2"}));
        QCOMPARE(_opened, QStringList{"mockup web/1"});

        // The row's stamp follows the builders' reports, not other components.
        const QByteArray idle = ExpressPrototypeRow::stampOf(in);
        // Equal input and equal builder reports must give an equal stamp. If it varied on its own,
        // the comparisons below would mean nothing.
        QCOMPARE(ExpressPrototypeRow::stampOf(in), idle);
        ExpressPrototypeRow::Inputs other = in;
        // Another component being busy leaves this row's texts and buttons as they are, so the
        // stamp must not move either.
        other.busyComponents = {"api"};
        QCOMPARE(ExpressPrototypeRow::stampOf(other), idle);
        designBuilding = true;
        // `in` itself has not changed since the first stamp. The difference comes from the
        // engine's report alone, so stampOf() has to ask the builders and not just read its
        // argument.
        QVERIFY(ExpressPrototypeRow::stampOf(in) != idle);
        // A new row is built from the same input. The button stays in place but is off, with a
        // busy sign and the builder's stage text beside it.
        ExpressPrototypeRow row(in);
        QVERIFY(!row.findChild<QPushButton *>("express.design.build")->isEnabled());
        QVERIFY(row.findChild<QWidget *>("express.design.build.busy"));
        QVERIFY(linesOf(&row).contains("design.stage: верстается макет A"));
    }

    // Accepting a prototype and taking a donor's brief: the requests, with
    // "/" in the ids encoded, the busy component and the component's error.
    void acceptAndSameBrief()
    {
        // Both ids contain a slash: "m/2" goes into a path and "web/1" into a query. The second
        // component is given a name so that the button and the notice can show "API" where the
        // request carries "api".
        const QJsonObject record
            = recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}, "latest": {"id": "m/2", "version": 2}})",
                         R"({"components": [{"id": "web/1", "name": "Сайт"}, {"id": "api", "name": "API"}]})");
        _service->answer("GET", "/api/projects/p1/design-briefs", 200,
                         QJsonObject{{"items", QJsonArray{obj(R"({"component_id": "api", "has_design": true})")}}});
        auto state = loadedState(record);
        // The answer is registered under the encoded path, so the approval fails with this text
        // only if the id was escaped on the way.
        _service->answer("POST", "/api/projects/p1/mockups/m%2F2/approve", 500,
                         QJsonObject{{"detail", "Прототип занят"}});
        _service->answer("PUT", "/api/projects/p1/design-brief", 200, QJsonObject{});
        // rowsFor() gives back a function that makes a row from a prototype record. The widget it
        // returns belongs to the caller, hence the unique_ptr.
        auto make = ExpressDesignOps::rowsFor(*state, nullptr);
        std::unique_ptr<QWidget> row(make(state->record().mockups.first(), {}));
        // Clearing after the load makes the approval the first recorded request and sets
        // expressGets() back to zero.
        _service->clearRequests();
        row->findChild<QPushButton *>("express.prototype.accept")->click();
        // Checked straight after the click, before the event loop runs again: the mark is set at
        // once, so a second press cannot slip in. Just the component is marked; the screen as a
        // whole stays free for the others.
        QVERIFY(state->busyComponents().contains("web/1"));
        QVERIFY(state->busy().isEmpty());
        QVERIFY(spinUntil([&] { return !state->busyComponents().contains("web/1"); }));
        // The raw path shows the bytes as they were sent. An unescaped "m/2" would have split the
        // id into two path segments.
        QCOMPARE(_service->requests().first().rawPath, QByteArray("/api/projects/p1/mockups/m%2F2/approve"));
        // The service's "detail" ends up with the component, and the error of the whole screen
        // stays empty, so other rows do not show a failure that is not theirs.
        QCOMPARE(state->componentErrors().value("web/1"), QString("Прототип занят"));
        QVERIFY(state->error().isEmpty());
        // The failure also leaves an entry that waits for the user. Its key holds the id as it is,
        // with a plain slash, because it is not part of a URL.
        QVERIFY(ExpressActions::instance()->pending("p1", "stage/accept:m/2"));
        // The error shows in the row's own banner.
        row.reset(make(state->record().mockups.first(), {}));
        QVERIFY(row->findChild<QWidget *>("express.prototype.error"));

        _service->clearRequests();
        row->findChild<QPushButton *>("express.design.brief-same")->click();
        // Taking over a brief marks the whole screen as busy, unlike accepting a prototype, which
        // marked one component.
        QCOMPARE(state->busy(), QString("brief:web/1"));
        QVERIFY(spinUntil([&] { return state->busy().isEmpty(); }));
        const auto puts = _service->requestsTo("PUT", "/api/projects/p1/design-brief");
        QCOMPARE(puts.size(), 1);
        // Compared in encoded form, because this check is about the slash being sent as %2F.
        QCOMPARE(puts.first().query.toString(QUrl::FullyEncoded), QString("component=web%2F1"));
        QCOMPARE(puts.first().json().toObject(), (QJsonObject{{"same_as", "api"}}));
        QCOMPARE(state->notice(), QString("У «Сайт» бриф дизайна как у «API» — можно собирать макет"));
        QCOMPARE(expressGets(), 1); // the reload after it
    }

    // The brief check before a design is chosen and the query it sends.
    void chooseQueries_data()
    {
        QTest::addColumn<QString>("brief"); // the record's "brief", "" none
        QTest::addColumn<QString>("design");
        QTest::addColumn<bool>("includeMockup");
        QTest::addColumn<bool>("reconfirm");
        QTest::addColumn<QString>("answer"); // the dialog's button, "" no dialog expected
        QTest::addColumn<QString>("dialogText");
        QTest::addColumn<QString>("query"); // of the choose request; "-" none sent
        // The text has no closing brace: each row adds one more field and "}", or the brace alone
        // for a design that names no brief version.
        const QString d = R"({"id": "d/1", "variant": "A", "component_id": "web/1")";
        // Without a brief in the record there is no version to compare with, so the design's own
        // version 1 raises no question and the query stays empty.
        QTest::newRow("no brief: no dialog, no reviewed version")
            << "" << d + R"(, "based_on_brief_version": 1})" << false << false << ""
            << ""
            << "";
        QTest::newRow("made for the current brief")
            << R"({"version": 2})" << d + R"(, "based_on_brief_version": 2})" << false << false << ""
            << ""
            << "";
        // A design that names no brief version is taken as it is on a first choice. The same
        // design does lead to a dialog when it is being confirmed again, as in the row on
        // reconfirming below.
        QTest::newRow("no brief version named, not reconfirming")
            << R"({"version": 2})" << d + "}" << true << false << ""
            << ""
            << "include_mockup=true";
        // The design is for version 2 and the record is at 3, so the user is asked first. After
        // confirming, the query names the version that was looked at, 3, ahead of include_mockup.
        QTest::newRow("made for an older brief")
            << R"({"version": 3})" << d + R"(, "based_on_brief_version": 2})" << true << false << "confirm"
            << "Макет компонента «Сайт» подготовлен по редакции v2. Проверьте затронутые сценарии и экраны перед "
               "повторным выбором."
            << "reviewed_brief_version=3&include_mockup=true";
        QTest::newRow("reconfirm without a named version")
            << R"({"version": 3})" << d + "}" << false << true << "confirm"
            << "Макет компонента «Сайт» подготовлен по неизвестной редакции. Проверьте затронутые сценарии и экраны "
               "перед повторным выбором."
            << "reviewed_brief_version=3";
        // The "-" sets a choice that was not sent apart from one sent with an empty query, which
        // is written as "".
        QTest::newRow("cancelled") << R"({"version": 3})" << d + R"(, "based_on_brief_version": 1})" << false << false
                                   << "cancel"
                                   << ""
                                   << "-";
        QTest::newRow("open the design instead")
            << R"({"version": 3})" << d + R"(, "based_on_brief_version": 1})" << false << false << "open"
            << ""
            << "-";
    }
    void chooseQueries()
    {
        QFETCH(QString, brief);
        QFETCH(QString, design);
        QFETCH(bool, includeMockup);
        QFETCH(bool, reconfirm);
        QFETCH(QString, answer);
        QFETCH(QString, dialogText);
        QFETCH(QString, query);
        QJsonObject extra;
        // The key is added only when the row has a brief, so the first row tests a record without
        // "brief" and not one with an empty object.
        if (!brief.isEmpty())
            extra.insert("brief", obj(brief));
        QJsonObject record = recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}})");
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        ExpressCallbacks callbacks;
        callbacks.openDesign = [this](const QString &id) { _opened << "design " + id; };
        auto state = loadedState(record, callbacks);
        _service->answer("POST", "/api/projects/p1/designs/d%2F1/choose", 200, QJsonObject{});
        _service->clearRequests();
        // The widget the check dialog is opened from. It is shown, so the dialog has a visible
        // window behind it.
        QWidget context;
        context.show();
        bool done = false;
        // Runs the choice and raises a flag at its end, so that the test can answer the dialog in
        // the meantime; awaiting the choice directly would wait for a press that nobody makes.
        // Everything comes in as a parameter and is kept in the coroutine's frame, not in the
        // lambda object.
        auto choosing = [](ExpressScreenState *s, QWidget *c, ExpressDesign d, bool include, bool again,
                           bool *finished) -> QCoro::Task<void> {
            auto t = ExpressDesignOps::useDesign(s, c, d, "web/1", "Сайт", include, again);
            co_await std::move(t);
            *finished = true;
        };
        auto task
            = choosing(state.get(), &context, ExpressDesign::fromJson(obj(design)), includeMockup, reconfirm, &done);
        if (!answer.isEmpty()) {
            QDialog *dialog = openDialog("express.design-brief-check");
            QVERIFY(dialog);
            // The title names the record's current brief version, while the text in the dialog
            // names the one the design was made for.
            QCOMPARE(dialog->windowTitle(),
                     "Сверьте вариант с брифом v" + QString::number(obj(brief).value("version").toInt()));
            if (!dialogText.isEmpty())
                QCOMPARE(dialog->findChild<QLabel *>("express.design-brief-check.text")->text(), dialogText);
            // The same button reads differently for a first choice and for a repeated
            // confirmation, with the current version 3 in both.
            if (answer == "confirm")
                QCOMPARE(dialog->findChild<QPushButton *>("express.design-brief-check.confirm")->text(),
                         (reconfirm ? QString("Подтвердить для v3") : QString("Использовать для v3")));
            QVERIFY(answerDialog("express.design-brief-check", "express.design-brief-check." + answer));
        }
        QVERIFY(spinUntil([&] { return done; }));
        const auto chosen = _service->requestsTo("POST", "/api/projects/p1/designs/d%2F1/choose");
        // Cancelling and opening both end without a choice. Opening hands over the component's id
        // "web/1" and not the design's id "d/1".
        if (query == "-") {
            QVERIFY(chosen.isEmpty());
            QCOMPARE(_opened, answer == "open" ? QStringList{"design web/1"} : QStringList{});
            return;
        }
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().rawPath, QByteArray("/api/projects/p1/designs/d%2F1/choose"));
        QCOMPARE(chosen.first().query.toString(), query);
        // The choice travels entirely in the path and the query; the body is an empty object.
        QCOMPARE(chosen.first().json().toObject(), QJsonObject{});
        QCOMPARE(state->notice(), QString("Для компонента «Сайт» выбран вариант A"));
    }

    // A design build without a variant: the "design/<id>" card, the error
    // line with the builds' errors, and no reload; a later success closes
    // the card and reloads.
    void designBuildOutcome()
    {
        // Holds one empty string at first, which the builder below turns into an empty result. The
        // list must not become empty itself, because first() is called on it.
        QStringList answers{QString()};
        QStringList asked;
        ScriptedPrototypeEngine::Designs designs;
        designs.building = [](const QString &, const QString &) { return false; };
        // The empty entry in the middle has to be dropped: the joined text is "агент не ответил;
        // нет шрифтов", without a doubled separator.
        designs.errors = [](const QString &, const QString &) {
            return QStringList{"агент не ответил", "", "нет шрифтов"};
        };
        // Notes what it was asked and reads `answers` by reference at each call, so the second
        // build can succeed without a new registration.
        designs.buildVariants = [&answers, &asked](Project p, QString component, QString mockup, QStringList variants) {
            asked << p.id + " " + component + " " + mockup + " " + variants.join(",");
            return ready(answers.first().isEmpty() ? QStringList() : answers);
        };
        designs.revise = [](Project, QJsonObject, QString) { return ready(QString()); };
        scriptDesigns(designs);
        auto state = loadedState(recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}})",
                                            R"({"version": {"number": 3, "state": "interview"}})"));
        // An old notice is set to show that a build which really starts clears it, even when it
        // then fails.
        state->setNotice("старое");
        awaitTask(ExpressDesignOps::buildDesign(state.get(), "web/1", "m2"));
        // One variant, "A", is requested here; others are left to the design section, as the
        // closing notice says.
        QCOMPARE(asked, QStringList{"p1 web/1 m2 A"});
        QCOMPARE(state->error(), QString("Макет не собрался: агент не ответил; нет шрифтов"));
        QVERIFY(state->notice().isEmpty());
        // Still the GET of loadedState(): a build without a result changed nothing on the service,
        // so nothing is loaded again.
        QCOMPARE(expressGets(), 1);
        ExpressActions *actions = ExpressActions::instance();
        QVERIFY(actions->pending("p1", "design/web/1"));
        QJsonObject card;
        // The list may hold entries from several sources, so the card is picked by its source,
        // which is "design/" and the component's id.
        for (const QJsonObject &c : actions->local())
            if (c.value("source") == "design/web/1")
                card = c;
        QCOMPARE(card.value("title").toString(), QString("Ожидаемый макет не получен"));
        QCOMPARE(card.value("command").toString(), QString("Открыть внешний вид"));
        QCOMPARE(card.value("detail").toString(), QString("агент не ответил; нет шрифтов"));
        // The card carries the record's version number, 3, which differs from the default of
        // recordWith() and so cannot pass by chance.
        QCOMPARE(card.value("version").toInt(), 3);

        // From here on the builder returns one design id. The same call now has to undo what the
        // failure left: the card goes, the error is cleared, and the second GET loads the new
        // design.
        answers = QStringList{"d7"};
        awaitTask(ExpressDesignOps::buildDesign(state.get(), "web/1", "m2"));
        QVERIFY(!actions->pending("p1", "design/web/1"));
        QVERIFY(state->error().isEmpty());
        QCOMPARE(state->notice(),
                 QString("Макет собран — посмотрите и примите его; другие варианты — в разделе «Дизайн»"));
        QCOMPARE(expressGets(), 2);
    }

    // A prototype revision: the note and changes of the version, a version
    // that still has problems is reported all the same; none → the error.
    void mockupRevisionOutcome_data()
    {
        // An empty `answer` means that no new prototype version came out. `card` tells whether
        // something is left for the user, which holds for a missing version and for a version the
        // critic still objects to.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("critic");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("card");
        QTest::newRow("clean") << "m5"
                               << ""
                               << "Прототип обновлён по правкам версии 2 — теперь обновите по нему макет"
                               << "" << false;
        // The new version counts although problems remain: the usual notice is kept, the critic's
        // text follows it after a full stop, the error stays empty, and the card is what keeps the
        // matter open.
        QTest::newRow("with problems") << "m5"
                                       << "нет корзины"
                                       << "Прототип обновлён по правкам версии 2 — теперь обновите по нему макет. нет "
                                          "корзины"
                                       << "" << true;
        // Without a version and without a remark from the critic a general text is used. In the
        // next row the critic's remark takes its place.
        QTest::newRow("nothing uploaded") << ""
                                          << ""
                                          << ""
                                          << "Прототип не обновился" << true;
        QTest::newRow("nothing uploaded, a reason") << ""
                                                    << "нет корзины"
                                                    << ""
                                                    << "нет корзины" << true;
    }
    void mockupRevisionOutcome()
    {
        QFETCH(QString, answer);
        QFETCH(QString, critic);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        QFETCH(bool, card);
        QString asked;
        ScriptedPrototypeEngine::Mockups mockups;
        mockups.building = [](const QString &, const QString &) { return false; };
        // The critic's text is captured by value, so the callback kept by the engine owns its
        // copy.
        mockups.buildOf = [critic](const QString &, const QString &) {
            return std::optional<MockupBuildState>(MockupBuildState{{}, {}, critic});
        };
        mockups.build = [&asked, answer](Project, QString component, QString basedOn, int changes, QString note) {
            // The four arguments are joined into one string, so a mix-up of component, base
            // prototype, number and note shows in a single comparison.
            asked = component + "|" + basedOn + "|" + QString::number(changes) + "|" + note;
            return ready(answer);
        };
        mockups.retrySemantic = [](Project, QString, QString) { return ready(QString()); };
        scriptMockups(mockups);
        auto state = loadedState(recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}})",
                                            R"({"version": {"number": 2, "state": "interview"}})"));
        awaitTask(ExpressDesignOps::reviseMockup(state.get(), "web/1", "m4"));
        // For version 2 the number handed over is 2 and the note is "Правки к версии 2". The base
        // is "m4", the prototype named in the call.
        QCOMPARE(asked, QString("web/1|m4|2|Правки к версии 2"));
        QCOMPARE(state->notice(), notice);
        QCOMPARE(state->error(), error);
        QCOMPARE(ExpressActions::instance()->pending("p1", "mockup/web/1"), card);
        QCOMPARE(expressGets(), 2); // reloaded either way
    }

    // A critic repair the build no longer allows stops before it clears or sends anything.
    void criticRepairNoLongerAllowed()
    {
        int retries = 0;
        ScriptedPrototypeEngine::Mockups mockups;
        mockups.building = [](const QString &, const QString &) { return false; };
        // A default build state has no remark from the critic, and the callback after it refuses
        // the repair, so there is nothing left to retry.
        mockups.buildOf
            = [](const QString &, const QString &) { return std::optional<MockupBuildState>(MockupBuildState{}); };
        mockups.canRetrySemantic = [](const QString &, const QString &, const QString &) { return false; };
        mockups.build = [](Project, QString, QString, int, QString) { return ready(QString()); };
        mockups.retrySemantic = [&retries](Project, QString, QString) {
            ++retries;
            return ready(QString("m9"));
        };
        scriptMockups(mockups);
        auto state = loadedState(recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}})"));
        // Set beforehand as a marker: an operation that got past its check would have cleared it,
        // so finding it unchanged shows that the stop came first.
        state->setError("прежняя ошибка");
        awaitTask(ExpressDesignOps::retryMockupCritic(state.get(), "web/1", "m2"));
        // The counter would be 1 if the builder had been called; the single GET checked below is
        // the one from loading the state.
        QCOMPARE(retries, 0);
        QCOMPARE(state->error(), QString("прежняя ошибка"));
        QCOMPARE(expressGets(), 1);
    }

    // No builder registered: the operations start nothing.
    void noBuilderStartsNothing()
    {
        // No engine is scripted in this test, and cleanup() removed the one before it. Calling
        // ScriptedPrototypeEngine::current() here would install one and change what is tested.
        auto state = loadedState(recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}})"));
        state->setError("прежняя ошибка");
        awaitTask(ExpressDesignOps::buildDesign(state.get(), "web/1", "m2"));
        awaitTask(ExpressDesignOps::reviseMockup(state.get(), "web/1", "m2"));
        QCOMPARE(state->error(), QString("прежняя ошибка"));
        // A missing builder is no failure of the user's project, so no entry is left for it, in
        // contrast to a build that ran and brought nothing.
        QVERIFY(ExpressActions::instance()->local().isEmpty());
        QCOMPARE(expressGets(), 1);
    }

    // An express account whose design work goes to Codex, with no Codex on
    // this computer: the appearance step's notice, and a design build that
    // raises "setup/design" and stops before it clears or builds anything.
    void missingAgentStopsTheDesignBuild()
    {
        TempSearchPath path;
        const QByteArray oldPath = qgetenv("PATH");
        // Narrowed to the system folders, so that a Codex installed in one of the user's own
        // folders is not found through PATH.
        qputenv("PATH", "/usr/bin:/bin");
        Account::instance()->apply(QJsonObject{{"express", true}});
        awaitTask(_settings->settings()->setMockupEngine("codex"));
        // Runs after the path and the engine setting have been changed, because the agent runner
        // has to look again under the new conditions; an earlier result could still report the
        // agent as present.
        awaitTask(AgentRunner::instance()->recheck());
        int builds = 0;
        ScriptedPrototypeEngine::Designs designs;
        designs.building = [](const QString &, const QString &) { return false; };
        // The builder would succeed if it were called. A count of 0 therefore shows that the
        // missing agent stopped the build, and not a failure inside it.
        designs.buildVariants = [&builds](Project, QString, QString, QStringList) {
            ++builds;
            return ready(QStringList{"d1"});
        };
        designs.revise = [](Project, QJsonObject, QString) { return ready(QString()); };
        scriptDesigns(designs);
        auto state = loadedState(recordWith(R"({"component": {"id": "web/1", "name": "Сайт"}})"));
        state->setNotice("прежнее");

        // bannersFor() returns a function, which is called at once; the notice it makes belongs to
        // the test.
        std::unique_ptr<QWidget> notice(ExpressDesignOps::bannersFor(*state)());
        QVERIFY(notice);
        QCOMPARE(notice->findChild<QLabel *>("express.agent-missing.text")->text(),
                 AiRouting::missingText("codex") + ".");

        awaitTask(ExpressDesignOps::buildDesign(state.get(), "web/1", "m2"));
        QCOMPARE(builds, 0);
        // The entry is about setting up the agent, not about one component, so its key is
        // "setup/design" and not "design/web/1" as after a build that failed.
        QVERIFY(ExpressActions::instance()->pending("p1", "setup/design"));
        QCOMPARE(state->error(), AiRouting::missingText("codex"));
        // The earlier notice survives because the check comes before the clearing that a started
        // build does; the error line is written all the same, so the user sees why nothing
        // happened.
        QCOMPARE(state->notice(), QString("прежнее"));
        qputenv("PATH", oldPath);
    }

    // The rows in their main states, for the screenshots folder.
    void screenshot()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        const QString comp = R"("component": {"id": "web/1", "name": "Сайт"})";
        // Three stages of one component: no prototype, a draft, and an accepted v3. The third one
        // also gets the express record below, with a design that lags behind and a design system
        // being built.
        const QStringList mockups{
            "{" + comp + "}",
            "{" + comp + R"(, "latest": {"id": "m2", "version": 2, "status": "draft"}})",
            "{" + comp + R"(, "latest": {"id": "m3", "version": 3}, "approved": {"id": "m3", "version": 3}})",
        };
        const QString express = R"({"brief": {"version": 2}, "design_states": {"web/1": {"chosen":
            {"id": "d1", "variant": "A", "revision": 2, "mockup_version": 2, "brief_version": 1}}},
            "design_systems": {"web/1": {"version": 1, "state": "building", "minutes": 3}}})";
        // The choice goes by the id "m3" in the text, so the first two rows keep an empty record.
        // The layout hands the rows to the page, which deletes them at the end of the test.
        for (const QString &m : mockups)
            column->addWidget(new ExpressPrototypeRow(inputs(m, m.contains("m3") ? express : "{}")));
        // The height follows the layout after all rows are in, so none is cut off. The page is
        // never shown; grab() renders it without a window on the screen.
        page.resize(760, page.sizeHint().height());
        saveScreenshot(page.grab().toImage(), "express-prototype-rows");
    }
};

QTEST_MAIN(TstExpressPrototype)
#include "tst_express_prototype.moc"
