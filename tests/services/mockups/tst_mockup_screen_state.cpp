// The prototype tab's state against the loopback stand-in of the service:
// which versions a component shows, the default component, a version shown
// from elsewhere, a reload that keeps the selection, the viewer's pointer
// and presentation events, a switch of project, a late answer of an older
// selection, the review flows with scripted answers to their questions,
// the build card's engine and marks, builds of several components by a
// scripted agent, the reference screenshot, and the export's names, start
// folder and HTML file.
#include "../agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "services/api/request_path.h"
#include "services/mockup_server/mockup_server.h"
#include "services/mockups/mockup_links_state.h"
#include "services/mockups/mockup_screen_state.h"
#include "support/await.h"
#include "support/raw_http.h"
#include "support/stand_in_service.h"
#include "support/viewer_entry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

#include <ctime>

namespace {

// One row of the service's version list. The title is a Cyrillic letter followed by the id, so
// version "a" is titled "Тa", which htmlExport expects in the file name. Each row claims two
// screens, the number that list() puts into the detail.
QJsonObject version(const QString &id, int n, const QString &component, const QString &status = "draft",
                    const QString &format = "blocks", int openPins = 0)
{
    return QJsonObject{{"id", id},     {"version", n},     {"title", "Т" + id},     {"status", status},
                       {"screens", 2}, {"format", format}, {"open_pins", openPins}, {"component_id", component}};
}

// One entry of the component list. The keys latest and approved are left out unless asked for,
// because their absence is a case of its own: entry("c1") has no prototype, while entry("c1",
// "draft", true) has the draft l-c1 and the approved a-c1 of version 3. nextStep and chips rely on
// those ids and that number.
QJsonObject entry(const QString &id, const QString &latest = {}, bool approved = false)
{
    QJsonObject e{{"component", QJsonObject{{"id", id}, {"name", "Компонент " + id}}}};
    if (!latest.isEmpty())
        e.insert("latest", QJsonObject{{"id", "l-" + id}, {"status", latest}});
    if (approved)
        e.insert("approved", QJsonObject{{"id", "a-" + id}, {"version", 3}});
    return e;
}

// Screens count from 1, so the first is s1; the tests expect it as the open screen whenever a
// version is opened.
QJsonObject document(int screens)
{
    QJsonArray list;
    for (int i = 1; i <= screens; ++i)
        list.append(QJsonObject{{"id", QString("s%1").arg(i)},
                                {"title", QString("Экран %1").arg(i)},
                                {"platform", "web"},
                                {"root", QJsonObject{{"id", QString("root-%1").arg(i)}, {"type", "page"}}}});
    return QJsonObject{{"title", "Док"}, {"screens", list}};
}

// The role is written only for a customer; otherwise func keeps the default of Project, which the
// tests treat as the team.
Project project(const QString &id = "p1", bool client = false)
{
    Project p;
    p.id = id;
    p.slug = "shop";
    p.name = "Магазин";
    if (client)
        p.func = "client";
    return p;
}

// The value is taken by copy so that it lives in the coroutine's frame. A reference to the
// temporary handed in by the prompt could dangle once the caller's expression is over.
QCoro::Task<QString> answered(QString value)
{
    co_return value;
}

QCoro::Task<std::optional<QString>> noted(std::optional<QString> value)
{
    co_return value;
}

} // namespace

