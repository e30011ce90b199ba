// The express interview step offscreen over express-record fixtures: the
// status line, the thinking row ("2 мин 5 с."), banners and the
// clarification row per agent state, the matrix with all ten topics and its
// folding across updates, basis and prompt lines, the buttons per version,
// the drafts line, the busy rules, and the operations sent to the loopback
// service (retry with the session, a clarification typed into its dialog,
// a source that fails into the screen's error), a press that lives through
// an update, the change lists' box only from version 2, and the block's
// "Добавить список правок".
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/json_literal.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_audit_block.h"
#include "ui/express/express_audit_critic.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_interview_step.h"
#include "ui/express/express_screen_blocks.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Parses fixture text into an object. The text goes through UTF-8 because the fixtures hold
// Cyrillic strings.
QJsonObject obj(const QString &json)
{
    return json_literal::obj(json.toUtf8());
}

// Collects the non-empty text of each label under root. isVisibleTo(root) asks whether a label
// would show if root were shown, so it works in tests that never show the page, where isVisible()
// would be false for every label. Callers use contains() on the list, which matches a label's
// whole text, not a part of it.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Finds the first descendant with this object name and type that isn't hidden relative to root, or
// returns null. The tests use a null result as proof that a row or button is absent, so a misspelt
// name would make such a negative check pass for nothing.
template<typename T = QWidget>
T *shown(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

// Version 1 with a busy agent, built around edge cases: 125 seconds of elapsed time, a topic entry
// that is a bare number, an "operation" basis whose value is one space, two records of the same
// prompt with different numbers, and a draft that is building and failed at once. Changing a value
// here changes the texts expected in thinkingFixture and pressSurvivesAnUpdate.
const char *thinkingRecord = R"({"version": {"number": 1}, "interview": {"session_id": "s 1", "done": 3, "total": 10,
    "open_questions": 2, "ready_for_design": true, "missing_for_design": ["роли"],
    "agent": {"state": "thinking", "stage_title": "Разбор ответов", "elapsed": 125, "slow": true},
    "topics": [{"title": "Цель", "covered": true}, {"title": "Данные"}, 4],
    "matrix": {"goal": {"state": "confirmed", "value": "Меньше звонков", "source": "turn:7"}},
    "basis": {"tracked": true, "items": [{"key": "goal", "title": "Цель", "value": "x"}, {"key": "operation", "title": "Процесс", "value": " "}]},
    "prompts": [{"key": "interview.express", "number": 2}, {"key": "interview.express", "number": 3, "title": "Коротко"},
                {"key": "express.brief", "number": 1}]},
    "drafts": [{"type": "brd", "building": true, "failed": true}, {"type": "frs", "failed": true}, {"type": "srs", "version": 4}],
    "critic": {"document_id": "d1", "review": {"id": "r", "score": 7}}})";

// Version 2 with an idle agent. It has no done, total, topics or matrix, so it also covers the
// defaults; no open questions together with two missing topics brings up the banner that names
// them.
const char *idleRecord = R"({"version": {"number": 2, "state": "interview"}, "interview": {"session_id": "s 1",
    "open_questions": 0, "missing_for_design": ["A", "B"], "agent": {"state": "idle"}},
    "changes": {"lists": [{"id": "L1"}]}, "critic": {"document_id": "d1"}})";

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so the service,
// settings and recorded calls never carry over from one test to the next.
class TstExpressInterview : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;
    // Answers the requests over loopback and keeps them for inspection; init() points RequestPath
    // at its address.
    std::unique_ptr<StandInService> _service;
    QStringList _ran; // "id|done"
    QString _error;

    // Builds the callbacks the step calls back into. Without withOpen, openInterview stays empty,
    // and withoutInterview expects the open button to be disabled for that reason.
    ExpressInterviewStep::Host host(bool withOpen = true)
    {
        ExpressInterviewStep::Host h;
        h.project = "p1";
        // Records the operation before starting it and doesn't wait for it to end. After a click
        // _ran is therefore filled ahead of any request, and tests have to poll for requests with
        // QTRY. Nothing here marks the step busy: tests pass the running operation's id to
        // update() themselves.
        h.act = [this](QString id, std::function<QCoro::Task<void>()> op, QString done) {
            _ran << id + "|" + done;
            detach(op(), nullptr, "test operation");
        };
        if (withOpen)
            h.openInterview = [] {};
        h.setError = [this](QString e) { _error = e; };
        return h;
    }

