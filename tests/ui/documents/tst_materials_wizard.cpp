// The materials wizard opened through the materials views over the loopback
// service: the view and buttons per run state, the step strip and its
// telemetry, picking and analysing with the 3 s poll on the manual clock,
// decisions kept across refreshes, applying with its confirmation, drafts
// with merged replies, the outcome's next steps, and closing mid-analysis.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/documents/materials_wizard_state.h"
#include "services/telemetry/telemetry.h"
#include "support/api_replies.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/offscreen_screens.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/common/snack_bar.h"
#include "ui/documents/documents_views_area.h"
#include "ui/documents/materials_wizard.h"
#include "ui/ports/documents_views.h"
#include "ui/project/zero_idea_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

namespace {

// Both the GET that loads the wizard and the POSTs for analysing, applying, drafts, building and
// the interview hang off this path; the project part, p1, matches the id that open() passes to the
// view.
const QString kRoute = QStringLiteral("/api/projects/p1/materials");

// JSON written with single quotes.
QJsonObject obj(const QString &json)
{
    // Each single quote becomes a double one, so {'a':1} parses as {"a":1}. A text value can
    // therefore hold neither an apostrophe nor a bare double quote.
    return json_literal::obj(QString(json).replace('\'', '"').toUtf8());
}

// The record of one opening. It is shared between the test and the coroutine in open(), because
// the coroutine writes to it long after open() has returned.
struct Opened
{
    // Set after result, so a test that has waited for ended can read result at once.
    bool ended = false;
    // Empty when the wizard was closed without a next step, as Escape and the minimise button do;
    // otherwise "@interview" or the id of the document to open.
    std::optional<QString> result;
    // Not owned, and to be used only while the wizard is open. A test that has to outlive it keeps
    // a QPointer instead.
    MaterialsWizard *dialog = nullptr;
};

// The wizard's step events in queued order, cut to the step name: the prefix is 17 characters
// long, so "wizard/materials/pick" gives "pick". Other telemetry is skipped, which lets callers
// compare the whole list.
QStringList steps()
{
    QStringList out;
    for (const QJsonObject &event : Telemetry::queued())
        if (event.value("name").toString().startsWith("wizard/materials/"))
            out << event.value("name").toString().mid(17);
    return out;
}

// The default materials cover the groups of the pick view: 12 (new) and 7 (changed) wait for
// analysis, 5 (done) is already analysed. Counts such as "Ждут разбора (2)" rest on this list.
const char *kMaterials = "'materials':[{'id':12,'title':'Бриф','state':'new','chars':12345,'path':'in/brief.pdf'},"
                         "{'id':5,'title':'Старый договор','state':'done','review':{'decided_action':'keep'}},"
                         "{'id':7,'title':'Заметки','state':'changed'}]";

// Puts the given members after the default materials, with a comma only when there are some, so an
// empty rest still gives valid JSON. The rest must not begin with a comma of its own, unless it
// follows other text.
QString payloadText(const QString &rest)
{
    return QStringLiteral("{") + QString::fromUtf8(kMaterials) + (rest.isEmpty() ? "" : ",") + rest + "}";
}

// Goes through QJsonObject, which sorts its keys. Where the written order matters, as with the
// list of actions, use raw(payloadText(...)) instead.
QJsonObject payload(const QString &rest)
{
    return obj(payloadText(rest));
}

// The text as the service sends it: keys in their written order.
QByteArray raw(const QString &json)
{
    return QString(json).replace('\'', '"').toUtf8();
}

// A finished analysis with deliberate irregularities: ids come both as numbers and as strings
// ('9', '2'), proposal 3 returns to a target that proposal 2 interrupted, and proposal 4 names a
// target, srs, that has no record in targets. The empty drafts array matters too: its presence
// changes the wording of the confirmation.
const char *kReady
    = "'can_act':true,'drafts':[],'run':{'id':'r1','state':'ready','document_ids':[12,7,'9'],"
      "'result':{}},"
      "'actions':{'reference':'В свод','archive':'В архив','keep':'Оставить','example':'Образец'},"
      "'kinds':{'brief':'Бриф заказчика'},"
      "'targets':[{'type':'brd','label':'BRD','title':'Требования'},{'type':'frs','label':'ФТ','title':'Функции'}],"
      "'proposals':[{'id':1,'target':'brd','kind':'change','text':'Срок — июнь','sources':['Бриф']},"
      "{'id':'2','target':'frs','kind':'contradiction','text':'Роль менеджера'},"
      "{'id':3,'target':'brd','kind':'add','text':'Оплата картой'},"
      "{'id':4,'target':'srs','kind':'add','text':'Нагрузка'}]";

} // namespace

