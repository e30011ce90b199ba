// The screens and dialogs in the states a failure leaves and with the
// longest texts the service may send: the stand-in fails a folder's
// synchronisation and answers the wizard and the epic flow with long names,
// and the job editor shows its refusal. Each row leaves the demo's state as
// it found it when it closes.
#include "sweep/sweep_app.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "services/coding/coding_service.h"
#include "services/git_sync/auto_sync.h"
#include "support/git_fixture.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project/project_screen.h"
#include "ui/root/root_window.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace SweepRows {

namespace {

using Rewrite = std::function<void(QJsonObject &)>;

// The stand-in's answers to GET `path` rewritten by `rewrite` from now on
// (until the next filter or the row's recovery).
void rewriting(SweepApp &app, const QString &path, Rewrite rewrite)
{
    // The filter keeps its own copies of the path and the rewrite, since it runs on later
    // requests, long after this call has returned.
    app.service().setAnswerFilter([path, rewrite](const RecordedRequest &request, StandInAnswer &answer) {
        // The path must match exactly. Other methods, other paths and answers that are not 200 go
        // through untouched, so an error is not dressed up as data.
        if (request.method != "GET" || request.path != path || answer.status != 200)
            return;
        // A body that is not a JSON object parses to an empty one, so the rewrite must cope with
        // missing keys. Only the body is replaced; the status stays.
        QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        rewrite(body);
        answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    });
}

// Works on its own copy, so the caller's object is unchanged. A key present in both takes the new
// value and the rest stay: {a: 1, b: 2} with {b: 3} gives {a: 1, b: 3}.
QJsonObject changed(QJsonObject object, const QJsonObject &with)
{
    for (auto it = with.begin(); it != with.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A project tab as its row in the screens opens it, another tab shown before.
SweepRow stateOf(const QString &name, const QString &project, ProjectTabId tab)
{
    // Fills in what the state rows share; open and close are left to the caller, who has to undo
    // whatever open changes.
    SweepRow row;
    row.name = QStringLiteral("state/%1/%2/%3").arg(project, ProjectTabs::key(tab), name);
    row.kind = SweepKind::Screen;
    row.project = project;
    row.reach = [project, tab](SweepApp &app) {
        app.project(project);
        app.selectTab(project, app.otherTab(project, tab));
        app.settle();
    };
    return row;
}

// "Файлы" after the folder's synchronisation failed: the service refused
// the repository's record with the longest reason it gives.
SweepRow syncFailed()
{
    // The order inside open matters: a repository in the folder, then the refusing answer, then
    // the synchronisation, and the tab last, so that it opens on a failure that has already
    // happened.
    SweepRow row = stateOf(QStringLiteral("sync-failed"), QStringLiteral("p1"), ProjectTabId::Files);
    row.open = [](SweepApp &app) -> QWidget * {
        const QString folder = app.projectFolder(QStringLiteral("p1"));
        // A folder that already has a .git directory is left as it is; git init runs just when
        // there is none.
        if (!QFileInfo(folder + QStringLiteral("/.git")).isDir())
            git_fixture::must(folder, {QStringLiteral("init"), QStringLiteral("-q")});
        // Replaces the answer whole, status included, because the refusal has to be a 409;
        // rewriting() touches bodies of 200 answers alone and could not produce it.
        app.service().setAnswerFilter([](const RecordedRequest &request, StandInAnswer &answer) {
            if (request.method == "GET" && request.path == QLatin1String("/api/projects/p1/repo"))
                answer = StandInAnswer::json(
                    409,
                    QJsonObject{{"detail",
                                 "Репозиторий проекта переносится на новый сервер хранения: "
                                 "синхронизация папки приостановлена до конца переноса, изменения "
                                 "в папке останутся на месте и уйдут после него"}});
        });
        AutoSync *sync = AutoSync::instance();
        // Starts a round now instead of waiting for the next one. The filter must already be in
        // place, or this round could get the usual answer.
        sync->poke(QStringLiteral("p1"));
        // Allows up to 15 seconds for the failed state. Without it the tab would show something
        // else, so the row gives up with null.
        if (!app.waitFor([sync] { return sync->stateFor(QStringLiteral("p1")) == SyncState::failed; }, 15000))
            return nullptr;
        return app.selectTab(QStringLiteral("p1"), ProjectTabId::Files);
    };
    row.close = [](SweepApp &app, QWidget *) {
        // Comes first so that the new watch started below meets the usual answers; with the filter
        // still set it would fail again.
        app.service().setAnswerFilter({});
        QDir(app.projectFolder(QStringLiteral("p1")) + QStringLiteral("/.git")).removeRecursively();
        // A fresh watch: the failure goes with the old one.
        AutoSync::instance()->unwatch(QStringLiteral("p1"));
        AutoSync::instance()->watch(projectOf(QStringLiteral("p1")));
        app.selectTab(QStringLiteral("p1"), app.otherTab(QStringLiteral("p1"), ProjectTabId::Files));
        app.settle();
    };
    return row;
}

// The wizard's long phase names and a requirements document with every
// mark the service may put on it.
void longWizard(QJsonObject &wizard)
{
    // Built once and looked up by the phase's key: the first text goes into its title, the second
    // into its summary.
    static const QHash<QString, std::pair<const char *, const char *>> names{
        {"idea", {"Идея и первое знакомство с заказчиком", "Что за продукт, для кого и зачем он нужен"}},
        {"requirements",
         {"Требования и согласование с заказчиком", "BRD и ТЗ согласованы с заказчиком и подписаны обеими сторонами"}},
        {"plan", {"Подготовка к разработке", "Эпики, задачи, компоненты и смета на первую версию продукта"}},
        {"development", {"Разработка и проверка задач", "Задачи делаются агентами и проверяются ревью"}},
        {"acceptance", {"Приёмка версии заказчиком", "Заказчик принимает версию или возвращает на доработку"}},
        {"launch", {"Запуск и передача продукта", "Продукт выходит к пользователям на рабочем сервере"}},
    };
    QJsonArray phases;
    for (const QJsonValue &value : wizard.value(QLatin1String("phases")).toArray()) {
        // Qt's JSON values are copies, so changing the phase does not change the array it came
        // from. The edited phases are gathered in a new array that replaces the old one at the
        // end.
        QJsonObject phase = value.toObject();
        const auto name = names.value(phase.value(QLatin1String("key")).toString());
        // An unknown key gives a default pair of null pointers; such a phase keeps its own title
        // and summary.
        if (name.first)
            phase = changed(phase, {{"title", name.first}, {"summary", name.second}});
        // Every document gets the same marks over its own fields, so its type survives and the row
        // can still find it. The counts agree with each other: 1 being fixed and 2 asked make the
        // 3.
        QJsonArray documents;
        for (const QJsonValue &d : phase.value(QLatin1String("documents")).toArray())
            documents << changed(d.toObject(),
                                 {{"contradictions", 3},
                                  {"contradictions_fixing", 1},
                                  {"contradictions_asked", 2},
                                  {"audit_state", "pending"},
                                  {"gate", QJsonObject{{"blocking", false}}}});
        // A phase without documents is left alone, so no empty list is added to one that had no
        // such key.
        if (!documents.isEmpty())
            phase.insert("documents", documents);
        phases << phase;
    }
    wizard.insert("phases", phases);
    // These two repeat the titles given above to "plan" and "development", so the stage names
    // agree with the phase list.
    wizard.insert("stage_name", "Подготовка к разработке");
    wizard.insert("next_stage_name", "Разработка и проверка задач");
}

// "ИИ-мастер" on its requirements phase with the longest names, in a window
// `width` wide (0: the sweep's size).
SweepRow wizardRequirements(int width)
{
    // The same state serves two rows. With 0 the name stays "requirements" and the window keeps
    // its size; with 860 the name gets "/860" and the window is narrowed before the tab is shown.
    SweepRow row = stateOf(QStringLiteral("requirements"), QStringLiteral("p2"), ProjectTabId::Wizard);
    if (width > 0) {
        row.name += QStringLiteral("/") + QString::number(width);
        // (Below the window's least size no side panel opens beside it.)
        row.project.clear();
    }
    row.open = [width](SweepApp &app) -> QWidget * {
        rewriting(app, QStringLiteral("/api/projects/p2/wizard"), longWizard);
        if (width > 0)
            app.root()->resize(width, app.size().height());
        QWidget *page = app.selectTab(QStringLiteral("p2"), ProjectTabId::Wizard);
        if (!page)
            return nullptr;
        // The project may have read the wizard before the filter was set, so its tabs are made to
        // read again; otherwise the old names could remain on the page.
        SweepProbe::reloadTabs(page);
        QWidget *card = nullptr;
        app.waitFor([&] {
            card = page->findChild<QWidget *>(QStringLiteral("wizard.phase.requirements"));
            return card && card->isVisible();
        });
        // Only a missing card ends the row; one that was found but did not become visible in time
        // is still clicked.
        if (!card)
            return nullptr;
        // The card is looked up as a plain widget, so click(), which searches for buttons, is not
        // used. With no position given, the press lands in the card's centre.
        QTest::mouseClick(card, Qt::LeftButton);
        // The phase's documents come after the click, so the page is handed over once the
        // "client_tz" one is visible. The result is not checked: after a time-out the page is
        // returned as it is.
        app.waitFor([&] {
            for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("wizard.document")))
                if (w->isVisible() && w->property("documentType") == QLatin1String("client_tz"))
                    return true;
            return false;
        });
        return page;
    };
    row.close = [](SweepApp &app, QWidget *) {
        // The filter goes before the reload, so that the tabs read the unchanged names again.
        app.service().setAnswerFilter({});
        SweepProbe::reloadTabs(app.project(QStringLiteral("p2")));
        app.settle();
        app.selectTab(QStringLiteral("p2"), app.otherTab(QStringLiteral("p2"), ProjectTabId::Wizard));
        // Brings the root back to the sweep's size after the narrow row; for the row of width 0
        // the size is the same already.
        app.resize(app.size());
    };
    return row;
}

// The epic flow with the current epic sent back for rework: a long title,
// its round and its findings.
QJsonObject reworkFlow()
{
    // Each epic has 3 of 4 tasks done. The review is added only when it is an object, so an epic
    // given a null value has no "review" key at all.
    const auto epic = [](const char *id, const char *title, const QJsonValue &review) {
        QJsonObject e{{"id", id}, {"title", title}, {"tasks_done", 3}, {"tasks_total", 4}};
        if (review.isObject())
            e.insert("review", review);
        return e;
    };
    const QJsonObject rework{
        {"verdict", "rework"},
        {"round", 2},
        {"summary_md", "Списание не пишет причину в журнал; перемещение не проверяет остаток на складе-отправителе."},
        {"findings",
         QJsonArray{
             QJsonObject{{"title", "Причина списания не попадает в журнал движений"}, {"task_id", "T5"}},
             QJsonObject{{"title", "Перемещение уводит остаток склада-отправителя в минус"}, {"task_id", "T6"}}}}};
    // The parts have to agree: "current" points to EPIC-E2, the one that carries the rework, and
    // "accepted" is 1 because EPIC-E1 alone has that verdict.
    return QJsonObject{
        {"current", "EPIC-E2"},
        {"accepted", 1},
        {"code_review_mode", "off"},
        {"epics",
         QJsonArray{
             epic("EPIC-E1", "Справочник товаров", QJsonObject{{"verdict", "accepted"}}),
             epic("EPIC-E2", "Приход, расход, списание и перемещение товара между складами с накладными", rework),
             epic("EPIC-E3", "Отчёты об остатках и обороте", QJsonValue())}}};
}

// The coding chat of "Учёт склада" with the flow bar on an epic in rework.
SweepRow epicRework()
{
    SweepRow row = stateOf(QStringLiteral("epic-rework"), QStringLiteral("p2"), ProjectTabId::Chats);
    // Replaces the name from stateOf(), which has no place for the section, so that "ai" stands in
    // it.
    row.name = QStringLiteral("state/p2/chats/ai/epic-rework");
    row.reach = [](SweepApp &app) {
        app.project(QStringLiteral("p2"));
        app.selectTab(QStringLiteral("p2"), app.otherTab(QStringLiteral("p2"), ProjectTabId::Chats));
        app.settle();
    };
    row.open = [](SweepApp &app) -> QWidget * {
        app.service().setAnswerFilter([](const RecordedRequest &request, StandInAnswer &answer) {
            if (request.method == "GET" && request.path == QLatin1String("/api/projects/p2/coding/flow"))
                answer = StandInAnswer::json(200, reworkFlow());
        });
        QWidget *page = app.selectTab(QStringLiteral("p2"), ProjectTabId::Chats, ProjectTabs::chatsAi());
        // Looked up after the tab is selected, and it can still be null, in which case there is no
        // flow to load and the row gives null.
        CodingService *svc = CodingService::find(QStringLiteral("p2"));
        if (!page || !svc)
            return nullptr;
        // Asks for the flow explicitly, because the service may hold one read before the filter
        // was set. The task is tied to the page.
        detach(svc->loadFlow(), page, QStringLiteral("sweep: flow"));
        app.waitFor([page] {
            auto *title = page->findChild<QWidget *>(QStringLiteral("coding.flow.title"));
            return title && title->isVisible();
        });
        return page;
    };
    row.close = [](SweepApp &app, QWidget *page) {
        app.service().setAnswerFilter({});
        // Reads the real flow back in, with the filter already gone. The context is the service
        // this time and not the page, and the tab is left only after things have settled.
        if (CodingService *svc = CodingService::find(QStringLiteral("p2")))
            detach(svc->loadFlow(), svc, QStringLiteral("sweep: flow"));
        app.settle(page);
        app.selectTab(QStringLiteral("p2"), app.otherTab(QStringLiteral("p2"), ProjectTabId::Chats));
    };
    return row;
}

// The job editor refusing a command with an open quote.
SweepRow jobRefused()
{
    SweepRow row = overTab(QStringLiteral("job-edit/refused"), QStringLiteral("p1"), ProjectTabId::Infra, {},
                           [](SweepApp &, QWidget *page) {
                               // The page may be the infra screen itself or hold it further down,
                               // so both are tried. With neither, no dialog is asked for.
                               auto *infra = qobject_cast<InfraScreen *>(page);
                               if (!infra)
                                   infra = page->findChild<InfraScreen *>();
                               if (infra)
                                   detach(infra->editJob(std::nullopt), infra, QStringLiteral("sweep: dialog"));
                           });
    // Wraps the opening that overTab() made, copied before it is overwritten: the dialog comes
    // from there, and this part fills it in.
    row.open = [open = row.open](SweepApp &app) -> QWidget * {
        QWidget *dialog = open(app);
        auto *command = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("job-edit.command")) : nullptr;
        if (!command)
            return nullptr;
        // The single quote before "it" has no partner, which is what the editor refuses.
        command->setText(QStringLiteral("python -m app say 'it"));
        if (!click(dialog, QStringLiteral("job-edit.save")))
            return nullptr;
        // Saving may close the dialog, so it is held by a QPointer from here on. If it goes away,
        // the check stays false and the row returns null, not a dangling pointer.
        QPointer<QWidget> shown(dialog);
        app.waitFor([shown] {
            auto *refusal = shown ? shown->findChild<QWidget *>(QStringLiteral("job-edit.command-error")) : nullptr;
            return refusal && refusal->isVisible();
        });
        return shown;
    };
    return row;
}

} // namespace

QList<SweepRow> states()
{
    return {syncFailed(), wizardRequirements(0), wizardRequirements(860), epicRework(), jobRefused()};
}

} // namespace SweepRows
