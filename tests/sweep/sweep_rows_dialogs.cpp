// The dialogs of the sweep registry: each opened over the screen a user
// opens it from, by its button where there is one, else by the call that
// button makes.
#include "support/spin.h"
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/open_projects.h"
#include "core/ports.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/files/files_screen_state.h"
#include "services/git_sync/docs_fold.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync_internal.h"
#include "ui/agent_questions/questions_form.h"
#include "ui/agent_runs/agent_question_card.h"
#include "ui/agent_runs/agent_questions_dialog.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/components/component_dialog.h"
#include "ui/designs/design_brief_dialog.h"
#include "ui/designs/design_links_dialog.h"
#include "ui/dev_skills/developer_skills_dialog.h"
#include "ui/documents/contradictions_dialog.h"
#include "ui/express/express_change_lists.h"
#include "ui/express/express_clarification.h"
#include "ui/express/express_journal.h"
#include "ui/express/express_screen.h"
#include "ui/express/express_team.h"
#include "ui/express/express_versions.h"
#include "ui/files/doc_list.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/files_screen.h"
#include "ui/files/import_wizard.h"
#include "ui/files/repo_import_dialog.h"
#include "ui/git_access/git_access_dialogs.h"
#include "ui/hosting/infra_components.h"
#include "ui/hosting/infra_screen.h"
#include "ui/hosting/job_console.h"
#include "ui/interviews/interview_answer_dialog.h"
#include "ui/journal/date_range_dialog.h"
#include "ui/local_env/process_console.h"
#include "ui/local_runs/local_run_wizard.h"
#include "ui/meetings/conf_recordings_list.h"
#include "ui/meetings/meetings_dialog.h"
#include "ui/mockups/mockup_dialogs.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/files_views.h"
#include "ui/ports/reviews_views.h"
#include "ui/project/project_screen.h"
#include "ui/project/workplace_dialog.h"
#include "ui/repository/merge_request_dialog.h"
#include "ui/repository/repo_change_dialog.h"
#include "ui/root/exit_dialog.h"
#include "ui/root/root_window.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include "ui/standups/meeting_dialog.h"
#include "ui/standups/standup_dialogs.h"
#include "ui/tasks/task_dialog.h"
#include "ui/wizard/wizard_change_dialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

