// The express appearance step offscreen over express-record fixtures: the
// component chips and the empty texts, suggestion boxes, rows handed the
// designs map, the plan-block line, the busy rules, and the component
// operations as real requests to the loopback service (ids with "/"
// encoded), through the real component dialog and drop confirmation, the
// rows redrawn when the builders report progress, and a press that lives
// through an update.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/dialog_answer.h"
#include "support/json_literal.h"
#include "support/screenshot.h"
#include "support/scripted_ports.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_appearance_step.h"
#include "ui/express/express_prototype_row.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Lets the tests pass string literals and QString data columns alike; the parser itself takes
// UTF-8 bytes.
QJsonObject obj(const QString &json)
{
    return json_literal::obj(json.toUtf8());
}

// Collects the texts of labels that would be seen if root were shown. isVisibleTo(root) is used
// because most pages here are never shown, and isVisible() would then be false for each label.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Finds widgets by object name, in the order findChildren gives, and skips those hidden inside
// root. The tests rely on that order: first() is the "web/1" component and last() is "api".
template<typename T = QWidget>
QList<T *> allShown(QWidget *root, const QString &name)
{
    QList<T *> out;
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            out << w;
    return out;
}

// The first match or nullptr, so a test can use it to check that a control is absent as well as to
// reach one.
template<typename T = QWidget>
T *shown(QWidget *root, const QString &name)
{
    const auto all = allShown<T>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// Two good components among entries of the wrong type: the number 7 in components, the string "x"
// in mockups, a numeric component_id and the number 3 in design_block. body() pins down what
// becomes of each: 7 and "x" are dropped, while 5 and 3 are turned into text. "api" has two
// designs, to show which one wins.
const char *record = R"({"components": [
    {"id": "web/1", "name": "Сайт", "kind": "web", "stack": "React", "platforms": ["браузер", "PWA"]},
    {"id": "api", "name": "API", "kind": "backend", "stack": "", "platforms": [], "suggestion": "Дублирует сайт"}, 7],
    "mockups": [{"component": {"id": "web/1"}}, "x", {"component": {"id": "api"}}],
    "designs": [{"component_id": "api", "n": 1}, {"component_id": "api", "n": 2}, {"component_id": 5, "n": 3}],
    "design_block": ["нет макета API", 3]})";

} // namespace

class TstExpressAppearance : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    // Declared after the settings and reset before them in cleanup(), so the service is gone by
    // the time the temporary settings are.
    std::unique_ptr<StandInService> _service;
    // One entry for each operation started through the host, as "id|done text", in the order of
    // the starts. An entry says that the step asked for the operation, not that its request
    // succeeded.
    QStringList _ran;
    // The designs map handed over at each call of the row factory. Its size counts the rows built
    // so far: the record has two good mockups, so one full redraw adds 2.
    QList<QMap<QString, ExpressDesign>> _rowDesigns;

    // Builds the callbacks the step gets from its screen. No rowStamp is set, so by default the
    // step has nothing to tell an unchanged row by and builds the rows again at each redraw;
    // pressSurvivesAnUpdate() adds one.
    ExpressAppearanceStep::Host host()
    {
        ExpressAppearanceStep::Host h;
        h.project = "p1";
        // Notes the operation first and then starts it detached, so _ran is filled before the
        // answer comes, and tests that need the request itself have to wait for it.
        h.act = [this](QString id, std::function<QCoro::Task<void>()> op, QString done) {
            _ran << id + "|" + done;
            detach(op(), nullptr, "test operation");
        };
        // Returns a label without a parent and leaves it to the step to place it. The tests later
        // find it under the step by the name "row".
        h.row = [this](ExpressMockup m, QMap<QString, ExpressDesign> designs) -> QWidget * {
            _rowDesigns << designs;
            auto *l = new QLabel("row " + m.componentId);
            l->setObjectName("row");
            return l;
        };
        return h;
    }

