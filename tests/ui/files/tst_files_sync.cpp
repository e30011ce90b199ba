/*
 * Drives the project screen's files tab through folder synchronisation and checks what the user
 * sees, what reaches the disk and what is sent. A SyncStand supplies canned HTTP answers and
 * seeded repositories. The four sync tests seed the stand, answer the lists, open the tab, wait
 * until its documents are loaded and click "files.sync". They then answer the dialog that appears
 * and wait for the run to end. Telemetry, the snack bar and the picker channel are reached through
 * statics or by name, so init and cleanup reset state around each test.
 */
#include "core/async.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/documents/documents_area.h"
#include "services/files/files_screen_state.h"
#include "services/telemetry/telemetry.h"
#include "support/dialog_answer.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "ui/common/snack_bar.h"
#include "ui/files/files_screen.h"
#include "ui/files/folder_tree.h"
#include "ui/project/project_screen.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

using namespace git_fixture;

namespace {
// Answers the folder picker channel with a preset path, so no system dialog is needed. The handler
// captures this, so the object must outlive whatever may ask for a folder; the test declares it
// before the screen, which is therefore destroyed first.
class PickerHost
{
public:
    PickerHost()
    {
        // The MethodChannel is a temporary that dies with this statement, yet its handler must go
        // on answering later picks.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                // An empty folder is answered with a null QVariant, still a success; a method
                // other than pickDirectory gets notImplemented.
                if (call.method == QLatin1String("pickDirectory"))
                    reply.success(folder.isEmpty() ? QVariant() : QVariant(folder));
                else
                    reply.notImplemented();
            });
    }
    // Read when a pick arrives, so it can be set after construction.
    QString folder;
};
} // namespace

