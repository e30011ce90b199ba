// A local fix of a contradiction started from the dialog runs on after the
// dialog closed: the agent (held until the test releases it) writes the
// document, the text goes to the service, then the audit it asks for.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/documents/contradictions_state.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/documents/contradictions_dialog.h"
#include "ui/documents/documents_views_area.h"
#include "ui/ports/documents_views.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

// Runs one local fix end to end against a loopback service, with a shell script in the agent's
// place. The script waits for a marker file, so the test decides when the document gets written:
// it clicks the AI fix, closes the dialog and destroys the host widget while the script is held,
// and only then creates the marker. The requests that reach the service afterwards show that the
// work needs neither the dialog nor its parent. The endpoint and the engine settings must be in
// place before the click.
class TestContradictionFix : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    QTemporaryDir ownTemp;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Temporary files placed by TMPDIR land in a folder this object owns, and QTemporaryDir
        // removes it together with the test object.
        qputenv("TMPDIR", ownTemp.path().toUtf8());
    }
    void init() { f.setUp(); }
    void cleanup()
    {
        Ports::resetForTests();
        TestResets::resetAll();
        f.tearDown();
    }

    void localFixOutlivesTheDialog()
    {
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        awaitTask(f.settings->settings()->setDocsEngine("local"));
        // Nothing may exist at this path before the write further down, because the script's loop
        // ends as soon as the path exists.
        const QString marker = f.folder("release");
        // One script serves both runs and tells them apart by the word AUDIT in materials.md. The
        // audit run writes an empty list to audit.json and exits at once; the fix run polls every
        // 0.05 s for the marker and then writes document.md.
        const QString agent = TempSearchPath::script(
            f.path->second(), "fix-agent",
            QStringLiteral("if grep -q AUDIT materials.md; then echo '[]' > audit.json; exit 0; fi\n"
                           "while [ ! -e '%1' ]; do sleep 0.05; done\nprintf '# Исправлено\\n' > document.md\n")
                .arg(marker)
                .toUtf8());
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));

        const QString doc = "/api/projects/p1/documents/d1";
        service.answer("GET", doc + "/contradictions", 200,
                       QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "c1"}, {"state", "open"}}}}});
        service.answer(
            "POST", doc + "/contradictions/c1", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "c1"}, {"state", "fixing"}}}},
                        {"task", QJsonObject{{"system", "Исправь."}, {"user", "документ"}, {"base_version", "3"}}}});
        service.answer("POST", doc + "/contradictions/c1/fixed", 200,
                       QJsonObject{{"audit", QJsonObject{{"version_id", 8}, {"system", "Аудит."}, {"user", "AUDIT"}}}});
        service.answer("POST", "/api/projects/p1/document-versions/8/audit", 200, QJsonObject{});

        DocumentsViewsArea::install();
        auto host = std::make_unique<QWidget>();
        host->show();
        bool ended = false;
        bool changed = false;
        DocumentRef ref;
        ref.projectId = "p1";
        ref.documentId = "d1";
        // The task runs up to its first suspension within this call, so the dialog can be looked
        // up right after it. The lambda captures nothing because its temporary object dies with
        // the statement, while parameters live on in the coroutine's frame.
        [](DocumentsViews *v, QWidget *context, DocumentRef ref, bool *ended, bool *changed) -> QCoro::Task<void> {
            *changed = co_await v->showContradictions(context, ref);
            *ended = true;
        }(Ports::get<DocumentsViews>(), host.get(), ref, &ended, &changed);
        auto *dialog = host->findChild<ContradictionsDialog *>();
        QVERIFY(spinUntil([&] { return dialog->state()->load()->items().has_value(); }));
        dialog->findChild<QPushButton *>("contradictions.fix-ai")->click();
        QVERIFY(spinUntil([&] { return dialog->state()->fixing(); }));
        const QJsonObject claim
            = QJsonDocument::fromJson(service.requestsTo("POST", doc + "/contradictions/c1").first().body).object();
        QCOMPARE(claim.value("local").toBool(), true);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return ended; }));
        QVERIFY(changed);
        host.reset();
        // No text may have been posted while the script is held; otherwise the later post would
        // not prove that the fix went on after the dialog.
        QVERIFY(service.requestsTo("POST", doc + "/contradictions/c1/fixed").isEmpty());
        file_tree::write(marker, "go");
        // The audit is the last request of the chain, so once it has arrived the post of the fixed
        // text is recorded too and first() below has an element.
        QVERIFY(spinUntil(
            [&] { return !service.requestsTo("POST", "/api/projects/p1/document-versions/8/audit").isEmpty(); },
            60000));
        const QJsonObject posted
            = QJsonDocument::fromJson(service.requestsTo("POST", doc + "/contradictions/c1/fixed").first().body)
                  .object();
        // The newline printed by the script is trimmed from the content, and the base version
        // handed out as the string "3" comes back as the number 3.
        QCOMPARE(posted, (QJsonObject{{"content", "# Исправлено"}, {"error", ""}, {"base_version", 3}}));
        RequestPath::setEndpointOverride(std::nullopt);
    }
};

QTEST_MAIN(TestContradictionFix)
#include "tst_contradiction_fix.moc"
