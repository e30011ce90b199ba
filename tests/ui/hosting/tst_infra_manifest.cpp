// test-kind: widget
// The deploy manifest card of the "Инфраструктура" tab, opened through the
// tab registry over the loopback stand-in: the manifest shown as JSON (its
// first lines), the editor, text that is no JSON object refused before
// anything is sent, and a save that re-reads the components, then the
// domains; the tab changing under the open editor keeps the typed text.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/hosting/infra_manifest.h"
#include "services/hosting/infra_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

const QString base = QStringLiteral("/api/projects/p1");

// Builds the record around the manifest. An undefined value leaves the key out, which is how the
// "absent" row of card_data differs from the "null" row, where the key is there and holds null.
QJsonObject deployWith(const QJsonValue &manifest)
{
    QJsonObject d{{"exists", true}, {"source_doc", "doc-7"}};
    if (!manifest.isUndefined())
        d.insert("manifest", manifest);
    return d;
}

// Its indented text takes nine lines: the outer braces, the two brackets of the array, the two
// braces of its object, name, port and data_gb. card() relies on that number, so a change here
// changes the rows that expect 9.
const QJsonObject sample{{"data_gb", 0}, {"components", QJsonArray{QJsonObject{{"name", "web"}, {"port", 3000}}}}};

} // namespace

class TestInfraManifest : public QObject
{
    Q_OBJECT
private:
    // Made in init and dropped in cleanup, which Qt Test runs around each data row too, so
    // recorded requests do not carry over from one row to the next.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Returns the tab once its state is loaded, or null when the wait runs out. QVERIFY returns
    // without a value and so cannot stand in this function; the callers check the page instead.
    // Answers the loading needs must be registered before the call.
    std::unique_ptr<QWidget> openDev(const QJsonObject &membership = {{"permission", "edit"}})
    {
        awaitTask(AppSettings::instance()->setInfraSection("dev"));
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        context.membership = membership;
        // Created without a parent, so the unique_ptr is the owner. The page dies at the end of
        // the test function, also after a failed check, and so before cleanup takes the service
        // away.
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Infra, context, nullptr));
        page->resize(900, 1400);
        page->show();
        auto *screen = qobject_cast<InfraScreen *>(page.get());
        if (!spinUntil([screen] { return screen->state()->loaded(); }))
            return nullptr;
        // Handles what the loading left in the event queue: shown() and editButton() read
        // visibility at once and do not wait themselves.
        QCoreApplication::processEvents();
        return page;
    }
    static InfraScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<InfraScreen *>(page.get());
    }
    static QWidget *card(const std::unique_ptr<QWidget> &page)
    {
        return page->findChild<QWidget *>("infra.card.manifest");
    }
    // A missing label, a hidden one and one without text all give an empty string, so a test can
    // compare the result without looking for the widget first. Visibility is asked relative to the
    // card, not to the screen.
    static QString shown(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        auto *l = card(page)->findChild<QLabel *>(name);
        return l && l->isVisibleTo(card(page)) ? l->text() : QString();
    }
    // Null stands for both a missing and a hidden button; card() turns that into the bool it
    // compares with the edit column.
    static QPushButton *editButton(const std::unique_ptr<QWidget> &page)
    {
        auto *b = card(page)->findChild<QPushButton *>("infra.manifest.edit");
        return b && b->isVisibleTo(card(page)) ? b : nullptr;
    }
    // Needs the edit button to be shown, since the click goes straight to the result of
    // editButton. The field belongs to the dialog, so the pointer is good only while that dialog
    // lives; notAnObject fetches a new one for its second opening.
    QPlainTextEdit *openEditor(const std::unique_ptr<QWidget> &page)
    {
        editButton(page)->click();
        QDialog *dialog = openDialog("manifest");
        return dialog ? dialog->findChild<QPlainTextEdit *>("manifest.text") : nullptr;
    }

