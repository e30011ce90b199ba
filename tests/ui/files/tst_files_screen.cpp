#include "core/async.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/files/files_docs.h"
#include "services/files/files_screen_state.h"
#include "services/local_data/local_data_area.h"
#include "services/navigation/project_navigation.h"
#include "services/ports/documents.h"
#include "services/telemetry/telemetry.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/files/doc_list.h"
#include "ui/files/files_screen.h"
#include "ui/files/upload_review.h"
#include "ui/ports/documents_views.h"
#include "ui/project/project_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include <QLabel>
#include <QPlainTextEdit>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QJsonObject)

namespace {
// The host end of "nolva/pickers" answering every folder pick with one path.
class PickerHost
{
public:
    // The handler captures this, so the object has to be alive whenever a pick is made; tests keep
    // it as a local variable. Replies read folder and files at the moment of the call, which lets
    // a test change the answer between two picks without building a new host.
    PickerHost()
    {
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                // Counted before the method is looked at, so folder picks, file picks and unknown
                // calls add up in one number.
                ++calls;
                if (call.method == QLatin1String("pickDirectory"))
                    reply.success(folder.isEmpty() ? QVariant() : QVariant(folder));
                else if (call.method == QLatin1String("pickFiles"))
                    reply.success(files);
                else
                    reply.notImplemented();
            });
    }
    // Left empty, it makes pickDirectory reply with a null QVariant, which the screen takes as a
    // cancelled pick. A path need not exist yet: the download test names a folder that the save
    // itself creates.
    QString folder;
    QStringList files;
    int calls = 0;
};

// The materials wizard and the documents-from-code dialog of the documents
// area, as a test answers them.
class WizardStandIn : public MaterialsViews
{
public:
    // One entry per opening of the wizard, in order, so the size tells how often it was shown and
    // the entry tells which document ids came preselected.
    QList<QSet<QString>> preselects;
    QCoro::Task<std::optional<DocsChoice>> showDocsFoldDialog(QWidget *, QList<DocsDuplicate>) override
    {
        // An empty optional stands for a dialog closed without a choice, so code that awaits this
        // gets an answer at once and no window appears.
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> showMaterialsWizard(QWidget *, QString, bool, QSet<QString> preselect) override
    {
        preselects << preselect;
        co_return std::nullopt;
    }
};

class CodeDocsStandIn : public CodeDocsViews
{
public:
    // Goes up by one for each wizard opening. The test compares it with exact numbers (1, then 2),
    // so an extra opening is noticed as well as a missing one.
    int opened = 0;
    QCoro::Task<std::optional<QString>> showCodeDocsWizard(QWidget *, QString, QString) override
    {
        ++opened;
        co_return std::nullopt;
    }
    QWidget *codeDocsBanner(const QString &, std::function<void()>, QWidget *parent) override
    {
        // The parent passed in owns the widget, as usual in Qt. The object name is what lets a
        // test find out that the screen asked this port for its banner instead of building one
        // itself.
        auto *banner = new QWidget(parent);
        banner->setObjectName("code-docs.banner");
        return banner;
    }
};

// Stands in for the folder sync, with scripted results in place of real file work. newOwnFiles
// reports nothing, so a test sees just the changes it queued.
class DocumentsStandIn : public Documents
{
public:
    // A queue: every sync takes the first list off the front, and once it is empty further syncs
    // report no changes. With two lists queued, the third sync returns an empty one.
    QList<QList<DocChange>> answers;
    QCoro::Task<QList<DocChange>> sync(QString, QString) override
    {
        co_return answers.isEmpty() ? QList<DocChange>{} : answers.takeFirst();
    }
    QCoro::Task<QStringList> newOwnFiles(QString, QString) override { co_return QStringList{}; }
};

// Builds a document record as the service would send it. Entries of more are inserted last, and
// insert replaces an existing key, so they override the defaults: doc("b", "BRD", {{"type",
// "brd"}}) is still a draft of version 1, but its type is "brd" instead of "other".
QJsonObject doc(const QString &id, const QString &title, const QJsonObject &more = {})
{
    QJsonObject d{{"id", id}, {"title", title}, {"type", "other"}, {"status", "draft"}, {"version", 1}};
    for (auto it = more.begin(); it != more.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}
} // namespace

// Each private slot other than init, cleanup, initTestCase and the _data functions is run by Qt
// Test as a test of its own. A slot with a matching _data function runs once per row, with init()
// and cleanup() around every row.
class TstFilesScreen : public QObject
{
    Q_OBJECT
private:
    // Created in init() and destroyed in cleanup(). Answers and recorded requests therefore belong
    // to one test, or one data row, and never carry over to the next.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // The id "p1" is part of the request paths used throughout the tests, so changing it here
    // means changing those too. The defaults describe an analyst who is a plain member; func and
    // role are the two values that decide which buttons the tab offers.
    static Project project(const QString &func = "ba", const QString &role = "member")
    {
        Project p;
        p.id = "p1";
        p.name = "Флора";
        p.slug = "flora";
        p.func = func;
        p.wgRole = role;
        return p;
    }
    // The files tab as the user opens it: the project screen, the rail's "Файлы".
    static FilesScreen *openTab(ProjectScreen &screen)
    {
        // The tab has to be selected before its handle is asked for: the handle is null when the
        // files tab is not the open one, as closingTheTabDuringALoadChangesNothing checks. The
        // cast then gives null too, so a caller can test the result.
        screen.selectTab(ProjectTabId::Files);
        return qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
    }
    static DocList *docList(FilesScreen *tab) { return tab->findChild<DocList *>("files.docs"); }
    // The row of a document, when the list shows it.
    static const DocItem *row(FilesScreen *tab, const QString &id)
    {
        // isVisibleTo asks whether the list would show if the tab were shown, so this also works
        // in tests that never call show() on the screen. The pointer leads into the list's own
        // data; tests ask for the row again after a load instead of keeping it.
        DocList *l = docList(tab);
        return l && l->isVisibleTo(tab) ? l->item(id) : nullptr;
    }
    // Ids in the order of the list, so comparing them checks the sorting as well as the filter. A
    // hidden list gives an empty result, the same as a list without rows.
    static QStringList shownIds(FilesScreen *tab)
    {
        DocList *l = docList(tab);
        return l && l->isVisibleTo(tab) ? l->ids() : QStringList{};
    }
    // Presses a part of a document's row as the user does.
    static bool press(FilesScreen *tab, const QString &id, DocArea area)
    {
        // An absent list or an area the row does not have gives an empty rectangle; the function
        // then returns false and no click is sent. That makes a false result mean "this part is
        // not offered", not "the click had no effect".
        DocList *l = docList(tab);
        const QRect r = l ? l->areaRect(id, area) : QRect();
        if (r.isEmpty())
            return false;
        // The body is pressed 48 pixels from its left edge at mid height, the other areas in their
        // centre. For a body starting at x = 10 the click lands at x = 58.
        // longPressDownloadsAndEnterOpens uses the same point for its held press.
        const QPoint at = area == DocArea::body ? QPoint(r.left() + 48, r.center().y()) : r.center();
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
        return true;
    }
    // The status menu of a row, opened from its button.
    static QMenu *actionMenu(FilesScreen *tab, const QString &id)
    {
        // The click has to come first, since the menu is read from the list only after the button
        // was pressed. Null covers three cases: the row has no action button, no menu was made, or
        // the menu did not become visible in time.
        if (!press(tab, id, DocArea::action))
            return nullptr;
        QMenu *menu = docList(tab)->actionMenu();
        return menu && spinUntil([&] { return menu->isVisible(); }) ? menu : nullptr;
    }
    // Sets what the service answers to later list requests. Calling it again replaces the answer
    // but does not touch the rows on screen; these change when the tab next loads, either through
    // projectCall("load") or through its own timer.
    void list(const QList<QJsonObject> &docs)
    {
        QJsonArray items;
        for (const auto &d : docs)
            items.append(d);
        _service->answer("GET", "/api/projects/p1/documents", 200, QJsonObject{{"items", items}});
    }
    // A click recorded under the telemetry id.
    static bool tapped(const QString &name)
    {
        // Searches the events still waiting in the telemetry queue and needs both the type "click"
        // and the exact name. It tells that a click was recorded at some point, not when or how
        // often.
        for (const QJsonObject &event : Telemetry::queued())
            if (event.value("type").toString() == "click" && event.value("name").toString() == name)
                return true;
        return false;
    }
    // The count runs over the whole test, and the list request sent on opening the tab is part of
    // it. That is why a first manual load is awaited as count 2, not 1.
    int requests(const QByteArray &method, const QString &path) const
    {
        return int(_service->requestsTo(method, path).size());
    }

private Q_SLOTS:
    // Qt's test mode points the standard paths at separate test directories, so stores and
    // settings written during a run stay apart from the real data of the user running it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Global state is cleared before anything new is set up, so leftovers of an aborted test
        // cannot reach this one and the areas installed below are not wiped again.
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // A default for the tests that do not care about materials: an empty list and no pending
        // work. Tests about the materials banner or the analysis offer replace it with their own
        // answer before they build the screen.
        _service->answer("GET", "/api/projects/p1/materials", 200, QJsonObject{{"materials", QJsonArray{}}});
        LocalDataArea::install();
        FilesArea::install();
    }
    void cleanup()
    {
        // Teardown runs against the order of use: sockets close while the service they talk to
        // still exists, then the endpoint override and global state go, and the service and the
        // temporary settings are destroyed last.
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _service.reset();
        _settings.reset();
    }

