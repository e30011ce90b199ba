// More dialogs known by their telemetry name, reached from their buttons
// through the steps before them: a file picked before its kind is asked, a
// question answered before the token shows, a brief's step opened before
// its picture is added, a phase chosen before its document's versions; and
// the questions of a local run, asked by the call its buttons make.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/method_channel.h"
#include "core/native_picker.h"
#include "ui/hosting/launch_dialogs.h"

#include <QAbstractButton>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace SweepRows {

namespace {

// A dialog behind steps: `steps` goes through them from the tab's page, and
// the row opens the window named `window` they lead to.
SweepRow behind(const QString &name, const QString &project, ProjectTabId tab, const QString &window,
                std::function<void(SweepApp &, QWidget *page)> steps)
{
    SweepRow row = overTab(name, project, tab, {}, {});
    row.open = [project, tab, window, steps](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(project, tab);
        if (!page)
            return nullptr;
        if (tab == ProjectTabId::Mockups)
            click(page, QStringLiteral("mockups.mode.prototype"));
        steps(app, page);
        return app.shownWindow(window);
    };
    return row;
}

// Clicks `button` of the shown window named `window`.
bool answer(SweepApp &app, const QString &window, const QString &button)
{
    QWidget *shown = app.shownWindow(window);
    return shown && click(shown, button);
}

// The system's picker answers `method` with `answer`.
void picking(const QString &method, const QVariant &answer)
{
    MethodChannel(NativePicker::channelName, MethodChannel::Host)
        .setMethodCallHandler([method, answer](const MethodCall &call, const MethodReply &reply) {
            if (call.method == method)
                reply.success(answer);
            else
                reply.notImplemented();
        });
}

QString picture(SweepApp &app, const QString &project, const QString &name)
{
    const QString path = QDir(app.projectFolder(project)).filePath(name);
    QImage shot(960, 600, QImage::Format_RGB32);
    shot.fill(QColor(0xf4, 0xe8, 0xee));
    shot.save(path);
    return path;
}

} // namespace

QList<SweepRow> namedDialogsC()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");
    const QString p2 = QStringLiteral("p2");

    // «Добавить файл» of a version in "Артефакты": the file picked, its kind asked.
    out << behind(
        QStringLiteral("artifact-kind"), p1, ProjectTabId::Artifacts, QStringLiteral("artifact-kind"),
        [](SweepApp &app, QWidget *page) {
            const QString upload = QStringLiteral("artifacts.file.upload");
            const QList<QPushButton *> shown = page->findChildren<QPushButton *>(upload);
            if (std::none_of(shown.cbegin(), shown.cend(), [](const QPushButton *b) { return b->isVisible(); }))
                click(page, QStringLiteral("artifacts.operations.toggle"));
            if (!click(page, upload))
                return;
            auto *picker = qobject_cast<QFileDialog *>(app.shownWindow(QStringLiteral("artifacts.pick")));
            if (!picker)
                return;
            const QString file = folderFile(app, QStringLiteral("p1"), QStringLiteral("release-notes.md"));
            picker->setDirectory(QFileInfo(file).absolutePath());
            picker->selectFile(file);
            static_cast<QDialog *>(picker)->accept(); // its «Открыть»
        });

    // «Личный git-токен» of the repository card of "Инфраструктура", after its question.
    out << behind(QStringLiteral("git-token"), p1, ProjectTabId::Infra, QStringLiteral("git-token"),
                  [](SweepApp &app, QWidget *page) {
                      click(page, QStringLiteral("infra.section.dev"));
                      if (click(page, QStringLiteral("infra.repo.git-token")))
                          answer(app, QStringLiteral("infra-confirm"), QStringLiteral("infra-confirm.yes"));
                  });

    // A picture added on the examples step of the design brief, from the design half of
    // "Прототип и дизайн".
    out << behind(QStringLiteral("design-ref-kind"), p1, ProjectTabId::Mockups,
                  QStringLiteral("dialog/design-ref-kind"), [](SweepApp &app, QWidget *page) {
                      if (!click(page, QStringLiteral("mockups.mode.design"))
                          || !click(page, QStringLiteral("design.brief.edit")))
                          return;
                      QWidget *brief = app.shownWindow(QStringLiteral("dialog/design-brief"));
                      if (!brief)
                          return;
                      // From its first step (once loaded) to the examples.
                      if (!click(brief, QStringLiteral("design-brief.next")))
                          return;
                      picking(QStringLiteral("pickFile"),
                              picture(app, QStringLiteral("p1"), QStringLiteral("liked.png")));
                      click(brief, QStringLiteral("design-brief.ref.file"));
                  });

    // «История версий» of a document of the requirements phase in the wizard.
    SweepRow history = behind(
        QStringLiteral("doc-history"), p2, ProjectTabId::Wizard, QStringLiteral("dialog/doc-history"),
        [](SweepApp &app, QWidget *page) {
            QWidget *phase = nullptr;
            app.waitFor([&] {
                phase = page->findChild<QWidget *>(QStringLiteral("wizard.phase.requirements"));
                return phase && phase->isVisible();
            });
            if (!phase)
                return;
            QTest::mouseClick(phase, Qt::LeftButton, {}, phase->rect().center());
            // The requirements', the first of the phase's documents.
            QPushButton *versions = nullptr;
            app.waitFor([&] {
                for (QPushButton *b : page->findChildren<QPushButton *>(QStringLiteral("wizard.document.history")))
                    if (b->isVisible())
                        return (versions = b) != nullptr;
                return false;
            });
            if (!versions)
                return;
            versions->click();
            // Every version unfolded: its audit and changes.
            if (QWidget *dialog = app.shownWindow(QStringLiteral("dialog/doc-history")))
                for (QPushButton *b : dialog->findChildren<QPushButton *>(QStringLiteral("wizard.version.toggle")))
                    b->click();
        });
    // The wizard shows its current phase again.
    history.close = [](SweepApp &app, QWidget *shown) {
        if (shown && shown->isVisible())
            QTest::keyClick(shown->focusWidget() ? shown->focusWidget() : shown, Qt::Key_Escape);
        QWidget *page = app.selectTab(QStringLiteral("p2"), ProjectTabId::Wizard);
        if (QWidget *plan = page ? page->findChild<QWidget *>(QStringLiteral("wizard.phase.plan")) : nullptr)
            QTest::mouseClick(plan, Qt::LeftButton, {}, plan->rect().center());
    };
    out << history;

    // The questions of a local run, shown in the express build's launch step: a program
    // holding a component's port, and a Docker Desktop that stopped answering.
    out << overTab(QStringLiteral("close-program"), p1, ProjectTabId::Express, {},
                   showing<bool>([](SweepApp &, QWidget *page) {
                       PortHolder holder;
                       holder.kind = HolderKind::process;
                       holder.port = 3000;
                       holder.pid = 48213;
                       holder.command = QStringLiteral("node /home/anna/projects/old-shop/server.js");
                       return LaunchDialogs::askCloseProgram(page->window(), holder);
                   }));
    out << overTab(
        QStringLiteral("restart-docker"), p1, ProjectTabId::Express, {},
        showing<bool>([](SweepApp &, QWidget *page) { return LaunchDialogs::askDockerRestart(page->window()); }));
    return out;
}

} // namespace SweepRows