// Each test runs on a fresh clock, service and host window made by init(). The usual path is to
// queue answers on the service, open the wizard with openLoaded(), act through its widgets found
// by object name, and then wait with spinUntil, since requests and redraws finish in later event
// loop turns. Polling moves only when the test advances the clock, so the number of GETs is
// predictable.
class TestMaterialsWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    // Has to be running before init() sets the endpoint override, which is built from its URL.
    std::unique_ptr<StandInService> service;
    // The parent handed to the view; open() looks for the wizard among its children, and
    // destroying it in cleanup() takes along a wizard that a failed test left open.
    std::unique_ptr<QWidget> host;

    // Starts the wizard without waiting for it to end. The returned record has a null dialog when
    // the view port is not installed or no wizard was created, so callers check it before use.
    std::shared_ptr<Opened> open(bool importing = false, QSet<QString> preselect = {})
    {
        auto opened = std::make_shared<Opened>();
        auto *views = Ports::get<MaterialsViews>();
        if (!views)
            return opened;
        // Everything the coroutine needs comes as a parameter, not as a capture: parameters are
        // copied into the coroutine frame, while the lambda object itself is gone at the end of
        // this statement, before the wizard closes.
        [](MaterialsViews *v, QWidget *context, bool importing, QSet<QString> preselect,
           std::shared_ptr<Opened> o) -> QCoro::Task<void> {
            o->result = co_await v->showMaterialsWizard(context, QStringLiteral("p1"), importing, preselect);
            o->ended = true;
        }(views, host.get(), importing, preselect, opened);
        // Relies on the call above having built the wizard under the host before it first
        // suspended.
        opened->dialog = host->findChild<MaterialsWizard *>();
        return opened;
    }
    // Opens and waits for the first answer to be drawn.
    MaterialsWizard *openLoaded(std::shared_ptr<Opened> &opened, bool importing = false, QSet<QString> preselect = {})
    {
        opened = open(importing, preselect);
        // The caller's record is replaced on each call, so reopening starts with ended false and
        // an empty result.
        MaterialsWizard *d = opened->dialog;
        // An error ends the wait as well as data does; without that the row whose first load fails
        // would spin until the timeout.
        if (d)
            spinUntil([d] { return d->state()->data() || !d->state()->error().isEmpty(); });
        return d;
    }
    // Sums up the footer as one string, in the order findChildren returns the buttons: hidden ones
    // are left out, disabled ones get "-off", and the 10 characters of "materials." are cut. With
    // close shown and analyze disabled it gives "close,analyze-off".
    static QString shownButtons(MaterialsWizard *d)
    {
        QStringList names;
        for (QPushButton *b : d->findChildren<QPushButton *>(
                 QRegularExpression("^materials\\.(close|minimize|later|apply|more|open-summary|done|analyze)$")))
            if (b->isVisibleTo(d))
                names << b->objectName().mid(10) + (b->isEnabled() ? "" : "-off");
        return names.join(',');
    }
    static QLabel *label(QWidget *d, const QString &name) { return d->findChild<QLabel *>(name); }
    static QPushButton *button(QWidget *d, const QString &name) { return d->findChild<QPushButton *>(name); }
    // Accepts null, so a widget that was never created counts as not shown. isVisibleTo asks about
    // visibility relative to the dialog, not whether the dialog itself is on screen.
    static bool shown(QWidget *d, QWidget *w) { return w && w->isVisibleTo(d); }
    // Counts from the start of the service, the first load included, so the numbers that tests
    // compare with are totals and not differences.
    int gets() const { return int(service->requestsTo("GET", kRoute).size()); }
    // Moves the poll on and waits for its load to be drawn.
    void tick(MaterialsWizard *d, int expectedGets)
    {
        // One poll interval. expectedGets is the total after this poll: with the first load and
        // the reload after a POST already made, the first tick expects 3.
        clock->advance(std::chrono::seconds(3));
        QVERIFY(spinUntil([&] { return gets() == expectedGets; }));
        QVERIFY(spinUntil([&] { return !d->state()->load()->polling() || gets() == expectedGets; }));
    }

private Q_SLOTS:
    // Sends standard paths to Qt's test locations, so a run leaves the user's own settings and
    // data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The clock goes in first, so that whatever the service, the views or the wizard schedules
        // later is already on manual time.
        clock = std::make_unique<ManualClock>();
        Clock::install(clock.get());
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        // Registers the views; without it Ports::get<MaterialsViews>() in open() has nothing to
        // return.
        DocumentsViewsArea::install();
        host = std::make_unique<QWidget>();
        // The same size as the screen the test main asks for, 1000 x 700.
        host->resize(1000, 700);
        host->show();
    }
    void cleanup()
    {
        // Order matters here. The host goes first, so that a wizard still open is destroyed while
        // the service and the clock it uses exist. The clock is uninstalled before it is freed,
        // because install() was given a bare pointer.
        host.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        TestResets::resetAll();
        Clock::install(nullptr);
        clock.reset();
    }

    void viewsAndButtons_data();
    void viewsAndButtons();
    void pickAnalyseAndFollow();
    void decisionsAndApply();
    void drafts();
    void outcomeAndNextSteps();
    void closeMidAnalysisAndReopen();
    void minimizedWhileItsPollAnswers_data();
    void minimizedWhileItsPollAnswers();
    void confirmWithoutDrafts();
};

// How a row is read: with status 200, body is the text that follows the default materials, or the
// whole object when it starts with NOMATERIALS; with another status it is the complete error
// reply. strip is the index of the bold step label, from 0 to 4, or -1 when the strip must be
// hidden. buttons has the format of shownButtons().
void TestMaterialsWizard::viewsAndButtons_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("importing");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("strip");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("note"); // objectName=text of a label that must show
    // With no data at all the wizard stays on its loading view: one telemetry step, no strip, and
    // closing as the single choice.
    QTest::newRow("first load fails") << 500 << "{'detail':'Сбой сервиса'}" << false << "loading" << -1 << "close"
                                      << "materials.load-error=Сбой сервиса";
    // The one row that opens as an import, which changes the window title.
    QTest::newRow("analyzing") << 200 << "'can_act':true,'run':{'state':'analyzing','progress':'3 из 5'}" << true
                               << "progress" << 1 << "minimize"
                               << "materials.progress.text=3 из 5";
    // Shares the progress view with the row above, but the strip stands at 3 instead of 1: the
    // same view serves two stages of the run.
    QTest::newRow("applying") << 200 << "'run':{'state':'applying'}" << false << "progress" << 3 << "minimize"
                              << "materials.progress.title=ИИ готовит черновики правок основных документов";
    QTest::newRow("ready") << 200 << QString::fromUtf8(kReady) << false << "review" << 2 << "later,apply"
                           << "";
    // Without can_act the review is still shown, yet apply is disabled. The missing proposals give
    // the text checked in the note.
    QTest::newRow("ready, no right") << 200 << "'run':{'state':'ready'}" << false << "review" << 2 << "later,apply-off"
                                     << "materials.no-proposals=Правок не предложено.";
    // The run state alone picks the drafts view; an empty list of drafts does not send the user
    // elsewhere.
    QTest::newRow("drafts") << 200 << "'run':{'state':'review'},'drafts':[]" << false << "drafts" << 3 << "later"
                            << "";
    // An applied run does not lead to the outcome here, because the default materials 12 and 7
    // still wait: the wizard returns to picking and mentions the last run in a line. The enabled
    // analyze button also shows that something is ticked from the start.
    QTest::newRow("applied, one pending") << 200 << "'can_act':true,'run':{'state':'applied','result':{'archived':2}}"
                                          << false << "pick" << 0 << "close,analyze"
                                          << "materials.last-run=✅ Прошлый разбор: в архив: 2";
    // A failed run returns to picking as well, so that the user can start again, and the service's
    // error text is kept in the notice.
    QTest::newRow("failed") << 200 << "'can_act':true,'run':{'state':'failed','error':'Модель недоступна'}" << false
                            << "pick" << 0 << "close,analyze"
                            << "materials.last-failure=⚠ Прошлый разбор не закончился: Модель недоступна";
    QTest::newRow("no materials") << 200 << "NOMATERIALS'can_act':true" << false << "pick" << 0 << "close,analyze-off"
                                  << "materials.empty=Материалов нет: загрузок и прочих документов в проекте нет";
    // The counterpart of the applied row above: the same run state, but with no material waiting
    // the wizard goes on to the outcome.
    QTest::newRow("applied, nothing pending")
        << 200 << "NOMATERIALS'run':{'state':'applied'},'summary_document_id':'d9'" << false << "done" << 4
        << "more,open-summary,done"
        << "materials.done.proposals=Правок не было.";
}

