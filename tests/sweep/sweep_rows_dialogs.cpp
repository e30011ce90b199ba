// The dialogs of the sweep registry: each opened over the screen a user
// opens it from, by its button where there is one, else by the call that
// button makes.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "core/open_projects.h"
#include "core/ports.h"
#include "services/git_sync/docs_fold.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/components/component_dialog.h"
#include "ui/designs/design_brief_dialog.h"
#include "ui/designs/design_links_dialog.h"
#include "ui/dev_skills/developer_skills_dialog.h"
#include "ui/files/doc_list.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/import_wizard.h"
#include "ui/files/repo_import_dialog.h"
#include "ui/git_access/git_access_dialogs.h"
#include "ui/interviews/interview_answer_dialog.h"
#include "ui/journal/date_range_dialog.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/files_views.h"
#include "ui/ports/reviews_views.h"
#include "ui/project/project_screen.h"
#include "ui/project/workplace_dialog.h"
#include "ui/promo/promo_screen.h"
#include "ui/root/exit_dialog.h"
#include "ui/root/root_window.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include "ui/standups/meeting_dialog.h"
#include "ui/standups/standup_dialogs.h"
#include "ui/tasks/task_dialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

namespace SweepRows {

namespace {

Project projectOf(const QString &id)
{
    return OpenProjects::instance()->find(id).value_or(Project{});
}

// A file of the project's folder with a little Markdown.
QString folderFile(SweepApp &app, const QString &project, const QString &name)
{
    const QString path = QDir(app.projectFolder(project)).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("# Заметки со встречи\n\nДоставка за два часа, оплата картой.\n");
    return path;
}

// A dialog opened over a tab: the tab is shown and loaded first, then
// `action` opens the dialog over the tab's page.
SweepRow overTab(const QString &name, const QString &project, ProjectTabId tab, const QString &section,
                 std::function<void(SweepApp &, QWidget *page)> action)
{
    SweepRow row;
    row.name = QStringLiteral("dialog/") + name;
    row.kind = SweepKind::Dialog;
    row.reach = [project, tab, section](SweepApp &app) {
        app.selectTab(project, tab, section);
        app.settle();
    };
    row.open = [project, tab, section, action](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(project, tab, section);
        if (!page)
            return nullptr;
        if (tab == ProjectTabId::Mockups)
            click(page, QStringLiteral("mockups.mode.prototype"));
        return app.opened([&] { action(app, page); });
    };
    return row;
}

// A dialog opened over the projects list.
SweepRow overList(const QString &name, std::function<void(SweepApp &, QWidget *list)> action)
{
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
    return [button](SweepApp &, QWidget *page) { click(page, button); };
}

template<typename T>
std::function<void(SweepApp &, QWidget *)> showing(std::function<QCoro::Task<T>(SweepApp &, QWidget *)> show)
{
    return [show](SweepApp &app, QWidget *page) { detach(show(app, page), page, QStringLiteral("sweep: dialog")); };
}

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

} // namespace

QList<SweepRow> dialogs()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");
    const QString p2 = QStringLiteral("p2");
    const ProjectTabId files = ProjectTabId::Files;

