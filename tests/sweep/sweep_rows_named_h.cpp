// The questions of "Экспресс" (a component's composition, the pending
// actions, a version's fixing), a version file's deletion, the skills' editor, the prototype editor's
// screens, a stand-up's cancel and what the program could not finish on
// exit: each opened over the screen a user opens it from, by its button or
// by the call that button makes.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "services/local_runs/local_acceptance.h"
#include "services/local_runs/local_run.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/components/component_dialog.h"
#include "ui/express/express_fix.h"
#include "ui/express/pending_actions_dialogs.h"
#include "ui/prototype/mockup_editor.h"
#include "ui/root/exit_dialog.h"
#include "ui/root/root_window.h"
#include "ui/standups/standup_dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

namespace SweepRows {

namespace {

const QString p1 = QStringLiteral("p1");

template<typename T>
void run(QCoro::Task<T> task, QObject *owner)
{
    detach(std::move(task), owner, QStringLiteral("sweep: dialog"));
}

SweepRow expressRow(const QString &name, std::function<void(QWidget *)> ask)
{
    return overTab(name, p1, ProjectTabId::Express, {}, [ask](SweepApp &, QWidget *page) { ask(page); });
}

// The prototype editor of the first version that offers "Править", as its
// card row reaches it.
MockupEditor *editorOf(SweepApp &app, QWidget *page)
{
    QAbstractItemView *versions = nullptr;
    app.waitFor([&] {
        versions = page->findChild<QAbstractItemView *>(QStringLiteral("prototype.versions"));
        return versions && versions->isVisible() && versions->model()->rowCount() > 0;
    });
    if (!versions || versions->model()->rowCount() == 0)
        return nullptr;
    QAbstractButton *edit = nullptr;
    for (int i = 0; !edit && i < versions->model()->rowCount(); ++i) {
        const QRect tile = versions->visualRect(versions->model()->index(i, 0));
        QTest::mouseClick(versions->viewport(), Qt::LeftButton, {}, tile.topLeft() + QPoint(12, 12));
        if (click(page, QStringLiteral("prototype.open")))
            edit = button(page, QStringLiteral("prototype.pane.edit"), 3000);
    }
    if (!edit)
        return nullptr;
    edit->click();
    MockupEditor *shown = nullptr;
    const auto find = [&] {
        shown = nullptr;
        for (QWidget *w : page->findChildren<QWidget *>())
            if (auto *editor = dynamic_cast<MockupEditor *>(w); editor && w->isVisible())
                shown = editor;
        return shown != nullptr;
    };
    app.waitFor(find);
    app.settle();
    // The settling may have replaced the editor (its answers held back).
    find();
    return shown;
}

// The editor shown on the page, if any.
MockupEditor *shownEditor(QWidget *page)
{
    MockupEditor *shown = nullptr;
    for (QWidget *w : page->findChildren<QWidget *>())
        if (auto *editor = dynamic_cast<MockupEditor *>(w); editor && w->isVisible())
            shown = editor;
    return shown;
}

// Whether the editor holds its document with a screen and another to go
// to (the delete question needs two).
bool editorReady(MockupEditor *editor)
{
    return editor && editor->state()->screen() && editor->state()->doc().screens.size() > 1;
}

// A question of the prototype editor, asked as its toolbar button asks it.
// The editor is opened, with its document, before the sweep holds the
// service's answers: under held answers a document not yet read would
// never come, and the question would ask nothing.
SweepRow editorRow(const QString &name, void (MockupEditor::*ask)())
{
    SweepRow row = overTab(name, p1, ProjectTabId::Mockups, {}, [](SweepApp &, QWidget *) {});
    row.reach = [](SweepApp &app) {
        QWidget *page = app.selectTab(p1, ProjectTabId::Mockups);
        if (!page || !click(page, QStringLiteral("mockups.mode.prototype")))
            return;
        if (!editorOf(app, page))
            return;
        app.waitFor([page] { return editorReady(shownEditor(page)); });
        app.settle();
    };
    row.open = [ask](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(p1, ProjectTabId::Mockups);
        if (!page)
            return nullptr;
        if (!editorReady(shownEditor(page))) {
            // Not reached first: the long way, as a user goes.
            if (!click(page, QStringLiteral("mockups.mode.prototype")) || !editorOf(app, page))
                return nullptr;
            app.waitFor([page] { return editorReady(shownEditor(page)); });
        }
        return app.opened([&] {
            // A held answer may have replaced the editor: ask the one shown now.
            MockupEditor *editor = shownEditor(page);
            if (editorReady(editor))
                (editor->*ask)();
        });
    };
    return row;
}

// A dialog of the skills dialog of "Управление": its buttons pressed in
// turn, the last one opening it.
SweepRow skillsRow(const QString &name, QStringList buttons)
{
    SweepRow row = overTab(name, p1, ProjectTabId::Admin, {}, [](SweepApp &, QWidget *) {});
    row.open = [buttons](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(p1, ProjectTabId::Admin);
        if (!page)
            return nullptr;
        QWidget *skills = app.opened([&] { click(page, QStringLiteral("admin.skills")); });
        if (!skills)
            return nullptr;
        app.settle(skills);
        for (int i = 0; i + 1 < buttons.size(); ++i) {
            if (!click(skills, buttons.at(i)))
                return nullptr;
            app.settle(skills);
        }
        return app.opened([&] { click(skills, buttons.constLast()); });
    };
    return row;
}

} // namespace

QList<SweepRow> namedDialogsH()
{
    QList<SweepRow> out;

    // "Экспресс": a component of the composition changed or dropped.
    {
        SweepRow row = expressRow(QStringLiteral("express-component"), [](QWidget *page) {
            run(ComponentDialog::edit(page, QJsonObject{{"name", "Витрина"}, {"kind", "web"}, {"path", "apps/web"}},
                                      QStringLiteral("express-component")),
                page);
        });
        row.dialogClass = QStringLiteral("ComponentDialog");
        out << row;
    }
    {
        SweepRow row = expressRow(QStringLiteral("component-drop"), [](QWidget *page) {
            ConfirmDialog::Spec spec;
            spec.name = QStringLiteral("component-drop");
            spec.title = QStringLiteral("Убрать «Личный кабинет покупателя с историей заказов» из состава?");
            spec.text = QStringLiteral("Компонент уйдёт из состава проекта. Его прототип и макет останутся в истории, "
                                       "код в репозитории не трогается — агент сборки просто не будет его собирать.");
            spec.confirm = QStringLiteral("Убрать");
            spec.confirmId = QStringLiteral("component-drop.confirm");
            run(ConfirmDialog::ask(page, spec), page);
        });
        row.dialogClass = QStringLiteral("ConfirmDialog");
        out << row;
    }

    // The pending actions: the pilot's protocol, the build's result, a
    // question to answer.
    out << expressRow(QStringLiteral("express.pilot"), [](QWidget *page) {
        run(PendingActionsDialogs::choose(
                page, QStringLiteral("express.pilot"), QStringLiteral("Протокол пилота"),
                QStringLiteral("Пройдите пилот с заказчиком по сценарию: заказ букета, оплата картой, доставка в "
                               "тот же день. Сохраните протокол в JSON.\n\nФайл в проекте: "
                               ".nolva/express/pilot.json\nВыбранный файл заменит текущий протокол."),
                {{QStringLiteral("express.pilot.cancel"), QStringLiteral("Отмена")},
                 {QStringLiteral("express.pilot.choose"), QStringLiteral("Выбрать JSON для замены")}}),
            page);
    });
    out << expressRow(QStringLiteral("express.result"), [](QWidget *page) {
        run(PendingActionsDialogs::choose(
                page, QStringLiteral("express.result"), QStringLiteral("Сохранить результат сборки"),
                QStringLiteral("Сборка v1 закончена на коммите 3f2a9c1d0b7e\n\nВ коммит войдут:\napps/web/src/cart.ts\n"
                               "apps/web/src/checkout.ts\n\nЕсли сборка включает изменения исходного кода, сохраните "
                               "их в разделе «Файлы».\n\nHelper отправит сохранённые коммиты ветки local в "
                               "репозиторий проекта."),
                {{QStringLiteral("express.result.cancel"), QStringLiteral("Отмена")},
                 {QStringLiteral("express.result.files"), QStringLiteral("Открыть файлы")},
                 {QStringLiteral("express.result.send"), QStringLiteral("Отправить в local")}}),
            page);
    });
    out << expressRow(QStringLiteral("express-actions-ask"), [](QWidget *page) {
        run(PendingActionsDialogs::ask(page, QStringLiteral("Сколько дней хранить брошенную корзину?")), page);
    });

    // Fixing a version: the confirmation before the scenario, the device.
    out << expressRow(QStringLiteral("express-fix-confirm"), [](QWidget *page) {
        const LocalAcceptance recipe = LocalAcceptance::fromRecipe(QStringLiteral(
            R"({"components":[],"acceptance":{"scenario":"Покупатель кладёт букет в корзину и оплачивает картой",)"
            R"("commands":[["npm","test","--","cart"],["npm","run","e2e"]]}})"));
        run(ExpressFix::questionsFor(page)->confirm(recipe, QStringLiteral("3f2a9c1d0b7e"), QString(),
                                                    QStringLiteral("/home/demo/Проекты/Магазин цветов"), 1),
            page);
    });
    out << expressRow(QStringLiteral("express-fix-device"), [](QWidget *page) {
        run(ExpressFix::questionsFor(page)->chooseDevice(
                QStringLiteral("Мобильное приложение"),
                {RunDevice{QStringLiteral("emulator-5554"), QStringLiteral("Pixel 7 · Android 14 (эмулятор)")},
                 RunDevice{QStringLiteral("R58N123ABC"), QStringLiteral("Samsung Galaxy A54")}}),
            page);
    });

    // "Артефакты": a file of a version deleted, from its row's «Удалить».
    out << overTab(QStringLiteral("artifact-delete"), p1, ProjectTabId::Artifacts, {},
                   clicking(QStringLiteral("artifacts.file.delete")));

    // The skills dialog's editor ("Новый навык") and its question before a
    // backup of the global skills ("Глобальные", "Копия в Gitea").
    out << skillsRow(QStringLiteral("skills-editor"), {QStringLiteral("skills.new")});
    out << skillsRow(QStringLiteral("skills-confirm"),
                     {QStringLiteral("skills.view.global"), QStringLiteral("skills.backup")});

    // The prototype editor's screens: a new one, renamed, deleted, reordered.
    out << editorRow(QStringLiteral("prototype-screen-new"), &MockupEditor::addScreen);
    out << editorRow(QStringLiteral("prototype-screen-name"), &MockupEditor::renameScreen);
    out << editorRow(QStringLiteral("prototype-screen-delete"), &MockupEditor::deleteScreen);
    out << editorRow(QStringLiteral("prototype-screen-order"), &MockupEditor::reorderScreens);

    // A stand-up cancelled, and the program's last notice on exit.
    out << overList(QStringLiteral("standup-cancel"), [](SweepApp &, QWidget *list) {
        run(StandupDialogs::ask(list, QStringLiteral("standup-cancel"), QStringLiteral("Отменить встречу?"),
                                QStringLiteral("Стендап команды «Магазин цветов» · 31 декабря, 10:00"),
                                QStringLiteral("Нет"), QStringLiteral("Отменить")),
            list);
    });
    out << overList(QStringLiteral("exit-failures"), [](SweepApp &app, QWidget *) {
        run(ExitDialog::tellFailures(
                app.root(),
                {QStringLiteral("Настройки не сохранены: нет места на диске в ~/.config/nolva-helper"),
                 QStringLiteral("Синхронизация папки «Магазин цветов» не закончена")}),
            app.root());
    });
    return out;
}

} // namespace SweepRows
