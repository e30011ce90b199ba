// The independent review's panel as an owner gets it through the reviews'
// views port, against the loopback service: which acceptance buttons a
// run allows, the subtitle, a known run without a request, a load on
// request and its failure, the two acceptance dialogs in turn.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/reviews/review_panel_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/ports/reviews_views.h"
#include "ui/reviews/independent_review_panel.h"
#include "ui/reviews/reviews_area.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QString latestPath = QStringLiteral("/api/projects/p1/code-review/latest");

// Builds a run as the service would send it. The default head is forty "a" letters, the length of
// a full commit id. The finding's title carries markup and not_checked mixes a text with a number
// on purpose: loads() checks that the first stays plain and that both entries get a row.
QJsonObject runOf(const QString &state, const QJsonArray &checks, const QString &head = QString(40, 'a'))
{
    return QJsonObject{
        {"state", state},
        {"head_sha", head},
        {"result",
         QJsonObject{{"summary", "Итог критика"},
                     {"findings",
                      QJsonArray{QJsonObject{
                          {"severity", "blocking"}, {"title", "<b>Нет теста</b>"}, {"evidence", "a.cpp:3"}}}},
                     {"checks", checks},
                     {"not_checked", QJsonArray{"экран", 7}}}}};
}

// Takes a QJsonValue rather than an int, so a row can pass the number 0 or the text "0"; the "code
// as text" row depends on that difference.
QJsonObject check(const QJsonValue &code)
{
    return QJsonObject{{"task", "TASK-1"}, {"exit_code", code}, {"log", "bash scripts/verify.sh TASK-1"}};
}

// Asks whether the widget would be visible if root were shown. buttons() never shows its page, so
// plain isVisible() would be false for every widget there. A name that finds no widget gives false
// too, the same answer as for a hidden one.
bool shownIn(QWidget *root, const QString &name)
{
    auto *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

} // namespace

// Each test, and each data row, gets new settings and a new loopback service from init(). Panels
// are made by panel(), and what its accept handler receives is collected in _accepted for accept()
// to compare.
class TstIndependentReviewPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    // Must be running before its url is read, and must outlive the endpoint override that points
    // to it.
    std::unique_ptr<StandInService> _service;
    QList<QStringList> _accepted;

    // Asks the views port for the panel, as an owner would. The result is null when no
    // ReviewsViews is registered or when the port returns a widget of another class, so a test has
    // to check it before use.
    IndependentReviewPanel *panel(QWidget *parent, const QString &mode, std::optional<QJsonObject> known,
                                  bool overrideAllowed, bool handler)
    {
        ReviewPanelRequest request{"p1", "epic", "E1", mode, std::move(known), overrideAllowed, {}};
        // Without a handler request.accept stays empty, which by itself hides the manual button
        // even for a passed run.
        if (handler)
            request.accept = [this](QJsonObject run, QString manual, QString reason) -> QCoro::Task<void> {
                // One entry is state, manual note and reason, in that order. The body never
                // suspends, so the entry is there as soon as the handler has been called.
                _accepted << QStringList{run.value("state").toString(), manual, reason};
                co_return;
            };
        auto *views = Ports::get<ReviewsViews>();
        return views ? qobject_cast<IndependentReviewPanel *>(views->independentReviewPanel(request, parent)) : nullptr;
    }