// QtTest runs the private slots in order of declaration, with init before and cleanup after each
// test; the private statics are helpers and do not run as tests.
class TstFilesSync : public QObject
{
    Q_OBJECT
private:
    // Selects the tab before asking for its handle. The result is null if the handle is not a
    // FilesScreen.
    static FilesScreen *openTab(ProjectScreen &screen)
    {
        screen.selectTab(ProjectTabId::Files);
        return qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
    }
    // A click recorded under the telemetry id.
    static bool tapped(const QString &name)
    {
        for (const QJsonObject &event : Telemetry::queued())
            if (event.value("type").toString() == "click" && event.value("name").toString() == name)
                return true;
        return false;
    }
    // Gives the two list requests empty answers. It is called before the tab opens, because the
    // tests wait for docs() to hold a value; an empty list is enough for that.
    static void answerLists(SyncStand &stand)
    {
        stand.service.answer("GET", "/api/projects/p1/documents", 200, QJsonObject{{"items", QJsonArray{}}});
        stand.service.answer("GET", "/api/projects/p1/materials", 200, QJsonObject{});
    }

private Q_SLOTS:
    // Test mode moves the standard paths to separate locations, which keeps the user's own
    // settings and data untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The reset comes before the install, so the files area is set up on a fresh state.
        TestResets::resetAll();
        FilesArea::install();
    }
    void cleanup()
    {
        // Sockets are closed while the state they were opened with still exists, before the reset.
        ProjectSockets::closeAll();
        TestResets::resetAll();
    }

    void firstRunBindsTheFolderAndReportsItsStages()
    {
        SyncStand stand;
        FilesArea::install();
        stand.seed({{"docs/README.md", "# Проект\n"}, {"src/main.c", "int main(void) { return 0; }\n"}});
        answerLists(stand);
        PickerHost picker;
        picker.folder = stand.path("Флора");
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        QStringList steps;
        // Declared after steps, so it is destroyed earlier and cuts the connection before the
        // lambda's captured list goes away, while the screen still lives.
        QObject context;
        // The signal may fire without a new step, so empty steps and repeats are skipped: a, a,
        // empty, a, b is recorded as a, b.
        connect(tab->state(), &FilesScreenState::changed, &context, [&] {
            const QString step = tab->state()->syncStep();
            if (!step.isEmpty() && (steps.isEmpty() || steps.last() != step))
                steps << step;
        });
        // Cancelling the folder question changes nothing.
        tab->findChild<QPushButton *>("files.sync")->click();
        QVERIFY(answerDialog("dialog/sync-folder", "sync-folder.cancel"));
        // Lets pending events run, so that anything the cancel has queued happens before the
        // checks.
        QTest::qWait(0);
        QVERIFY(!tab->state()->busy());
        QVERIFY(stand.settings->settings()->syncDir("p1").isEmpty());

        // A QPointer turns null if the tree is deleted, so the later comparison fails when the tab
        // has replaced it.
        QPointer<FolderTree> tree = tab->findChild<FolderTree *>();
        QVERIFY(tree);
        tab->findChild<QPushButton *>("files.sync")->click();
        QVERIFY(answerDialog("dialog/sync-folder", "sync-folder.pick"));
        QVERIFY(tapped("sync-folder.pick"));
        // Only the prefix is compared, as the rest of the message is not of interest here.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Синхронизация: "); }, 60000));
        // The one folder tree walks the bound folder: it is not built again.
        QCOMPARE(tab->findChild<FolderTree *>(), tree.data());
        QVERIFY(spinUntil([&] { return tree->rows().contains("src"); }));
        QCOMPARE(stand.settings->settings()->syncDir("p1"), picker.folder);
        QCOMPARE(file_tree::read(picker.folder + "/src/main.c"), QByteArray("int main(void) { return 0; }\n"));
        QVERIFY2(steps.size() >= 2, qPrintable(steps.join(" | ")));
        QCOMPARE(steps.first(), QString("начинаю"));
        // The message may show before the busy flag falls, so the end of the run is awaited
        // separately.
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }));
        QCOMPARE(tab->findChild<QPushButton *>("files.sync")->text(), QString("Синхронизация"));
        QVERIFY(tab->findChild<QPushButton *>("files.sync-folder")->isVisible());
        QCOMPARE(tab->findChild<QPushButton *>("files.sync-folder")->text(), QString("📁 Флора"));
        // A busy tab refuses another run.
        tab->state()->setBusy(true);
        // The number of repo requests stands for started runs: the flag is set by hand, and a
        // refused call must leave the count unchanged.
        const int before = int(stand.service.requestsTo("GET", "/api/projects/p1/repo").size());
        tab->projectCall("startSync", {});
        QTest::qWait(0);
        QCOMPARE(int(stand.service.requestsTo("GET", "/api/projects/p1/repo").size()), before);
        tab->state()->setBusy(false);
    }

    // New files in the folder's docs/ are offered when the user syncs: the
    // dialog lists them ticked, its buttons follow the ticks, and only the
    // ticked file goes up.
    void newFilesAreOfferedBeforeTheyGoUp()
    {
        SyncStand stand;
        FilesArea::install();
        DocumentsArea::install();
        stand.seed({{"docs/README.md", "# Проект\n"}});
        answerLists(stand);
        // The manifest knows only the README, so the two files written after the first sync count
        // as new.
        stand.service.answer("GET", "/api/projects/p1/docs/manifest", 200,
                             QJsonObject{{"items", QJsonArray{QJsonObject{{"path", "docs/README.md"}}}}});
        stand.service.answer("POST", "/api/projects/p1/documents", 200, QJsonObject{{"id", "n1"}});
        const QString folder = stand.path("p");
        stand.bindFolder(folder);
        // Brings the folder level with the remote first, leaving the later files as the only
        // difference.
        stand.sync(folder);
        file_tree::write(folder + "/docs/встреча.txt", "заметки");
        file_tree::write(folder + "/docs/планы/R&D.md", "# План");
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->findChild<QPushButton *>("files.sync")->click();
        QDialog *dialog = openDialog("dialog/new-files", 60000);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("new-files.title")->text(), QString("Новые файлы в папке — 2"));
        QList<QCheckBox *> picks = dialog->findChildren<QCheckBox *>("new-files.pick");
        QCOMPARE(picks.size(), 2);
        auto *all = dialog->findChild<QPushButton *>("new-files.pick-all");
        auto *upload = dialog->findChild<QPushButton *>("new-files.upload");
        QCOMPARE(all->text(), QString("Снять все"));
        QCOMPARE(upload->text(), QString("Загрузить выбранные (2)"));
        QTest::mouseClick(all, Qt::LeftButton);
        QCOMPARE(upload->text(), QString("Загрузить выбранные (0)"));
        QVERIFY(!upload->isEnabled());
        QCOMPARE(all->text(), QString("Отметить все"));
        QCheckBox *meeting = nullptr;
        for (QCheckBox *box : picks) {
            QVERIFY(QKeySequence::mnemonic(box->text()).isEmpty()); // "R&D.md" has no shortcut
            if (box->text() == "встреча.txt")
                meeting = box;
        }
        QVERIFY(meeting);
        // Clicks near the left edge, on the tick itself: a check box reacts only over its
        // indicator and label, and the centre of a wide one can miss both.
        QTest::mouseClick(meeting, Qt::LeftButton, {}, QPoint(8, meeting->height() / 2));
        QVERIFY(upload->isEnabled());
        QTest::mouseClick(upload, Qt::LeftButton);
        QVERIFY(tapped("new-files.upload"));
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }, 60000));
        const auto sent = stand.service.requestsTo("POST", "/api/projects/p1/documents");
        // Two files were offered and one was ticked again, so exactly one upload is expected.
        QCOMPARE(sent.size(), 1);
        QStringList fields;
        // Flattens each part to name=content, so the file's text shows which of the two went up.
        for (const auto &part : sent.first().multipart())
            fields << QString::fromUtf8(part.name) + "=" + QString::fromUtf8(part.content);
        QVERIFY2(fields.contains("file=заметки"), qPrintable(fields.join("|")));
    }

    void conflictListsTwelveFilesAndOursResolves()
    {
        SyncStand stand;
        FilesArea::install();
        QMap<QString, QByteArray> files;
        // The number is padded to two digits, from src/f01.c to src/f13.c. Thirteen is one more
        // than the dialog lists, which gives 12 lines and "…и ещё 1".
        for (int i = 1; i <= 13; ++i)
            files.insert(QString("src/f%1.c").arg(i, 2, 10, QChar('0')), "base\n");
        stand.seed(files);
        answerLists(stand);
        const QString folder = stand.path("p");
        stand.bindFolder(folder);
        // Both sides need "base" as their common start; the helper then pushes "theirs" while the
        // folder gets "mine", so every file conflicts.
        stand.sync(folder);
        const QString other = stand.helper("other");
        for (auto it = files.begin(); it != files.end(); ++it)
            file_tree::write(other + "/" + it.key(), "theirs\n");
        commitAll(other, "theirs");
        stand.pushHelper(other);
        for (auto it = files.begin(); it != files.end(); ++it)
            file_tree::write(folder + "/" + it.key(), "mine\n");
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->findChild<QPushButton *>("files.sync")->click();
        QDialog *dialog = openDialog("dialog/sync-conflict", 60000);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("sync-conflict.files")->text().split('\n').size(), 12);
        QCOMPARE(dialog->findChild<QLabel *>("sync-conflict.more")->text(), QString("…и ещё 1"));
        // The run is still open while the question waits for an answer.
        QVERIFY(tab->state()->busy());
        dialog->findChild<QPushButton *>("sync-conflict.fix:ours")->click();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Разведено: "); }, 60000));
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }));
        // Choosing ours must carry the folder's text to the remote; the file checked is the last
        // by name.
        QCOMPARE(stand.remoteFile("src/f13.c"), QByteArray("mine\n"));
    }

    void foreignOriginSwitchesAndRunsAgain()
    {
        SyncStand stand;
        FilesArea::install();
        stand.seed({{"docs/README.md", "# Проект\n"}});
        answerLists(stand);
        const QString folder = stand.path("own");
        // The folder is already a repository with a different origin, which is what makes the sync
        // ask before switching.
        must({}, {"init", "-q", folder});
        must(folder, {"remote", "add", "origin", "https://other.example/x.git"});
        stand.bindFolder(folder);
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->findChild<QPushButton *>("files.sync")->click();
        QVERIFY(openDialog("dialog/switch-origin", 60000));
        QVERIFY(tab->state()->busy());
        QVERIFY(answerDialog("dialog/switch-origin", "switch-origin.confirm"));
        // No second click on "files.sync" is made: confirming the switch alone must lead to a
        // completed run.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Синхронизация: "); }, 60000));
        QVERIFY(must(folder, {"remote"}).contains("before-nolva"));
        QCOMPARE(file_tree::read(folder + "/docs/README.md"), QByteArray("# Проект\n"));
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }));
    }

    void autoSyncLine()
    {
        SyncStand stand;
        // The line of a project never synchronised automatically.
        const auto [text, colour] = FilesScreen::autoSyncLine("p1");
        // Either text is accepted, since the wording depends on whether automatic sync is enabled;
        // the colour must be the same in both cases.
        QVERIFY(text == "сходится сама при изменениях" || text == "автосинхронизация выключена в настройках");
        // fromRgba reads the value as alpha, red, green, blue: FF is fully opaque, followed by 62,
        // 6A and 75.
        QCOMPARE(colour, QColor::fromRgba(0xFF626A75));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the definition.
QTEST_MAIN(TstFilesSync)
#include "tst_files_sync.moc"