void TestMaterialsWizard::viewsAndButtons()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(bool, importing);
    QFETCH(QString, step);
    QFETCH(int, strip);
    QFETCH(QString, buttons);
    QFETCH(QString, note);
    // Three ways to build the reply. The marker NOMATERIALS is 11 characters long and is cut off,
    // so "NOMATERIALS'can_act':true" becomes {'can_act':true}, with no materials key.
    QJsonObject answer;
    if (status != 200)
        answer = obj(body);
    else if (body.startsWith("NOMATERIALS"))
        answer = obj("{" + body.mid(11) + "}");
    else
        answer = payload(body);
    service->answer("GET", kRoute, status, answer);
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened, importing);
    QVERIFY(d);
    // The geometry checks below need a window that has really been laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QCOMPARE(d->windowTitle(),
             importing ? QStringLiteral("📥 Перенос документов: разбор") : QStringLiteral("📚 Разбор материалов"));
    QCOMPARE(d->objectName(), QStringLiteral("dialog/materials"));
    QCOMPARE(shownButtons(d), buttons);
    // On the 1000 x 700 screen: inside it, the buttons in view, every
    // control of the view reachable.
    fit::settle();
    QVERIFY(d->screen()->availableGeometry().contains(d->frameGeometry()));
    const QStringList faults = fit::unreachable(d);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    // The whole list is compared, so a step reported twice, or an event left in the queue by an
    // earlier row, fails the row.
    QCOMPARE(steps(), step == "loading" ? QStringList{step} : QStringList({"loading", step}));
    QCOMPARE(shown(d, d->findChild<QWidget *>("materials.steps")), strip >= 0);
    // All five labels are checked, which proves that the current step is bold and that the other
    // four are not. With strip at -1 the loop does not run.
    for (int i = 0; strip >= 0 && i < 5; ++i)
        QCOMPARE(label(d, QStringLiteral("materials.step.%1").arg(i))->font().bold(), i == strip);
    if (!note.isEmpty()) {
        // The name is what stands before the first "=", the expected text everything after it, so
        // the text may contain "=" itself.
        QLabel *l = label(d, note.section('=', 0, 0));
        QVERIFY2(shown(d, l), qPrintable(note));
        QCOMPARE(l->text(), note.section('=', 1));
    }
    // The row name becomes part of a file name: "applied, one pending" gives
    // materials_applied_one_pending.
    saveScreenshot(d->grab().toImage(), "materials_" + QString(QTest::currentDataTag()).replace(' ', '_').remove(','));
    // In each of these states Escape must end the wizard, and with no result.
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return opened->ended; }));
    QVERIFY(!opened->result);
}

