/*
 * Drives the file pickers, method channels, exit guard and launcher entry with real widgets in one
 * process. A dialog test starts the request first, spins the event loop until the dialog is
 * visible, works it as a user would, and only then awaits the answer or the counted signal. The
 * exit guard and the channels are shared by the whole process, so init() resets the state and
 * reopens the channels before each test. The launcher entry test closes and reopens the channels
 * itself, because it needs them tied to its own window.
 */
#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "app_entry.h"
#include "core/async.h"
#include "core/exit_guard.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/qt_translations.h"
#include "core/test_resets.h"
#include "file_dialog_formats.h"
#include "host_channels.h"
#include "main_window.h"
#include "notice_center.h"
#include "support/await.h"
#include "support/spin.h"
#include "ui/files/file_preview.h"
#include "ui/root/exit_dialog.h"
#include "ui/root/root_pages.h"
#include "ui/root/root_window.h"

namespace {

// Spins the event loop until a visible QFileDialog is among the top-level widgets, and returns
// null when spinUntil gives up, so callers check the pointer first. The visibility test keeps out
// a dialog that was closed but not yet deleted, which matters where a test opens a second one
// after the first.
QFileDialog *openDialog()
{
    QFileDialog *found = nullptr;
    spinUntil([&found] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Works like openDialog(). Because hidden dialogs don't count, a call made after a dismissal waits
// for the next dialog instead of returning the old one.
ExitDialog *openExitDialog()
{
    ExitDialog *found = nullptr;
    spinUntil([&found] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ExitDialog *>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// A task that is finished as soon as it is created, for a stop callback that has nothing to wait
// for.
QCoro::Task<void> noop()
{
    co_return;
}

} // namespace

class TestHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sends the standard paths to Qt's test locations, so the tests don't touch the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each test function and again before each data row, so the rows of
    // one test don't build on each other.
    void init()
    {
        TestResets::resetAll();
        HostChannels::open(nullptr);
    }

    void unknownMethodsAreNotImplemented_data()
    {
        QTest::addColumn<QString>("channel");
        // One row per name the host itself lists, so a channel added to names() is covered without
        // a change here.
        for (const QString &name : HostChannels::names())
            QTest::newRow(qPrintable(name)) << name;
    }
    void unknownMethodsAreNotImplemented()
    {
        QFETCH(QString, channel);
        try {
            awaitTask(MethodChannel(channel).invokeMethod(QStringLiteral("noSuchMethod"), QVariantMap{{"a", 1}}));
            // Reached only when the call returns normally, which is the failure here: an unknown
            // method has to throw.
            QFAIL("answered");
        } catch (const MethodCallError &e) {
            QVERIFY(e.notImplemented());
            // The empty code tells "no such method" apart from an error that a handler reports
            // with a code of its own.
            QVERIFY(e.code().isEmpty());
        }
    }

    void pickFileAnswersThePathOrNone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Смета проекта.txt"));
        // The file has to exist, because ExistingFile mode doesn't accept a name that isn't there.
        // The temporary QFile closes at the end of the statement and leaves an empty file.
        QFile(path).open(QIODevice::WriteOnly);

        auto chosen = NativePicker::pickFile();
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        // The directory is set before the name is typed, since the bare name is resolved against
        // the folder the dialog stands in.
        dialog->setDirectory(dir.path());
        // "fileNameEdit" is the object name Qt gives the field in its own widget dialog. A dialog
        // drawn by the platform would have no such child to type into.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(path).fileName());
        // QFileDialog makes accept() protected while QDialog has it public. The cast gets past the
        // access check, and the virtual call still runs QFileDialog's version with its checks of
        // the typed name.
        static_cast<QDialog *>(dialog)->accept();
        QCOMPARE(awaitTask(std::move(chosen)), std::optional<QString>(path));

        auto cancelled = NativePicker::pickFile();
        dialog = openDialog();
        QVERIFY(dialog);
        dialog->reject();
        // Cancelling gives an empty optional, not an optional that holds an empty path.
        QCOMPARE(awaitTask(std::move(cancelled)), std::optional<QString>());
    }

    // The folder chooser names a folder's type and dates it as the rest of
    // the program does, whatever the system's locale.
    void folderChooserColumnsAreRussian()
    {
        // Starts from the C locale before the two installs, so Russian text in the columns can't
        // come from the settings of the machine that runs the test.
        QLocale::setDefault(QLocale::c());
        QtTranslations::install();
        FileDialogFormats::install();
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("папка"));
        QVERIFY(QDir().mkdir(folder));
        // Day 31 can't be taken for a month, so the text "31.12." proves the day comes first. Noon
        // keeps the time well away from midnight, where the date would change.
        const qint64 lastDay = QDateTime(QDate(2023, 12, 31), QTime(12, 0)).toSecsSinceEpoch();
        const struct timespec times[2] = {{time_t(lastDay), 0}, {time_t(lastDay), 0}};
        // The second entry of the array is the modification time, the one the date column shows;
        // the first is the access time. encodeName turns the Cyrillic path into the bytes the file
        // system uses.
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0);

        auto chosen = NativePicker::pickDirectory();
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        dialog->setDirectory(dir.path());
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(tree && tree->model());
        QAbstractItemModel *shown = tree->model();
        QModelIndex row;
        // The file system model reads folders in the background, so the row may appear some time
        // after setDirectory(). The root index is read anew on each try, because it changes with
        // the directory.
        QVERIFY(spinUntil([&] {
            const QModelIndex root = tree->rootIndex();
            for (int i = 0; i < shown->rowCount(root); ++i)
                if (shown->index(i, 0, root).data().toString() == QStringLiteral("папка"))
                    row = shown->index(i, 0, root);
            return row.isValid();
        }));
        // The model's columns are name 0, size 1, type 2 and modification date 3.
        const QString type = row.siblingAtColumn(2).data().toString();
        const QString date = row.siblingAtColumn(3).data().toString();
        QCOMPARE(type, QStringLiteral("Папка"));
        // Only the day and month are compared, which leaves the form of the year and the time
        // free.
        QVERIFY2(date.startsWith(QLatin1String("31.12.")), qPrintable(date));
        dialog->reject();
        // Awaited although the columns are already checked, so the picker's task has ended before
        // the temporary folder is removed.
        QCOMPARE(awaitTask(std::move(chosen)), std::optional<QString>());
    }