class TestMockupScreenState : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    std::unique_ptr<StandInService> _service;
    // Full records by version id, looked up by the handler in init() at the time of the request,
    // so a test may add or change one at any point before the version is fetched.
    QHash<QString, QJsonObject> _details;
    QList<MockupQuestion> _asked;
    // Replies by question name. A question with no entry gets a default QString, which the state
    // takes as cancelled: makeDesignHandsOver first runs without an entry and nothing is handed
    // over.
    QHash<QString, QString> _answers;
    QList<MockupNoteQuestion> _notes;
    // No value stands for a dismissed note dialog, which differs from a reply that holds a blank
    // text.
    std::optional<QString> _noteAnswer;

    // Sets the project's version list and gives ids not met before a detail with two screens and
    // no notes. A record already in _details is kept, so a test that needs its own detail inserts
    // it before calling this, as noteRights does. Replacing the list leaves the details of dropped
    // versions in place.
    void list(const QJsonArray &versions, const QString &projectId = "p1")
    {
        _service->answer("GET", "/api/projects/" + projectId + "/mockups", 200, QJsonObject{{"items", versions}});
        for (const QJsonValue &v : versions) {
            QJsonObject d = v.toObject();
            if (!_details.contains(d.value("id").toString())) {
                d.insert("document", document(2));
                d.insert("pins", QJsonArray{});
                _details.insert(d.value("id").toString(), d);
            }
        }
    }
    // Answers for p1 alone; projectSwitch registers the list of p2 by itself.
    void components(const QJsonArray &entries)
    {
        _service->answer("GET", "/api/projects/p1/dev-components/mockups", 200, QJsonObject{{"items", entries}});
    }
    // Builds the state for user u1, who in noteRights is the author of one note, and hooks up both
    // prompts. Nothing is loaded here: a test awaits load() or loadComponents() once its answers
    // are registered.
    std::unique_ptr<MockupScreenState> state(const Project &p = project())
    {
        auto s = std::make_unique<MockupScreenState>(p, "u1", true);
        s->prompts.ask = [this](MockupQuestion q) {
            _asked << q;
            return answered(_answers.value(q.name));
        };
        s->prompts.note = [this](MockupNoteQuestion q) {
            _notes << q;
            return noted(_noteAnswer);
        };
        return s;
    }
    static QStringList ids(const QList<Mockup> &versions)
    {
        QStringList out;
        for (const Mockup &m : versions)
            out << m.id;
        return out;
    }
    // Counts what the service received, so a test can tell that a step sent nothing, not merely
    // that it had no visible effect.
    int count(const QByteArray &method, const QString &path) const
    {
        return int(_service->requestsTo(method, path).size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The expected texts in when_data are in local time, so the zone is fixed at UTC+3.
        // tzset() makes the C library read the changed variable.
        qputenv("TZ", "Europe/Moscow");
        tzset();
    }

    void init()
    {
        f.setUp();
        _details.clear();
        _asked.clear();
        _answers.clear();
        _notes.clear();
        _noteAnswer.reset();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Serves the details and HTML of versions for whichever project asks. Tests also register
        // exact paths below this prefix and count on getting those answers in place of this one,
        // as staleSelectDropped does for version a.
        _service->handle("GET", "/api/projects/*", [this](const RecordedRequest &r) {
            // The path begins with a slash, so part 0 is empty. In /api/projects/p1/mockups/a/html
            // part 4 is "mockups", part 5 is "a" and part 6 is "html", seven parts in all.
            const QStringList parts = r.path.split('/');
            // /api/projects/<p>/mockups/<id>[/html]
            if (parts.size() >= 6 && parts.at(4) == "mockups" && _details.contains(parts.at(5))) {
                if (parts.size() == 7 && parts.at(6) == "html")
                    return StandInAnswer::bytes(200, "<html><body>v</body></html>", "text/html");
                return StandInAnswer::json(200, _details.value(parts.at(5)));
            }
            return StandInAnswer::json(404, QJsonObject{{"detail", "Not Found"}});
        });
        // Empty lists give load() a valid answer for p1 even in a test that registers nothing of
        // its own. A later call replaces them.
        components({});
        list({});
    }

    void cleanup()
    {
        MockupServer::resetForTests();
        RequestPath::setEndpointOverride(std::nullopt);
        MockupService::resetForTests();
        _service.reset();
        f.tearDown();
    }

    // Which versions a component shows and which bucket is offered.
    void buckets_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<bool>("client");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<bool>("legacy");
        const QJsonArray versions{version("a", 1, "c1"), version("b", 2, ""), version("d", 3, "c2")};
        QTest::newRow("no components") << QJsonArray{} << false << "" << QStringList{"a", "b", "d"} << false;
        // With a single component, the version b that has none is shown next to that component's
        // own, and no separate bucket is offered. Version d belongs to c2, which is not in the
        // list, so it stays out.
        QTest::newRow("one component with component-less versions")
            << QJsonArray{entry("c1", "draft")} << false << "c1" << QStringList{"a", "b"} << false;
        // c1 already has an approved version, so the default moves on to c2, the first one
        // without. With two components b is no longer mixed in; it is reached through the bucket.
        QTest::newRow("two components: first without approval")
            << QJsonArray{entry("c1", "draft", true), entry("c2", "draft")} << false << "c2" << QStringList{"d"}
            << true;
        // When no component is left without an approval, the choice falls back to the first in the
        // list.
        QTest::newRow("all approved: the first")
            << QJsonArray{entry("c1", "", true), entry("c2", "", true)} << false << "c1" << QStringList{"a"} << true;
        // For a customer all versions are shown together although entries exist, because the
        // component list is not even requested; the count of 0 in buckets() checks that.
        QTest::newRow("a customer gets no components")
            << QJsonArray{entry("c1", "draft"), entry("c2")} << true << "" << QStringList{"a", "b", "d"} << false;
    }
    void buckets()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(bool, client);
        QFETCH(QString, chosen);
        QFETCH(QStringList, visible);
        QFETCH(bool, legacy);
        list({version("a", 1, "c1"), version("b", 2, ""), version("d", 3, "c2")});
        components(entries);
        auto s = state(project("p1", client));
        awaitTask(s->load());
        QCOMPARE(s->componentId(), chosen);
        QCOMPARE(ids(s->visibleVersions()), visible);
        QCOMPARE(s->hasLegacy(), legacy);
        // Loading selects the first visible version, whichever component was chosen.
        QCOMPARE(s->selectedId(), visible.first());
        QCOMPARE(count("GET", "/api/projects/p1/dev-components/mockups"), client ? 0 : 1);
        if (legacy) {
            // In both rows with a bucket b is the one version without a component, so the bucket
            // shows and selects exactly that.
            awaitTask(s->selectNoComponent());
            QVERIFY(s->legacy());
            QCOMPARE(ids(s->visibleVersions()), QStringList{"b"});
            QCOMPARE(s->selectedId(), QString("b"));
            // The bucket stays over a reload.
            awaitTask(s->load());
            QVERIFY(s->legacy());
            QCOMPARE(s->componentId(), QString());
        }
    }

    // showMockup of another component's version switches to it, selects
    // and opens it: an html version in the browser through the viewer, a
    // component-less one in the bucket.
    void showMockupSwitches()
    {
        // Version h has the format html and the other two are blocks. The format decides whether
        // showMockup opens the browser or the pane inside the tab.
        list({version("a", 1, "c1"), version("h", 2, "c2", "shared", "html"), version("b", 3, "")});
        components({entry("c1", "draft"), entry("c2", "shared")});
        auto s = state();
        QSignalSpy pages(s.get(), &MockupScreenState::openPage);
        awaitTask(s->load());
        QCOMPARE(s->componentId(), QString("c1"));
        awaitTask(s->showMockup("h"));
        QCOMPARE(s->componentId(), QString("c2"));
        QCOMPARE(s->selectedId(), QString("h"));
        QCOMPARE(pages.size(), 1);
        // The browser gets a one-time entry of the viewer, never its token.
        const QString opened = pages.first().first().toUrl().toString();
        // The port is asked from the running server, since it is not known beforehand.
        QVERIFY2(opened.startsWith(QStringLiteral("http://127.0.0.1:%1/enter/").arg(MockupServer::instance()->port())),
                 qPrintable(opened));
        QCOMPARE(s->viewerId(), QString("h"));
        QCOMPARE(MockupServer::instance()->session()->role, QString("team"));

        awaitTask(s->showMockup("b"));
        QVERIFY(s->legacy());
        QCOMPARE(s->selectedId(), QString("b"));
        // A blocks version opens inside the tab: the view pane with the first screen of its
        // document.
        QCOMPARE(s->pane(), QString("view"));
        QCOMPARE(s->screenId(), QString("s1"));
        // selectComponent of the selected one asks for nothing.
        const int before = int(_service->requests().size());
        awaitTask(s->selectComponent(""));
        QCOMPARE(int(_service->requests().size()), before);
    }

    // A reload keeps a visible selection, else takes the first, else clears.
    void reloadKeepsSelection()
    {
        list({version("a", 1, ""), version("b", 2, "")});
        auto s = state();
        awaitTask(s->load());
        QCOMPARE(s->selectedId(), QString("a"));
        awaitTask(s->tapVersion("b"));
        QCOMPARE(s->selectedId(), QString("b"));
        awaitTask(s->load());
        QCOMPARE(s->selectedId(), QString("b"));
        // The service's list changes first and the event then makes the state reload. The selected
        // b is gone from the answer, so the selection falls to a.
        list({version("a", 1, "")});
        awaitTask(s->onProjectEvent("mockup.updated", {}));
        QCOMPARE(s->selectedId(), QString("a"));
        list({});
        awaitTask(s->load());
        // An empty list clears the detail along with the id, so nothing of the removed version
        // stays on display.
        QVERIFY(!s->hasDetail());
        QCOMPARE(s->selectedId(), QString());
        QVERIFY(!s->shown());
    }

    // Pointer and presentation events reach the open viewer with their defaults.
    void viewerEvents()
    {
        list({version("h", 1, "", "draft", "html")});
        auto s = state();
        awaitTask(s->load());
        QSignalSpy pages(s.get(), &MockupScreenState::openPage);
        awaitTask(s->open(s->visibleVersions().first()));
        MockupServer *server = MockupServer::instance();
        QVERIFY(server->listening());
        QCOMPARE(pages.size(), 1);
        // The test plays the browser's part: it follows the one-time entry, then uses the location
        // and the cookie it got there for the event stream, which has to carry that cookie.
        const ViewerEntry entered = enterViewer(pages.first().first().toUrl().toString());
        RawClient stream(server->port());
        stream.send(rawRequest("GET", entered.location + "api/events", server->port(), {{"Cookie", entered.cookie}}));
        QCOMPARE(stream.read().status, 200);
        // The greeting is read before any event is sent. It shows that the stream is registered,
        // and it would otherwise be taken for the first event.
        QCOMPARE(stream.nextEvent(), QByteArray(": ok"));
        awaitTask(s->onProjectEvent("mockup.pointer", {}));
        // mid(6) cuts off the six characters "data: " and leaves the JSON. An event without
        // coordinates is passed on with both at 0.
        QCOMPARE(QJsonDocument::fromJson(stream.nextEvent().mid(6)).object(),
                 (QJsonObject{{"type", "pointer"}, {"x", 0}, {"y", 0}}));
        // Each coordinate falls back by itself: the text "oops" makes y 0, while the valid x of
        // 0.25 is kept.
        awaitTask(s->onProjectEvent("mockup.pointer", {{"x", 0.25}, {"y", "oops"}}));
        QCOMPARE(QJsonDocument::fromJson(stream.nextEvent().mid(6)).object(),
                 (QJsonObject{{"type", "pointer"}, {"x", 0.25}, {"y", 0}}));
        // The event names a screen but no mode, and the viewer is given "follow".
        awaitTask(s->onProjectEvent("mockup.present", {{"screen", "s2"}}));
        QCOMPARE(QJsonDocument::fromJson(stream.nextEvent().mid(6)).object(),
                 (QJsonObject{{"type", "present"}, {"screen", "s2"}, {"mode", "follow"}}));
    }

    // Another project clears selection and components and loads; the same project changes nothing.
    void projectSwitch()
    {
        list({version("a", 1, "c1")});
        components({entry("c1", "draft")});
        list({version("z", 1, "")}, "p2");
        _service->answer("GET", "/api/projects/p2/dev-components/mockups", 200, QJsonObject{{"items", QJsonArray{}}});
        auto s = state();
        awaitTask(s->load());
        QCOMPARE(s->selectedId(), QString("a"));
        // Emptied after the first load, so the count below holds requests caused by setProject()
        // and nothing else.
        _service->clearRequests();
        s->setProject(project("p1"));
        QCOMPARE(s->selectedId(), QString("a"));
        QCOMPARE(int(_service->requests().size()), 0);
        // setProject() is not awaited. The checks right after it see the state before the event
        // loop turns, when the old project's data has to be gone already; the load of p2 ends
        // later, hence the retrying comparison.
        s->setProject(project("p2"));
        QCOMPARE(s->componentId(), QString());
        QVERIFY(s->components().isEmpty());
        QVERIFY(!s->hasDetail());
        QTRY_COMPARE(s->selectedId(), QString("z"));
    }

    // An answer of an older selection that arrives last is dropped.
    void staleSelectDropped()
    {
        list({version("a", 1, ""), version("b", 2, "")});
        auto s = state();
        awaitTask(s->load());
        QJsonObject slow = _details.value("a");
        slow.insert("title", "старый ответ");
        // Registered after load(), so the first selection is quick and the next fetch of a takes
        // 800 ms.
        _service->answer("GET", "/api/projects/p1/mockups/a", StandInAnswer::json(200, slow, 800));
        // The task is kept and not awaited, so that a second selection can start while it is still
        // on its way.
        auto first = s->select("a");
        // Waits until the service has received the request for a. If b were chosen sooner, the
        // test would not show that a request already under way is dropped.
        QVERIFY(_service->waitForRequests(int(_service->requests().size()) + 1));
        awaitTask(s->select("b"));
        QCOMPARE(s->selectedId(), QString("b"));
        awaitTask(std::move(first));
        // The slow answer has arrived by now and carries another title. The selection and the
        // detail must still be those of b, with one dropped answer counted.
        QCOMPARE(s->selectedId(), QString("b"));
        QCOMPARE(s->detailId(), QString("b"));
        QCOMPARE(s->selectsDropped(), 1);
    }

    // Reopening opens the copy in the editor; deleting the selected version
    // returns to the description; a refused request leaves the state as it was.
    void reopenAndDelete()
    {
        QJsonObject copy = version("r", 5, "c1");
        copy.insert("document", document(2));
        // The copy is known to the detail handler from the start but enters the version list
        // further down, just as a version made by the reopen request would.
        _details.insert("r", copy);
        list({version("a", 4, "c1", "approved"), version("b", 3, "c1")});
        components({entry("c1", "draft", true)});
        _service->answer("POST", "/api/projects/p1/mockups/a/reopen", 200, QJsonObject{{"id", "r"}, {"version", 5}});
        _service->answer("DELETE", "/api/projects/p1/mockups/b", 500, QJsonObject{{"detail", "Нельзя удалить"}});
        _answers.insert("prototype-reopen", "confirm");
        _answers.insert("prototype-delete", "confirm");
        auto s = state();
        QSignalSpy messages(s.get(), &MockupScreenState::message);
        awaitTask(s->load());
        // A copy of the list as first loaded: index 0 is a and index 1 is b. It stays valid when
        // later reloads replace the service's own list.
        const QList<Mockup> all = s->service().prototypes();
        // The list with r is set before reopen(), because the reload that follows the request has
        // to find the new version there.
        list({version("r", 5, "c1"), version("a", 4, "c1", "approved"), version("b", 3, "c1")});
        awaitTask(s->reopen(all.at(0)));
        QCOMPARE(s->selectedId(), QString("r"));
        QCOMPARE(s->pane(), QString("edit"));
        QCOMPARE(s->screenId(), QString("s1"));
        QVERIFY(!s->busy());
        QCOMPARE(messages.last().first().toString(), QString("Версия 5 — копия утверждённой, можно править"));

        // b is selected first, since the return to the description applies to the deletion of the
        // selected version. The first attempt meets the 500 and must leave b selected.
        awaitTask(s->tapVersion("b"));
        awaitTask(s->deleteVersion(all.at(1)));
        QCOMPARE(messages.last().first().toString(), QString("Нельзя удалить"));
        QCOMPARE(s->selectedId(), QString("b"));
        _service->answer("DELETE", "/api/projects/p1/mockups/b", 200, QJsonObject{});
        list({version("r", 5, "c1"), version("a", 4, "c1", "approved")});
        // The pane is moved to "view" so that its change to "info" after the deletion can be seen.
        s->setPane("view");
        awaitTask(s->deleteVersion(all.at(1)));
        QCOMPARE(messages.last().first().toString(), QString("Версия удалена"));
        QCOMPARE(s->selectedId(), QString());
        QCOMPARE(s->pane(), QString("info"));
        QCOMPARE(_asked.last().text, QString("Версия и её замечания пропадут. Отменить будет нельзя."));
    }

    // A build asked for while the component builds says so and starts nothing more.
    void buildWhileBuilding()
    {
        components({entry("c1")});
        // The answer is held back for 300 ms, which keeps the first build running while the second
        // is asked for.
        _service->answer("GET", "/api/projects/p1/mockups/task", StandInAnswer::json(200, QJsonObject{}, 300));
        auto s = state();
        awaitTask(s->loadComponents());
        QSignalSpy messages(s.get(), &MockupScreenState::message);
        // Started on the service itself and not awaited: building() has to be true at once, before
        // the event loop has turned.
        auto first = s->service().build(project(), "c1");
        QVERIFY(s->building());
        awaitTask(s->build());
        QCOMPARE(messages.last().first().toString(), QString("Сборка этого прототипа уже идёт — дождитесь её"));
        // The first build is followed to its end so that it does not run on into cleanup(), which
        // takes the service away.
        awaitTask(std::move(first), 60000);
    }

    // The texts of the confirmations.
    void questions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("openPins");
        QTest::addColumn<bool>("client");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ending");
        QTest::newRow("share without notes") << "prototype-share"
                                             << "draft" << 0 << false << "Показать прототип заказчику?"
                                             << "на сайте stand.example под своим аккаунтом.";
        // The status "shared" changes the title to asking once more, and the two open notes add a
        // closing paragraph with their number.
        QTest::newRow("share again with notes") << "prototype-share"
                                                << "shared" << 2 << false << "Показать заказчику ещё раз?"
                                                << "\n\nНезакрытых замечаний: 2.";
        QTest::newRow("delete without notes") << "prototype-delete"
                                              << "draft" << 0 << false << "Удалить версию 4?"
                                              << "Версия и её замечания пропадут. Отменить будет нельзя.";
        // The count of open notes goes into the sentence itself, where the row before has a
        // wording without a number.
        QTest::newRow("delete with notes") << "prototype-delete"
                                           << "draft" << 3 << false << "Удалить версию 4?"
                                           << "Вместе с версией пропадут замечания к ней (3). Отменить будет нельзя.";
        // The same question has two wordings: a customer approves and is pointed to notes as the
        // alternative, the team fixes the prototype as the base of the real interface.
        QTest::newRow("customer approves") << "prototype-approve"
                                           << "shared" << 0 << true << "Утвердить прототип?"
                                           << "оставьте замечания на экранах вместо утверждения.";
        QTest::newRow("team fixes") << "prototype-approve"
                                    << "draft" << 0 << false << "Зафиксировать прототип?"
                                    << "По этому прототипу потом строится настоящий интерфейс.";
    }
    void questions()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(int, openPins);
        QFETCH(bool, client);
        QFETCH(QString, title);
        QFETCH(QString, ending);
        // The share text names the customer's site by the host of this address, "stand.example",
        // without the port or the path.
        awaitTask(f.settings->settings()->setServerUrl("https://stand.example:8443/app"));
        Mockup v = Mockup::fromJson(version("m", 4, "c1", status, "blocks", openPins));
        const MockupQuestion q = MockupScreenState::question(name, v, client);
        QCOMPARE(q.title, title);
        QVERIFY2(q.text.endsWith(ending), qPrintable(q.text));
        // Every question but the deletion names the version in its text; the deletion has it in
        // the title.
        QVERIFY(q.text.contains("Версия 4") || name == "prototype-delete");
    }

    // While a version of a component is approved, another approval of that component sends nothing.
    void secondApprovalSendsNothing()
    {
        list({version("a", 1, "c1"), version("b", 2, "c1"), version("x", 3, "c2")});
        components({entry("c1", "draft"), entry("c2", "draft")});
        auto s = state();
        awaitTask(s->load());
        // The 400 ms delay leaves the first approval in progress while the checks below run.
        _service->answer("POST", "/api/projects/p1/mockups/a/approve",
                         StandInAnswer::json(200, QJsonObject{{"id", "a"}}, 400));
        _answers.insert("prototype-approve", "confirm");
        const QList<Mockup> all = s->service().prototypes();
        auto first = s->approve(all.at(0));
        // Being busy is a matter of the component: a and b share c1, so both are blocked, while x
        // in c2 is free. approvingThis() narrows it down to the version actually being approved.
        QVERIFY(s->prototypeBusy(all.at(1)));
        QVERIFY(s->approvingThis(all.at(0)));
        QVERIFY(!s->approvingThis(all.at(1)));
        QVERIFY(!s->prototypeBusy(all.at(2)));
        const bool second
            = awaitTask(s->action([] { return []() -> QCoro::Task<void> { co_return; }(); }, "не должно", all.at(1)));
        QVERIFY(!second);
        QSignalSpy messages(s.get(), &MockupScreenState::message);
        awaitTask(std::move(first));
        QCOMPARE(count("POST", "/api/projects/p1/mockups/a/approve"), 1);
        // The refused attempt left no trace at the service, and once the first approval has ended
        // the component is free again.
        QCOMPARE(count("POST", "/api/projects/p1/mockups/b/approve"), 0);
        QCOMPARE(messages.last().first().toString(), QString("Прототип утверждён и закреплён документом проекта"));
        QVERIFY(!s->prototypeBusy(all.at(1)));
    }

    // Who may write a note, and what a save sends.
    void noteRights_data()
    {
        QTest::addColumn<bool>("client");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("answer"); // "-" for a dismissed dialog
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("sent"); // "add", "edit", "delete" or ""
        // The note at t1 was written by u2. A customer may not change it, so the typed text is
        // discarded and nothing is sent; for the team the same note counts as their own to edit.
        QTest::newRow("another's note for a customer") << true << "t1"
                                                       << "переписал" << false << true << "";
        QTest::newRow("own note of a customer") << true << "t3"
                                                << "свой" << true << true << "edit";
        // A save that returns the text unchanged sends nothing.
        QTest::newRow("team: unchanged") << false << "t1"
                                         << "Кнопка мелкая" << true << true << "";
        // A blank text is not a deletion. Removing a note takes the explicit result used two rows
        // below.
        QTest::newRow("team: blank") << false << "t1"
                                     << "" << true << true << "";
        QTest::newRow("team: changed") << false << "t1"
                                       << "Кнопка крупнее" << true << true << "edit";
        QTest::newRow("team: delete") << false << "t1" << QString(MockupNoteQuestion::deleteResult()) << true << true
                                      << "delete";
        // The one note at t2 is rejected, so it is not offered for editing and the dialog starts a
        // new note.
        QTest::newRow("only rejected: a new note") << false << "t2"
                                                   << "Новое" << true << false << "add";
        QTest::newRow("dismissed") << false << "t9"
                                   << "-" << true << false << "";
    }
    void noteRights()
    {
        QFETCH(bool, client);
        QFETCH(QString, target);
        QFETCH(QString, answer);
        QFETCH(bool, mine);
        QFETCH(bool, existing);
        QFETCH(QString, sent);
        // This detail has to be in _details before list() runs, which would otherwise store one
        // without notes.
        QJsonObject d = version("a", 1, "", "shared");
        d.insert("document", document(2));
        // The list is irregular: one id is the number 7 and one item is a plain string. The number
        // has to end up in the path as /pins/7, and the string must not disturb the notes around
        // it.
        d.insert("pins",
                 QJsonArray{QJsonObject{{"id", "n1"},
                                        {"target", "t1"},
                                        {"text", "Кнопка мелкая"},
                                        {"author", "Ольга"},
                                        {"author_id", "u2"}},
                            QJsonObject{{"id", "n2"}, {"target", "t2"}, {"text", "Нет"}, {"status", "rejected"}},
                            QJsonObject{{"id", 7}, {"target", "t3"}, {"text", "мой"}, {"author_id", "u1"}},
                            QJsonValue("not a note")});
        _details.insert("a", d);
        list({version("a", 1, "", "shared")});
        _service->answer("POST", "/api/projects/p1/mockups/a/pins", 200, QJsonObject{{"id", "n9"}});
        // An edit may go out as PATCH or PUT. Both are answered, and the check at the end looks at
        // the path alone.
        _service->answer("PATCH", "/api/projects/p1/mockups/a/pins/*", 200, QJsonObject{});
        _service->answer("PUT", "/api/projects/p1/mockups/a/pins/*", 200, QJsonObject{});
        _service->answer("DELETE", "/api/projects/p1/mockups/a/pins/*", 200, QJsonObject{});
        auto s = state(project("p1", client));
        awaitTask(s->load());
        // The mark "-" leaves _noteAnswer without a value, which is how a dismissed dialog is
        // scripted.
        if (answer != "-")
            _noteAnswer = answer;
        // Forgets the requests of load(), so the writes gathered below come from pinAt() alone.
        _service->clearRequests();
        awaitTask(s->pinAt(target));
        QCOMPARE(_notes.size(), 1);
        QCOMPARE(_notes.first().mine, mine);
        QCOMPARE(_notes.first().existing, existing);
        QCOMPARE(_notes.first().title, existing ? QString("Замечание") : QString("Замечание к элементу"));
        QVERIFY(_notes.first().line.contains("экран s1"));
        QStringList writes;
        // Reads are left out, because a save may be followed by a reload, which does not matter
        // here.
        for (const RecordedRequest &r : _service->requests())
            if (r.method != "GET")
                writes << QString::fromLatin1(r.method) + " " + r.path;
        if (sent.isEmpty()) {
            QCOMPARE(writes, QStringList());
        } else if (sent == "add") {
            QCOMPARE(writes, QStringList{"POST /api/projects/p1/mockups/a/pins"});
            const QJsonObject body
                = _service->requestsTo("POST", "/api/projects/p1/mockups/a/pins").first().json().toObject();
            QCOMPARE(body.value("target").toString(), target);
            QCOMPARE(body.value("screen").toString(), QString("s1"));
            QCOMPARE(body.value("kind").toString(), QString("element"));
        } else if (sent == "delete") {
            QCOMPARE(writes, QStringList{"DELETE /api/projects/p1/mockups/a/pins/n1"});
        } else {
            // Exactly one write, addressed by the note's own id: t3 leads to note 7, t1 to n1.
            QCOMPARE(writes.size(), 1);
            QVERIFY2(writes.first().endsWith(target == "t3" ? "/pins/7" : "/pins/n1"), qPrintable(writes.first()));
        }
    }

    // Rebuild by notes asks only with new notes; "all" accepts them first;
    // a failed acceptance stops it; a build by notes never asks about materials.
    void rebuildByNotes_data()
    {
        QTest::addColumn<int>("openNotes");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("acceptStatus");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("accepts");
        QTest::addColumn<bool>("built");
        QTest::newRow("accepted notes only: at once") << 0 << "" << 200 << false << 0 << true;
        QTest::newRow("new notes, cancelled") << 2 << "" << 200 << true << 0 << false;
        QTest::newRow("only the accepted ones") << 2 << "accepted" << 200 << true << 0 << true;
        QTest::newRow("all of them") << 2 << "all" << 200 << true << 1 << true;
        QTest::newRow("acceptance fails") << 2 << "all" << 500 << true << 1 << false;
    }
    void rebuildByNotes()
    {
        QFETCH(int, openNotes);
        QFETCH(QString, answer);
        QFETCH(int, acceptStatus);
        QFETCH(bool, asked);
        QFETCH(int, accepts);
        QFETCH(bool, built);
        list({version("a", 1, "c1")});
        components({entry("c1", "draft")});
        // One body serves both outcomes: with status 200 the state goes on to build, with 500 it
        // reports the text in "detail", which the last check looks for.
        _service->answer("POST", "/api/projects/p1/mockups/a/pins/accept-new", acceptStatus,
                         QJsonObject{{"accepted", 2}, {"detail", "Не вышло"}});
        // 10 characters are far below the 200 at which fewMaterialsAsks stops asking. Had the
        // build by notes asked about materials too, a second name would appear in the list of
        // questions.
        _service->answer("GET", "/api/projects/p1/mockups/task", 200,
                         QJsonObject{{"prompt", "Собери"}, {"material_chars", 10}});
        // The row with the cancelled question has no usable reply here, and the state must then
        // neither accept notes nor build.
        _answers.insert("prototype-rebuild-notes", answer);
        auto s = state();
        QSignalSpy messages(s.get(), &MockupScreenState::message);
        awaitTask(s->load());
        awaitTask(s->rebuildByNotes(s->visibleVersions().first(), openNotes));
        QStringList names;
        for (const MockupQuestion &q : _asked)
            names << q.name;
        QCOMPARE(names, asked ? QStringList{"prototype-rebuild-notes"} : QStringList{});
        if (asked)
            QVERIFY(_asked.first().text.startsWith(QString("Неразобранных заметок: %1.").arg(openNotes)));
        QCOMPARE(count("POST", "/api/projects/p1/mockups/a/pins/accept-new"), accepts);
        // The build asks the service for its task, based on the version.
        const QList<RecordedRequest> tasks = _service->requestsTo("GET", "/api/projects/p1/mockups/task");
        // The fetch of the task stands for the start of a build; whether the build later succeeds
        // is of no concern here.
        QCOMPARE(!tasks.isEmpty(), built);
        if (built)
            QCOMPARE(tasks.first().query.queryItemValue("based_on"), QString("a"));
        if (acceptStatus != 200)
            QCOMPARE(messages.last().first().toString(), QString("Не вышло"));
    }

    // A build from few materials asks first; a cancelled question builds nothing.
    void fewMaterialsAsks()
    {
        list({});
        components({entry("c1")});
        // 199 and 200 are the two sides of the limit: 199 characters bring the question, 200 do
        // not.
        _service->answer("GET", "/api/projects/p1/mockups/task", 200, QJsonObject{{"material_chars", 199}});
        auto s = state();
        awaitTask(s->load());
        awaitTask(s->build());
        QCOMPARE(_asked.size(), 1);
        QCOMPARE(_asked.first().name, QString("prototype-few-materials"));
        // The task is fetched once even when the question is cancelled, since the amount of
        // material is known only from its answer.
        QCOMPARE(count("GET", "/api/projects/p1/mockups/task"), 1);
        QVERIFY(!s->service().buildOf("c1"));
        _asked.clear();
        // Replaces the answer, so the second build() passes the limit without a question and goes
        // on to load the skill text registered next.
        _service->answer("GET", "/api/projects/p1/mockups/task", 200, QJsonObject{{"material_chars", 200}});
        _service->answer("GET", "/api/ui-kit/skill", 200, QByteArray("# Навык\n"), "text/markdown");
        awaitTask(s->build());
        QCOMPARE(_asked.size(), 0);
        QVERIFY(s->service().buildOf("c1"));
    }

    // The next-step hint applies only under all its conditions.
    void nextStep_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("client");
        QTest::addColumn<bool>("designs");
        QTest::addColumn<QString>("text");
        const QString ready = "Прототип готов. Дальше — утвердить его и сделать по нему макет: дизайн тех же экранов "
                              "в цветах и шрифтах брифа.";
        // c1 is served with the latest version l-c1 and the approved a-c1, so a version gets the
        // hint only under one of those two ids. This row meets every condition.
        QTest::newRow("latest draft") << "draft"
                                      << "blocks"
                                      << "c1"
                                      << "l-c1" << false << true << ready;
        QTest::newRow("approved") << "approved"
                                  << "blocks"
                                  << "c1"
                                  << "a-c1" << false << true
                                  << "Прототип утверждён — сделайте по нему макет: дизайн тех же экранов в цветах и "
                                     "шрифтах брифа.";
        // From here on each row changes one column of the "latest draft" row, and that single
        // change has to remove the hint.
        QTest::newRow("not the latest") << "draft"
                                        << "blocks"
                                        << "c1"
                                        << "old" << false << true << "";
        QTest::newRow("html") << "draft"
                              << "html"
                              << "c1"
                              << "l-c1" << false << true << "";
        QTest::newRow("no component") << "draft"
                                      << "blocks"
                                      << ""
                                      << "l-c1" << false << true << "";
        QTest::newRow("archived") << "superseded"
                                  << "blocks"
                                  << "c1"
                                  << "l-c1" << false << true << "";
        QTest::newRow("customer") << "draft"
                                  << "blocks"
                                  << "c1"
                                  << "l-c1" << true << true << "";
        QTest::newRow("no hand-over") << "draft"
                                      << "blocks"
                                      << "c1"
                                      << "l-c1" << false << false << "";
    }
    void nextStep()
    {
        QFETCH(QString, status);
        QFETCH(QString, format);
        QFETCH(QString, component);
        QFETCH(QString, id);
        QFETCH(bool, client);
        QFETCH(bool, designs);
        QFETCH(QString, text);
        components({entry("c1", "draft", true)});
        auto s = state(project("p1", client));
        // The callback is the way to hand a version over. Without it there is nowhere to go next,
        // so no hint is given.
        if (designs)
            s->onMakeDesign = [](const QString &, const QString &) {};
        awaitTask(s->loadComponents());
        Mockup v = Mockup::fromJson(version(id, 1, component, status, format));
        const std::optional<MockupNextStep> step = s->nextStep(v);
        // A missing step is compared as an empty text, which lets one column cover both outcomes.
        QCOMPARE(step ? step->text : QString(), text);
    }

    // Making a design of an approved version hands over at once; a draft is approved first.
    void makeDesignHandsOver()
    {
        list({version("a", 1, "c1", "approved"), version("b", 2, "c1")});
        components({entry("c1", "draft")});
        _service->answer("POST", "/api/projects/p1/mockups/b/approve", 200, QJsonObject{{"id", "b"}});
        auto s = state();
        QList<QStringList> handed;
        // Records the component and the version of each hand-over, so their order and number can
        // be checked.
        s->onMakeDesign = [&handed](const QString &c, const QString &v) { handed << QStringList{c, v}; };
        awaitTask(s->load());
        const QList<Mockup> all = s->service().prototypes();
        awaitTask(s->makeDesign(all.at(0)));
        QCOMPARE(handed, (QList<QStringList>{{"c1", "a"}}));
        QVERIFY(_asked.isEmpty());
        awaitTask(s->makeDesign(all.at(1)));
        QCOMPARE(_asked.size(), 1);
        QCOMPARE(_asked.first().name, QString("prototype-approve-design"));
        // The question was asked but has no reply scripted, so the draft is neither approved nor
        // handed over, and the one entry is still that of version a.
        QCOMPARE(handed.size(), 1);
        _answers.insert("prototype-approve-design", "confirm");
        // With the confirmation in place the same call approves b once and then hands it over.
        awaitTask(s->makeDesign(all.at(1)));
        QCOMPARE(count("POST", "/api/projects/p1/mockups/b/approve"), 1);
        QCOMPARE(handed.last(), (QStringList{"c1", "b"}));
    }

    // The build card's engine by the settings.
    void engines_data()
    {
        QTest::addColumn<QString>("mockupEngine");
        QTest::addColumn<QString>("codingEngine");
        QTest::addColumn<bool>("remoteReady");
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("button");
        using E = MockupEngineCard::Engine;
        QTest::newRow("remote, ready") << "remote"
                                       << "claude" << true << int(E::Remote) << true
                                       << "Удалённая модель gpt-x: соберёт черновик по материалам проекта"
                                       << "Собрать моделью по материалам";
        // A remote model without an address and a model name is not usable. The card then offers
        // the way to the settings where the other rows offer a build.
        QTest::newRow("remote, not set") << "remote"
                                         << "claude" << false << int(E::Remote) << false
                                         << "Удалённая модель не настроена — укажите адрес API и модель: «Настройки» "
                                            "→ «Работа с ИИ»"
                                         << "Настроить удалённую модель";
        QTest::newRow("codex") << "codex"
                               << "claude" << false << int(E::Codex) << true
                               << "Codex: соберёт черновик по материалам проекта"
                               << "Собрать Codex по материалам";
        // The mockup engine "agent" looks at the coding engine: kimi gives a card of its own,
        // claude in the next row gives the general agent card.
        QTest::newRow("kimi through the coding engine")
            << "agent"
            << "kimi" << false << int(E::Kimi) << true << "Kimi: соберёт черновик по материалам проекта"
            << "Собрать Kimi по материалам";
        QTest::newRow("agent") << "agent"
                               << "claude" << false << int(E::Agent) << true
                               << "Помощь агента: соберёт черновик по материалам проекта"
                               << "Собрать агентом по материалам";
    }
    void engines()
    {
        QFETCH(QString, mockupEngine);
        QFETCH(QString, codingEngine);
        QFETCH(bool, remoteReady);
        QFETCH(int, engine);
        QFETCH(bool, usable);
        QFETCH(QString, status);
        QFETCH(QString, button);
        AppSettings *settings = f.settings->settings();
        awaitTask(settings->setMockupEngine(mockupEngine));
        awaitTask(settings->setCodingEngine(codingEngine));
        // The address and the model name are both set or both left alone; together they make the
        // remote model ready.
        if (remoteReady) {
            awaitTask(settings->setMockupApiBase("http://127.0.0.1:9/v1"));
            awaitTask(settings->setMockupApiModel("gpt-x"));
        }
        // Awaited so that the runner is done looking for engines and the card does not report that
        // it is still searching.
        awaitTask(AgentRunner::instance()->recheck());
        auto s = state();
        const MockupEngineCard card = s->engineCard();
        QCOMPARE(int(card.engine), engine);
        QCOMPARE(card.usable, usable);
        QCOMPARE(card.searching, false);
        QCOMPARE(card.status, status);
        // The card has two labels, and usable tells which one its button shows.
        QCOMPARE(usable ? card.buildLabel : card.settingsLabel, button);
    }

    // The chip of a component prototype entry.
    void chips_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("tip");
        // The entry has both a newer draft and an approved version; the approval decides the mark,
        // and the 3 in the tip comes from entry().
        QTest::newRow("approved") << entry("c", "draft", true) << "✓"
                                  << "Утверждён, версия 3";
        QTest::newRow("shared") << entry("c", "shared") << "●"
                                << "У заказчика: ждёт утверждения";
        QTest::newRow("none") << entry("c") << "○"
                              << "Прототипа ещё нет";
        QTest::newRow("draft") << entry("c", "draft") << "◐"
                               << "Черновик — покажите заказчику";
        // A "latest" that is not an object is treated as if it were absent.
        QTest::newRow("latest not a map") << QJsonObject{{"latest", "x"}} << "○"
                                          << "Прототипа ещё нет";
    }
    void chips()
    {
        // From here to the end of the function the fetched value hides the helper entry() of the
        // same name.
        QFETCH(QJsonObject, entry);
        QFETCH(QString, mark);
        QFETCH(QString, tip);
        QCOMPARE(MockupScreenState::chipMark(MockupComponent::fromJson(entry)), mark);
        QCOMPARE(MockupScreenState::chipTip(MockupComponent::fromJson(entry)), tip);
    }

    // The critic's block concerns only the newest version that is not superseded, while a draft or shown.
    void latestDraft_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("draft");
        QTest::newRow("newest draft") << QStringList{"draft", "approved"} << "v0";
        // v0 is newer but superseded, so the search goes on to v1, which counts although it is
        // already shown to the customer.
        QTest::newRow("superseded skipped") << QStringList{"superseded", "shared"} << "v1";
        // An approved newest version ends the search; the older draft behind it is not offered.
        QTest::newRow("newest approved") << QStringList{"approved", "draft"} << "";
        QTest::newRow("none") << QStringList{} << "";
    }
    void latestDraft()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, draft);
        QJsonArray versions;
        // Numbers run down from 10, so v0 is always the newest and the list is in the order of the
        // rows' statuses.
        for (int i = 0; i < statuses.size(); ++i)
            versions.append(version(QString("v%1").arg(i), 10 - i, "", statuses.at(i)));
        list(versions);
        auto s = state();
        awaitTask(s->load());
        QCOMPARE(s->latestDraftId().value_or(QString()), draft);
    }

    // The screen a manual start begins with.
    void manualScreen_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QJsonValue>("templateScreen"); // null: the blank page
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject root{{"type", "page"}, {"props", QJsonObject()}, {"children", QJsonArray()}};
        const QJsonObject blankWeb{{"id", "screen-1"}, {"title", "Экран"}, {"platform", "web"}, {"root", root}};
        QJsonObject blankAndroid = blankWeb;
        blankAndroid.insert("platform", "android");
        QJsonObject blankIos = blankWeb;
        blankIos.insert("platform", "ios");
        QTest::newRow("web blank") << QJsonObject{{"kind", "web"}} << QJsonValue() << blankWeb;
        // Platform names are matched without regard to case, and Android comes first when both are
        // present, whatever their order.
        QTest::newRow("mobile with both")
            << QJsonObject{{"kind", "mobile"}, {"platforms", QJsonArray{"IOS", "Android"}}} << QJsonValue()
            << blankAndroid;
        QTest::newRow("mobile ios only") << QJsonObject{{"kind", "mobile"}, {"platforms", QJsonArray{"iOS"}}}
                                         << QJsonValue() << blankIos;
        // Without platforms a mobile project gets Android.
        QTest::newRow("mobile without platforms") << QJsonObject{{"kind", "mobile"}} << QJsonValue() << blankAndroid;
        // A template keeps its title, but its id "t" is replaced by screen-1 and the missing
        // platform is filled in from the project's kind.
        QTest::newRow("template without platform")
            << QJsonObject{{"kind", "web"}} << QJsonValue(QJsonObject{{"id", "t"}, {"title", "Список"}})
            << QJsonObject{{"id", "screen-1"}, {"title", "Список"}, {"platform", "web"}};
        // An empty object is still a template: it gets an id and a platform, but no title or root
        // as the blank page does. With no kind given the platform is web.
        QTest::newRow("template without screen")
            << QJsonObject{} << QJsonValue(QJsonObject{}) << QJsonObject{{"id", "screen-1"}, {"platform", "web"}};
    }
    void manualScreen()
    {
        QFETCH(QJsonObject, info);
        QFETCH(QJsonValue, templateScreen);
        QFETCH(QJsonObject, expected);
        std::optional<TemplateSpec> chosen;
        // A null value leaves chosen unset and leads to the blank page, whereas an empty object
        // counts as a template.
        if (templateScreen.isObject())
            chosen = TemplateSpec{"Шаблон", "", templateScreen.toObject()};
        QCOMPARE(MockupScreenState::manualScreen(chosen, MockupComponent::fromJson(QJsonObject{{"component", info}})),
                 expected);
    }

    // The screenshot becomes a reference with its title and note; a picture of 512 bytes asks nothing.
    void referenceUpload()
    {
        awaitTask(f.settings->settings()->setWorkDir(f.folder("work")));
        _service->answer("POST", "/api/projects/p1/mockup-refs", 200, QJsonObject{{"id", "r1"}});
        auto s = state();
        int size = 600;
        // The size is captured by reference, so setting it to 512 further down changes the next
        // capture. Folder and size go to the inner coroutine as arguments, because they are then
        // kept in its frame, while captures would vanish with the temporary lambda.
        s->capture = [&size](QString folder) {
            return [](QString dir, int bytes) -> QCoro::Task<std::optional<QString>> {
                QDir().mkpath(dir);
                const QString path = dir + "/shot-1.png";
                // Destroyed with the coroutine's other locals before the awaiting code resumes, so
                // the picture is complete on disk when the state reads its size.
                QFile file(path);
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                file.write(QByteArray(bytes, 'x'));
                co_return path;
            }(folder, size);
        };
        QStringList paths;
        s->prompts.reference = [&paths](QString path) {
            paths << path;
            return []() -> QCoro::Task<std::optional<MockupReference>> {
                // The blanks around both texts are there to be trimmed: the fields checked below
                // arrive without them.
                co_return MockupReference{"  Форма заказа ", " в две колонки  "};
            }();
        };
        awaitTask(s->addRef());
        QCOMPARE(paths.size(), 1);
        // The capture was written as shot-1.png, yet the dialog is given a file whose name starts
        // with "ref-", and that file has to exist.
        QVERIFY(QFileInfo(paths.first()).fileName().startsWith("ref-"));
        QVERIFY(QFile::exists(paths.first()));
        const QList<RecordedRequest> sent = _service->requestsTo("POST", "/api/projects/p1/mockup-refs");
        QCOMPARE(sent.size(), 1);
        QHash<QByteArray, QByteArray> fields;
        // The form carries the picture as a file part as well; the texts are the remaining parts.
        for (const RecordedRequest::Part &part : sent.first().multipart())
            if (!part.isFile)
                fields.insert(part.name, part.content);
        QCOMPARE(fields.value("title"), QByteArray("Форма заказа"));
        QCOMPARE(fields.value("note"), QByteArray("в две колонки"));
        // 600 bytes passed as a picture and 512 do not, so the reference dialog is not opened a
        // second time.
        size = 512;
        awaitTask(s->addRef());
        QCOMPARE(paths.size(), 1);
    }

    // The export's file names.
    void exportNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "Каталог"
                               << "Каталог";
        // Each forbidden character becomes one space, so the two in a row leave two spaces between
        // A and B.
        QTest::newRow("slash and colon") << "A/:B"
                                         << "A  B";
        // All nine characters turn into spaces and the trimming leaves nothing. The project's name
        // does not step in here; it does so for a title that is empty to begin with, as in the
        // next row.
        QTest::newRow("only forbidden") << "\\/:*?\"<>|"
                                        << "";
        QTest::newRow("empty: the project's name") << ""
                                                   << "Магазин";
        // The text becomes an x with spaces around it, and the trimming comes after the
        // replacement, so just the x is left.
        QTest::newRow("ends trimmed") << " <x> "
                                      << "x";
    }
    void exportNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, base);
        QCOMPARE(MockupScreenState::exportBase(title, "Магазин"), base);
        Mockup v;
        v.version = 7;
        v.title = title;
        QCOMPARE(MockupScreenState::exportName(v, "Магазин", "pdf"), "Прототип — " + base + ", версия 7.pdf");
        // The extension is compared without regard to case and only at the very end: a.PDF stays
        // as it is, while a.pdf.txt gets another .pdf.
        QCOMPARE(MockupScreenState::withExtension("/t/a.PDF", "pdf"), QString("/t/a.PDF"));
        QCOMPARE(MockupScreenState::withExtension("/t/a", "html"), QString("/t/a.html"));
        QCOMPARE(MockupScreenState::withExtension("/t/a.pdf.txt", "pdf"), QString("/t/a.pdf.txt.pdf"));
    }

    // A removed export folder gives Downloads; the chosen folder is stored;
    // a refused HTML export leaves the old file whole.
    void htmlExport()
    {
        QTemporaryDir dir;
        const QString gone = dir.filePath("gone");
        // The folder exists while it is stored as the export folder and is removed afterwards,
        // which is the case where the start folder has to fall back to Downloads.
        QDir().mkpath(gone);
        awaitTask(f.settings->settings()->setExportDir(gone));
        QDir(gone).removeRecursively();
        QCOMPARE(MockupScreenState::exportStartFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        const QString target = dir.filePath("out/proto");
        QDir().mkpath(dir.filePath("out"));
        // The picker returns the path without an extension and the state adds .html, so this is
        // the file that the export would overwrite.
        QFile old(target + ".html");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old page");
        old.close();
        QVariantList calls;
        // Stands in for the native save dialog: it records the arguments and at once returns the
        // chosen path.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([&calls, target](const MethodCall &call, const MethodReply &reply) {
                calls << call.arguments;
                reply.success(target);
            });
        list({version("a", 1, "", "draft", "blocks")});
        _service->answer("GET", "/api/projects/p1/mockups/a/export.html", 404, QJsonObject{});
        auto s = state();
        QSignalSpy messages(s.get(), &MockupScreenState::message);
        QSignalSpy files(s.get(), &MockupScreenState::openFile);
        awaitTask(s->load());
        awaitTask(s->exportHtml(s->visibleVersions().first()));
        QCOMPARE(calls.size(), 1);
        const QVariantMap args = calls.first().toMap();
        // The name is built from the title "Тa" that version() makes, the version number and the
        // extension.
        QCOMPARE(args.value("name").toString(), QString("Прототип — Тa, версия 1.html"));
        QCOMPARE(args.value("title").toString(), QString("Сохранить прототип в HTML"));
        QCOMPARE(args.value("directory").toString(),
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QCOMPARE(messages.last().first().toString(), QString("Экспорт не получился: HTTP 404"));
        // The failed download must not have opened the target for writing: the page from before is
        // still there in full.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old page"));
        old.close();
        // The folder of the chosen path is remembered although the export itself failed, and it
        // exists, so it becomes the next start folder.
        QCOMPARE(f.settings->settings()->exportDir(), dir.filePath("out"));
        QCOMPARE(MockupScreenState::exportStartFolder(), dir.filePath("out"));

        // The same path now answers with a page, so the second export replaces the old content and
        // asks to open the file.
        _service->answer("GET", "/api/projects/p1/mockups/a/export.html", 200, QByteArray("<html>новая</html>"),
                         "text/html");
        awaitTask(s->exportHtml(s->visibleVersions().first()));
        QCOMPARE(messages.last().first().toString(), "HTML сохранён: " + target + ".html");
        QCOMPARE(files.last().first().toString(), target + ".html");
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(old.readAll()), QString("<html>новая</html>"));
        // The handler refers to the local list of calls, so it is taken off before that list goes
        // out of scope.
        MethodChannel(NativePicker::channelName, MethodChannel::Host).setMethodCallHandler({});
    }

    // The texts of the history's rows.
    void historyRows_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        // The count is cut to a whole number, so 3.7 is shown as ×3.
        QTest::newRow("edited three times")
            << QJsonObject{{"kind", "edited"}, {"summary", "Правка"}, {"data", QJsonObject{{"count", 3.7}}}}
            << "Правка ×3"
            << "edit";
        // A count of 1 adds no suffix; the title is the bare summary, as it is when there is no
        // data.
        QTest::newRow("edited once") << QJsonObject{{"kind", "edited"},
                                                    {"summary", "Правка"},
                                                    {"data", QJsonObject{{"count", 1}}}}
                                     << "Правка"
                                     << "edit";
        QTest::newRow("edited without data") << QJsonObject{{"kind", "edited"}, {"summary", "Правка"}} << "Правка"
                                             << "edit";
        // A count past the 64-bit range is held at its end, not converted as it is.
        QTest::newRow("edited past the range")
            << QJsonObject{{"kind", "edited"}, {"summary", "Правка"}, {"data", QJsonObject{{"count", 1e300}}}}
            << "Правка ×9223372036854775807"
            << "edit";
        // A count given as text is not converted: "3" is treated like a missing number.
        QTest::newRow("edited, count not a number")
            << QJsonObject{{"kind", "edited"}, {"summary", "Правка"}, {"data", QJsonObject{{"count", "3"}}}} << "Правка"
            << "edit";
        // For notes the title joins the label and the quoted summary. The kind note_added has the
        // general note icon here, while note_accepted in the next row has a check mark.
        QTest::newRow("a note kind") << QJsonObject{{"kind", "note_added"}, {"label", "Кнопка"}, {"summary", "мелко"}}
                                     << "Кнопка: «мелко»"
                                     << "chat_bubble_outline";
        QTest::newRow("note accepted") << QJsonObject{{"kind", "note_accepted"}, {"label", "Поле"}, {"summary", "да"}}
                                       << "Поле: «да»"
                                       << "check";
        QTest::newRow("link revoked") << QJsonObject{{"kind", "link_revoked"}, {"summary", "Отозвана"}} << "Отозвана"
                                      << "link_off";
    }
    void historyRows()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QCOMPARE(MockupHistoryState::title(PrototypeEvent::fromJson(record)), title);
        // The icon depends on the kind alone, so it is asked with the text and not with the parsed
        // event.
        QCOMPARE(MockupHistoryState::icon(record.value("kind").toString()), icon);
    }

    void when_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // 07:04 UTC is 10:04 in the zone set by initTestCase().
        QTest::newRow("utc") << "2026-03-05T07:04:00Z"
                             << "05.03.2026 10:04";
        // The offset equals the zone of the test, so the clock time is unchanged and the date does
        // not slip into the next year.
        QTest::newRow("offset") << "2026-12-31T23:30:00+03:00"
                                << "31.12.2026 23:30";
        // A text that cannot be read as a date is shown as it came, and subtitle() then uses it in
        // the same way.
        QTest::newRow("not a date") << "вчера"
                                    << "вчера";
    }
    void when()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(MockupHistoryState::when(text), shown);
        // The subtitle takes its time from the same conversion as when() and adds the version
        // after a middle dot.
        QCOMPARE(MockupHistoryState::subtitle(
                     PrototypeEvent::fromJson(QJsonObject{{"created_at", text}, {"version", 4}, {"actor", ""}})),
                 shown + " · версия 4");
    }
};

QTEST_MAIN(TestMockupScreenState)
#include "tst_mockup_screen_state.moc"