private Q_SLOTS:
    // Qt's test mode sends the standard locations to separate test directories, away from the
    // user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        ProjectTabRegistry::clearForTests();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        HostingArea::install();
        // Empty lists for the two reads that surround the deploy record, so that a test has to
        // supply only /deploy; rereadFails replaces the first of them.
        _service->answer("GET", base + "/components", 200, QJsonObject{{"components", QJsonArray{}}});
        _service->answer("GET", base + "/domains", 200, QJsonObject{{"items", QJsonArray{}}});
    }
    // The override goes before the service it points at, and the temporary settings go last, after
    // the resets have run.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        TestResets::resetAll();
        _settings.reset();
    }

    // Fixes the format the other tests compare with: two spaces a level and no line break at the
    // end, where Qt's own indented output uses four spaces and ends with one. An empty object
    // takes two lines, hence the 2 in the "empty object" row.
    void jsonText()
    {
        QCOMPARE(InfraManifest::text(QJsonObject{{"a", QJsonObject{{"b", QJsonArray{1}}}}}),
                 QStringLiteral("{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}"));
        QCOMPARE(InfraManifest::text(QJsonObject{}), QStringLiteral("{\n}"));
    }

    void card_data()
    {
        QTest::addColumn<QJsonValue>("manifest");
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<bool>("none");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<int>("lines");
        const QJsonObject editor{{"permission", "edit"}};
        QJsonObject wide;
        // The keys run from k00 to k19, and the zero padding keeps their sorted order numeric. In
        // full the text would be 22 lines, twenty members and two braces, so the card has to cut
        // it to the expected 14.
        for (int i = 0; i < 20; ++i)
            wide.insert(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')), i);
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << editor << true << false << 0;
        // Null and an array count as no manifest, just like a missing key: the card says there is
        // none and offers no editing, even to an editor.
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << editor << true << false << 0;
        QTest::newRow("an array") << QJsonValue(QJsonArray{1}) << editor << true << false << 0;
        QTest::newRow("editor") << QJsonValue(sample) << editor << false << true << 9;
        QTest::newRow("reader") << QJsonValue(sample) << QJsonObject{{"permission", "view"}} << false << false << 9;
        QTest::newRow("empty object") << QJsonValue(QJsonObject{}) << editor << false << true << 2;
        QTest::newRow("long") << QJsonValue(wide) << editor << false << true << 14;
    }
    void card()
    {
        QFETCH(QJsonValue, manifest);
        QFETCH(QJsonObject, membership);
        QFETCH(bool, none);
        QFETCH(bool, edit);
        QFETCH(int, lines);
        _service->answer("GET", base + "/deploy", 200, deployWith(manifest));
        auto page = openDev(membership);
        QVERIFY(page);
        QCOMPARE(shown(page, "infra.card.manifest.title"), QStringLiteral("Манифест выкладки"));
        QCOMPARE(shown(page, "infra.card.manifest.subtitle"),
                 QStringLiteral("Всё вышеперечисленное — его поля. Правка руками нужна редко: например, чтобы включить "
                                "том данных (`data_gb`)."));
        QCOMPARE(!shown(page, "infra.manifest.none").isEmpty(), none);
        QCOMPARE(bool(editButton(page)), edit);
        const QString json = shown(page, "infra.manifest.json");
        // Splitting an empty string still gives one element, so the empty text is counted as 0 by
        // hand; otherwise the rows without a manifest would report one line.
        QCOMPARE(json.isEmpty() ? 0 : int(json.split('\n').size()), lines);
        // The line count picks the row here: 14 belongs to the cut text alone, 9 to the two rows
        // that show the sample in full.
        if (lines == 14)
            QVERIFY(json.endsWith(QStringLiteral("…")));
        if (lines == 9)
            QCOMPARE(json, InfraManifest::text(sample));
    }

    // Text that is not a JSON object is refused before anything is sent;
    // the next opening starts from the stored manifest again.
    void notAnObject_data()
    {
        QTest::addColumn<QString>("text");
        // Four of the rows are valid JSON of another type and one, the lone brace, does not parse;
        // both kinds must end in the same refusal.
        QTest::newRow("array") << "[1]";
        QTest::newRow("null") << "null";
        QTest::newRow("cut") << "{";
        QTest::newRow("number") << "5";
        QTest::newRow("string") << "\"x\"";
    }
    void notAnObject()
    {
        QFETCH(QString, text);
        _service->answer("GET", base + "/deploy", 200, deployWith(sample));
        auto page = openDev();
        QVERIFY(page);
        QPlainTextEdit *field = openEditor(page);
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), InfraManifest::text(sample));
        field->setPlainText(text);
        QVERIFY(answerDialog("manifest", "manifest.save"));
        InfraScreen *screen = screenOf(page);
        QVERIFY(spinUntil([&] { return screen->state()->error().startsWith(QStringLiteral("Это не JSON: ")); }));
        // The message must be longer than its prefix, so a reason has to follow it.
        QVERIFY(screen->state()->error().size() > QStringLiteral("Это не JSON: ").size());
        QCOMPARE(_service->requestsTo("PUT", base + "/deploy").size(), 0);
        QVERIFY(!screen->state()->busy("manifest"));
        field = openEditor(page);
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), InfraManifest::text(sample));
        QVERIFY(answerDialog("manifest", "manifest.cancel"));
        QVERIFY(spinUntil([] { return !openDialog("manifest", 0); }));
        // Counted again after the cancel, so that closing the second editor is covered as well as
        // the refused save.
        QCOMPARE(_service->requestsTo("PUT", base + "/deploy").size(), 0);
    }

    // The typed text survives the tab redrawing under the editor; the save
    // sends it with the record's reference, takes the answer and reads the
    // components, then the domains.
    void save()
    {
        _service->answer("GET", base + "/deploy", 200, deployWith(sample));
        const QJsonObject saved{{"data_gb", 5}};
        _service->answer("PUT", base + "/deploy", 200, deployWith(saved));
        auto page = openDev();
        QVERIFY(page);
        InfraScreen *screen = screenOf(page);
        QPlainTextEdit *field = openEditor(page);
        QVERIFY(field);
        field->setPlainText(QStringLiteral("{\"data_gb\": 5}"));
        // Stands for a redraw of the tab while the editor is open. The same field pointer is read
        // afterwards, so the dialog has to outlive the signal and keep its text.
        Q_EMIT screen->state()->changed();
        QCOMPARE(field->toPlainText(), QStringLiteral("{\"data_gb\": 5}"));
        // Drops the requests of the loading, so the order compared below holds only what the save
        // caused.
        _service->clearRequests();
        QVERIFY(answerDialog("manifest", "manifest.save"));
        QVERIFY(spinUntil([&] { return screen->state()->note() == QStringLiteral("Манифест сохранён"); }));
        const auto requests = _service->requests();
        QStringList order;
        for (const RecordedRequest &r : requests)
            order << QString::fromLatin1(r.method) + " " + r.path.mid(base.size());
        // GET /deploy is not in the list, so the new text on the card does not come from reading
        // the record again.
        QCOMPARE(order, (QStringList{"PUT /deploy", "GET /components", "GET /domains"}));
        const QJsonObject body = requests.first().json().toObject();
        QCOMPARE(body.value("manifest").toObject(), saved);
        // The reference is not part of the typed text; it has to be carried over from the record
        // that was loaded.
        QCOMPARE(body.value("source_doc").toString(), QStringLiteral("doc-7"));
        QCOMPARE(shown(page, "infra.manifest.json"), InfraManifest::text(saved));
    }

    // The server's detail reaches the state's error, while the card goes on showing the stored
    // manifest. The single components request is the one from the loading, which shows that a
    // refused save starts no second read.
    void refusedSaveKeepsTheRecord()
    {
        _service->answer("GET", base + "/deploy", 200, deployWith(sample));
        _service->answer("PUT", base + "/deploy", 422, QJsonObject{{"detail", "data_gb: не больше 100"}});
        auto page = openDev();
        QVERIFY(page);
        InfraScreen *screen = screenOf(page);
        QPlainTextEdit *field = openEditor(page);
        QVERIFY(field);
        field->setPlainText(QStringLiteral("{\"data_gb\": 500}"));
        QVERIFY(answerDialog("manifest", "manifest.save"));
        QVERIFY(spinUntil([&] { return screen->state()->error().contains("не больше 100"); }));
        QCOMPARE(screen->state()->note(), QString());
        QCOMPARE(shown(page, "infra.manifest.json"), InfraManifest::text(sample));
        QCOMPARE(_service->requestsTo("GET", base + "/components").size(), 1);
    }

    // The save went through but the components could not be read: the card
    // shows the saved manifest, the domains are not read, no note.
    void rereadFails()
    {
        _service->answer("GET", base + "/deploy", 200, deployWith(sample));
        _service->answer("PUT", base + "/deploy", 200, deployWith(QJsonObject{{"data_gb", 1}}));
        auto page = openDev();
        QVERIFY(page);
        // Replaced only now, because the loading reads the components too and has to get its 200
        // first.
        _service->answer("GET", base + "/components", 500, QJsonObject{{"detail", "сбой"}});
        _service->clearRequests();
        QPlainTextEdit *field = openEditor(page);
        QVERIFY(field);
        field->setPlainText(QStringLiteral("{\"data_gb\": 1}"));
        QVERIFY(answerDialog("manifest", "manifest.save"));
        InfraScreen *screen = screenOf(page);
        QVERIFY(spinUntil([&] { return !screen->state()->error().isEmpty(); }, 20000));
        QCOMPARE(screen->state()->note(), QString());
        QCOMPARE(shown(page, "infra.manifest.json"), InfraManifest::text(QJsonObject{{"data_gb", 1}}));
        QCOMPARE(_service->requestsTo("GET", base + "/domains").size(), 0);
    }

    // Five megabytes of JSON: the card shows its first lines, the save sends it whole.
    void bigManifest()
    {
        // 5000 keys of 1000 characters each. The editor's text is saved as it opened, so the
        // comparison at the end covers the way from record to text and back; it compares objects,
        // so key order and spacing play no part.
        QJsonObject big;
        const QString filler(1000, QLatin1Char('x'));
        for (int i = 0; i < 5000; ++i)
            big.insert(QStringLiteral("key%1").arg(i), filler);
        _service->answer("GET", base + "/deploy", 200, deployWith(big));
        _service->answer("PUT", base + "/deploy", 200, deployWith(big));
        auto page = openDev();
        QVERIFY(page);
        QCOMPARE(shown(page, "infra.manifest.json").split('\n').size(), 14);
        QVERIFY(openEditor(page));
        QVERIFY(answerDialog("manifest", "manifest.save"));
        QVERIFY(
            spinUntil([&] { return screenOf(page)->state()->note() == QStringLiteral("Манифест сохранён"); }, 30000));
        QCOMPARE(_service->requestsTo("PUT", base + "/deploy").first().json().toObject().value("manifest").toObject(),
                 big);
    }
};

// The moc file included below supplies the meta-object code for a Q_OBJECT class declared in a
// source file; without it the test would not link.
QTEST_MAIN(TestInfraManifest)
#include "tst_infra_manifest.moc"