// Follows one run from picking to review. The four GET answers are used up in order: the opening
// load, the reload after the analyse POST, and two polls. An extra or a missing load would shift
// the sequence and break the totals passed to tick().
void TestMaterialsWizard::pickAnalyseAndFollow()
{
    service->answerSequence("GET", kRoute,
                            {StandInAnswer::json(200, payload("'can_act':true")),
                             StandInAnswer::json(200, payload("'can_act':true,'run':{'state':'analyzing'}")),
                             StandInAnswer::json(200,
                                                 payload("'can_act':true,'run':{'state':'analyzing',"
                                                         "'progress':'2 из 2'}")),
                             StandInAnswer::json(200, payload(QString::fromUtf8(kReady)))});
    service->answer("POST", kRoute + "/analyze", 200, obj("{'run_id':'r1'}"));
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened, false, {"12", "5"});
    QVERIFY(d);
    // A preselection ticks an analysed material too, in the folded group.
    QVERIFY(d->findChild<QCheckBox *>("materials.pick.12")->isChecked());
    // A preselection replaces the default ticks: 7 waits for analysis but was not named, so it
    // stays unticked.
    QVERIFY(!d->findChild<QCheckBox *>("materials.pick.7")->isChecked());
    QCheckBox *old = d->findChild<QCheckBox *>("materials.pick.5");
    QVERIFY(old->isChecked());
    // Folding hides the row without clearing its tick, and the hidden tick counts: the button
    // below says 2 for materials 12 and 5.
    QVERIFY(!old->isVisibleTo(d));
    QCOMPARE(label(d, "materials.pending.heading")->text(), QStringLiteral("Ждут разбора (2)"));
    auto *fold = d->findChild<QToolButton *>("materials.analysed.toggle");
    QCOMPARE(fold->text(), QStringLiteral("▾ Уже разобраны (1)"));
    fold->click();
    QVERIFY(old->isVisibleTo(d));
    QCOMPARE(button(d, "materials.analyze")->text(), QStringLiteral("Разобрать (2)"));
    const auto metas = d->findChildren<QLabel *>("materials.pick.meta");
    QStringList metaTexts;
    for (QLabel *m : metas)
        metaTexts << m->text();
    // 12345 characters are shown as 12.3 thousand. Material 5, checked next, has neither a length
    // nor a path: the length reads 0.0 and the path is left out, while its decided action replaces
    // the state word.
    QVERIFY(metaTexts.contains(QStringLiteral("новый · 12.3 тыс. знаков · in/brief.pdf")));
    QVERIFY(metaTexts.contains(QStringLiteral("оставлен целиком · 0.0 тыс. знаков")));
    // Unticking every row leaves nothing to analyse.
    old->click();
    d->findChild<QCheckBox *>("materials.pick.12")->click();
    QCOMPARE(shownButtons(d), QStringLiteral("close,analyze-off"));
    QCOMPARE(button(d, "materials.analyze")->text(), QStringLiteral("Разобрать (0)"));
    // From here 7 is the single ticked row, which makes the body of the POST below exact.
    d->findChild<QCheckBox *>("materials.pick.7")->click();
    // Decisions of an earlier run go with a new analysis.
    d->state()->setChoice("1", "accept");
    d->state()->setAction("12", "keep");
    saveScreenshot(d->grab().toImage(), "materials_pick");
    button(d, "materials.analyze")->click();
    QVERIFY(spinUntil([&] { return d->state()->view() == MaterialsWizardState::View::Progress; }));
    // The id goes out as the string '7', although the payload gave it as a number.
    QCOMPARE(service->requestsTo("POST", kRoute + "/analyze").first().json().toObject(), obj("{'document_ids':['7']}"));
    QVERIFY(d->state()->load()->polling());
    // The progress view can appear while the analyse call is still finishing, so the cleared
    // decisions are read only once the state is no longer busy.
    QVERIFY(spinUntil([&] { return !d->state()->busy(); }));
    QVERIFY(d->state()->choices().isEmpty());
    QVERIFY(d->state()->actions().isEmpty());
    saveScreenshot(d->grab().toImage(), "materials_progress");
    // Third GET in all: the opening load and the reload after the POST came before it.
    tick(d, 3);
    QVERIFY(spinUntil([&] { return label(d, "materials.progress.text")->text() == QStringLiteral("2 из 2"); }));
    tick(d, 4);
    QVERIFY(spinUntil([&] { return d->state()->view() == MaterialsWizardState::View::Review; }));
    // Review waits for the user, not for the service, so the polling has to stop here.
    QVERIFY(!d->state()->load()->polling());
    // Two replies in a row drew the progress view, yet it is reported once: a step event marks a
    // change of view, not a load.
    QCOMPARE(steps(), QStringList({"loading", "pick", "progress", "review"}));
    QCOMPARE(label(d, "materials.step.2")->font().bold(), true);
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return opened->ended; }));
}