private slots:
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Comes after start(), because the override takes the running service's address.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        _ran.clear();
        _error.clear();
    }
    // The override goes first, so RequestPath no longer points at the service by the time it is
    // destroyed.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _settings.reset();
    }

    void pureTexts()
    {
        // 125 s is 2 * 60 + 5, hence "2 мин 5 с."; seconds aren't padded with a zero.
        QCOMPARE(ExpressInterviewStep::thinkingText("T", 125, false), QString("T · прошло 2 мин 5 с."));
        // Below a minute the minutes still appear, as 0. The slow flag appends the two closing
        // sentences.
        QCOMPARE(ExpressInterviewStep::thinkingText("T", 59, true),
                 QString("T · прошло 0 мин 59 с. Это дольше обычного. Ответы сохранены, можно добавить уточнение."));
        // Without a stage title the general sentence replaces everything, so neither the 125
        // seconds nor the slow flag leaves a trace.
        QCOMPARE(ExpressInterviewStep::thinkingText("", 125, true),
                 QString("Агент разбирает материалы и готовит следующие вопросы…"));
        QCOMPARE(ExpressInterviewStep::clarificationHint("A, B"), QString("Что удалось уточнить: A, B"));
        QCOMPARE(ExpressInterviewStep::clarificationHint(""), QString("Запишите, что сказал заказчик"));
    }

    void thinkingFixture()
    {
        QWidget page;
        // The step lives on the stack with page as its parent. It must be declared after page: it
        // is then destroyed first and detaches itself, so page doesn't try to delete it.
        ExpressInterviewStep step(host(), &page);
        step.update(ExpressRecord::fromJson(obj(thinkingRecord)), {});
        const QStringList t = texts(&step);
        QVERIFY2(t.contains("Темы: 3 из 10 · вопросов ждут ответа: 2 · для макета хватает"), qPrintable(t.join('|')));
        QVERIFY(t.contains("Разбор ответов · прошло 2 мин 5 с. Это дольше обычного. Ответы сохранены, можно добавить "
                           "уточнение."));
        // The record does list "роли" as missing, but two open questions suppress that banner.
        QVERIFY(!shown(&step, "express.interview.missing")); // questions are open
        QVERIFY(shown(&step, "express.interview.clarify"));  // slow with a session
        QVERIFY(!shown(&step, "express.interview.Перечитать ответы"));
        // The fixture has three topic entries; the bare 4 isn't an object and gets no label.
        QCOMPARE(step.findChildren<QLabel *>("express.interview.topic").size(), 2);
        // Of the two interview.express entries the one numbered 3 is shown, with its title. The
        // brief prompt has no title, so only its number appears.
        QVERIFY(t.contains("Промпты: интервью v3 «Коротко» · бриф v1"));
        // The goal is filled in; the warning comes from the process, whose value of one space
        // counts as empty.
        QVERIFY(t.contains("Без цели и текущего процесса бриф будет гипотезой — выясните их в интервью."));
        // BRD carries both flags, and building wins over failed.
        QCOMPARE(shown<QLabel>(&step, "express.interview.drafts")->text(),
                 QString("BRD: собирается · FRS: не собрался · SRS: v4"));
        QVERIFY(shown<QPushButton>(&step, "express.interview.open")->text() == "Открыть интервью");
        QVERIFY(!shown(&step, "express.interview.changes"));

        // The matrix: collapsed, ten rows, one source; the folding survives an update.
        QVERIFY(!shown(&step, "express.interview.matrix.rows"));
        // The rows start folded, and this click is the only thing that opens them. The same record
        // is then applied again, so rows still visible afterwards prove that update() keeps the
        // folding.
        shown<QToolButton>(&step, "express.interview.matrix.toggle")->click();
        QVERIFY(step.matrixOpen());
        step.update(ExpressRecord::fromJson(obj(thinkingRecord)), {});
        QVERIFY(shown(&step, "express.interview.matrix.rows"));
        QCOMPARE(shown<QLabel>(&step, "express.interview.matrix.goal")->text(),
                 QString("Цель и эффект · Подтверждено"));
        // The record's matrix holds only "goal"; a topic missing from it still gets a row and
        // reads as open.
        QCOMPARE(shown<QLabel>(&step, "express.interview.matrix.acceptance")->text(), QString("Приёмка · Открыто"));
        // The source button depends on the topic having a source, so goal has one and users
        // doesn't.
        QVERIFY(shown(&step, "express.interview.source.goal"));
        QVERIFY(!shown(&step, "express.interview.source.users"));

        // A reference of an unknown form: the screen's error, no request.
        shown<QPushButton>(&step, "express.interview.source.goal")->click();
        // The text arrives through the host's setError. Requests are checked only after it has
        // arrived, when the operation has already given up on "turn:7".
        QTRY_COMPARE(_error, QString("Неизвестная ссылка на источник."));
        QVERIFY(_service->requests().isEmpty());
    }

    void idleFixtureAndOperations()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto *step = new ExpressInterviewStep(host(), &page);
        auto *audit = new ExpressAuditBlock({[] {}, [](QMap<QString, QString>) {}, [] {}}, &page);
        auto *critic = new ExpressCriticBlock({"p1", {}, {}}, &page);
        // The first argument is the change lists' box, left out here; the audit and critic blocks
        // are created under page and handed to the step for placing.
        step->setBlocks(nullptr, audit, critic);
        column->addWidget(step);
        step->update(ExpressRecord::fromJson(obj(idleRecord)), {});
        const QStringList t = texts(step);
        QVERIFY(t.contains("Темы: 0 из 0"));
        // The two entries of missing_for_design are joined with a comma; the same "A, B" returns
        // below as the clarification dialog's hint.
        QVERIFY(t.contains("Открытых вопросов нет, но для прототипа ещё нужны: A, B. Добавьте уточнение по этим темам "
                           "или попросите агента перечитать ответы."));
        QVERIFY(t.contains("Список правок ещё не прошёл технический аудит.")); // the audit block placed for version 2
        QVERIFY(!critic->isHidden());
        // The button's text follows the version: version 1 in thinkingFixture reads "Открыть
        // интервью".
        QCOMPARE(shown<QPushButton>(step, "express.interview.open")->text(), QString("Интервью по правкам"));
        QVERIFY(shown(step, "express.interview.changes"));
        QVERIFY(!shown<QPushButton>(step, "express.interview.changes")->isEnabled()); // no change lists yet

        // Busy: every operation disabled, only the running one spins.
        step->update(ExpressRecord::fromJson(obj(idleRecord)), "brief");
        // The second argument of update() was "brief", the id that pressing the rebuild button
        // records. That button alone shows its busy mark, while the others are merely disabled;
        // opening the interview stays possible because it isn't an operation.
        QVERIFY(!shown<QPushButton>(step, "express.brief.drafts")->isEnabled());
        QVERIFY(!shown<QPushButton>(step, "express.interview.clarify")->isEnabled());
        QVERIFY(shown(step, "express.brief.rebuild.busy"));
        QVERIFY(!shown(step, "express.brief.drafts.busy"));
        QVERIFY(shown<QPushButton>(step, "express.interview.open")->isEnabled());

        // Clears the busy id again, since click() on a disabled button does nothing.
        step->update(ExpressRecord::fromJson(obj(idleRecord)), {});
        _service->answer("POST", "/api/projects/p1/interview/step", 200, QJsonObject{});
        shown<QPushButton>(step, "express.interview.Перечитать ответы")->click();
        QTRY_COMPARE(_service->requests().size(), 1);
        QCOMPARE(_ran, QStringList{"retry|Агент перечитывает ответы"});
        // The session id contains a space on purpose: reading it back as "s 1" shows that it was
        // encoded correctly in the query.
        QCOMPARE(_service->requests()[0].query.queryItemValue("interview", QUrl::FullyDecoded), QString("s 1"));

        // The clarification: its hint, a blank text sends nothing, a typed one goes to the interview.
        _service->answer("POST", "/api/projects/p1/interview/messages", 200, QJsonObject{});
        page.show();
        shown<QPushButton>(step, "express.interview.clarify")->click();
        QDialog *dialog = openDialog("interview-clarification");
        QVERIFY(dialog);
        auto *edit = dialog->findChild<QPlainTextEdit *>("interview-clarification.text");
        QCOMPARE(edit->placeholderText(), QString("Что удалось уточнить: A, B"));
        edit->setPlainText("   ");
        // Saving blank text closes the dialog, yet _ran keeps its single retry entry, so the
        // operation isn't even started.
        QVERIFY(answerDialog("interview-clarification", "interview-clarification.save"));
        QTRY_VERIFY(!openDialog("interview-clarification", 0));
        QCOMPARE(_ran.size(), 1);
        shown<QPushButton>(step, "express.interview.clarify")->click();
        dialog = openDialog("interview-clarification");
        dialog->findChild<QPlainTextEdit *>("interview-clarification.text")->setPlainText("  Роли: админ и курьер \n");
        QVERIFY(answerDialog("interview-clarification", "interview-clarification.save"));
        // Two requests in all: the retry and this clarification. The blank attempt added none.
        QTRY_COMPARE(_service->requests().size(), 2);
        // Outer spaces and the line break are trimmed before sending; the inner spaces stay.
        QCOMPARE(_service->requests()[1].json().toObject().value("text"), QJsonValue("Роли: админ и курьер"));
        QCOMPARE(_ran.last(), QString("clarify|Уточнение сохранено в интервью"));
    }

    void withoutInterview()
    {
        QWidget page;
        ExpressInterviewStep step(host(false), &page);
        // "interview" is a string here, not an object, and has to be treated as an empty interview
        // rather than break the screen. The failed brief operation still shows its banner.
        step.update(ExpressRecord::fromJson(
                        obj(R"({"interview": "x", "version": {"number": 1, "brief_operation": {"state": "failed"}}})")),
                    {});
        const QStringList t = texts(&step);
        QVERIFY(t.contains("Темы: 0 из 0"));
        // The operation carries no error text, so the sentence ends with the separating space,
        // which is part of the exact match.
        QVERIFY(t.contains("Не удалось собрать бриф. "));
        QVERIFY(!shown(&step, "express.interview.thinking"));
        QVERIFY(!shown(&step, "express.interview.clarify"));
        QVERIFY(!shown(&step, "express.interview.topics"));
        QVERIFY(!shown(&step, "express.interview.matrix"));
        QVERIFY(!shown<QPushButton>(&step, "express.interview.open")->isEnabled());
    }

    // Live change: the change signal redraws the step while a button is
    // held down; the press survives and its release runs the operation.
    void pressSurvivesAnUpdate_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("thinking"); // the thinking row after the update, "" none
        QTest::newRow("same record") << QString(idleRecord) << QString(idleRecord) << QString();
        QString later = thinkingRecord;
        // The replaced text must match the fixture's spelling, space included; otherwise nothing
        // changes and the row expecting 126 s, or 2 мин 6 с., fails.
        later.replace("\"elapsed\": 125", "\"elapsed\": 126");
        QTest::newRow("the agent's clock moved")
            << QString(thinkingRecord) << later
            << QString("Разбор ответов · прошло 2 мин 6 с. Это дольше обычного. Ответы сохранены, можно добавить "
                       "уточнение.");
    }
    void pressSurvivesAnUpdate()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, thinking);
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto *step = new ExpressInterviewStep(host(), &page);
        column->addWidget(step);
        step->update(ExpressRecord::fromJson(obj(before)), {});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A QPointer turns null once its widget is destroyed, which is how the test tells a kept
        // button from a new one with the same name.
        QPointer<QPushButton> rebuild = shown<QPushButton>(step, "express.brief.rebuild");
        QPointer<QPushButton> clarify = shown<QPushButton>(step, "express.interview.clarify");
        QVERIFY(rebuild && clarify);
        // Only the press is sent. A click needs the release on the same button, so a step that
        // recreated its buttons in update() would lose it.
        QTest::mousePress(rebuild, Qt::LeftButton);
        step->update(ExpressRecord::fromJson(obj(after)), {});
        // deleteLater() takes effect only when its event is delivered. Delivering it now makes
        // sure a button scheduled for deletion is really gone before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(rebuild && rebuild->isVisibleTo(step));
        QVERIFY(clarify && clarify->isVisibleTo(step));
        if (!thinking.isEmpty())
            QCOMPARE(shown<QLabel>(step, "express.interview.thinking")->text(), thinking);
        QTest::mouseRelease(rebuild, Qt::LeftButton);
        // Exactly one entry is expected: the press ran the operation once, neither lost nor
        // doubled by the update.
        QTRY_COMPARE(_ran, QStringList{"brief|Бриф пересобирается по интервью — появится справа"});
    }

    // The change lists' box and the audit show only from version 2, below the top.
    void changeListsFromTheSecondVersion()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto *step = new ExpressInterviewStep(host(), &page);
        auto *changes = new QLabel("Правки к версии", &page);
        changes->setObjectName("test.changes");
        auto *audit = new ExpressAuditBlock({[] {}, [](QMap<QString, QString>) {}, [] {}}, &page);
        step->setBlocks(changes, audit, nullptr);
        column->addWidget(step);
        page.show();
        step->update(ExpressRecord::fromJson(obj(thinkingRecord)), {});
        QVERIFY(!changes->isVisibleTo(step));
        QVERIFY(!audit->isVisibleTo(step));
        step->update(ExpressRecord::fromJson(obj(idleRecord)), {});
        QVERIFY(changes->isVisibleTo(step));
        QVERIFY(audit->isVisibleTo(step));
        // The label was created under page; the step takes it over as its own child when placing
        // it.
        QCOMPARE(changes->parentWidget(), step);
        QVERIFY(changes->geometry().top() >= step->findChild<QWidget *>("express.interview.top")->geometry().bottom());
        // Going back to version 1 and then to 2 again shows that the blocks are hidden rather than
        // destroyed, as the same pointers are used throughout.
        step->update(ExpressRecord::fromJson(obj(thinkingRecord)), {});
        QVERIFY(!changes->isVisibleTo(step));
        QVERIFY(!audit->isVisibleTo(step));
        step->update(ExpressRecord::fromJson(obj(idleRecord)), {});
        QVERIFY(changes->isVisibleTo(step));
        QVERIFY(audit->isVisibleTo(step));
    }

    // The interview block of the tab: "Добавить список правок" acts on the
    // step and is enabled while nothing runs; the change lists' box lives
    // through an unchanged reload.
    void blockAddsChangeLists()
    {
        // Both answers are set before load() runs, so that the state gets its record; hasRecord()
        // confirms it below.
        _service->answer("GET", "/api/projects/p1/express", 200, obj(idleRecord));
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        // Registers the block makers that ExpressBlocks::make() looks up. The registration is
        // shared by the process, so the test clears it at its end.
        ExpressScreenBlocks::install();
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        awaitTask(state.load());
        QVERIFY(state.hasRecord());
        QWidget page;
        // Declared after page, so the block is deleted before its parent and not a second time by
        // it.
        std::unique_ptr<QWidget> block(ExpressBlocks::make(ExpressBlock::Interview, state, &page));
        QVERIFY(block);
        auto *add = shown<QPushButton>(block.get(), "express.interview.changes");
        QVERIFY(add && add->isEnabled());
        // The change lists' box stays through a reload that changes nothing it shows.
        QPointer<QWidget> changes = shown(block.get(), "express.changes");
        QVERIFY(changes);
        // Reloads the same record, redraws and flushes pending deletions. The QPointer is still
        // set only if the box itself was kept and not replaced by an equal one.
        awaitTask(state.load());
        state.update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(changes);
        page.show();
        add->click();
        QDialog *dialog = openDialog("express.changesDialog");
        QVERIFY(dialog);
        // The 2 comes from the loaded record's version number.
        QCOMPARE(dialog->windowTitle(), QString("Что меняем в версии 2?"));
        dialog->reject();
        ExpressBlocks::clearForTests();
    }

    // Saves a picture for viewing by eye and compares nothing. The matrix is unfolded first so
    // that its ten rows are in the image.
    void screenshot()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto *step = new ExpressInterviewStep(host(), &page);
        auto *critic = new ExpressCriticBlock({"p1", {}, {}}, &page);
        step->setBlocks(nullptr, nullptr, critic);
        column->addWidget(step);
        step->update(ExpressRecord::fromJson(obj(thinkingRecord)), {});
        shown<QToolButton>(step, "express.interview.matrix.toggle")->click();
        page.resize(760, 1200);
        // The width is set before the height is asked for, then the page is fitted to its content,
        // so the picture is neither cut off nor padded to 1200.
        page.resize(760, page.sizeHint().height());
        saveScreenshot(page.grab().toImage(), "express-interview-step");
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstExpressInterview)
#include "tst_express_interview.moc"
