#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/common/snack_bar.h"
#include "ui/project/stage_gate_dialog.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {
// Empty missing and skipped lists stand for a gate with nothing left to collect.
QJsonObject gate(int stage, const QString &name, const QJsonArray &missing = {}, const QJsonArray &skipped = {})
{
    return QJsonObject{{"stage", stage}, {"name", name}, {"missing", missing}, {"skipped", skipped}};
}
QJsonObject need(const QString &label, const QString &type, const QString &required, const QString &current = {})
{
    QJsonObject r{{"label", label}, {"artifact_type", type}, {"required_status", required}};
    // The key is left out rather than sent empty, so a row can describe a document that has no
    // status at all.
    if (!current.isEmpty())
        r.insert("current_status", current);
    return r;
}
} // namespace

class TstStageGateDialog : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    Project _project;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _project = Project();
        _project.id = "p1";
        _project.stage = 3;
        _project.phaseLabel = "Требования";
    }
    void cleanup()
    {
        // The override goes first, so that it never points at a service that has already stopped.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    void content_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("advanceShown");
        QTest::addColumn<bool>("advanceEnabled");
        const QJsonArray stages{gate(1, "Идея"), gate(2, "Интервью"), gate(3, "Сбор требований"), gate(5, "Релиз")};
        // The reply has no stage, so the project's own stage 3 counts. The next stage is looked up
        // as exactly 4; the gate for 5 does not stand in for it, and the advance button is hidden.
        QTest::newRow("no gate for the next stage, even with a later one")
            << QJsonObject{{"gates", stages}} << "Этап 3 · Сбор требований"
            << "Это последний этап пути — переходить дальше некуда." << false << false;
        QTest::newRow("ready")
            << QJsonObject{{"stage", 3}, {"gates", QJsonArray{gate(3, "Сбор"), gate(4, "Дизайн")}}} << "Этап 3 · Сбор"
            << "Следующий этап — «Дизайн»\nВсё нужное собрано: документы утверждены, ворота открыты. Можно переходить."
            << true << true;
        // The stage comes as the string "2" and still gives stage 2, with gate 3 next. No gate 2
        // is listed, so the title falls back to the project's phase label. The entries that are
        // not objects are skipped, an empty label is replaced by the artifact type, and unknown
        // statuses are shown as they came.
        QTest::newRow("missing documents")
            << QJsonObject{{"stage", "2"},
                           {"gates",
                            QJsonArray{
                                "мусор",
                                gate(3, "Смета",
                                     QJsonArray{need("ТЗ", "spec", "approved", "pending_review"),
                                                need("Счёт", "invoice", "signed"), need("", "contract", "signed"),
                                                need("Акт", "act", "odd_status", "weird"), 7})}}}
            << "Этап 2 · Требования"
            << "Следующий этап — «Смета»\nЧтобы перейти, не хватает:\n"
               "• ТЗ — нужен статус «утверждён», сейчас «на проверке»\n• Счёт\n"
               "• contract — нужен статус «подписан», документа ещё нет\n"
               "• Акт — нужен статус «odd_status», сейчас «weird»"
            << true << false;
        // Skipped needs are listed as a warning but do not block: the button stays enabled, unlike
        // with missing ones.
        QTest::newRow("gates switched off")
            << QJsonObject{{"gates", QJsonArray{gate(4, "Дизайн", {}, QJsonArray{need("Бриф", "brief", "approved")})}}}
            << "Этап 3 · Требования"
            << "Следующий этап — «Дизайн»\n⚠ Ворота этапов отключены — переходить можно, но этого нет, и документация "
               "останется неполной:\n• Бриф"
            << true << true;
    }
    void content()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, advanceShown);
        QFETCH(bool, advanceEnabled);
        _service->answer("GET", "/api/projects/p1/gates", 200, answer);
        StageGateDialog dialog(_project);
        dialog.show();
        // The spy is attached after show(), so the test relies on loaded being emitted later, from
        // the event loop that wait() runs.
        QSignalSpy loaded(&dialog, &StageGateDialog::loaded);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(dialog.findChild<QLabel *>("stage-info.title")->text(), title);
        QCOMPARE(dialog.contentText(), text);
        auto *advance = dialog.findChild<QPushButton *>("stage-info.advance");
        // isVisibleTo() asks about the button relative to the dialog, so the result does not
        // depend on the window really being on screen.
        QCOMPARE(advance->isVisibleTo(&dialog), advanceShown);
        QCOMPARE(advance->isEnabled(), advanceEnabled);
    }

    void advanceMovesTheProjectOn()
    {
        _service->answer("GET", "/api/projects/p1/gates", 200, QJsonObject{{"gates", QJsonArray{gate(4, "Дизайн")}}});
        _service->answer("PATCH", "/api/projects/p1", 200, QJsonObject{});
        QWidget parent;
        parent.show();
        // The dialog deletes itself after a successful move; QPointer turns null then, which the
        // end of this test waits for.
        QPointer<StageGateDialog> dialog = showStageInfo(&parent, _project);
        // The button becoming enabled is the sign that the gates have loaded and the click will
        // count.
        QVERIFY(spinUntil([&] { return dialog->findChild<QPushButton *>("stage-info.advance")->isEnabled(); }));
        QSignalSpy advanced(dialog.data(), &StageGateDialog::advanced);
        QTest::mouseClick(dialog->findChild<QPushButton *>("stage-info.advance"), Qt::LeftButton);
        QVERIFY(advanced.wait(10000));
        QCOMPARE(advanced.first().first().toString(),
                 QString("Проект перешёл на этап «Дизайн». Список проектов обновится при следующем открытии."));
        const auto patch = _service->requestsTo("PATCH", "/api/projects/p1");
        QCOMPARE(patch.size(), 1);
        // The body holds the new stage and nothing else: 3 + 1 = 4.
        QCOMPARE(patch.first().json().toObject(), (QJsonObject{{"stage", 4}}));
        QVERIFY(spinUntil([&] { return dialog.isNull(); })); // closed and gone
        // The spy holds its own copy of the signal's argument, so it can be read after the dialog
        // is gone.
        QCOMPARE(SnackBar::lastMessage(), advanced.first().first().toString());
    }

    void failedAdvanceKeepsTheDialog()
    {
        _service->answer("GET", "/api/projects/p1/gates", 200, QJsonObject{{"gates", QJsonArray{gate(4, "Дизайн")}}});
        _service->answer("PATCH", "/api/projects/p1", 409, QJsonObject{{"detail", "Этап уже сменился"}});
        StageGateDialog dialog(_project);
        dialog.show();
        QSignalSpy loaded(&dialog, &StageGateDialog::loaded);
        QVERIFY(loaded.wait(10000));
        QSignalSpy failed(&dialog, &StageGateDialog::failed);
        QTest::mouseClick(dialog.findChild<QPushButton *>("stage-info.advance"), Qt::LeftButton);
        // The click is handled synchronously and the event loop has not run since, so the busy
        // state is seen before the 409 can arrive.
        QCOMPARE(dialog.findChild<QPushButton *>("stage-info.advance")->text(), QString("Перехожу…"));
        QVERIFY(!dialog.findChild<QPushButton *>("stage-info.advance")->isEnabled());
        QVERIFY(failed.wait(10000));
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.error().contains("Этап уже сменился"));
        // The error is put above the gate text, which stays in place.
        QVERIFY(dialog.contentText().startsWith(dialog.error()));
        // The button comes back to life, so the user can try again.
        QVERIFY(dialog.findChild<QPushButton *>("stage-info.advance")->isEnabled());
    }

    void failedLoad()
    {
        _service->answer("GET", "/api/projects/p1/gates", 500, QJsonObject{{"detail", "Ошибка ворот"}});
        StageGateDialog dialog(_project);
        // The dialog is never shown in this test: loading starts with construction, and the
        // placeholder is there before any reply.
        QVERIFY(dialog.findChild<QWidget *>("stage-info.loading"));
        QSignalSpy loaded(&dialog, &StageGateDialog::loaded);
        QVERIFY(loaded.wait(10000));
        QVERIFY(dialog.error().contains("Ошибка ворот"));
        // Nothing is known of the stages: no claim of a last stage, only the error.
        QCOMPARE(dialog.contentText(), dialog.error());
        QVERIFY(!dialog.answer());
        QVERIFY(!dialog.findChild<QPushButton *>("stage-info.advance")->isVisibleTo(&dialog));
        // With no reply to read, the title is made from the project's own stage and phase label.
        QCOMPARE(dialog.findChild<QLabel *>("stage-info.title")->text(), QString("Этап 3 · Требования"));
    }
};

QTEST_MAIN(TstStageGateDialog)
#include "tst_stage_gate_dialog.moc"