// Takes one finished analysis through review, a refresh, a cancelled confirmation, a failed apply
// and a successful one, all in the same dialog. The later parts depend on the choices made
// earlier, so a change to a choice here also changes the confirmation lines and the sent bodies
// below.
void TestMaterialsWizard::decisionsAndApply()
{
    // This adds a second materials key after the default one, and the later one has to win: it
    // marks the materials as analysed and brings in document 9, which the run names but the
    // default list lacks.
    const QString ready = payloadText(QString::fromUtf8(kReady)
                                      + ",'materials':[{'id':12,'title':'Бриф','state':'analyzed','review':{"
                                        "'relevance':'no','kind':'brief','superseded_by':'Бриф v2','summary':'Кратко',"
                                        "'extract_md':'# Выжимка'}},{'id':7,'title':'Заметки','state':'analyzed',"
                                        "'review':{'error':'Не прочитан'}},{'id':9,'title':'Письмо','state':"
                                        "'analyzed','review':{'action':'unknown'}}]");
    // Sent as raw text because the order of the actions is checked below; a QJsonObject would put
    // archive first.
    service->answer("GET", kRoute, 200, raw(ready), "application/json");
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened);
    QVERIFY(d);
    // Three documents are in the run; 12 alone counts both as off the project (relevance 'no') and
    // as outdated (superseded_by).
    QCOMPARE(label(d, "materials.review.header")->text(),
             QStringLiteral("Разобрано документов: 3, не о проекте: 1, устарели: 1. Проверьте, что с каждым сделать, "
                            "и решите по каждой правке основных документов: без решения правка не вносится."));
    QWidget *brief = d->findChild<QWidget *>("materials.doc.12");
    // Document 12 carries no action in its review, and the combo then stands on reference, even
    // though the document is marked as not relevant.
    QCOMPARE(brief->findChild<QComboBox *>("materials.action")->currentData().toString(), QStringLiteral("reference"));
    QComboBox *actions = brief->findChild<QComboBox *>("materials.action");
    QStringList order;
    for (int i = 0; i < actions->count(); ++i)
        order << actions->itemText(i);
    QCOMPARE(order, QStringList({"В свод", "В архив", "Оставить", "Образец"}));
    QCOMPARE(label(brief, "materials.doc.meta")->text(),
             QStringLiteral("не о проекте · Бриф заказчика · устарел → «Бриф v2»"));
    // The count is the length of the extract's Markdown: "# Выжимка" is 9 characters, with the
    // sign and the space included.
    QCOMPARE(button(brief, "materials.item.toggle")->text(), QStringLiteral("▾ Выжимка (9 знаков)"));
    // A document that could not be read offers no decision. Its combo exists but is hidden, and
    // the error line says that it will go on waiting.
    QWidget *failed = d->findChild<QWidget *>("materials.doc.7");
    QVERIFY(!failed->findChild<QComboBox *>("materials.action")->isVisibleTo(d));
    QCOMPARE(label(failed, "materials.doc.error")->text(), QStringLiteral("⚠ Не прочитан — останется ждать разбора"));
    // Document 9 proposes an action that the actions list does not have; nothing is selected, and
    // the combo does not fall back to its first entry.
    QCOMPARE(d->findChild<QWidget *>("materials.doc.9")->findChild<QComboBox *>("materials.action")->currentIndex(),
             -1);
    // Groups by target in order of first appearance; the bare target without a record.
    QStringList groups;
    for (QLabel *g : d->findChildren<QLabel *>("materials.group"))
        groups << g->text();
    QCOMPARE(groups, QStringList({"BRD «Требования»", "ФТ «Функции»", "srs"}));
    QWidget *p1 = d->findChild<QWidget *>("materials.proposal.1");
    QWidget *p3 = d->findChild<QWidget *>("materials.proposal.3");
    QWidget *p2 = d->findChild<QWidget *>("materials.proposal.2");
    // Proposal 3 stands above 2, although it comes later in the payload, because it joins proposal
    // 1 in the BRD group.
    QVERIFY(p1->y() < p3->y() && p3->y() < p2->y());
    // A contradiction is put to the customer or dropped, so its combo has two entries of its own
    // in place of accepting the text.
    QComboBox *c2 = p2->findChild<QComboBox *>("materials.choice");
    QCOMPARE(c2->count(), 2);
    QCOMPARE(c2->itemText(0), QStringLiteral("спросить заказчика"));
    QCOMPARE(c2->itemText(1), QStringLiteral("не спрашивать"));
    QCOMPARE(label(p1, "materials.proposal.sources")->text(), QStringLiteral("из «Бриф»"));
    QCOMPARE(label(d, "materials.decided")->text(), QStringLiteral("Решено: 0 из 4"));
    button(d, "materials.choice.all-reject")->click();
    QCOMPARE(label(d, "materials.decided")->text(), QStringLiteral("Решено: 4 из 4"));
    // For a contradiction the bulk accept means "ask", the affirmative entry of its combo, and not
    // "accept".
    button(d, "materials.choice.all-accept")->click();
    QCOMPARE(c2->currentData().toString(), QStringLiteral("ask"));
    // A user's choice, then a refresh: the choices and the combo stay.
    QComboBox *c1 = p1->findChild<QComboBox *>("materials.choice");
    c1->setCurrentIndex(c1->findData("reject"));
    // QComboBox emits activated only for a user's selection and not for setCurrentIndex, so the
    // signal is sent by hand; otherwise the state would not learn of the choice.
    Q_EMIT c1->activated(c1->currentIndex());
    QComboBox *a12 = brief->findChild<QComboBox *>("materials.action");
    a12->setCurrentIndex(a12->findData("keep"));
    Q_EMIT a12->activated(a12->currentIndex());
    awaitTask(d->state()->reload());
    // The same widget pointer after the reload proves that the card was updated in place. A
    // rebuilt card would also leave p1, c1 and a12 dangling for the rest of the test.
    QCOMPARE(d->findChild<QWidget *>("materials.proposal.1"), p1);
    QCOMPARE(c1->currentData().toString(), QStringLiteral("reject"));
    QCOMPARE(a12->currentData().toString(), QStringLiteral("keep"));
    saveScreenshot(d->grab().toImage(), "materials_review");

    // "Назад" sends nothing.
    button(d, "materials.apply")->click();
    QDialog *confirm = openDialog("dialog/materials-confirm");
    QVERIFY(confirm);
    // What the lines must add up to: proposals 3 and 4 are accepted (2), the contradiction 2 is
    // asked (1), proposal 1 is rejected (1); document 12 is kept whole (1).
    QStringList lines;
    for (QLabel *l : confirm->findChildren<QLabel *>("materials-confirm.line"))
        lines << l->text();
    // The unknown action archives without a digest; the failed document is left out.
    QCOMPARE(lines,
             QStringList({"• В архив: 1 — вернуть можно кнопкой в архиве", "• Оставить целиком: 1",
                          "• Внести в основные документы: 2 — ИИ подготовит черновик, запишете его вы после сравнения",
                          "• Спросить заказчика в интервью: 1", "• Не вносить: 1"}));
    QCOMPARE(label(confirm, "materials-confirm.note")->text(),
             QStringLiteral("Основные документы сейчас не меняются: правки ИИ придут черновиками на следующем шаге."));
    // The lines show whole at the dialog's width: the body scrolls only where the screen is short.
    fit::settle();
    auto *confirmBody = confirm->findChild<QScrollArea *>("materials-confirm.body");
    QVERIFY(confirmBody);
    QVERIFY2(!confirmBody->horizontalScrollBar()->isVisible(),
             qPrintable(QStringLiteral("the confirmation is %1 px wide").arg(confirm->width())));
    saveScreenshot(confirm->grab().toImage(), "materials_confirm");
    button(confirm, "materials-confirm.back")->click();
    QVERIFY(spinUntil([&] { return !openDialog("dialog/materials-confirm", 0); }));
    QVERIFY(service->requestsTo("POST", kRoute + "/apply").isEmpty());

    // A failed apply keeps the choices and shows its error.
    service->answer("POST", kRoute + "/apply", 500, obj("{'detail':'Не вышло'}"));
    button(d, "materials.apply")->click();
    QVERIFY(answerDialog("dialog/materials-confirm", "materials.apply.confirm"));
    // Both conditions are needed: the error has to be drawn and the call has to be over before the
    // dialog can apply again below.
    QVERIFY(spinUntil([&] { return label(d, "materials.error.review")->isVisibleTo(d) && !d->state()->busy(); }));
    QVERIFY(label(d, "materials.error.review")->text().contains("Не вышло"));
    QCOMPARE(d->state()->choices().value("1"), QStringLiteral("reject"));
    const QJsonObject sent = service->requestsTo("POST", kRoute + "/apply").first().json().toObject();
    QCOMPARE(sent.value("run_id").toString(), QStringLiteral("r1"));
    // Document 12 is the only decision sent. Document 9 has nothing selected and goes without an
    // entry, although the confirmation counted it as archived; the failed document 7 is absent
    // too.
    QCOMPARE(sent.value("decisions").toObject(), obj("{'12':'keep'}"));
    QCOMPARE(sent.value("proposals").toObject(), obj("{'1':'reject','2':'ask','3':'accept','4':'accept'}"));

    // Success: the run applies, then waits for the drafts.
    service->clearAnswers();
    service->answer("POST", kRoute + "/apply", 200, QJsonObject());
    // The first answer serves the reload after the POST, the second the poll three seconds later.
    service->answerSequence("GET", kRoute,
                            {StandInAnswer::json(200, payload("'run':{'state':'applying'}")),
                             StandInAnswer::json(200, payload("'run':{'state':'review'},'drafts':[]"))});
    button(d, "materials.apply")->click();
    QVERIFY(answerDialog("dialog/materials-confirm", "materials.apply.confirm"));
    QVERIFY(spinUntil([&] { return d->state()->view() == MaterialsWizardState::View::Progress; }));
    // The message of the failed attempt must not outlive the successful one.
    QVERIFY(!label(d, "materials.error.review")->isVisibleTo(d));
    // The clock is moved only after the apply call has finished and the next poll is waiting on
    // it.
    QVERIFY(spinUntil([&] { return !d->state()->busy(); }));
    clock->advance(std::chrono::seconds(3));
    QVERIFY(spinUntil([&] { return d->state()->view() == MaterialsWizardState::View::Drafts; }));
    // The state remembers that the run was applied from this window.
    QVERIFY(d->state()->actedHere());
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return opened->ended; }));
}

