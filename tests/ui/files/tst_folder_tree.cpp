/*
 * Exercises the folder tree and the file preview with real widgets over files written to a
 * temporary directory. Before each test init() clears shared state, starts a service to answer
 * requests, points the request path at it and installs the file areas. A test then reaches the
 * tree through the Files tab of a ProjectScreen, builds a FolderTree on its own, or starts a
 * preview as a detached task. Results arrive through the event loop, so checks come after a
 * spinUntil() or openDialog() call. Dialogs are looked up by name, so one preview must be gone
 * before the next is examined.
 */
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/files/files_screen_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/files/file_preview.h"
#include "ui/files/files_screen.h"
#include "ui/files/files_views_area.h"
#include "ui/files/folder_tree.h"
#include "ui/ports/files_views.h"
#include "ui/project/project_screen.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Records what is handed to the system instead of opening it.
namespace {
// Callers keep the result in a block that ends right after the task is detached, so the dialog is
// looked up when that spec no longer exists.
PreviewSpec previewOf(const QString &title, const QString &file)
{
    PreviewSpec spec;
    spec.title = title;
    spec.file = file;
    return spec;
}
} // namespace

// Holds the process-wide handler for file URLs for as long as the object lives. It must be created
// before the step that opens a file, and its destructor gives the scheme back so that later tests
// start without it.
class Opens : public QObject
{
    Q_OBJECT
public:
    // Qt finds the slot by the name in this string at run time. Renaming open(), or moving it out
    // of the slots, would still compile but no URL would arrive.
    Opens() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~Opens() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

// Creates missing parent folders, so callers can name nested paths directly, and replaces a file
// that already exists. The QFile closes on return, so the bytes are on disk before the next step.
// A failed QVERIFY leaves this helper alone: the test is marked failed, but the caller runs on.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QDialog *preview()
{
    return openDialog("dialog/file-preview", 5000);
}
} // namespace

class TstFolderTree : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // Shared by the tests of this class and not emptied between them, so each test uses file or
    // folder names of its own.
    QTemporaryDir _dir;

    // The id has to match the paths answered in init() and the key given to setSyncDir().
    static Project project()
    {
        Project p;
        p.id = "p1";
        p.name = "Флора";
        p.func = "developer";
        p.wgRole = "member";
        return p;
    }
    // Returns null when the tab is not a FilesScreen. If the wait runs out, the caller gets what
    // the last pass found: null or a tree that is still loading.
    FolderTree *openTree(ProjectScreen &screen)
    {
        screen.selectTab(ProjectTabId::Files);
        auto *tab = qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
        if (!tab)
            return nullptr;
        FolderTree *tree = nullptr;
        // The tree is searched for again on each pass, so one created after the tab was selected
        // is found too.
        spinUntil([&] {
            tree = tab->findChild<FolderTree *>();
            return tree && tree->tree().has_value() && !tree->loading();
        });
        return tree;
    }

