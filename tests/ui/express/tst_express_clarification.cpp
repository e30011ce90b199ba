#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_screens/express_build_view_state.h"
#include "support/dialog_answer.h"
#include "support/express_build_probe.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "support/type_text.h"
#include "ui/express/express_clarification.h"

#include "core/nolva_theme.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The indented lines belong to the task above them, so task 1 carries a criterion and an owner.
// Task 3 is already ticked. There are no tasks 7 or 9, and the preselection rows rely on that.
const QString plan = QStringLiteral("# Версия 2\n"
                                    "1. [ ] Каталог товаров\n"
                                    "   критерий: открывается за 1 с\n"
                                    "   владелец: backend\n"
                                    "2. [ ] Корзина\n"
                                    "3. [x] Вход\n");
// The number and the revision form the path the plan is requested from, versions/2/revisions/r1.
// The revision and the attempt must also match the kit written in savedDecisionIsPosted.
const QJsonObject version{{"number", 2}, {"revision", "r1"}, {"attempt_id", "a1"}};

// Pending events are processed first so that layout and repainting are done before the picture is
// taken.
void shot(QWidget &widget, const QString &name)
{
    QApplication::processEvents();
    saveScreenshot(widget.grab().toImage(), name);
}
} // namespace

class TstExpressClarification : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    Project _project;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The last key ends with the project id set below and leads to the temporary folder, so
        // whatever is kept for the project stays inside it.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"sync_dir_p1", _root->path()}});
        _project = Project{};
        _project.id = "p1";
    }
    // Global state is reset while the settings, the service and the folder still exist. They are
    // then released in the reverse order of their creation.
    void cleanup()
    {
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void preselection_data()
    {
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<bool>("choiceShown");
        // One id is a number and the other a string, so both forms are read. Task 9 is not in the
        // plan and must not be selected.
        const QJsonObject impact{{"affected_tasks", QJsonArray{2, "9"}}, {"reason", "нужна оплата"}};
        // A change with a turn starts as "defer" and offers the choice. The rows without a turn
        // start as "apply" with the choice hidden.
        QTest::newRow("with a turn") << QJsonObject{{"turn_id", "t1"}, {"text", "Оплата"}, {"impact", impact}}
                                     << QStringList{} << QStringList{"2"} << "defer" << true;
        // Of the missing ids 3 and 7 only 3 is in the plan. It is selected although the plan
        // already marks it as done.
        QTest::newRow("scope review") << QJsonObject{} << QStringList{"3", "7"} << QStringList{"3"} << "apply" << false;
        // Both sources are joined: 2 and 9 from the impact, 1 and 2 from the missing ids. Without
        // the unknown 9 and the repeated 2 this leaves 1 and 2.
        QTest::newRow("scope review and impact")
            << QJsonObject{{"impact", impact}} << QStringList{"1", "2"} << QStringList{"1", "2"} << "apply" << false;
    }
    void preselection()
    {
        QFETCH(QJsonObject, change);
        QFETCH(QStringList, missing);
        QFETCH(QStringList, selected);
        QFETCH(QString, disposition);
        QFETCH(bool, choiceShown);
        ExpressClarificationDialog dialog(ExpressBuildViewState::of(_project), ExpressChangeRecord::from(change),
                                          version, plan, missing);
        QCOMPARE(dialog.selected(), selected);
        QCOMPARE(dialog.disposition(), disposition);
        // The dialog is never shown in this test, so visibility is asked relative to the dialog
        // itself.
        QCOMPARE(dialog.findChild<QComboBox *>("express.change.disposition")->isVisibleTo(&dialog), choiceShown);
        QVERIFY(!dialog.findChild<QCheckBox *>("express.change.item.9"));
        QVERIFY(dialog.lines().contains("Принятая редакция: r1"));
    }

    // The dialog is built like the cards around it: a heading, the facts in
    // a card, buttons drawn from the theme tokens.
    void styledLikeTheCards()
    {
        ExpressClarificationDialog dialog(ExpressBuildViewState::of(_project),
                                          ExpressChangeRecord::from(QJsonObject{{"text", "Добавить фильтр"}}), version,
                                          plan);
        QVERIFY(dialog.findChild<QFrame *>("express.change.facts"));
        QCOMPARE(dialog.findChild<QLabel *>("express.change.title")->text(), QString("Уточнение к сборке"));
        // The colour is read from the current theme, so a new palette does not break the test,
        // while a button styled without the token does.
        const QString primary = NolvaTokens::css(NolvaTokens::current().primary());
        const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
        // The exact count means that a new button in the dialog has to be reflected here.
        QCOMPARE(buttons.size(), 2);
        for (QPushButton *b : buttons)
            QVERIFY2(b->styleSheet().contains(primary), qPrintable(b->objectName()));
        QVERIFY(dialog.findChild<QPushButton *>("express.change.save")->isDefault());
    }

    // Follows one open dialog through a series of ticks. The lines are read again after the
    // changes, so the order of the steps matters.
    void linesFollowTicks()
    {
        const QJsonObject change{{"turn_id", "t1"},
                                 {"text", "Оплата картой"},
                                 {"impact",
                                  QJsonObject{{"affected_tasks", QJsonArray{1}},
                                              {"scenarios", QJsonArray{"оплата"}},
                                              {"irreversible", true}}}};
        ExpressClarificationDialog dialog(ExpressBuildViewState::of(_project), ExpressChangeRecord::from(change),
                                          version, plan);
        dialog.resize(560, 520);
        dialog.show();
        QVERIFY(dialog.lines().contains("Новое уточнение: Оплата картой"));
        // The line joins three lines of the plan: the title of task 1, its criterion and its
        // owner.
        QVERIFY(dialog.lines().contains(
            "По текущему плану: 1. Каталог товаров — открывается за 1 с · исполнитель: backend"));
        QVERIFY(dialog.lines().contains("Сценарии: оплата"));
        QVERIFY(dialog.lines().contains("Затронута необратимая операция."));
        auto *choice = dialog.findChild<QComboBox *>("express.change.disposition");
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so the signal is sent by hand. Index 2 is "apply"; indexes 0 and 1 are covered in
        // savedDecisionIsPosted.
        choice->setCurrentIndex(2);
        Q_EMIT choice->activated(2);
        QCOMPARE(dialog.disposition(), QString("apply"));
        auto *one = dialog.findChild<QCheckBox *>("express.change.item.1");
        QVERIFY(one->isVisibleTo(&dialog));
        // Task 1 is ticked from the start because the impact names it.
        QVERIFY(one->isChecked());
        shot(dialog, "express-change-dialog");
        // Typing keeps the text while ticks redraw the lines.
        auto *reason = dialog.findChild<QLineEdit *>("express.change.reason");
        reason->setFocus();
        typeText(reason, "Причина");
        // This click comes after the typing on purpose: if redrawing the lines rebuilt the reason
        // field, the typed word would be lost and the comparison below would fail.
        dialog.findChild<QCheckBox *>("express.change.item.2")->click();
        QCOMPARE(dialog.selected(), (QStringList{"1", "2"}));
        one->click();
        QCOMPARE(dialog.selected(), QStringList{"2"});
        QCOMPARE(reason->text(), QString("Причина"));
        dialog.findChild<QCheckBox *>("express.change.item.2")->click();
        QVERIFY(dialog.selected().isEmpty());
        // With no task ticked, neither the lines about the current plan nor those about
        // availability may remain. The failing line itself is printed as the message.
        for (const QString &line : dialog.lines())
            QVERIFY2(!line.startsWith("По текущему плану") && !line.startsWith("Доступен по зависимостям"),
                     qPrintable(line));
    }

    // Goes through three refusals in turn: no task, no reason, no matching kit. Each step mends
    // only what the one before complained about, so a new check in the dialog may need its own
    // step here.
    void saveFailuresKeepItOpen()
    {
        ExpressClarificationDialog dialog(ExpressBuildViewState::of(_project), ExpressChangeRecord(), version, plan);
        dialog.show();
        auto *save = dialog.findChild<QPushButton *>("express.change.save");
        // The missing selection is reported at once, so the error is read without processing
        // events. The later refusals are waited for.
        save->click();
        QCOMPARE(dialog.error(), QString("Выберите затронутые задачи"));
        dialog.setTicked("2", true);
        dialog.findChild<QLineEdit *>("express.change.reason")->setText("   ");
        // setText does not emit textEdited, the signal for typing, so it is sent by hand. Further
        // down the signal alone brings the new reason while the field still holds blanks, and that
        // is enough to pass this check.
        Q_EMIT dialog.findChild<QLineEdit *>("express.change.reason")->textEdited("   ");
        save->click();
        QVERIFY(spinUntil([&] { return !dialog.saving() && !dialog.error().isEmpty(); }));
        QCOMPARE(dialog.error(), QString("Опишите причину изменения."));
        // No kit of this computer: the build refuses, the dialog stays with the choices.
        Q_EMIT dialog.findChild<QLineEdit *>("express.change.reason")->textEdited("Нужна корзина");
        save->click();
        // The wait asks for a different error, since the previous one may still be standing when
        // the attempt begins and would end the wait too early.
        QVERIFY(spinUntil([&] { return !dialog.saving() && dialog.error() != "Опишите причину изменения."; }));
        QCOMPARE(dialog.error(), QString("Изменились редакция или машина сборки. Обновите проект."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.selected(), QStringList{"2"});
        QVERIFY(save->isEnabled());
        // All three attempts were refused before any request was made.
        QVERIFY(_service->requests().isEmpty());
    }

    void planFromTheRevision()
    {
        // The plan is not passed to decideExpressChange, so the box for task 2 found below can
        // only come from this answer.
        _service->answer("GET", "/api/projects/p1/express/versions/2/revisions/r1", 200,
                         QJsonObject{{"plan_md", plan}});
        QWidget screen;
        screen.show();
        bool done = false;
        // Starts as true so that the false expected at the end must have been written by the
        // coroutine.
        bool result = true;
        // The lambda captures nothing: parameters are copied into the coroutine's frame, while
        // captures would live only as long as the lambda object. The two pointers lead to locals
        // of the test, which must outlast the task.
        auto run = [](QWidget *context, ExpressBuildViewState *b, ExpressChangeRecord change, QJsonObject shown,
                      bool *out, bool *flag) -> QCoro::Task<void> {
            auto deciding = decideExpressChange(context, b, change, shown);
            *out = co_await std::move(deciding);
            *flag = true;
        };
        // A QCoro task starts at once and returns here at its first real wait. The rest runs while
        // events are processed.
        auto task = run(&screen, ExpressBuildViewState::of(_project), ExpressChangeRecord::from({{"turn_id", "t1"}}),
                        version, &result, &done);
        QDialog *dialog = openDialog("express.change");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QCheckBox *>("express.change.item.2"));
        // Closing without saving finishes the coroutine and gives false.
        dialog->findChild<QPushButton *>("express.change.close")->click();
        QVERIFY(spinUntil([&] { return done; }));
        QVERIFY(!result);
    }

    void savedDecisionIsPosted_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("disposition");
        // The numbers are positions in the choice box, so reordering its entries breaks these
        // rows.
        QTest::newRow("next iteration") << 0 << "defer";
        QTest::newRow("explanation only") << 1 << "journal";
    }
    void savedDecisionIsPosted()
    {
        QFETCH(int, choice);
        QFETCH(QString, disposition);
        // The kit of version 2 was installed by this computer.
        ExpressBuildProbe::number(*ExpressBuild::of(_project)) = 2;
        // Together with the version number set above, this makes the shown revision, attempt and
        // device agree with the build. In saveFailuresKeepItOpen, where no kit is recorded, the
        // save is refused. The folder is the one the settings name for the project.
        ExpressDelivery(_root->path(), 2).update({{"revision", "r1"}, {"attempt_id", "a1"}, {"device_id", "dev-1"}});
        _service->answer("GET", "/api/projects/p1/express/versions/2/revisions/r1", 200,
                         QJsonObject{{"plan_md", plan}});
        // The t7 in the path is the turn_id of the change below.
        const QString decidePath = "/api/projects/p1/express/versions/2/changes/t7/decide";
        _service->answer("POST", decidePath, 200, QJsonObject{});
        QWidget screen;
        screen.show();
        bool done = false;
        bool result = false;
        auto run = [](QWidget *context, ExpressBuildViewState *b, ExpressChangeRecord change, QJsonObject shown,
                      bool *out, bool *flag) -> QCoro::Task<void> {
            auto deciding = decideExpressChange(context, b, change, shown);
            *out = co_await std::move(deciding);
            *flag = true;
        };
        // The reason is never typed in this test: it is taken over from the impact. Its outer
        // blanks must be gone in the posted body, and the numeric task 2 must go out as the string
        // "2".
        const QJsonObject change{
            {"turn_id", "t7"},
            {"text", "Оплата картой"},
            {"impact", QJsonObject{{"affected_tasks", QJsonArray{2}}, {"reason", "  Нужна оплата  "}}}};
        auto task = run(&screen, ExpressBuildViewState::of(_project), ExpressChangeRecord::from(change), version,
                        &result, &done);
        auto *dialog = qobject_cast<ExpressClarificationDialog *>(openDialog("express.change"));
        QVERIFY(dialog);
        auto *box = dialog->findChild<QComboBox *>("express.change.disposition");
        box->setCurrentIndex(choice);
        Q_EMIT box->activated(choice);
        QCOMPARE(dialog->disposition(), disposition);
        dialog->findChild<QPushButton *>("express.change.save")->click();
        // No events have been processed since the click, so the answer cannot have arrived yet and
        // the dialog must still be saving.
        QVERIFY(dialog->saving());
        // While the decision is on its way the dialog cannot be closed.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // A QDialog closes on Escape by default, so staying visible shows that the dialog itself
        // holds the key back.
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->findChild<QPushButton *>("express.change.close")->isEnabled());
        QVERIFY(spinUntil([&] { return done; }));
        QVERIFY(result);
        const QList<RecordedRequest> posted = _service->requestsTo("POST", decidePath);
        QCOMPARE(posted.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posted.first().body).object();
        // Whole objects are compared, so an extra key in the body fails the test just as a missing
        // one does.
        QCOMPARE(body,
                 (QJsonObject{{"attempt_id", "a1"},
                              {"device_id", "dev-1"},
                              {"revision", "r1"},
                              {"disposition", disposition},
                              {"affected_tasks", QJsonArray{"2"}},
                              {"reason", "Нужна оплата"}}));
    }
};

QTEST_MAIN(TstExpressClarification)
#include "tst_express_clarification.moc"