// Three drafts in different conditions: d1 is complete and ready, 2 is ready but outdated, 3 is
// already accepted. Declining 2 returns a partial list, which has to be merged into what the
// wizard already holds.
void TestMaterialsWizard::drafts()
{
    const QString drafts = "'can_act':true,'run':{'state':'review'},"
                           "'proposals':[{'id':1,'target':'brd','state':'accepted','text':'Срок'},"
                           "{'id':2,'target':'brd','state':'accepted','text':'Оплата'}],"
                           "'drafts':[{'id':'d1','state':'ready','target':'brd','label':'BRD','title':'Требования',"
                           "'diff':{'sections_added':['Оплата',{'section':'Сроки'}],'sections_changed':['Цели'],"
                           "'lines_added':3,'lines_removed':1},"
                           "'changes':[{'op':'+','text':'новая'},{'op':'-','text':'старая'},{'op':' ','text':'рядом'},"
                           "{'op':'…','text':''}],'content_md':'# BRD'},"
                           "{'id':2,'state':'ready','outdated':true,'label':'ФТ','title':'Функции'},"
                           "{'id':3,'state':'accepted','label':'СРС','title':'Система'}]";
    service->answer("GET", kRoute, 200, payload(drafts));
    // The reply gives d1 and 3 with just an id and a state. If it replaced the stored drafts
    // instead of being merged, their titles, differences and text would be lost. Its state is
    // 'stale', although the request was a plain decline.
    service->answer("POST", kRoute + "/drafts/2", 200,
                    obj("{'state':'stale','note':'Документ правили','drafts':[{'id':'d1','state':'ready'},"
                        "{'id':2,'state':'stale','note':'Документ правили','label':'ФТ','title':'Функции'},"
                        "{'id':3,'state':'accepted'}]}"));
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened);
    QVERIFY(d);
    // Drafts d1 and 2 are ready and count as waiting; 3 is accepted and does not.
    QVERIFY(label(d, "materials.drafts.header")->text().endsWith(QStringLiteral("Ждут решения: 2 из 3.")));
    QWidget *first = d->findChild<QWidget *>("materials.draft.d1");
    QCOMPARE(label(first, "materials.draft.title")->text(), QStringLiteral("BRD «Требования»"));
    // The points are the texts of the proposals that share the draft's target, brd.
    QCOMPARE(label(first, "materials.draft.points")->text(), QStringLiteral("По пунктам: Срок; Оплата"));
    // A section may come as a plain string or as an object with a section key; the two added ones
    // use one form each and are joined alike.
    QCOMPARE(label(first, "materials.draft.diff")->text(),
             QStringLiteral("+ разделы: Оплата, Сроки · ~ изменены: Цели · строк +3 −1"));
    auto *changes = first->findChild<QPlainTextEdit *>("materials.draft.changes");
    // Each line is the operation, a space and the text. An unchanged line has a space as its
    // operation and so starts with two; the gap mark has no text and ends in a space.
    QCOMPARE(changes->toPlainText(), QStringLiteral("+ новая\n- старая\n  рядом\n… "));
    // The first block is the added line; a background with some opacity shows that it is
    // highlighted.
    QVERIFY(changes->document()->firstBlock().blockFormat().background().color().alpha() > 0);
    QVERIFY(!label(first, "materials.draft.outdated")->isVisibleTo(d));
    button(first, "materials.draft.full")->click();
    QVERIFY(first->findChild<QWidget *>("materials.draft.panel")->isVisibleTo(d));
    QWidget *second = d->findChild<QWidget *>("materials.draft.2");
    QVERIFY(label(second, "materials.draft.outdated")->isVisibleTo(d));
    // A draft without a diff shows zero counts and no section parts.
    QCOMPARE(label(second, "materials.draft.diff")->text(), QStringLiteral("строк +0 −0"));
    // An outdated draft can no longer be accepted, but declining it has to stay possible, or the
    // user could not finish with it.
    QVERIFY(!button(second, "materials.draft.accept")->isEnabled());
    QVERIFY(button(second, "materials.draft.decline")->isEnabled());
    QCOMPARE(label(d->findChild<QWidget *>("materials.draft.3"), "materials.draft.final")->text(),
             QStringLiteral("✅ Записан новой версией"));
    saveScreenshot(d->grab().toImage(), "materials_drafts");
    button(second, "materials.draft.decline")->click();
    // The card is still used through the pointer taken before the click, so the merge has to
    // update it in place.
    QVERIFY(spinUntil([&] { return label(second, "materials.draft.final")->isVisibleTo(d); }));
    QCOMPARE(label(second, "materials.draft.final")->text(), QStringLiteral("⚠ Не записан: Документ правили"));
    QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Документ правили"));
    QCOMPARE(service->requestsTo("POST", kRoute + "/drafts/2").first().json().toObject(), obj("{'accept':false}"));
    QVERIFY(label(d, "materials.drafts.header")->text().endsWith(QStringLiteral("Ждут решения: 1 из 3.")));
    // The merged reply kept the payload's other keys: the toggle stays open.
    QVERIFY(first->findChild<QWidget *>("materials.draft.panel")->isVisibleTo(d));
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return opened->ended; }));
}

