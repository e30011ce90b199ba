#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_journal.h"
#include "ui/express/express_screen_blocks.h"
#include "ui/express/express_versions.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
QJsonObject record(const QString &state, const QJsonArray &versions)
{
    return QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", state}}}, {"versions", versions}};
}

QStringList buttons(QWidget &step)
{
    QStringList names;
    for (QPushButton *b : step.findChildren<QPushButton *>())
        names << b->objectName();
    return names;
}
} // namespace

class TstExpressVersions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void controls_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("fixError");
        QTest::addColumn<QStringList>("expected");
        const QJsonArray versions{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}},
                                  QJsonObject{{"number", 2}, {"state", "building"}}};
        QTest::newRow("building") << "building" << QString()
                                  << QStringList{"express.versions.journal", "express.versions.to-classic"};
        QTest::newRow("ready") << "ready" << QString()
                               << QStringList{"express.versions.journal", "express.versions.fix",
                                              "express.versions.deploy", "express.versions.to-classic"};
        QTest::newRow("ready after a failed test")
            << "ready"
            << "Тест не прошёл"
            << QStringList{"express.versions.files", "express.versions.chat",   "express.versions.journal",
                           "express.versions.fix",   "express.versions.deploy", "express.versions.to-classic"};
        QTest::newRow("fixed") << "fixed" << QString()
                               << QStringList{"express.versions.journal", "express.versions.iterate",
                                              "express.versions.deploy", "express.versions.to-classic"};
    }
    void controls()
    {
        QFETCH(QString, state);
        QFETCH(QString, fixError);
        QFETCH(QStringList, expected);
        ExpressVersionsStep::Inputs in;
        in.express = record(state,
                            QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}},
                                       QJsonObject{{"number", 2}, {"state", state}}});
        in.fixError = fixError;
        in.onFix = [] {};
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        QCOMPARE(buttons(step), expected);
        if (state == "ready")
            QCOMPARE(step.findChild<QPushButton *>("express.versions.fix")->text(),
                     fixError.isEmpty() ? QString("Зафиксировать v2") : QString("Повторить финальный тест"));
        QCOMPARE(step.findChild<QPushButton *>("express.versions.journal")->text(), QString("Журнал ходов v1"));
        QStringList lines;
        for (QLabel *l : step.findChildren<QLabel *>("express.versions.line"))
            lines << l->text();
        QCOMPARE(lines.first(), QString("v1: зафиксирована"));
    }

    void emptyVersionsAndBusy()
    {
        ExpressVersionsStep::Inputs in;
        in.express = record("fixed", QJsonArray{});
        in.busy = "deploy";
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        QVERIFY(!step.findChild<QPushButton *>("express.versions.journal"));
        QVERIFY(!step.findChild<QPushButton *>("express.versions.to-classic")); // no fixed version in the list
        QVERIFY(!step.findChild<QPushButton *>("express.versions.deploy")->isEnabled());
        QVERIFY(!step.findChild<QPushButton *>("express.versions.iterate")->isEnabled());
    }

    void deployNotice_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("notice");
        QTest::newRow("all") << QJsonObject{{"provisioning", true},
                                            {"merge_request", QJsonObject{{"number", 12}}},
                                            {"note", "готово"}}
                             << "Выкладка: инфраструктура создаётся; слияние !12 local → dev одобрено, платформа "
                                "сливает; готово";
        QTest::newRow("merge only") << QJsonObject{{"provisioning", "true"},
                                                   {"merge_request", QJsonObject{{"number", 3}}}}
                                    << "Выкладка: слияние !3 local → dev одобрено, платформа сливает";
    }
    void deployNotice()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, notice);
        QCOMPARE(ExpressStepsViewState::deployNotice(answer), notice);
    }

    void iterationWithoutList()
    {
        QString id;
        QString done;
        ExpressVersionsStep::Inputs in;
        in.express = record("fixed", QJsonArray{QJsonObject{{"number", 2}, {"state", "fixed"}}});
        in.act = [&](const QString &op, std::function<QCoro::Task<void>()>, const QString &text) {
            id = op;
            done = text;
        };
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        step.show();
        step.findChild<QPushButton *>("express.versions.iterate")->click();
        QDialog *dialog = openDialog("express.changesDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Что меняем в версии 3?"));
        dialog->findChild<QPushButton *>("express.changesDialog.skip")->click();
        QVERIFY(spinUntil([&] { return !id.isEmpty(); }));
        QCOMPARE(id, QString("iterate"));
        QCOMPARE(done, QString("Новая итерация: интервью по правкам заказчика"));
    }

    void journalButtonOpensTheJournal()
    {
        ExpressVersionsStep::Inputs in;
        in.express = record("building", QJsonArray{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}}});
        Project project;
        project.id = "p1";
        ExpressVersionsStep step(project, in);
        step.show();
        step.findChild<QPushButton *>("express.versions.journal")->click();
        auto *journal = step.findChild<ExpressJournal *>();
        QVERIFY(journal);
        QCOMPARE(journal->windowTitle(), QString("Журнал ходов · v1"));
    }

    // Live change: the versions block of the tab keeps its dialogs (and what
    // was typed into them) while the record reloads and the change signal
    // fires; the dialog's answer then goes out as before.
    void dialogsOutliveReloads_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("confirm"); // "" closes the dialog instead
        QTest::addColumn<QString>("post");    // the request of the confirmed dialog
        QTest::newRow("new iteration") << "express.versions.iterate"
                                       << "express.changesDialog"
                                       << "express.changesDialog.send"
                                       << "/api/projects/p1/express/versions";
        QTest::newRow("deploy") << "express.versions.deploy"
                                << "express.deploy-dev"
                                << "express.deploy-dev.confirm"
                                << "/api/projects/p1/express/deploy";
        QTest::newRow("hand-over") << "express.versions.to-classic"
                                   << "express.to-classic" << QString() << QString();
        QTest::newRow("journal") << "express.versions.journal"
                                 << "express.journal" << QString() << QString();
    }
    void dialogsOutliveReloads()
    {
        QFETCH(QString, button);
        QFETCH(QString, dialog);
        QFETCH(QString, confirm);
        QFETCH(QString, post);
        TempSettings settings;
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "tok", "device-1"});
        const QJsonArray versions{QJsonObject{{"number", 1}, {"state", "fixed"}, {"revision", "r1"}},
                                  QJsonObject{{"number", 2}, {"state", "fixed"}, {"revision", "r2"}}};
        QJsonObject express = record("fixed", versions);
        service.answer("GET", "/api/projects/p1/express", 200, express);
        service.answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("GET", "/api/projects/p1/express/versions/1/journal", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("POST", "/api/projects/p1/express/versions", 200, QJsonObject{});
        service.answer("POST", "/api/projects/p1/express/deploy", 200, QJsonObject{});
        ExpressScreenBlocks::install();
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        awaitTask(state.load());
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->addWidget(ExpressBlocks::make(ExpressBlock::Versions, state, &page));
        page.show();
        page.findChild<QPushButton *>(button)->click();
        QPointer<QDialog> open = openDialog(dialog);
        QVERIFY(open);
        auto *field = open->findChild<QPlainTextEdit *>("express.changesDialog.text");
        if (field)
            QTest::keyClicks(field, "Export to Excel");

        // A reload with a changed record, then the change signal.
        express["versions"]
            = QJsonArray{versions[0], QJsonObject{{"number", 2}, {"state", "fixed"}, {"revision", "r3"}}};
        service.answer("GET", "/api/projects/p1/express", 200, express);
        awaitTask(state.load());
        state.update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(open && open->isVisible());
        if (field)
            QCOMPARE(field->toPlainText(), QString("Export to Excel"));

        if (confirm.isEmpty()) {
            open->reject();
        } else {
            service.clearRequests();
            open->findChild<QPushButton *>(confirm)->click();
            QVERIFY(spinUntil([&] { return !service.requestsTo("POST", post).isEmpty(); }));
            if (field)
                QCOMPARE(service.requestsTo("POST", post).first().json().toObject().value("changes").toString(),
                         QString("Export to Excel"));
        }
        QTRY_VERIFY(!open);
        ExpressBlocks::clearForTests();
        RequestPath::setEndpointOverride(std::nullopt);
    }
};

QTEST_MAIN(TstExpressVersions)
#include "tst_express_versions.moc"
