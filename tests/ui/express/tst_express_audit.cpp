// The technical audit box and the critic block of the express interview
// step offscreen. The audit box: what each audit state shows (hidden,
// not yet audited, stale, running, failed, none, decisions), preselected
// options, choices kept across a same-stamp reload, edit mode ended by new
// decisions, the decisions sent and the busy rules. The critic block:
// its next steps as real requests to the loopback service, the failure
// shown on the card, the record reloaded after a failure too, and the
// confirmation before a full re-review; the busy mark ends with the
// request even when the block went meanwhile.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/critic/critic_card.h"
#include "ui/express/express_audit_block.h"
#include "ui/express/express_audit_critic.h"
#include "ui/ports/reviews_views.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// The critic dialog of the reviews' views: records what it was asked to open.
struct CriticDialogs final : ReviewsViews
{
    // Written as "project/document:focus". Opening without a focus leaves the colon at the end, as
    // in "p1/d1:".
    QStringList opened;
    // What the dialog reports back: true makes the block reload the record. A test sets it before
    // the dialog is opened.
    bool changed = false;
    // Raised just before the coroutine returns, so a test can wait for the dialog to be over and
    // not merely opened.
    int finished = 0;
    QCoro::Task<bool> showCritic(QWidget *, CriticRequest request) override
    {
        opened << request.projectId + "/" + request.documentId + ":" + request.focus;
        ++finished;
        co_return changed;
    }
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *) override { co_return std::nullopt; }
};

using json_literal::obj;

// Texts of the labels not hidden within root; root itself need not be on screen, as isVisibleTo()
// looks no further up than root.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// First widget with this name that is not hidden inside root, or nullptr. Skipping hidden ones
// matters after an update, when replaced widgets may still exist until their deferred deletion.
template<typename T = QWidget>
T *shown(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

// Two decisions to take. "i1" is complete and recommends its second option, "b", so a preselection
// cannot be mistaken for "take the first". "i2" has an unknown risk, an unknown effort "?" and an
// option with no effort at all. decidedAndEditing() puts a state, a decision time and decisions on
// top of it.
const char *decisionsAudit = R"({"state": "done", "lists": ["L1"], "done_at": "t1", "summary": "Две правки",
    "question_ids": ["q1"],
    "items": [{"id": "i1", "change": "Добавить iOS", "risk": "high", "impact": "Новая платформа", "recommended": "b",
               "why": "Дешевле", "options": [{"id": "a", "title": "Нативно", "effort": "XL", "pros": "Быстро"},
                                             {"id": "b", "title": "Flutter", "effort": "M", "what": "Общий код"}]},
              {"id": "i2", "change": "Сменить базу", "risk": "weird", "recommended": "x",
               "options": [{"id": "x", "title": "Postgres", "effort": "?"}, {"id": "y", "title": "SQLite"}]}]})";

} // namespace

class TstExpressAudit : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<StandInService> _service;