// The outcome view with its three ways on: building missing documents, the interview, and the
// digest. The wizard is opened twice, because the interview and the digest each close it with a
// result.
void TestMaterialsWizard::outcomeAndNextSteps()
{
    const QString done = "NOMATERIALS'can_act':true,'summary_document_id':'d9',"
                         "'materials':[{'id':1,'title':'Бриф','state':'done','review':{'decided_action':'example'}}],"
                         "'run':{'state':'applied','document_ids':[1],'result':{'examples':1,'asked':2}},"
                         "'targets':[{'type':'brd','label':'BRD'}],"
                         "'proposals':[{'id':1,'target':'brd','text':'Срок','state':'applied'}],"
                         "'missing':[{'type':'brd','label':'BRD','available':true},"
                         "{'type':'frs','label':'ФТ','available':true,'note':'по своду'},"
                         "{'type':'srs','label':'СРС'}],'interview':{'open':3}";
    const QString building = done + ",'building':[{'label':'BRD'}]";
    // Cuts the 11-character marker, so the object has the single materials list written above and
    // not the default one as well.
    auto body = [](const QString &b) { return obj("{" + b.mid(11) + "}"); };
    // The opening load, the reload after the build POST, and the poll that finds the build
    // finished.
    service->answerSequence("GET", kRoute,
                            {StandInAnswer::json(200, body(done)), StandInAnswer::json(200, body(building)),
                             StandInAnswer::json(200, body(done))});
    service->answer("POST", kRoute + "/build", 200, QJsonObject());
    service->answer("POST", kRoute + "/interview", 200, QJsonObject());
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened, true);
    QVERIFY(d);
    QCOMPARE(d->state()->view(), MaterialsWizardState::View::Done);
    QCOMPARE(label(d, "materials.done.result")->text(), QStringLiteral("образцов: 1, вопросов заказчику: 2"));
    QCOMPARE(label(d, "materials.done.documents")->text(), QStringLiteral("• «Бриф» — образец заказчика"));
    QCOMPARE(label(d, "materials.done.proposals")->text(), QStringLiteral("• BRD: Срок — внесена новой версией"));
    // All three missing types are named, even СРС, which cannot be built yet.
    QCOMPARE(label(d, "materials.missing")->text(),
             QStringLiteral("В проекте нет: BRD, ФТ, СРС. Их можно собрать по «Своду материалов» — черновиками; "
                            "утверждаете их вы, а чего в материалах нет, агент спросит в интервью."));
    // No available flag in the payload: the type is listed, but its box is neither ticked nor
    // clickable.
    QCheckBox *srs = d->findChild<QCheckBox *>("materials.build.pick.srs");
    QVERIFY(!srs->isChecked() && !srs->isEnabled());
    QCheckBox *frs = d->findChild<QCheckBox *>("materials.build.pick.frs");
    // Available types start ticked, so BRD and ФТ make 2, and unticking ФТ leaves the 1 on the
    // button below.
    QVERIFY(frs->isChecked());
    frs->click();
    QCOMPARE(button(d, "materials.build")->text(), QStringLiteral("Собрать отмеченные (1)"));
    QCOMPARE(label(d, "materials.interview.text")->text(),
             QStringLiteral("Интервью: открытых вопросов — 3. Агент сверит документы с темами интервью и спросит то, "
                            "чего в них нет."));
    QVERIFY(!d->findChild<ZeroIdeaCard *>());
    saveScreenshot(d->grab().toImage(), "materials_done");
    button(d, "materials.build")->click();
    QVERIFY(spinUntil([&] { return d->state()->building() && !d->state()->busy(); }));
    QCOMPARE(service->requestsTo("POST", kRoute + "/build").first().json().toObject(), obj("{'types':['brd']}"));
    // While a build runs, the selection and the button are locked, so a second build cannot be
    // started on top of it.
    QVERIFY(!frs->isEnabled());
    QVERIFY(!button(d, "materials.build")->isEnabled());
    QCOMPARE(label(d, "materials.building")->text(),
             QStringLiteral("Собираются по своду материалов: BRD — по очереди, черновиками. Окно можно закрыть."));
    QVERIFY(d->state()->load()->polling());
    // The third answer has no building list, which ends the build.
    clock->advance(std::chrono::seconds(3));
    QVERIFY(spinUntil([&] { return !d->state()->building(); }));
    // After a build the selection is every available document again.
    QVERIFY(frs->isChecked());
    QCOMPARE(button(d, "materials.build")->text(), QStringLiteral("Собрать отмеченные (2)"));
    button(d, "materials.interview")->click();
    QVERIFY(spinUntil([&] { return opened->ended; }));
    // Distinguished by its "@" from a document id, which is what the second opening returns
    // through the same channel.
    QCOMPARE(opened->result, std::optional<QString>("@interview"));

    // The first idea takes the interview's place; the digest opens by its id.
    service->clearAnswers();
    service->answer("GET", kRoute, 200, body(done + ",'zero_missing':true,'idea':'Сервис доставки'"));
    MaterialsWizard *again = openLoaded(opened, true);
    QVERIFY(again);
    auto *idea = again->findChild<ZeroIdeaCard *>();
    QVERIFY(idea && idea->isVisibleTo(again));
    QCOMPARE(idea->text(), QStringLiteral("Сервис доставки"));
    // With the first idea missing, the card stands where the interview was offered; the two are
    // not shown together.
    QVERIFY(!button(again, "materials.interview")->isVisibleTo(again));
    // A refresh while the user types keeps the card and the text.
    idea->findChild<QPlainTextEdit *>()->insertPlainText(QStringLiteral(" и ещё"));
    // The reload brings the idea without the typed words, so copying it into the card again would
    // wipe them out.
    awaitTask(again->state()->reload());
    QCOMPARE(again->findChild<ZeroIdeaCard *>(), idea);
    QVERIFY(idea->text().contains(QStringLiteral(" и ещё")));
    button(again, "materials.open-summary")->click();
    QVERIFY(spinUntil([&] { return opened->ended; }));
    QCOMPARE(opened->result, std::optional<QString>("d9"));
}

