// The "Дизайн" part opened through the project tab registry against the
// loopback stand-in of the service, with a scripted agent command that lays
// out variants (waiting, failing or answering a brief on request): the
// batches with their latest revisions, headers and earlier choices, a
// pending custom variant, the hand-over from a prototype with its refusals
// and the brief dialog, a partial build, a stale load dropped, the pin
// event of another project's viewer, and the variant actions (choose with
// the express brief question, revise by notes, custom letters, downloads,
// delete) and the links dialog.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "services/api/request_path.h"
#include "services/design_server/design_server.h"
#include "services/designs/design_service.h"
#include "services/mockups/mockup_service.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/raw_http.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "support/viewer_entry.h"
#include "ui/common/snack_bar.h"
#include "ui/designs/design_links_dialog.h"
#include "ui/designs/design_screen.h"
#include "ui/designs/designs_area.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

namespace {

// WAIT_VARIANTS wait for the file GO, FAIL_VARIANTS end with code 3; the
// brief request writes BRIEF_JSON.
const QByteArray kAgent
    = "v=\"${PWD##*/design-}\"\n"
      "if grep -q '## Куда положить ответ' .nolva-task.md; then\n"
      "  [ -n \"$BRIEF_JSON\" ] && printf '%s' \"$BRIEF_JSON\" > brief.json\n"
      "  exit 0\n"
      "fi\n"
      "case \" $FAIL_VARIANTS \" in *\" $v \"*) echo 'сломался'; exit 3;; esac\n"
      "case \" $WAIT_VARIANTS \" in *\" $v \"*) while [ ! -e \"$GO\" ]; do sleep 0.05; done;; esac\n"
      "mkdir -p layout\n"
      "[ -d previous ] && cp -R previous/. layout/\n"
      "echo \"<html>$v</html>\" > layout/index.html\n"
      "exit 0\n";

class Pages : public QObject
{
    Q_OBJECT
public:
    Pages()
    {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~Pages() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

// Each item of the component list wraps its id and name in a nested "component" object, so
// component("c1", "Витрина") gives {"component": {"id": "c1", "name": "Витрина"}}.
QJsonObject component(const QString &id, const QString &name)
{
    return QJsonObject{{"component", QJsonObject{{"id", id}, {"name", name}}}};
}

QJsonObject design(const QString &id, const QString &batch, const QString &letter, int version,
                   const QJsonObject &extra = {})
{
    QJsonObject d{
        {"id", id},          {"batch", batch},    {"variant", letter},   {"version", version},
        {"status", "draft"}, {"mockup_id", "m2"}, {"mockup_version", 2}, {"created_at", "2026-03-25T14:07:00"}};
    // insert() replaces the value of a key already present, so extra can override a default as
    // well as add a field: {{"status", "chosen"}} turns the draft into a chosen design and leaves
    // the rest alone.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

// The defaults make a "blocks" prototype of c1; html prototypes and those of c2 must say so. Both
// fields matter, since the tab filters its version list by them.
QJsonObject mockup(const QString &id, int version, const QString &status, const QString &format = "blocks",
                   const QString &componentId = "c1")
{
    return QJsonObject{
        {"id", id}, {"version", version}, {"status", status}, {"format", format}, {"component_id", componentId}};
}

// Tests that need another state of the brief answer the same route again with their own object.
// The "text" token holds "bad", not a hex colour like "primary", so each tab opened with this
// brief also receives a malformed token.
const QJsonObject readyBrief{{"ready", true},
                             {"status", "approved"},
                             {"description", "Тёплый и уверенный"},
                             {"tokens", QJsonObject{{"color", QJsonObject{{"primary", "#3F51B5"}, {"text", "bad"}}}}}};

// A null parent gives null, so calls can be nested, as in child(child(s, "design.batch.x"),
// "design.links"). The search is recursive and returns one match, so names repeated in each row or
// batch must be looked up from that row or batch, not from the screen.
template<typename W>
W *child(QWidget *in, const QString &name)
{
    return in ? in->findChild<W *>(name) : nullptr;
}

} // namespace

// The tests share the members below, and init() and cleanup() rebuild the state around each of
// them. A test sets _designs, overrides routes and sets environment variables before openTab(),
// waits for loaded(), and then acts through the widgets or through the screen's state.
class TestDesignScreen : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // It lives as long as the test object, not as long as one test. Files put here survive into
    // the next test unless cleanup() removes them, which it does for "go" and the work folder.
    QTemporaryDir own;
    // Started anew in init() and destroyed in cleanup(), so request counts begin at zero in each
    // test and route overrides do not leak into the next one.
    std::unique_ptr<StandInService> _service;
    // The designs the service currently holds. The list handler reads it on each request, so a
    // change shows in the tab only after its next load; tests that change it later send a
    // "design.updated" event or use an upload or a delete.
    QList<QJsonObject> _designs;

    // Passed to the fixture as "work_dir" and removed with its contents by cleanup().
    QString work() const { return own.filePath("work"); }

    // Creates the tab through the registry, so DesignsArea::install() must have run first. The
    // caller owns the page and it dies at the end of the test function, before cleanup() takes the
    // service away. The flow decides whether a choice asks about the express brief.
    std::unique_ptr<QWidget> openTab(const QString &flow = "classic")
    {
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.slug = "shop";
        context.project.name = "Магазин";
        context.project.flow = flow;
        std::unique_ptr<QWidget> page(ProjectTabRegistry::createPart(ProjectTabPart::Design, context, nullptr));
        if (page) {
            page->resize(1100, 900);
            page->show();
        }
        return page;
    }
    static DesignScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        // qobject_cast gives null for a null page and for a widget of another class. loaded() then
        // stays false, so a part that was not created fails at the first wait and not by a crash.
        return qobject_cast<DesignScreen *>(page.get());
    }
    static bool loaded(DesignScreen *s) { return s && !s->state()->loading(); }
    // Rows are named after the design id, so a null result means that the revision has no row of
    // its own, either because it was folded into a later one or because it is gone.
    static QWidget *row(QWidget *s, const QString &id) { return s->findChild<QWidget *>("design.variant." + id); }
    // A missing row, a missing label and a hidden label all give an empty string, so a comparison
    // with the expected text also proves that the label is shown.
    static QString rowLabel(QWidget *s, const QString &id, const QString &label)
    {
        QWidget *r = row(s, id);
        QLabel *l = r ? r->findChild<QLabel *>("design.variant." + label) : nullptr;
        // isHidden() looks at the label's own flag only. isVisible() would also be false while a
        // parent is not yet shown, and the text would be lost.
        return l && !l->isHidden() ? l->text() : QString();
    }
    // The list is built inside the handler, at request time. The component in the query is
    // ignored; a test that needs different answers per component installs its own handler.
    void serveDesigns()
    {
        _service->handle("GET", "/api/projects/p1/designs", [this](const RecordedRequest &) {
            QJsonArray items;
            for (const QJsonObject &d : _designs)
                items << d;
            return StandInAnswer::json(200, QJsonObject{{"items", items}});
        });
    }
    // Acts as the service's store for finished builds: the upload is appended to _designs under
    // the batch it names, so the load after a build finds it.
    void serveUploads()
    {
        _service->handle("POST", "/api/projects/p1/designs", [this](const RecordedRequest &r) {
            QString variant;
            QString batch;
            for (const RecordedRequest::Part &p : r.multipart()) {
                if (p.name == "variant")
                    variant = QString::fromUtf8(p.content);
                if (p.name == "batch")
                    batch = QString::fromUtf8(p.content);
            }
            // The id is predictable, so tests can wait for the row: an uploaded variant D becomes
            // "newD", at version 1.
            const QString id = "new" + variant;
            _designs << design(id, batch, variant, 1);
            return StandInAnswer::json(200, QJsonObject{{"id", id}});
        });
    }
    // Compares with the latest message only. A message that another one soon replaces can be
    // missed, which is why reviseWhenPrototypeFails() uses a signal spy instead.
    static bool snackIs(const QString &text)
    {
        return spinUntil([&] { return SnackBar::lastMessage() == text; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard locations to Qt's test folders, so a run does not touch the user's
        // own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        // The header checks compare formatted times such as "14:07", and a fixed zone keeps them
        // the same on any machine.
        qputenv("TZ", "UTC");
        QVERIFY(own.isValid());
    }

    // Order matters here: the registry is emptied before DesignsArea::install() fills it, and the
    // service is started before its address is handed to RequestPath. Tests open their tab only
    // after all of this and may override any route answered below.
    void init()
    {
        f.setUp({{"work_dir", work()}});
        ProjectTabRegistry::clearForTests();
        const QString agent = TempSearchPath::script(f.path->second(), "design-agent", kAgent);
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
        // Only the path is set here. The file must not exist yet, or a variant listed in
        // WAIT_VARIANTS would not wait at all.
        qputenv("GO", own.filePath("go").toUtf8());
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // c1 stands first, and the tests that select nothing find the tab on c1.
        _service->answer("GET", "/api/projects/p1/dev-components/mockups", 200,
                         QJsonObject{{"items", QJsonArray{component("c1", "Витрина"), component("c2", "Кабинет")}}});
        // For c1 this leaves two usable versions, m1 and m2: mh is html and m9 belongs to c2.
        // batches() and staleLoadDropped() count on exactly this split.
        _service->answer(
            "GET", "/api/projects/p1/mockups", 200,
            QJsonObject{{"items",
                         QJsonArray{mockup("m1", 1, "draft"), mockup("m2", 2, "approved"),
                                    mockup("mh", 3, "draft", "html"), mockup("m9", 1, "draft", "blocks", "c2")}}});
        _service->answer("GET", "/api/projects/p1/design-brief", 200, readyBrief);
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        // Requests to this route are the sign that a layout build has begun. Tests that expect no
        // build check that none were made, and the revision tests read "based_on" from its query.
        _service->answer("GET", "/api/projects/p1/designs/task*", 200,
                         QJsonObject{{"prompt", "Сверстай."},
                                     {"mockup", QJsonObject{{"screens", QJsonArray{}}}},
                                     {"variants", QJsonArray{}}});
        _service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
        _designs.clear();
        serveDesigns();
        serveUploads();
        // Registers the tab in the registry emptied above; without it createPart() has no design
        // part to build.
        DesignsArea::install();
    }

    // Runs after a failed test too, so it assumes nothing about how far the test got. Builds are
    // ended first, while the service they talk to still exists, and only then are the endpoint,
    // the service and the shared state taken down.
    void cleanup()
    {
        // Opening for writing creates the file, and the temporary QFile closes it at once. An
        // agent script still polling for it goes on and ends.
        QFile(own.filePath("go")).open(QIODevice::WriteOnly);
        awaitTask(DesignService::stopAll());
        // Checked before the fixture is torn down, so a script left running fails the test that
        // started it and not a later one.
        QVERIFY(f.treeGone());
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        MethodChannel::resetForTests();
        TestResets::resetAll();
        f.tearDown();
        // Child processes inherit the environment, so a value left here would make the next test's
        // agent wait, fail or write a brief without being asked.
        for (const char *name : {"GO", "WAIT_VARIANTS", "FAIL_VARIANTS", "BRIEF_JSON"})
            qunsetenv(name);
        // Created above on purpose; left in place, it would release the next test's waiting
        // variants at once.
        QFile::remove(own.filePath("go"));
        QDir(work()).removeRecursively();
    }

    // No components: only the centred text, no cards.
    void noComponents()
    {
        // Replaces the two components from init(). The empty list is a successful answer, so this
        // is the empty state and not a load error.
        _service->answer("GET", "/api/projects/p1/dev-components/mockups", 200, QJsonObject{{"items", QJsonArray{}}});
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        QVERIFY(child<QLabel>(s, "design.no-components")->isVisible());
        QVERIFY(!child<QWidget>(s, "design.brief")->isVisible());
    }

    // Latest revision per letter in letter order, "кругов: 3", the headers
    // of one and of two prototype versions, an earlier choice and its
    // button; the blocks versions only, the approved one selected.
    void batches()
    {
        // The order is mixed on purpose: b3 stands before b2 and B before A, so a tab that took
        // the last entry per letter or kept the service's order would fail. In batch y the chosen
        // revision is y1 while y2 is the latest.
        _designs = {design("b1", "x", "B", 1),
                    design("a1", "x", "A", 1, {{"note", "строгий"}, {"open_pins", 2}}),
                    design("b3", "x", "B", 3, {{"summary", QJsonObject{{"problems", QJsonArray{"мелко", "тесно"}}}}}),
                    design("b2", "x", "B", 2),
                    design("y1", "y", "A", 1, {{"status", "chosen"}, {"mockup_version", 1}}),
                    design("y2", "y", "A", 2, {{"created_at", "не дата"}})};
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "b3"); }));
        // b1 and b2 are folded into the row of b3, the highest version of letter B in the batch,
        // while a1 is the only revision of its letter and keeps its row.
        QVERIFY(!row(s, "b1") && !row(s, "b2") && row(s, "a1"));
        // Version 3 comes from the design itself and v2 from its mockup_version; the two leading
        // spaces are part of the label's text.
        QCOMPARE(rowLabel(s, "b3", "revision"), QString("  правка 3 · по прототипу v2"));
        // Letter B has revisions 1, 2 and 3 in this batch. a1 below has a single one, and its info
        // line holds only the open notes.
        QCOMPARE(rowLabel(s, "b3", "info"), QString("кругов: 3"));
        // The label gives the number of entries in summary.problems, here two, and the tooltip
        // lists them one per line.
        QCOMPARE(rowLabel(s, "b3", "problems"), QString("⚠ замечаний к вёрстке: 2"));
        QCOMPARE(row(s, "b3")->findChild<QLabel *>("design.variant.problems")->toolTip(), QString("мелко\nтесно"));
        QCOMPARE(rowLabel(s, "a1", "info"), QString("новых заметок: 2"));
        QCOMPARE(rowLabel(s, "a1", "note"), QString("строгий"));
        // a1 and b3 both stem from prototype version 2, so the header can name it. Batch z further
        // down has latest variants from versions 1 and 2, and its header gives only the date.
        QCOMPARE(child<QLabel>(child<QWidget>(s, "design.batch.x"), "design.batch.header")->text(),
                 QString("Сборка по прототипу v2 · 25.03 14:07"));
        // The batch's latest variants stem from versions 2 (y2) only here;
        // its header holds y2's unparsed date as it came.
        QCOMPARE(child<QLabel>(child<QWidget>(s, "design.batch.y"), "design.batch.header")->text(),
                 QString("Сборка по прототипу v2 · не дата"));
        // The label describes y1, the chosen revision 1 on prototype v1, although the row belongs
        // to y2, which is still a draft.
        QCOMPARE(rowLabel(s, "y2", "earlier"),
                 QString("★ принята раньше: правка 1 · по прототипу v1 — эта правка ещё не принята"));
        // The button's wording follows the letter's history: with an earlier choice the user
        // accepts a revision, and without one, as for a1, the user makes a first choice.
        QCOMPARE(child<QPushButton>(row(s, "y2"), "design.variant.choose")->text(), QString("Принять эту правку"));
        QCOMPARE(child<QPushButton>(row(s, "a1"), "design.variant.choose")->text(), QString("Выбрать"));
        auto *versions = child<QComboBox>(s, "design.prototype-version");
        // m1 and m2 only. mh is left out for its html format even though its version 3 is the
        // highest, and m9 belongs to c2.
        QCOMPARE(versions->count(), 2);
        QCOMPARE(versions->itemText(0), QString("Версия 1 · черновик"));
        QCOMPARE(versions->currentText(), QString("Версия 2 · утверждён"));
        QCOMPARE(s->state()->selectedVersion(), QString("m2"));
        QCOMPARE(child<QLabel>(s, "design.brief.state")->text(), QString("✓ утверждён"));
        QVERIFY(spinUntil([s] { return row(s, "b3")->isVisible(); }));
        saveScreenshot(page->grab().toImage(), "design-tab");

