// The questions of "Файлы", of "Управление", the coding screen's and the
// reviews' confirmations and the contradictions' text prompts: each opened
// over the screen a user opens it from, by the call that screen's button
// makes.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "models/doc_change.h"
#include "services/git_sync/git_errors.h"
#include "services/project_admin/project_admin_state.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/critic/critic_card.h"
#include "ui/documents/contradictions_dialog.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/files_screen.h"
#include "ui/git_access/git_access_dialogs.h"
#include "ui/project_admin/admin_dialogs.h"

#include <QDir>
#include <QJsonObject>

namespace SweepRows {

namespace {

// Project p1 hosts the chats, "Управление" and switch-origin rows; p2 hosts the other files rows,
// the contradiction prompt and the reviews' rows. The anonymous namespace keeps both constants
// local to this source file, so an equal p1 in a sibling file does not clash at link time.
const QString p1 = QStringLiteral("p1");
const QString p2 = QStringLiteral("p2");

// Lets a plain, non-coroutine callback start a dialog's coroutine. T is deduced from the task, and
// since this returns void, whatever the dialog answers never reaches the row.
template<typename T>
void run(QCoro::Task<T> task, QObject *owner)
{
    // A QCoro task can be moved but not copied, hence the move. The label is the same for every
    // row started here, so on its own it does not tell which dialog it belongs to.
    detach(std::move(task), owner, QStringLiteral("sweep: dialog"));
}

// A call of the files screen, as its button makes it.
SweepRow filesRow(const QString &name, std::function<void(SweepApp &, FilesScreen *)> call)
{
    // The callback is captured by copy because the parameter is gone once this function returns,
    // while the row may be opened much later.
    return overTab(name, p2, ProjectTabId::Files, {}, [call](SweepApp &app, QWidget *page) {
        // When the page holds no files screen the callback is skipped, so the row opens nothing
        // instead of calling through a null pointer.
        if (auto *screen = screenOf<FilesScreen>(page))
            call(app, screen);
    });
}

// A question of the files tab, asked as its opener asks it.
SweepRow filesQuestion(FilesQuestion q)
{
    // The row takes its name from the question's id, so the two cannot drift apart: the question
    // "sync-folder" gives the row "sync-folder".
    const QString name = q.id;
    // The whole question is captured by value, because the callers build it in a short block and
    // it is destroyed before the row is opened.
    return overTab(name, p2, ProjectTabId::Files, {}, [q](SweepApp &, QWidget *page) { run(askFiles(page, q), page); });
}

// A text prompt of the contradictions dialog.
SweepRow prompt(const QString &name, const QString &project, ProjectTabId tab, const QString &section,
                std::function<void(SweepApp &, QWidget *)> ask)
{
    // Unlike confirmRow, the name is passed apart from the prompt's own spec, which is built
    // inside the callback; a caller has to write the same name in both places.
    SweepRow row = overTab(name, project, tab, section, std::move(ask));
    // The class is given as text, which the compiler does not tie to the type: renaming the class
    // leaves this string behind unless it is changed too.
    row.dialogClass = QStringLiteral("ContradictionTextPrompt");
    return row;
}

// A yes-or-no question of a screen, as its button asks it.
SweepRow confirmRow(const QString &project, ProjectTabId tab, const QString &section, ConfirmDialog::Spec spec)
{
    // One spec supplies both the row's name and the dialog's. It is then copied into the callback,
    // so a caller may let its own spec go out of scope straight after the call.
    const QString name = spec.name;
    SweepRow row = overTab(name, project, tab, section,
                           [spec](SweepApp &, QWidget *page) { run(ConfirmDialog::ask(page, spec), page); });
    // Set here for every row that goes through this helper. A row that reaches the same dialog by
    // another function, such as critic-full-review, has to set it itself.
    row.dialogClass = QStringLiteral("ConfirmDialog");
    return row;
}

// A question of "Управление", asked as its button asks it.
SweepRow adminRow(const QString &name, std::function<void(QWidget *)> ask)
{
    // The questions of this tab need only the page as parent, so the app argument is dropped here
    // and the callbacks take a single widget. Every row made this way is marked as an AdminDialog.
    SweepRow row = overTab(name, p1, ProjectTabId::Admin, {}, [ask](SweepApp &, QWidget *page) { ask(page); });
    row.dialogClass = QStringLiteral("AdminDialog");
    return row;
}

// An uploaded document that is still a draft, in the JSON form FileDoc::fromJson reads. Each call
// builds a new object, so one row may change a key without affecting another.
QJsonObject draft()
{
    return QJsonObject{{"id", "d-notes"},
                       {"title", "Заметки со встречи с заказчиком о доставке и оплате"},
                       {"type", "upload"},
                       {"status", "draft"},
                       {"file_name", "notes.md"}};
}

} // namespace

// Only builds the rows, in the order they are appended. No app is at hand here, so no dialog can
// open yet: each callback gets its app and page when its row is opened. Anything a callback needs
// from this function must therefore be captured by value.
QList<SweepRow> namedDialogsG()
{
    QList<SweepRow> out;

    // "Файлы": the documents' questions and the folder's.
    out << filesRow(QStringLiteral("doc-action-confirm"), [](SweepApp &, FilesScreen *s) {
        QJsonObject doc = draft();
        // Inserting an existing key replaces its value, so "draft" becomes "pending_review" before
        // the document is parsed. The action asked for next is then "approved", applied to a
        // document awaiting review.
        doc.insert(QStringLiteral("status"), QStringLiteral("pending_review"));
        run(s->applyDocAction(FileDoc::fromJson(doc), QStringLiteral("approved")), s);
    });
    // The draft is used unchanged here, since its "draft" status is what makes the file an
    // unapproved one.
    out << filesRow(QStringLiteral("file-unapproved"),
                    [](SweepApp &, FilesScreen *s) { run(s->download(FileDoc::fromJson(draft())), s); });
    out << filesRow(QStringLiteral("doc-changes"), [](SweepApp &, FilesScreen *s) {
        DocChange change;
        change.path = QStringLiteral("docs/srs.md");
        change.title = QStringLiteral("ТЗ");
        change.documentId = QStringLiteral("d-srs");
        // The versions are held twice, as text and as numbers, and both pairs have to describe the
        // same step: "1" to "2" here, and 1 to 2 just below.
        change.oldVersion = QStringLiteral("1");
        change.newVersion = QStringLiteral("2");
        change.fromVersion = 1;
        change.toVersion = 2;
        run(s->showChanges(change), s);
    });
    // The one files row that uses the app: it turns three bare names into paths in the folder of
    // p2, and the upload question is asked about all three at once.
    out << filesRow(QStringLiteral("new-files"), [](SweepApp &app, FilesScreen *s) {
        QStringList paths;
        for (const char *name : {"notes.md", "brief.md", "prices.md"})
            paths << folderFile(app, p2, QString::fromLatin1(name));
        run(s->confirmUpload(paths), s);
    });
    {
        // Each question lives in its own block and starts from a new object, so a field set for
        // one, such as the width or the "Позже" button, cannot leak into the next. Fields left out
        // keep the defaults of FilesQuestion; this question gives no text for its "no" button.
        FilesQuestion q;
        q.id = QStringLiteral("sync-folder");
        q.title = QStringLiteral("Папка проекта на этом компьютере");
        q.text = QStringLiteral(
            "Выберите папку, где будет храниться копия проекта. Туда приедет репозиторий проекта с утверждёнными "
            "документами (docs/), а новые файлы из папки будут подниматься на платформу. Если в папке уже есть код, он "
            "уйдёт в репозиторий проекта в Nolva; файлы, совпавшие по имени с файлами репозитория, отложим рядом "
            "(.local) — в папке ничего не удаляется. Папку, подключённую к другому репозиторию, без вашего разрешения "
            "не переключим.");
        q.yes = QStringLiteral("Выбрать папку");
        q.yesTap = QStringLiteral("sync-folder.pick");
        out << filesQuestion(q);
    }
    {
        FilesQuestion q;
        q.id = QStringLiteral("code-docs-offer");
        q.title = QStringLiteral("В папке — код проекта");
        q.text = QStringLiteral("Документов в проекте пока нет. Агент на этом компьютере может прочитать код и "
                                "восстановить BRD, ФТ, СРС, экраны для прототипа и вопросы заказчику — читает копию, "
                                "папка не меняется, а записывается только то, что вы отметите.");
        q.no = QStringLiteral("Позже");
        q.yes = QStringLiteral("Документы из кода");
        q.yesTap = QStringLiteral("code-docs-offer.confirm");
        out << filesQuestion(q);
    }
    {
        FilesQuestion q;
        q.id = QStringLiteral("materials-offer");
        // The count fills the placeholder, so the title reads "Разобрать загруженное (3)?".
        q.title = QStringLiteral("Разобрать загруженное (%1)?").arg(3);
        q.text = QStringLiteral("Разбор прочтёт каждый файл один раз: что в нём о проекте (выжимка с источниками), не "
                                "устарел ли, что внести в BRD и ФТ — пунктами на ваше решение. Исходники уйдут в "
                                "архив, а модель будет читать выжимки, а не файлы целиком.");
        q.no = QStringLiteral("Позже");
        q.yes = QStringLiteral("Разобрать сейчас");
        q.yesTap = QStringLiteral("materials-offer.confirm");
        out << filesQuestion(q);
    }
    {
        FilesQuestion q;
        q.id = QStringLiteral("file-may-run");
        // The file name replaces the placeholder inside the quotes. It is one long hyphenated
        // name, which the dialog has to fit into the width of 420 set below.
        q.title = QStringLiteral("Открыть «%1»?").arg(QStringLiteral("установка-зависимостей-для-витрины.sh"));
        q.text
            = QStringLiteral("Файл может запуститься как программа. Откройте его, только если знаете, что он делает.");
        q.yes = QStringLiteral("Открыть");
        q.width = 420;
        out << filesQuestion(q);
    }
    // Built with overTab directly because filesQuestion is fixed to p2 and takes a FilesQuestion,
    // while this dialog needs p1, two repository addresses and the project's folder. The folder is
    // looked up through the app when the row is opened. Both addresses are strings, so swapping
    // them would still compile.
    out << overTab(QStringLiteral("switch-origin"), p1, ProjectTabId::Files, {}, [](SweepApp &app, QWidget *page) {
        run(GitAccessDialogs::confirmSwitchOrigin(
                page,
                GitForeignOrigin(QStringLiteral("https://github.com/flower-shop/storefront-legacy.git"),
                                 QStringLiteral("https://git.nolva.example/p1/storefront.git")),
                app.projectFolder(p1)),
            page);
    });

    // The contradictions' text prompt: the document kept.
    out << prompt(QStringLiteral("contradiction-accept"), p2, ProjectTabId::Files, {}, [](SweepApp &, QWidget *page) {
        ContradictionTextPrompt::Spec spec;
        spec.name = QStringLiteral("contradiction-accept");
        spec.title = QStringLiteral("Документ прав — закрыть противоречие");
        spec.label = QStringLiteral("Почему (необязательно) — это увидит команда");
        spec.confirm = QStringLiteral("Закрыть противоречие");
        // Goes together with the label above, which tells the user that the reason is optional.
        // Change one and the other has to follow.
        spec.allowEmpty = true;
        spec.presets = {QStringLiteral("Заказчик уточнил устно — документ верен"),
                        QStringLiteral("Ответ заказчика учтён в другом разделе документа"),
                        QStringLiteral("Решение команды: так правильнее, заказчику объясним"),
                        QStringLiteral("Противоречия нет — аудит ошибся")};
        run(ContradictionTextPrompt::ask(page, spec), page);
    });

    // The coding screen's questions.
    {
        // This question is all in its title, so the spec carries no body text.
        ConfirmDialog::Spec spec;
        spec.name = QStringLiteral("chat-delete");
        spec.title = QStringLiteral("Удалить чат «Корзина: оплата картой при получении и списание остатка»?");
        spec.confirm = QStringLiteral("Удалить");
        spec.confirmId = QStringLiteral("chat-delete.confirm");
        out << confirmRow(p1, ProjectTabId::Chats, ProjectTabs::chatsAi(), spec);
    }
    {
        ConfirmDialog::Spec spec;
        spec.name = QStringLiteral("auto-start");
        spec.title = QStringLiteral("Непрерывная разработка");
        spec.text = QStringLiteral(
            "Агент пройдёт эпики по порядку сам: сделает задачи эпика, второй агент проверит их ревью, замечания уйдут "
            "на доработку — и дальше следующий эпик. Когда все эпики приняты, полная сверка покажет, что "
            "запланировано и что сделано; эпики на пробелы войдут в план, и начнётся следующий круг.");
        spec.note = QStringLiteral("Остановится сама, если работа ждёт ответа человека или агент упёрся, — приложение "
                                   "скажет об этом уведомлением. Остановить можно в любой момент.");
        spec.confirm = QStringLiteral("Начать");
        spec.confirmId = QStringLiteral("auto-start.confirm");
        spec.width = 500;
        // Of the confirmations built from a spec here, only this one has a check box. Its title,
        // subtitle and id belong together, and the box is set as checked, so the dialog is swept
        // with the permission switched on.
        spec.checkTitle = QStringLiteral("Разрешать агенту всё без вопросов");
        spec.checkSubtitle = QStringLiteral("Иначе работа будет вставать на каждом запросе разрешения");
        spec.checkId = QStringLiteral("auto-start.allow-all");
        spec.checked = true;
        out << confirmRow(p1, ProjectTabId::Chats, ProjectTabs::chatsAi(), spec);
    }
    {
        ConfirmDialog::Spec spec;
        spec.name = QStringLiteral("skip-coding");
        spec.title = QStringLiteral("Пропустить «Кодинг»?");
        spec.text = QStringLiteral("Код уже в репозитории проекта, документы собраны. Проект перейдёт на этап "
                                   "«Проверка» — подготовка, смета и «Кодинг» пропускаются; заведутся команда и "
                                   "окружения dev и prod, дальше — сборка и выкладка на «Инфраструктуре». Первая "
                                   "версия выпускается из принесённого кода как есть. Решение запишется в журнал "
                                   "проекта.");
        spec.confirm = QStringLiteral("К выкладке");
        spec.confirmId = QStringLiteral("skip-coding.confirm");
        spec.width = 500;
        out << confirmRow(p1, ProjectTabId::Chats, ProjectTabs::chatsAi(), spec);
    }

    // The reviews': a full review again, the rounds of edits used up, a
    // document's own confirmation.
    {
        // The spec of this confirmation is made inside confirmCriticFullReview, so there is none
        // to hand to confirmRow; the row is put together by hand and its dialog class is set
        // separately.
        SweepRow row = overTab(QStringLiteral("critic-full-review"), p2, ProjectTabId::Wizard, {},
                               [](SweepApp &, QWidget *page) {
                                   run(confirmCriticFullReview(page, QStringLiteral("ТЗ «Учёт склада»")), page);
                               });
        row.dialogClass = QStringLiteral("ConfirmDialog");
        out << row;
    }
    {
        ConfirmDialog::Spec spec;
        spec.name = QStringLiteral("critic-limit");
        spec.title = QStringLiteral("Раунды правок исчерпаны");
        spec.text = QStringLiteral("Раунды правок с ИИ исчерпаны: три из трёх.\n\nОбычно дальше полезнее править "
                                   "вручную или уточнить у заказчика. Продолжить и запросить у ИИ ещё одну правку?");
        spec.confirm = QStringLiteral("Продолжить");
        spec.confirmId = QStringLiteral("critic-limit.confirm");
        // Comes to 508. The document-confirm question adds the same 48 to 440 and gets 488.
        spec.width = 460 + 48;
        out << confirmRow(p2, ProjectTabId::Wizard, {}, spec);
    }
    {
        ConfirmDialog::Spec spec;
        spec.name = QStringLiteral("document-confirm");
        spec.title = QStringLiteral("Отправить документ на утверждение?");
        spec.text = QStringLiteral("«ТЗ» уйдёт заказчику на утверждение; пока он смотрит, правки не вносятся.");
        spec.confirm = QStringLiteral("Отправить");
        // The id ends in ".ok", where the other confirmations built here end in ".confirm", so it
        // cannot be worked out from the dialog's name.
        spec.confirmId = QStringLiteral("document-confirm.ok");
        spec.width = 440 + 48;
        out << confirmRow(p2, ProjectTabId::Files, {}, spec);
    }

    // "Управление": a member's role, the invitation and its link, the
    // stage gates off, the documents reset and its outcome, the project's
    // deletion and what it left behind.
    out << adminRow(QStringLiteral("member-role"), [](QWidget *page) {
        AdminMember member;
        member.id = QStringLiteral("u-anna");
        member.fullName = QStringLiteral("Анна Петрова-Водкина");
        member.email = QStringLiteral("anna.petrova@flower-shop.example");
        // The function and the permission are short codes, not the words a user reads, so they
        // must stay values that the dialog knows.
        member.func = QStringLiteral("ba");
        member.permission = QStringLiteral("edit");
        run(AdminDialogs::editMember(page, member), page);
    });
    out << adminRow(QStringLiteral("member-invite"), [](QWidget *page) {
        // Each person is given as address first, then name. The next list holds function codes of
        // the same kind as "ba" in the member-role row.
        run(AdminDialogs::invite(
                page,
                {WorkgroupPerson{QStringLiteral("ivan@flower-shop.example"), QStringLiteral("Иван Соколов")},
                 WorkgroupPerson{QStringLiteral("olga@flower-shop.example"), QStringLiteral("Ольга Ким")}},
                {QStringLiteral("ba"), QStringLiteral("developer"), QStringLiteral("client")}, true),
            page);
    });
    out << adminRow(QStringLiteral("invite-link"), [](QWidget *page) {
        run(AdminDialogs::showLink(page, QStringLiteral("ivan@flower-shop.example"),
                                   QStringLiteral("https://nolva.example/invite/7f3c9a2e4b1d4c8f9e0a1b2c3d4e5f60")),
            page);
    });
    out << adminRow(QStringLiteral("gates-off"), [](QWidget *page) { run(AdminDialogs::confirmGatesOff(page), page); });
    out << adminRow(QStringLiteral("docs-reset"), [](QWidget *page) {
        // The preview keeps names for documents and components but plain counts for the rest. A
        // component that stays goes into componentsKept, not into components: two are listed for
        // removal here and "База заказов" is kept.
        ResetPreview preview;
        preview.documents = {QStringLiteral("BRD"), QStringLiteral("ФТ"), QStringLiteral("ТЗ")};
        preview.components = {QStringLiteral("Витрина"), QStringLiteral("Корзина")};
        preview.componentsKept = {QStringLiteral("База заказов")};
        preview.mockups = 3;
        preview.designs = 2;
        preview.briefs = 1;
        preview.questions = 12;
        // The short name comes before the title here, while confirmDestroy takes the title first.
        // Both are strings, so the compiler will not notice a swap.
        run(AdminDialogs::confirmReset(page, preview, QStringLiteral("flower-shop"), QStringLiteral("Магазин цветов")),
            page);
    });
    out << adminRow(QStringLiteral("docs-reset-done"), [](QWidget *page) {
        // The outcome holds its counts as text, unlike the numbers of the preview. They agree with
        // the docs-reset row: 3 documents, 2 components, 3 mockups and 2 designs. Keep the two
        // rows in step when changing either.
        ResetResult result;
        result.documents = QStringLiteral("3");
        result.components = QStringLiteral("2");
        result.mockups = QStringLiteral("3");
        result.designs = QStringLiteral("2");
        run(AdminDialogs::resetDone(page, result, false), page);
    });
    out << adminRow(QStringLiteral("project-destroy"), [](QWidget *page) {
        // Title first, then the short name: the reverse of the order confirmReset takes.
        run(AdminDialogs::confirmDestroy(page, QStringLiteral("Магазин цветов"), QStringLiteral("flower-shop")), page);
    });
    out << adminRow(QStringLiteral("project-destroy-warnings"), [](QWidget *page) {
        // Shows the warnings straight away with made-up lines. Nothing is deleted to get here, so
        // the row does not depend on project-destroy having been opened or answered.
        run(AdminDialogs::showWarnings(
                page,
                {QStringLiteral("Репозиторий на git.nolva.example не удалён: нет прав администратора группы"),
                 QStringLiteral("Окружение prod остановлено, но его диск хранится ещё 7 дней")}),
            page);
    });

    return out;
}

} // namespace SweepRows
