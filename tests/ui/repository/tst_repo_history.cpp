// The repository history offscreen, reached as a user reaches it: the
// repository panel of the files tab switched to "Коммиты" or "Пуши". The
// service is the loopback stand-in; the project folder is a real clone with
// a branch only on this computer, a rename and a binary file.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "core/child_process.h"
#include "services/repository/repo_changes.h"
#include "services/repository/repo_history_state.h"
#include "services/repository/repo_panel_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/screenshot.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "ui/common/snack_bar.h"
#include "ui/repository/diff_view.h"
#include "ui/repository/repo_change_dialog.h"
#include "ui/repository/repo_history.h"
#include "ui/repository/repo_panel.h"

#include <ctime>
#include <memory>
#include <sys/stat.h>

using namespace git_fixture;

namespace {

// Start of every service address used here. The project id in it is also part of the history
// widget's object name, "history-p1".
const QString base = QStringLiteral("/api/projects/p1");

// Rows and buttons may exist while hidden, so tests ask this and not merely whether a widget was
// found. Null counts as not shown.
bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

// The number is written in hex and padded on the left with "a" to 40 characters: 1 gives 39 times
// "a" and then "1". Shas are distinct for 0 to 159; 160 is "a0" in hex and would equal the padded
// 0. The file count alternates between 0 and 1.
QJsonObject commitOf(int i)
{
    return QJsonObject{{"sha", QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('a'))},
                       {"short", QStringLiteral("c%1").arg(i)},
                       {"subject", QStringLiteral("коммит %1").arg(i)},
                       {"author", "Аня"},
                       {"at", "2026-03-10T09:05:00+03:00"},
                       {"files", i % 2}};
}

// Keeps the order of the names, which chipsAndOtherBranches() uses to hand the branches over in
// mixed order.
QJsonArray branchesOf(const QStringList &names)
{
    QJsonArray out;
    for (const QString &n : names)
        out.append(QJsonObject{{"name", n}});
    return out;
}

} // namespace