    // "Файлы": the documents, their windows and the folder's dialogs.
    out << overTab(QStringLiteral("document"), p2, files, {}, [](SweepApp &, QWidget *page) {
        auto *list = page->findChild<DocList *>(QStringLiteral("files.docs"));
        if (!list)
            return;
        const QRect row = list->areaRect(QStringLiteral("d-srs"), DocArea::body);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    });
    out << overTab(QStringLiteral("contradictions"), p2, files, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       return Ports::get<DocumentsViews>()->showContradictions(page, srs(QStringLiteral("p2")));
                   }));
    out << overTab(QStringLiteral("document-editor"), p2, files, {},
                   showing<std::optional<QJsonObject>>([](SweepApp &, QWidget *page) {
                       return Ports::get<DocumentsViews>()->showDocumentEditor(
                           page, QStringLiteral("p2"),
                           QJsonObject{{"id", "d-srs"}, {"title", "ТЗ"}, {"type", "client_tz"}, {"version", 2}});
                   }));
    out << overTab(QStringLiteral("materials"), p2, files, {}, clicking(QStringLiteral("files.materials")));
    out << overTab(QStringLiteral("code-docs"), p2, files, {},
                   showing<std::optional<QString>>([](SweepApp &app, QWidget *page) {
                       return Ports::get<CodeDocsViews>()->showCodeDocsWizard(page, QStringLiteral("p2"),
                                                                              app.projectFolder(QStringLiteral("p2")));
                   }));
    out << overTab(QStringLiteral("docs-fold"), p2, files, {},
                   showing<std::optional<DocsChoice>>([](SweepApp &, QWidget *page) {
                       DocsDuplicate both;
                       both.path = QStringLiteral("docs/brief.md");
                       both.docsEntry.path = QStringLiteral("docs/brief.md");
                       both.otherEntry.path = QStringLiteral("Docs/brief.md");
                       return Ports::get<MaterialsViews>()->showDocsFoldDialog(page, {both});
                   }));
    out << overTab(QStringLiteral("import"), p2, files, {}, showing<QSet<QString>>([](SweepApp &app, QWidget *page) {
                       return ImportWizards::show(page, QStringLiteral("p2"),
                                                  {folderFile(app, QStringLiteral("p2"), QStringLiteral("notes.md"))});
                   }));
    out << overTab(QStringLiteral("doc-upload"), p2, files, {},
                   showing<std::optional<QString>>([](SweepApp &app, QWidget *page) {
                       DocumentUpload upload;
                       upload.projectId = QStringLiteral("p2");
                       upload.type = QStringLiteral("upload");
                       upload.path = folderFile(app, QStringLiteral("p2"), QStringLiteral("notes.md"));
                       return Ports::get<FilesViews>()->uploadWithReview(page, upload);
                   }));
    out << overTab(QStringLiteral("file-preview"), p2, files, {}, showing<void>([](SweepApp &app, QWidget *page) {
                       return Ports::get<FilesViews>()->showFilePreview(
                           page, QStringLiteral("notes.md"),
                           folderFile(app, QStringLiteral("p2"), QStringLiteral("notes.md")));
                   }));
    out << overTab(QStringLiteral("repo-import"), p2, files, {},
                   showing<std::optional<QJsonObject>>(
                       [](SweepApp &, QWidget *page) { return RepoImportDialogs::show(page, QStringLiteral("p2")); }));
    out << overTab(QStringLiteral("sync-error"), p2, files, {}, clicking(QStringLiteral("files.sync")));
    out << overTab(QStringLiteral("doc-generate"), p2, files, {}, clicking(QStringLiteral("files.generate")));
    out << overTab(QStringLiteral("git-access"), p2, files, {}, showing<bool>([](SweepApp &, QWidget *page) {
                       return GitAccessDialogs::showGitAccessDialog(page,
                                                                    QStringLiteral("https://git.example.com/stock.git"),
                                                                    QStringLiteral("Нет доступа к репозиторию"));
                   }));

    // The wizard's tabs.
    out << overTab(QStringLiteral("task"), p2, ProjectTabId::Tasks, {}, showing<void>([](SweepApp &, QWidget *page) {
                       return showTaskDialog(page, QStringLiteral("p2"), QStringLiteral("T5"));
                   }));
    out << overTab(QStringLiteral("estimate-confirm"), p2, ProjectTabId::Estimate, {},
                   clicking(QStringLiteral("estimate.approve")));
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
                  click(app.project(QStringLiteral("p2")), QStringLiteral("project.stage-info"));
              });
        out << stage;
    }
    // As the wizard's «Рабочее место» opens it (the coding banner's button
    // shows only once this machine's checks found something missing).
    out << overTab(QStringLiteral("workplace"), p2, ProjectTabId::Wizard, {}, [](SweepApp &app, QWidget *page) {
        auto *dialog = new WorkplaceDialog(projectOf(QStringLiteral("p2")), app.projectFolder(QStringLiteral("p2")),
                                           std::nullopt, {}, page->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    out << overTab(QStringLiteral("interview-answer"), p1, ProjectTabId::Interview, {},
                   clicking(QStringLiteral("interview.answer-by-hand")));
    out << overTab(QStringLiteral("conference-new"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   clicking(QStringLiteral("conference.create")));
    out << overTab(QStringLiteral("video"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   clicking(QStringLiteral("conference.videos")));

    // "Прототип и дизайн".
    out << overTab(QStringLiteral("prototype-links"), p1, ProjectTabId::Mockups, {},
                   clicking(QStringLiteral("prototype.share")));
    out << overTab(QStringLiteral("prototype-history"), p1, ProjectTabId::Mockups, {},
                   clicking(QStringLiteral("prototype.history")));
    out << overTab(
        QStringLiteral("design-links"), p1, ProjectTabId::Mockups, {}, showing<void>([](SweepApp &, QWidget *page) {
            return showDesignLinks(page, QStringLiteral("p1"),
                                   QJsonObject{{"id", "d-a1"}, {"variant", "A"}, {"version", 1}, {"status", "chosen"}});
        }));
    out << overTab(QStringLiteral("design-brief"), p1, ProjectTabId::Mockups, {},
                   showing<bool>([](SweepApp &, QWidget *page) {
                       return showDesignBrief(page, QStringLiteral("c-shop"), QStringLiteral("Витрина"), {},
                                              projectOf(QStringLiteral("p1")));
                   }));

    // "Инфраструктура", "Артефакты", "Журнал", "Управление".
    out << overTab(
        QStringLiteral("component"), p1, ProjectTabId::Infra, {},
        showing<std::optional<QJsonObject>>([](SweepApp &, QWidget *page) {
            return ComponentDialog::edit(page, QJsonObject{{"name", "Витрина"}, {"kind", "web"}, {"path", "apps/web"}});
        }));
    out << overTab(QStringLiteral("artifact-links"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.file.share")));
    out << overTab(QStringLiteral("version-doc"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.doc")));
    out << overTab(QStringLiteral("version-new"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.version.new")));
    // Its button waits for the promo tools this machine may lack; the dialog is the one it opens.
    out << overTab(QStringLiteral("promo-brief"), p1, ProjectTabId::Promo, {}, [](SweepApp &, QWidget *page) {
        auto *dialog = new PromoBriefDialog(QStringLiteral("pdf"), QStringLiteral("v1"), page->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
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
        detach(StandupDialogs::pickDay(list, QDate(2026, 12, 31)), list, QStringLiteral("sweep: day"));
    });
    out << overList(QStringLiteral("time-picker"), [](SweepApp &, QWidget *list) {
        detach(StandupDialogs::pickTime(list, QTime(10, 0)), list, QStringLiteral("sweep: time"));
    });
    out << overList(QStringLiteral("exit"), [](SweepApp &app, QWidget *) {
        detach(ExitDialog::ask(app.root(),
                               {QStringLiteral("Агент пишет код в «Учёт склада»"),
                                QStringLiteral("Синхронизация папки «Магазин цветов»")}),
               app.root(), QStringLiteral("sweep: exit"));
    });
    {
        SweepRow row = overList(QStringLiteral("tab-close"), [](SweepApp &app, QWidget *) {
            app.project(QStringLiteral("p1"));
            app.tabs()->askClose(QStringLiteral("p1"));
        });
        out << row;
    }
    return out;
}

} // namespace SweepRows