private slots:
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        // Qt Test runs all tests on the same object, so counts left from the previous test would
        // break the exact sizes compared below.
        _ran.clear();
        _rowDesigns.clear();
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _settings.reset();
    }

    // Covers how the parts are joined: an empty or missing stack and an empty platform list leave
    // out their separator too, so "API · backend" has no trailing dot. In the last row platforms
    // is a string instead of an array and is ignored.
    void chipText_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("text");
        QTest::newRow("all parts") << R"({"name": "Сайт", "kind": "web", "stack": "React", "platforms": ["a", "b"]})"
                                   << "Сайт · web · React · a, b";
        QTest::newRow("name and kind only") << R"({"name": "API", "kind": "backend", "stack": "", "platforms": []})"
                                            << "API · backend";
        QTest::newRow("platforms without stack") << R"({"name": "App", "kind": "mobile", "platforms": "iOS"})"
                                                 << "App · mobile";
    }
    void chipText()
    {
        QFETCH(QString, component);
        QFETCH(QString, text);
        QCOMPARE(ExpressAppearanceStep::chipText(AppearanceComponent::of(obj(component))), text);
    }

    // Checks one full drawing of the record and then the same record with an operation running,
    // which is the second argument of update(); an empty one means that nothing runs.
    void body()
    {
        QWidget page;
        // Declared after its parent, so it is destroyed first and takes itself off the page's list
        // of children. In the opposite order the page would delete an object that lives on the
        // stack.
        ExpressAppearanceStep step(host(), &page);
        step.update(ExpressRecord::fromJson(obj(record)), {});
        QStringList chips;
        for (auto *b : allShown<QPushButton>(&step, "express.component.edit"))
            chips << b->text();
        QCOMPARE(chips, (QStringList{"Сайт · web · React · браузер, PWA", "API · backend"}));
        QCOMPARE(allShown(&step, "express.component.drop").size(), 2);
        const QStringList t = texts(&step);
        QVERIFY(t.contains("«API»: Дублирует сайт. Убрать его из состава?"));
        // The reasons are joined with "; ", and the numeric entry 3 is printed as it is.
        QVERIFY(t.contains("Дальше не едем: нет макета API; 3. Агент собирает интерфейс по макету."));
        QCOMPARE(allShown(&step, "row").size(), 2);
        // Of the two designs for "api", n = 1 and n = 2, the later one replaces the earlier in the
        // map.
        QCOMPARE(_rowDesigns.first().value("api").record.value("n"), QJsonValue(2));
        // The numeric component_id 5 is kept under the key "5", though no component has that id.
        QCOMPARE(_rowDesigns.first().value("5").record.value("n"), QJsonValue(3));
        // "заново" because there are components already; emptyList() expects the wording without
        // it.
        QCOMPARE(shown<QPushButton>(&step, "express.components.propose")->text(), QString("Предложить состав заново"));
        QVERIFY(!shown<QPushButton>(&step, "express.design.open-designs")->isEnabled()); // no callback

        // Busy: no delete controls, chips and operations disabled.
        step.update(ExpressRecord::fromJson(obj(record)), "components");
        // While busy the delete controls go away altogether, whereas the chips stay readable and
        // are merely disabled.
        QVERIFY(allShown(&step, "express.component.drop").isEmpty());
        for (auto *b : allShown<QPushButton>(&step, "express.component.edit"))
            QVERIFY(!b->isEnabled());
        QVERIFY(!shown<QPushButton>(&step, "express.components.add")->isEnabled());
        QVERIFY(!shown<QPushButton>(&step, "express.components.keep")->isEnabled());
        QVERIFY(!shown<QPushButton>(&step, "express.components.drop")->isEnabled());
        QVERIFY(shown(&step, "express.components.propose.busy"));
    }

    void emptyList_data()
    {
        QTest::addColumn<bool>("proposing");
        QTest::addColumn<QString>("text");
        QTest::newRow("proposing") << true << "ИИ предлагает состав компонентов по брифу…";
        QTest::newRow("idle") << false
                              << "Компоненты — что собирается отдельно: сайт, админка, бэкенд, мобильное. В экспрессе "
                                 "состав из брифа принимается сразу, поправить его можно потом.";
    }
    // With no components the step shows a text instead of chips. The text depends on whether a
    // proposal is being made, which the record itself says; no busy operation is passed here.
    void emptyList()
    {
        QFETCH(bool, proposing);
        QFETCH(QString, text);
        QWidget page;
        int banners = 0;
        auto h = host();
        // Counts its calls to show that the step does not ask for the banners in either of these
        // two cases.
        h.agentBanners = [&banners]() -> QWidget * {
            ++banners;
            return nullptr;
        };
        ExpressAppearanceStep step(h, &page);
        step.update(ExpressRecord::fromJson(QJsonObject{{"components_proposing", proposing}}), {});
        QCOMPARE(shown<QLabel>(&step, "express.components.empty")->text(), text);
        QCOMPARE(banners, 0);
        auto *propose = shown<QPushButton>(&step, "express.components.propose");
        QCOMPARE(propose->text(), QString("Предложить компоненты"));
        // A running proposal disables the button even though update() was told that nothing is
        // busy, so a second proposal cannot be started over the first.
        QCOMPARE(propose->isEnabled(), !proposing);
    }

    // Walks through the component operations in one sequence. The request counts go 1, 2, 3, 4 and
    // the indexes below follow them, so a step added in the middle shifts all the later ones.
    void operations()
    {
        _service->answer("POST", "/api/projects/p1/dev-components/api/keep", 200, QJsonObject{});
        // Registered with a plain "web/1", while the request is expected as "web%2F1". The
        // comparison uses rawPath because a decoded path could not tell the encoded slash from a
        // separator.
        _service->answer("PATCH", "/api/projects/p1/dev-components/web/1", 200, QJsonObject{});
        _service->answer("DELETE", "/api/projects/p1/dev-components/api", 200, QJsonObject{});
        _service->answer("POST", "/api/projects/p1/dev-components", 200, QJsonObject{});
        QWidget page;
        ExpressAppearanceStep step(host(), &page);
        page.show();
        step.update(ExpressRecord::fromJson(obj(record)), {});

        // Only "api" carries a suggestion in the record, so there is a single keep button and it
        // belongs to that component.
        shown<QPushButton>(&step, "express.components.keep")->click();
        // The click returns before the request reaches the service, hence the waiting comparison;
        // indexing requests() earlier would read past its end.
        QTRY_COMPARE(_service->requests().size(), 1);
        QCOMPARE(_service->requests()[0].rawPath, QByteArray("/api/projects/p1/dev-components/api/keep"));

        // Edit: the dialog, then PATCH with "/" in the id encoded.
        allShown<QPushButton>(&step, "express.component.edit").first()->click();
        QDialog *d = openDialog("component");
        QVERIFY(d);
        // Changes one field and leaves the others as the dialog filled them in.
        d->findChild<QLineEdit *>("component.stack")->setText("Vue");
        QVERIFY(answerDialog("component", "component.save"));
        QTRY_COMPARE(_service->requests().size(), 2);
        QCOMPARE(_service->requests()[1].method, QByteArray("PATCH"));
        QCOMPARE(_service->requests()[1].rawPath, QByteArray("/api/projects/p1/dev-components/web%2F1"));
        QCOMPARE(_service->requests()[1].json().toObject().value("stack"), QJsonValue("Vue"));
        QCOMPARE(_ran.last(), QString("component:web/1|Компонент изменён"));

        // Drop: cancelled sends nothing; confirmed deletes.
        allShown<QToolButton>(&step, "express.component.drop").last()->click();
        QVERIFY(answerDialog("component-drop", "component-drop.cancel"));
        // Waits for the dialog to close before counting, so that a request sent by mistake on
        // cancel has had a chance to start.
        QTRY_VERIFY(!openDialog("component-drop", 0));
        QCOMPARE(_service->requests().size(), 2);
        allShown<QToolButton>(&step, "express.component.drop").last()->click();
        QVERIFY(answerDialog("component-drop", "component-drop.confirm"));
        QTRY_COMPARE(_service->requests().size(), 3);
        QCOMPARE(_service->requests()[2].method, QByteArray("DELETE"));
        QCOMPARE(_ran.last(), QString("drop:api|«API» убран из состава"));

        // A component without an id is saved as a new one.
        step.update(ExpressRecord::fromJson(obj(R"({"components": [{"name": "Без id", "kind": "web"}]})")), {});
        allShown<QPushButton>(&step, "express.component.edit").first()->click();
        QVERIFY(answerDialog("component", "component.save"));
        QTRY_COMPARE(_service->requests().size(), 4);
        QCOMPARE(_service->requests()[3].method, QByteArray("POST"));
        QCOMPARE(_service->requests()[3].rawPath, QByteArray("/api/projects/p1/dev-components"));
        QCOMPARE(_ran.last(), QString("component:add|Компонент изменён"));

        // "Добавить" closed without saving sends nothing.
        shown<QPushButton>(&step, "express.components.add")->click();
        QVERIFY(answerDialog("component", "component.cancel"));
        QTRY_VERIFY(!openDialog("component", 0));
        QCOMPARE(_service->requests().size(), 4);
    }

    // The builders' progress redraws the rows from the last record, without a load.
    void buildersRedrawTheRows()
    {
        QWidget page;
        ExpressAppearanceStep step(host(), &page);
        step.update(ExpressRecord::fromJson(obj(record)), {});
        QCOMPARE(_rowDesigns.size(), 2);
        // The engine arriving redraws them as well as its progress does.
        ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
        // Each event builds both rows again, so the count runs 2, 4, 6, 8: first drawing, engine
        // installed, progress reported, engine removed. The plain comparisons also show that the
        // redraw happens within the call.
        QCOMPARE(_rowDesigns.size(), 4);
        Q_EMIT engine->changed();
        QCOMPARE(_rowDesigns.size(), 6);
        // Six rows have been built by now but two are shown: the new ones replace the old ones
        // instead of joining them.
        QCOMPARE(allShown(&step, "row").size(), 2);
        Ports::remove<PrototypeEngine>();
        QCOMPARE(_rowDesigns.size(), 8);
    }

    // Live change: the change signal and the builders' progress redraw the
    // step while a button is held down; the press survives, rows whose
    // stamp is unchanged stay, and a row whose stamp changed is drawn anew.
    void pressSurvivesAnUpdate()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto h = host();
        // Part of each row's stamp and captured by reference, so changing it later changes all
        // stamps at once: "api1" becomes "api2".
        QString stage = "1";
        h.rowStamp
            = [&stage](ExpressMockup m, QMap<QString, ExpressDesign>) { return (m.componentId + stage).toUtf8(); };
        // Installed before the step exists, so its arrival causes no redraw and the count after
        // the first update is 2.
        ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
        auto *step = new ExpressAppearanceStep(h, &page);
        column->addWidget(step);
        step->update(ExpressRecord::fromJson(obj(record)), {});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // QPointer becomes null when its widget is destroyed, which is how the test tells a kept
        // widget from a new one with the same name.
        QPointer<QPushButton> keep = shown<QPushButton>(step, "express.components.keep");
        QPointer<QPushButton> add = shown<QPushButton>(step, "express.components.add");
        QPointer<QWidget> row = shown(step, "row");
        QVERIFY(keep && add && row);
        // Pressed and not released: a click needs both on the same button, so it would be lost if
        // an update replaced the button in between.
        QTest::mousePress(keep, Qt::LeftButton);
        step->update(ExpressRecord::fromJson(obj(record)), {});
        Q_EMIT engine->changed();
        // Carries out pending deleteLater() calls now. Without it a widget already given up would
        // still exist, and the checks below would pass for the wrong reason.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(keep && keep->isVisibleTo(step));
        QVERIFY(add && add->isVisibleTo(step));
        QVERIFY(row && row->isVisibleTo(step));
        // Still 2: with unchanged stamps neither the update nor the engine's signal called the row
        // factory.
        QCOMPARE(_rowDesigns.size(), 2);
        QTest::mouseRelease(keep, Qt::LeftButton);
        QTRY_COMPARE(_ran, QStringList{"keep:api|«API» остаётся в составе"});

        stage = "2";
        Q_EMIT engine->changed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!row);
        // Both stamps contain the stage, so both rows are built anew: 2 + 2 = 4.
        QCOMPARE(_rowDesigns.size(), 4);
        QCOMPARE(allShown(step, "row").size(), 2);
    }

    void screenshot()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto h = host();
        // Takes out the test's row factory, so its plain "row …" labels do not end up in the
        // picture.
        h.row = {};
        auto *step = new ExpressAppearanceStep(h, &page);
        column->addWidget(step);
        step->update(ExpressRecord::fromJson(obj(record)), {});
        page.resize(760, 400);
        // The width is fixed first and the height then taken from the size hint, so that the
        // picture fits the content.
        page.resize(760, page.sizeHint().height());
        saveScreenshot(page.grab().toImage(), "express-appearance");
    }
};

QTEST_MAIN(TstExpressAppearance)
#include "tst_express_appearance.moc"