// Tests prepare the service and, where needed, a bound clone, then open the panel and reach the
// history through its view buttons. The history's state object is used both to wait for reads and
// to call a switch directly; the service's record of calls shows which data came from the folder
// instead.
class TestRepoHistory : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<SyncStand> _stand;

    // The panel starts reading on its own, so answers and the bound folder must be in place before
    // this call. The callback it requires finishes at once. Without a parent, the panel belongs to
    // the returned pointer.
    std::unique_ptr<RepoPanel> panel()
    {
        auto p = std::make_unique<RepoPanel>(_stand->project, []() -> QCoro::Task<void> { co_return; });
        p->resize(700, 900);
        p->show();
        return p;
    }

    // The panel switched to one of its history views, loaded.
    RepoHistory *history(RepoPanel &p, int view = 1)
    {
        // The view buttons are pressed only after the repository is known and the panel is at
        // rest.
        if (!spinUntil([&] { return p.state()->repo().has_value() && !p.state()->loading(); }))
            return nullptr;
        p.findChild<QPushButton *>(QStringLiteral("repo.view.%1").arg(view))->click();
        auto *h = p.findChild<RepoHistory *>("history-p1");
        // started() guards against looking too early: just after the click nothing may be loading
        // yet, and "not loading" alone would pass for an untouched state. Null on a timeout lets
        // the caller fail with QVERIFY.
        if (!h || !spinUntil([&] { return h->state()->started() && !h->state()->loading(); }))
            return nullptr;
        return h;
    }

    // Leaves two commits on feature-x: the seeded one and "rename and logo". The branch is never
    // pushed, and the service's default list does not name it, so the client has to find it in the
    // folder.
    QString folderWithHistory()
    {
        _stand->seed({{"a.txt", "one\n"}, {"old-name.txt", "renamed soon\n"}});
        const QString folder = _stand->path("folder");
        must({}, {"clone", "-q", _stand->bare(), folder});
        // The clone is taken from the bare repository directly; afterwards origin is changed to
        // the address the stand gives out for cloning.
        must(folder, {"remote", "set-url", "origin", _stand->cloneUrl()});
        must(folder, {"checkout", "-q", "-b", "feature-x"});
        // The content stays untouched, so git can report one rename instead of a deletion and an
        // addition.
        must(folder, {"mv", "old-name.txt", "new-name.txt"});
        QFile bin(folder + "/logo.bin");
        if (!bin.open(QIODevice::WriteOnly))
            qFatal("cannot write");
        // The length is given because the data begins with a zero byte, at which a plain C string
        // would end. That same byte makes git treat the file as binary.
        bin.write(QByteArray("\x00\x01\x02\xff", 4));
        bin.close();
        commitAll(folder, "rename and logo");
        _stand->bindFolder(folder);
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Expected times are written for Moscow, so the zone is fixed before the first test
        // handles a date. tzset() makes the C library take up the changed variable.
        qputenv("TZ", "Europe/Moscow");
        tzset();
    }

    // Sets default answers for a project without a bound folder. A test that needs others
    // registers them again for the same address before it opens the panel.
    void init()
    {
        _stand = std::make_unique<SyncStand>("gitea");
        SnackBar::show(nullptr, QString());
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"can_lead", true}});
        _stand->service.answer(
            "GET", base + "/repo/branches", 200,
            QJsonObject{{"items", branchesOf({"main", "local", "dev", "prod"})}, {"work_branch", "local"}});
        // With "more" false the list is complete after one page.
        _stand->service.answer("GET", base + "/repo/commits", 200,
                               QJsonObject{{"items", QJsonArray{commitOf(1), commitOf(2)}}, {"more", false}});
        _stand->service.answer("GET", base + "/repo/pushes", 200, QJsonObject{{"items", QJsonArray{}}});
    }

    // Windows are closed first, while the stand they read from still exists.
    void cleanup()
    {
        QApplication::closeAllWindows();
        _stand.reset();
    }

    void localOnlyBranchReadsTheFolder()
    {
        const QString folder = folderWithHistory();
        auto p = panel();
        RepoHistory *h = history(*p);
        QVERIFY(h);
        RepoHistoryState *s = h->state();
        // The branch is local-only because the folder has it and the service's list does not. It
        // is also the branch checked out, so the history opens on it instead of on the work
        // branch.
        QCOMPARE(s->localOnly(), QStringList{"feature-x"});
        QCOMPARE(s->ref(), QStringLiteral("feature-x"));
        QVERIFY(s->local());
        // Commits of a local-only branch come from the folder's git; a single call here would mean
        // the service was asked about a branch it does not know.
        QVERIFY(_stand->service.requestsTo("GET", base + "/repo/commits").isEmpty());
        // The folder's branch comes first, then local, dev and prod. "main" gets no chip of its
        // own and is the one counted under the other branches.
        QCOMPARE(s->mainChips(), (QStringList{"feature-x", "local", "dev", "prod"}));
        QCOMPARE(s->otherChipText(), QStringLiteral("другие ветки (1)"));
        QList<QPushButton *> chips = h->findChildren<QPushButton *>("history.branch");
        QVERIFY(!chips.isEmpty());
        QCOMPARE(chips.first()->text(), QStringLiteral("feature-x · в папке"));
        QVERIFY(chips.first()->isChecked());
        QCOMPARE(s->commits().size(), 2);
        QCOMPARE(s->commits().first().subject, QStringLiteral("rename and logo"));

        // The folder's own commit: its switch button is highlighted and disabled.
        QList<QPushButton *> rows;
        // Hidden rows are skipped, so the count below covers only what the user sees.
        for (QPushButton *r : h->findChildren<QPushButton *>("history.commit"))
            if (shown(r))
                rows << r;
        QCOMPARE(rows.size(), 2);
        // Newest comes first, so the first row is the commit the folder stands on and has nothing
        // to switch to; the older one can be chosen.
        QVERIFY(!rows.first()->findChild<QToolButton *>("history.switch-commit")->isEnabled());
        QVERIFY(rows.last()->findChild<QToolButton *>("history.switch-commit")->isEnabled());

        // Its details come from the folder's git, diffs too.
        rows.first()->click();
        QDialog *d = openDialog("dialog/commit");
        QVERIFY(d);
        // The dialog opens before its data is there; the subject in the title tells that the
        // details have been read.
        QVERIFY(spinUntil([&] { return d->windowTitle().endsWith(": rename and logo"); }));
        QVERIFY(shown(d->findChild<QPushButton *>("commit.switch")));
        QList<FileDiffRow *> files = d->findChildren<FileDiffRow *>();
        // Two rows for three touched names: the rename is a single entry with both paths, and the
        // binary file is the other.
        QCOMPARE(files.size(), 2);
        FileDiffRow *rename = nullptr, *binary = nullptr;
        for (FileDiffRow *f : files) {
            const QString path = f->findChild<QLabel *>("commit.file.path")->text();
            if (path == QStringLiteral("old-name.txt → new-name.txt"))
                rename = f;
            if (path == QStringLiteral("logo.bin"))
                binary = f;
        }
        QVERIFY(rename && binary);
        QCOMPARE(rename->findChild<QLabel *>("commit.file.status")->text(), QStringLiteral("переименован"));
        QCOMPARE(binary->findChild<QLabel *>("commit.file.counts")->text(), QStringLiteral("двоичный"));
        binary->findChild<QPushButton *>("commit.file")->click();
        // A file's diff is read only when its row is opened.
        QVERIFY(spinUntil([&] { return binary->state()->diff().has_value(); }));
        QVERIFY(shown(binary->diffView()->findChild<QLabel *>("diff.binary")));
        saveScreenshot(d->grab().toImage(), "repo-commit-dialog");
        saveScreenshot(p->grab().toImage(), "repo-history");
        // Closing and opening again reads nothing new.
        binary->findChild<QPushButton *>("commit.file")->click();
        // The first of these clicks closes the row and this one opens it again. The load count
        // must stay at 1, which shows that the diff is kept.
        binary->findChild<QPushButton *>("commit.file")->click();
        QVERIFY(binary->state()->open());
        QCOMPARE(binary->state()->loads(), 1);
        QVERIFY(_stand->service.requestsTo("GET", base + "/repo/diff").isEmpty());
        QVERIFY(folder.size() > 0);
    }

    void chipsAndOtherBranches()
    {
        // The order is mixed on purpose: the chips below must come out as local, dev, prod
        // whatever the service sends, with the remaining names going to the menu.
        _stand->service.answer(
            "GET", base + "/repo/branches", 200,
            QJsonObject{{"items", branchesOf({"a-topic", "prod", "local", "zz", "dev"})}, {"work_branch", "local"}});
        auto p = panel();
        RepoHistory *h = history(*p);
        QVERIFY(h);
        RepoHistoryState *s = h->state();
        // With no folder to follow, the history starts on the service's work branch.
        QCOMPARE(s->ref(), QStringLiteral("local"));
        QCOMPARE(s->mainChips(), (QStringList{"local", "dev", "prod"}));
        QCOMPARE(s->otherBranches(), (QStringList{"a-topic", "zz"}));
        auto *others = h->findChild<QToolButton *>("history.other-branches");
        QVERIFY(shown(others));
        QVERIFY(others->text().startsWith("другие ветки (2)"));
        QAction *zz = others->menu()->findChild<QAction *>("history.branch.zz");
        QVERIFY(zz);
        zz->trigger();
        // The name is checked together with the loading flag, since right after the trigger the
        // old branch may still be standing there at rest.
        QVERIFY(spinUntil([&] { return !s->loading() && s->ref() == "zz"; }));
        QVERIFY(others->text().startsWith("zz"));
        QCOMPARE(_stand->service.requestsTo("GET", base + "/repo/commits").last().query.queryItemValue("ref"),
                 QStringLiteral("zz"));
        // Without a folder nothing offers a switch.
        QVERIFY(!shown(h->findChild<QPushButton *>("history.switch-branch")));
        QVERIFY(h->findChildren<QToolButton *>("history.switch-commit").isEmpty());
    }

    void pagesAreTakenOnce()
    {
        int answered = 0;
        // Answers pages of 30 starting at "skip". "more" is true for 0 and 30 and false for 60, so
        // the list ends at 90 commits. Later pages are delayed, which keeps the first one loading
        // long enough for a second click to fall into it.
        _stand->service.handle("GET", base + "/repo/commits", [&](const RecordedRequest &r) {
            const int skip = r.query.queryItemValue("skip").toInt();
            QJsonArray items;
            for (int i = 0; i < 30; ++i)
                items.append(commitOf(skip + i));
            ++answered;
            return StandInAnswer::json(200, QJsonObject{{"items", items}, {"more", skip < 60}}, skip ? 300 : 0);
        });
        auto p = panel();
        RepoHistory *h = history(*p);
        QVERIFY(h);
        auto *more = h->findChild<QPushButton *>("history.more");
        QVERIFY(shown(more));
        more->click();
        more->click(); // while the page loads
        // Two clicks must add one page, so 60 is expected here and not 90.
        QVERIFY(spinUntil([&] { return h->state()->commits().size() == 60 && !h->state()->loadingMore(); }));
        more->click();
        QVERIFY(spinUntil([&] { return h->state()->commits().size() == 90 && !h->state()->loadingMore(); }));
        QStringList skips;
        for (const RecordedRequest &r : _stand->service.requestsTo("GET", base + "/repo/commits"))
            skips << r.query.queryItemValue("skip");
        // The recorded offsets prove that no page was asked for twice and that the first read
        // names its offset too.
        QCOMPARE(skips, (QStringList{"0", "30", "60"}));
        QVERIFY(!shown(more));
    }

    void detachedFolderAndSwitches()
    {
        const QString folder = folderWithHistory();
        // Read before the checkout: afterwards HEAD is this commit itself, and HEAD~1 would point
        // past the start of the history.
        const QString first = must(folder, {"rev-parse", "HEAD~1"});
        must(folder, {"checkout", "-q", "--detach", "HEAD~1"});
        auto p = panel();
        RepoHistory *h = history(*p);
        QVERIFY(h);
        RepoHistoryState *s = h->state();
        QVERIFY(shown(h->findChild<QLabel *>("history.detached")));
        QCOMPARE(h->findChild<QLabel *>("history.detached")->text(),
                 QStringLiteral("Папка открыта на коммите %1, не на ветке").arg(first.left(8)));
        // The way back leads to the work branch named by the service, not to feature-x, where the
        // folder was before.
        QCOMPARE(h->findChild<QPushButton *>("history.back-to-branch")->text(),
                 QStringLiteral("Вернуть папку на ветку local"));

        // Names and shas from outside are refused before any git runs in the folder.
        awaitTask(s->switchFolder("--output=x.txt"));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Недопустимое имя ветки: --output=x.txt"));
        // Git would take a name with a leading dash for an option, so such a name must be turned
        // down as a name.
        awaitTask(s->switchFolder("-f"));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Недопустимое имя ветки: -f"));
        // The second argument says that the text is a commit. Git itself would understand
        // "HEAD~1", but only a sha is accepted here.
        awaitTask(s->switchFolder("HEAD~1", true));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Недопустимый коммит: HEAD~1"));
        QVERIFY(!QFile::exists(folder + "/x.txt"));

        // A dirty folder is refused before the question.
        QFile dirty(folder + "/a.txt");
        // Changing a tracked file is enough to make the folder dirty; the refusal below counts
        // exactly this one.
        QVERIFY(dirty.open(QIODevice::Append));
        dirty.write("more\n");
        dirty.close();
        awaitTask(s->switchFolder("feature-x"));
        QVERIFY(SnackBar::lastMessage().startsWith("Папку нельзя переключить: В папке не закоммичено файлов: 1"));
        // A wait of 0 looks once and does not spin, as the refused switch is already over and must
        // not have asked anything.
        QVERIFY(!openDialog("dialog/switch-folder", 0));
        // Discards the change, otherwise the real switch below would be refused for the same
        // reason.
        must(folder, {"checkout", "--", "a.txt"});

        // Back to the branch: asked, switched, the panel reads the folder again.
        s->select("feature-x");
        QVERIFY(spinUntil([&] { return !s->loading() && s->commits().size() == 2; }));
        const int reads = int(_stand->service.requestsTo("GET", base + "/repo").size());
        h->findChild<QPushButton *>("history.switch-branch")->click();
        QDialog *ask = openDialog("dialog/switch-folder");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Переключить папку на ветку feature-x?"));
        ask->findChild<QPushButton *>("switch-folder.confirm")->click();
        // The long limit allows for the git processes that run one after another in the folder.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Папка переключена на ветку feature-x"; }, 30000));
        // The message appears before the head is read again, so the new branch needs a wait of its
        // own.
        QVERIFY(spinUntil([&] { return s->head().branch == QStringLiteral("feature-x"); }));
        // Exactly one more read: the switch must make the panel refresh, and do so once.
        QVERIFY(spinUntil([&] { return int(_stand->service.requestsTo("GET", base + "/repo").size()) == reads + 1; }));
        QVERIFY(!shown(h->findChild<QLabel *>("history.detached")));
    }

    // The view closes while the switch reads the folder's head at its end:
    // the read's answer reaches nothing of the gone view.
    void closedDuringTheLastRead()
    {
        const QString folder = folderWithHistory();
        must(folder, {"checkout", "-q", "--detach", "HEAD~1"});
        // Looked up before the search path changes. Later the name would lead to the script below,
        // which would then start itself for ever.
        const QString git = QStandardPaths::findExecutable("git");
        QVERIFY(!git.isEmpty());
        // The former directories stay on the path, so the shell and its tools are still found,
        // while the new first directory takes precedence.
        TempSearchPath search(qEnvironmentVariable("PATH").split(':'));
        // Once armed, the next "rev-parse HEAD" waits until the gate is opened.
        const QString arm = search.first() + "/arm", held = search.first() + "/held", gate = search.first() + "/gate";
        // A named pipe serves as the gate: a reader that opens it is stopped until someone opens
        // it for writing.
        QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
        // The spaces around the arguments make the pattern match whole words, so "rev-parse HEAD"
        // is caught with options before it but "rev-parse HEAD~1" is not. The arm file is deleted
        // on the first match, so one call is held and later ones pass. In each case the real git
        // runs in the end with unchanged arguments.
        TempSearchPath::script(search.first(), "git",
                               QStringLiteral("#!/bin/sh\ncase \" $* \" in *\" rev-parse HEAD \"*)\n"
                                              "  if [ -e '%1' ]; then rm -f '%1'; : > '%2'; : < '%3'; fi ;;\nesac\n"
                                              "exec '%4' \"$@\"\n")
                                   .arg(arm, held, gate, git)
                                   .toUtf8());
        auto p = panel();
        RepoHistory *h = history(*p);
        QVERIFY(h);
        // Turns null when the state is destroyed, which is how the test sees that the view is
        // really gone.
        QPointer<RepoHistoryState> s = h->state();
        s->select("feature-x");
        QVERIFY(spinUntil([&] { return !s->loading() && s->commits().size() == 2; }));
        h->findChild<QPushButton *>("history.switch-branch")->click();
        QVERIFY(openDialog("dialog/switch-folder"));
        // Armed only after the question is open, so the reads that led up to it were not held.
        QFile(arm).open(QIODevice::WriteOnly);
        QVERIFY(answerDialog("dialog/switch-folder", "switch-folder.confirm"));
        QVERIFY(spinUntil([&] { return QFile::exists(held); }, 30000));
        // The success message is already out while the read is held, which places that read after
        // the checkout.
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Папка переключена на ветку feature-x"));
        // Destroys the panel, and with it the history, while the switch is still waiting for git's
        // answer.
        p.reset();
        QVERIFY(!s);
        QFile opening(gate);
        // Opening for writing does not hang, because the script creates the "held" file and goes
        // straight on to open the pipe for reading.
        QVERIFY(opening.open(QIODevice::WriteOnly));
        opening.close();
        // The held read ends, and the program sees it end.
        int calm = 0;
        QVERIFY(spinUntil(
            [&] {
                // Five checks in a row without a child process are required, and any child sets
                // the count back to 0. The turns in between let the event loop deliver the end of
                // the process to whatever is still waiting for it.
                calm = ProcessTree::descendantsOf(QCoreApplication::applicationPid()).isEmpty() ? calm + 1 : 0;
                return calm >= 5;
            },
            30000));
        // Closing the view does not undo the switch: the folder stays on the new branch.
        QCOMPARE(must(folder, {"symbolic-ref", "--short", "HEAD"}), QStringLiteral("feature-x"));
    }

    void notARepository()
    {
        const QString folder = _stand->path("plain");
        QVERIFY(QDir().mkpath(folder));
        // The bound folder exists but holds no git, so the switch is offered and the refusal comes
        // only when it is tried.
        _stand->bindFolder(folder);
        auto p = panel();
        RepoHistory *h = history(*p);
        QVERIFY(h);
        QVERIFY(shown(h->findChild<QPushButton *>("history.switch-branch")));
        awaitTask(h->state()->switchFolder("dev"));
        QCOMPARE(SnackBar::lastMessage(),
                 QStringLiteral("Папку нельзя переключить: Папка проекта не выбрана или в ней нет git"));
    }

    void pushes()
    {
        // One push of each kind: a deleted branch with an unreadable time, a new branch, and an
        // ordinary push with a commit count but no name for the pusher.
        const QJsonArray items{
            QJsonObject{{"id", 1}, {"branch", "old"}, {"deleted", true}, {"at", "x"}, {"new", "0000000"}},
            QJsonObject{{"id", 2},
                        {"branch", "login/pay"},
                        {"created", true},
                        {"pusher", "Аня"},
                        {"at", "2026-03-10T09:05:00+03:00"},
                        {"new", "1a2b3c4d5e6f"}},
            QJsonObject{{"id", 3},
                        {"branch", "local"},
                        {"commits", 3},
                        {"pusher", ""},
                        {"at", "2026-03-10T09:05:00+03:00"},
                        {"old", "99998888777"},
                        {"new", "1a2b3c4d5e6f"}}};
        _stand->service.answer("GET", base + "/repo/pushes", 200, QJsonObject{{"items", items}});
        QJsonArray pushed;
        for (int i = 0; i < 3; ++i)
            pushed.append(commitOf(i));
        _stand->service.answer("GET", base + "/repo/pushes/3", 200,
                               QJsonObject{{"branch", "local"},
                                           {"old", "99998888777"},
                                           {"new", "1a2b3c4d5e6f"},
                                           {"items", pushed},
                                           {"changes", QJsonArray{}}});
        // The address needs the full sha, as the dialog opened from the push's second commit asks
        // for exactly this one.
        _stand->service.answer("GET", base + "/repo/commits/" + commitOf(1).value("sha").toString(), 200,
                               QJsonObject{{"sha", commitOf(1).value("sha")}, {"subject", "коммит 1"}});
        auto p = panel();
        RepoHistory *h = history(*p, 2);
        QVERIFY(h);
        QList<QPushButton *> rows = h->findChildren<QPushButton *>("history.push");
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0]->findChild<QLabel *>("history.push.title")->text(), QStringLiteral("Удалена ветка old"));
        QVERIFY(rows[0]->findChild<QLabel *>("history.push.deleted"));
        // A deleted branch leaves nothing to open, so its row cannot be pressed.
        QVERIFY(!rows[0]->isEnabled());
        QCOMPARE(rows[1]->findChild<QLabel *>("history.push.title")->text(), QStringLiteral("Новая ветка login/pay"));
        QCOMPARE(rows[2]->findChild<QLabel *>("history.push.title")->text(), QStringLiteral("local: коммитов 3"));
        QVERIFY(rows[2]->findChild<QLabel *>("history.push.subtitle")->text().startsWith("кто — неизвестно · "));
        // Shas are cut to eight characters: "1a2b3c4d5e6f" ends the line as "1a2b3c4d".
        QVERIFY(rows[2]->findChild<QLabel *>("history.push.subtitle")->text().endsWith(" · 1a2b3c4d"));
        // Branch chips have no place among pushes; both not creating them and hiding them are
        // accepted.
        QVERIFY(h->findChildren<QPushButton *>("history.branch").isEmpty()
                || !shown(h->findChildren<QPushButton *>("history.branch").first()));

        rows[2]->click();
        QDialog *push = openDialog("dialog/push");
        QVERIFY(push);
        QVERIFY(spinUntil([&] { return push->findChild<QLabel *>("change.push-commits"); }));
        QCOMPARE(push->findChild<QLabel *>("change.push-commits")->text(), QStringLiteral("Коммиты пуша (3)"));
        QVERIFY(!shown(push->findChild<QPushButton *>("commit.switch")));
        // Index 1 is commitOf(1), the one commit that has an answer of its own.
        push->findChildren<QPushButton *>("push.commit")[1]->click();
        QDialog *over = openDialog("dialog/commit");
        QVERIFY(over);
        // The commit dialog is a child of the push dialog, so it lies above it and would be
        // destroyed with it; the test closes the upper one first.
        QCOMPARE(over->parentWidget(), push);
        QVERIFY(spinUntil([&] { return over->windowTitle().endsWith(": коммит 1"); }));
        // From the service, without a folder: no switch.
        QVERIFY(!shown(over->findChild<QPushButton *>("commit.switch")));

        // Commits and pushes keep one state: back to commits reads the commits only.
        const int pushReads = int(_stand->service.requestsTo("GET", base + "/repo/pushes").size());
        over->close();
        push->close();
        p->findChild<QPushButton *>("repo.view.1")->click();
        QVERIFY(spinUntil([&] { return !h->state()->pushes() && !h->state()->loading(); }));
        // Going back must reuse the same widget and state; a second one would mean that each view
        // builds its own.
        QCOMPARE(p->findChildren<RepoHistory *>().size(), 1);
        QCOMPARE(int(_stand->service.requestsTo("GET", base + "/repo/pushes").size()), pushReads);
    }

    void noPushes()
    {
        auto p = panel();
        RepoHistory *h = history(*p, 2);
        QVERIFY(h);
        // The empty list comes from init(). The message is compared in full, so any change of its
        // wording has to be made here too.
        QCOMPARE(h->findChild<QLabel *>("history.empty")->text(),
                 QStringLiteral(
                     "Пушей пока нет: журнал ведётся с 28.10.2026 — с тех пор, как платформа стала их записывать."));
    }

    void repoWhen_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("shown");
        // Now: 10 March 2026, 12:00 in Moscow.
        QTest::newRow("today") << "2026-03-10T06:05:00Z"
                               << "сегодня 09:05";
        // 20:59 UTC is 23:59 in Moscow, one minute before midnight. Although only about twelve
        // hours lie between it and "now", the local day differs, so the line shows a date and not
        // "today".
        QTest::newRow("yesterday late") << "2026-03-09T20:59:00Z"
                                        << "09.03 23:59";
        // The year is added only when it is not the current one.
        QTest::newRow("last year") << "2025-12-28T20:59:00Z"
                                   << "28.12.2025 23:59";
        // Without a zone the time is taken as it stands; reading it as UTC would give 20:40.
        QTest::newRow("no zone is local") << "2026-03-03T17:40:00"
                                          << "03.03 17:40";
        // Text that is no time yields an empty string, not a wrong date.
        QTest::newRow("unreadable") << "вчера"
                                    << "";
    }

    void repoWhen()
    {
        QFETCH(QString, at);
        QFETCH(QString, shown);
        // A fixed "now" keeps the expected words independent of the day on which the test runs.
        const QDateTime now = QDateTime::fromString("2026-03-10T09:00:00Z", Qt::ISODate);
        QCOMPARE(RepoHistoryState::repoWhen(at, now), shown);
        // Here both sides use the real clock, so the row's expected text would not fit; only the
        // way the line is put together is compared. For the unreadable time it ends after the last
        // separator.
        QCOMPARE(RepoHistoryState::commitLine(HistoryCommit{{}, "abc", {}, "Аня", at}),
                 QStringLiteral("abc · Аня · ") + RepoHistoryState::repoWhen(at));
    }

    void dialogSize_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("dialog");
        // The lower limit wins even over the window: 85% by 80% would be 340 by 240, so the dialog
        // becomes larger than its window.
        QTest::newRow("small") << QSize(400, 300) << QSize(480, 360);
        // Between the limits the share applies: 85% of 1000 is 850 and 80% of 800 is 640.
        QTest::newRow("middle") << QSize(1000, 800) << QSize(850, 640);
        // The shares would be 2550 by 1600, and both sides are cut to the upper limit.
        QTest::newRow("large") << QSize(3000, 2000) << QSize(1100, 900);
    }

    void dialogSize()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, dialog);
        // The size is worked out from the window's size alone, so no dialog has to be opened for
        // this.
        QCOMPARE(RepoChangeDialog::sizeFor(window), dialog);
    }
};

QTEST_MAIN(TestRepoHistory)
#include "tst_repo_history.moc"
