// The "Прототип" pane of "Прототип и дизайн" opened from the project screen
// and through the tab registry, against the loopback stand-in of the
// service, offscreen: the description's buttons by role, status and
// format; a customer's view of another's note while the tab reloads under
// the dialog; the manual start into the editor at its only screen; builds
// by a scripted agent (stopped, and three at once with one failing); the
// PDF checked with poppler; the links and history dialogs.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "core/async.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "services/api/request_path.h"
#include "services/mockup_server/mockup_server.h"
#include "services/mockups/mockup_export.h"
#include "services/mockups/mockup_service.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/snack_bar.h"
#include "ui/mockups/mockup_dialogs.h"
#include "ui/mockups/mockup_screen.h"
#include "ui/mockups/mockups_area.h"
#include "ui/project/project_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/prototype/mockup_view.h"
#include "ui/prototype/screens_map.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// Catches what the program hands to QDesktopServices::openUrl for as long as the object lives, so
// a test sees the addresses and no browser or PDF viewer starts.
class Opens : public QObject
{
    Q_OBJECT
public:
    Opens()
    {
        // Qt calls the handler by its name through the meta-object, so open() has to remain a slot
        // with exactly this name. One object takes all three schemes, so an address of the wrong
        // kind is noticed too.
        QDesktopServices::setUrlHandler("file", this, "open");
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    // Qt keeps a pointer to the handler object, so the schemes have to be released before it goes.
    ~Opens() override
    {
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    // In the order of opening, repeats included, so comparing it with a list of one also proves
    // that nothing was opened twice.
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

// The list entry of a version, as the service sends it. The 3 screens match the document(3) that
// list() adds for the detail, and an empty component id means a version outside any component.
QJsonObject version(const QString &id, int n, const QString &component, const QString &status = "draft",
                    const QString &format = "blocks")
{
    return QJsonObject{{"id", id},     {"version", n},     {"title", "Каталог"},       {"status", status},
                       {"screens", 3}, {"format", format}, {"component_id", component}};
}

// The "children" key is left out when there are none, so a leaf node has no empty array.
QJsonObject node(const QString &id, const QString &type, const QJsonObject &props = {}, const QJsonArray &kids = {})
{
    QJsonObject n{{"id", id}, {"type", type}, {"props", props}};
    if (!kids.isEmpty())
        n.insert("children", kids);
    return n;
}

// Numbering starts at 1 and runs through all ids: document(2) gives screens s1 and s2 with the
// elements title-1, go-1, title-2 and go-2. Tests refer to these ids directly, for example a note
// on title-1. The second screen is an iOS one, the others are web.
QJsonObject document(int screens)
{
    QJsonArray list;
    for (int i = 1; i <= screens; ++i)
        list.append(
            QJsonObject{{"id", QString("s%1").arg(i)},
                        {"title", QString("Экран %1").arg(i)},
                        {"platform", i == 2 ? "ios" : "web"},
                        {"root",
                         node(QString("root-%1").arg(i), "page", {},
                              {node(QString("title-%1").arg(i), "heading", {{"text", QString("Заголовок %1").arg(i)}}),
                               node(QString("go-%1").arg(i), "button", {{"text", "Дальше"}})})}});
    return QJsonObject{{"title", "Каталог"}, {"screens", list}};
}

// Pages count from 1, and the same number as first and last limits the output to one page. The
// closing "-" sends the text to standard output instead of a file.
QString pdfText(const QString &path, int page)
{
    QProcess p;
    p.start("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), "-layout", path, "-"});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The checks read two things from this report: the number of pages and the paper size.
QString pdfInfo(const QString &path)
{
    QProcess p;
    p.start("pdfinfo", {path});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestMockupTab : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    std::unique_ptr<StandInService> _service;
    // Full version objects by id. The handler from init() looks here at each request, so a change
    // made between two loads is seen by the next one.
    QHash<QString, QJsonObject> _details;
    // Folder through which a test steers the agent script: "hang" makes it wait, "fail" names the
    // component that breaks, and "out" is the document it delivers.
    QString _control;
    // Answer of the save dialog, read at the time of the call, so a test can change it between two
    // exports.
    QString _savePath;

    // Sets the answer for the versions list and makes sure that each listed version has a detail
    // to load.
    void list(const QJsonArray &versions)
    {
        _service->answer("GET", "/api/projects/p1/mockups", 200, QJsonObject{{"items", versions}});
        for (const QJsonValue &v : versions) {
            QJsonObject d = v.toObject();
            const QString id = d.value("id").toString();
            // A detail that is already there wins, so a test with its own document or notes puts
            // it into _details first, as notesAndTheNoteDialog() does. The reverse also holds: a
            // second list() with another status for the same id does not change its detail.
            if (_details.contains(id))
                continue;
            d.insert("document", document(3));
            d.insert("pins", QJsonArray{});
            _details.insert(id, d);
        }
    }
    // Replaces the whole list of components. Like list(), it has no effect on an open tab until
    // that tab loads again.
    void components(const QJsonArray &entries)
    {
        _service->answer("GET", "/api/projects/p1/dev-components/mockups", 200, QJsonObject{{"items", entries}});
    }
    // A component without an approved prototype; makeDesignFromTheHint() writes out its own entry
    // because it needs one.
    static QJsonObject entry(const QString &id, const QString &name)
    {
        return QJsonObject{{"component", QJsonObject{{"id", id}, {"name", name}}}};
    }

    // Builds the pane through the registry, as the program does, so MockupsArea::install() must
    // have run. The page has no parent and belongs to the caller. It may be null when nothing is
    // registered, which tab() and loaded() pass on as null and false, so the test fails on a check
    // instead of crashing.
    std::unique_ptr<QWidget> openTab(bool client = false, std::function<void(const ProjectRoute &)> open = {})
    {
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.slug = "shop";
        context.project.name = "Магазин";
        // The customer role is set in two places, in the project and in the context, so that both
        // sources agree.
        if (client)
            context.project.func = "client";
        context.client = client;
        context.userId = "u1";
        context.open = std::move(open);
        std::unique_ptr<QWidget> page(ProjectTabRegistry::createPart(ProjectTabPart::Prototype, context, nullptr));
        if (page) {
            // Wide enough for the versions list and the details side by side;
            // narrowTabFoldsTheVersions() shrinks the page from here.
            page->resize(1300, 900);
            page->show();
        }
        return page;
    }
    // Null for a missing page or a widget of another class, because qobject_cast accepts a null
    // pointer.
    static MockupTabScreen *tab(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<MockupTabScreen *>(page.get());
    }
    // The list and the selected version's detail come from separate requests, so the end of
    // loading alone is not enough for a test that looks at the description. A null tab gives
    // false, which lets a waiting check time out cleanly.
    static bool loaded(MockupTabScreen *t) { return t && !t->state()->service().loading() && t->state()->hasDetail(); }
    template<typename W = QPushButton>
    static W *child(QWidget *in, const QString &name)
    {
        // The class takes part in the search: with the default QPushButton a tool button of the
        // same name is not found and the result is null. Tests therefore name the class for
        // anything that is no push button.
        return in->findChild<W *>(name);
    }
    // A missing widget and a hidden one both give false, so a test need not know whether the tab
    // removes a button or just hides it. Visibility is judged up to the window, so a hidden parent
    // counts as well.
    static bool shown(QWidget *in, const QString &name)
    {
        QWidget *w = in->findChild<QWidget *>(name);
        return w && w->isVisibleTo(in->window());
    }

private Q_SLOTS:
    // Test mode moves Qt's standard folders away from the user's own data. The time zone is fixed
    // because historyDialog() expects 07:04 UTC to be shown as 07:04.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TZ", "UTC");
    }

    // Prepares everything the tab touches when it opens. The fixture comes first, because its
    // folder, search path and settings are used below, and the pane is installed near the end into
    // a registry that has just been cleared.
    void init()
    {
        f.setUp();
        ProjectTabRegistry::clearForTests();
        _details.clear();
        // Counts across tests and data rows, giving control-1, control-2 and so on. A "hang" or
        // "fail" file from one test therefore cannot reach the agent of the next.
        static int runs = 0;
        _control = f.folder(QStringLiteral("control-%1").arg(++runs));
        QVERIFY(QDir().mkpath(_control + "/work"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Splitting the path of version "a" gives an empty part, then api, projects, p1, mockups
        // and a, so the id is at index 5 and the list has 6 parts. Longer paths match as well, so
        // an address below a version needs an answer of its own where the content matters.
        _service->handle("GET", "/api/projects/p1/mockups/*", [this](const RecordedRequest &r) {
            const QStringList parts = r.path.split('/');
            if (parts.size() >= 6 && _details.contains(parts.at(5)))
                return StandInAnswer::json(200, _details.value(parts.at(5)));
            // An id that no test has announced gets a plain 404, as from the service.
            return StandInAnswer::json(404, QJsonObject{{"detail", "Not Found"}});
        });
        _service->answer("GET", "/api/ui-kit", 200,
                         QJsonObject{{"components",
                                      QJsonArray{QJsonObject{{"type", "page"}, {"title", "Страница"}},
                                                 QJsonObject{{"type", "button"}, {"title", "Кнопка"}}}},
                                     {"templates", QJsonArray{}}});
        _service->answer("GET", "/api/ui-kit/skill", 200, QByteArray("# Навык\n"), "text/markdown");
        _service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
        // Needs its own answer: under the pattern above, "task" would be read as a version id and
        // get a 404.
        _service->answer("GET", "/api/projects/p1/mockups/task", 200,
                         QJsonObject{{"prompt", "Собери"}, {"material_chars", 500}});
        // The agent: writes mockup.json unless its folder is named in "fail", hangs on request.
        const QString agent = TempSearchPath::script(
            f.path->second(), "mockup-agent",
            QStringLiteral("C=%1\n"
                           "if [ -f \"$C/hang\" ]; then exec sleep 300; fi\n"
                           "case \"$(pwd)\" in *\"$(cat \"$C/fail\" 2>/dev/null || echo none)\") exit 4;; esac\n"
                           "cp \"$C/out\" mockup.json\n")
                .arg(_control)
                .toUtf8());
        QFile out(_control + "/out");
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A document with one screen is enough for a build to count as delivered.
        out.write(QJsonDocument(document(1)).toJson());
        out.close();
        AppSettings *s = f.settings->settings();
        // The engine, the program and the work folder have to be stored before the recheck below,
        // which looks at the agent anew. Each setter is a task and is awaited, so the order holds.
        awaitTask(s->setCodingEngine("cli"));
        awaitTask(s->setAgentCli(agent));
        awaitTask(s->setWorkDir(_control + "/work"));
        awaitTask(s->setServerUrl("https://nolva.example"));
        awaitTask(AgentRunner::instance()->recheck());
        // Starts from a project without components and versions; a test replaces either answer
        // before it opens the tab.
        components({});
        list({});
        MockupsArea::install();
        // Stands in for the system's save dialog, which an unattended run could not answer.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &, const MethodReply &reply) { reply.success(_savePath); });
    }

    // Running work is stopped before the things it uses are taken away: builds end first, then the
    // overrides are lifted, and the service and the fixture go last. This also clears up after a
    // test that failed in the middle of a build.
    void cleanup()
    {
        // The handler refers to this object and its _savePath, so it is replaced by an empty one.
        MethodChannel(NativePicker::channelName, MethodChannel::Host).setMethodCallHandler({});
        awaitTask(MockupService::stopAll());
        MockupServer::resetForTests();
        // No value brings back the program's own choice of fonts, which pdfExport() had replaced.
        MockupExport::setFontFilesForTests(std::nullopt);
        RequestPath::setEndpointOverride(std::nullopt);
        MockupService::resetForTests();
        _service.reset();
        TestResets::resetAll();
        f.tearDown();
    }

    // The project screen's "Прототип и дизайн" shows the tab, and a version
    // opened from elsewhere is selected in it.
    void opensFromTheProjectScreen()
    {
        // Version "b" is second in the list, so its selection below has to come from the route and
        // not from the default choice of the first entry.
        list({version("a", 1, ""), version("b", 2, "")});
        Project p;
        p.id = "p1";
        p.slug = "shop";
        p.name = "Магазин";
        ProjectScreen screen(p);
        screen.resize(1400, 900);
        screen.show();
        // The tab changes within this call, while the version is selected after its data has
        // arrived; hence the plain comparison first and the waiting ones after it.
        screen.open(ProjectRoutes::mockupVersion("b"));
        QCOMPARE(screen.currentTab(), ProjectTabId::Mockups);
        auto *t = screen.findChild<MockupTabScreen *>();
        QVERIFY(t);
        QTRY_COMPARE(t->state()->selectedId(), QString("b"));
        QTRY_COMPARE(t->state()->pane(), QString("view"));
        QVERIFY(t->view()->isVisibleTo(&screen));
    }

    // The tab in the project screen at the smallest window and a wide one,
    // in both panes of a version: the build card at the panel's width with
    // nothing cut, the pane bar's buttons and screen chips in view or
    // reachable, the screen not held wider than the window.
    void fitsTheWindow_data()
    {
        // Two sizes and two panes give four rows. A tag such as "1000x700 info" also names the
        // screenshot, with the space turned into a dash.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("pane");
        for (const QSize &size : {QSize(1000, 700), QSize(1600, 1000)})
            for (const char *pane : {"info", "view"})
                QTest::addRow("%dx%d %s", size.width(), size.height(), pane) << size << QString::fromLatin1(pane);
    }
    void fitsTheWindow()
    {
        QFETCH(QSize, size);
        QFETCH(QString, pane);
        // Long component names press on the width, where short ones would fit by chance.
        components({entry("c1", "Личный кабинет покупателя"), entry("c2", "Панель администратора магазина")});
        list({version("a", 2, "c1"), version("b", 1, "c1")});
        // Replaces the three-screen document that list() has just added, so this comes after
        // list() and before the screen loads. Six chips make a longer row in the pane bar.
        _details["a"].insert("document", document(6));
        Project p;
        p.id = "p1";
        p.slug = "shop";
        p.name = "Магазин";
        ProjectScreen screen(p);
        screen.resize(size);
        screen.show();
        screen.open(ProjectRoutes::mockupVersion("a"));
        auto *t = screen.findChild<MockupTabScreen *>();
        QVERIFY(t);
        QTRY_VERIFY(loaded(t));
        t->state()->setPane(pane);
        if (pane == "view") {
            QTRY_VERIFY(shown(t, "prototype.pin"));
            QCOMPARE(t->findChildren<QToolButton *>("prototype.screen").size(), 6);
        }
        // Sizes are read only after the layout has come to rest; measured sooner, they could
        // belong to a passing state.
        fit::settle();
        QCOMPARE(screen.size(), size); // not held wider or taller by the tab's minimum
        QStringList faults = fit::unreachable(&screen) + fit::cutLabels(t);
        auto *card = child<QWidget>(t, "prototype.card");
        // Wrapped text needs more height as the width shrinks. A card 300 px high that needs 340
        // at its present width is cut and is reported as "300 px of 340".
        if (card && card->isVisible() && card->height() < card->heightForWidth(card->width()))
            faults << QStringLiteral("the build card is %1 px of %2")
                          .arg(card->height())
                          .arg(card->heightForWidth(card->width()));
        // The faults are gathered first, so one run reports all of them and not just the first.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        saveScreenshot(screen.grab().toImage(),
                       "prototype-tab-fits-" + QString(QTest::currentDataTag()).replace(' ', '-'));
    }

    // A tab too narrow for the versions list beside the details (a side
    // panel open in a 1000-wide window) folds the list; asked for, it shows
    // in place of the details, and a chosen version brings them back.
    void narrowTabFoldsTheVersions()
    {
        // Neither version has a component, so both stand in the same list, with "a" first and "b"
        // in row 1.
        list({version("a", 2, ""), version("b", 1, "")});
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        auto *versions = child<QListView>(t, "prototype.versions");
        auto *details = child<QWidget>(t, "prototype.details");
        QVERIFY(versions->isVisible() && details->isVisible());
        // Too narrow for both columns; the details have to win over the list.
        page->resize(470, 600);
        QTRY_VERIFY(!versions->isVisible());
        QVERIFY(details->isVisible());
        QVERIFY(!t->state()->panelHidden()); // the user's choice stays
        auto *showList = child<QToolButton>(t, "prototype.panel.show");
        QVERIFY(showList->isVisible());
        // In the narrow tab the two swap places, so showing one has to hide the other.
        showList->click();
        QTRY_VERIFY(versions->isVisible());
        QVERIFY(!details->isVisible());
        // visualRect() is in the coordinates of the viewport, so the click goes to the viewport
        // and not to the list itself.
        const QRect tile = versions->visualRect(versions->model()->index(1, 0));
        QTest::mouseClick(versions->viewport(), Qt::LeftButton, {}, tile.center());
        QTRY_COMPARE(t->state()->selectedId(), QString("b"));
        QTRY_VERIFY(details->isVisible());
        QVERIFY(!versions->isVisible());
        // Wide again: both, as before.
        page->resize(1300, 900);
        QTRY_VERIFY(versions->isVisible());
        QVERIFY(details->isVisible());
    }

    // The description's buttons by role, status and format.
    void buttons_data()
    {
        QTest::addColumn<bool>("client");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("visible");
        // The order follows the loop over names in buttons(), because the two lists are compared
        // in order.
        const QStringList team{"prototype.open", "prototype.share", "prototype.history", "prototype.fix"};
        QTest::newRow("team draft blocks") << false << "draft"
                                           << "blocks" << team;
        QTest::newRow("team shared html") << false << "shared"
                                          << "html" << team;
        // An approved version can no longer be shared or approved again. Reopening is offered for
        // the blocks format and not for html, which is the difference between this row and the
        // next.
        QTest::newRow("team approved blocks")
            << false << "approved"
            << "blocks" << QStringList{"prototype.open", "prototype.reopen", "prototype.history"};
        QTest::newRow("team approved html") << false << "approved"
                                            << "html" << QStringList{"prototype.open", "prototype.history"};
        QTest::newRow("customer draft") << true << "draft"
                                        << "blocks" << QStringList{"prototype.open"};
        QTest::newRow("customer shared") << true << "shared"
                                         << "blocks" << QStringList{"prototype.open", "prototype.approve"};
        QTest::newRow("customer approved") << true << "approved"
                                           << "blocks" << QStringList{"prototype.open"};
    }
    // Collects the names of the visible buttons and compares the whole set, so a button too many
    // fails the test just like a missing one.
    void buttons()
    {
        QFETCH(bool, client);
        QFETCH(QString, status);
        QFETCH(QString, format);
        QFETCH(QStringList, visible);
        list({version("a", 1, "", status, format)});
        auto page = openTab(client);
        MockupTabScreen *t = tab(page);
        QVERIFY(t);
        QTRY_VERIFY(loaded(t));
        QStringList shownButtons;
        // The button for rebuilding by notes is in the loop but in no row's list: the versions
        // here have no notes, so it must stay hidden.
        for (const char *name : {"prototype.open", "prototype.share", "prototype.rebuild-notes", "prototype.reopen",
                                 "prototype.history", "prototype.fix", "prototype.approve"})
            if (shown(t, name))
                shownButtons << QString::fromLatin1(name);
        QCOMPARE(shownButtons, visible);
        // Building belongs to the team, so the customer does not see the card in any status.
        QCOMPARE(shown(t, "prototype.card"), !client);
        QCOMPARE(child<QLabel>(t, "prototype.pins.none")->isVisibleTo(t), true);
        // A version that was already shared is offered to be shown again.
        if (status == "shared" && !client)
            QCOMPARE(child(t, "prototype.share")->text(), QString("Показать снова"));
    }

    // While an approval runs its mark turns in the button's icon place;
    // when it ends the verified mark is back.
    void approvalTurnsASpinner()
    {
        list({version("a", 1, "")});
        _service->answer("POST", "/api/projects/p1/mockups/a/approve", 200, QJsonObject{{"ok", true}});
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        QPushButton *fix = child(t, "prototype.fix");
        auto *spin = fix->findChild<IconSpinner *>();
        QVERIFY(spin);
        QVERIFY(!spin->running());
        // The cache key changes with the icon's content, so comparing keys tells whether the
        // button's picture was replaced without looking at pixels.
        const qint64 idle = fix->icon().cacheKey();
        fix->click();
        QVERIFY(openDialog("dialog/prototype-approve"));
        // Switched on after the dialog has opened and before it is confirmed, so the approval
        // request is the one that stays unanswered. The running state then lasts as long as the
        // checks need.
        _service->setHolding(true);
        QVERIFY(answerDialog("dialog/prototype-approve", "prototype-approve.confirm"));
        QTRY_VERIFY(_service->heldCount() > 0);
        QVERIFY(spin->running() && spin->turning());
        const qint64 first = fix->icon().cacheKey();
        QVERIFY(first != idle);
        // A changed angle proves that the mark really turns; a mark drawn once would pass the
        // earlier checks.
        const int angle = spin->angle();
        QTRY_VERIFY(spin->angle() != angle);
        QVERIFY(fix->icon().cacheKey() != first);
        // Holding ends before the release, so the requests that follow the approval are answered
        // at once and are not held in turn.
        _service->setHolding(false);
        _service->releaseHeld();
        QTRY_VERIFY(!spin->running());
        QVERIFY(!spin->turning());
    }

    // A version tile's menu: open (the tile's version is selected first) and, unless approved, delete.
    void versionTileMenu()
    {
        // The approved version is first and is selected by default, so the later switch to "b" is
        // a visible change.
        list({version("a", 2, "", "approved"), version("b", 1, "")});
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        QCOMPARE(t->state()->selectedId(), QString("a"));
        auto *versions = child<QListView>(t, "prototype.versions");
        QCOMPARE(versions->model()->rowCount(), 2);
        QCOMPARE(versions->model()->index(1, 0).data().toString(), QString("Версия 1 — Каталог"));
        // The status and the number of screens come from the list entry, where version() sets 3.
        QCOMPARE(versions->model()->index(0, 0).data(Qt::ToolTipRole).toString(), QString("утверждён · 3 экр."));
        t->tileAction("a", QPoint(10, 10));
        QStringList entries;
        // Object names are compared instead of labels, which keeps the check independent of the
        // wording.
        for (QAction *a : t->versionMenu()->actions())
            entries << a->objectName();
        QCOMPARE(entries, QStringList{"open"});
        t->versionMenu()->hide();
        t->tileAction("b", QPoint(10, 10));
        entries.clear();
        for (QAction *a : t->versionMenu()->actions())
            entries << a->objectName();
        QCOMPARE(entries, (QStringList{"open", "delete"}));
        // The first entry is "open" and has to act on "b", the tile the menu was raised for,
        // although "a" was selected until then.
        t->versionMenu()->actions().first()->trigger();
        t->versionMenu()->hide();
        QTRY_COMPARE(t->state()->selectedId(), QString("b"));
        QTRY_COMPARE(t->state()->pane(), QString("view"));
        QVERIFY(t->view()->isVisibleTo(t));
    }

    // The next-step hint on an approved prototype hands it to the design pane at once.
    void makeDesignFromTheHint()
    {
        list({version("a", 3, "c1", "approved")});
        // The component itself has to name its approved version; this entry and the version's
        // status describe the same fact from two sides.
        components({QJsonObject{{"component", QJsonObject{{"id", "c1"}, {"name", "Каталог"}}},
                                {"approved", QJsonObject{{"id", "a"}, {"version", 3}}}}});
        // Declared before the page, because the callback holds a reference to it and locals are
        // destroyed in reverse order.
        QList<ProjectRoute> routes;
        auto page = openTab(false, [&routes](const ProjectRoute &r) { routes << r; });
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        // Searched inside the info pane, so a button of the same name elsewhere in the tab could
        // not satisfy the check.
        QTRY_VERIFY(shown(child<QWidget>(t, "prototype.info"), "prototype.make-design"));
        QVERIFY(child<QLabel>(child<QWidget>(t, "prototype.info"), "mockup-next-step.text")
                    ->text()
                    .startsWith("Прототип утверждён — сделайте по нему макет"));
        child(child<QWidget>(t, "prototype.info"), "prototype.make-design")->click();
        // The route is handed over within the click, without a question or a request in between.
        QCOMPARE(routes.size(), 1);
        QCOMPARE(routes.first().tab, ProjectTabId::Mockups);
        // Checked before it is dereferenced in the next lines. The operation and its two arguments
        // are all the design pane gets to know which prototype to use.
        QVERIFY(routes.first().then);
        QCOMPARE(routes.first().then->op, QString("makeFromPrototype"));
        QCOMPARE(routes.first().then->args, (QJsonObject{{"component", "c1"}, {"prototype", "a"}}));
        // The version is already approved, so nothing may be sent to approve it again and no
        // dialog may ask.
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/mockups/a/approve").isEmpty());
        QVERIFY(!openDialog("dialog/prototype-approve-design", 50));
    }

    // Notes: the badge, the rebuild count, and a customer's view of another's
    // note, which stays open and read-only while the tab reloads under it.
    void notesAndTheNoteDialog()
    {
        // Stored in _details before list() is called, so list() keeps this detail and does not
        // replace it with one that has no notes.
        QJsonObject d = version("a", 1, "", "shared");
        d.insert("document", document(2));
        // The first note has no status and counts as new; it was left by a guest with the user id
        // u2, while openTab() signs in as u1. The second one is accepted.
        d.insert("pins",
                 QJsonArray{QJsonObject{{"id", "n1"},
                                        {"target", "title-1"},
                                        {"screen", "s1"},
                                        {"text", "Крупнее"},
                                        {"author", "Ольга"},
                                        {"author_id", "u2"},
                                        {"guest", true}},
                            QJsonObject{{"id", "n2"}, {"target", "go-1"}, {"text", "Ок"}, {"status", "accepted"}}});
        _details.insert("a", d);
        list({version("a", 1, "", "shared")});
        {
            // The team's page lives in its own block and is gone before the customer's page opens,
            // so the counts of requests below belong to one tab.
            auto page = openTab(false);
            MockupTabScreen *t = tab(page);
            QTRY_VERIFY(loaded(t));
            // The badge counts the new note alone, while the rebuild button counts both, since an
            // accepted note is still work for the agent. The accept button is offered once, for
            // the note that is not accepted yet.
            QCOMPARE(child<QLabel>(t, "prototype.pins.badge")->text(), QString("1"));
            QCOMPARE(child(t, "prototype.rebuild-notes")->text(), QString("Пересобрать ИИ по заметкам (2)"));
            QCOMPARE(t->findChildren<QToolButton *>("prototype.pin.accept").size(), 1);
            // The missing status is shown as new, and the guest mark adds the words about the link
            // after the author's name.
            QCOMPARE(child<QLabel>(child<QWidget>(t, "prototype.pin.n1"), "prototype.pin.line")->text(),
                     QString("элемент · s1 · title-1 · новое · Ольга (по ссылке)"));
            // Opening a note has to do three things at once: change the pane, switch the comments
            // on and highlight the element the note is attached to.
            child<QToolButton>(child<QWidget>(t, "prototype.pin.n1"), "prototype.pin.open")->click();
            QCOMPARE(t->state()->pane(), QString("view"));
            QVERIFY(t->state()->showComments());
            QCOMPARE(t->state()->highlight(), QString("title-1"));
            QTRY_VERIFY(shown(t, "prototype.screen"));
            QCOMPARE(t->findChildren<QToolButton *>("prototype.screen").size(), 2);
            // The note belongs to s1, so the first chip has to be the chosen one.
            QVERIFY(t->findChildren<QToolButton *>("prototype.screen").first()->isChecked());
            QApplication::processEvents();
            saveScreenshot(page->grab().toImage(), "prototype-tab-view-bubbles");
            t->state()->setPane("info");
            saveScreenshot(page->grab().toImage(), "prototype-tab-info-notes");
        }
        auto page = openTab(true);
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        QVERIFY(t->findChildren<QToolButton *>("prototype.pin.accept").isEmpty());
        // The task ends when the dialog closes, so it is started and let go; awaiting it here
        // would hang before the dialog could be examined.
        detach(t->state()->pinAt("title-1"), t->state(), "test note");
        QDialog *dialog = openDialog("dialog/prototype-note");
        QVERIFY(dialog);
        auto *field = child<QPlainTextEdit>(dialog, "prototype-note.text");
        // Another person's note can be read but not changed: the field is locked, the save and
        // delete buttons do not exist, and the remaining button says "close" instead of "cancel".
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->toPlainText(), QString("Крупнее"));
        QVERIFY(!child(dialog, "prototype-note.save"));
        QVERIFY(!child(dialog, "prototype-note.delete"));
        QCOMPARE(child(dialog, "prototype-note.cancel")->text(), QString("Закрыть"));
        // Remembers the count, so the wait below sees a new load and not the one from opening the
        // tab.
        const int before = int(_service->requestsTo("GET", "/api/projects/p1/mockups/a").size());
        // The same call a project event makes. The reload replaces the tab's data, and the dialog
        // must neither close nor lose its text.
        t->projectCall("onProjectEvent", {{"type", "mockup.pin"}, {"payload", QJsonObject{}}});
        QTRY_VERIFY(_service->requestsTo("GET", "/api/projects/p1/mockups/a").size() > before);
        QVERIFY(dialog->isVisible());
        QCOMPARE(field->toPlainText(), QString("Крупнее"));
        child(dialog, "prototype-note.cancel")->click();
        QTRY_VERIFY(!openDialog("dialog/prototype-note", 50));
        // Closing a note that was only read must not send anything.
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/mockups/a/pins").size(), 0);
    }

    // The manual start from a blank page opens the new version in the editor at "screen-1".
    void manualStartOpensTheEditor()
    {
        components({entry("c1", "Каталог")});
        // The detail of the version that does not exist yet is prepared in advance, because the
        // editor loads it right after the creation. It has a single screen with its own id, so
        // opening at any other id would show.
        QJsonObject made = version("m9", 1, "c1");
        QJsonObject one{
            {"title", "Каталог"},
            {"screens",
             QJsonArray{QJsonObject{
                 {"id", "screen-1"}, {"title", "Экран"}, {"platform", "web"}, {"root", node("p", "page")}}}}};
        made.insert("document", one);
        _details.insert("m9", made);
        _service->answer("POST", "/api/projects/p1/mockups/blocks", 200, QJsonObject{{"id", "m9"}});
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        // The component is selected without a click, being the only one.
        QTRY_COMPARE(t->state()->componentId(), QString("c1"));
        QTRY_VERIFY(shown(t, "prototype.manual"));
        QCOMPARE(child<QLabel>(t, "prototype.card.title")->text(), QString("Прототип «Каталог»"));
        saveScreenshot(page->grab().toImage(), "prototype-tab-build-card");
        // Placed between two steps on purpose: the empty list was needed to show the build card,
        // and the new version has to be listed when the tab reloads after the creation. The detail
        // stored above is kept.
        list({version("m9", 1, "c1")});
        child(t, "prototype.manual")->click();
        QVERIFY(answerDialog("dialog/prototype-start", "prototype-start.blank"));
        QTRY_VERIFY(t->editor());
        // The name carries the version's id, which shows that the editor belongs to the new
        // version.
        QCOMPARE(t->editor()->objectName(), QString("editor-m9"));
        QCOMPARE(t->state()->pane(), QString("edit"));
        // The tab and the editor each keep a current screen, so both are compared.
        QCOMPARE(t->state()->screenId(), QString("screen-1"));
        QCOMPARE(t->editor()->state()->screenId(), QString("screen-1"));
        // The service gives a fixed answer whatever it is sent, so the request itself is examined
        // for the component and the blank document.
        const QJsonObject sent
            = _service->requestsTo("POST", "/api/projects/p1/mockups/blocks").first().json().toObject();
        QCOMPARE(sent.value("component_id").toString(), QString("c1"));
        const QJsonObject screen = sent.value("document").toObject().value("screens").toArray().first().toObject();
        QCOMPARE(screen.value("id").toString(), QString("screen-1"));
        QCOMPARE(screen.value("platform").toString(), QString("web"));
        saveScreenshot(page->grab().toImage(), "prototype-tab-editor");
    }

    // A running build shows its stage and log; Stop ends the agent with its process tree.
    void stopEndsTheBuild()
    {
        components({entry("c1", "Каталог")});
        // The script only asks whether the file exists, so an empty one is enough. The agent then
        // sleeps for 300 seconds, far longer than the test needs to press Stop.
        QFile hang(_control + "/hang");
        QVERIFY(hang.open(QIODevice::WriteOnly));
        hang.close();
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_COMPARE(t->state()->componentId(), QString("c1"));
        QTRY_VERIFY(shown(t, "prototype.build"));
        // The label fits the panel: cut with "…" at the end, the whole of it in the tool tip.
        QAbstractButton *start = child(t, "prototype.build");
        // The full label is in the tool tip when the text was cut, and in the text itself when it
        // fitted.
        const QString label = start->toolTip().isEmpty() ? start->text() : start->toolTip();
        QCOMPARE(label, QString("Собрать агентом по материалам"));
        child(t, "prototype.build")->click();
        // The stop button appears once the build is under way, and starting it takes longer than a
        // change in the window.
        QTRY_VERIFY_WITH_TIMEOUT(shown(t, "prototype.build.stop"), 20000);
        QVERIFY(shown(t, "prototype.build.log"));
        // The building component's chip: its name alone behind a turning arc.
        auto *chip = child<QToolButton>(t, "prototype.component.c1");
        auto *chipSpin = chip->findChild<IconSpinner *>();
        QVERIFY(chipSpin && chipSpin->running());
        // The mark of an unbuilt component gives way to the spinner, so the text is the bare name;
        // buildAllCountsFailures() shows the other form.
        QCOMPARE(chip->text(), QString("Каталог"));
        QVERIFY(!child<QLabel>(t, "prototype.build.stage")->text().isEmpty());
        saveScreenshot(page->grab().toImage(), "prototype-tab-build-running");
        child(t, "prototype.build.stop")->click();
        QTRY_VERIFY(!t->state()->building());
        QVERIFY(!chipSpin->running());
        // The agent's child processes have to be gone as well, or a stopped build would go on
        // working in the background.
        QVERIFY(f.treeGone());
        // A stopped build leaves a reason in its card and offers the build button again, so it can
        // be restarted from the same place.
        QTRY_VERIFY(shown(t, "prototype.build.error"));
        QVERIFY(!child<QLabel>(t, "prototype.build.error")->text().isEmpty());
        QVERIFY(shown(t, "prototype.build"));
        saveScreenshot(page->grab().toImage(), "prototype-tab-build-failed");
    }

    // Three unbuilt components built at once, one of which fails.
    void buildAllCountsFailures()
    {
        components({entry("c1", "Один"), entry("c2", "Два"), entry("c3", "Три")});
        QFile fail(_control + "/fail");
        QVERIFY(fail.open(QIODevice::WriteOnly));
        // Names the component by the ending of its work folder, which the agent script compares
        // with its current directory.
        fail.write("c3");
        fail.close();
        // Two answers for three builds: the failing agent delivers no document, so only two builds
        // get as far as creating a version.
        _service->answerSequence(
            "POST", "/api/projects/p1/mockups/blocks",
            {StandInAnswer::json(200, QJsonObject{{"id", "n1"}}), StandInAnswer::json(200, QJsonObject{{"id", "n2"}})});
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(shown(t, "prototype.build-all"));
        QCOMPARE(child(t, "prototype.build-all")->text(), QString("Собрать все (3)"));
        QCOMPARE(child<QToolButton>(t, "prototype.component.c2")->text(), QString("○ Два"));
        child(t, "prototype.build-all")->click();
        // Waits for the summary, which comes after the last of the three has ended; the long limit
        // leaves room for three processes at once.
        QTRY_VERIFY_WITH_TIMEOUT(SnackBar::lastMessage().startsWith("Собран"), 60000);
        // Three started and one exited with 4, which makes 2 of 3. One failure must not stop the
        // other builds.
        QCOMPARE(SnackBar::lastMessage(), QString("Собрано 2 из 3 — у остальных причина в их карточке"));
        QVERIFY(f.treeGone());
    }

    // Three screens give four A4 pages, the map first, each with its header;
    // without a usable font there is no header.
    void pdfExport()
    {
        list({version("a", 4, "")});
        QTemporaryDir dir;
        // Given without an extension, so the export has to add one. The second export below ends
        // in ".PDF", which has to be left as it is.
        _savePath = dir.filePath("proto");
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        // The finished file is opened for the user, so the handler has to be in place before the
        // export starts.
        Opens opens;
        t->state()->setPane("view");
        QTRY_VERIFY(t->shareMenu());
        QAction *pdf = t->shareMenu()->findChild<QAction *>("pdf");
        QVERIFY(pdf);
        pdf->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(SnackBar::lastMessage().startsWith("PDF сохранён: "), 30000);
        const QString path = _savePath + ".pdf";
        QCOMPARE(SnackBar::lastMessage(), "PDF сохранён: " + path);
        // One entry means that the file was opened exactly once.
        QCOMPARE(opens.urls, QList<QUrl>{QUrl::fromLocalFile(path)});
        QVERIFY(!t->state()->exporting());
        // The export draws all the screens and the map, yet the pane the user was in has to be the
        // same afterwards.
        QCOMPARE(t->state()->pane(), QString("view"));
        t->state()->setPane("map");
        QVERIFY(t->map()->isVisibleTo(t));
        saveScreenshot(page->grab().toImage(), "prototype-tab-map");
        const QString info = pdfInfo(path);
        QVERIFY2(info.contains(QRegularExpression("Pages:\\s+4")), qPrintable(info));
        QVERIFY2(info.contains("(A4)"), qPrintable(info));
        // The header carries the project's name and the version's number, not the title of the
        // version, which is a different word.
        QVERIFY(pdfText(path, 1).contains("Магазин — версия 4 · карта экранов"));
        QVERIFY(pdfText(path, 1).contains("nolva.example"));
        // The map takes page 1, so screen n is on page n + 1: page 2 holds the first screen and
        // page 4 the third.
        QVERIFY(pdfText(path, 2).contains("Магазин — версия 4 · Экран 1"));
        QVERIFY(pdfText(path, 4).contains("Магазин — версия 4 · Экран 3"));
        QProcess png;
        // The singlefile option leaves out the page number, so the result is exactly page.png,
        // which is read back below.
        png.start("pdftoppm", {"-f", "2", "-l", "2", "-r", "60", "-png", "-singlefile", path, dir.filePath("page")});
        QVERIFY(png.waitForFinished(20000));
        saveScreenshot(QImage(dir.filePath("page.png")), "prototype-tab-pdf-page");

        QFile notTrueType(dir.filePath("fake.ttf"));
        QVERIFY(notTrueType.open(QIODevice::WriteOnly));
        notTrueType.write("not a font at all");
        notTrueType.close();
        // Two ways for a font to be unusable: a file that exists but holds no font, and a path
        // where there is no file.
        MockupExport::setFontFilesForTests(QStringList{dir.filePath("fake.ttf"), dir.filePath("missing.ttf")});
        _savePath = dir.filePath("plain.PDF");
        pdf->trigger();
        // Compared in full, because the message of the first export begins with the same words and
        // would end the wait at once.
        QTRY_VERIFY_WITH_TIMEOUT(SnackBar::lastMessage() == "PDF сохранён: " + _savePath, 30000);
        // The pages have to be the same four; just the header text is missing.
        QVERIFY(pdfInfo(_savePath).contains(QRegularExpression("Pages:\\s+4")));
        QVERIFY(!pdfText(_savePath, 1).contains("карта экранов"));
    }

    // The links dialog: a link made and copied, revoked ones counted, an
    // approved version's links without notes.
    void linksDialog()
    {
        list({version("a", 1, "")});
        // Both are inactive, so the dialog starts with no usable link and counts them as revoked.
        QJsonArray links{QJsonObject{{"id", 1}, {"url", "https://nolva.example/l/1"}, {"active", false}},
                         QJsonObject{{"id", 2}, {"url", "https://nolva.example/l/2"}, {"active", false}}};
        _service->answer("GET", "/api/projects/p1/mockups/a/links", 200, QJsonObject{{"items", links}});
        // Creating a link also changes what the next request for the list returns, so the dialog
        // can show the new one after reloading. The allow_notes value is echoed from the request,
        // which ties the line shown in the dialog to what was really sent.
        _service->handle("POST", "/api/projects/p1/mockups/a/links", [this, links](const RecordedRequest &r) mutable {
            QJsonArray now = links;
            now.append(QJsonObject{{"id", 3},
                                   {"url", "https://nolva.example/l/3"},
                                   {"active", true},
                                   {"allow_notes", r.json().toObject().value("allow_notes")},
                                   {"notes", 0}});
            _service->answer("GET", "/api/projects/p1/mockups/a/links", 200, QJsonObject{{"items", now}});
            return StandInAnswer::json(200, QJsonObject{{"url", "https://nolva.example/l/3"}});
        });
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        t->state()->setPane("view");
        t->shareMenu()->findChild<QAction *>("link")->trigger();
        QDialog *dialog = openDialog("dialog/prototype-links");
        QVERIFY(dialog);
        // Waits for the list to load; before that the count of revoked links would not be there to
        // read.
        QTRY_VERIFY(shown(dialog, "prototype-links.none"));
        QCOMPARE(child<QLabel>(dialog, "prototype-links.revoked")->text(), QString("Отозванные: 2"));
        QCOMPARE(child(dialog, "prototype-links.create")->text(), QString("Открыть ссылку"));
        QVERIFY(child<QCheckBox>(dialog, "prototype-links.allow-notes"));
        child(dialog, "prototype-links.create")->click();
        // The button's text changes with the first active link, so it also tells that the reloaded
        // list has arrived.
        QTRY_COMPARE(child(dialog, "prototype-links.create")->text(), QString("Ещё одна ссылка"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString("https://nolva.example/l/3"));
        // Follows from the echoed allow_notes, which was true because the switch was left as it
        // stood.
        QCOMPARE(child<QLabel>(dialog, "prototype-links.line")->text(), QString("с заметками"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/mockups/a/links")
                     .first()
                     .json()
                     .toObject()
                     .value("allow_notes"),
                 QJsonValue(true));
        saveScreenshot(dialog->grab().toImage(), "prototype-tab-links-dialog");
        Opens opens;
        child<QToolButton>(dialog, "prototype-links.open")->click();
        QCOMPARE(opens.urls, QList<QUrl>{QUrl("https://nolva.example/l/3")});
        // Closing the dialog has to load the version again, which shows as one more request for
        // it.
        const int selects = int(_service->requestsTo("GET", "/api/projects/p1/mockups/a").size());
        child(dialog, "prototype-links.close")->click();
        QTRY_VERIFY(_service->requestsTo("GET", "/api/projects/p1/mockups/a").size() > selects);

        // A link the service gives that is no web page opens nothing.
        _service->answer(
            "GET", "/api/projects/p1/mockups/a/links", 200,
            QJsonObject{
                {"items", QJsonArray{QJsonObject{{"id", 9}, {"url", "file:///etc/passwd"}, {"active", true}}}}});
        {
            // Built directly instead of through the menu, with the tab as its parent, so the test
            // can hold it and look at its state.
            auto *odd = new MockupLinksDialog(t->state()->project(), Mockup::fromJson(version("a", 1, "")), t);
            odd->show();
            QTRY_VERIFY(child<QToolButton>(odd, "prototype-links.open"));
            // Takes the schemes over from `opens`. It listens for files as well as web pages, so
            // an empty list means that the click opened nothing of either kind.
            Opens none;
            child<QToolButton>(odd, "prototype-links.open")->click();
            QVERIFY(none.urls.isEmpty());
            odd->close();
        }
        // Puts the two revoked links back for the last part.
        _service->answer("GET", "/api/projects/p1/mockups/a/links", 200, QJsonObject{{"items", links}});

        // Approved: no switch, and no notes through the link.
        Mockup approved = Mockup::fromJson(version("a", 1, "", "approved"));
        // The status is given to the dialog through the version object; the tab itself still holds
        // the draft.
        auto *again = new MockupLinksDialog(t->state()->project(), approved, t);
        again->show();
        // The missing switch is checked after loading, so it is not just a dialog that is still
        // being filled.
        QTRY_VERIFY(!again->state()->loading());
        QVERIFY(!child<QCheckBox>(again, "prototype-links.allow-notes"));
        awaitTask(again->state()->create());
        // The last request, since the first one was made from the draft's dialog and allowed
        // notes.
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/mockups/a/links")
                     .last()
                     .json()
                     .toObject()
                     .value("allow_notes"),
                 QJsonValue(false));
        again->close();
    }

    // The history dialog from the description's "История".
    void historyDialog()
    {
        list({version("a", 1, "")});
        // The two entries cover the forms of a line. The first has a count of 3, a date and an
        // actor. The second has a label, no actor and a text that is no date.
        _service->answer("GET", "/api/projects/p1/mockups/a/history", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"kind", "edited"},
                                                             {"summary", "Правка экрана"},
                                                             {"data", QJsonObject{{"count", 3}}},
                                                             {"created_at", "2026-03-05T07:04:00Z"},
                                                             {"version", 1},
                                                             {"actor", "Ольга"}},
                                                 QJsonObject{{"kind", "note_moved"},
                                                             {"label", "Кнопка"},
                                                             {"summary", "правее"},
                                                             {"created_at", "нет даты"},
                                                             {"version", 1}}}}});
        auto page = openTab();
        MockupTabScreen *t = tab(page);
        QTRY_VERIFY(loaded(t));
        child(t, "prototype.history")->click();
        QDialog *dialog = openDialog("dialog/prototype-history");
        QVERIFY(dialog);
        // Titles and subtitles are separate labels that share a name per kind, so they are
        // compared by position, in the order of the service's list.
        QTRY_COMPARE(dialog->findChildren<QLabel *>("prototype-history.title").size(), 2);
        const auto titles = dialog->findChildren<QLabel *>("prototype-history.title");
        const auto subtitles = dialog->findChildren<QLabel *>("prototype-history.subtitle");
        // A count in the data is added to the summary as a multiplier.
        QCOMPARE(titles.at(0)->text(), QString("Правка экрана ×3"));
        // The hour is the same as in the answer because initTestCase() fixed the time zone to UTC.
        QCOMPARE(subtitles.at(0)->text(), QString("05.03.2026 07:04 · версия 1 · Ольга"));
        // With a label, the summary is set in quotes after it.
        QCOMPARE(titles.at(1)->text(), QString("Кнопка: «правее»"));
        // A date that cannot be read is shown as it came, and the part for the missing actor is
        // left out together with its separator.
        QCOMPARE(subtitles.at(1)->text(), QString("нет даты · версия 1"));
        saveScreenshot(dialog->grab().toImage(), "prototype-tab-history-dialog");
        child(dialog, "prototype-history.close")->click();
    }
};

// The moc output is included below because two classes with Q_OBJECT, the test and Opens, are
// defined in this source file.
QTEST_MAIN(TestMockupTab)
#include "tst_mockup_tab.moc"
