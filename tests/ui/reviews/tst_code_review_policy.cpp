// The code-review policy control as the administration gets it through the
// reviews' views port, against the loopback service: a service without the
// policy (404), the modes read and their meaning, a change set and read
// back, a refused change keeping the mode read, the rights, the two reason
// dialogs of an acceptance.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/ports/reviews.h"
#include "services/reviews/code_review_policy.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ports/reviews_views.h"
#include "ui/reviews/code_review_policy_control.h"
#include "ui/reviews/reviews_area.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Has to name the same project as the "p1" given to control() and to the review target, or the
// prepared answers sit on a path nobody asks for.
const QString policyPath = QStringLiteral("/api/projects/p1/code-review");

// False both for a widget that does not exist and for one that is hidden. isVisibleTo(root) asks
// whether the widget would show if root did, so it works although the pages here are not shown on
// screen.
bool shownIn(QWidget *root, const QString &name)
{
    auto *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

} // namespace

class TstCodeReviewPolicy : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<StandInService> _service;

    // Needs the ReviewsArea::install() done in init(). Null when the port is not registered or
    // when it gives a widget of another class, which the cast turns into null.
    CodeReviewPolicyControl *control(QWidget *parent, bool admin)
    {
        auto *views = Ports::get<ReviewsViews>();
        return views ? qobject_cast<CodeReviewPolicyControl *>(views->codeReviewPolicyControl("p1", parent, admin))
                     : nullptr;
    }
    // Idle is not enough as a sign of a finished read: a control whose first read has not begun
    // could be idle as well. So it also takes a mode or an error text, one of which a finished
    // read leaves behind.
    static bool settled(CodeReviewPolicyControl *c)
    {
        return spinUntil([c] { return !c->state()->busy() && (c->state()->mode() || !c->state()->error().isEmpty()); });
    }

