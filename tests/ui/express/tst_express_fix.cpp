#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_fix.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QJsonObject readyRecord(const QString &commit = {})
{
    QJsonObject build{{"state", "done"}};
    if (!commit.isEmpty())
        build.insert("commit_sha", commit);
    return QJsonObject{
        {"version",
         QJsonObject{{"number", 3}, {"state", "ready"}, {"revision", "r1"}, {"attempt_id", "a1"}, {"build", build}}}};
}
} // namespace

class TstExpressFix : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    Project _project;

    void start(bool withFolder)
    {
        QVariantMap values{{"server_url", _service->url().toString()}, {"token", "t"}, {"device_id", "dev-1"}};
        if (withFolder)
            values.insert("sync_dir_p1", _root->path());
        _settings = std::make_unique<TempSettings>(values);
    }
    // Runs the pass; answers its failure text ("" on success or cancel).
    struct Pass
    {
        bool done = false;
        QString failure;
        QString error;
    };
    static QCoro::Task<void> drive(QWidget *screen, Project project, QJsonObject express, Pass *pass)
    {
        ExpressFixHooks hooks;
        hooks.setError = [pass](const QString &e) { pass->error = e; };
        try {
            auto work = ExpressFix::run(screen, project, express, hooks);
            co_await std::move(work);
        } catch (const std::exception &e) {
            pass->failure = QString::fromUtf8(e.what());
        }
        pass->done = true;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _project = Project{};
        _project.id = "p1";
    }
    void cleanup()
    {
        ExpressBuild::resetForTests();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void reasons_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("reason");
        QTest::newRow("commit") << "commit"
                                << "commit_unavailable";
        QTest::newRow("environment") << "environment"
                                     << "environment_failed";
        QTest::newRow("scenario") << "scenario"
                                  << "command_failed";
        QTest::newRow("review") << "review"
                                << "review_failed";
        QTest::newRow("tag") << "tag"
                             << "tag_failed";
        QTest::newRow("fix") << "fix"
                             << "fix_failed";
    }
    void reasons()
    {
        QFETCH(QString, step);
        QFETCH(QString, reason);
        QCOMPARE(ExpressFix::reasonOf(step), reason);
    }

    void confirmation()
    {
        const QString a = "aaaaaaaaaaaaaaaaaaaa";
        const QString b = "bbbbbbbbbbbbbbbbbbbb";
        QStringList lines = ExpressFix::confirmationLines(false, a, a, a, 3);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1), QString("Коммит сборки: aaaaaaaaaaaa"));
        lines = ExpressFix::confirmationLines(true, b, a, "cccccccccccccc", 3);
        QCOMPARE(lines.first(), QString("Команды сценария запустятся в отдельной копии коммита сборки."));
        QVERIFY(
            lines.contains("Итоговый отчёт попал в Git после отправки статуса. После успешного теста Helper обновит "
                           "коммит сборки с aaaaaaaaaaaa на bbbbbbbbbbbb."));
        QVERIFY(lines.contains("Рабочая папка сейчас на cccccccccccc. Для v3 будет проверен и помечен коммит сборки."));
    }

    void noRecipeFailsBeforeAnyDialog_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("no project folder") << false;
        QTest::newRow("no commit and no run.json") << true;
    }
    void noRecipeFailsBeforeAnyDialog()
    {
        QFETCH(bool, folder);
        start(folder);
        QWidget screen;
        screen.show();
        Pass pass;
        auto task = drive(&screen, _project, readyRecord(), &pass);
        QVERIFY(spinUntil([&] { return pass.done; }));
        const QString text
            = "Не найден рецепт запуска. Проверьте папку проекта во вкладке «Файлы» и наличие run.json в "
              "собранной версии.";
        QCOMPARE(pass.failure, text);
        QCOMPARE(pass.error, text);
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 3, "accept_release");
        QVERIFY(failed > 0);
        QCOMPARE(ExpressActions::instance()->attempt(failed).value("reason").toString(), QString("commit_unavailable"));
        const QJsonObject card = ExpressActions::instance()->card("p1", "run/scenario");
        QCOMPARE(card.value("title").toString(), QString("Локальная приёмка не завершена"));
        QCOMPARE(card.value("detail").toString(), text);
        QVERIFY(_service->requests().isEmpty() || !folder);
    }

    void cancelLeavesNoCard()
    {
        start(true);
        QDir().mkpath(_root->filePath(".nolva/express"));
        QFile run(_root->filePath(".nolva/express/run.json"));
        QVERIFY(run.open(QIODevice::WriteOnly));
        run.write(
            R"({"components":[],"acceptance":{"scenario":"Корзина работает","commands":[["sh","-c","test -f run.json"]]}})");
        run.close();
        QWidget screen;
        screen.show();
        Pass pass;
        auto task = drive(&screen, _project, readyRecord(), &pass);
        QDialog *dialog = openDialog("express.fix.confirm");
        QVERIFY(dialog);
        auto *mode = dialog->findChild<QLabel *>("express.fix.confirm.mode");
        QVERIFY(mode->text().startsWith("Helper подготовит сервисы"));
        dialog->findChild<QCheckBox *>("express.fix.confirm.isolated")->setChecked(true);
        QCOMPARE(mode->text(), QString("Команды сценария запустятся в отдельной копии коммита сборки."));
        dialog->findChild<QPushButton *>("express.fix.confirm.cancel")->click();
        QVERIFY(spinUntil([&] { return pass.done; }));
        QVERIFY(pass.failure.isEmpty());
        QVERIFY(ExpressActions::instance()->card("p1", "run/scenario").isEmpty());
        QCOMPARE(ExpressActions::instance()->lastFailure("p1", 3, "accept_release"), 0);
    }
};

QTEST_MAIN(TstExpressFix)
#include "tst_express_fix.moc"
