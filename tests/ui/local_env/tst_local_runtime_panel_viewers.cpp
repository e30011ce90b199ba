// The runtime panel with the real viewers behind the prototype engine's
// port: a viewer opened or closed while the panel is open shows up, with
// its address, at the panel's next refresh.
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/design_server/design_server.h"
#include "services/mockup_server/mockup_server.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/local_env/local_runtime_panel.h"

#include <QJsonObject>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Gives the non-empty label texts of the first row whose "title" property equals the title. An
// empty list means that no such row was found or that it has no text; the last check of the test
// reads it as "the row is gone".
QStringList rowTexts(QWidget *panel, const QString &title)
{
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("local-runtime.service"))) {
        if (row->property("title").toString() != title)
            continue;
        QStringList out;
        for (QLabel *label : row->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                out << label->text();
        return out;
    }
    return {};
}
} // namespace

class TestLocalRuntimePanelViewers : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        // The support folder lies inside the temporary directory, so _root has to be created
        // first.
        ProjectPaths::setSupportForTests(_root->path() + "/support");
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The ids p1 and m1 match the ones passed to MockupServer's open() in the test; a
        // different id there would need its own answer.
        _service->answer("GET", QStringLiteral("/api/projects/p1/mockups/m1"), 200,
                         QJsonObject{{QStringLiteral("id"), QStringLiteral("m1")}});
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        // Both the settings and this override take the address from _service, which therefore has
        // to be started before them.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("t"), QStringLiteral("box#0a1b2c3d")});
        PrototypeBuildsArea::install();
    }

    void cleanup()
    {
        TestResets::resetAll();
        RequestPath::setEndpointOverride(std::nullopt);
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void viewersComeAndGoWhileOpen()
    {
        // The test steps this clock by one refresh interval instead of waiting for it in real
        // time.
        ManualClock clock;
        Project project;
        project.id = QStringLiteral("p1");
        project.slug = QStringLiteral("shop");
        LocalRuntimePanel panel(project);
        panel.show();
        panel.setExpanded(true);
        // With no viewer open the panel shows its "none" label, so the rows checked later come
        // from the viewers opened below.
        QVERIFY(panel.findChild<QLabel *>("local-runtime.none"));

        // The prototype viewer opens while the panel is open.
        awaitTask(MockupServer::instance()->open(
            {QStringLiteral("p1"), QStringLiteral("m1"), QStringLiteral("team"), QStringLiteral("u1")}));
        // The count is taken after the viewer opened and just before the clock moves. If it is 4,
        // the wait ends at 5, so the checks don't read a render made before the step.
        int before = panel.renders();
        clock.advance(LocalRuntimePanel::refresh);
        QVERIFY(spinUntil([&panel, before] { return panel.renders() > before; }));
        QCOMPARE(panel.subtitle(), QStringLiteral("Запущено: 1 — Показ прототипа в браузере"));
        QStringList texts = rowTexts(&panel, QStringLiteral("Показ прототипа в браузере"));
        QVERIFY2(texts.join('|').contains(MockupServer::instance()->url()), qPrintable(texts.join('|')));

        // The design viewer joins; then the project's end closes the prototype viewer.
        DesignServer::instance()->open(QStringLiteral("p1"), {}, QStringLiteral("Главная"), {});
        // One viewer joins and one leaves before a single refresh, so the count stays 1 (1 + 1 -
        // 1). It is the title in the subtitle that tells the two states apart.
        Ports::get<PrototypeEngine>()->closeViewer();
        before = panel.renders();
        clock.advance(LocalRuntimePanel::refresh);
        QVERIFY(spinUntil([&panel, before] { return panel.renders() > before; }));
        QCOMPARE(panel.subtitle(), QStringLiteral("Запущено: 1 — Показ дизайна в браузере"));
        texts = rowTexts(&panel, QStringLiteral("Показ дизайна в браузере"));
        QVERIFY2(
            texts.join('|').contains(QStringLiteral("Сервер Helper: варианты макета «Главная» и заметки команды.")),
            qPrintable(texts.join('|')));
        QVERIFY(rowTexts(&panel, QStringLiteral("Показ прототипа в браузере")).isEmpty());
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestLocalRuntimePanelViewers)
#include "tst_local_runtime_panel_viewers.moc"