private slots:
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Needs the service to be running, as the address comes from it.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
    }
    void cleanup()
    {
        // Cleared while the service still exists, so no path is built for a server that has gone.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _settings.reset();
    }

    // Unknown codes are treated differently: a risk such as "weird" is shown as it came, whereas
    // an unknown effort gives an empty text, which the option's label then leaves out.
    void labels()
    {
        QCOMPARE(ExpressAuditBlock::riskLabel("low"), QString("риск низкий"));
        QCOMPARE(ExpressAuditBlock::riskLabel("medium"), QString("риск средний"));
        QCOMPARE(ExpressAuditBlock::riskLabel("high"), QString("риск высокий"));
        QCOMPARE(ExpressAuditBlock::riskLabel("weird"), QString("weird"));
        QCOMPARE(ExpressAuditBlock::effortLabel("S"), QString("часы"));
        QCOMPARE(ExpressAuditBlock::effortLabel("M"), QString("день-два"));
        QCOMPARE(ExpressAuditBlock::effortLabel("L"), QString("неделя"));
        QCOMPARE(ExpressAuditBlock::effortLabel("XL"), QString("переписать компонент"));
        QCOMPARE(ExpressAuditBlock::effortLabel("XXL"), QString());
    }

    // The "lists" inside the audit are those it covered, the lists column holds those there are
    // now. Comparing the two decides whether a finished audit is stale.
    void states_data()
    {
        QTest::addColumn<QString>("audit");
        QTest::addColumn<QStringList>("lists");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text"); // a line shown, "" none checked
        QTest::addColumn<QString>("run");  // the run button's text, "" none
        // No audit and no list: there is nothing to say, and the box hides.
        QTest::newRow("nothing") << "{}" << QStringList{} << false << ""
                                 << "";
        QTest::newRow("list without audit")
            << "{}" << QStringList{"L1"} << true << "Список правок ещё не прошёл технический аудит."
            << "Провести аудит";
        // L2 is not among the covered lists, so the audit counts as stale, and that message wins
        // over its items.
        QTest::newRow("new list after the audit")
            << R"({"state": "done", "lists": ["L1"], "items": [{"id": "i"}]})" << QStringList{"L1", "L2"} << true
            << "После аудита пришёл новый список правок — проведите аудит заново."
            << "Провести аудит заново";
        // Nothing was added here, L0 went away: covered L0 and L1 against L1 now. A difference in
        // this direction makes the audit stale as well.
        QTest::newRow("covered list gone") << R"({"state": "done", "lists": ["L0", "L1"]})" << QStringList{"L1"} << true
                                           << "После аудита пришёл новый список правок — проведите аудит заново."
                                           << "Провести аудит заново";
        // L2 is uncovered here too, but a running audit is shown as running and offers no button,
        // so it cannot be started twice.
        QTest::newRow("running with a new list")
            << R"({"state": "running", "lists": ["L1"]})" << QStringList{"L1", "L2"} << true
            << "Архитектор ищет правки, которые меняют состав, стек или платформы, и готовит варианты с ценой. Обычно "
               "1–2 минуты."
            << "";
        QTest::newRow("failed") << R"({"state": "failed", "lists": ["L1"], "error": "нет модели"})" << QStringList{"L1"}
                                << true << "Аудит не прошёл: нет модели"
                                << "Провести аудит заново";
        // Without an error text the message keeps its ending of a colon and a space; the
        // comparison is exact, so the space matters.
        QTest::newRow("failed, no error")
            << R"({"state": "failed", "lists": ["L1"]})" << QStringList{"L1"} << true << "Аудит не прошёл: "
            << "Провести аудит заново";
        // The item 5 is not an object and is dropped, which leaves a finished audit with no items.
        // Its summary follows the fixed sentence.
        QTest::newRow("no architecture changes")
            << R"({"state": "done", "lists": ["L1"], "summary": "Всё штатно.", "items": [5]})" << QStringList{"L1"}
            << true << "Архитектурных правок нет — правки идут обычным порядком. Всё штатно."
            << "Провести аудит заново";
    }
    void states()
    {
        QFETCH(QString, audit);
        QFETCH(QStringList, lists);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        QFETCH(QString, run);
        int runs = 0;
        QWidget page;
        // The three callbacks are, in order: run the audit, send the decisions, go to the
        // questions. Only the first is needed for these states.
        ExpressAuditBlock block({[&runs] { ++runs; }, {}, {}}, &page);
        block.update(ExpressAudit::fromJson(obj(audit.toUtf8().constData())), lists, {});
        // The page is never shown, so isVisible() would be false in each case; isHidden() tells
        // whether the box itself was hidden.
        QCOMPARE(!block.isHidden(), visible);
        if (!text.isEmpty())
            QVERIFY2(texts(&block).contains(text), qPrintable(texts(&block).join('|')));
        auto *button = visible ? shown<QPushButton>(&block, "express.audit.run") : nullptr;
        // A missing button gives a null string, which compares equal to the "" in the table.
        QCOMPARE(button ? button->text() : QString(), run);
        if (button) {
            button->click();
            QCOMPARE(runs, 1);
        }
    }

    // Follows a finished audit that waits for decisions: texts and preselection first, then a
    // choice carried through a reload and a busy spell, and at last the map that is sent.
    void decisions()
    {
        QMap<QString, QString> sent;
        int toQuestions = 0;
        QWidget page;
        ExpressAuditBlock block(
            {[] {}, [&sent](QMap<QString, QString> d) { sent = d; }, [&toQuestions] { ++toQuestions; }}, &page);
        block.update(ExpressAudit::fromJson(obj(decisionsAudit)), {"L1"}, {});
        const QStringList t = texts(&block);
        QVERIFY(t.contains("Две правки"));
        QVERIFY(
            t.contains("Правки меняют архитектуру — выберите вариант по каждой. Пока решения нет, сборка закрыта."));
        QVERIFY(t.contains("риск высокий"));
        QVERIFY(t.contains("weird"));
        QVERIFY(t.contains("Почему рекомендуем: Дешевле"));
        QVERIFY(t.contains("Вопросы заказчику о цели: 1 — они в интервью версии, у каждого умолчание. Ответы — повод "
                           "провести аудит заново."));
        // Index 1 is the label of "i2", the one with the unknown risk. Its colour may be set by
        // style sheet or by palette, and either is accepted.
        auto *risk = block.findChildren<QLabel *>("express.audit.risk").at(1);
        QVERIFY(risk->styleSheet().contains("#d79628", Qt::CaseInsensitive)
                || risk->palette().color(QPalette::WindowText) == QColor(0xD79628));
        // The label is made of the title, the effort in words and a mark on the recommended
        // option: "XL" becomes "переписать компонент", and "a" has no mark.
        QCOMPARE(shown<QRadioButton>(&block, "express.audit.option.a")->text(),
                 QString("Нативно · переписать компонент"));
        QCOMPARE(shown<QRadioButton>(&block, "express.audit.option.b")->text(),
                 QString("Flutter · день-два · рекомендуем"));
        // The effort "?" has no words, so it drops out together with its separator.
        QCOMPARE(shown<QRadioButton>(&block, "express.audit.option.x")->text(), QString("Postgres · рекомендуем"));
        // Before the user touches anything, each item has its recommended option chosen: "b" for
        // "i1" and "x" for "i2".
        QVERIFY(shown<QRadioButton>(&block, "express.audit.option.b")->isChecked());
        QVERIFY(shown<QRadioButton>(&block, "express.audit.option.x")->isChecked());

        // A choice survives a reload with the same stamp.
        shown<QRadioButton>(&block, "express.audit.option.a")->click();
        block.update(ExpressAudit::fromJson(obj(decisionsAudit)), {"L1"}, {});
        QVERIFY(shown<QRadioButton>(&block, "express.audit.option.a")->isChecked());

        // Busy elsewhere: "Принять решения" disabled.
        block.update(ExpressAudit::fromJson(obj(decisionsAudit)), {"L1"}, "audit");
        QVERIFY(!shown<QPushButton>(&block, "express.audit.decide")->isEnabled());
        QVERIFY(!shown<QPushButton>(&block, "express.audit.run")->isEnabled());
        QVERIFY(shown(&block, "express.audit.run.busy"));
        // Ends the busy state first, as click() on a disabled button does nothing.
        block.update(ExpressAudit::fromJson(obj(decisionsAudit)), {"L1"}, {});
        shown<QPushButton>(&block, "express.audit.decide")->click();
        // The map holds both items: "a", which was clicked and has outlived three updates, and
        // "x", which was never touched and comes from the preselection.
        QCOMPARE(sent, (QMap<QString, QString>{{"i1", "a"}, {"i2", "x"}}));
        shown<QPushButton>(&block, "express.audit.to-questions")->click();
        QCOMPARE(toQuestions, 1);
    }

    // Starts from decisions already taken, opens them for editing and checks what ends edit mode:
    // not a reload of the same decisions, but a new decision time with new ones.
    void decidedAndEditing()
    {
        QJsonObject audit = obj(decisionsAudit);
        audit["state"] = "decided";
        audit["decided_at"] = "t2";
        // "zz" is not an option of "i2", so that decision cannot be given a title.
        audit["decisions"] = QJsonObject{{"i1", "a"}, {"i2", "zz"}};
        QWidget page;
        ExpressAuditBlock block({[] {}, [](QMap<QString, QString>) {}, {}}, &page);
        // Drawn with the audit operation running, to show below that editing can be opened all the
        // same.
        block.update(ExpressAudit::fromJson(audit), {"L1"}, "audit");
        QStringList decisions;
        for (QLabel *l : block.findChildren<QLabel *>("express.audit.decision"))
            if (l->isVisibleTo(&block))
                decisions << l->text();
        // The known decision is shown by its option's title, the unknown one by a dash.
        QCOMPARE(decisions, (QStringList{"Решение: Нативно", "Решение: —"}));
        QVERIFY(!shown(&block, "express.audit.closed"));
        QVERIFY(!shown(&block, "express.audit.decide"));
        auto *edit = shown<QPushButton>(&block, "express.audit.edit");
        QVERIFY(edit && edit->isEnabled()); // enabled while another operation runs
        QVERIFY(!shown<QPushButton>(&block, "express.audit.to-questions")->isEnabled()); // no callback given
        edit->click();
        QTRY_VERIFY(block.editing());
        QTRY_VERIFY(shown(&block, "express.audit.decide"));
        // Editing starts from the decision taken, "a", and not from the recommended "b".
        QVERIFY(shown<QRadioButton>(&block, "express.audit.option.a")->isChecked());
        // The unknown "zz" matches neither option, and the recommended "x" does not fill the gap:
        // the user has to choose.
        QVERIFY(!shown<QRadioButton>(&block, "express.audit.option.x")->isChecked());
        QVERIFY(!shown<QRadioButton>(&block, "express.audit.option.y")->isChecked());
        // Moves the choice away from the stored decision "a", so the next update can show whether
        // the edit is kept or overwritten.
        shown<QRadioButton>(&block, "express.audit.option.b")->click();

        // The same stamp keeps edit mode and the edited choice.
        block.update(ExpressAudit::fromJson(audit), {"L1"}, {});
        QVERIFY(block.editing());
        QVERIFY(shown<QRadioButton>(&block, "express.audit.option.b")->isChecked());
        // New decisions end it.
        audit["decided_at"] = "t3";
        audit["decisions"] = QJsonObject{{"i1", "b"}, {"i2", "y"}};
        block.update(ExpressAudit::fromJson(audit), {"L1"}, {});
        QVERIFY(!block.editing());
        // The choice is now taken from the new decisions. "i2" is the telling one: it had no valid
        // choice while editing, so "y" can only come from the record.
        QCOMPARE(block.choice(), (QMap<QString, QString>{{"i1", "b"}, {"i2", "y"}}));
        QVERIFY(shown(&block, "express.audit.edit"));
    }

    // Two steps that send a request directly. With no review yet the step is a first review, not
    // forced, and the space in "brief 1" has to arrive as %20. With the action "check" the request
    // goes to the review "r7" and carries the ids from check_ids under the name "findings".
    void criticSteps_data()
    {
        QTest::addColumn<QString>("critic");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("review") << R"({"document_id": "brief 1"})"
                                << QByteArray("/api/projects/p1/critic/documents/brief%201/review")
                                << R"({"force":false})";
        QTest::newRow("check") << R"({"document_id": "d1", "review": {"id": "r7"},
            "next": {"action": "check", "check_ids": ["f1", "f2"]}})"
                               << QByteArray("/api/projects/p1/critic/reviews/r7/check")
                               << R"({"findings":["f1","f2"]})";
    }
    void criticSteps()
    {
        QFETCH(QString, critic);
        QFETCH(QByteArray, path);
        QFETCH(QString, body);
        _service->answer("POST", QString::fromLatin1(path), 200, QJsonObject{}, 0);
        // Collects what the block reports as running: "critic" at the start and an empty text at
        // the end.
        QStringList busy;
        int reloads = 0;
        // The host holds the project id, the busy callback and a coroutine that reloads the
        // record.
        ExpressCriticBlock::Host host{"p1", [&busy](QString b) { busy << b; },
                                      [&reloads]() -> QCoro::Task<void> {
                                          ++reloads;
                                          co_return;
                                      }};
        QWidget page;
        ExpressCriticBlock block(host, &page);
        block.update(obj(critic.toUtf8().constData()), {});
        QVERIFY(!block.isHidden());
        QVERIFY(!block.card()->tappable()); // no critic dialog in this build
        block.card()->nextButton()->click();
        // Waits for the end of the whole operation, so the reload and the single request can be
        // compared directly afterwards.
        QTRY_COMPARE(busy, (QStringList{"critic", ""}));
        QCOMPARE(reloads, 1);
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].rawPath, path);
        // Compared as compact JSON, so an extra field in the body would fail the test too.
        QCOMPARE(QJsonDocument(requests[0].json().toObject()).toJson(QJsonDocument::Compact), body.toUtf8());
        QVERIFY(block.error().isEmpty());
    }

    // A refused request has three effects: the record is reloaded as after a success, error() is
    // filled, and the card shows that same text.
    void criticFailureReloads()
    {
        _service->answer("POST", "/api/projects/p1/critic/documents/d1/review", 500, QJsonObject{{"detail", "Сбой"}});
        int reloads = 0;
        bool sawBusy = false;
        ExpressCriticBlock *blockPtr = nullptr;
        ExpressCriticBlock::Host host{"p1",
                                      [&](QString b) {
                                          if (b == "critic")
                                              sawBusy = true;
                                      },
                                      [&reloads]() -> QCoro::Task<void> {
                                          ++reloads;
                                          co_return;
                                      }};
        QWidget page;
        ExpressCriticBlock block(host, &page);
        blockPtr = &block;
        block.update(obj(R"({"document_id": "d1"})"), {});
        block.card()->nextButton()->click();
        QTRY_COMPARE(reloads, 1);
        QVERIFY(sawBusy);
        QVERIFY(!blockPtr->error().isEmpty());
        // The error label is waited for, and the card is asked for again on each try, because the
        // block may put a new card in place of the old one.
        QTRY_VERIFY(block.card() && block.card()->findChild<QLabel *>("critic.error"));
        QCOMPARE(block.card()->findChild<QLabel *>("critic.error")->text(), block.error());
    }

    // Live change: the same inputs again (as every change signal brings)
    // keep the critic's card and the audit box's buttons under a press.
    void sameInputsKeepTheWidgets()
    {
        QWidget page;
        ExpressCriticBlock critic({"p1", {}, {}}, &page);
        critic.update(obj(R"({"document_id": "d1"})"), {});
        QPointer<CriticCard> card = critic.card();
        QVERIFY(card);
        // Same record and same busy text: the block has to keep its card.
        critic.update(obj(R"({"document_id": "d1"})"), {});
        // Without this, a card handed to deleteLater() would still be there and the next check
        // would prove nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(card && critic.card() == card);
        // The counter-check: another busy text is a changed input, so the old card is destroyed
        // and a new one takes its place.
        critic.update(obj(R"({"document_id": "d1"})"), "brief");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!card && critic.card());

        int runs = 0;
        ExpressAuditBlock audit({[&runs] { ++runs; }, [](QMap<QString, QString>) {}, [] {}}, &page);
        auto *column = new QVBoxLayout(&page);
        column->addWidget(&critic);
        column->addWidget(&audit);
        // An empty audit with the list L1 is the state "not yet audited", which shows the run
        // button needed for the press.
        audit.update({}, {"L1"}, {});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QPointer<QPushButton> run = shown<QPushButton>(&audit, "express.audit.run");
        QVERIFY(run);
        // The button is held down over the following update; the release below makes a click only
        // if the same button is still there.
        QTest::mousePress(run, Qt::LeftButton);
        audit.update({}, {"L1"}, {});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(run && run->isVisibleTo(&audit));
        QTest::mouseRelease(run, Qt::LeftButton);
        QTRY_COMPARE(runs, 1);
    }

    // The step folds while a critic request runs: the block goes, yet the
    // screen's busy mark ends with the request and the record reloads.
    void criticBusyEndsWhenTheBlockGoes()
    {
        // Time is moved by hand here, so the answer stays out until the loop below advances the
        // clock.
        ManualClock clock;
        _service->answer("POST", "/api/projects/p1/critic/documents/d1/review", 200, QJsonObject{}, 1000);
        // Declared before the block and captured by reference, as is the reload counter: the
        // callbacks still run after the block has been deleted, and the test must not return
        // before they have.
        QStringList busy;
        int reloads = 0;
        ExpressCriticBlock::Host host{"p1", [&busy](QString b) { busy << b; },
                                      [&reloads]() -> QCoro::Task<void> {
                                          ++reloads;
                                          co_return;
                                      }};
        QWidget page;
        // On the heap, because the test deletes it in the middle of the request.
        QPointer<ExpressCriticBlock> block = new ExpressCriticBlock(host, &page);
        block->update(obj(R"({"document_id": "d1"})"), {});
        block->card()->nextButton()->click();
        // Makes sure the request has reached the service before the block goes; deleting earlier
        // would test a request that was never sent.
        QVERIFY(spinUntil([&] { return _service->requests().size() == 1; }));
        QCOMPARE(busy, QStringList{"critic"});
        delete block.data();
        // Each try moves the clock on by 100 ms until the held answer is delivered and the second
        // busy report, the empty one, has come.
        QVERIFY(spinUntil([&] {
            clock.advance(std::chrono::milliseconds(100));
            return busy.size() == 2;
        }));
        QCOMPARE(busy, (QStringList{"critic", ""}));
        QCOMPARE(reloads, 1);
    }

    // Hiding, disabling and the arrival and removal of the critic dialog, all on one block that is
    // updated again and again.
    void criticHiddenAndBusy()
    {
        QWidget page;
        ExpressCriticBlock block({"p1", {}, {}}, &page);
        // A null record has nothing to criticise, so the block hides.
        block.update(QJsonValue(), {});
        QVERIFY(block.isHidden());
        block.update(obj(R"({"review": {"score": 5}})"), {});
        QVERIFY(block.isHidden()); // no document id
        // Busy elsewhere: the next step and the full review disabled; the
        // steps that open the critic dialog stay disabled without one.
        block.update(obj(R"({"document_id": "d1", "review": {"id": "r", "pending": 1}})"), "audit");
        QVERIFY(!block.isHidden());
        QVERIFY(!block.card()->nextButton()->isEnabled());
        QVERIFY(!block.card()->fullReviewButton()->isEnabled());
        // The full review needs no dialog and is enabled as soon as nothing is busy, while the
        // next step stays disabled for want of one.
        block.update(obj(R"({"document_id": "d1", "review": {"id": "r", "pending": 1}})"), {});
        QCOMPARE(block.card()->nextButton()->text(), QString("Открыть замечания"));
        QVERIFY(!block.card()->nextButton()->isEnabled());
        QVERIFY(block.card()->fullReviewButton()->isEnabled());

        // The critic dialog arrives while the card is shown: tap opens it,
        // "decide" opens it at the findings.
        auto *dialogs = new CriticDialogs;
        Ports::install<ReviewsViews>(std::unique_ptr<ReviewsViews>(dialogs));
        // No update() in between: the block notices the new dialog by itself.
        QVERIFY(block.card()->tappable());
        QVERIFY(block.card()->nextButton()->isEnabled());
        block.card()->nextButton()->click();
        QTRY_COMPARE(dialogs->opened, (QStringList{"p1/d1:findings"}));
        // Opening the dialog is all the step does; it sends nothing to the service.
        QVERIFY(_service->requests().isEmpty());
        // Gone again: the card is inert as before.
        Ports::remove<ReviewsViews>();
        QVERIFY(!block.card()->tappable());
        QVERIFY(!block.card()->nextButton()->isEnabled());
    }

    // The critic dialog of the reviews' views: the card's tap and the steps
    // that open it; the record reloads only when the dialog changed something.
    void criticDialog_data()
    {
        QTest::addColumn<QString>("critic");
        QTest::addColumn<bool>("tap");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<int>("reloads");
        // A tap gives no focus, so the dialog opens at the document as a whole, and an unchanged
        // result brings no reload.
        QTest::newRow("tap, nothing changed")
            << R"({"document_id": "d1", "review": {"id": "r", "score": 8}})" << true << false << "p1/d1:" << 0;
        QTest::newRow("tap, changed") << R"({"document_id": "d1", "review": {"id": "r", "score": 8}})" << true << true
                                      << "p1/d1:" << 1;
        // The focus comes from the step: pending findings lead to "findings".
        QTest::newRow("decide opens the findings") << R"({"document_id": "d1", "review": {"id": "r", "pending": 1}})"
                                                   << false << true << "p1/d1:findings" << 1;
        // Here the record names the action itself, and it is passed on as the focus "proposal".
        QTest::newRow("proposal opens the proposal")
            << R"({"document_id": "d2", "review": {"id": "r"}, "next": {"action": "proposal"}})" << false << false
            << "p1/d2:proposal" << 0;
    }
    void criticDialog()
    {
        QFETCH(QString, critic);
        QFETCH(bool, tap);
        QFETCH(bool, changed);
        QFETCH(QString, opened);
        QFETCH(int, reloads);
        auto *dialogs = new CriticDialogs;
        dialogs->changed = changed;
        // Installed before the block is created, so the card can be tapped from its first drawing.
        Ports::install<ReviewsViews>(std::unique_ptr<ReviewsViews>(dialogs));
        int reloaded = 0;
        QWidget page;
        ExpressCriticBlock block({"p1",
                                  {},
                                  [&reloaded]() -> QCoro::Task<void> {
                                      ++reloaded;
                                      co_return;
                                  }},
                                 &page);
        block.update(obj(critic.toUtf8().constData()), {});
        QVERIFY(block.card()->tappable());
        // Aims near the corner, as the default point, the centre, could fall on one of the card's
        // children instead of the card.
        if (tap)
            QTest::mouseClick(block.card(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            block.card()->nextButton()->click();
        QTRY_COMPARE(dialogs->opened, QStringList{opened});
        QTRY_COMPARE(dialogs->finished, 1);
        // Gives a reload that should not happen the chance to run before the count is compared;
        // the rows that expect 0 depend on it.
        QCoreApplication::processEvents();
        QCOMPARE(reloaded, reloads);
        QVERIFY(_service->requests().isEmpty());
    }

    // A full review is asked about first: confirming sends one request and reloads the record,
    // cancelling does neither.
    void criticFullReview_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("sent");
        QTest::newRow("confirmed") << "critic-full-review.confirm" << true;
        QTest::newRow("cancelled") << "critic-full-review.cancel" << false;
    }
    void criticFullReview()
    {
        QFETCH(QString, button);
        QFETCH(bool, sent);
        _service->answer("POST", "/api/projects/p1/critic/documents/d1/review", 200, QJsonObject{});
        int reloads = 0;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // Created without a parent; adding it to the layout hands it to the window, which deletes
        // it.
        auto *block = new ExpressCriticBlock({"p1", {}, [&reloads]() -> QCoro::Task<void> {
                                                  ++reloads;
                                                  co_return;
                                              }});
        column->addWidget(block);
        window.show();
        block->update(obj(R"({"document_id": "d1", "review": {"id": "r", "score": 8}})"), {});
        block->card()->fullReviewButton()->click();
        QVERIFY(answerDialog("critic-full-review", button));
        if (sent) {
            QTRY_COMPARE(reloads, 1);
            QCOMPARE(_service->requests().size(), 1);
            // force is true here, whereas the first review in criticSteps() sends false.
            QCOMPARE(_service->requests()[0].json().toObject().value("force"), QJsonValue(true));
        } else {
            // There is no event to wait for on cancel, so the test waits for the dialog to go and
            // runs the pending events before it checks that nothing was sent.
            QTRY_VERIFY(!openDialog("critic-full-review", 0));
            QCoreApplication::processEvents();
            QVERIFY(_service->requests().isEmpty());
            QCOMPARE(reloads, 0);
        }
    }

    // Draws both blocks in one picture: a reviewed document with one pending finding above an
    // audit that waits for decisions.
    void screenshot()
    {
        QWidget page;
        page.setObjectName("shot");
        auto *column = new QVBoxLayout(&page);
        auto *critic = new ExpressCriticBlock({"p1", {}, {}}, &page);
        auto *audit = new ExpressAuditBlock({[] {}, [](QMap<QString, QString>) {}, [] {}}, &page);
        column->addWidget(critic);
        column->addWidget(audit);
        critic->update(obj(R"({"document_id": "d1", "review": {"id": "r", "score": 7, "verdict": "Бриф годится",
            "pending": 1, "counts": {"risk": 1}}})"),
                       {});
        audit->update(ExpressAudit::fromJson(obj(decisionsAudit)), {"L1"}, {});
        // Fixed width, height by the content. The page is not shown; grab() draws it all the same.
        page.resize(720, page.sizeHint().height());
        saveScreenshot(page.grab().toImage(), "express-audit-critic");
    }
};

QTEST_MAIN(TstExpressAudit)
#include "tst_express_audit.moc"