private Q_SLOTS:
    // Test mode moves the standard paths to separate locations, which keeps the user's own
    // settings and data out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test and each data row. The service starts before its url() is read for the
    // override, and the answers are in place before a screen can ask for them.
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _service->answer("GET", "/api/projects/p1/documents", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/projects/p1/materials", 200, QJsonObject{});
        FilesArea::install();
        FilesViewsArea::install();
    }
    // Undoes init() with the users of the service first: sockets close and the override goes while
    // the service still exists. QtTest calls this after a failed test as well.
    void cleanup()
    {
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _service.reset();
        _settings.reset();
    }

    // No folder was set for p1 here, so the tree has to show its explanation instead of rows.
    void unboundFolderExplainsWithoutAButton()
    {
        ProjectScreen screen(project());
        screen.selectTab(ProjectTabId::Files);
        auto *tab = qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
        auto *tree = tab->findChild<FolderTree *>();
        QVERIFY(tree);
        QVERIFY(tree->findChild<QLabel *>("tree.unbound"));
        // The screen is never shown, so isVisible() would be false for any child. isVisibleTo()
        // asks whether the widget would appear if the tree did.
        QVERIFY(tree->findChild<QWidget *>("tree.sync")->isVisibleTo(tree)); // the tab is not busy
    }

    void treeOpensFoldersKeepsThemOnReloadAndShowsFiles()
    {
        const QString root = _dir.filePath("flora");
        write(root + "/b.txt", "текст");
        write(root + "/A.md", "# Заголовок");
        write(root + "/Docs/План.md", "# План");
        write(root + "/api/main.cpp", "int main() {}");
        write(root + "/node_modules/x/y.js", "");
        // Awaited before the screen is built, so the tab finds the folder already bound.
        awaitTask(_settings->settings()->setSyncDir("p1", root));
        ProjectScreen screen(project());
        screen.show();
        FolderTree *tree = openTree(screen);
        QVERIFY(tree);
        // Folders come before files, and case is ignored within each group: plain character order
        // would put "Docs" ahead of "api". The node_modules folder must not be listed.
        QCOMPARE(tree->rows(), (QStringList{"api", "Docs", "A.md", "b.txt"}));
        // Rows are numbered in the flattened list, so 1 is "Docs". Its child appears below it,
        // indented by two spaces.
        tree->activate(1);
        QCOMPARE(tree->rows(), (QStringList{"api", "Docs", "  План.md", "A.md", "b.txt"}));
        write(root + "/Docs/Бриф.md", "");
        tree->reload();
        // Six is the five rows shown before plus the new file. The count is reached only if "Docs"
        // stays open, since a collapsed tree has four rows, and it also keeps the wait from
        // passing on the old list.
        QVERIFY(spinUntil([&] { return !tree->loading() && tree->rows().size() == 6; }));
        QCOMPARE(tree->rows(), (QStringList{"api", "Docs", "  Бриф.md", "  План.md", "A.md", "b.txt"}));

        // A Markdown file opens in the preview, read off the event loop.
        tree->activate(4);
        QDialog *dialog = preview();
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QWidget *>("file-preview.markdown"));
        dialog->reject();
        QVERIFY(spinUntil([] { return !openDialog("dialog/file-preview", 0); }));

        // Source code goes to the system.
        Opens opens;
        tree->activate(0);
        // Opening "api" pushed its child into row 1, where "Docs" stood, so this activates
        // main.cpp.
        tree->activate(1);
        QCOMPARE(tree->rows().at(1), QString("  main.cpp"));
        QVERIFY(spinUntil([&] { return opens.urls.size() == 1; }));
        QCOMPARE(opens.urls.first(), QUrl::fromLocalFile(root + "/api/main.cpp"));
    }

    // The folder removed under an open tree: a reload lists nothing and
    // touches no row of the walk that went (the rows used to point into it),
    // and a row tapped meanwhile does nothing.
    void folderGoneUnderTheTree()
    {
        const QString root = _dir.filePath("gone");
        write(root + "/Docs/План.md", "# План");
        write(root + "/b.txt", "текст");
        FolderTree tree(root, {});
        tree.show();
        QVERIFY(spinUntil([&] { return !tree.loading() && tree.rows().size() == 2; }));
        tree.activate(0);
        QCOMPARE(tree.rows(), (QStringList{"Docs", "  План.md", "b.txt"}));
        QVERIFY(QDir(root).removeRecursively());
        tree.reload();
        // Checked with no wait in between: the rows must be gone as soon as reload() returns.
        QCOMPARE(tree.rows(), QStringList{});
        // Row 1 was the nested file a moment ago and is now past the end of the list.
        tree.activate(1);
        QVERIFY(!openDialog("dialog/file-preview", 0));
        auto *items = tree.findChild<QListView *>("tree.items");
        QCOMPARE(items->model()->rowCount(), 0);
    }

    void picturesOfEveryFormat_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *f : {"png", "jpg", "gif", "bmp", "webp"})
            QTest::newRow(f) << QString(f);
    }
    void picturesOfEveryFormat()
    {
        QFETCH(QString, format);
        // The test makes its own picture, so it needs a plugin that can write the format, not just
        // read it.
        if (format == "webp" && !QImageWriter::supportedImageFormats().contains("webp"))
            QSKIP("Debian's qt6-image-formats-plugins is not installed here");
        const QString file = _dir.filePath("picture." + format);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        if (format == "gif" && !QImageWriter::supportedImageFormats().contains("gif")) {
            // Qt reads GIF but does not write it: a 1×1 picture byte by byte.
            write(file,
                  QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                                      "010001000002024401003b"));
        } else {
            QVERIFY(image.save(file, format.toLatin1().constData()));
        }
        QWidget host;
        {
            const PreviewSpec spec = previewOf("Картинка", file);
            detach(FilePreview::show(&host, spec), &host, "test");
        }
        QDialog *dialog = preview();
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QWidget *>("file-preview.image"));
        dialog->reject();
    }

    void brokenPictureAndHugeTextAndBadUtf8()
    {
        QWidget host;
        const QString broken = _dir.filePath("broken.png");
        write(broken, "not a png");
        {
            const PreviewSpec spec = previewOf("Картинка", broken);
            detach(FilePreview::show(&host, spec), &host, "test");
        }
        QDialog *dialog = preview();
        QVERIFY(dialog && dialog->findChild<QLabel *>("file-preview.broken-image"));
        QCOMPARE(dialog->findChild<QLabel *>("file-preview.broken-image")->text(), QString("Картинка не открылась"));
        dialog->reject();
        QVERIFY(spinUntil([] { return !openDialog("dialog/file-preview", 0); }));

        const QString huge = _dir.filePath("huge.log");
        QByteArray lines;
        // Each line is 64 bytes, so the loop stops at exactly 3 MiB, or 49152 lines, which is
        // above the 2 MiB the preview shows.
        while (lines.size() < 3 * 1024 * 1024)
            lines += QByteArray(63, 'x') + '\n';
        write(huge, lines);
        {
            const PreviewSpec spec = previewOf("Журнал", huge);
            detach(FilePreview::show(&host, spec), &host, "test");
        }
        dialog = preview();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("file-preview.cut")->text(),
                 QString("Показано начало файла — он больше 2 МБ"));
        // The text is plain ASCII with one-byte line ends, so characters and bytes agree: 2097152,
        // or 32768 whole lines.
        QCOMPARE(dialog->findChild<QPlainTextEdit *>("file-preview.text")->toPlainText().size(), 2 * 1024 * 1024);
        dialog->reject();
        QVERIFY(spinUntil([] { return !openDialog("dialog/file-preview", 0); }));

        const QString bad = _dir.filePath("bad.json");
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it, so
        // decoding has to fail.
        write(bad, "{\"a\": \"\xc3\x28\"}");
        {
            const PreviewSpec spec = previewOf("Данные", bad);
            detach(FilePreview::show(&host, spec), &host, "test");
        }
        dialog = preview();
        QVERIFY(dialog);
        QVERIFY(
            dialog->findChild<QPlainTextEdit *>("file-preview.text")->toPlainText().startsWith("Файл не прочитался: "));
        dialog->reject();
    }

    // The first row is recognised by its permission bit, the other two by name alone, as they are
    // written without that bit.
    void programsOpenOnlyAfterTheQuestion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("executable");
        QTest::newRow("executable bit") << "tool" << true;
        QTest::newRow("desktop entry") << "app.desktop" << false;
        QTest::newRow("script") << "install.sh" << false;
    }
    void programsOpenOnlyAfterTheQuestion()
    {
        QFETCH(QString, name);
        QFETCH(bool, executable);
        const QString file = _dir.filePath(name);
        write(file, "#!/bin/sh\n");
        if (executable)
            QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner);
        // Must exist before the preview starts, so that a file opened too early is recorded rather
        // than launched.
        Opens opens;
        QWidget host;
        {
            const PreviewSpec spec = previewOf(name, file);
            detach(FilePreview::show(&host, spec), &host, "test");
        }
        QDialog *ask = openDialog("dialog/file-may-run");
        QVERIFY(ask);
        QCOMPARE(ask->findChild<QLabel *>("file-may-run.title")->text(), "Открыть «" + name + "»?");
        QVERIFY(answerDialog("dialog/file-may-run", "file-may-run.cancel"));
        // Lets queued events run, so an opening that follows the refusal late would be seen by the
        // next check.
        QTest::qWait(0);
        QVERIFY(opens.urls.isEmpty());
        {
            // The same file is shown again: the earlier refusal must not be remembered, and the
            // question has to return.
            const PreviewSpec spec = previewOf(name, file);
            detach(FilePreview::show(&host, spec), &host, "test");
        }
        QVERIFY(answerDialog("dialog/file-may-run", "file-may-run.yes"));
        QVERIFY(spinUntil([&] { return opens.urls.size() == 1; }));
    }

    void previewReachedThroughThePort()
    {
        auto *views = Ports::get<FilesViews>();
        QVERIFY(views);
        // The long extension in capitals checks that Markdown is recognised regardless of case.
        const QString file = _dir.filePath("notes.MARKDOWN");
        write(file, "# Заметки");
        QWidget host;
        detach(views->showFilePreview(&host, "Заметки", file), &host, "test");
        QDialog *dialog = preview();
        QVERIFY(dialog && dialog->findChild<QWidget *>("file-preview.markdown"));
        dialog->reject();
    }
};

QTEST_MAIN(TstFolderTree)
#include "tst_folder_tree.moc"