    void failedLoadShowsTheErrorBoxAndItsRetryBringsTheList()
    {
        // The two answers are used in turn: the request sent on opening gets the 500, the one sent
        // by the retry button gets the list with d1. The error can therefore only disappear if the
        // retry really asks the service again.
        _service->answerSequence("GET", "/api/projects/p1/documents",
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Сервис прилёг"}}),
                                  StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{doc("d1", "Бриф")}}})});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(tab);
        auto *error = tab->findChild<ErrorNotice *>("files.error");
        QVERIFY(spinUntil([&] { return error->isVisible(); }));
        // With no list loaded, generating a document is not offered, even though this analyst
        // would otherwise have the button.
        QVERIFY(!tab->findChild<QPushButton *>("files.generate")->isVisible());
        // The switch to the repository stays usable.
        QVERIFY(tab->findChild<QToolButton *>("files.view.repo")->isEnabled());
        auto *retry = error->findChild<QPushButton *>();
        QVERIFY(retry);
        retry->click();
        QVERIFY(spinUntil([&] { return row(tab, "d1"); }));
        QVERIFY(!error->isVisible());
    }

    // Two loads overlap and the older one is answered last. The first request is due after 5000 ms
    // of the manual clock, the second at once, so "new" appears first and "old" arrives at a tab
    // that already has a later result. Without an order check on answers the late one would
    // replace the list.
    void newerLoadWinsOverASlowerOlderAnswer()
    {
        ManualClock clock;
        _service->answerSequence(
            "GET", "/api/projects/p1/documents",
            {StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{doc("old", "Старый")}}}, 5000),
             StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{doc("new", "Новый")}}})});
        ProjectScreen screen(project());
        FilesScreen *tab = openTab(screen);
        // The opening's own list request first (any request would not do:
        // the tab sends others, and the two lists could cross).
        QVERIFY(spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 1; }));
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] { return row(tab, "new"); }));
        // Six seconds pass the 5000 ms delay, which lets the older answer out. Waiting for
        // loading() to end before the comparison makes sure that answer had its chance to do harm.
        clock.advance(6s);
        QVERIFY(spinUntil([&] { return !tab->state()->loading(); }));
        QCOMPARE(shownIds(tab), QStringList{"new"});
    }

    // Follows the number of list requests: 1 on opening, 2 after the manual load, 3 after ten
    // seconds, 4 after ten more. The fourth answer holds no generating document, so the watch ends
    // there. The manual clock makes the timer's period exact and the test fast.
    void oneGeneratingTimerThatStopsWhenNoneGenerates()
    {
        ManualClock clock;
        const QJsonObject g1 = doc("g1", "BRD", {{"generating", true}});
        const QJsonObject g2 = doc("g2", "SRS", {{"generating", true}});
        list({g1, g2});
        ProjectScreen screen(project());
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->generatingWatch(); }));
        tab->projectCall("load", {}); // a second list with generating documents keeps the one timer
        QVERIFY(
            spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 2 && !tab->state()->loading(); }));
        // One period brings one request. If the second load had started a timer of its own, these
        // ten seconds would add two and the count would go past 3.
        clock.advance(10s);
        QVERIFY(spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 3; }));
        list({doc("g1", "BRD"), doc("g2", "SRS")});
        clock.advance(10s);
        QVERIFY(spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 4; }));
        QVERIFY(spinUntil([&] { return !tab->state()->generatingWatch(); }));
        // Three more periods pass with the watch off. The zero wait runs the event loop once, so a
        // request from a timer still alive has a chance to be sent before the count is compared.
        clock.advance(30s);
        QTest::qWait(0);
        QCOMPARE(requests("GET", "/api/projects/p1/documents"), 4);
    }

    void clientSeesRowsButNoMenusNorMaterials()
    {
        // The document is archived, so its row is hidden until the archive chip is pressed. That
        // puts the restore button to the test: it belongs to archived rows, and a client must not
        // get it.
        list({doc("d1", "ТЗ", {{"archived", true}, {"file_name", "tz.pdf"}})});
        ProjectScreen screen(project("client"));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->findChild<QPushButton *>("files.archive"); }));
        tab->findChild<QPushButton *>("files.archive")->click();
        QVERIFY(spinUntil([&] { return row(tab, "d1"); }));
        DocList *l = docList(tab);
        QVERIFY(l->areaRect("d1", DocArea::restore).isEmpty());
        QVERIFY(l->areaRect("d1", DocArea::action).isEmpty());
        QVERIFY(!l->areaRect("d1", DocArea::visibility).isEmpty());
        QVERIFY(!l->areaRect("d1", DocArea::cache).isEmpty());
        QVERIFY(!tab->findChild<QPushButton *>("files.generate")->isVisible());
        // The client's tab does not even ask for materials. Checking the requests, and not just
        // the hidden banner, shows that the data never leaves the service for this role.
        QCOMPARE(requests("GET", "/api/projects/p1/materials"), 0);
    }

    // The archive chip's own toggle changes the folders shown: the chips are
    // kept by key, so the chip is still there when its signal returns (it
    // used to be deleted under it). A folder's "&" is no shortcut.
    void archiveChipTogglesInPlace()
    {
        list({doc("d1", "Бриф", {{"folder", "R&D"}}),
              doc("m1", "Старый договор", {{"archived", true}, {"folder", "Архив"}, {"file_name", "old.pdf"}})});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->findChild<QPushButton *>("files.archive"); }));
        // QPointer turns null when its object is deleted. The checks after the clicks can thus
        // tell a chip that survived from one that was destroyed and built again under the same
        // name.
        QPointer<QPushButton> archive = tab->findChild<QPushButton *>("files.archive");
        QPointer<QPushButton> all = tab->findChild<QPushButton *>("files.folder");
        QPushButton *rd = tab->findChild<QPushButton *>("files.folder:R&D");
        QVERIFY(rd);
        // Qt reads a single "&" in a button's text as the mark of a shortcut, so a plain "R&D"
        // would claim Alt+D and lose the sign on screen. An empty mnemonic proves that the text
        // was escaped, while the object name keeps the folder as it is.
        QVERIFY(QKeySequence::mnemonic(rd->text()).isEmpty());
        // The number counts the archived documents, here m1 alone, and is shown before the archive
        // is opened.
        QCOMPARE(archive->text(), QString("🗄 Архив материалов (1)"));
        QTest::mouseClick(archive, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return row(tab, "m1"); }));
        QVERIFY(archive && archive->isChecked());
        QCOMPARE(tab->findChild<QPushButton *>("files.archive"), archive.data());
        QCOMPARE(tab->findChild<QPushButton *>("files.folder"), all.data());
        // The folder chips follow the set being shown: in the archive only the folder of m1
        // remains, and the folder of d1 loses its chip. This rebuild happens inside the archive
        // chip's own click, which is why that chip has to survive it.
        QVERIFY(tab->findChild<QPushButton *>("files.folder:Архив"));
        QVERIFY(!tab->findChild<QPushButton *>("files.folder:R&D"));
        QTest::mouseClick(archive, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return row(tab, "d1"); }));
        QVERIFY(archive && !archive->isChecked());
    }

    // The list is read away from the window: a folder chosen while a read
    // is on its way is the folder the read's list shows.
    void folderChosenDuringAReadStaysChosen()
    {
        list({doc("a1", "Бриф", {{"folder", "Договоры"}}), doc("b1", "Смета", {{"folder", "Сметы"}}),
              doc("a2", "Акт", {{"folder", "Договоры"}})});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        // Waits until the opening has fully settled, materials included. Holding starts right
        // after this, and a request of the opening that was still on its way would otherwise be
        // held too and mix with the load under test.
        QVERIFY(spinUntil([&] {
            return row(tab, "a1") && row(tab, "b1") && requests("GET", "/api/projects/p1/materials") == 1
                && tab->state()->materials();
        }));
        _service->setHolding(true);
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 2; }));
        // Set after the request has arrived but before it is released, and the release delivers
        // this newer list. The changed title "Бриф v2" later proves that the held answer was
        // really applied, so the filter was kept through a true update.
        list({doc("a1", "Бриф v2", {{"folder", "Договоры"}}), doc("b1", "Смета", {{"folder", "Сметы"}}),
              doc("a2", "Акт", {{"folder", "Договоры"}})});
        auto *chip = tab->findChild<QPushButton *>("files.folder:Сметы");
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton);
        // The click filters the rows already on screen at once, while the load is still held; it
        // does not wait for the service.
        QCOMPARE(shownIds(tab), QStringList{"b1"});
        _service->setHolding(false);
        // At least one, not exactly one, because a load may have other requests held next to the
        // list.
        QVERIFY(_service->releaseHeld() >= 1);
        QVERIFY(spinUntil([&] { return !tab->state()->loading(); }));
        QCOMPARE(shownIds(tab), QStringList{"b1"});
        // The same chip pointer is used after the load, so this also relies on chips being kept by
        // folder across updates. Pressing the checked chip again clears the filter and brings back
        // the three documents in the service's order.
        QVERIFY(chip->isChecked());
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(shownIds(tab), (QStringList{"a1", "b1", "a2"}));
        QCOMPARE(row(tab, "a1")->doc.title, QString("Бриф v2"));
    }

    // A copy in the project's store shows as stored while the service's
    // record of it is unchanged; a new version of the record makes it stale.
    void storedCopiesFollowTheRecords()
    {
        // The length is given because the text has a zero byte in the middle; without it the array
        // would end after "PDF". The 9 equals the file_size in the records, so the stored copy
        // matches what the service announced.
        const QByteArray bytes("PDF\0bytes", 9);
        const QJsonObject stored = doc("r1", "Черновик", {{"file_name", "черновик.pdf"}, {"file_size", 9}});
        const QJsonObject other = doc("r2", "Смета", {{"file_name", "смета.pdf"}, {"file_size", 9}});
        list({stored, other});
        _service->handle("GET", "/api/projects/p1/documents/r1/file",
                         [bytes](const RecordedRequest &r) { return StandInAnswer::file(r, bytes); });
        {
            // The first screen lives only in this block. The second one starts with no memory of
            // the download, so a row it marks as cached must have learned that from the project's
            // store.
            ProjectScreen screen(project());
            FilesScreen *tab = openTab(screen);
            QVERIFY(spinUntil([&] { return row(tab, "r1") && !tab->state()->loading(); }));
            QVERIFY(!tab->state()->cached("r1"));
            awaitTask(tab->state()->cacheFile(FileDoc::fromJson(stored)));
            QVERIFY(tab->state()->cached("r1"));
        }
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        // The mark is waited for separately from the row, since the store is read apart from the
        // list. r2 has the same file size but was never fetched, so its missing mark shows that
        // copies are matched by document.
        QVERIFY(spinUntil([&] { return row(tab, "r1") && row(tab, "r1")->look.cached; }));
        QVERIFY(!row(tab, "r2")->look.cached);
        QJsonObject newer = stored;
        // Only the version changes, from 1 to 2, while name and size stay the same. That alone has
        // to be enough for the stored copy to stop counting as current, both on the row and in the
        // state.
        newer.insert("version", 2);
        list({newer, other});
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] { return row(tab, "r1") && row(tab, "r1")->doc.version == "2"; }));
        QVERIFY(spinUntil([&] { return !row(tab, "r1")->look.cached; }));
        QVERIFY(!tab->state()->cached("r1"));
    }

    void listUpdatesInPlaceUnderAnOpenMenu()
    {
        list({doc("d1", "Бриф"), doc("d2", "Смета")});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "d2"); }));
        DocList *l = docList(tab);
        // The list is as tall as its rows, with a gap counted for each: two documents give two
        // times row height plus gap, and the third document later gives three times that sum.
        QCOMPARE(l->height(), 2 * (DocDelegate::rowHeight + DocDelegate::gap));
        // The spies are attached after the first list is in place, so they record just the changes
        // that come with the update under the open menu.
        QSignalSpy resets(l->docModel(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(l->docModel(), &QAbstractItemModel::dataChanged);
        QMenu *menu = actionMenu(tab, "d1");
        QVERIFY(menu);
        // A new list with one changed document arrives while the menu is open.
        list({doc("d1", "Бриф"), doc("d2", "Смета v2", {{"version", 2}})});
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] { return row(tab, "d2") && row(tab, "d2")->doc.title == "Смета v2"; }));
        QCOMPARE(resets.count(), 0);
        QVERIFY(!changes.isEmpty());
        // Arguments 0 and 1 of dataChanged are the first and last changed index. Both must be row
        // 1, which is d2: the unchanged d1, whose menu is open, is not even repainted through the
        // model.
        for (const QList<QVariant> &change : std::as_const(changes)) {
            QCOMPARE(change.at(0).toModelIndex().row(), 1);
            QCOMPARE(change.at(1).toModelIndex().row(), 1);
        }
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->actions().size(), 2);
        // The menu must still work after the update, not just be visible. Its second action asks
        // for confirmation, and the dialog is cancelled so that no status request is sent.
        menu->actions().at(1)->trigger();
        QVERIFY(answerDialog("dialog/doc-action-confirm", "doc-action-confirm.cancel"));
        // A third document makes the list grow.
        list({doc("d1", "Бриф"), doc("d2", "Смета v2"), doc("d3", "План")});
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] { return row(tab, "d3"); }));
        QCOMPARE(shownIds(tab), (QStringList{"d1", "d2", "d3"}));
        QCOMPARE(l->height(), 3 * (DocDelegate::rowHeight + DocDelegate::gap));
    }

    void longPressDownloadsAndEnterOpens()
    {
        ManualClock clock;
        list({doc("r1", "Черновик", {{"file_name", "черновик.pdf"}, {"file_size", 9}}), doc("t1", "План")});
        _service->answer("GET", "/api/projects/p1/documents/t1", 200,
                         QJsonObject{{"id", "t1"}, {"status", "draft"}, {"version", 1}, {"content_md", "# План"}});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "t1"); }));
        DocList *l = docList(tab);
        // Held for half a second, a row downloads instead of opening.
        const QRect r = l->areaRect("r1", DocArea::body);
        const QPoint at(r.left() + 48, r.center().y());
        QTest::mousePress(l->viewport(), Qt::LeftButton, {}, at);
        // The press timer runs on the manual clock, so 600 ms pass the half second limit without a
        // real wait. The button is released at the same point afterwards, as a user would do it.
        clock.advance(600ms);
        QTest::mouseRelease(l->viewport(), Qt::LeftButton, {}, at);
        // r1 is a draft with a file, so the long press leads to the question about unapproved
        // files. The check after it, which does not wait, makes sure the release did not open a
        // preview as well: one press gives one action.
        QVERIFY(answerDialog("dialog/file-unapproved", "file-unapproved.cancel"));
        QTest::qWait(0);
        QVERIFY(!openDialog("dialog/file-preview", 0));
        // The keyboard opens the current row.
        l->setFocus();
        // Index 1 is t1, the second document. It has no file, so its preview needs the text answer
        // prepared at the start of the test.
        l->setCurrentIndex(l->docModel()->index(1));
        QTest::keyClick(l, Qt::Key_Return);
        QDialog *preview = openDialog("dialog/file-preview");
        QVERIFY(preview);
        preview->reject();
    }

    // The list answer is never changed here, so d1 stays a draft after every reload and its menu
    // keeps offering the same two actions. That is what lets the test use the positions 0 and 1
    // again each time.
    void statusActionsAskOnlyForApproveAndSign()
    {
        list({doc("d1", "Бриф")});
        _service->answer("POST", "/api/projects/p1/documents/d1/status", 200, QJsonObject{{"ok", true}});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "d1"); }));
        QMenu *menu = actionMenu(tab, "d1");
        QVERIFY(menu);
        QStringList labels;
        for (auto *a : menu->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList{"Отправить на проверку", "Утвердить"}));
        menu->actions().at(0)->trigger();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Статус документа изменён"; }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/documents/d1/status")
                     .last()
                     .json()
                     .toObject()
                     .value("status"),
                 QJsonValue("pending_review"));
        // "Утвердить" asks first; "Отмена" sends nothing.
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }));
        menu = actionMenu(tab, "d1");
        QVERIFY(menu);
        menu->actions().at(1)->trigger();
        QVERIFY(answerDialog("dialog/doc-action-confirm", "doc-action-confirm.cancel"));
        QTest::qWait(0);
        // Still the one request from the first action. The zero wait before it gives a request
        // wrongly sent on cancel the chance to show up in the count.
        QCOMPARE(requests("POST", "/api/projects/p1/documents/d1/status"), 1);
        menu = actionMenu(tab, "d1");
        QVERIFY(menu);
        menu->actions().at(1)->trigger();
        QVERIFY(answerDialog("dialog/doc-action-confirm", "doc-action-confirm.yes"));
        QVERIFY(tapped("doc-action-confirm.yes"));
        QVERIFY(spinUntil(
            [&] { return SnackBar::lastMessage() == "Готово. Документ уедет в репозиторий при синхронизации"; }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/documents/d1/status")
                     .last()
                     .json()
                     .toObject()
                     .value("status"),
                 QJsonValue("approved"));
        QVERIFY(!tab->state()->busy());
    }

    void downloadsSaveApprovedFilesAndKeepDraftsInTheStore()
    {
        PickerHost picker;
        QTemporaryDir target;
        const QByteArray bytes("PDF\0bytes", 9);
        // A file name from the service that tries to climb out of the chosen folder. Each "/" is
        // turned into "-", so "../../Договор.pdf" is saved as the plain name "..-..-Договор.pdf".
        const QJsonObject approved = doc("a1", "Договор", {{"status", "approved"}, {"file_name", "../../Договор.pdf"}});
        const QJsonObject draft = doc("r1", "Черновик", {{"file_name", "черновик.pdf"}, {"file_size", 9}});
        list({approved, draft});
        for (const QString &id : {QString("a1"), QString("r1")})
            _service->handle("GET", "/api/projects/p1/documents/" + id + "/file",
                             [bytes](const RecordedRequest &r) { return StandInAnswer::file(r, bytes); });
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "a1") && row(tab, "r1"); }));

        // A cancelled pick writes nothing.
        detach(tab->download(FileDoc::fromJson(approved)), tab, "test");
        QVERIFY(spinUntil([&] { return picker.calls == 1; }));
        QTest::qWait(0);
        QVERIFY(QDir(target.path()).isEmpty());

        // The name is one plain file name inside the chosen folder.
        picker.folder = target.filePath("Загрузки");
        detach(tab->download(FileDoc::fromJson(approved)), tab, "test");
        const QString saved = target.filePath("Загрузки/..-..-Договор.pdf");
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Сохранено: " + saved; }));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // Listing the parent folder shows that nothing was written beside "Загрузки", which the
        // save had to create itself, and that no leftover file remained there.
        QCOMPARE(QDir(target.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"Загрузки"});

        // A draft goes to the store after the question.
        detach(tab->download(FileDoc::fromJson(draft)), tab, "test");
        QVERIFY(answerDialog("dialog/file-unapproved", "file-unapproved.download"));
        QVERIFY(tapped("file-unapproved.download"));
        QVERIFY(spinUntil([&] { return tab->state()->cached("r1"); }));
        // Two folder picks come from the two downloads of the approved document. The draft added
        // none: it goes to the project's store, and the user is not asked for a place.
        QCOMPARE(picker.calls, 2);
        QVERIFY(spinUntil([&] { return row(tab, "r1") && row(tab, "r1")->look.cached; }));
    }

    void textDocumentSavesItsMarkdownAtomically()
    {
        PickerHost picker;
        QTemporaryDir target;
        picker.folder = target.path();
        // No file_name, so the record is a text document: its markdown is fetched and saved under
        // its title plus ".md", with "/" replaced as for files ("План/этапы" gives
        // "План-этапы.md"). The status "signed" saves to a folder without the question, as
        // "approved" does.
        const QJsonObject text = doc("t1", "План/этапы", {{"status", "signed"}});
        list({text});
        _service->answer("GET", "/api/projects/p1/documents/t1", 200,
                         QJsonObject{{"id", "t1"}, {"content_md", "# План\nЭтапы"}});
        ProjectScreen screen(project());
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        detach(tab->download(FileDoc::fromJson(text)), tab, "test");
        const QString saved = target.filePath("План-этапы.md");
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Сохранено: " + saved; }));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QString("# План\nЭтапы"));
    }

    void failedDownloadLeavesTheFileThere()
    {
        PickerHost picker;
        QTemporaryDir target;
        picker.folder = target.path();
        const QJsonObject approved = doc("a1", "Смета", {{"status", "approved"}, {"file_name", "смета.xlsx"}});
        list({approved});
        _service->answer("GET", "/api/projects/p1/documents/a1/file", 500, QJsonObject{{"detail", "нет файла"}});
        // A file of the same name already lies in the target folder. The save may replace it only
        // when the new content has arrived, so after the 500 the old text must be readable
        // unchanged.
        QFile old(target.filePath("смета.xlsx"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("прежняя");
        old.close();
        ProjectScreen screen(project());
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        // Puts a known message in place first, so the wait below ends at the first message of the
        // download itself and not at one left from earlier.
        SnackBar::show(tab, "-", 10);
        detach(tab->download(FileDoc::fromJson(approved)), tab, "test");
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() != "-"; }));
        QVERIFY(!SnackBar::lastMessage().startsWith("Сохранено"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(old.readAll()), QString("прежняя"));
    }

    void generationPassesTheChosenKind()
    {
        list({});
        _service->answer("POST", "/api/projects/p1/documents/generate", 200, QJsonObject{{"ok", true}});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->findChild<QPushButton *>("files.generate")->isVisible(); }));
        tab->findChild<QPushButton *>("files.generate")->click();
        QDialog *dialog = openDialog("dialog/doc-generate");
        QVERIFY(dialog);
        auto *kinds = dialog->findChild<QComboBox *>("doc-generate.type");
        QCOMPARE(kinds->currentData().toString(), QString("requirements"));
        // The last kind, picked from the keyboard.
        kinds->setFocus();
        // The End key takes the path of a user's choice: Qt emits activated for it, which a call
        // of setCurrentIndex does not. The click record checked below belongs to that choice.
        QTest::keyClick(kinds, Qt::Key_End);
        QCOMPARE(kinds->currentData().toString(), QString("invoice_contract"));
        QVERIFY(tapped("doc-generate.type.invoice_contract"));
        dialog->findChild<QPushButton *>("doc-generate.confirm")->click();
        QVERIFY(tapped("doc-generate.confirm"));
        QVERIFY(
            spinUntil([&] { return SnackBar::lastMessage() == "Документ собирается — текст появится через минуту"; }));
        QCOMPARE(
            _service->requestsTo("POST", "/api/projects/p1/documents/generate").last().json().toObject().value("type"),
            QJsonValue("invoice_contract"));
        // The kind starts as "requirements" every time.
        tab->findChild<QPushButton *>("files.generate")->click();
        dialog = openDialog("dialog/doc-generate");
        QCOMPARE(dialog->findChild<QComboBox *>("doc-generate.type")->currentData().toString(),
                 QString("requirements"));
        dialog->reject();
    }

    // Either value is enough: the function "ba" or "admin", or the role "owner" or "admin". A
    // developer gets the button as an owner or group admin, but not as a plain member, and a
    // client member does not get it.
    void generateButtonFollowsTheRole_data()
    {
        QTest::addColumn<QString>("func");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("shown");
        QTest::newRow("analyst") << "ba"
                                 << "member" << true;
        QTest::newRow("admin function") << "admin"
                                        << "member" << true;
        QTest::newRow("owner") << "developer"
                               << "owner" << true;
        QTest::newRow("group admin") << "developer"
                                     << "admin" << true;
        QTest::newRow("developer") << "developer"
                                   << "member" << false;
        QTest::newRow("client") << "client"
                                << "member" << false;
    }
    void generateButtonFollowsTheRole()
    {
        QFETCH(QString, func);
        QFETCH(QString, role);
        QFETCH(bool, shown);
        list({});
        ProjectScreen screen(project(func, role));
        screen.show();
        FilesScreen *tab = openTab(screen);
        // An empty list still counts as loaded, as docs() then holds a value. Without this wait
        // the "false" rows would pass merely because the button had not been shown yet.
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        QCOMPARE(tab->findChild<QPushButton *>("files.generate")->isVisible(), shown);
    }

    // A narrow tab (beside a side panel) puts the folder under the
    // documents, whose switch and buttons keep their whole texts; a wide one
    // keeps them side by side.
    void columnsStackWhenNarrow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        // The project screen's width: what a 1000-wide window leaves beside
        // a side panel, and the whole window.
        QTest::newRow("beside a panel") << 600 << true;
        QTest::newRow("whole window") << 1000 << false;
    }
    void columnsStackWhenNarrow()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        list({doc("d1", "Бриф")});
        // A developer with the role "admin" gets the generate button, as the role table above
        // shows, so the row of buttons is at its full width when the space is tested.
        ProjectScreen screen(project("developer", "admin"));
        screen.resize(width, 660);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "d1"); }));
        auto *docs = tab->findChild<QWidget *>("files.docs-side");
        auto *tree = tab->findChild<QWidget *>("files.tree-slot");
        // QRect::bottom() is the last pixel inside the rectangle, so a tree starting right below
        // the documents fulfils this. The layout may take a turn of the event loop to settle,
        // hence the wait; the x check after it is the exact opposite case.
        QVERIFY(spinUntil([&] { return (tree->y() >= docs->geometry().bottom()) == stacked; }));
        QCOMPARE(tree->x() >= docs->geometry().right(), !stacked);
        for (const char *name :
             {"files.view.docs", "files.view.repo", "files.upload", "files.generate", "files.sync"}) {
            auto *b = tab->findChild<QAbstractButton *>(name);
            QVERIFY2(b->isVisible(), name);
            // At least the minimum hint wide means the text is not cut, and a right edge inside
            // the parent means the button is not clipped. The name is passed along so a failure
            // tells which button it was.
            QVERIFY2(b->width() >= b->minimumSizeHint().width(), name);
            QVERIFY2(b->geometry().right() < b->parentWidget()->width(), name);
        }
    }

    void closingTheTabDuringALoadChangesNothing()
    {
        ManualClock clock;
        // The answer is due after 3000 ms of the manual clock. The tab is closed once the request
        // has arrived, and the four seconds then deliver the answer to a tab that no longer
        // exists. Passing means nothing touches the destroyed screen and no new list request is
        // sent.
        _service->answer("GET", "/api/projects/p1/documents",
                         StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{doc("d1", "Бриф")}}}, 3000));
        ProjectScreen screen(project());
        openTab(screen);
        QVERIFY(_service->waitForRequests(1));
        screen.selectTab(ProjectTabId::Chats);
        QVERIFY(!screen.handle(TabTarget::Files));
        clock.advance(4s);
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/documents").size() == 1; }));
        QTest::qWait(0);
    }

    void uploadedMaterialsAreCountedAndOfferedForAnalysis()
    {
        PickerHost picker;
        QTemporaryDir dir;
        for (const QString &name : {QString("встреча.txt"), QString("отчёт.docx")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("содержимое " + name.toUtf8());
            picker.files << f.fileName();
        }
        auto wizard = std::make_unique<WizardStandIn>();
        // Ownership moves to Ports with the next statement, so a plain pointer is kept to read the
        // record later. It is valid as long as the port stays installed, here until the end of the
        // test.
        WizardStandIn *materials = wizard.get();
        Ports::install<MaterialsViews>(std::move(wizard));
        list({});
        _service->answer("GET", "/api/projects/p1/materials", 200,
                         QJsonObject{{"materials", QJsonArray{QJsonObject{{"id", "m"}}}}, {"can_act", true}});
        // The first upload asks for a look and the second does not, yet both are accepted without
        // a dialog, because with several materials picked the look is skipped.
        _service->answerSequence(
            "POST", "/api/projects/p1/documents/uploads",
            {StandInAnswer::json(200,
                                 QJsonObject{{"upload_id", "u1"}, {"acceptable", true}, {"needs_confirmation", true}}),
             StandInAnswer::json(200, QJsonObject{{"upload_id", "u2"}, {"acceptable", true}})});
        _service->answer("POST", "/api/projects/p1/documents/uploads/u1/accept", 200,
                         QJsonObject{{"document_id", "n1"}});
        // The service may send the id as a number: 2 here next to "n1" above. Both have to reach
        // the wizard as text, which the expected set {"n1", "2"} checks.
        _service->answer("POST", "/api/projects/p1/documents/uploads/u2/accept", 200, QJsonObject{{"document_id", 2}});
        _service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->materials().has_value(); }));
        tab->findChild<QPushButton *>("files.upload")->click();
        QDialog *type = openDialog("dialog/upload-type");
        QVERIFY(type);
        QCOMPARE(type->findChild<QLabel *>("upload-type.title")->text(), QString("Загрузка файлов: 2"));
        type->findChild<QPushButton *>("upload-type.confirm")->click();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Загружено 2 из 2"; }));
        QVERIFY(!openDialog("dialog/doc-upload", 0)); // several materials go without a look
        QVERIFY(answerDialog("dialog/materials-offer", "materials-offer.confirm"));
        QVERIFY(tapped("materials-offer.confirm"));
        QVERIFY(spinUntil([&] { return materials->preselects.size() == 1; }));
        QCOMPARE(materials->preselects.first(), (QSet<QString>{"n1", "2"}));
        // The first request carries the first picked file. Its parts are flattened to
        // "name=content" so that the checks read as plain text and a failure can print them all in
        // one line.
        const auto parts = _service->requestsTo("POST", "/api/projects/p1/documents/uploads").first().multipart();
        QStringList fields;
        for (const auto &part : parts)
            fields << QString::fromUtf8(part.name) + "="
                    + (part.isFile ? QString::fromUtf8(part.content) : QString::fromUtf8(part.content));
        QVERIFY2(fields.contains("type=upload"), qPrintable(fields.join("|")));
        QVERIFY2(fields.contains("title=встреча.txt"), qPrintable(fields.join("|")));
        QVERIFY(fields.contains("file=содержимое встреча.txt"));
        QVERIFY(!tab->state()->busy());
        QCOMPARE(tab->findChild<QPushButton *>("files.upload")->text(), QString("Загрузить файлы"));
    }

    // Covers many files that all fail. One refusal must not stop the rest: seven requests are
    // sent, the message counts 0 of 7 and the result dialog lists the reasons by file name.
    void sevenPickedAndFailedSamples()
    {
        PickerHost picker;
        QTemporaryDir dir;
        for (int i = 1; i <= 7; ++i) {
            QFile f(dir.filePath(QString("образец-%1.xlsx").arg(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            picker.files << f.fileName();
        }
        list({});
        _service->answer("POST", "/api/projects/p1/documents", 413, QJsonObject{{"detail", "Файл слишком большой"}});
        ProjectScreen screen(project("client"));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->findChild<QPushButton *>("files.upload")->click();
        QDialog *type = openDialog("dialog/upload-type");
        QVERIFY(type);
        // Six names and a closing line make seven lines for seven files: 7 - 6 = 1 is left over,
        // hence "… и ещё 1". With the button text "Загрузить (7)" the user still sees the full
        // number.
        QCOMPARE(type->findChild<QLabel *>("upload-type.files")->text().split('\n').size(), 7);
        QCOMPARE(type->findChild<QLabel *>("upload-type.files")->text().split('\n').last(), QString("… и ещё 1"));
        QCOMPARE(type->findChild<QPushButton *>("upload-type.confirm")->text(), QString("Загрузить (7)"));
        auto *kinds = type->findChild<QComboBox *>("upload-type.type");
        // Samples of the kind "example" go straight to the documents path in one request each, not
        // through the staged uploads that materials use. That is why the 413 is set for that path
        // and the count is taken there.
        kinds->setCurrentIndex(kinds->findData("example"));
        QVERIFY(type->findChild<QLabel *>("upload-type.hint")->text().startsWith("Настоящий отчёт"));
        type->findChild<QPushButton *>("upload-type.confirm")->click();
        QDialog *result = openDialog("dialog/upload-result");
        QVERIFY(result);
        QCOMPARE(result->findChild<QLabel *>("upload-result.title")->text(), QString("Не загрузилось: 7"));
        QVERIFY(
            result->findChild<QPlainTextEdit *>("upload-result.text")->toPlainText().startsWith("образец-1.xlsx: "));
        QCOMPARE(SnackBar::lastMessage(), QString("Загружено 0 из 7"));
        QCOMPARE(requests("POST", "/api/projects/p1/documents"), 7);
        result->accept();
    }

    // The rule behind the table: an upload is accepted at once when it is acceptable and either
    // needs no look or asking is switched off. Missing text always blocks it, so (false, true,
    // false) stays false even with asking off.
    void reviewDecision_data()
    {
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<bool>("needsLook");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("fine") << true << false << true << true;
        QTest::newRow("look asked") << true << true << true << false;
        QTest::newRow("look asked, no asking") << true << true << false << true;
        QTest::newRow("no text") << false << false << true << false;
        QTest::newRow("no text, no asking") << false << true << false << false;
    }
    void reviewDecision()
    {
        QFETCH(bool, acceptable);
        QFETCH(bool, needsLook);
        QFETCH(bool, confirm);
        QFETCH(bool, atOnce);
        QCOMPARE(StagedUpload::fromJson({{"acceptable", acceptable}, {"needs_confirmation", needsLook}})
                     .acceptsAtOnce(confirm),
                 atOnce);
        // Only the last extension is removed, so a name with dots in it keeps the rest:
        // "report.final.docx" gives "report.final", not "report".
        QCOMPARE(UploadReviews::titleOf("report.final.docx"), QString("report.final"));
    }

    void uploadStaysStagedWhenTheScreenGoes_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::newRow("before the question") << false;
        QTest::newRow("during the question") << true;
    }
    // The screen that would ask goes before the user answered: nothing is
    // decided for them, the upload stays staged at the service, and no
    // failure is reported.
    void uploadStaysStagedWhenTheScreenGoes()
    {
        QFETCH(bool, asked);
        QTemporaryDir dir;
        QFile f(dir.filePath("бриф.docx"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("текст");
        f.close();
        // The delay picks the case. With 0 the reply comes and the question opens; with 300 ms the
        // reply is still on its way when the host is destroyed, so the dialog has no window to
        // open over.
        _service->answer("POST", "/api/projects/p1/documents/uploads",
                         StandInAnswer::json(
                             200, QJsonObject{{"upload_id", "u7"}, {"acceptable", true}, {"needs_confirmation", true}},
                             asked ? 0 : 300));
        // Both decisions have a valid answer prepared, so if one were sent it would be counted by
        // the checks at the end and not be lost in a failed request.
        _service->answer("POST", "/api/projects/p1/documents/uploads/u7/reject", 200, QJsonObject{});
        _service->answer("POST", "/api/projects/p1/documents/uploads/u7/accept", 200, QJsonObject{{"document_id", 7}});
        auto host = std::make_unique<QWidget>();
        host->show();
        // Captured by reference in onFail, so it has to live until the task has finished; the test
        // awaits the task before the function ends.
        QStringList failed;
        UploadReview options;
        options.projectId = "p1";
        options.type = "brd";
        options.path = f.fileName();
        options.onFail = [&failed](const QString &reason) { failed << reason; };
        // The coroutine starts running with the call, and the test holds on to its task. That way
        // the host can be destroyed in the middle, and the result is still collected afterwards.
        auto task = UploadReviews::upload(host.get(), options);
        if (asked)
            QVERIFY(openDialog("dialog/doc-upload"));
        else
            QVERIFY(spinUntil([&] { return requests("POST", "/api/projects/p1/documents/uploads") == 1; }));
        // Takes the parent window away, and an open question with it. The task still has to end,
        // with an empty result: no document id, no reject, no accept and no reported failure.
        host.reset();
        QCOMPARE(awaitTask(std::move(task)), std::optional<QString>());
        QCOMPARE(requests("POST", "/api/projects/p1/documents/uploads/u7/reject"), 0);
        QCOMPARE(requests("POST", "/api/projects/p1/documents/uploads/u7/accept"), 0);
        QCOMPARE(failed, QStringList{});
    }

    void unreadableUploadIsRejectedAfterItsDialog()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("скан.pdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        _service->answer("POST", "/api/projects/p1/documents/uploads", 200,
                         QJsonObject{{"upload_id", "u9"}, {"acceptable", false}, {"convert_note", "нет слоя текста"}});
        _service->answer("POST", "/api/projects/p1/documents/uploads/u9/reject", 200, QJsonObject{});
        QWidget host;
        QStringList failed;
        UploadReview options;
        options.projectId = "p1";
        options.type = "brd";
        options.path = f.fileName();
        options.onFail = [&failed](const QString &reason) { failed << reason; };
        auto task = UploadReviews::upload(&host, options);
        QDialog *dialog = openDialog("dialog/doc-upload");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("doc-upload.title")->text(), QString("Текста не получилось"));
        // Without text there is nothing to accept, so the dialog has no confirm button and the
        // refusal is the only way on. The service's note is shown to the user with a warning sign
        // in front.
        QVERIFY(!dialog->findChild<QPushButton *>("doc-upload.confirm"));
        QCOMPARE(dialog->findChild<QLabel *>("doc-upload.note")->text(), QString("⚠ нет слоя текста"));
        dialog->findChild<QPushButton *>("doc-upload.no")->click();
        QCOMPARE(awaitTask(std::move(task)), std::optional<QString>());
        // The caller gets a fixed reason, not the service's note "нет слоя текста", which was
        // shown in the dialog only.
        QCOMPARE(failed, QStringList{"из файла не удалось достать текст"});
        QCOMPARE(SnackBar::lastMessage(), QString("Загрузка отклонена"));
        const auto parts = _service->requestsTo("POST", "/api/projects/p1/documents/uploads").first().multipart();
        QStringList names;
        for (const auto &part : parts)
            names << QString::fromUtf8(part.name) + "=" + (part.isFile ? "" : QString::fromUtf8(part.content));
        // For this document of type "brd" the title is the file name without its extension, "скан"
        // from "скан.pdf". A material sent with type "upload" keeps the full name, as the test of
        // uploaded materials shows.
        QVERIFY2(names.contains("title=скан"), qPrintable(names.join("|")));
    }

    // The state of a run goes before the number of waiting materials: with three pending and a run
    // at "2/5" the banner shows the progress, the ring and "Открыть". With no run the number
    // decides, and 0 gives no banner, which the empty text stands for.
    void materialsBanner_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("ring");
        QTest::newRow("pending") << QJsonObject{{"pending", 3}}
                                 << "📚 Новые материалы: 3 — модель читает их целиком при каждом шаге. Разбор оставит "
                                    "выжимку, предложит правки основных документов, исходники уберёт в архив"
                                 << "Разобрать" << false;
        QTest::newRow("applying") << QJsonObject{{"pending", 3},
                                                 {"run", QJsonObject{{"state", "applying"}, {"progress", "2/5"}}}}
                                  << "📚 Разбор материалов: 2/5"
                                  << "Открыть" << true;
        QTest::newRow("ready") << QJsonObject{{"run", QJsonObject{{"state", "ready"}}}}
                               << "📚 Материалы разобраны — решение за вами: что в архив, какие правки внести"
                               << "Решить" << false;
        QTest::newRow("nothing") << QJsonObject{{"pending", 0}} << ""
                                 << "" << false;
    }
    void materialsBanner()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(bool, ring);
        Ports::install<MaterialsViews>(std::make_unique<WizardStandIn>());
        list({});
        _service->answer("GET", "/api/projects/p1/materials", 200, answer);
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->materials().has_value(); }));
        auto *banner = tab->findChild<QWidget *>("files.materials-banner");
        QCOMPARE(banner->isVisible(), !text.isEmpty());
        // The row without a text ends here, since a hidden banner has no content worth comparing.
        if (text.isEmpty())
            return;
        QCOMPARE(banner->findChild<QLabel *>("files.materials-banner.text")->text(), text);
        QCOMPARE(banner->findChild<QPushButton *>("files.materials-banner.open")->text(), button);
        QCOMPARE(banner->findChild<BusySpinner *>()->isVisible(), ring);
    }

    void refreshedDocumentsMergeAndShowWhatChanged()
    {
        auto docs = std::make_unique<DocumentsStandIn>();
        DocumentsStandIn *channel = docs.get();
        // Two syncs are scripted. The first updates BRD from version 1 to 2 and adds a new
        // document, which starts from version 0; the second takes BRD from 2 to 3. Merged by
        // document, that leaves two changes, with BRD moved to the end.
        channel->answers << QList<DocChange>{{"docs/brd.md", "BRD", "d1", "", "", 1, 2},
                                             {"docs/new.md", "Новый", "d2", "", "", 0, 1}}
                         << QList<DocChange>{{"docs/brd.md", "BRD", "d1", "", "", 2, 3}};
        Ports::install<Documents>(std::move(docs));
        QTemporaryDir folder;
        awaitTask(_settings->settings()->setSyncDir("p1", folder.path()));
        list({});
        // The changed sections come in two forms, an object with a name and a bare string, and
        // both end up in the text as "Цели, Роли". The number of removed lines is absent and is
        // shown as 0, hence "+4 / −0".
        _service->answer(
            "GET", "/api/projects/p1/docs/changes", 200,
            QJsonObject{{"diff",
                         QJsonObject{{"sections_changed", QJsonArray{QJsonObject{{"section", "Цели"}}, "Роли"}},
                                     {"lines_added", 4}}}});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        // Taken before the refreshes, so the check for revision + 2 below does not depend on what
        // opening the tab did to the counter. Each refresh raises it by one, which also tells the
        // test that the second one is done.
        const int revision = tab->state()->treeRevision();
        tab->projectCall("refreshDocs", {});
        QVERIFY(spinUntil([&] { return tab->state()->changes().size() == 2; }));
        // A refresh that brings the same documents keeps their rows and buttons.
        QPointer<QPushButton> what = tab->findChild<QPushButton *>("files.updated.changes");
        QVERIFY(what);
        tab->projectCall("refreshDocs", {});
        QVERIFY(spinUntil([&] { return tab->state()->treeRevision() == revision + 2; }));
        QCOMPARE(tab->state()->changes().size(), 2);
        QCOMPARE(tab->state()->changes().at(0).path, QString("docs/new.md"));
        QCOMPARE(tab->state()->changes().at(1).toVersion, 3);
        auto *banner = tab->findChild<QWidget *>("files.updated");
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->findChild<QLabel *>("files.updated.title")->text(), QString("📑 Документы обновлены: 2"));
        QCOMPARE(banner->findChildren<QPushButton *>("files.updated.changes").size(), 1); // not for the new one
        // The second refresh must reuse the button of the BRD row. Comparing with the pointer
        // taken before it shows that the row was updated in place, so a press under way would not
        // be lost.
        QVERIFY(what && banner->findChild<QPushButton *>("files.updated.changes") == what);
        banner->findChild<QPushButton *>("files.updated.changes")->click();
        QDialog *dialog = openDialog("dialog/doc-changes");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("doc-changes.title")->text(), QString("BRD: v2 → v3"));
        QCOMPARE(dialog->findChild<QPlainTextEdit *>("doc-changes.text")->toPlainText(),
                 QString("Изменены разделы: Цели, Роли"));
        QCOMPARE(dialog->findChild<QLabel *>("doc-changes.small")->text(),
                 QString("Строк: +4 / −0. Файл уже обновлён в docs/ — агент увидит новую редакцию."));
        // Asks for changes since version 2, the start of the latest change, not since 1, where the
        // first refresh began. The title "v2 → v3" follows the same choice.
        QCOMPARE(_service->requestsTo("GET", "/api/projects/p1/docs/changes").first().query.queryItemValue("since"),
                 QString("2"));
        dialog->accept();
        banner->findChild<QPushButton *>("files.updated.hide")->click();
        QVERIFY(!banner->isVisible());
    }

    void codeInTheFolderOffersDocumentsFromCode()
    {
        auto views = std::make_unique<CodeDocsStandIn>();
        CodeDocsStandIn *code = views.get();
        Ports::install<CodeDocsViews>(std::move(views));
        QTemporaryDir folder;
        // A package.json is enough for the folder to count as code; its content is an empty
        // object.
        QFile manifest(folder.filePath("package.json"));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write("{}");
        manifest.close();
        awaitTask(_settings->settings()->setSyncDir("p1", folder.path()));
        // The only main document is archived and so does not count: the offer still appears. At
        // the end the same document comes back unarchived, and the offer goes.
        list({doc("b", "BRD", {{"type", "brd"}, {"archived", true}})});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        auto *offer = tab->findChild<QWidget *>("files.code-docs-offer");
        QVERIFY(spinUntil([&] { return offer->isVisible(); }));
        QVERIFY(tab->findChild<QWidget *>("code-docs.banner"));
        tab->projectCall("load", {});
        QVERIFY(
            spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 2 && !tab->state()->loading(); }));
        // The folder was looked at once for two loads, so reading the list again, which the tab
        // does often, does not search the disk each time.
        QCOMPARE(tab->state()->codeChecks(), 1);
        tab->findChild<QPushButton *>("files.code-docs")->click();
        QVERIFY(spinUntil([&] { return code->opened == 1; }));
        // Binding a folder that holds code offers the documents from code at once.
        PickerHost picker;
        picker.folder = folder.path();
        tab->findChild<QPushButton *>("files.sync-folder")->click();
        QVERIFY(answerDialog("dialog/code-docs-offer", "code-docs-offer.confirm"));
        QVERIFY(tapped("code-docs-offer.confirm"));
        QVERIFY(spinUntil([&] { return code->opened == 2; }));
        // A main document hides the offer.
        list({doc("b", "BRD", {{"type", "brd"}})});
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] { return !offer->isVisible(); }));
    }

    void textDocumentOpensWithItsLeadAndActions()
    {
        list({doc("t1", "Прототип", {{"status", "draft"}})});
        _service->answer("GET", "/api/projects/p1/documents/t1", 200,
                         QJsonObject{{"id", "t1"},
                                     {"status", "draft"},
                                     {"version", 3},
                                     {"content_md", "# Экран"},
                                     {"interface", QJsonObject{{"mockup_id", "m7"}}}});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "t1"); }));
        QVERIFY(press(tab, "t1", DocArea::body));
        QDialog *preview = openDialog("dialog/file-preview");
        QVERIFY(preview);
        // The version 3 comes from the document's own answer; the list record says 1. The preview
        // thus shows the state it has just read, not the one in the list.
        QCOMPARE(preview->findChild<QLabel *>("file-preview.subtitle")->text(), QString("Черновик · v3"));
        QCOMPARE(preview->findChild<QPushButton *>("file-preview.action.0")->text(), QString("Править"));
        QCOMPARE(preview->findChild<QPushButton *>("file-preview.action.1")->text(), QString("Утвердить"));
        QVERIFY(preview->findChild<QWidget *>("file-preview.download"));
        // The lead action closes the preview first, then opens the prototype.
        preview->findChild<QPushButton *>("file-preview.lead")->click();
        QVERIFY(spinUntil([&] { return screen.currentTab() == ProjectTabId::Mockups; }));
        QVERIFY(!openDialog("dialog/file-preview", 0));
    }

    // The tab is switched from outside (a notice's «Открыть») under an open
    // preview: the preview stays, its buttons that act for the gone tab go,
    // and pressing them does nothing.
    void previewOutlivesItsTab_data()
    {
        QTest::addColumn<QString>("pressed");
        QTest::newRow("approve") << "file-preview.action.1";
        QTest::newRow("edit") << "file-preview.action.0";
        QTest::newRow("download") << "file-preview.download";
    }
    void previewOutlivesItsTab()
    {
        QFETCH(QString, pressed);
        list({doc("t1", "Бриф", {{"status", "draft"}})});
        _service->answer("GET", "/api/projects/p1/documents/t1", 200,
                         QJsonObject{{"id", "t1"}, {"status", "draft"}, {"version", 3}, {"content_md", "# Бриф"}});
        ProjectScreen screen(project());
        screen.show();
        // Both the tab and the preview are held by QPointer, because the test is about which of
        // them is gone and which is still there after the switch.
        QPointer<FilesScreen> tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "t1"); }));
        QVERIFY(press(tab, "t1", DocArea::body));
        QPointer<QDialog> preview = openDialog("dialog/file-preview");
        QVERIFY(preview);
        auto *button = preview->findChild<QAbstractButton *>(pressed);
        QVERIFY(button && button->isVisibleTo(preview));
        QVERIFY(ProjectNavigation::instance()->open("p1", ProjectRoutes::tab(ProjectTabId::Chats)));
        // Objects given to deleteLater are destroyed only when this event is handled. Sending it
        // now makes the tab really gone, so the null check that follows is exact and the click
        // below meets a destroyed tab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!tab);
        QVERIFY(preview);
        QVERIFY(!button->isVisibleTo(preview));
        QVERIFY(preview->findChild<QWidget *>("file-preview.close")->isVisibleTo(preview));
        // click() works on a hidden button as long as it is enabled, so this reaches the handler a
        // user could no longer reach. The handler must notice that its tab is gone and do nothing.
        button->click();
        QTest::qWait(0);
        QVERIFY(preview);
        QCOMPARE(screen.currentTab(), ProjectTabId::Chats);
        // Each visible top-level dialog adds one. The result has to be 1, the preview itself, so
        // the press opened no question or editor over it.
        int dialogs = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            dialogs += qobject_cast<QDialog *>(w) && w->isVisible();
        QCOMPARE(dialogs, 1);
        // The star covers the paths below the document, so a status change or any other POST made
        // for t1 would be found here.
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/documents/t1/*").isEmpty());
        preview->findChild<QAbstractButton *>("file-preview.close")->click();
        QVERIFY(spinUntil([&] { return !preview; }));
    }

    void overlappingLoadsUploadARecordingOnce()
    {
        list({});
        const QString media = awaitTask(LocalStore::mediaDir("p1"));
        QFile wav(media + "/ответ.wav");
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(QByteArray(64, '\0'));
        wav.close();
        // Settled: untouched for ten minutes.
        QVERIFY(wav.open(QIODevice::Append));
        QVERIFY(wav.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
        wav.close();
        // The 300 ms delay keeps the first upload running while the other loads come in. Each of
        // them finds the same recording in the folder, so without a guard per project it would be
        // sent again.
        _service->answer("POST", "/api/projects/p1/interview/recordings",
                         StandInAnswer::json(200, QJsonObject{{"id", "r1"}}, 300));
        ProjectScreen screen(project());
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->projectCall("load", {});
        tab->projectCall("load", {});
        // Three list requests: one from the opening and two from the calls above. Only when they
        // are through and no upload is running does the count of one recording mean something.
        QVERIFY(
            spinUntil([&] { return requests("GET", "/api/projects/p1/documents") == 3 && !tab->state()->loading(); }));
        QVERIFY(spinUntil([&] { return !FilesUploads::running("p1"); }));
        QCOMPARE(requests("POST", "/api/projects/p1/interview/recordings"), 1);
    }

    void repositoryViewBuildsNoDocumentsBody()
    {
        list({doc("d1", "Бриф")});
        ProjectScreen screen(project());
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return row(tab, "d1"); }));
        tab->findChild<QToolButton *>("files.view.repo")->click();
        QVERIFY(tab->state()->repoView());
        QVERIFY(!tab->findChild<QWidget *>("files.body")->isVisible());
        // The repository panel of the project takes the left half, once.
        QVERIFY(spinUntil([&] {
            // Looked up anew on each try, since the panel may not exist yet when the view is
            // switched.
            auto *panel = tab->findChild<QWidget *>("repo-p1");
            return panel && panel->isVisible();
        }));
        tab->findChild<QToolButton *>("files.view.docs")->click();
        QVERIFY(tab->findChild<QWidget *>("files.body")->isVisible());
        tab->findChild<QToolButton *>("files.view.repo")->click();
        // Going back to the repository a second time must show the panel built before. A second
        // one would leave two widgets of the same name under the tab.
        QCOMPARE(tab->findChildren<QWidget *>("repo-p1").size(), 1);
        tab->findChild<QToolButton *>("files.view.docs")->click();
        QVERIFY(tab->findChild<QWidget *>("files.body")->isVisible());
    }
};

// Builds a main function with a QApplication, which the widgets need. The .moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TstFilesScreen)
#include "tst_files_screen.moc"
