#include "core/test_resets.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "ui/express/express_journal.h"
#include "ui/express/express_versions.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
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
        QCOMPARE(ExpressVersionsStep::deployNotice(answer), notice);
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
};

QTEST_MAIN(TstExpressVersions)
#include "tst_express_versions.moc"