namespace SweepRows {

// An id that is not open gives a default Project and no error. A row that needs real data
// therefore has to have its project open before it calls this.
Project projectOf(const QString &id)
{
    return OpenProjects::instance()->find(id).value_or(Project{});
}

// A file of the project's folder with a little Markdown.
QString folderFile(SweepApp &app, const QString &project, const QString &name)
{
    // The file is really written to disk. WriteOnly truncates it, so opening the same row twice
    // starts from the same text, and rows that share a name such as notes.md do not add to one
    // another's content. The path is returned even when the file could not be opened.
    const QString path = QDir(app.projectFolder(project)).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("# Заметки со встречи\n\nДоставка за два часа, оплата картой.\n");
    return path;
}

void pickTwoNotes(SweepApp &app)
{
    // Both notes are written here, before anything asks for them, so the paths exist by the time
    // the picker answers. The handler below copies the list, because it is called after this
    // function has returned and its locals are gone.
    const QStringList picked{folderFile(app, QStringLiteral("p1"), QStringLiteral("meeting-notes.md")),
                             folderFile(app, QStringLiteral("p1"), QStringLiteral("call-notes.md"))};
    MethodChannel(NativePicker::channelName, MethodChannel::Host)
        .setMethodCallHandler([picked](const MethodCall &call, const MethodReply &reply) {
            // The answer is the plain list of paths, given at once with no window of the system. A
            // different method on the same channel is told that it is not implemented, so its
            // caller still gets a reply.
            if (call.method == QLatin1String("pickFiles"))
                reply.success(picked);
            else
                reply.notImplemented();
        });
}

// A dialog opened over a tab: the tab is shown and loaded first, then
// `action` opens the dialog over the tab's page.
SweepRow overTab(const QString &name, const QString &project, ProjectTabId tab, const QString &section,
                 std::function<void(SweepApp &, QWidget *page)> action)
{
    // The lambdas below copy project, tab, section and action, since the row is kept in the
    // registry's static list long after this call's arguments are gone. References would dangle by
    // the time a sweep runs the row.
    SweepRow row;
    row.name = QStringLiteral("dialog/") + name;
    row.kind = SweepKind::Dialog;
    // Settling here lets the tab's loads finish before open runs, so the action finds the buttons
    // and lists it looks for. What loads afterwards belongs to the dialog and not to the tab under
    // it.
    row.reach = [project, tab, section](SweepApp &app) {
        app.selectTab(project, tab, section);
        app.settle();
    };
    // The tab is selected a second time because reach returns nothing: this call is where the page
    // pointer comes from. A null page is passed on as null, which the registry reads as "did not
    // open".
    row.open = [project, tab, section, action](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(project, tab, section);
        if (!page)
            return nullptr;
        // The choice goes by the tab and not by the row, so the design rows of this tab start in
        // prototype mode just as the prototype and mockup ones do. The result of the click is
        // dropped: without that button the action still runs on the page as it is.
        if (tab == ProjectTabId::Mockups)
            click(page, QStringLiteral("mockups.mode.prototype"));
        // The inner lambda refers to action, app and page by reference, so it has to run before
        // this function returns. The window returned is the one that the action brought up,
        // whatever way it did so.
        return app.opened([&] { action(app, page); });
    };
    return row;
}

// A dialog opened over the projects list.
SweepRow overList(const QString &name, std::function<void(SweepApp &, QWidget *list)> action)
{
    // No reach is set, because open itself goes to the projects list. Calling home() there also
    // covers a run in which an earlier row left a project tab in front.
    SweepRow row;
    row.name = QStringLiteral("dialog/") + name;
    row.kind = SweepKind::Dialog;
    row.open = [action](SweepApp &app) -> QWidget * {
        app.home();
        QWidget *list = app.tabs()->projectsScreen();
        return app.opened([&] { action(app, list); });
    };
    return row;
}

std::function<void(SweepApp &, QWidget *)> clicking(const QString &button)
{
    // The button is looked up when the row opens, not when the row is built, so only its name is
    // kept. A click that finds no button is dropped here, and the row then has no dialog to hand
    // back.
    return [button](SweepApp &, QWidget *page) { click(page, button); };
}

// A dialog made by its constructor, as its opener makes it, shown over `page`.
void shownOver(QDialog *dialog)
{
    // The dialog deletes itself when it closes, so callers may pass a fresh `new` and keep no
    // pointer. open() returns at once, unlike exec(), which would hold the row's open function
    // until the dialog was closed and leave the sweep nothing to work on.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

namespace {

// Shared by the rows that show the document with its contradictions and in the viewer. The rights
// and the review status are set by hand and do not come from the demo account, so a change here
// alters both dialogs.
DocumentRef srs(const QString &project)
{
    DocumentRef ref;
    ref.projectId = project;
    ref.documentId = QStringLiteral("d-srs");
    ref.title = QStringLiteral("ТЗ");
    ref.type = QStringLiteral("client_tz");
    ref.status = QStringLiteral("pending_review");
    ref.canEdit = true;
    ref.canApprove = true;
    return ref;
}

// A call of the versions step of "Экспресс" with v1 fixed (the demo's
// version still builds): the step is made hidden on the tab's page and goes
// with the dialog the call opens.
std::function<void(SweepApp &, QWidget *)> onFixedVersion(std::function<QCoro::Task<void>(ExpressVersionsStep *)> call)
{
    // Takes the call as a function of the step, because the step does not exist until the row
    // opens. What it returns has the shape of overTab's action, so it can be passed there
    // directly.
    return [call](SweepApp &, QWidget *page) {
        // One record serves as both the current version and the whole list of versions. The two
        // have to agree on number 1 and on the state "fixed", or the step would be given a current
        // version that its own list contradicts.
        ExpressVersionRecord fixed;
        fixed.number = 1;
        fixed.state = QStringLiteral("fixed");
        fixed.revision = QStringLiteral("r-demo-1");
        ExpressVersionsStep::Inputs inputs;
        inputs.express.version = fixed;
        inputs.express.versions = {fixed};
        // The page is the parent, so the step is freed with the page at the latest, even if its
        // dialog is still open at that time.
        auto *step = new ExpressVersionsStep(projectOf(QStringLiteral("p1")), inputs, page);
        // An explicit hide() also keeps the step hidden when its page is shown again later; a
        // child that was never shown or hidden by hand would appear together with its parent.
        step->hide();
        detach(call(step), step, QStringLiteral("sweep: versions"));
        // The search runs right after the call is detached, so it counts on the call making its
        // dialog, as a child of the step, before it first waits for something. If a dialog is
        // found, the step lives until that dialog is destroyed, which keeps the running call's
        // object alive. If none is found, the step is dropped at once. deleteLater puts off the
        // deletion until the dialog's own destruction is over.
        if (auto *dialog = step->findChild<QDialog *>())
            QObject::connect(dialog, &QObject::destroyed, step, &QObject::deleteLater);
        else
            step->deleteLater();
    };
}

// As a synchronisation of the folder reports edits of both sides to the
// same files.
void askConflict(QWidget *page)
{
    // A page without a files screen opens nothing, and the row then reports that by having no
    // window. Both conflict rows come through here, so they ask about the same files.
    auto *files = screenOf<FilesScreen>(page);
    if (!files)
        return;
    QStringList disputed;
    // The number is padded to two digits with a zero: i = 1 gives "раздел-01-оплата-и-доставка.md"
    // and i = 13 gives "раздел-13-оплата-и-доставка.md". The thirteen paths are therefore distinct
    // and sort in their numeric order.
    for (int i = 1; i <= 13; ++i)
        disputed << QStringLiteral("docs/requirements/раздел-%1-оплата-и-доставка.md").arg(i, 2, 10, QLatin1Char('0'));
    // The exception is built as a value and is not thrown here. Its files, message and fixes are
    // handed to the dialog, so the texts and the choices come from the synchronisation's own code
    // and follow it when it changes.
    const GitSyncException conflict = git_sync_detail::conflictError(QStringLiteral("local"), disputed);
    detach(files->resolveConflict(conflict.files(), conflict.message(), conflict.fixes()), files,
           QStringLiteral("sweep: conflict"));
}

} // namespace

// Building the list opens nothing: the actions run when a sweep opens their row. Names have to be
// unique, because SweepRegistry::find() returns the first match and the class table at the end is
// keyed by name. A new row goes anywhere before that table's loop.
QList<SweepRow> dialogs()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");
    const QString p2 = QStringLiteral("p2");
    const ProjectTabId files = ProjectTabId::Files;

    // "Файлы": the documents, their windows and the folder's dialogs.
    out << overTab(QStringLiteral("document"), p2, files, {}, [](SweepApp &, QWidget *page) {
        // The list is found by its object name and its type together, so a widget of another class
        // under the same name does not count.
        auto *list = page->findChild<DocList *>(QStringLiteral("files.docs"));
        if (!list)
            return;
        // The list is read on a worker once its answer is in.
        spinUntil([&] { return !list->areaRect(QStringLiteral("d-srs"), DocArea::body).isEmpty(); });
        // The rectangle is asked for again after the wait, since before it the row may have had
        // none. If the wait ran out, this rectangle is still empty and the click below does not
        // land on the document.
        const QRect row = list->areaRect(QStringLiteral("d-srs"), DocArea::body);
        // The click goes to the viewport because a scroll area gets its mouse events there, in the
        // viewport's coordinates. Sent to the list itself, the same point could be off by the
        // frame or miss the rows.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    });
    // The result type has to be written out, here bool: the compiler cannot deduce T of showing()
    // from a lambda, because a lambda is not itself a std::function. It must match the type of the
    // task that the call returns. The result itself is not used by the row.
    out << overTab(QStringLiteral("contradictions"), p2, files, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       return Ports::get<DocumentsViews>()->showContradictions(page, srs(QStringLiteral("p2")));
                   }));
    // The document is given as a ready JSON record, so the row does not first have to read it from
    // the service. It uses the id of the document that the row above clicks in the list.
    out << overTab(QStringLiteral("document-editor"), p2, files, {},
                   showing<std::optional<QJsonObject>>([](SweepApp &, QWidget *page) {
                       return Ports::get<DocumentsViews>()->showDocumentEditor(
                           page, QStringLiteral("p2"),
                           QJsonObject{{"id", "d-srs"}, {"title", "ТЗ"}, {"type", "client_tz"}, {"version", 2}});
                   }));
    // Rows made with clicking() depend on the object name of a button on the page. Renaming that
    // button in the screen means changing the name here as well, or the row stops opening.
    out << overTab(QStringLiteral("materials"), p2, files, {}, clicking(QStringLiteral("files.materials")));
    out << overTab(QStringLiteral("code-docs"), p2, files, {},
                   showing<std::optional<QString>>([](SweepApp &app, QWidget *page) {
                       return Ports::get<CodeDocsViews>()->showCodeDocsWizard(page, QStringLiteral("p2"),
                                                                              app.projectFolder(QStringLiteral("p2")));
                   }));
    out << overTab(QStringLiteral("docs-fold"), p2, files, {},
                   showing<std::optional<DocsChoice>>([](SweepApp &, QWidget *page) {
                       // The two entries differ only in the case of the folder, "docs/brief.md"
                       // against "Docs/brief.md", which makes them two files on one file system
                       // and a single file on another. The pair's own path repeats the lower-case
                       // spelling. One such pair goes into the list.
                       DocsDuplicate both;
                       both.path = QStringLiteral("docs/brief.md");
                       both.docsEntry.path = QStringLiteral("docs/brief.md");
                       both.otherEntry.path = QStringLiteral("Docs/brief.md");
                       return Ports::get<MaterialsViews>()->showDocsFoldDialog(page, {both});
                   }));
    out << overTab(QStringLiteral("import"), p2, files, {}, showing<QSet<QString>>([](SweepApp &app, QWidget *page) {
                       // The note is written while the arguments are being put together, so the
                       // wizard gets a path that is already on disk. It takes a list of paths, and
                       // here that list has one entry.
                       return ImportWizards::show(page, QStringLiteral("p2"),
                                                  {folderFile(app, QStringLiteral("p2"), QStringLiteral("notes.md"))});
                   }));
    out << overTab(QStringLiteral("doc-upload"), p2, files, {},
                   showing<std::optional<QString>>([](SweepApp &app, QWidget *page) {
                       // The upload starts from a path and not from the picker, so this row skips
                       // the choice of a file. The row of the upload's result goes through the
                       // picker and the question of the type instead.
                       DocumentUpload upload;
                       upload.projectId = QStringLiteral("p2");
                       upload.type = QStringLiteral("upload");
                       upload.path = folderFile(app, QStringLiteral("p2"), QStringLiteral("notes.md"));
                       return Ports::get<FilesViews>()->uploadWithReview(page, upload);
                   }));
    out << overTab(QStringLiteral("file-preview"), p2, files, {}, showing<void>([](SweepApp &app, QWidget *page) {
                       // The name to show and the path to read are separate arguments. They are
                       // kept the same here, so the name shown is that of the file that is read.
                       return Ports::get<FilesViews>()->showFilePreview(
                           page, QStringLiteral("notes.md"),
                           folderFile(app, QStringLiteral("p2"), QStringLiteral("notes.md")));
                   }));
    out << overTab(QStringLiteral("repo-import"), p2, files, {},
                   showing<std::optional<QJsonObject>>(
                       [](SweepApp &, QWidget *page) { return RepoImportDialogs::show(page, QStringLiteral("p2")); }));
    // There is no separate way in for the error: the row presses the tab's ordinary synchronise
    // button and counts on that run ending in a dialog. Demo data that let the run succeed would
    // leave this row without its window.
    out << overTab(QStringLiteral("sync-error"), p2, files, {}, clicking(QStringLiteral("files.sync")));
    out << overTab(QStringLiteral("doc-generate"), p2, files, {}, clicking(QStringLiteral("files.generate")));
    // The address and the message are given by the row, so the dialog opens without a git command
    // having to be refused first.
    out << overTab(QStringLiteral("git-access"), p2, files, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       return GitAccessDialogs::showGitAccessDialog(page,
                                                                    QStringLiteral("https://git.example.com/stock.git"),
                                                                    QStringLiteral("Нет доступа к репозиторию"));
                   }));

    // The wizard's tabs.
    out << overTab(QStringLiteral("task"), p2, ProjectTabId::Tasks, {}, showing<void>([](SweepApp &, QWidget *page) {
                       // The task is named by its id alone, so p2 of the demo data has to keep a
                       // task T5 for this row to show real content.
                       return showTaskDialog(page, QStringLiteral("p2"), QStringLiteral("T5"));
                   }));
    out << overTab(QStringLiteral("estimate-confirm"), p2, ProjectTabId::Estimate, {},
                   clicking(QStringLiteral("estimate.approve")));
    // The request names the same document as srs(), but as a type of its own with only the edit
    // right set. A change of the rights in srs() does not reach this dialog.
    out << overTab(QStringLiteral("critic"), p2, ProjectTabId::Wizard, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       CriticRequest request;
                       request.projectId = QStringLiteral("p2");
                       request.documentId = QStringLiteral("d-srs");
                       request.canEdit = true;
                       return Ports::get<ReviewsViews>()->showCritic(page, request);
                   }));
    {
        SweepRow stage
            = overTab(QStringLiteral("stage-info"), p2, ProjectTabId::Wizard, {}, [](SweepApp &app, QWidget *) {
                  // The button is searched for under the whole project and not under the page
                  // passed in, so it may sit outside the tab's own content. The tab still matters:
                  // it decides what the project is showing when the button is pressed.
                  click(app.project(QStringLiteral("p2")), QStringLiteral("project.stage-info"));
              });
        out << stage;
    }
    // As the wizard's «Рабочее место» opens it (the coding banner's button
    // shows only once this machine's checks found something missing).
    out << overTab(QStringLiteral("workplace"), p2, ProjectTabId::Wizard, {}, [](SweepApp &app, QWidget *page) {
        // No check result and no list of findings is passed, so the dialog starts without knowing
        // anything about this machine. Its parent is the window and not the page, so it outlives a
        // page that is replaced under it.
        auto *dialog = new WorkplaceDialog(projectOf(QStringLiteral("p2")), app.projectFolder(QStringLiteral("p2")),
                                           std::nullopt, {}, page->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    out << overTab(QStringLiteral("interview-answer"), p1, ProjectTabId::Interview, {},
                   clicking(QStringLiteral("interview.answer-by-hand")));
    // The section picks the part of the tab that holds the button. The rows of this tab name
    // either the conferences or the AI chat; an empty section, as the rows of other tabs pass,
    // would leave the choice to the tab.
    out << overTab(QStringLiteral("conference-new"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   clicking(QStringLiteral("conference.create")));
    out << overTab(QStringLiteral("video"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   clicking(QStringLiteral("conference.videos")));

    // "Прототип и дизайн".
    out << overTab(QStringLiteral("prototype-links"), p1, ProjectTabId::Mockups, {},
                   clicking(QStringLiteral("prototype.share")));
    out << overTab(QStringLiteral("prototype-history"), p1, ProjectTabId::Mockups, {},
                   clicking(QStringLiteral("prototype.history")));
    out << overTab(QStringLiteral("design-links"), p1, ProjectTabId::Mockups, {},
                   showing<void>([](SweepApp &, QWidget *page) {
                       // The design is named by its id, so p1 of the demo data has to keep d-a1
                       // for the dialog to have something to list.
                       return showDesignLinks(page, QStringLiteral("p1"), QStringLiteral("d-a1"));
                   }));
    out << overTab(QStringLiteral("design-brief"), p1, ProjectTabId::Mockups, {},
                   showing<bool>([](SweepApp &, QWidget *page) {
                       // The component's id and title are passed next to the project and are not
                       // looked up in it. The project itself comes from projectOf(), which works
                       // here because overTab has already brought up a tab of p1.
                       return showDesignBrief(page, QStringLiteral("c-shop"), QStringLiteral("Витрина"), {},
                                              projectOf(QStringLiteral("p1")));
                   }));

    // "Инфраструктура", "Артефакты", "Журнал", "Управление".
    out << overTab(
        QStringLiteral("component"), p1, ProjectTabId::Infra, {},
        showing<std::optional<QJsonObject>>([](SweepApp &, QWidget *page) {
            // The dialog is given a filled record, so it opens as an edit with a name, a kind and
            // a path. The row "component-editor" further down goes through the card of the same
            // tab and names no existing component, so the two cover different ways in.
            return ComponentDialog::edit(page, QJsonObject{{"name", "Витрина"}, {"kind", "web"}, {"path", "apps/web"}});
        }));
    out << overTab(QStringLiteral("artifact-links"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.file.share")));
    out << overTab(QStringLiteral("version-doc"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.doc")));
    out << overTab(QStringLiteral("version-new"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.version.new")));
    // The rows from "artifact-links" to "express-brief" need nothing but their button. What they
    // show comes from the demo data of the tab, so a tab that loads empty is the first thing to
    // check when one of them stops opening.
    out << overTab(QStringLiteral("date-range"), p1, ProjectTabId::Journal, {},
                   clicking(QStringLiteral("journal.period")));
    out << overTab(QStringLiteral("color-picker"), p1, ProjectTabId::Admin, {}, clicking(QStringLiteral("color.open")));
    out << overTab(QStringLiteral("member-remove"), p1, ProjectTabId::Admin, {},
                   clicking(QStringLiteral("admin.member.remove")));
    out << overTab(QStringLiteral("developer-skills"), p1, ProjectTabId::Admin, {},
                   clicking(QStringLiteral("admin.skills")));
    out << overTab(QStringLiteral("express-brief"), p1, ProjectTabId::Express, {},
                   clicking(QStringLiteral("express.brief.edit")));
    out << overTab(QStringLiteral("confirm"), p1, ProjectTabId::Chats, ProjectTabs::chatsAi(),
                   showing<ConfirmDialog::Result>([](SweepApp &, QWidget *page) {
                       // The spec's name belongs to this use of the dialog and differs from the
                       // row's: the row is "dialog/confirm", and that full name is the key the
                       // class table uses. Changing the spec's name leaves the table alone.
                       ConfirmDialog::Spec spec;
                       spec.name = QStringLiteral("coding-stop");
                       spec.title = QStringLiteral("Остановить агента?");
                       spec.text = QStringLiteral("Агент бросит текущий шаг; начатое останется в папке проекта.");
                       spec.confirm = QStringLiteral("Остановить");
                       return ConfirmDialog::ask(page, spec);
                   }));

    // The projects list, the stand-ups and the root.
    out << overList(QStringLiteral("new-project"),
                    [](SweepApp &, QWidget *list) { click(list, QStringLiteral("projects.create")); });
    out << overList(QStringLiteral("standup-meeting"), [](SweepApp &, QWidget *list) {
        detach(showStandupMeetingDialog(list, QStringLiteral("m-past")), list, QStringLiteral("sweep: meeting"));
    });
    out << overList(QStringLiteral("date-picker"), [](SweepApp &, QWidget *list) {
        // The day is fixed and not today's, so the picker is handed the same value on whatever
        // date the sweep runs, and a layout finding can be repeated. The time picker below gets a
        // fixed 10:00 for the same effect.
        detach(StandupDialogs::pickDay(list, QDate(2026, 12, 31)), list, QStringLiteral("sweep: day"));
    });
    out << overList(QStringLiteral("time-picker"), [](SweepApp &, QWidget *list) {
        detach(StandupDialogs::pickTime(list, QTime(10, 0)), list, QStringLiteral("sweep: time"));
    });
    out << overList(QStringLiteral("exit"), [](SweepApp &app, QWidget *) {
        // The list of work in progress is written out here, so no agent and no synchronisation has
        // to be running. The dialog belongs to the root window, and so does the detached call: the
        // projects list passed in is left unused.
        detach(ExitDialog::ask(app.root(),
                               {QStringLiteral("Агент пишет код в «Учёт склада»"),
                                QStringLiteral("Синхронизация папки «Магазин цветов»")}),
               app.root(), QStringLiteral("sweep: exit"));
    });
    {
        SweepRow row = overList(QStringLiteral("tab-close"), [](SweepApp &app, QWidget *) {
            // overList has just gone to the projects list, which by itself does not promise an
            // open project. Asking for p1 first makes sure there is a tab to close before
            // askClose() is called with its id.
            app.project(QStringLiteral("p1"));
            app.tabs()->askClose(QStringLiteral("p1"));
        });
        out << row;
    }

    // Dialogs whose openers wait for a state the demo data does not reach
    // (a run's end, an agent's question, a recording): opened by the call
    // that opener makes, over the tab it is opened from.
    out << overTab(QStringLiteral("document-viewer"), p2, files, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       return Ports::get<DocumentsViews>()->showDocumentViewer(page, srs(QStringLiteral("p2")));
                   }));
    // As "Спросить заказчика" of a contradiction asks it.
    out << overTab(QStringLiteral("contradiction-text"), p2, files, {},
                   showing<std::optional<QString>>([](SweepApp &, QWidget *page) {
                       // The spec carries all the texts, including the one already in the field,
                       // so no contradiction has to be found first. Here the call takes the window
                       // as its parent, where most rows hand over the page.
                       ContradictionTextPrompt::Spec spec;
                       spec.name = QStringLiteral("contradiction-text");
                       spec.title = QStringLiteral("Спросить заказчика");
                       spec.label = QStringLiteral("Уточнение — уйдёт вопросом в интервью");
                       spec.initial = QStringLiteral("Оплата при получении — только картой или наличными тоже?");
                       spec.confirm = QStringLiteral("В интервью");
                       return ContradictionTextPrompt::ask(page->window(), spec);
                   }));
    out << overTab(QStringLiteral("repo-push"), p2, files, {}, [](SweepApp &, QWidget *page) {
        // push() returns a dialog that is not shown yet, so it goes through shownOver(). Calls
        // that return a task show their dialog themselves and go through showing() instead; using
        // the wrong one either shows nothing or does not compile.
        shownOver(RepoChangeDialog::push(
            page->window(), QStringLiteral("p2"),
            RepoPush::fromJson(QJsonObject{{"id", "push-1"}, {"branch", "main"}, {"author", "Демо Пользователь"}})));
    });
    out << overTab(QStringLiteral("merge-request"), p2, files, {}, [](SweepApp &app, QWidget *page) {
        const QJsonObject request{{"number", 7},
                                  {"title", "Списание со склада"},
                                  {"status", "rework"},
                                  {"source_branch", "dev/demo"},
                                  {"target_branch", "main"},
                                  {"author_id", "u-demo"},
                                  {"author", "Демо Пользователь"},
                                  {"review", "Нет проверки остатка перед списанием"}};
        // The answer has to be in place before the dialog is made, as the dialog may ask for it as
        // soon as it exists. The number 7 stands in the path, in the record and in the constructor
        // below; if they differ, the request misses this answer. The status "rework" goes with a
        // review text, so the dialog has remarks to show.
        app.service().answer("GET", QStringLiteral("/api/projects/p2/merge-requests/7"), 200, request);
        shownOver(new MergeRequestDialog(projectOf(QStringLiteral("p2")), 7, true, page, page->window()));
    });
    out << overTab(QStringLiteral("wizard-change"), p2, ProjectTabId::Wizard, {},
                   showing<ChangeDialog::Result>([](SweepApp &, QWidget *page) {
                       // The change is in the state "proposed" and has a summary of the proposal
                       // to go with it. The two belong together: one without the other would
                       // describe a change that is waiting for a decision on nothing.
                       WizardChange change;
                       change.id = QStringLiteral("ch-1");
                       change.number = QStringLiteral("3");
                       change.text = QStringLiteral("Добавить оплату картой при получении");
                       change.state = QStringLiteral("proposed");
                       change.proposalSummary = QStringLiteral("Новый раздел ТЗ об оплате при получении");
                       return ChangeDialog::ask(page, change, true);
                   }));
    out << overTab(QStringLiteral("agent-questions"), p1, ProjectTabId::Chats, ProjectTabs::chatsAi(),
                   showing<int>([](SweepApp &, QWidget *page) {
                       // The question is open and offers two options. The recommendation repeats
                       // the text of the second option, "При отгрузке", word for word, so keep the
                       // two the same when either is edited.
                       DevQuestion question;
                       question.id = QStringLiteral("q-1");
                       question.state = QStringLiteral("open");
                       question.summary = QStringLiteral("Списывать остаток при резерве или при отгрузке?");
                       question.recommendation = QStringLiteral("При отгрузке");
                       question.options = {DevQuestionOption{QStringLiteral("При резерве"), {}, {}},
                                           DevQuestionOption{QStringLiteral("При отгрузке"), {}, {}}};
                       return showAgentQuestionsDialog(page, {}, projectOf(QStringLiteral("p1")), {question},
                                                       QStringLiteral("Вопросы разработки"));
                   }));
    out << overTab(QStringLiteral("ask-customer"), p1, ProjectTabId::Chats, ProjectTabs::chatsAi(),
                   [](SweepApp &, QWidget *page) {
                       // Only the text of the question is passed, with no id and no options, so
                       // the dialog does not depend on a question that the project really has.
                       shownOver(new AskCustomerDialog(
                           QStringLiteral("Списывать остаток при резерве или при отгрузке?"), page->window()));
                   });
    out << overTab(QStringLiteral("agent-form"), p1, ProjectTabId::Chats, ProjectTabs::chatsAi(),
                   showing<std::optional<QList<QStringList>>>([](SweepApp &, QWidget *page) {
                       // This is a different type from the DevQuestion above: it has a header, and
                       // its options carry a description. The result is a list of lists of
                       // strings, wrapped in an optional so that there can be no answer at all;
                       // the row ignores it.
                       AgentQuestion question;
                       question.question = QStringLiteral("Какую базу данных взять?");
                       question.header = QStringLiteral("База");
                       question.options = {QuestionOption{QStringLiteral("PostgreSQL"), QStringLiteral("надёжно")},
                                           QuestionOption{QStringLiteral("SQLite"), QStringLiteral("просто")}};
                       return showQuestionsDialog(page, {question});
                   }));
    out << overTab(QStringLiteral("meetings"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   [](SweepApp &, QWidget *page) {
                       shownOver(new MeetingsDialog(projectOf(QStringLiteral("p1")), page->window()));
                   });
    out << overTab(QStringLiteral("recording"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   [](SweepApp &app, QWidget *page) {
                       // Only the path is put together here; unlike folderFile(), nothing writes
                       // the file. The title, the start and the length of 600 seconds, ten
                       // minutes, are given by the record, so they do not have to be read from a
                       // video.
                       ConfRecording recording;
                       recording.file
                           = QDir(app.projectFolder(QStringLiteral("p1"))).filePath(QStringLiteral("meet.webm"));
                       recording.title = QStringLiteral("Созвон с заказчиком");
                       recording.startedAt = QDateTime(QDate(2026, 12, 30), QTime(10, 0));
                       recording.durationS = 600;
                       shownOver(new RecordingPlayerDialog(recording, page->window()));
                   });
    // The card's method is called with -1, which is no position in a list, so no existing
    // component is named. The call is tied to the card, and a page without that card opens
    // nothing.
    out << overTab(QStringLiteral("component-editor"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        // (Its «Компонент» shows to an editor of the project; the demo user reads.)
        if (auto *card = page->findChild<InfraComponentsCard *>())
            detach(card->editComponent(-1), card, QStringLiteral("sweep: component editor"));
    });
    out << overTab(QStringLiteral("component-log"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        // The same search as screenOf<InfraScreen>(): the page itself if it is that screen, else
        // the first one inside it. If neither is found, the row does nothing and ends up without a
        // window.
        auto *infra = qobject_cast<InfraScreen *>(page);
        if (!infra)
            infra = page->findChild<InfraScreen *>();
        if (infra)
            infra->showComponentLog(QStringLiteral("stage"), QStringLiteral("web"));
    });
    out << overTab(QStringLiteral("job-console"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        // As a run's «Консоль» opens it, under its telemetry name.
        auto *infra = qobject_cast<InfraScreen *>(page);
        if (!infra)
            infra = page->findChild<InfraScreen *>();
        // The run is made from JSON as a record of the service would be, and its status is
        // "running", so the console opens on a job that has not ended. The call is tied to the
        // screen because it is a method of that screen and must not outlive it.
        if (infra)
            detach(infra->openConsole(
                       JobRun::fromJson(QJsonObject{{"id", "run-1"}, {"kind", "deploy"}, {"status", "running"}})),
                   infra, QStringLiteral("sweep: job console"));
    });
    out << overTab(QStringLiteral("local-run"), p1, ProjectTabId::Infra, {},
                   showing<std::optional<LocalRunWizardResult>>([](SweepApp &app, QWidget *page) {
                       // The plan is only handed to the wizard as its starting values; this row
                       // does not start the command or take port 3000. The kind "command" goes
                       // with the text in `run`.
                       RunPlan plan;
                       plan.kind = QStringLiteral("command");
                       plan.run = QStringLiteral("npm start");
                       plan.port = 3000;
                       return showLocalRunWizard(page, QStringLiteral("Витрина"), plan, QStringLiteral("apps/web"),
                                                 QStringLiteral("web"), projectOf(QStringLiteral("p1")),
                                                 app.projectFolder(QStringLiteral("p1")), {});
                   }));
    out << overTab(
        QStringLiteral("process-console"), p1, ProjectTabId::Infra, {}, showing<bool>([](SweepApp &, QWidget *page) {
            // This is a function that starts the process, not a started process: the console calls
            // it when it is ready and passes the parent that is to own the child. Starting it here
            // instead could lose output written before the console listens.
            ProcessConsole::StartOp start = [](QObject *parent) {
                ProcessSpec spec;
                // A real process is started, so the machine needs a `sh`. It prints two lines and
                // ends by itself, which gives the console both some output and an end without any
                // build tools. The system's environment is passed on so that PATH is there.
                spec.program = QStringLiteral("sh");
                spec.arguments = {QStringLiteral("-c"), QStringLiteral("echo 'Собираю витрину'; echo готово")};
                spec.environment = QProcessEnvironment::systemEnvironment();
                return ChildProcess::start(spec, parent);
            };
            return ProcessConsole::show(page, QStringLiteral("Сборка витрины"), start,
                                        QStringLiteral("Откроется http://localhost:3000"));
        }));
    out << overTab(QStringLiteral("mockup-links"), p1, ProjectTabId::Mockups, {},
                   showing<void>([](SweepApp &, QWidget *page) {
                       // Only the id and the number of the version are filled in; the other fields
                       // keep their defaults. The project passed beside it tells the dialog whose
                       // mockup it is.
                       Mockup version;
                       version.id = QStringLiteral("m-1");
                       version.version = 1;
                       return MockupDialogs::links(page, projectOf(QStringLiteral("p1")), version);
                   }));
    // As "Журнал ходов v1" opens it.
    out << overTab(QStringLiteral("express-journal"), p1, ProjectTabId::Express, {}, [](SweepApp &, QWidget *page) {
        // The 1 is the version's number, the same one that the rest of the "Экспресс" rows use.
        // The row "express-journal-detail" makes the same dialog and then goes one step further,
        // into the plan of a turn.
        shownOver(new ExpressJournal(QStringLiteral("p1"), 1, page->window()));
    });
    out << overTab(
        QStringLiteral("express-changes"), p1, ProjectTabId::Express, {},
        showing<std::optional<QString>>([](SweepApp &, QWidget *page) { return showChangesDialog(page, 1, false); }));
    // As a clarification of the pending actions is decided, with the plan's
    // tasks it leaves out.
    out << overTab(QStringLiteral("express-clarification"), p1, ProjectTabId::Express, {},
                   showing<bool>([](SweepApp &, QWidget *page) {
                       // The change and the version are records made by hand, and the last
                       // argument lists two tasks by their titles. The view state is the one for
                       // p1, so the decision is asked in the context of the open project and not
                       // of an invented one.
                       return decideExpressChange(
                           page, ExpressBuildViewState::of(projectOf(QStringLiteral("p1"))),
                           ExpressChangeRecord::from(QJsonObject{
                               {"id", "c-2"}, {"text", "Доставка за два часа по всему городу"}, {"kind", "change"}}),
                           QJsonObject{{"version", 1}},
                           {QStringLiteral("Расчёт зоны доставки"), QStringLiteral("Слоты курьеров")});
                   }));

    // "Экспресс": the versions step's questions, by the calls of «Выложить в
    // dev» and «В основной процесс» (which the demo's account, kept to the
    // express flow, is never shown).
    out << overTab(QStringLiteral("deploy-dev"), p1, ProjectTabId::Express, {},
                   onFixedVersion([](ExpressVersionsStep *step) { return step->deploy(); }));
    // This row and the one above build a step of their own when they open, so neither depends on
    // the other having run. They differ only in the method called on the step.
    out << overTab(QStringLiteral("to-classic"), p1, ProjectTabId::Express, {},
                   onFixedVersion([](ExpressVersionsStep *step) { return step->toClassic(); }));
    // As «Посмотреть вывод» of the current turn opens it: the turn's tile made
    // on the tab's page for a last check that names its output file (the
    // demo's build records none), gone once the dialog shows.
    out << overTab(QStringLiteral("express-evidence"), p1, ProjectTabId::Express, {}, [](SweepApp &app, QWidget *page) {
        // The screen is needed for its view state, which the turn's tile takes by reference below.
        // Without the screen there is nothing to build the tile from, so the row stops here.
        auto *express = screenOf<ExpressScreen>(page);
        if (!express)
            return;
        // The status is filled by hand to describe a build in the middle of its third step. The
        // last check pairs the command with the path of its output; the path is the part that the
        // button pressed below is about.
        ExpressBuildStatus status;
        status.empty = false;
        status.state = QStringLiteral("building");
        status.current = QStringLiteral("3. Корзина и оформление заказа");
        status.lastCheck
            = ExpressBuildCheck{QStringLiteral("npm test -- cart"), QStringLiteral(".nolva/express/evidence/cart.txt")};
        QWidget *turn = ExpressTeam::currentTurn(*express->state(), status, page);
        // A child made under a page that is already visible stays hidden until it is shown, and
        // click() waits for a visible button. Without this line the click would wait out its time
        // and find nothing.
        turn->show();
        // The wait keeps the tile alive until its window is up, since the tile goes right after.
        // Deleting it straight after the click could cut off an opening that is still under way.
        // When the button is not found the wait is skipped and the tile is removed all the same.
        if (click(turn, QStringLiteral("express.turn.evidence")))
            app.shownWindow(QStringLiteral("express.evidence"));
        turn->deleteLater();
    });
    // As «Открыть план этого хода» of a delivered turn opens it, the
    // journal's page with that turn taken as the service sends it.
    {
        // overTab is used here for the name, the kind and the reach. Its action is empty, and
        // calling an empty std::function throws, so open has to be replaced before the row is
        // added to the list.
        SweepRow row = overTab(QStringLiteral("express-journal-detail"), p1, ProjectTabId::Express, {}, {});
        row.open = [](SweepApp &app) -> QWidget * {
            QWidget *page = app.selectTab(QStringLiteral("p1"), ProjectTabId::Express);
            if (!page)
                return nullptr;
            // The plan has to be on the service before its button is pressed at the end. The path
            // names version 1 and revision r-demo-1: the first matches the journal made below, the
            // second the turn's "revision". Change one and the request no longer meets this
            // answer. The plan has two steps ticked and the third open.
            app.service().answer(
                "GET", QStringLiteral("/api/projects/p1/express/versions/1/revisions/r-demo-1"), 200,
                QJsonObject{{"plan_sha", "5b0c7e2a3d414f8e9a6b1c2d3e4f5a6b7c8d9e0f"},
                            {"plan_md",
                             "# План\n\n## Версия 1\n\n1. [x] Каталог букетов\n2. [x] Карточка букета\n"
                             "3. [ ] Корзина и оформление заказа\n   проверка: npm test -- cart\n"}});
            // The cast gives null both when no window opened and when the window is something
            // other than the journal, so the one check below covers the two cases.
            auto *journal = qobject_cast<ExpressJournal *>(
                app.opened([&] { shownOver(new ExpressJournal(QStringLiteral("p1"), 1, page->window())); }));
            if (!journal)
                return nullptr;
            // The turn is a single record with its status nested inside, and its number is a
            // string, "3", not a JSON number. The report and the status both speak of the third
            // step, which is also the open one in the plan above.
            const QJsonObject turn{{"seq", "3"},
                                   {"created_at", "2026-12-30T10:00:00Z"},
                                   {"revision", "r-demo-1"},
                                   {"report_md", "Корзина готова: добавление, удаление, пересчёт суммы."},
                                   {"status",
                                    QJsonObject{{"current", "3. Корзина и оформление заказа"},
                                                {"state", "done"},
                                                {"input_sha", "07d1e2f4aa"},
                                                {"commit_sha", "51ab0c3e88"},
                                                {"checks", "npm test -- cart: 12 passed"}}}};
            // The page is put into the journal directly, in place of an answer from the service.
            // It holds one turn and an empty list of clarifications; both keys are given, as in a
            // full page.
            journal->appendPage(QJsonObject{{"items", QJsonArray{turn}}, {"clarifications", QJsonArray{}}});
            auto *turns = journal->findChild<QTreeView *>(QStringLiteral("express.journal.turns"));
            if (!turns)
                return nullptr;
            // Index (0, 0) is the first top-level row, and expanding it brings out the turn's
            // details. This comes before the click because click() finds visible buttons only, and
            // a button inside a closed row is not visible.
            turns->expand(turns->model()->index(0, 0));
            // This second opened() makes the plan's window the row's result. The journal stays
            // open under it, so the sweep's refresh and close work on the plan and not on the
            // journal.
            return app.opened([&] { click(journal, QStringLiteral("express.journal.plan")); });
        };
        out << row;
    }

    // "Файлы": the outcomes of runs. As «Получить код» asks before it takes
    // the head of a version in work.
    out << overTab(QStringLiteral("express-head-commit"), p1, files, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       return askHeadCommit(page, QStringLiteral("express"),
                                            QStringLiteral("9f2c41d7e0b3a5c6d8e9f0a1b2c3d4e5f6a7b8c9"));
                   }));
    // «Загрузить файлы» of two notes, the system's file picker answering
    // them: the service takes no text from either.
    out << overTab(QStringLiteral("upload-result"), p1, files, {}, [](SweepApp &app, QWidget *page) {
        // The picker's answer is set before the button is pressed, because the press is what asks
        // for it. In the other order the request would go to whatever handler was there before.
        pickTwoNotes(app);
        QWidget *type = clickOpen(page, QStringLiteral("files.upload"), QStringLiteral("dialog/upload-type"));
        // The question of the type is a step on the way, not the row's dialog. Waiting for the
        // result here keeps the action from returning while the upload still runs, so that the
        // window found afterwards is the result. A null `type` means that the first dialog did not
        // come, and nothing more is pressed.
        if (type && click(type, QStringLiteral("upload-type.confirm")))
            app.shownWindow(QStringLiteral("dialog/upload-result"));
    });
    // «Забрать код» of «Код из своего репозитория», as the import offer's
    // button runs it. Its «Понятно» goes on to reload the tab and synchronise
    // the folder: the row waits for that run and closes what it shows.
    {
        SweepRow row = overTab(QStringLiteral("repo-import-done"), p2, files, {}, [](SweepApp &app, QWidget *page) {
            auto *screen = screenOf<FilesScreen>(page);
            if (!screen)
                return;
            // The import is detached because it ends only after its dialog is answered, and the
            // lines below are what answer it. Waiting for it here would stop the row for good.
            detach(screen->importRepo(), screen, QStringLiteral("sweep: repository import"));
            QWidget *ask = app.shownWindow(QStringLiteral("dialog/repo-import"));
            // The field is looked up only if the dialog came up, so one null check below covers
            // both a missing dialog and a missing field.
            auto *url = ask ? ask->findChild<QLineEdit *>(QStringLiteral("repo-import.url")) : nullptr;
            if (!url)
                return;
            // The address is set before the button is pressed, and the button may stay disabled
            // until there is one: click() waits for it to be enabled. No clone is made by the row
            // itself; what happens with the address is up to the import.
            url->setText(QStringLiteral("https://github.com/flower-shop/storefront.git"));
            if (click(ask, QStringLiteral("repo-import.run")))
                app.shownWindow(QStringLiteral("dialog/repo-import-done"));
        });
        // The default close would send Escape and return at once, while the import goes on behind
        // it. That run would then spill into the next row, so this row has a close of its own.
        row.close = [](SweepApp &app, QWidget *shown) {
            auto *screen = screenOf<FilesScreen>(app.tabs()->projectPage(QStringLiteral("p2")));
            // The state is held by a QPointer because the page may be torn down while this
            // function waits. The pointer then turns null, and the wait below takes that as the
            // end.
            QPointer<FilesScreenState> state(screen ? screen->state() : nullptr);
            bool synced = false;
            QMetaObject::Connection watch;
            // The watch is set before Escape is sent, so a short run is not missed between two
            // looks at busy(). `synced` is only ever raised: once a change has been seen with
            // busy() true, it stays true.
            if (state)
                watch = QObject::connect(state, &FilesScreenState::changed, state, [&] { synced |= state->busy(); });
            if (shown && shown->isVisible())
                QTest::keyClick(shown, Qt::Key_Escape);
            app.waitFor(
                [&] {
                    // A dialog that the run brings up would hold it until answered, so each look
                    // at the condition rejects the dialogs open at that time. Windows that are not
                    // dialogs are left alone.
                    for (QWidget *w : app.openWindows())
                        if (auto *dialog = qobject_cast<QDialog *>(w))
                            dialog->reject();
                    // Being idle is not enough, because the state is idle before the run begins
                    // too. First busy() is false and `synced` is false, so the wait goes on; then
                    // busy() is true and `synced` becomes true; then busy() is false again and the
                    // wait ends. The limit of 30000 keeps a run that never starts from holding the
                    // sweep.
                    return !state || (synced && !state->busy());
                },
                30000);
            // The watching lambda refers to the local `synced`, so it must not outlive this
            // function: a later changed() would write to a variable that is gone. If there was no
            // state, the connection is empty and this call does nothing.
            QObject::disconnect(watch);
        };
        out << row;
    }
    // As the synchronisation asks when both sides changed the same files.
    out << overTab(QStringLiteral("sync-conflict"), p2, files, {},
                   [](SweepApp &, QWidget *page) { askConflict(page); });
    // Its fix picked, which git cannot apply in the sweep's folder (it never
    // received the platform's side).
    out << overTab(QStringLiteral("sync-conflict-result"), p2, files, {}, [](SweepApp &app, QWidget *page) {
        // askConflict() returns while its dialog is still coming, so the row waits for the dialog
        // by name, presses the fix "ours" and then waits for the result. If the dialog or the
        // button is missing, the steps after it are skipped.
        askConflict(page);
        if (QWidget *ask = app.shownWindow(QStringLiteral("dialog/sync-conflict"));
            ask && click(ask, QStringLiteral("sync-conflict.fix:ours")))
            app.shownWindow(QStringLiteral("dialog/sync-conflict-result"));
    });

    // The program's own dialog classes the rows open (checked where they open).
    const QHash<QString, QString> classes{
        {QStringLiteral("dialog/artifact-links"), QStringLiteral("ArtifactLinksDialog")},
        {QStringLiteral("dialog/code-docs"), QStringLiteral("CodeDocsWizard")},
        {QStringLiteral("dialog/component"), QStringLiteral("ComponentDialog")},
        {QStringLiteral("dialog/confirm"), QStringLiteral("ConfirmDialog")},
        {QStringLiteral("dialog/contradictions"), QStringLiteral("ContradictionsDialog")},
        {QStringLiteral("dialog/critic"), QStringLiteral("CriticDialog")},
        {QStringLiteral("dialog/design-brief"), QStringLiteral("DesignBriefDialog")},
        {QStringLiteral("dialog/design-links"), QStringLiteral("DesignLinksDialog")},
        {QStringLiteral("dialog/docs-fold"), QStringLiteral("DocsFoldDialog")},
        {QStringLiteral("dialog/document-editor"), QStringLiteral("DocumentEditor")},
        {QStringLiteral("dialog/exit"), QStringLiteral("ExitDialog")},
        {QStringLiteral("dialog/import"), QStringLiteral("ImportWizard")},
        {QStringLiteral("dialog/interview-answer"), QStringLiteral("InterviewAnswerDialog")},
        {QStringLiteral("dialog/materials"), QStringLiteral("MaterialsWizard")},
        {QStringLiteral("dialog/member-remove"), QStringLiteral("AdminDialog")},
        {QStringLiteral("dialog/new-project"), QStringLiteral("NewProjectDialog")},
        {QStringLiteral("dialog/stage-info"), QStringLiteral("StageGateDialog")},
        {QStringLiteral("dialog/task"), QStringLiteral("TaskDialog")},
        {QStringLiteral("dialog/workplace"), QStringLiteral("WorkplaceDialog")},
        {QStringLiteral("dialog/mockup-links"), QStringLiteral("MockupLinksDialog")},
        {QStringLiteral("dialog/process-console"), QStringLiteral("ProcessConsole")},
        {QStringLiteral("dialog/prototype-history"), QStringLiteral("MockupHistoryDialog")},
        {QStringLiteral("dialog/document-viewer"), QStringLiteral("DocumentViewer")},
        {QStringLiteral("dialog/contradiction-text"), QStringLiteral("ContradictionTextPrompt")},
        {QStringLiteral("dialog/repo-push"), QStringLiteral("RepoChangeDialog")},
        {QStringLiteral("dialog/merge-request"), QStringLiteral("MergeRequestDialog")},
        {QStringLiteral("dialog/wizard-change"), QStringLiteral("ChangeDialog")},
        {QStringLiteral("dialog/agent-questions"), QStringLiteral("AgentQuestionsDialog")},
        {QStringLiteral("dialog/ask-customer"), QStringLiteral("AskCustomerDialog")},
        {QStringLiteral("dialog/agent-form"), QStringLiteral("QuestionsForm")},
        {QStringLiteral("dialog/meetings"), QStringLiteral("MeetingsDialog")},
        {QStringLiteral("dialog/recording"), QStringLiteral("RecordingPlayerDialog")},
        {QStringLiteral("dialog/developer-skills"), QStringLiteral("SkillsDialog")},
        {QStringLiteral("dialog/component-editor"), QStringLiteral("ComponentEditor")},
        {QStringLiteral("dialog/component-log"), QStringLiteral("ComponentLog")},
        {QStringLiteral("dialog/job-console"), QStringLiteral("JobConsole")},
        {QStringLiteral("dialog/local-run"), QStringLiteral("LocalRunWizard")},
        {QStringLiteral("dialog/express-journal"), QStringLiteral("ExpressJournal")},
        {QStringLiteral("dialog/express-changes"), QStringLiteral("ExpressChangesDialog")},
        {QStringLiteral("dialog/express-clarification"), QStringLiteral("ExpressClarificationDialog")},
    };
    // The key is the full name with "dialog/", which overTab and overList put in front.
    // "dialog/exit" gives "ExitDialog", while "dialog/sync-error" has no entry and gives "", the
    // mark for a plain QDialog. An entry whose row does not exist has no effect, so renaming a row
    // means renaming its key too. The loop comes last so that it reaches all the rows added above.
    for (SweepRow &row : out)
        row.dialogClass = classes.value(row.name);
    return out;
}

} // namespace SweepRows
