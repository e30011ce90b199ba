// The dialogs the program makes in a function from a plain QDialog or a
// QMessageBox, each known by its telemetry name: opened over the screen a
// user opens it from, by its button where the demo data reaches it, else
// by the call that button makes.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "services/express_screens/express_build_view_state.h"
#include "services/mockups/mockup_screen_state.h"
#include "services/prototype/ui_catalog.h"
#include "ui/common/dialog_wait.h"
#include "ui/express/express_questions.h"
#include "ui/local_env/local_env_dialogs.h"
#include "ui/mockups/mockup_dialogs.h"
#include "ui/repository/repo_history.h"
#include "ui/repository/repo_panel_dialogs.h"

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QJsonObject>

namespace SweepRows {

namespace {

// A dialog a factory makes, opened as its opener awaits it.
std::function<void(SweepApp &, QWidget *)> awaiting(std::function<QDialog *(QWidget *page)> make)
{
    // Nothing is built until the returned opener runs: make(page) is called inside the lambda, so
    // the dialog gets the page that is on screen at that moment. The factory is captured by value
    // because the opener outlives this call, stored in a row of the list.
    return showing<DialogEnd>([make](SweepApp &, QWidget *page) { return awaitDialog(make(page)); });
}

} // namespace

// Only assembles the rows and opens nothing itself. Each row pairs a telemetry name with the
// project, the tab to open it over and a deferred opener. The openers capture nothing, so those
// that need the project repeat the literal "p1", which has to stay equal to the p1 given to
// overTab.
QList<SweepRow> namedDialogs()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");
    const ProjectTabId files = ProjectTabId::Files;

    // The repository panel of "Файлы" and its history.
    out << overTab(QStringLiteral("repo-confirm"), p1, files, {}, awaiting([](QWidget *page) {
                       // The branch is named only in the text of the question; the row itself
                       // calls no branch operation.
                       return RepoPanelDialogs::confirmDialog(
                           QStringLiteral("Удалить ветку feature/cart?"),
                           QStringLiteral("Ветка feature/cart и её незапущенные изменения будут удалены у всех."),
                           page);
                   }));
    out << overTab(QStringLiteral("branch-new"), p1, files, {}, awaiting([](QWidget *page) {
                       return RepoPanelDialogs::branchDialog(QStringLiteral("feature/"), page);
                   }));
    out << overTab(QStringLiteral("commit-new"), p1, files, {}, awaiting([](QWidget *page) {
                       // The number and the message are fixed samples, not read from the
                       // repository, so the dialog is filled the same way on each run.
                       return RepoPanelDialogs::commitDialog(3, QStringLiteral("Корзина: оплата картой при получении"),
                                                             page);
                   }));
    out << overTab(QStringLiteral("merge-request-new"), p1, files, {}, awaiting([](QWidget *page) {
                       return RepoPanelDialogs::requestDialog(QStringLiteral("feature/cart → main"), page);
                   }));
    out << overTab(QStringLiteral("switch-folder"), p1, files, {}, awaiting([](QWidget *page) {
                       return RepoHistory::switchDialog(QStringLiteral("Корзина: оплата картой"), true,
                                                        QStringLiteral("4f2a9c1"), page);
                   }));

    // The local environment of "Инфраструктура".
    out << overTab(QStringLiteral("dockerfile-missing"), p1, ProjectTabId::Infra, {}, awaiting([](QWidget *page) {
                       // The record is made through its JSON reader, so the keys written here must
                       // be the ones MissingDockerfile::of reads.
                       return LocalEnvDialogs::missingDockerfileDialog(
                           MissingDockerfile::of(QJsonObject{{"name", "Витрина"}, {"path", "apps/web"}}), page);
                   }));
    out << overTab(QStringLiteral("db-reset"), p1, ProjectTabId::Infra, {}, awaiting([](QWidget *page) {
                       return LocalEnvDialogs::resetDialog(QStringLiteral("postgres"), page);
                   }));

    // The prototype tab.
    out << overTab(QStringLiteral("prototype-note"), p1, ProjectTabId::Mockups, {},
                   showing<std::optional<QString>>([](SweepApp &, QWidget *page) {
                       // From here on the rows use showing directly instead of awaiting, because
                       // their calls end in something other than a DialogEnd: an optional text,
                       // reference or start, or nothing at all.
                       MockupNoteQuestion q;
                       q.title = QStringLiteral("Заметка к элементу");
                       q.line = QStringLiteral("Кнопка «Оформить заказ» · экран Корзина · Анна Петрова");
                       q.text = QStringLiteral("Сделать кнопку заметнее и перенести под итог.");
                       // Set together with a non-empty text, so the question describes a note that
                       // is already there.
                       q.existing = true;
                       return MockupDialogs::note(page, q);
                   }));
    out << overTab(QStringLiteral("prototype-reference"), p1, ProjectTabId::Mockups, {},
                   showing<std::optional<MockupReference>>([](SweepApp &app, QWidget *page) {
                       // The picture goes into the demo project's own folder under a fixed name,
                       // so a repeated run overwrites it instead of adding files.
                       const QString path
                           = QDir(app.projectFolder(QStringLiteral("p1"))).filePath(QStringLiteral("reference.png"));
                       // A QImage made from a size has uninitialised pixels, so the fill below is
                       // what makes the picture the same each time. At 4 bytes a pixel it takes
                       // 1280 × 800 × 4 = 4,096,000 bytes in memory.
                       QImage shot(1280, 800, QImage::Format_RGB32);
                       shot.fill(QColor(0xe8, 0xee, 0xf4));
                       // Saved before the call below, which is handed only the path and not the
                       // image; the .png suffix selects the format.
                       shot.save(path);
                       return MockupDialogs::reference(page, path);
                   }));
    out << overTab(QStringLiteral("prototype-start"), p1, ProjectTabId::Mockups, {},
                   showing<std::optional<MockupStart>>([](SweepApp &, QWidget *page) {
                       // Two templates give the dialog a real choice; the last field of both is
                       // left empty.
                       return MockupDialogs::start(
                           page,
                           {TemplateSpec{QStringLiteral("Каталог"), QStringLiteral("Сетка карточек с фильтрами"), {}},
                            TemplateSpec{QStringLiteral("Корзина"), QStringLiteral("Товары, итог и оформление"), {}}});
                   }));

    // The express build.
    out << overTab(QStringLiteral("express-say"), p1, ProjectTabId::Express, {},
                   showing<void>([](SweepApp &, QWidget *page) {
                       // The view state is computed when the opener runs, so it reflects the
                       // project at that time and not when the list was built.
                       return ExpressQuestions::sayTo(page, ExpressBuildViewState::of(projectOf(QStringLiteral("p1"))),
                                                      {}, QStringLiteral("Главный агент"));
                   }));
    return out;
}

} // namespace SweepRows