    void pickDirectoryKeepsSpacesAndCyrillic()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Мой проект 2"));
        QDir().mkpath(folder);
        auto chosen = NativePicker::pickDirectory();
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        // No name is typed here: the folder the dialog stands in is itself the expected answer.
        dialog->setDirectory(folder);
        static_cast<QDialog *>(dialog)->accept();
        QCOMPARE(awaitTask(std::move(chosen)), std::optional<QString>(folder));
    }

    void pickFilesAnswersEveryPath()
    {
        QTemporaryDir dir;
        QStringList paths;
        // The names are listed in sorted order, so `paths` can be compared with the sorted answer
        // as it is.
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            paths << dir.filePath(QString::fromLatin1(name));
            QFile(paths.last()).open(QIODevice::WriteOnly);
        }
        auto chosen = NativePicker::pickFiles();
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        dialog->setDirectory(dir.path());
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        // Qt's dialog takes several names in one field when each is quoted and they are separated
        // by spaces.
        edit->setText(QStringLiteral("\"a.txt\" \"b.txt\" \"c.txt\""));
        static_cast<QDialog *>(dialog)->accept();
        QStringList got = awaitTask(std::move(chosen));
        // The order in which the dialog returns the files is not part of what is tested.
        got.sort();
        QCOMPARE(got, paths);

        auto cancelled = NativePicker::pickFiles();
        dialog = openDialog();
        QVERIFY(dialog);
        dialog->reject();
        // With several files, cancelling gives an empty list, where pickFile() gives an empty
        // optional.
        QCOMPARE(awaitTask(std::move(cancelled)), QStringList());
    }

    void saveFileUsesTitleNameAndDirectory()
    {
        QTemporaryDir dir;
        auto chosen
            = NativePicker::saveFile(QStringLiteral("Смета.pdf"), QStringLiteral("Сохранить смету"), dir.path());
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Сохранить смету"));
        // Both sides are made canonical, since the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("Смета.pdf"));
        // The folder is new and holds no such file, so accepting brings up no overwrite question
        // that would keep the dialog open.
        static_cast<QDialog *>(dialog)->accept();
        const auto path = awaitTask(std::move(chosen));
        QVERIFY(path.has_value());
        QCOMPARE(QFileInfo(*path).fileName(), QStringLiteral("Смета.pdf"));
        QCOMPARE(QFileInfo(*path).dir().canonicalPath(), QDir(dir.path()).canonicalPath());
    }

    // A name typed without an extension gets the caller's first one, so the
    // dialog's own overwrite question already sees the final name.
    void saveFileAddsTheDefaultSuffix()
    {
        QTemporaryDir dir;
        auto chosen = NativePicker::saveFile(QStringLiteral("Встреча.mp4"), QStringLiteral("Сохранить видео"),
                                             dir.path(), {QStringLiteral("mp4")});
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("mp4"));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        // Replaces the whole suggested name. "clip" has no dot, so the suffix is added and the
        // answer ends in "clip.mp4"; the suggested "Встреча.mp4" leaves no trace.
        edit->setText(QStringLiteral("clip"));
        static_cast<QDialog *>(dialog)->accept();
        const auto path = awaitTask(std::move(chosen));
        QVERIFY(path.has_value());
        QCOMPARE(QFileInfo(*path).fileName(), QStringLiteral("clip.mp4"));
    }

    void saveFileWithoutArgumentsIsAPlainSaveDialog()
    {
        // The argument is a number where a map of name, title and directory would be usual. The
        // handler has to fall back to its defaults instead of failing the call.
        auto chosen = MethodChannel(HostChannels::pickers).invokeMethod(QStringLiteral("saveFile"), QVariant(42));
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        QVERIFY(edit->text().isEmpty());
        dialog->reject();
        // Through the channel a cancelled dialog arrives as a null QVariant, since the channel
        // carries no optional.
        QVERIFY(awaitTask(std::move(chosen)).isNull());
    }

    void closeGoesToTheExitGuard()
    {
        bool stopped = false;
        // The flag shows whether the guard got as far as stopping services, which must happen only
        // when the quit goes ahead.
        ExitGuard::instance()->registerStop(ExitGuard::StopUsagePolling, [&stopped] {
            stopped = true;
            return noop();
        });
        QStringList work{QStringLiteral("чат проекта «Альфа»")};
        // The list is captured by reference, so clearing `work` later changes what the guard sees
        // without registering again.
        ExitGuard::instance()->registerWork(ExitGuard::CodingChats, [&work] { return work; });

        MainWindow window;
        window.setExitCheck([] { return AppEntry::exitRequested(); });
        window.setRoot(new RootWindow(false));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int confirmed = 0, cancelled = 0;
        // The signals are only counted and nothing here ends the program, so one window can go
        // through several quit requests in a row.
        connect(&window, &MainWindow::quitConfirmed, this, [&confirmed] { ++confirmed; });
        connect(&window, &MainWindow::quitCancelled, this, [&cancelled] { ++cancelled; });

        // Work runs, the user stays: the window and its content stay.
        QWidget *root = window.root();
        window.close();
        ExitDialog *dialog = openExitDialog();
        QVERIFY(dialog);
        window.close(); // a second request while asking shows no second dialog
        dialog->stayButton()->click();
        // The cancellation is reported through the event loop after the click, so the test spins
        // for it instead of checking at once.
        QVERIFY(spinUntil([&cancelled] { return cancelled == 1; }));
        QVERIFY(window.isVisible());
        QCOMPARE(window.root(), root);
        QVERIFY(!stopped);

        // Escape dismisses; the next request asks again.
        window.close();
        dialog = openExitDialog();
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(spinUntil([&cancelled] { return cancelled == 2; }));

        window.close();
        dialog = openExitDialog();
        QVERIFY(dialog);
        dialog->closeButton()->click();
        QVERIFY(spinUntil([&confirmed] { return confirmed == 1; }));
        // The stop callback has run by the time quitConfirmed is counted. Whoever ends the program
        // on that signal relies on this order.
        QVERIFY(stopped);
        // Still the two earlier cancellations: a confirmed quit doesn't report a cancelled one as
        // well.
        QCOMPARE(cancelled, 2);

        // Nothing runs: no dialog, the services are stopped, the program may
        // end; the Quit command takes the same path.
        stopped = false;
        work.clear();
        window.activateWindow();
        // Qt matches shortcuts against the active window, so the key press has to wait until the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(spinUntil([&confirmed] { return confirmed == 2; }));
        QVERIFY(stopped);
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<ExitDialog *>(w) && w->isVisible()));
    }

    // Ctrl+Q from any window of the program goes to the exit guard: from a
    // file preview (a dialog modal over the main window) as from a window of
    // its own.
    void quitShortcutWorksFromEveryWindow_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::newRow("file preview") << true;
        QTest::newRow("window of its own") << false;
    }
    void quitShortcutWorksFromEveryWindow()
    {
        QFETCH(bool, preview);
        QStringList work{QStringLiteral("чат проекта «Альфа»")};
        ExitGuard::instance()->registerWork(ExitGuard::CodingChats, [&work] { return work; });
        MainWindow window;
        window.setExitCheck([] { return AppEntry::exitRequested(); });
        window.setRoot(new RootWindow(false));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int cancelled = 0;
        connect(&window, &MainWindow::quitCancelled, this, [&cancelled] { ++cancelled; });

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("заметка.txt"));
        {
            QFile text(file);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("строка\n");
        }
        // Owns the second window. It is declared after the main window and so destroyed before it,
        // while `front` only points at whichever window is tested.
        std::unique_ptr<QWidget> own;
        QWidget *front = nullptr;
        if (preview) {
            PreviewSpec spec;
            spec.title = QStringLiteral("заметка.txt");
            spec.file = file;
            // The task is detached, not awaited, so the test can go on and find the dialog by its
            // object name.
            detach(FilePreview::show(window.root(), spec), &window, QStringLiteral("preview"));
            QVERIFY(spinUntil([&front, &window] {
                front = window.findChild<QDialog *>(QStringLiteral("dialog/file-preview"));
                return front && front->isVisible();
            }));
            // A modal dialog blocks input to the main window. This check makes sure the row really
            // tests the shortcut from a place the main window can't hear.
            QVERIFY(front->isModal() || front->windowModality() != Qt::NonModal);
        } else {
            own = std::make_unique<QWidget>();
            own->setWindowTitle(QStringLiteral("Окно"));
            // Gives the window something that can take the focus and handles keys itself, so
            // Ctrl+Q has to get past a text field.
            new QLineEdit(own.get());
            own->show();
            front = own.get();
        }
        front->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(front));
        // A real key press goes to the widget with the focus; the window itself takes it only when
        // nothing has the focus.
        QWidget *target = front->focusWidget() ? front->focusWidget() : front;
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        ExitDialog *dialog = openExitDialog();
        QVERIFY(dialog);
        dialog->stayButton()->click();
        QVERIFY(spinUntil([&cancelled] { return cancelled == 1; }));
        QVERIFY(window.isVisible());
        if (preview)
            front->close();
    }

    // The launcher entry goes on the session bus with the first badge call
    // or once the first frame is painted, not while the window is built.
    void launcherEntryComesWithTheFirstCallOrAfterTheFirstFrame_data()
    {
        QTest::addColumn<bool>("call");
        QTest::newRow("badge call") << true;
        QTest::newRow("after the first frame") << false;
    }
    void launcherEntryComesWithTheFirstCallOrAfterTheFirstFrame()
    {
        QFETCH(bool, call);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        // objectRegisteredAt() knows only the objects of its own connection. The check works
        // because sessionBus() is one connection shared by the process.
        const QString path = QString::fromLatin1(NoticeCenter::entryPath);
        // init() has already opened the channels without a window, so they are closed to start
        // with the path free.
        HostChannels::close();
        QVERIFY(!bus.objectRegisteredAt(path));
        MainWindow window;
        HostChannels::open(&window);
        QVERIFY(!bus.objectRegisteredAt(path));
        if (call)
            awaitTask(MethodChannel(HostChannels::badge).invokeMethod(QStringLiteral("set"), QVariant(0)));
        else
            HostChannels::settle();
        QVERIFY(bus.objectRegisteredAt(path));
        HostChannels::close();
        // Closing takes the entry off the bus again, so the next row also starts with the path
        // free.
        QVERIFY(!bus.objectRegisteredAt(path));
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