private slots:
    // Order matters: the reset clears what the row before left, the service starts before its
    // url() goes into the override, and the area is installed after the reset and before a test
    // asks Ports for its views.
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        ReviewsArea::install();
    }
    void cleanup()
    {
        // The override goes before the service it points at, so no request is led to an address
        // whose service is already gone.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _settings.reset();
    }

    // The first and the last row both show "Выкл." but for different reasons: 404 means there is
    // no policy to set, so the list is locked even for an administrator and the legacy note
    // appears; 200 without a mode counts as off on a service that has the policy, so the list
    // stays open to change.
    void reads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("meaning");
        const QString off = "Независимый Codex не запускается. Текущие правила приёмки не меняются.";
        QTest::newRow("service without the policy") << 404 << QJsonObject{} << true << "Выкл." << false << true << off;
        QTest::newRow("advisory") << 200 << QJsonObject{{"mode", "advisory"}} << true << "Рекомендации" << true << false
                                  << "Codex оставляет замечания. Они не мешают принять эпик или отметить выпуск.";
        QTest::newRow("required, not an administrator")
            << 200 << QJsonObject{{"mode", "required"}} << false << "Обязательная проверка" << false << false
            << "Для приёмки нужны результат критика и проверки того же коммита. Эпик подтверждает разработчик, "
               "выпуск по-прежнему проходит финальный сценарий.";
        QTest::newRow("no mode") << 200 << QJsonObject{} << true << "Выкл." << true << false << off;
    }
    void reads()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, admin);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        QFETCH(bool, legacy);
        QFETCH(QString, meaning);
        _service->answer("GET", policyPath, status, answer);
        QWidget page;
        CodeReviewPolicyControl *c = control(&page, admin);
        QVERIFY(c);
        QVERIFY(settled(c));
        QCOMPARE(c->modes()->currentText(), shown);
        QVERIFY(c->modes()->isVisibleTo(&page));
        QCOMPARE(c->modes()->isEnabled(), enabled);
        QCOMPARE(shownIn(c, "code-review.policy.legacy"), legacy);
        QCOMPARE(c->findChild<QLabel *>("code-review.policy.meaning")->text(), meaning);
        if (legacy) {
            page.resize(420, 160);
            saveScreenshot(page.grab().toImage(), "code-review-policy-legacy");
        }
    }

    // A change is set, then read back; a refused one shows its error and
    // keeps the mode read, and "Повторить" reads again.
    void changes()
    {
        // Three reads in order: the first one, the read back after the accepted change, and the
        // one after the retry button. The two POST answers are the accepted change and the refused
        // one.
        _service->answerSequence("GET", policyPath,
                                 {StandInAnswer::json(200, QJsonObject{{"mode", "off"}}),
                                  StandInAnswer::json(200, QJsonObject{{"mode", "required"}}),
                                  StandInAnswer::json(200, QJsonObject{{"mode", "required"}})});
        _service->answerSequence("POST", policyPath,
                                 {StandInAnswer::json(200, QJsonObject{{"mode", "required"}}),
                                  StandInAnswer::json(403, QJsonObject{{"detail", "Только администратор"}})});
        QWidget page;
        CodeReviewPolicyControl *c = control(&page, true);
        QVERIFY(settled(c));
        QComboBox *modes = c->modes();
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
        // the signal is emitted by hand. Index 2 is "required", as the body checked below shows.
        modes->setCurrentIndex(2);
        emit modes->activated(2);
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", policyPath).size() == 2 && !c->state()->busy(); }));
        QCOMPARE(QJsonDocument::fromJson(_service->requestsTo("POST", policyPath).first().body).object(),
                 (QJsonObject{{"mode", "required"}}));
        QCOMPARE(modes->currentText(), QString("Обязательная проверка"));

        // The list now stands at 1, so the text checked below can be "Обязательная проверка" again
        // just because the control put it back after the 403.
        modes->setCurrentIndex(1);
        emit modes->activated(1);
        QVERIFY(spinUntil([&] { return !c->state()->busy() && !c->state()->error().isEmpty(); }));
        // Still 2: a refusal does not read the mode again, the control goes back to the one it
        // has.
        QCOMPARE(_service->requestsTo("GET", policyPath).size(), 2);
        QCOMPARE(modes->currentText(), QString("Обязательная проверка"));
        QCOMPARE(c->findChild<QLabel *>("code-review.policy.error")->text(), QString("Только администратор"));
        auto *retry = c->findChild<QPushButton *>("code-review.policy.retry");
        QVERIFY(retry->isVisibleTo(c) && retry->isEnabled());
        page.resize(420, 200);
        saveScreenshot(page.grab().toImage(), "code-review-policy-error");
        retry->click();
        // The retry reads, it does not send the refused change again: the GETs go from 2 to 3
        // while the POSTs stay at 2.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", policyPath).size() == 3 && !c->state()->busy(); }));
        QVERIFY(!retry->isVisibleTo(c));
        QCOMPARE(_service->requestsTo("POST", policyPath).size(), 2);
    }

    // The independent review follows the policy: "off" (also a service
    // without the policy) reviews nothing; a missing folder, where git
    // cannot start, opens no run: "advisory" answers a local "not_verified" run, "required"
    // the error.
    void independentReviewByPolicy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("outcome"); // the mode answered, or the error
        QTest::newRow("off") << 200 << "off"
                             << "off";
        QTest::newRow("no policy") << 404 << ""
                                   << "off";
        QTest::newRow("advisory") << 200 << "advisory"
                                  << "advisory";
        QTest::newRow("required") << 200 << "required"
                                  << "папка «/nonexistent» не найдена";
    }
    void independentReviewByPolicy()
    {
        QFETCH(int, status);
        QFETCH(QString, mode);
        QFETCH(QString, outcome);
        _service->answer("GET", policyPath, status, QJsonObject{{"mode", mode}});
        ReviewTarget target;
        target.projectId = "p1";
        target.folder = "/nonexistent";
        target.kind = "epic";
        target.subject = "E-1";
        QString answered;
        try {
            const IndependentReviewOutcome result
                = awaitTask(Ports::get<Reviews>()->independentReview(target, [](const QString &) {}));
            // Only "advisory" gives a run here: "off" gives an outcome without one and so an empty
            // state, and "required" throws, which skips these checks and leaves the error text in
            // answered.
            QCOMPARE(result.run.has_value(), mode == "advisory");
            if (result.run)
                QVERIFY(result.run->value("result").toObject().value("summary").toString().endsWith(
                    QStringLiteral("папка «/nonexistent» не найдена")));
            QCOMPARE(result.state(), mode == "advisory" ? QStringLiteral("not_verified") : QString());
            answered = result.mode;
        } catch (const std::exception &e) {
            answered = QString::fromUtf8(e.what());
        }
        // Compared by its end, since the error may carry words before the folder message. If
        // "required" came back without throwing, answered would be "required" and fail here.
        QVERIFY2(answered.endsWith(outcome), qPrintable(answered));
        // The policy read is the one request in all four rows; the local run is not sent to the
        // service.
        QCOMPARE(_service->requests().size(), 1);
    }

    // The override reason: blanks keep the button off, the reason comes
    // trimmed, cancelling gives none.
    void overrideReason_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("result"); // "-" none
        QTest::newRow("trimmed") << "  тесты зелёные \n"
                                 << "code-review-override.ok"
                                 << "тесты зелёные";
        QTest::newRow("cancelled") << "причина"
                                   << "code-review-override.cancel"
                                   << "-";
    }
    void overrideReason()
    {
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(QString, result);
        QWidget page;
        // Held, not awaited: the dialog is answered first and the task is awaited afterwards.
        // Awaiting it here would wait for an answer that the lines below have yet to give.
        auto asking = Ports::get<ReviewsViews>()->requestCodeReviewOverride(&page);
        QDialog *dialog = openDialog("code-review-override");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Принять вопреки результату критика?"));
        auto *field = dialog->findChild<QPlainTextEdit *>("code-review-override.text");
        auto *ok = dialog->findChild<QPushButton *>("code-review-override.ok");
        field->setPlainText("   ");
        QVERIFY(!ok->isEnabled());
        // Over the limit by 100: of 3100 characters the field keeps 3000.
        field->setPlainText(QString(3100, QChar('x')));
        QCOMPARE(field->toPlainText().size(), 3000);
        field->setPlainText(text);
        QVERIFY(ok->isEnabled());
        QVERIFY(answerDialog("code-review-override", button));
        const std::optional<QString> reason = awaitTask(std::move(asking));
        // A cancelled dialog gives an empty optional, which value_or turns into the "-" of the
        // data row.
        QCOMPARE(reason.value_or("-"), result);
    }
};

QTEST_MAIN(TstCodeReviewPolicy)
#include "tst_code_review_policy.moc"
