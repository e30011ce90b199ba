// test-kind: widget
// The demo's prototypes drawn by the renderer as the prototype tab does:
// every button of every screen shows its caption.
#include "core/test_resets.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/request_path.h"
#include "services/prototype/mockup_doc.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "tools/demo_service.h"
#include "ui/prototype/mockup_renderer.h"
#include "ui/prototype/wire_widgets.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

class TstDemoPrototypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
    }

    void buttonsShowTheirCaptions_data()
    {
        QTest::addColumn<QString>("mockup");
        QTest::newRow("first sketch") << QString("m-demo-1");
        QTest::newRow("shown to the customer") << QString("m-demo-2");
    }
    void buttonsShowTheirCaptions()
    {
        QFETCH(QString, mockup);
        StandInService service;
        QVERIFY(service.start());
        DemoService::install(service);
        // Set after start(), because the override takes the address from the running service, and
        // before the first request, which must already go there.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        const QJsonObject record = awaitTask(NolvaApi::mockup("p1", mockup));
        // The record holds the document as a JSON object, while the parser takes bytes, so it is
        // written out again first.
        const MockupDoc doc
            = MockupDoc::parse(QJsonDocument(record.value("document").toObject()).toJson(QJsonDocument::Compact));
        QVERIFY(!doc.screens.empty());
        int buttons = 0;
        for (const auto &screen : doc.screens) {
            MockupRenderInputs in;
            in.platform = screen->platform;
            MockupRenderer renderer(in);
            // Declared after the renderer, so the widgets are deleted before it on each pass.
            std::unique_ptr<QWidget> drawn(renderer.build(*screen->root));
            for (QWidget *w : drawn->findChildren<QWidget *>()) {
                if (auto *button = dynamic_cast<WireButton *>(w)) {
                    ++buttons;
                    QVERIFY2(!button->label().isEmpty(), qPrintable(screen->id));
                }
            }
        }
        // A document without buttons would never reach the check in the loop and would pass
        // unnoticed.
        QVERIFY(buttons > 0);
    }
};

QTEST_MAIN(TstDemoPrototypes)
#include "tst_demo_prototypes.moc"
