// test-kind: widget
// The README's demo: start `nolva-stand-in`, sign in through the bench choice
// of the sign-in screen, open each demo project and each of its built tabs,
// and see no error notice and no call the demo leaves unanswered.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include "app_entry.h"
#include "core/bench_reveal.h"
#include "core/child_process.h"
#include "core/open_projects.h"
#include "core/test_resets.h"
#include "services/api/transfers.h"
#include "services/navigation/project_tab.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "tools/demo_service.h"
#include "ui/common/error_notice.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project/project_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_window.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"

namespace {

// No request of the program is on its way, for a few turns of the event loop
// in a row (an answer may start the next request).
bool quiet()
{
    // Counts the checks in a row that found nothing running; one running reply sets it back to 0.
    // Idle, idle, running and then five times idle gives 1, 2, 0, 1, 2, 3, 4, 5, so the wait ends
    // at the eighth check.
    int calm = 0;
    return spinUntil(
        [&calm] {
            bool running = false;
            // A finished reply stays a child of the network object until it is deleted, so finding
            // one is not enough: isRunning() decides.
            for (QNetworkReply *reply : ApiTransport::network().findChildren<QNetworkReply *>())
                running = running || reply->isRunning();
            calm = running ? 0 : calm + 1;
            return calm >= 5;
        },
        30000);
}

// No screen shows its loading state any more (some load from this computer,
// not over the network).
bool loaded(QWidget *root)
{
    // True at once when no loading widget is visible, which is also the case before a screen has
    // begun to load. Callers therefore wait for quiet() on both sides of it.
    return spinUntil(
        [root] {
            // Hidden pages may keep their loading widgets, so only visible ones count. The name is
            // matched by its ending, which covers every screen's own prefix.
            for (QWidget *w : root->findChildren<QWidget *>())
                if (w->isVisible() && w->objectName().endsWith(QLatin1String("loading")))
                    return false;
            return true;
        },
        60000);
}

// Error notices, and failure texts of the service client shown as plain lines.
QStringList shownNotices(QWidget *root)
{
    QStringList out;
    for (ErrorNotice *notice : root->findChildren<ErrorNotice *>())
        if (notice->isVisible())
            out << notice->copyText();
    // The match is case-sensitive, hence both spellings of the last phrase. "HTTP 404" anywhere in
    // a text matches; "HTTP" without three digits after it does not.
    static const QRegularExpression failure(
        QStringLiteral("неожиданного вида|Not Found|HTTP \\d{3}|не удалось|Не удалось"));
    // The object name goes in front of the text so that a failed check tells which label it was. A
    // label inside a visible notice can be listed too, so one failure may give two lines; callers
    // only ask whether the list is empty.
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisible() && failure.match(label->text()).hasMatch())
            out << label->objectName() + QStringLiteral(": ") + label->text();
    return out;
}

// Draws the whole window into a PNG under the build folder, replacing an earlier picture of that
// name: "standups" becomes screenshots/demo-standups.png.
void shoot(QWidget &root, const QString &name)
{
    const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    root.grab().save(dir + QStringLiteral("/demo-") + name + QStringLiteral(".png"));
}

} // namespace

class TstDemoWalk : public QObject
{
    Q_OBJECT
    ChildProcess *_program = nullptr;
    // Both buffers keep everything received so far, because a single read may bring part of a line
    // or several lines.
    QByteArray _out;
    QByteArray _err;