// The analysis belongs to the service and not to the window: closing stops the polling, and a new
// wizard finds the run from its first load and takes up polling again.
void TestMaterialsWizard::closeMidAnalysisAndReopen()
{
    service->answer("GET", kRoute, 200, payload("'run':{'state':'analyzing'}"));
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened);
    QVERIFY(d);
    QVERIFY(d->state()->load()->polling());
    button(d, "materials.minimize")->click();
    QVERIFY(spinUntil([&] { return opened->ended; }));
    QVERIFY(!opened->result);
    const int before = gets();
    // Nine seconds are three poll intervals, so a timer surviving the close would show up as extra
    // GETs.
    clock->advance(std::chrono::seconds(9));
    QCoreApplication::processEvents();
    QCOMPARE(gets(), before);
    MaterialsWizard *again = openLoaded(opened);
    QVERIFY(again);
    QCOMPARE(again->state()->view(), MaterialsWizardState::View::Progress);
    QVERIFY(again->state()->load()->polling());
    clock->advance(std::chrono::seconds(3));
    // Two more than before the reopening: the new wizard's first load and its first poll.
    QVERIFY(spinUntil([&] { return gets() == before + 2; }));
    QTest::keyClick(again, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return opened->ended; }));
}

// «Свернуть» while a poll is on its way: its late answer, refused or not,
// reaches nothing of the closed wizard.
void TestMaterialsWizard::minimizedWhileItsPollAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("refused") << 403;
    QTest::newRow("answered") << 200;
}

void TestMaterialsWizard::minimizedWhileItsPollAnswers()
{
    QFETCH(int, status);
    const QJsonObject analyzing = payload("'run':{'state':'analyzing'}");
    // The second answer is held back, so that it is still on its way when the wizard closes.
    service->answerSequence(
        "GET", kRoute,
        {StandInAnswer::json(200, analyzing),
         StandInAnswer::json(status, status == 200 ? analyzing : QJsonObject{{"detail", "Нет доступа"}}, 1000)});
    std::shared_ptr<Opened> opened;
    // Turns null when the wizard is destroyed, which the raw pointer in the record cannot show.
    QPointer<MaterialsWizard> d = openLoaded(opened);
    QVERIFY(d);
    QVERIFY(d->state()->load()->polling());
    clock->advance(std::chrono::seconds(3));
    QVERIFY(spinUntil([&] { return gets() == 2; }));
    button(d, "materials.minimize")->click();
    // Waits for the destruction as well as for the end of the coroutine; only then is the late
    // answer let in.
    QVERIFY(spinUntil([&] { return opened->ended && !d; }));
    clock->advance(std::chrono::seconds(1));
    QVERIFY(waitForApiReplies());
    QVERIFY(!opened->result);
    // The opening load and the one poll: the late answer must not start another.
    QCOMPARE(gets(), 2);
}

// A service that makes no drafts: the amber warning, and nothing sent on Escape.
void TestMaterialsWizard::confirmWithoutDrafts()
{
    // The payload has no drafts key at all, unlike the ready one with its empty array, and that
    // absence selects the other texts. The empty document_ids leaves no document lines, so the
    // first line found below is the one about the proposal.
    service->answer("GET", kRoute, 200,
                    payload("'can_act':true,'run':{'id':'r2','state':'ready','document_ids':[]},"
                            "'proposals':[{'id':1,'target':'brd','text':'Срок'}]"));
    std::shared_ptr<Opened> opened;
    MaterialsWizard *d = openLoaded(opened);
    QVERIFY(d);
    button(d, "materials.choice.all-accept")->click();
    button(d, "materials.apply")->click();
    QDialog *confirm = openDialog("dialog/materials-confirm");
    QVERIFY(confirm);
    QCOMPARE(label(confirm, "materials-confirm.line")->text(),
             QStringLiteral("• Внести в основные документы: 1 — ИИ запишет сразу новой версией"));
    QCOMPARE(label(confirm, "materials-confirm.note")->text(),
             QStringLiteral("⚠ Платформа ещё не обновлена и черновиков не умеет: пункты «внести» ИИ запишет сразу "
                            "новой версией документа. Не готовы — поставьте им «не вносить»."));
    QTest::keyClick(confirm, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return !openDialog("dialog/materials-confirm", 0); }));
    // Leaving the confirmation with Escape has to release the wizard too, or its buttons would
    // stay blocked.
    QVERIFY(!d->state()->busy());
    QVERIFY(service->requestsTo("POST", kRoute + "/apply").isEmpty());
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(spinUntil([&] { return opened->ended; }));
}

// The screen size is the one that the fit checks and the host window assume. The moc file is
// included because the class with Q_OBJECT is declared in this source and not in a header.
NOLVA_TEST_MAIN_ON_SCREEN(TestMaterialsWizard, 1000, 700)
#include "tst_materials_wizard.moc"