        // Two prototype versions among a batch's latest variants.
        _designs << design("z1", "z", "A", 1, {{"mockup_version", 1}}) << design("z2", "z", "B", 1);
        // The two designs added above are not visible until this event makes the tab load the list
        // again.
        s->projectCall("onProjectEvent", {{"type", "design.updated"}});
        QVERIFY(spinUntil([s] { return child<QWidget>(s, "design.batch.z"); }));
        QCOMPARE(child<QLabel>(child<QWidget>(s, "design.batch.z"), "design.batch.header")->text(),
                 QString("Сборка от 25.03 14:07"));
        // The rows that stayed are the same widgets, updated in place.
        QVERIFY(row(s, "b3"));
    }

    // A component with only html prototypes: no build button.
    void htmlOnly()
    {
        // The status is "approved", so the missing build button can only come from the html
        // format.
        _service->answer("GET", "/api/projects/p1/mockups", 200,
                         QJsonObject{{"items", QJsonArray{mockup("mh", 3, "approved", "html")}}});
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        QVERIFY(child<QLabel>(s, "design.no-prototype")->isVisible());
        QVERIFY(!child<QPushButton>(s, "design.build")->isVisible());
    }

    // Count 2 builds A and B; B fails: the partial snack names it, the build
    // card lists its error; the button reads by count.
    void partialBuild()
    {
        // Set before the build starts, because the script reads it from the environment it
        // inherits. For B it prints a line and ends with code 3; A runs through.
        qputenv("FAIL_VARIANTS", "B");
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        auto *build = child<QPushButton>(s, "design.build");
        QCOMPARE(build->text(), QString("Собрать варианты"));
        child<QPushButton>(s, "design.count.1")->click();
        QCOMPARE(build->text(), QString("Собрать макет"));
        child<QPushButton>(s, "design.count.2")->click();
        QVERIFY(build->isEnabled());
        build->click();
        // The text after "B: " is not pinned down, only that the message counts one of two and
        // names the variant. The long limit leaves time for real script processes.
        QVERIFY(spinUntil([] { return SnackBar::lastMessage().startsWith("Собрано 1 из 2 — B: "); }, 60000));
        const auto uploads = _service->requestsTo("POST", "/api/projects/p1/designs");
        // The failed variant must not be uploaded, and A must be uploaded although B failed beside
        // it.
        QCOMPARE(uploads.size(), 1);
        QVERIFY(child<QLabel>(s, "design.build-errors")->text().startsWith("B: "));
        // The id comes from serveUploads(): "new" plus the letter. Seeing the row proves that the
        // tab loaded again after the build.
        QVERIFY(spinUntil([s] { return row(s, "newA"); }));
    }

    // A custom variant asked from a batch holding A to C while D builds
    // shows a pending row for D with its stage; the next one asked is E.
    void pendingCustom()
    {
        qputenv("WAIT_VARIANTS", "D");
        _designs = {design("a", "x", "A", 1), design("b", "x", "B", 1), design("c", "x", "C", 1)};
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "c"); }));
        // Taken before the reload below and used until the end of the test, so it relies on the
        // batch widget being kept and updated in place.
        auto *batch = child<QWidget>(s, "design.batch.x");
        child<QPushButton>(batch, "design.custom.more")->click();
        QDialog *ask = openDialog("dialog/design-custom");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QString("Вариант D по описанию"));
        // The outer spaces make the later comparison strict: a field that was refilled or trimmed
        // by the reload would no longer match.
        child<QPlainTextEdit>(ask, "design-custom.text")->setPlainText("  как B, только тёмный  ");
        // An event reloads the tab while the dialog is open; the text stays.
        const int loads = int(_service->requestsTo("GET", "/api/projects/p1/designs").size());
        s->projectCall("onProjectEvent", {{"type", "design.updated"}});
        // Waits until the reload has really asked the service; checking the dialog earlier would
        // prove nothing. The test is for more requests than before, not for one exactly.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/designs").size() > loads; }));
        QVERIFY(ask->isVisible());
        QCOMPARE(child<QPlainTextEdit>(ask, "design-custom.text")->toPlainText(), QString("  как B, только тёмный  "));
        child<QPushButton>(ask, "design-custom.build")->click();
        // The row must sit inside the batch the variant was asked from. D stays pending as long as
        // the test needs, because its script waits for the "go" file.
        QVERIFY(spinUntil([batch] { return batch->findChild<QWidget *>("design.pending.D"); }, 30000));
        QVERIFY(child<QLabel>(batch, "design.pending.title")->text().startsWith("Вариант D — "));
        QVERIFY(child<QPushButton>(s, "design.stop")->isVisible());
        saveScreenshot(page->grab().toImage(), "design-tab-pending");
        // E after A–D.
        child<QPushButton>(batch, "design.custom.more")->click();
        ask = openDialog("dialog/design-custom");
        QVERIFY(ask);
        // D is not in _designs yet, so the letter E shows that variants still being built count as
        // taken.
        QCOMPARE(ask->windowTitle(), QString("Вариант E по описанию"));
        child<QPushButton>(ask, "design-custom.cancel")->click();

        // Lets D's script finish; the messages and rows below can appear only after this.
        QFile(own.filePath("go")).open(QIODevice::WriteOnly);
        QVERIFY(snackIs("Вариант D собран по описанию"));
        QVERIFY(spinUntil([s] { return row(s, "newD"); }));
        // The tab may have deleted the pending row or only hidden it, and either counts as gone.
        QVERIFY(!batch->findChild<QWidget *>("design.pending.D")
                || batch->findChild<QWidget *>("design.pending.D")->isHidden());
        const auto uploads = _service->requestsTo("POST", "/api/projects/p1/designs");
        QCOMPARE(uploads.size(), 1);
        QByteArray batchField;
        for (const auto &p : uploads.first().multipart())
            if (p.name == "batch")
                batchField = p.content;
        // The upload carries the batch it was asked from. With a new batch id the variant would
        // land in a group of its own instead of beside A, B and C.
        QCOMPARE(batchField, QByteArray("x"));
    }

    // From the build card a custom variant is "A" in a new batch.
    void customFromBuildCard()
    {
        // The component already has an A, so the letter offered below shows that the build card
        // counts from a new batch and not from the existing one.
        _designs = {design("a", "x", "A", 1)};
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        child<QPushButton>(s, "design.custom")->click();
        QDialog *ask = openDialog("dialog/design-custom");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QString("Вариант A по описанию"));
        // An empty text builds nothing.
        child<QPushButton>(ask, "design-custom.build")->click();
        QVERIFY(spinUntil([] { return !openDialog("dialog/design-custom", 0); }));
        // Gives work queued by the closing dialog a chance to run, so that a build started by
        // mistake would show in the checks that follow.
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/designs/task*").isEmpty());
        // Covers a build that is registered but has not reached its first request yet.
        QVERIFY(!s->state()->service().buildingComponent("c1"));
    }

    // The hand-over's refusals in order, then the brief dialog for a
    // component without a brief, and nothing built when it is cancelled.
    void makeFromPrototype()
    {
        _designs = {design("a", "x", "A", 1, {{"mockup_id", "m2"}})};
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        // m2 already has design "a", so the hand-over stops here. The brief is ready at this
        // point, so it cannot be the reason.
        awaitTask(s->state()->makeFromPrototype("c1", "m2"));
        QCOMPARE(SnackBar::lastMessage(),
                 QString("Макеты по этому прототипу уже есть — они справа; новые варианты — «Собрать варианты»"));

        // This brief has tokens but neither "ready" nor an approved status, so it counts as
        // written and waiting. The empty object further down counts as no brief and opens the
        // dialog.
        _service->answer("GET", "/api/projects/p1/design-brief", 200,
                         QJsonObject{{"tokens", QJsonObject{{"color", QJsonObject{{"primary", "#000000"}}}}}});
        // m1 has no designs, so the call gets past the previous refusal and reaches the check of
        // the brief. The version is selected even though nothing is built.
        awaitTask(s->state()->makeFromPrototype("c1", "m1"));
        QCOMPARE(s->state()->selectedVersion(), QString("m1"));
        QCOMPARE(SnackBar::lastMessage(),
                 QString("Бриф дизайна ждёт утверждения заказчиком — после него соберите макеты"));

        _service->answer("GET", "/api/projects/p1/design-brief", 200, QJsonObject{});
        // Sent as a project call and not awaited, so the test can go on and answer the dialog that
        // the call opens.
        s->projectCall("makeFromPrototype", {{"component", "c1"}, {"prototype", "m1"}});
        QDialog *brief = openDialog("dialog/design-brief");
        QVERIFY(brief);
        QCOMPARE(SnackBar::lastMessage(),
                 QString("Макет верстается по брифу дизайна — составьте его, и вёрстка начнётся"));
        child<QPushButton>(brief, "design-brief.cancel")->click();
        QVERIFY(spinUntil([] { return !openDialog("dialog/design-brief", 0); }));
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/designs/task*").isEmpty());

        // The brief written and saved in the dialog, the variants are built
        // once the service calls it ready.
        qputenv("WAIT_VARIANTS", "A");
        // Saving is what changes the brief: until this PUT arrives the GET route still answers
        // with the empty object, and from then on with readyBrief.
        _service->handle("PUT", "/api/projects/p1/design-brief", [this](const RecordedRequest &) {
            _service->answer("GET", "/api/projects/p1/design-brief", 200, readyBrief);
            return StandInAnswer::json(200, QJsonObject{});
        });
        s->projectCall("makeFromPrototype", {{"component", "c1"}, {"prototype", "m1"}});
        brief = openDialog("dialog/design-brief");
        QVERIFY(brief);
        // The dialog is up before its pages are ready to use, so the test waits for the button
        // before it types.
        QVERIFY(spinUntil([brief] { return child<QPushButton>(brief, "design-brief.next")->isVisible(); }));
        // The tab changes under the open dialog: nothing in it moves.
        child<QPlainTextEdit>(brief, "design-brief.description")->setPlainText("Тёплый");
        // This reloads the tab from outside, and the signal below is the one a running build would
        // raise. Neither may reset the text or the page of the open dialog.
        s->projectCall("onProjectEvent", {{"type", "design.updated"}});
        emit s->state()->service().changed();
        for (int i = 0; i < 3; ++i)
            child<QPushButton>(brief, "design-brief.next")->click();
        QCOMPARE(child<QPlainTextEdit>(brief, "design-brief.description")->toPlainText(), QString("Тёплый"));
        child<QPushButton>(brief, "design-brief.save")->click();
        // A is listed in WAIT_VARIANTS and "go" is not created before cleanup(), so the build
        // stays busy for the last check of this test.
        QVERIFY(spinUntil([s] { return s->state()->service().buildingComponent("c1"); }, 30000));
        // The body must carry the text typed in the dialog, "Тёплый", and not the longer
        // description that readyBrief holds.
        QCOMPARE(_service->requestsTo("PUT", "/api/projects/p1/design-brief").first().json()["description"].toString(),
                 QString("Тёплый"));
        QCOMPARE(s->state()->selectedVersion(), QString("m1"));

        // A busy build comes first of all.
        awaitTask(s->state()->makeFromPrototype("c1", "m2"));
        // m2 still has design "a", the case refused at the start of this test with another
        // message, so this text shows that the busy check comes before that one.
        QCOMPARE(SnackBar::lastMessage(), QString("Макеты этого компонента уже верстаются — ход слева"));
    }

    // Without an agent the hand-over names the missing one.
    void makeFromPrototypeWithoutAgent()
    {
        // The engine stays "cli" as set in init(); only its command is emptied, and that is enough
        // for engineReady() to be false.
        awaitTask(f.settings->settings()->setAgentCli(QString()));
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        QVERIFY(!s->state()->engineReady());
        awaitTask(s->state()->makeFromPrototype("c1", "m1"));
        // An account without express features needs no particular agent.
        QCOMPARE(SnackBar::lastMessage(), QString("Агент макетов не настроен — «Настроить агента макетов» слева"));
        QVERIFY(child<QPushButton>(s, "design.engine.settings")->isVisible());
        QVERIFY(!child<QPushButton>(s, "design.build")->isVisible());
        // An agent set up meanwhile brings the build button.
        awaitTask(
            f.settings->settings()->setAgentCli(TempSearchPath::script(f.path->second(), "design-agent", kAgent)));
        // No event is sent and the tab is not opened again: it must follow the change of settings
        // by itself.
        QVERIFY(spinUntil([s] { return child<QPushButton>(s, "design.build")->isVisible(); }));
        QVERIFY(!child<QPushButton>(s, "design.engine.settings")->isVisible());
    }

    // A slow answer for the component the user left does not replace the
    // one now shown.
    void staleLoadDropped()
    {
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        // Installed after the first load, so that load is not slowed down. Requests for c1 are
        // answered after 400 ms with "old", those for another component at once with "new", so the
        // earlier request gets the later answer.
        _service->handle("GET", "/api/projects/p1/designs", [](const RecordedRequest &r) {
            const bool first = r.query.queryItemValue("component") == "c1";
            return StandInAnswer::json(
                200, QJsonObject{{"items", QJsonArray{design(first ? "old" : "new", "x", "A", 1)}}}, first ? 400 : 0);
        });
        s->projectCall("onProjectEvent", {{"type", "design.updated"}});
        // The reload for c1 must be under way before the component is switched, or there would be
        // no late answer to drop.
        QVERIFY(_service->waitForRequests(int(_service->requests().size()) + 2));
        s->projectCall("selectComponent", {{"component", "c2"}});
        QVERIFY(spinUntil([s] { return row(s, "new"); }));
        QVERIFY(spinUntil([this] {
            const auto asked = _service->requestsTo("GET", "/api/projects/p1/designs");
            return asked.size() >= 3;
        }));
        // Waits until the late answer has arrived and been refused. Without this the check for the
        // missing row "old" could pass simply because the answer was still on its way.
        QVERIFY(spinUntil([s] { return s->state()->droppedLoads() == 1; }));
        QCOMPARE(s->state()->selected(), QString("c2"));
        QVERIFY(row(s, "new"));
        QVERIFY(!row(s, "old"));
        // m9 is the only prototype of c2 in init(), so a list that still held m1 or m2 would show
        // that the versions of c1 had leaked through.
        QCOMPARE(s->state()->versions().size(), 1);
        QCOMPARE(s->state()->versions().first().id, QString("m9"));
    }

    // "mockup.pin" tells the design viewer only when it shows this project.
    void pinEventOfAnotherViewer()
    {
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s); }));
        DesignServer *viewer = DesignServer::instance();
        // The viewer is opened for the project "other" while the tab belongs to p1. Entering it
        // yields the path and the cookie that the event request below needs.
        const ViewerEntry entered
            = enterViewer(viewer->open("other", "d1", "Другой", {QJsonObject{{"id", "d1"}, {"variant", "A"}}}));
        RawClient client(viewer->port());
        client.send(rawRequest("GET", entered.location + "events", viewer->port(), {{"Cookie", entered.cookie}}));
        client.read();
        // In an event stream a line that begins with a colon is a comment. Receiving it shows that
        // the client is connected, so an event sent from now on would reach it.
        QCOMPARE(client.nextEvent(), QByteArray(": ok"));
        const int before = int(_service->requestsTo("GET", "/api/projects/p1/designs").size());
        s->projectCall("onProjectEvent", {{"type", "mockup.pin"}});
        // The tab itself reloads on the event whichever project the viewer shows. Waiting for that
        // also makes sure the event was handled before the viewer is switched.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/designs").size() > before; }));
        // Told only once the viewer shows this project: one event, not two.
        viewer->open("p1", "d1", "Наш", {QJsonObject{{"id", "d1"}, {"variant", "A"}}});
        s->projectCall("onProjectEvent", {{"type", "mockup.pin"}});
        QCOMPARE(client.nextEvent(), QByteArray("data: {}"));
        // Had the first event been passed on too, a second "data: {}" would be waiting here.
        QCOMPARE(client.nextEvent(0), QByteArray());
        viewer->close();
    }

    // Express brief v4 against a design built on v3: the question, then the
    // choice carries 4.
    void chooseAsksForNewerBrief()
    {
        // The design was built on version 3 of the brief, and the service reports version 4 as the
        // current one.
        _designs = {design("a", "x", "A", 1, {{"based_on_brief_version", 3}})};
        _service->answer("GET", "/api/projects/p1/express", 200, QJsonObject{{"brief", QJsonObject{{"version", 4}}}});
        _service->answer("POST", "/api/projects/p1/designs/a/choose", 200, QJsonObject{});
        auto page = openTab("express");
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));
        child<QPushButton>(row(s, "a"), "design.variant.choose")->click();
        QDialog *ask = openDialog("dialog/design-choose");
        QVERIFY(ask);
        // Only the beginning is compared: the notice with the current version, then an empty line
        // before the rest of the text.
        QVERIFY(child<QLabel>(ask, "design-choose.text")
                    ->text()
                    .startsWith("Макет подготовлен для другой редакции. Подтвердите соответствие брифу v4.\n\n"));
        child<QPushButton>(ask, "design-choose.confirm")->click();
        QVERIFY(snackIs("Вариант A выбран — агент разработки возьмёт его из docs/design/"));
        const auto sent = _service->requestsTo("POST", "/api/projects/p1/designs/a/choose");
        QCOMPARE(sent.size(), 1);
        // The choice reports the version the user has just confirmed, 4, and not the 3 stored in
        // the design.
        QCOMPARE(sent.first().query.queryItemValue("reviewed_brief_version"), QString("4"));
    }

    // A classic project asks no brief question; cancelling sends nothing.
    void chooseClassic()
    {
        // The design carries the same outdated brief version as in the express test, so the
        // missing question can only come from the project's flow.
        _designs = {design("a", "x", "A", 1, {{"based_on_brief_version", 3}}),
                    design("c", "x", "C", 1, {{"status", "chosen"}})};
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));
        // A design that is already chosen can be neither chosen again nor deleted from its row.
        QVERIFY(child<QPushButton>(row(s, "c"), "design.variant.choose")->isHidden());
        QVERIFY(!row(s, "c")->findChild<QAction *>("design.variant.download.delete")->isVisible());
        child<QPushButton>(row(s, "a"), "design.variant.choose")->click();
        QDialog *ask = openDialog("dialog/design-choose");
        QVERIFY(ask);
        QVERIFY(child<QLabel>(ask, "design-choose.text")->text().startsWith("Макет уйдёт в docs/design/"));
        child<QPushButton>(ask, "design-choose.cancel")->click();
        QVERIFY(spinUntil([] { return !openDialog("dialog/design-choose", 0); }));
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/designs/a/choose").isEmpty());
        // The brief is not even asked for in a classic project, which is more than just leaving
        // out the question.
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/express").isEmpty());
    }

    // Twelve new pins: eight listed; accepted in order until one fails.
    void reviseStopsAtFailedPin()
    {
        _designs = {design("a", "x", "A", 1)};
        QJsonArray pins;
        for (int i = 1; i <= 12; ++i)
            pins << QJsonObject{
                {"id", QString("p%1").arg(i)}, {"status", "new"}, {"text", QString("заметка %1").arg(i)}};
        // Neither entry may count as a note: the first is rejected and the second is a plain
        // number where an object is expected. Twelve new notes remain.
        pins << QJsonObject{{"id", "r"}, {"status", "rejected"}, {"text", "нет"}} << QJsonValue(5);
        _service->answer("GET", "/api/projects/p1/designs/a", 200, QJsonObject{{"id", "a"}, {"pins", pins}});
        _service->answer("POST", "/api/projects/p1/mockups/m2/pins/*", 200, QJsonObject{});
        // Overrides the wildcard answer above for p3 alone, so p1 and p2 succeed and the third
        // request fails with a "detail" that the message repeats.
        _service->answer("POST", "/api/projects/p1/mockups/m2/pins/p3/moderate", 500,
                         QJsonObject{{"detail", "занято"}});
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));
        child<QPushButton>(row(s, "a"), "design.variant.revise")->click();
        QDialog *ask = openDialog("dialog/design-revise");
        QVERIFY(ask);
        QCOMPARE(child<QWidget>(ask, "design-revise.notes")->findChildren<QLabel *>().size(), 8);
        child<QPushButton>(ask, "design-revise.confirm")->click();
        QVERIFY(snackIs("Заметки не взялись в работу: занято"));
        QStringList moderated;
        // Splitting the path at slashes leaves an empty section 0, so in
        // /api/projects/p1/mockups/m2/pins/p3/moderate section 7 is the pin id "p3".
        for (const auto &r : _service->requestsTo("POST", "/api/projects/p1/mockups/m2/pins/*"))
            moderated << r.path.section('/', 7, 7);
        // The order is that of the list, and nothing is sent after the failure: p4 to p12 are
        // never tried.
        QCOMPARE(moderated, (QStringList{"p1", "p2", "p3"}));
        // The build would follow the notes, so a failed note must leave the variant as it was.
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/designs/task*").isEmpty());
    }

    // No new or accepted pins: "Пересобрать" stays disabled. With the check
    // box off the variant is rebuilt on its prototype, without the mock-up line.
    void reviseWithoutPrototype()
    {
        _designs = {design("a", "x", "A", 1)};
        // The note is already accepted, so it allows a rebuild without being moderated first; this
        // test serves no moderation route.
        _service->answer(
            "GET", "/api/projects/p1/designs/a", 200,
            QJsonObject{{"id", "a"}, {"pins", QJsonArray{QJsonObject{{"id", "p1"}, {"status", "accepted"}}}}});
        QVERIFY(QDir().mkpath(own.filePath("previous")));
        QFile index(own.filePath("previous/index.html"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<html>A1</html>");
        index.close();
        // The variant's current layout, packed as the service would deliver it. The agent script
        // copies a "previous" folder into its layout if it finds one and then writes its own
        // index.html.
        _service->answer("GET", "/api/projects/p1/designs/a/bundle.zip", 200,
                         awaitTask(DesignService::zipFolder(own.filePath("previous"))));
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));
        child<QPushButton>(row(s, "a"), "design.variant.revise")->click();
        QDialog *ask = openDialog("dialog/design-revise");
        QVERIFY(ask);
        QVERIFY(child<QPushButton>(ask, "design-revise.confirm")->isEnabled());
        // Switched off, this must skip the rebuild of the prototype, which the last check on the
        // mockups route confirms.
        child<QCheckBox>(ask, "design-revise.update-prototype")->setChecked(false);
        child<QPushButton>(ask, "design-revise.confirm")->click();
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Вариант A пересобран по заметкам"; }, 60000));
        const auto tasks = _service->requestsTo("GET", "/api/projects/p1/designs/task*");
        QCOMPARE(tasks.size(), 1);
        // Names the design being revised; a build of a new variant would have nothing to name
        // here.
        QCOMPARE(tasks.first().query.queryItemValue("based_on"), QString("a"));
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/mockups/task*").isEmpty());

        // The same design now has only a rejected note, which gives the rebuild nothing to work
        // on.
        _service->answer(
            "GET", "/api/projects/p1/designs/a", 200,
            QJsonObject{{"id", "a"}, {"pins", QJsonArray{QJsonObject{{"id", "p1"}, {"status", "rejected"}}}}});
        child<QPushButton>(row(s, "a"), "design.variant.revise")->click();
        ask = openDialog("dialog/design-revise");
        QVERIFY(ask);
        QVERIFY(!child<QPushButton>(ask, "design-revise.confirm")->isEnabled());
        child<QPushButton>(ask, "design-revise.cancel")->click();
    }

    // The prototype is rebuilt first; when that fails the variant is
    // rebuilt on its former prototype, without the mock-up line.
    void reviseWhenPrototypeFails()
    {
        _designs = {design("a", "x", "A", 1)};
        // Unlike the previous test the note is "new", so it has to be accepted through the
        // moderation route before anything is rebuilt.
        _service->answer("GET", "/api/projects/p1/designs/a", 200,
                         QJsonObject{{"id", "a"}, {"pins", QJsonArray{QJsonObject{{"id", "p1"}, {"status", "new"}}}}});
        _service->answer("POST", "/api/projects/p1/mockups/m2/pins/p1/moderate", 200, QJsonObject{});
        _service->answer("GET", "/api/projects/p1/mockups/task*", 200, QJsonObject{{"prompt", "Прототип."}});
        QVERIFY(QDir().mkpath(own.filePath("previous")));
        QFile index(own.filePath("previous/index.html"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<html>A1</html>");
        index.close();
        _service->answer("GET", "/api/projects/p1/designs/a/bundle.zip", 200,
                         awaitTask(DesignService::zipFolder(own.filePath("previous"))));
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));
        // Several messages follow one another here and the snack bar remembers only the last, so
        // all of them are recorded, beginning before the click.
        QSignalSpy snacked(s->state(), &DesignScreenState::snacked);
        child<QPushButton>(row(s, "a"), "design.variant.revise")->click();
        QVERIFY(answerDialog("dialog/design-revise", "design-revise.confirm"));
        QStringList snacks;
        QVERIFY(spinUntil(
            [&] {
                // The lambda runs again on each poll, and the list is rebuilt from the whole spy
                // each time; without clearing it the messages would pile up twice.
                snacks.clear();
                for (const QList<QVariant> &args : snacked)
                    snacks << args.first().toString();
                return !snacks.isEmpty() && snacks.last().startsWith("Вариант A пересобран");
            },
            60000));
        // The wait above compares only the beginning. The exact text makes sure that nothing is
        // added about an updated prototype.
        QCOMPARE(snacks.last(), QString("Вариант A пересобран по заметкам"));
        QVERIFY2(snacks.contains("Обновляю прототип по заметкам…"), qPrintable(snacks.join(" | ")));
        // The reason in the middle is left open; what counts is that the failure is reported and
        // that the layout goes on with the former prototype.
        QVERIFY(std::any_of(snacks.begin(), snacks.end(), [](const QString &t) {
            return t.startsWith("Прототип не обновился: ") && t.endsWith(" — пересобираю макет по прежнему прототипу");
        }));
        const auto prototypeTasks = _service->requestsTo("GET", "/api/projects/p1/mockups/task*");
        QCOMPARE(prototypeTasks.size(), 1);
        // The prototype to rebuild is the one the design was made from, its mockup_id m2.
        QCOMPARE(prototypeTasks.first().query.queryItemValue("based_on"), QString("m2"));
    }

    // ".ZIP" kept, a missing ".html" added; the old file stays whole when
    // the download fails.
    void downloads()
    {
        _designs = {design("a", "x", "A", 4)};
        _service->answer("GET", "/api/projects/p1/designs/a/bundle.zip", 200, QByteArray("PK-zip"));
        _service->answer("GET", "/api/projects/p1/designs/a/offline.html", 500, QByteArray("no"));
        QStringList names;
        QString answerPath = own.filePath("Макет.ZIP");
        // Takes the place of the native file picker: it records the suggested file name and
        // answers with answerPath. Both are captured by reference, so a later assignment changes
        // the next answer. cleanup() resets the channels, which removes the handler.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([&](const MethodCall &call, const MethodReply &reply) {
                names << call.arguments.toMap().value("name").toString();
                reply.success(answerPath);
            });
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));
        awaitTask(s->state()->download(DesignRecord::fromJson(_designs.first()), false));
        // The suggestion is made of the component's name, the variant letter and the version, with
        // a lower-case suffix that the user's answer may change.
        QCOMPARE(names.last(), QString("Макет Витрина A v4.zip"));
        // The user's "Макет.ZIP" already has the suffix in another case, so it must not become
        // "Макет.ZIP.zip".
        QCOMPARE(SnackBar::lastMessage(), "Макет сохранён: " + own.filePath("Макет.ZIP"));
        QFile zip(own.filePath("Макет.ZIP"));
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.readAll(), QByteArray("PK-zip"));

        // No suffix this time, so the download aims at "page.html", a file that already exists
        // with other contents.
        answerPath = own.filePath("page");
        QFile old(own.filePath("page.html"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        awaitTask(s->state()->download(DesignRecord::fromJson(_designs.first()), true));
        QCOMPARE(names.last(), QString("Макет Витрина A v4.html"));
        // The body "no" holds no "detail" to show, so the message falls back to the status.
        QCOMPARE(SnackBar::lastMessage(), QString("HTTP 500"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The target may be replaced only after a successful answer; opening it for writing
        // beforehand would have emptied it.
        QCOMPARE(old.readAll(), QByteArray("old"));
    }

    // Delete asks and reports "Удалено"; the links dialog lists only active
    // links, a link without notes shows no count.
    void deleteAndLinks()
    {
        _designs = {design("a", "x", "A", 2)};
        // Empties the store, so the load after the delete finds no designs and the row disappears.
        _service->handle("DELETE", "/api/projects/p1/designs/a", [this](const RecordedRequest &) {
            _designs.clear();
            return StandInAnswer::json(200, QJsonObject{});
        });
        QJsonArray links{QJsonObject{{"id", "l1"},
                                     {"url", "https://nolva.example/d/1"},
                                     {"allow_notes", true},
                                     {"notes", 0},
                                     {"active", true}},
                         QJsonObject{{"id", "l2"}, {"url", "https://nolva.example/d/2"}, {"active", false}}};
        // Reads the array on each request, so the links added or revoked below show when the
        // dialog asks again.
        _service->handle("GET", "/api/projects/p1/designs/a/links", [&links](const RecordedRequest &) {
            return StandInAnswer::json(200, QJsonObject{{"items", links}});
        });
        _service->handle("POST", "/api/projects/p1/designs/a/links", [&links](const RecordedRequest &r) {
            // Taken from the request body, so the info line checked later shows that the state of
            // the check box was really sent.
            const bool allow = r.json().toObject().value("allow_notes").toBool();
            links << QJsonObject{{"id", "l3"},
                                 {"url", "https://nolva.example/d/3"},
                                 {"allow_notes", allow},
                                 {"notes", 2},
                                 {"active", true}};
            return StandInAnswer::json(200, QJsonObject{{"url", "https://nolva.example/d/3"}});
        });
        auto page = openTab();
        DesignScreen *s = screenOf(page);
        QVERIFY(spinUntil([s] { return loaded(s) && row(s, "a"); }));

        child<QPushButton>(child<QWidget>(s, "design.batch.x"), "design.links")->click();
        QDialog *d = openDialog("dialog/design-links");
        QVERIFY(d);
        // The service lists two links and l2 is not active, so one is left. Waiting for it also
        // covers the time the dialog needs to load.
        QVERIFY(spinUntil([d] { return d->findChildren<QLabel *>("design-links.url").size() == 1; }));
        // The dialog grows from its spinner to the loaded links: each link
        // above its info line, every control in view.
        const auto laidOut = [d] {
            // The layout must come to rest before it is measured. The lambda returns the faults it
            // found as text, so an empty string means that all is well and a failed comparison
            // prints what is wrong.
            fit::settle();
            QStringList faults = fit::unreachable(d);
            for (QLabel *url : d->findChildren<QLabel *>("design-links.url")) {
                // The address may wrap, and heightForWidth() tells how high the label has to be at
                // its present width; anything less hides part of the link.
                if (url->height() < url->heightForWidth(url->width()))
                    faults << QStringLiteral("%1 is cut").arg(url->text());
                faults << fit::overlaps(url->parentWidget());
            }
            return faults.join('\n');
        };
        QCOMPARE(laidOut(), QString());
        // The link allows notes but has none, so the count is left out. The new link further down
        // has two and shows "заметок: 2".
        QCOMPARE(child<QLabel>(d, "design-links.info")->text(), QString("с заметками"));
        QCOMPARE(child<QPushButton>(d, "design-links.create")->text(), QString("Ещё одна ссылка"));
        child<QCheckBox>(d, "design-links.allow-notes")->setChecked(false);
        child<QPushButton>(d, "design-links.create")->click();
        QVERIFY(spinUntil([d] { return d->findChildren<QLabel *>("design-links.info").size() == 2; }));
        QStringList infos;
        for (QLabel *l : d->findChildren<QLabel *>("design-links.info"))
            infos << l->text();
        QVERIFY(infos.contains("только просмотр · заметок: 2"));
        QCOMPARE(laidOut(), QString());
        // Creating a link also copies the address that the POST answered with.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("https://nolva.example/d/3"));
        saveScreenshot(d->grab().toImage(), "design-links");
        _service->handle("DELETE", "/api/projects/p1/design-links/l1", [&links](const RecordedRequest &) {
            // l1 stays in the list as inactive, so its row must disappear by the filter on active
            // links and not because the service forgot it.
            links[0] = QJsonObject{{"id", "l1"}, {"active", false}};
            return StandInAnswer::json(200, QJsonObject{});
        });
        // The links share their object names, so the right one is found by its address, and its
        // revoke button is looked up from the same parent widget.
        for (QLabel *url : d->findChildren<QLabel *>("design-links.url"))
            if (url->text().endsWith("/d/1"))
                child<QToolButton>(url->parentWidget(), "design-links.revoke")->click();
        // l3 is the one left: l1 has just been revoked and l2 was not active from the beginning.
        QVERIFY(spinUntil([d] { return d->findChildren<QLabel *>("design-links.url").size() == 1; }));
        QCOMPARE(_service->requestsTo("DELETE", "/api/projects/p1/design-links/l1").size(), 1);
        child<QPushButton>(d, "design-links.close")->click();

        // The action is triggered directly, so the menu that holds it does not have to be opened.
        row(s, "a")->findChild<QAction *>("design.variant.download.delete")->trigger();
        QDialog *ask = openDialog("dialog/design-delete");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QString("Удалить вариант A v2?"));
        child<QPushButton>(ask, "design-delete.confirm")->click();
        QVERIFY(snackIs("Удалено"));
        // The row goes away with the load that follows the delete, and since no other design is
        // left the empty text takes its place.
        QVERIFY(spinUntil([s] { return !row(s, "a"); }));
        QVERIFY(child<QLabel>(s, "design.no-designs")->isVisible());
    }
};

// The class is declared in this source file, so its generated moc code has to be included here,
// after the declaration.
QTEST_MAIN(TestDesignScreen)
#include "tst_design_screen.moc"
