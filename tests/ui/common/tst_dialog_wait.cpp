// Awaiting dialogs: the answer is taken while the dialog exists, and a
// dialog deleted while its caller waits ends the wait without a crash.
#include "core/test_resets.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/dialog_wait.h"
#include "ui/root/exit_dialog.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/projects_screen.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

// A dialog with something to read when it finishes.
class Form : public QDialog
{
public:
    using QDialog::QDialog;
    QString answer = QStringLiteral("ответ");
};

template<typename T>
T *shown(QWidget *parent)
{
    T *found = nullptr;
    spinUntil([&] { return (found = parent->findChild<T *>()) && found->isVisible(); });
    return found;
}

} // namespace

class TestDialogWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    // A dialog that deletes itself when it closes still gives its answer.
    void answerIsTakenBeforeTheDialogGoes()
    {
        QWidget parent;
        parent.show();
        auto *form = new Form(&parent);
        form->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<Form> watched(form);
        QString read;
        auto wait = awaitDialog(form, [&read](QDialog *d, int) { read = static_cast<Form *>(d)->answer; });
        QVERIFY(form->isVisible());
        form->accept();
        const DialogEnd end = awaitTask(std::move(wait));
        QCOMPARE(end.code, int(QDialog::Accepted));
        QVERIFY(!end.deleted);
        QCOMPARE(read, QStringLiteral("ответ"));
        QVERIFY(spinUntil([&] { return watched.isNull(); }));
    }

    void deletedWhileAwaited_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("plain") << "plain";
        QTest::newRow("exit confirmation") << "exit";
        QTest::newRow("new project") << "new-project";
    }
    // The dialog goes away (its parent is closed, for example) while the
    // caller waits: the wait ends with nothing and nothing is touched.
    void deletedWhileAwaited()
    {
        QFETCH(QString, dialog);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 1}});
        service.answer("GET", "/api/workgroups", 200, QJsonObject{{"items", QJsonArray{}}});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        QWidget parent;
        parent.show();
        if (dialog == QLatin1String("plain")) {
            auto *form = new Form(&parent);
            bool read = false;
            auto wait = awaitDialog(form, [&read](QDialog *, int) { read = true; });
            delete form;
            const DialogEnd end = awaitTask(std::move(wait));
            QVERIFY(end.deleted);
            QVERIFY(!read);
        } else if (dialog == QLatin1String("exit")) {
            auto asked = ExitDialog::ask(&parent, {QStringLiteral("чат")});
            delete shown<ExitDialog>(&parent);
            QCOMPARE(awaitTask(std::move(asked)), std::optional<bool>());
        } else {
            auto asked = showNewProjectDialog(&parent);
            delete shown<NewProjectDialog>(&parent);
            QCOMPARE(awaitTask(std::move(asked)), std::optional<QString>());
        }
    }

    // The screen that waits for the dialog goes away with it: the flow ends
    // quietly, and the creation that was under way does not touch either.
    void callerDeletedWhileAwaiting()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 1}});
        service.answer("GET", "/api/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("GET", "/api/workgroups", 200,
                       QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "w1"}, {"name", "Студия"}}}}});
        service.answer("GET", "/api/workgroups/w1/teams", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("GET", "/api/workgroups/w1/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "n1"}}, 300);
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        int opened = 0;
        auto *screen = new ProjectsScreen([&opened](const Project &) { ++opened; });
        screen->show();
        QTest::mouseClick(screen->findChild<QPushButton *>("projects.create"), Qt::LeftButton);
        NewProjectDialog *form = shown<NewProjectDialog>(screen);
        QVERIFY(form);
        QVERIFY(spinUntil([&] { return !form->selectedWorkgroup().isEmpty(); }));
        QTest::keyClicks(form->findChild<QLineEdit *>("new-project.name"), "Proekt");
        QTest::mouseClick(form->findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(form->creating());
        const qsizetype accountReads = service.requestsTo("GET", "/api/me").size();
        delete screen;
        // The creation's answer comes after both are gone; the account is
        // refreshed after it all the same.
        QVERIFY(spinUntil([&] { return service.requestsTo("GET", "/api/me").size() > accountReads; }));
        QCOMPARE(service.requestsTo("POST", "/api/workgroups/w1/projects").size(), 1);
        QCOMPARE(opened, 0);
    }
};

QTEST_MAIN(TestDialogWait)
#include "tst_dialog_wait.moc"
