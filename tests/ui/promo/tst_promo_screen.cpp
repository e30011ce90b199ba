// The "Промо" tab opened through the project tab registry against the
// loopback stand-in of the service, with a scripted agent and the tools
// check on folders of its own: the next variant past a leftover file, the
// variant rows and their notes, the build buttons held until the check,
// a variant opened from a private cache downloaded once, the clean-up and
// what it turns off, a burst of events read once, and a build started from
// the brief dialog while the service changes under it.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "core/shell_env.h"
#include "services/api/request_path.h"
#include "services/promo/promo_service.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "support/type_text.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/promo/promo_area.h"
#include "ui/promo/promo_screen.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

namespace {

// Shared by the scripted answers and the request counts, so a test that replaces the listing or
// counts its reads means the same address that init() sets up.
const QString route = QStringLiteral("/api/projects/p1/artifacts");

// Catches file URLs in place of the desktop. While an object lives, QDesktopServices::openUrl() on
// a "file" URL calls open(), so a click on "promo.open" is recorded in urls and no viewer starts.
// QDesktopServices keeps a bare pointer to the handler, which is why the destructor has to take it
// back.
class Opens : public QObject
{
    Q_OBJECT
public:
    Opens() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~Opens() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

// Builds one artifact as the service would list it. The fixed size of 1536 bytes is what the rows
// show as "1.5 КБ" (1536 / 1024), so changing it breaks the expected row texts.
QJsonObject artifact(const QString &id, const QString &kind, int variant, const QString &note = {},
                     const QJsonObject &extra = {})
{
    QJsonObject a{{"id", id},
                  {"kind", kind},
                  {"variant", variant},
                  {"size", 1536},
                  {"note", note},
                  {"file_name", "presentation.pdf"},
                  {"title", kind == "promo_pdf" ? "Презентация-инструкция" : "Видео: продающее · вертикальное 9:16"}};
    // The extras go in last and replace a default of the same key: variantPastInt() passes variant
    // 0 and overrides it with 1e12, which the int parameter could not carry.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

// Puts the artifacts under v1 and leaves v0 empty. The third entry is a plain string, so each test
// that loads this answer also has the screen pass over an element that isn't an object. Id 7 has
// to agree with the upload address "artifact-versions/7/files" scripted in init().
QJsonObject answer(const QJsonArray &artifacts)
{
    return QJsonObject{{"versions",
                        QJsonArray{QJsonObject{{"id", 7}, {"label", "v1"}, {"artifacts", artifacts}},
                                   QJsonObject{{"id", 8}, {"label", "v0"}, {"artifacts", QJsonArray{}}},
                                   QJsonValue("not a version")}}};
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each data row of
// variantRows(), so every case gets a new service, new folders and a newly installed tab.
class TestPromoScreen : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    std::unique_ptr<StandInService> _service;
    QString _project;
    QString _bin;

    // The local output folder of version v1: the bound project folder, then the version's label.
    // Files written here by a test are what the screen takes for local variants, and the scripted
    // agent's result is looked for here too.
    QString folder() const { return _project + "/.nolva/promo/v1"; }
    // Creates the missing parent folders first, so a test can write into folder() before any build
    // has made it. A failed QVERIFY here marks the test as failed but returns only from this
    // helper; the calling test runs on.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Opens the tab by its id in the registry, so init() must have run PromoArea::install()
    // before. The page is shown because isVisible() is false for any child of a hidden window, and
    // many checks rest on it. The caller owns the page, and the screen dies with it.
    std::unique_ptr<QWidget> openTab()
    {
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Магазин";
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Promo, context, nullptr));
        if (page) {
            page->resize(900, 1400);
            page->show();
        }
        return page;
    }
    // Gives null when the registry made no page or one of another type. The pointer is borrowed
    // and must not outlive the page.
    static PromoScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<PromoScreen *>(page.get());
    }
    // The listing and the tools check finish independently, so both are awaited: build buttons
    // read after the listing alone could still be off. A null screen counts as not ready.
    static bool ready(PromoScreen *s) { return s && !s->state()->loading() && s->state()->toolsChecked(); }
    static QPushButton *button(QWidget *in, const QString &name) { return in->findChild<QPushButton *>(name); }
    static QWidget *row(PromoScreen *s, const QString &id) { return s->findChild<QWidget *>("promo.variant." + id); }
    // A missing row gives an empty string, so a comparison fails with a readable message and
    // doesn't follow a null pointer.
    static QString rowText(PromoScreen *s, const QString &id)
    {
        QWidget *r = row(s, id);
        return r ? r->findChild<QLabel *>("promo.variant.text")->text() : QString();
    }

private Q_SLOTS:
    // Moves the QStandardPaths locations to Qt's test folders before any test runs, so the user's
    // own settings and caches stay untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        f.setUp();
        // Empties the registry at the start, and PromoArea::install() fills it again at the end of
        // init(). Clearing after the install would leave openTab() with nothing to create.
        ProjectTabRegistry::clearForTests();
        // The counter lives as long as the process, so each run has folder names of its own
        // (project-1, bin-1, then project-2, bin-2) and a leftover variant file can't shift the
        // next number of a later test.
        static int runs = 0;
        _project = f.folder(QStringLiteral("project-%1").arg(++runs));
        _bin = f.folder(QStringLiteral("bin-%1").arg(runs));
        QVERIFY(QDir().mkpath(_project));
        QVERIFY(QDir().mkpath(_bin));
        // Stubs that just exit with success stand for the tools, so the result of the check
        // doesn't depend on what the machine has installed.
        for (const char *name : {"chromium", "ffmpeg", "espeak-ng", "python3"})
            TempSearchPath::script(_bin, QString::fromLatin1(name), "exit 0\n");
        PromoTools::setSearchForTests(QStringList{_bin}, _bin);
        // The agent writes a whole presentation under the name the task gives.
        const QString agent
            = TempSearchPath::script(f.path->second(), "promo-agent",
                                     "out=$(sed -n 's/.*OUT=\\([^ ]*\\).*/\\1/p' .nolva-task.md | head -n 1)\n"
                                     "printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n");
        // The next three settings are what a build needs: the command-line engine, the scripted
        // agent as its program, and the folder bound to p1. Each is awaited, so the tab opens with
        // all of them in force.
        AppSettings *s = f.settings->settings();
        awaitTask(s->setCodingEngine("cli"));
        awaitTask(s->setAgentCli(agent));
        awaitTask(s->setSyncDir("p1", _project));
        // The service has to be started before the override is set, because the override is made
        // from its url().
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Two presentations and no video: unless a test replaces the listing or adds files, the
        // next presentation is variant 3 and the next video variant 1.
        _service->answer("GET", route, 200,
                         answer(QJsonArray{artifact("a1", "promo_pdf", 1), artifact("a2", "promo_pdf", 2)}));
        // The space after {{output}} matters: the agent's sed takes everything after "OUT=" up to
        // the next space, so without it text joined on behind would become part of the file name.
        _service->answer("GET", "/api/projects/p1/promo/task", 200,
                         QJsonObject{{"prompt", "Собери OUT={{output}} "}, {"material", "# М"}});
        _service->answer("POST", "/api/projects/p1/artifact-versions/7/files", 200, QJsonObject{{"id", "a3"}});
        // A file cached by an earlier run would be opened without a request and spoil the download
        // count.
        QDir(PromoScreenState::cacheDir()).removeRecursively();
        PromoArea::install();
    }

    void cleanup()
    {
        // Builds are stopped first, while the service, the settings and the folders they use still
        // exist. Qt Test calls cleanup() after a failed test as well, so a build left in the
        // middle is ended here too.
        awaitTask(PromoService::stopAll());
        RequestPath::setEndpointOverride(std::nullopt);
        PromoTools::setSearchForTests(std::nullopt, std::nullopt);
        _service.reset();
        TestResets::resetAll();
        f.tearDown();
    }

    // A file of variant 3 left in the folder: the next variant is 4; with
    // no folder bound the kind cards go and the next number would be 3.
    void nextVariantSkipsLeftoverFiles()
    {
        // The service lists variants 1 and 2, and the folder adds 3, so the highest known number
        // is 3 and the button offers 4. Without looking at the folder a new build would take the
        // name of the leftover file.
        writeFile(folder() + "/presentation-v3.pdf", "left");
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(screen);
        QVERIFY(spinUntil([screen] { return ready(screen); }));
        QCOMPARE(button(screen, "promo.build.pdf")->text(), QString("Новый вариант 4…"));
        QCOMPARE(button(screen, "promo.build.video")->text(), QString("Новый вариант 1…"));
        QVERIFY(button(screen, "promo.build.pdf")->isEnabled());
        auto *versions = screen->findChild<QComboBox *>("promo.version");
        // The answer has three entries, but the string among them is skipped, which leaves v1 and
        // v0.
        QCOMPARE(versions->count(), 2);
        QCOMPARE(versions->itemText(0), QString("Версия v1"));
        QVERIFY(screen->findChild<QLabel *>("promo.folder")->text() == "Папка: " + folder());
        saveScreenshot(page->grab().toImage(), "promo-tab");

        awaitTask(f.settings->settings()->setSyncDir("p1", QString()));
        // Checked before the reload: nextVariant() already follows the changed binding, so only
        // the service's 1 and 2 count and the result is 3. The widgets are checked after the
        // "load" call below.
        QCOMPARE(screen->state()->nextVariant("pdf"), 3);
        screen->projectCall("load", {});
        QVERIFY(spinUntil([screen] { return screen->findChild<QLabel *>("promo.no-folder")->isVisible(); }));
        QVERIFY(!screen->findChild<QWidget *>("promo.card.pdf")->isVisible());
    }

    // The row of a variant: its title for a video, size, accepted mark and
    // the note cut after 90 characters.
    void variantRows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text");
        // The letter takes two bytes in UTF-8, so 90 of them make 180 bytes. The first row passes
        // only if the limit counts characters and not bytes.
        const QString ninety = QString(90, QChar(u'ж'));
        QTest::newRow("90 characters whole") << "promo_pdf" << ninety << false << "Вариант 1 · 1.5 КБ · " + ninety;
        QTest::newRow("91 characters cut")
            << "promo_pdf" << ninety + "ы" << false << "Вариант 1 · 1.5 КБ · " + ninety + "…";
        // The row drops the "Видео: " part of the title and keeps the rest. With an empty note
        // nothing follows the accepted mark, not even a separator.
        QTest::newRow("accepted video") << "promo_video"
                                        << "" << true << "Вариант 1 · продающее · вертикальное 9:16 · 1.5 КБ · принят";
    }
    void variantRows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, note);
        QFETCH(bool, accepted);
        QFETCH(QString, text);
        // Replaces the listing from init() before the tab is opened, so the first read already
        // returns the row under test.
        _service->answer("GET", route, 200,
                         answer(QJsonArray{artifact("a1", kind, 1, note, QJsonObject{{"accepted", accepted}})}));
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen) && row(screen, "a1"); }));
        QCOMPARE(rowText(screen, "a1"), text);
        QCOMPARE(button(row(screen, "a1"), "promo.publish")->text(),
                 accepted ? QString("Снять «принят»") : QString("Принять"));
        // The single artifact fills the card of its own kind, so the empty label must show in the
        // other one.
        QCOMPARE(
            screen->findChild<QLabel *>(kind == "promo_pdf" ? "promo.empty.video" : "promo.empty.pdf")->isVisible(),
            true);
    }

    // A variant numbered past the range of int counts as no number: its row
    // shows the number as written, and the next variant follows the others.
    void variantPastInt()
    {
        // 1e12 is far above the largest int, 2147483647. Were it narrowed and counted, the next
        // number would be wrong; ignored, it leaves 2 as the highest and 3 as the next.
        _service->answer("GET", route, 200,
                         answer(QJsonArray{artifact("a1", "promo_pdf", 2),
                                           artifact("a2", "promo_pdf", 0, {}, QJsonObject{{"variant", 1e12}})}));
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen) && row(screen, "a2"); }));
        QCOMPARE(rowText(screen, "a2"), QString("Вариант 1000000000000 · 1.5 КБ"));
        QCOMPARE(button(screen, "promo.build.pdf")->text(), QString("Новый вариант 3…"));
    }

    // Until the tools check has answered the build buttons stay off, even
    // with nothing missing; then they turn on.
    void buildButtonsWaitForTheCheck()
    {
        // The login shell answers only when the test lets it.
        const QString hold = f.folder("hold-shell");
        writeFile(hold, "");
        const QString shell = TempSearchPath::script(
            _bin, "slow-shell",
            QStringLiteral("while [ -f '%1' ]; do sleep 0.05; done\necho \"__NVPATH__$PATH\"\n").arg(hold).toUtf8());
        // SHELL belongs to the whole process, so the old value is kept and put back further down.
        // ShellEnv is reset after each change so that an answer from the former shell isn't used
        // again.
        const QByteArray oldShell = qgetenv("SHELL");
        qputenv("SHELL", shell.toUtf8());
        ShellEnv::resetForTests();
        QTemporaryDir empty;
        // The given folder is empty, and the second argument, _bin in init(), is now left out, so
        // the check has to wait for the login shell that the hold file blocks.
        PromoTools::setSearchForTests(QStringList{empty.path()}, std::nullopt);
        for (const char *name : {"chromium", "ffmpeg"})
            TempSearchPath::script(f.path->second(), QString::fromLatin1(name), "exit 0\n");
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        // ready() can't be used here, since it would wait for the very check being held. The
        // listing finishing alone shows that the rows don't wait for the tools.
        QVERIFY(spinUntil([screen] { return !screen->state()->loading(); }));
        QVERIFY(!screen->state()->toolsChecked());
        QVERIFY(!button(screen, "promo.build.pdf")->isEnabled());
        QVERIFY(!button(screen, "promo.build.video")->isEnabled());
        // Rework starts a build and needs the tools, while opening a variant doesn't, so only the
        // first is held back.
        QVERIFY(!button(row(screen, "a1"), "promo.rework")->isEnabled());
        QVERIFY(button(row(screen, "a1"), "promo.open")->isEnabled());
        // The shell script polls for this file every 0.05 seconds and prints its path once it is
        // gone, which lets the check finish.
        QFile::remove(hold);
        QVERIFY(spinUntil([screen] { return screen->state()->toolsChecked(); }, 30000));
        qputenv("SHELL", oldShell);
        ShellEnv::resetForTests();
        // Once checked, a button is on exactly when nothing its kind needs is missing.
        QCOMPARE(screen->state()->tools().size(), 5);
        // Only chromium and ffmpeg were placed for this test, so the expected state is read from
        // missing() and not written as a fixed value.
        for (const QString kind : {"pdf", "video"})
            QCOMPARE(button(screen, "promo.build." + kind)->isEnabled(), screen->state()->missing(kind).isEmpty());
        QCOMPARE(button(row(screen, "a1"), "promo.rework")->isEnabled(), screen->state()->missing("pdf").isEmpty());
    }

    // A variant whose local file is gone is downloaded once into the
    // private cache under a plain name with the kind's extension, then
    // reused; the service's name neither leaves the folder nor makes a
    // launcher.
    void openDownloadsOnceToAPrivateCache()
    {
        _service->answer(
            "GET", route, 200,
            answer(QJsonArray{artifact("a1", "promo_pdf", 1, {}, QJsonObject{{"file_name", "../../run me.sh"}})}));
        _service->answer("GET", "/api/projects/p1/artifacts/a1/file", 200, QByteArray("%PDF-1.4 file"),
                         "application/pdf");
        // Must be in place before the first click, or the file would go to the desktop's own
        // viewer.
        Opens opens;
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen) && row(screen, "a1"); }));
        button(row(screen, "a1"), "promo.open")->click();
        QVERIFY(spinUntil([&] { return opens.urls.size() == 1; }));
        const QString cache = PromoScreenState::cacheDir();
        // The name is the artifact's id, a dash, the service's name with each slash and space
        // turned into "_", and the kind's extension: "../../run me.sh" becomes
        // "a1-.._.._run_me.sh.pdf". With no slash left, the dots are plain characters and can't
        // lead out of the folder.
        const QString expected = cache + "/a1-.._.._run_me.sh.pdf";
        QCOMPARE(opens.urls.first().toLocalFile(), expected);
        QFile file(expected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("%PDF-1.4 file"));
        const QFile::Permissions mode = QFileInfo(cache).permissions();
        QVERIFY((mode & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // In QFile::Permissions each hex digit is one class of users: 0x0070 covers the group and
        // 0x0007 everyone else. A zero result means that neither has any access to the cache
        // folder.
        QCOMPARE(int(mode & 0x0077), 0);
        QVERIFY(!(QFileInfo(expected).permissions() & QFile::ExeOwner));
        button(row(screen, "a1"), "promo.open")->click();
        QVERIFY(spinUntil([&] { return opens.urls.size() == 2; }));
        QCOMPARE(opens.urls.at(1).toLocalFile(), expected);
        // Counted only after the second open has been recorded, so a repeated download would
        // already be among the requests.
        QCOMPARE(_service->requestsTo("GET", "/api/projects/p1/artifacts/a1/file").size(), 1);

        // A failed download opens nothing and says why.
        _service->answer("GET", "/api/projects/p1/artifacts/a1/file", 404, QJsonObject{{"detail", "Файл не найден"}});
        // With the cached copy gone the next click has to ask the service again and meets the 404.
        QVERIFY(QFile::remove(expected));
        button(row(screen, "a1"), "promo.open")->click();
        QVERIFY(spinUntil([screen] { return !screen->state()->error().isEmpty(); }));
        QVERIFY(screen->findChild<QLabel *>("promo.error")->isVisible());
        QCOMPARE(opens.urls.size(), 2);
        QVERIFY(!QFile::exists(expected));
        // The folder is listed as a whole, so a partial or temporary file under another name would
        // be noticed as well.
        QCOMPARE(QDir(cache).entryList(QDir::Files), QStringList());

        // A local output is opened where it lies.
        writeFile(folder() + "/presentation-v1.pdf", "%PDF-local");
        // The cache is empty and the service still answers 404, so this open can succeed only from
        // the local file. That file is found by kind and variant number, not by the name the
        // service gave.
        button(row(screen, "a1"), "promo.open")->click();
        QVERIFY(spinUntil([&] { return opens.urls.size() == 3; }));
        QCOMPARE(opens.urls.at(2).toLocalFile(), folder() + "/presentation-v1.pdf");
    }

    // After "Убрать" the folder line says so, the clean-up button goes and
    // "Доработать…" is off with its hover text.
    void cleanupTurnsRefinementOff()
    {
        // Any file will do: it makes the version's folder exist, and both the clean-up button and
        // the refinement depend on that.
        writeFile(folder() + "/MATERIALS.md", "m");
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen) && row(screen, "a1"); }));
        // The same pointer is used again after the clean-up, so the row's button has to be updated
        // in place; a row built anew would leave it dangling.
        QPushButton *rework = button(row(screen, "a1"), "promo.rework");
        QVERIFY(rework->isEnabled());
        QCOMPARE(rework->toolTip(), QString());
        button(screen, "promo.cleanup")->click();
        QVERIFY(openDialog("promo-cleanup"));
        // The service changes while the question is open.
        awaitTask(PromoService::of("p1").cleanup("v0"));
        // The clean-up of v0 ran between the question and this answer. The notice and the missing
        // folder below show that the answer still applies to v1, for which the question was asked.
        QVERIFY(answerDialog("promo-cleanup", "promo-cleanup.confirm"));
        QVERIFY(spinUntil([screen] { return !screen->state()->notice().isEmpty(); }));
        QCOMPARE(screen->state()->notice(), QString("Вспомогательные файлы промо v1 убраны с машины"));
        QVERIFY(!QFileInfo::exists(folder()));
        QVERIFY(screen->findChild<QLabel *>("promo.folder")->text().endsWith(" (ещё не создана или убрана)"));
        QVERIFY(!button(screen, "promo.cleanup")->isVisible());
        QVERIFY(!rework->isEnabled());
        QCOMPARE(rework->toolTip(), QString("Вспомогательные файлы убраны — доработка недоступна"));
        QVERIFY(screen->findChild<QLabel *>("promo.notice")->isVisible());
    }

    // Ten events within 500 ms: one read, 600 ms after the last.
    void burstOfEventsReadsOnce()
    {
        // Created before the tab, so the delay is measured on the manual clock and the test needs
        // no real waiting.
        ManualClock clock;
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen); }));
        // Drops the read made on opening, so the counts below begin at zero.
        _service->clearRequests();
        for (int i = 0; i < 10; ++i) {
            screen->projectCall("scheduleLoad", {});
            clock.advance(std::chrono::milliseconds(50));
        }
        // The events come at 0, 50 and so on to 450 ms, and the loop leaves the clock at 500,
        // already 50 past the last one. Another 549 makes 599, one short of the delay, and the
        // single millisecond after it completes 600. A delay counted from the first event would
        // have fired earlier.
        clock.advance(std::chrono::milliseconds(549));
        QCOMPARE(_service->requestsTo("GET", route).size(), 0);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == 1; }));
        // With the page gone, 5000 ms more must bring no further read: the delayed load may not
        // outlive its screen.
        page.reset();
        clock.advance(std::chrono::milliseconds(5000));
        QCOMPARE(_service->requestsTo("GET", route).size(), 1);
    }

    // "Доработать…" of variant 2: the note dialog (blanks do nothing), then
    // a build on variant 2 into the next free number with the old brief.
    void refineFromTheNoteDialog()
    {
        _service->answer("GET", route, 200,
                         answer(QJsonArray{artifact("a1", "promo_pdf", 1),
                                           artifact("a2", "promo_pdf", 2, "старый бриф",
                                                    QJsonObject{{"meta", QJsonObject{{"brief", "Для склада"}}}})}));
        // Variant 2 must be on disk as the base of the refinement. It doesn't change the next
        // number, since the service lists 2 already.
        writeFile(folder() + "/presentation-v2.pdf", "%PDF-old");
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen) && row(screen, "a2"); }));
        button(row(screen, "a2"), "promo.rework")->click();
        QDialog *dialog = openDialog("promo-note");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Доработать вариант 2"));
        auto *text = dialog->findChild<QPlainTextEdit *>("promo-note.text");
        typeText(text, "  ");
        button(dialog, "promo-note.ok")->click();
        QVERIFY(dialog->isVisible());
        // The text is added after the two blanks typed before, yet the note sent below has none in
        // front of the words, so the input is trimmed on the way.
        typeText(text, "крупнее шрифт");
        button(dialog, "promo-note.ok")->click();
        QVERIFY(spinUntil([screen] { return !screen->state()->notice().isEmpty(); }, 60000));
        const QList<RecordedRequest> sent = _service->requestsTo("POST", "/api/projects/p1/artifact-versions/7/files");
        QCOMPARE(sent.size(), 1);
        // The parts are keyed by name, so the checks don't depend on their order in the request.
        QMap<QByteArray, QByteArray> parts;
        for (const RecordedRequest::Part &p : sent.first().multipart())
            parts.insert(p.name, p.content);
        QCOMPARE(QString::fromUtf8(parts.value("note")), QString("доработка варианта 2: крупнее шрифт"));
        QCOMPARE(parts.value("variant"), QByteArray("3"));
        // The brief comes from the meta of variant 2, not from its note "старый бриф", and base
        // records the variant that was refined.
        QCOMPARE(QJsonDocument::fromJson(parts.value("meta")).object(),
                 (QJsonObject{{"brief", "Для склада"}, {"base", 2}}));
    }

    // While the presentation builds, the video's button stays on; the
    // version choice and the clean-up are off; a failed build shows its
    // error in the banner and the card.
    void runningBuildHoldsTheVersionAndCleanup()
    {
        // While this file exists the agent keeps running, which holds the build at a known point.
        // The script first creates a second file ending in ".started", and once released it exits
        // with 2, so the build fails.
        const QString hold = f.folder("hold-agent");
        writeFile(hold, "");
        const QString agent = TempSearchPath::script(
            f.path->second(), "slow-agent",
            QStringLiteral("touch '%1.started'\nwhile [ -f '%1' ]; do sleep 0.05; done\nexit 2\n").arg(hold).toUtf8());
        awaitTask(f.settings->settings()->setAgentCli(agent));
        // Makes the folder exist, so that the clean-up button is off below because of the build
        // and not for want of anything to clean.
        writeFile(folder() + "/MATERIALS.md", "m");
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen); }));
        button(screen, "promo.build.pdf")->click();
        QDialog *dialog = openDialog("promo-brief");
        QVERIFY(dialog);
        typeText(dialog->findChild<QPlainTextEdit *>("promo-brief.text"), "бриф");
        button(dialog, "promo-brief.start")->click();
        // Waits until the agent itself is running; the click alone only shows that the build was
        // asked for.
        QVERIFY(spinUntil([&] { return QFile::exists(hold + ".started"); }, 60000));
        QVERIFY(spinUntil([screen] { return button(screen, "promo.build.pdf")->text() == "Собирается…"; }));
        QVERIFY(!button(screen, "promo.build.pdf")->isEnabled());
        QVERIFY(button(screen, "promo.build.video")->isEnabled());
        QVERIFY(!screen->findChild<QComboBox *>("promo.version")->isEnabled());
        QVERIFY(!button(screen, "promo.cleanup")->isEnabled());
        QVERIFY(
            screen->findChild<QLabel *>("promo.stage.pdf")->text().startsWith("Вариант 3: агент собирает презентацию"));
        QFile::remove(hold);
        // The outcome is kept and not verified at once, because QVERIFY would leave the test
        // before the stage, the button text and the process list are printed.
        const bool seen = spinUntil([screen] { return !screen->state()->error().isEmpty(); }, 60000);
        if (!seen) {
            // What the build was doing, and whether its agent is still there.
            QProcess ps;
            ps.start("ps", {"-ef", "--forest"});
            ps.waitForFinished();
            qWarning().noquote() << "stage:" << screen->findChild<QLabel *>("promo.stage.pdf")->text()
                                 << "button:" << button(screen, "promo.build.pdf")->text() << "processes:\n"
                                 << ps.readAllStandardOutput();
        }
        QVERIFY(seen);
        // A reload (the one after the build, or a later one) keeps the failure.
        awaitTask(screen->state()->load());
        QVERIFY(!screen->state()->error().isEmpty());
        QVERIFY(screen->findChild<QLabel *>("promo.error")->isVisible());
        // The number is that of the variant that was being built: 1 and 2 are listed, so it was 3.
        QVERIFY(screen->findChild<QLabel *>("promo.failed.pdf")->text().startsWith("Вариант 3 не собрался: "));
        QVERIFY(screen->findChild<QComboBox *>("promo.version")->isEnabled());
        QVERIFY(button(screen, "promo.cleanup")->isEnabled());
    }

    // A new variant from the brief dialog, typed while the service changes:
    // the dialog and its text stay, the build runs, the notice names it.
    void newVariantFromTheBriefUnderLiveChange()
    {
        auto page = openTab();
        PromoScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return ready(screen); }));
        button(screen, "promo.build.pdf")->click();
        QDialog *dialog = openDialog("promo-brief");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Новая презентация по версии v1"));
        QPushButton *start = button(dialog, "promo-brief.start");
        // An empty brief keeps the start button off, and so do blanks alone; only the words typed
        // later turn it on.
        QVERIFY(!start->isEnabled());
        auto *text = dialog->findChild<QPlainTextEdit *>("promo-brief.text");
        typeText(text, "   ");
        QVERIFY(!start->isEnabled());
        typeText(text, "Для отдела продаж");
        // Changes the service's state while the dialog is open. A screen that rebuilt itself fully
        // on such a change would lose the dialog or the typed text.
        awaitTask(PromoService::of("p1").cleanup("v0"));
        QVERIFY(dialog->isVisible());
        // The field keeps the leading blanks as typed, so the check for an empty brief doesn't
        // rewrite the user's text.
        QCOMPARE(text->toPlainText(), QString("   Для отдела продаж"));
        QVERIFY(start->isEnabled());
        start->click();
        QVERIFY(spinUntil([screen] { return !screen->state()->notice().isEmpty(); }, 60000));
        QCOMPARE(screen->state()->notice(),
                 QString("Презентация-инструкция — вариант 3 готов и лежит в «Артефактах» версии v1"));
        const QList<RecordedRequest> sent = _service->requestsTo("POST", "/api/projects/p1/artifact-versions/7/files");
        QCOMPARE(sent.size(), 1);
        // The scripted agent wrote this file under the path the task gave it, so its presence
        // shows that the placeholder in the prompt was filled with the name for variant 3.
        QVERIFY(QFile::exists(folder() + "/presentation-v3.pdf"));
    }
};

// Supplies main() with the application object that the widgets need. The .moc include after it
// brings in the meta-object code for Opens and TestPromoScreen, which is needed because both
// Q_OBJECT classes are defined in a source file and not in a header.
QTEST_MAIN(TestPromoScreen)
#include "tst_promo_screen.moc"