private slots:
    void init()
    {
        // The reset comes first, so that the endpoint and the area set below are not wiped by it.
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        ReviewsArea::install();
        _accepted.clear();
    }
    void cleanup()
    {
        // The override is taken off before the service goes, so nothing is sent to the address of
        // a service that no longer listens.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _settings.reset();
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QJsonArray>("checks");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("handler");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("admin");
        // Two checks, both ended with the number 0: the case in which an override may be offered.
        const QJsonArray zeros{check(0), check(0)};
        // The one row that shows the manual button. The rows after it change one or more of its
        // conditions, and no row shows both buttons.
        QTest::newRow("required pass") << "required"
                                       << "pass" << zeros << true << true << true << false;
        QTest::newRow("pass without handler") << "required"
                                              << "pass" << zeros << true << false << false << false;
        QTest::newRow("advisory pass") << "advisory"
                                       << "pass" << zeros << true << true << false << false;
        // One failed check is enough: codes 0 and 1 hide the override that codes 0 and 0 show in
        // the next row.
        QTest::newRow("changes, checks 0 and 1")
            << "required"
            << "changes_requested" << QJsonArray{check(0), check(1)} << true << true << false << false;
        QTest::newRow("changes, checks 0") << "required"
                                           << "changes_requested" << zeros << true << true << false << true;
        QTest::newRow("not verified, checks 0") << "required"
                                                << "not_verified" << zeros << true << true << false << true;
        // An empty list does not count as "all checks ended with 0", so the override stays hidden
        // although the right and the handler are there.
        QTest::newRow("no checks") << "required"
                                   << "changes_requested" << QJsonArray{} << true << true << false << false;
        // The exit code has to be a JSON number. The text "0" is not taken for 0, and the override
        // is not offered.
        QTest::newRow("code as text") << "required"
                                      << "not_verified" << QJsonArray{check("0")} << true << true << false << false;
        // Differs from "changes, checks 0" in the right alone, which is enough to hide the button.
        QTest::newRow("override not allowed") << "required"
                                              << "changes_requested" << zeros << false << true << false << false;
        QTest::newRow("running") << "required"
                                 << "running" << zeros << true << true << false << false;
    }
    // A known run makes no request; the buttons follow mode, state, checks, right and handler.
    void buttons()
    {
        QFETCH(QString, mode);
        QFETCH(QString, state);
        QFETCH(QJsonArray, checks);
        QFETCH(bool, allowed);
        QFETCH(bool, handler);
        QFETCH(bool, manual);
        QFETCH(bool, admin);
        QWidget page;
        IndependentReviewPanel *p = panel(&page, mode, runOf(state, checks), allowed, handler);
        // Ends the test here when there is no panel, before the pointer is used below.
        QVERIFY(p);
        p->findChild<QToolButton *>("code-review.panel.toggle")->click();
        QCOMPARE(shownIn(&page, "code-review.panel.accept"), manual);
        QCOMPARE(shownIn(&page, "code-review.panel.override"), admin);
        QCOMPARE(_service->requestsTo("GET", latestPath).size(), 0);
    }

    // Without a known run the panel loads: no run, a short commit, a failure keeping the run.
    void loads()
    {
        // The answer is set before the panel is built, because without a known run the panel sends
        // its request on its own.
        _service->answer("GET", latestPath, 200, QJsonObject{});
        QWidget page;
        IndependentReviewPanel *p = panel(&page, "required", std::nullopt, true, true);
        // Both conditions are needed: loading() may also be false before the request has gone out,
        // so the count shows that it arrived and the flag that its answer was handled.
        QVERIFY(
            spinUntil([&] { return _service->requestsTo("GET", latestPath).size() == 1 && !p->state()->loading(); }));
        auto *subtitle = p->findChild<QLabel *>("code-review.panel.subtitle");
        QCOMPARE(subtitle->text(), QStringLiteral("Проверки ещё не было"));
        QVERIFY(!shownIn(&page, "code-review.panel.accept"));
        // "E1" is the third value of the request made in panel(); it has to reach the service as
        // the subject.
        QCOMPARE(_service->requestsTo("GET", latestPath).first().query.queryItemValue("subject"), QStringLiteral("E1"));

        // Replaces the empty answer for the same path. The head has five characters, fewer than
        // the eight shown for a stale run below, so a short id has to be handled as well.
        _service->answer("GET", latestPath, 200, QJsonObject{{"run", runOf("pass", {check(0)}, "abc12")}});
        p->findChild<QToolButton *>("code-review.panel.toggle")->click();
        p->findChild<QPushButton *>("code-review.panel.reload")->click();
        // Waits for the run and not just for the flag, which may not be raised yet right after the
        // click.
        QVERIFY(spinUntil([&] { return !p->state()->loading() && p->state()->run(); }));
        QCOMPARE(subtitle->text(), QStringLiteral("Критик не нашёл препятствий"));
        QVERIFY(shownIn(&page, "code-review.panel.accept"));
        // Service texts stay plain.
        const auto findings = p->findChildren<QWidget *>("code-review.finding");
        QCOMPARE(findings.size(), 1);
        // A QLabel left on automatic format would take the <b> in the title for markup and hide
        // the tags.
        QCOMPARE(findings.first()->findChild<QLabel *>()->textFormat(), Qt::PlainText);
        // Two rows for "экран" and 7: an entry that is not a text is not dropped.
        QCOMPARE(p->findChildren<QWidget *>("code-review.not-checked").size(), 2);

        _service->answer("GET", latestPath, 500, QJsonObject{{"detail", "сбой"}});
        p->findChild<QPushButton *>("code-review.panel.reload")->click();
        // The error text is the sign that the second answer came; the run cannot serve as one,
        // since it is still there from the load before.
        QVERIFY(spinUntil([&] { return !p->state()->loading() && !p->state()->error().isEmpty(); }));
        QVERIFY(p->state()->run());
        QVERIFY(shownIn(&page, "code-review.panel.error"));
        page.resize(480, 420);
        page.show();
        saveScreenshot(page.grab().toImage(), "independent-review-panel");
        // A known run of none keeps what is shown; a new one replaces it at once.
        p->setKnownRun(std::nullopt);
        QVERIFY(p->state()->run());
        p->setKnownRun(runOf("stale", {}, QString(40, 'b')));
        // Read without waiting, so the change has to be made within setKnownRun itself. Of the
        // forty "b" letters the subtitle shows the first eight.
        QCOMPARE(subtitle->text(), QStringLiteral("Результат устарел · bbbbbbbb"));
    }

    // The manual note and the reason come trimmed; a cancelled reason calls nothing.
    void accept_data()
    {
        // override picks the button pressed on the panel, reasonButton the answer to the second
        // dialog, and calls how often the handler must run.
        QTest::addColumn<bool>("override");
        QTest::addColumn<QString>("reasonButton");
        QTest::addColumn<int>("calls");
        QTest::newRow("manual") << false << "" << 1;
        QTest::newRow("override") << true << "code-review-override.ok" << 1;
        QTest::newRow("override cancelled") << true << "code-review-override.cancel" << 0;
    }
    void accept()
    {
        QFETCH(bool, override);
        QFETCH(QString, reasonButton);
        QFETCH(int, calls);
        QWidget page;
        // The state has to offer the button that is pressed below: with one check ended with 0,
        // "pass" gives the manual one and "changes_requested" the override.
        const QString state = override ? QStringLiteral("changes_requested") : QStringLiteral("pass");
        IndependentReviewPanel *p = panel(&page, "required", runOf(state, {check(0)}), true, true);
        page.show();
        p->findChild<QToolButton *>("code-review.panel.toggle")->click();
        // Either button opens the manual note first; the override adds its reason dialog after
        // that.
        p->findChild<QPushButton *>(override ? "code-review.panel.override" : "code-review.panel.accept")->click();
        QDialog *manual = openDialog("code-review-accept");
        QVERIFY(manual);
        auto *ok = manual->findChild<QPushButton *>("code-review-accept.ok");
        // A note of spaces alone counts as empty and keeps the ok button off.
        manual->findChild<QPlainTextEdit *>("code-review-accept.text")->setPlainText("  ");
        QVERIFY(!ok->isEnabled());
        manual->findChild<QPlainTextEdit *>("code-review-accept.text")->setPlainText("  вход проверен \n");
        QVERIFY(answerDialog("code-review-accept", "code-review-accept.ok"));
        if (override) {
            QDialog *reason = openDialog("code-review-override");
            QVERIFY(reason);
            reason->findChild<QPlainTextEdit *>("code-review-override.text")->setPlainText(" ложная тревога ");
            // The reason is typed in the cancelled case as well, so that row shows that a
            // filled-in reason is dropped on cancel.
            QVERIFY(answerDialog("code-review-override", reasonButton));
        }
        if (calls) {
            QVERIFY(spinUntil([&] { return _accepted.size() == 1; }));
            // Compares the whole entry. For an override it is "changes_requested", "вход
            // проверен", "ложная тревога"; for a manual acceptance the reason is empty.
            QCOMPARE(_accepted.first(), QStringList({state, "вход проверен", override ? "ложная тревога" : ""}));
        } else {
            // A call that must not happen cannot be waited for, so the test waits until the reason
            // dialog is no longer visible.
            QVERIFY(spinUntil([] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("code-review-override") && w->isVisible())
                        return false;
                return true;
            }));
            // One more round of events gives a late call the chance to show up before the list is
            // checked.
            QCoreApplication::processEvents();
            QVERIFY(_accepted.isEmpty());
        }
    }
};

QTEST_MAIN(TstIndependentReviewPanel)
#include "tst_independent_review_panel.moc"