    // Returns the address the process prints, or an empty string when it does not start or prints
    // none before the wait ends. The test checks for the empty string before it goes on.
    QString startProgram()
    {
        ProcessSpec spec;
        spec.program = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/tests/nolva-stand-in");
        spec.environment = ChildProcess::ownEnvironment();
        _program = awaitTask(ChildProcess::start(spec, this));
        if (!_program)
            return {};
        connect(_program, &ChildProcess::output, this, [this](const QByteArray &bytes) { _out += bytes; });
        connect(_program, &ChildProcess::errorOutput, this, [this](const QByteArray &bytes) { _err += bytes; });
        static const QRegularExpression address(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"));
        QString url;
        spinUntil([&] {
            url = address.match(QString::fromUtf8(_out)).captured(1);
            return !url.isEmpty();
        });
        return url;
    }

    // The infrastructure tab's prod section draws the demo's components,
    // domains and databases; the tab goes back to the local section.
    bool hostedCardsShown(ProjectScreen *screen)
    {
        auto *infra = screen->findChild<InfraScreen *>();
        // A missing infrastructure screen also leaves this null, so the one check below covers
        // both cases.
        auto *prod = infra ? infra->findChild<QToolButton *>(QStringLiteral("infra.section.prod")) : nullptr;
        if (!prod)
            return false;
        prod->click();
        // The busy check comes first because quiet() runs a wait of its own. At least one
        // component, one custom domain and one service row must exist; if one kind stays missing,
        // the wait runs out and the result is false.
        const bool shown = spinUntil([&] {
            return !infra->state()->busy(QStringLiteral("files")) && quiet()
                && !infra->findChildren<QWidget *>(QStringLiteral("infra.component.row")).isEmpty()
                && !infra->findChildren<QWidget *>(QStringLiteral("infra.domain.custom")).isEmpty()
                && !infra->findChildren<QWidget *>(QStringLiteral("infra.service.row")).isEmpty();
        });
        // Done even when the cards did not show, so the tab is left in the same section either
        // way. The last quiet() waits for what this switch may request.
        infra->findChild<QToolButton *>(QStringLiteral("infra.section.local"))->click();
        return shown && quiet();
    }

    // Picks the lines of the error output that begin with the demo's mark, kept whole so that a
    // failure names the method and path. Other error output is ignored.
    QStringList unanswered() const
    {
        QStringList out;
        for (const QByteArray &line : _err.split('\n'))
            if (line.startsWith(DemoService::unansweredMark))
                out << QString::fromUtf8(line);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode moves the standard folders away from the user's own, so it comes before
        // anything that may read or write there.
        QStandardPaths::setTestModeEnabled(true);
        AppEntry::installAreas();
    }
    void cleanup()
    {
        // Runs after a failed check as well, so the process does not outlive the test. The pointer
        // is null when the process never started.
        if (_program)
            _program->kill();
        delete _program;
        _program = nullptr;
    }

    // A task's card opens from its row, loads, and closes again.
    bool openAndCloseATask(ProjectScreen *screen)
    {
        // Its epic unfolds first.
        if (auto *epic = screen->findChild<QWidget *>(QStringLiteral("tasks.epic.toggle"))) {
            // Unfolds only the first epic found. The outcome of the wait is not looked at here,
            // because a row that stays hidden is reported by the search below.
            QTest::mouseClick(epic, Qt::LeftButton);
            spinUntil([&] {
                for (QWidget *w : screen->findChildren<QWidget *>(QStringLiteral("tasks.task.open")))
                    if (w->isVisible())
                        return true;
                return false;
            });
        }
        QWidget *row = nullptr;
        // The search also returns rows that are hidden, which a user could not click, so the first
        // visible one is taken.
        for (QWidget *w : screen->findChildren<QWidget *>(QStringLiteral("tasks.task.open")))
            if (w->isVisible() && !row)
                row = w;
        if (!row) {
            qWarning("no visible task row");
            return false;
        }
        QTest::mouseClick(row, Qt::LeftButton);
        QDialog *card = nullptr;
        if (!spinUntil([&] {
                // The card is a window of its own, so it is looked for among the application's
                // top-level widgets and not below the project screen.
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("dialog/task") && w->isVisible())
                        card = qobject_cast<QDialog *>(w);
                return card != nullptr;
            })) {
            qWarning("no task card");
            return false;
        }
        if (!quiet()) {
            qWarning("the card does not load");
            return false;
        }
        // Closing may delete the card or only hide it. The guarded pointer turns null on deletion,
        // so both count as closed and a deleted dialog is never asked.
        QPointer<QDialog> gone(card);
        auto *close = card->findChild<QPushButton *>(QStringLiteral("task.close"));
        if (!close)
            return false;
        QTest::mouseClick(close, Qt::LeftButton);
        return spinUntil([&] { return !gone || !gone->isVisible(); });
    }

    // Signs in, walks each project from the list, then opens the teams page. The steps build on
    // each other: a failed check returns at once and leaves the rest unwalked.
    void signInAndOpenEveryTab()
    {
        const QString url = startProgram();
        QVERIFY2(!url.isEmpty(), _out.constData());
        // A closed local port stands for the production service: nothing
        // leaves this computer.
        TempSettings settings({{"server_url", "http://127.0.0.1:9"}});
        // Clears the shared list of open projects before the window that shows it is made.
        OpenProjects::resetForTests();
        RootWindow root(false);
        root.resize(1400, 900);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        auto *login = qobject_cast<LoginScreen *>(root.navigator()->top());
        QVERIFY(login);
        // toggle() would hide a choice that is already visible, so it is called only when needed.
        if (!BenchReveal::instance()->visible())
            awaitTask(BenchReveal::instance()->toggle());
        QPushButton *bench = nullptr;
        QVERIFY(spinUntil([&] { return (bench = login->findChild<QPushButton *>("login.backend.bench")); }));
        bench->click();
        auto *address = login->findChild<QLineEdit *>("login.bench_url");
        QVERIFY(address && address->isVisible());
        // The typed address replaces whatever the field already holds.
        address->selectAll();
        QTest::keyClicks(address, url);
        QTest::keyClicks(login->findChild<QLineEdit *>("login.email"), "demo@nolva.local");
        QTest::keyClicks(login->findChild<QLineEdit *>("login.password"), "demo");
        QTest::mouseClick(login->findChild<QPushButton *>("login.submit"), Qt::LeftButton);
        // The sign-in screen may be deleted once the tabs take its place, so its error is read
        // only while it still exists.
        const QPointer<LoginScreen> signingIn(login);
        const bool signedIn = spinUntil([&] { return qobject_cast<ProjectTabsView *>(root.navigator()->top()); });
        QVERIFY2(signedIn, qPrintable(signingIn ? signingIn->error() : QString()));
        auto *tabs = qobject_cast<ProjectTabsView *>(root.navigator()->top());
        ProjectsScreen *list = tabs->projectsScreen();
        QVERIFY2(spinUntil([&] { return list->body() == QLatin1String("grid"); }), qPrintable(list->body()));
        QVERIFY(quiet());
        QVERIFY2(shownNotices(&root).isEmpty(), qPrintable(shownNotices(&root).join('\n')));
        const int projects = list->model()->rowCount();
        // install() adds no further projects by default, so the list shows exactly the demo's two.
        QCOMPARE(projects, 2);

        QStringList walked;
        // The last one first: a project opened after another's task card.
        for (int row = projects - 1; row >= 0; --row) {
            // Position 0 is the projects list. It has to be in front again before a cell of its
            // grid can be clicked.
            OpenProjects::instance()->setActive(0);
            QVERIFY(spinUntil([&] { return tabs->currentContent() == list; }));
            QApplication::processEvents();
            const QModelIndex index = list->model()->index(row, 0);
            // An item view takes mouse events on its viewport, and visualRect() is given in the
            // viewport's coordinates.
            QTest::mouseClick(list->grid()->viewport(), Qt::LeftButton, {}, list->grid()->visualRect(index).center());
            const QString id = index.data(ProjectsModel::ProjectRole).value<Project>().id;
            ProjectScreen *screen = nullptr;
            // The page must both exist and be the one shown, since the requests awaited next
            // belong to it.
            QVERIFY(spinUntil([&] {
                QWidget *page = tabs->projectPage(id);
                screen = qobject_cast<ProjectScreen *>(page);
                return screen && tabs->currentContent() == page;
            }));
            QVERIFY(quiet());
            for (ProjectTabId tab : screen->tabs()) {
                if (!ProjectTabRegistry::has(tab) && tab != ProjectTabId::Chats)
                    continue; // a page that names a later feature
                // Chats is walked three times, once for each section. Every other tab gets a
                // single pass with an empty section name.
                const QStringList sections = tab == ProjectTabId::Chats
                    ? QStringList{ProjectTabs::chatsAi(), ProjectTabs::chatsTeam(), ProjectTabs::chatsConferences()}
                    : QStringList{QString()};
                for (const QString &section : sections) {
                    const QString where = id + QLatin1Char(' ') + ProjectTabs::title(tab) + QLatin1Char(' ') + section;
                    screen->selectTab(tab, section);
                    QVERIFY2(spinUntil([&] { return screen->currentTab() == tab; }), qPrintable(where));
                    // Answers come first, then the screens finish loading, and what they show may
                    // start new requests, hence the second quiet().
                    QVERIFY2(quiet() && loaded(&root) && quiet(), qPrintable(where));
                    const QStringList notices = shownNotices(&root);
                    QVERIFY2(notices.isEmpty(), qPrintable(where + QStringLiteral(": ") + notices.join('\n')));
                    // currentTab() is the same for all three chat sections, so the screen name
                    // proves that the section was really selected.
                    if (section == ProjectTabs::chatsConferences())
                        QCOMPARE(screen->screenName(), QStringLiteral("project/chats/conferences"));
                    walked << where;
                    shoot(root, QString(where).replace(QLatin1Char(' '), QLatin1Char('-')));
                    // Comes after the picture, which therefore shows the tab as it was before the
                    // card opened.
                    if (tab == ProjectTabId::Tasks)
                        QVERIFY2(openAndCloseATask(screen), qPrintable(where));
                    if (tab == ProjectTabId::Infra)
                        QVERIFY2(hostedCardsShown(screen), qPrintable(where));
                }
            }
        }
        // "Планёрка" of the projects list: the teams and their calendar.
        OpenProjects::instance()->setActive(0);
        QVERIFY(spinUntil([&] { return tabs->currentContent() == list; }));
        auto *standups = list->findChild<QPushButton *>(QStringLiteral("projects.standups"));
        QVERIFY(standups && standups->isEnabled());
        QTest::mouseClick(standups, Qt::LeftButton);
        QWidget *teams = nullptr;
        // The tabs view stays on top until the new page is pushed, so it must not be taken for
        // that page. The team line shows that the teams have arrived.
        QVERIFY(spinUntil([&] {
            teams = root.navigator()->top();
            return teams && teams != tabs && teams->findChild<QLabel *>(QStringLiteral("standups.team.line"));
        }));
        QVERIFY(quiet() && loaded(&root) && quiet());
        walked << QStringLiteral("Планёрка");
        shoot(root, QStringLiteral("standups"));

        qInfo().noquote() << "walked:" << walked.join(QStringLiteral(" | "));
        // Checked last, so it covers every request from signing in to the teams page.
        QVERIFY2(unanswered().isEmpty(), qPrintable(unanswered().join('\n')));
        // Both flows were walked: the express tab of one project, the wizard of the other.
        QVERIFY2(walked.filter(ProjectTabs::title(ProjectTabId::Express)).size() == 1, qPrintable(walked.join('\n')));
        QVERIFY2(walked.filter(ProjectTabs::title(ProjectTabId::Wizard)).size() == 1, qPrintable(walked.join('\n')));
    }
};

QTEST_MAIN(TstDemoWalk)
#include "tst_demo_walk.moc"
