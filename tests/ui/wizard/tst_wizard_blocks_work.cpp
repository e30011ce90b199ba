// The wizard's documents and review blocks with the later areas' ports: the
// document viewer, the contradictions and critic dialogs and the upload
// with review open through their views, and the full reconciliation's
// button and agent output follow the reviews port in place; without the
// ports the titles, marks and chips stay inert and no button is offered.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/ports/reviews.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/documents/documents_views_area.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/files_views.h"
#include "ui/ports/reviews_views.h"
#include "ui/wizard/wizard_screen.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// The prefix has to carry the id that project() sets, "p1". The canned answers and the request
// counts are looked up by the full path, so changing one of the two alone leaves the screen
// without answers.
const QString base = QStringLiteral("/api/projects/p1");

// The id is repeated in expectations such as "critic:p1/d2::edit" and "upload:p1/SRS/srs/d2", and
// the run list of the full reconciliation is compared with it too.
Project project()
{
    Project p;
    p.id = "p1";
    p.name = "Флора";
    p.func = "ba";
    return p;
}

QJsonObject phase(const QString &key, int stage, const QStringList &blocks)
{
    return QJsonObject{{"key", key},        {"stage", stage},     {"title", "Этап " + key},
                       {"summary", "Этап"}, {"state", "current"}, {"blocks", QJsonArray::fromStringList(blocks)},
                       {"can_act", true}};
}

// Wraps a single phase into the wizard's answer and makes it the current one by copying its key,
// so the two cannot disagree.
QJsonObject record(const QJsonObject &phase, const QJsonObject &extra)
{
    QJsonObject r{{"team", true}, {"phases", QJsonArray{phase}}, {"current_phase", phase.value("key")}, {"stage", 2}};
    // Inserted after the defaults, because insert() replaces the value of a key already present:
    // extra can add "actions" or "matrix" and can also override a default such as "stage".
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// The dialogs of the documents, reviews and files views: each records what
// it was asked to open and answers whether something changed.
struct Dialogs
{
    QStringList calls;
    bool changed = true;
};

struct Documents final : DocumentsViews
{
    // Not owned. The log lives on the test's stack and is declared before the screen, so it
    // outlives the screen that may still call into this object.
    Dialogs *log;
    explicit Documents(Dialogs *l) : log(l) {}
    QCoro::Task<bool> showDocumentViewer(QWidget *, DocumentRef d) override
    {
        // A flag adds its suffix only when set, so one string checks the whole reference. A draft
        // that may be edited and approved and has a gate gives "viewer:d2:SRS:edit:approve:gate";
        // without the right to approve, ":approve" would be missing.
        log->calls << "viewer:" + d.documentId + ":" + d.title + (d.canEdit ? ":edit" : "")
                + (d.canApprove ? ":approve" : "") + (d.gate ? ":gate" : "");
        // The viewer tells of a change through the callback, not its answer.
        if (log->changed && d.onChanged)
            d.onChanged();
        co_return log->changed;
    }
    QCoro::Task<bool> showContradictions(QWidget *, DocumentRef d) override
    {
        // The status is read from the entry and not from a field of its own, which shows that the
        // row passes on the document's record as the wizard received it.
        log->calls << "contradictions:" + d.documentId + ":" + d.entry.value("status").toString();
        co_return log->changed;
    }
    QCoro::Task<std::optional<QJsonObject>> showDocumentEditor(QWidget *, QString, QJsonObject) override
    {
        // The interface requires this method, but no test here opens the editor; nullopt is simply
        // an empty answer.
        co_return std::nullopt;
    }
};

struct Critic final : ReviewsViews
{
    Dialogs *log;
    explicit Critic(Dialogs *l) : log(l) {}
    QCoro::Task<bool> showCritic(QWidget *, CriticRequest r) override
    {
        // The focus stands between two colons even when it is empty, so the chip gives
        // "critic:p1/d2::edit" and the decide button "critic:p1/d2:findings:edit".
        log->calls << "critic:" + r.projectId + "/" + r.documentId + ":" + r.focus + (r.canEdit ? ":edit" : "");
        co_return log->changed;
    }
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *) override { co_return std::nullopt; }
};

struct Files final : FilesViews
{
    Dialogs *log;
    explicit Files(Dialogs *l) : log(l) {}
    QCoro::Task<void> showFilePreview(QWidget *, QString, QString) override { co_return; }
    QCoro::Task<std::optional<QString>> uploadWithReview(QWidget *, DocumentUpload u) override
    {
        log->calls << "upload:" + u.projectId + "/" + u.title + "/" + u.type + "/" + u.documentId;
        // What counts is whether the optional holds a value, not the string in it: a held value
        // stands for a finished upload, nullopt for a cancelled one.
        co_return log->changed ? std::optional<QString>(QString()) : std::nullopt;
    }
};

// The one full reconciliation of the program.
struct FullReview final : Reviews
{
    FullReviewProgress progress;
    FullReviewOutcome outcome;
    QStringList runs;
    FullReviewProgress fullReview() const override { return progress; }
    QCoro::Task<FullReviewOutcome> runFullReview(Project p) override
    {
        // The project is noted before the answer is given, so a failed run is recorded as well.
        // The method leaves progress alone; only set() moves it.
        runs << p.id;
        co_return outcome;
    }
    QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget, std::function<void(const QString &)>) override
    {
        co_return IndependentReviewOutcome();
    }
    // The new progress is stored before the signal goes out, since a listener reads it back
    // through fullReview(). With a direct connection the listeners have finished when set()
    // returns, which is why the tests compare the button's text right after it.
    void set(FullReviewProgress p)
    {
        progress = std::move(p);
        Q_EMIT changed();
    }
};

} // namespace

// Each test follows one pattern: install the ports it needs, give the service its answers, open
// the screen, wait for the load, then look at the page or click. Ports and answers come before
// open(), so the first page is already built with them.
class TstWizardBlocksWork : public QObject
{
    Q_OBJECT
private:
    StandInService *_service = nullptr;
    std::unique_ptr<TempSettings> _settings;

    std::unique_ptr<WizardScreen> open()
    {
        // A fresh WizardMemory for each screen keeps anything remembered by one test's wizard out
        // of the next.
        auto screen = std::make_unique<WizardScreen>(project(), WizardCallbacks{}, 0, std::make_shared<WizardMemory>());
        // The fixed size matters to the elision test, whose long title must not fit its column.
        screen->resize(1200, 1400);
        screen->show();
        return screen;
    }
    // Both conditions are needed: before the first answer there is no record, and during a later
    // load the old record may still be there while the page is about to change.
    static bool loaded(WizardScreen &s) { return s.state()->wizard().has_value() && !s.state()->loading(); }
    static QWidget *settled(WizardScreen &s)
    {
        // The second pass handles what the first one queued. The page is fetched only afterwards,
        // so callers search the widgets that are there once the queue has run.
        QApplication::processEvents();
        QApplication::processEvents();
        return s.page();
    }
    // Tests take this number before an action and compare it after. The first load is already
    // counted, so only a difference tells of a reload.
    int wizardLoads() const { return int(_service->requestsTo("GET", base + "/wizard").size()); }

    // A main document that exists, with contradictions, and its critic
    // waiting for decisions.
    void answerDocuments(const QString &label = QStringLiteral("SRS"))
    {
        // The document is prepared so that every control of the row has a reason to appear:
        // contradictions for the mark, one asked question for the link, and two pending findings
        // for the critic's button.
        QJsonObject p = phase("r", 2, {"documents"});
        p.insert("documents",
                 QJsonArray{QJsonObject{{"id", "d2"},
                                        {"type", "srs"},
                                        {"label", label},
                                        {"exists", true},
                                        {"status", "draft"},
                                        {"version", 1},
                                        {"contradictions", 2},
                                        {"contradictions_asked", 1},
                                        {"gate", QJsonObject{{"blocking", true}}},
                                        {"how", QJsonArray{"generate"}}}});
        _service->answer("GET", base + "/wizard", 200,
                         record(p, QJsonObject{{"actions", QJsonObject{{"documents", true}}}}));
        // The critic's state comes from a request of its own and is matched to the row by
        // "document_id". The id must stay "d2" as above, or the row would have no critic to show.
        _service->answer(
            "GET", base + "/critic", 200,
            QJsonObject{{"can_edit", true},
                        {"items",
                         QJsonArray{QJsonObject{
                             {"document_id", "d2"},
                             {"critic", QJsonObject{{"review", QJsonObject{{"id", "rv1"}, {"pending", 2}}}}}}}}});
    }

    // The review block with a registry, the full review allowed.
    void answerReview()
    {
        // The action is allowed and a registry exists, so in these tests the presence of the
        // reviews port is the one thing that decides whether the full review is offered.
        _service->answer("GET", base + "/wizard", 200,
                         record(phase("v", 6, {"review"}),
                                QJsonObject{{"actions", QJsonObject{{"review", true}}},
                                            {"matrix",
                                             QJsonObject{{"has_registry", true},
                                                         {"total", 1},
                                                         {"requirements", QJsonArray{}},
                                                         {"summary", QJsonObject{{"implemented", 1}}}}}}));
    }

private Q_SLOTS:
    // Switches QStandardPaths to its test locations, so a run does not touch the files and
    // settings of the user who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The state is reset here as well as in cleanup(), so the first test also starts from a
        // known one. The service has to be started before its URL is taken for the endpoint
        // override.
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Answers for the other reads under the project, all empty, so a test only has to add what
        // it is about.
        _service->answer("GET", base + "/estimate", 200, QJsonObject{{"estimate", QJsonValue::Null}});
        for (const char *path : {"/prep/runs", "/prep/questions", "/reviews", "/changes"})
            _service->answer("GET", base + path, 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", base + "/review-conclusion", 200, QJsonObject{});
    }
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        TestResets::resetAll();
        // The override goes before the service is deleted, so that no request is directed to an
        // address where nothing listens. QtTest runs cleanup() after a failed test too, so the
        // override does not leak into the next one.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
        _settings.reset();
    }

    // Without the views the document row is as it always was.
    void documentRowWithoutTheViews()
    {
        answerDocuments();
        auto s = open();
        // The record and the critic arrive by separate requests. Waiting for the record alone
        // could examine a row whose chip and decide button are not there yet.
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->critic().has_value(); }));
        QWidget *row = settled(*s)->findChild<QWidget *>("wizard.document");
        QVERIFY(row);
        QVERIFY(row->findChild<QLabel *>("wizard.document.title"));
        QVERIFY(!row->findChild<QPushButton *>("wizard.document.open"));
        QVERIFY(!row->findChild<QPushButton *>("wizard.document.contradictions"));
        QVERIFY(!row->findChild<QPushButton *>("wizard.document.upload"));
        // The chip and the decide button still exist without the port, only disabled, while the
        // controls checked above are absent altogether. findChild() is dereferenced directly, so a
        // missing chip would crash here and not fail.
        QVERIFY(!row->findChild<QWidget *>("critic.chip")->isEnabled());
        QVERIFY(!row->findChild<QPushButton *>("wizard.document.critic-decide")->isEnabled());
    }

    // A long document title keeps its start and ends in "…" in its column,
    // as a plain title and as the button that opens the viewer.
    void longTitleElidesAtTheEnd_data()
    {
        QTest::addColumn<bool>("views");
        QTest::newRow("plain title") << false;
        QTest::newRow("title button") << true;
    }
    void longTitleElidesAtTheEnd()
    {
        QFETCH(bool, views);
        // The port is installed for the "title button" row only; the same title and screen size
        // then show both forms of the row.
        Dialogs dialogs;
        if (views)
            Ports::install<DocumentsViews>(std::make_unique<Documents>(&dialogs));
        const QString title = QStringLiteral("Функциональные требования (FRS) — редакция для заказчика");
        answerDocuments(title);
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->critic().has_value(); }));
        QWidget *row = settled(*s)->findChild<QWidget *>("wizard.document");
        QVERIFY(row);
        fit::settle();
        if (views) {
            auto *open = row->findChild<QPushButton *>("wizard.document.open");
            QVERIFY(open);
            // The button must have shortened its text far enough for its width. Narrower than its
            // own minimum hint, it would have the text cut at the edge even though it ends in "…".
            QVERIFY2(open->width() >= open->minimumSizeHint().width(),
                     qPrintable(QStringLiteral("%1 of %2").arg(open->width()).arg(open->minimumSizeHint().width())));
            QVERIFY2(open->text().startsWith("Функциональные"), qPrintable(open->text()));
            QVERIFY(open->text().endsWith("…"));
            // The button's text() is the shortened one, so the tooltip is the place where the full
            // title can still be read.
            QCOMPARE(open->toolTip(), title);
        } else {
            auto *label = row->findChild<QLabel *>("wizard.document.title");
            QVERIFY(label);
            // The plain label differs from the button: its text() stays whole, so a shortened
            // display cannot be seen there and the check for cut labels has to tell.
            QCOMPARE(label->text(), title);
            QVERIFY2(fit::cutLabels(row).filter("wizard.document.title").isEmpty(),
                     "the title is cut without an ellipsis");
        }
    }

    // Each place of the row opens its dialog; the wizard reloads only when
    // the dialog changed something.
    void documentRowOpensTheViews_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("call");
        // The expected call stays the same whether or not something changed. Only the reload
        // afterwards differs, which is why several controls appear once with true and once with
        // false.
        QTest::newRow("title opens the viewer") << "wizard.document.open" << true << "viewer:d2:SRS:edit:approve:gate";
        QTest::newRow("viewer closed unchanged")
            << "wizard.document.open" << false << "viewer:d2:SRS:edit:approve:gate";
        QTest::newRow("mark opens the contradictions")
            << "wizard.document.contradictions" << true << "contradictions:d2:draft";
        QTest::newRow("asked link opens the contradictions")
            << "wizard.document.contradictions-asked" << false << "contradictions:d2:draft";
        QTest::newRow("chip opens the critic") << "critic.chip" << true << "critic:p1/d2::edit";
        QTest::newRow("decide opens the findings")
            << "wizard.document.critic-decide" << false << "critic:p1/d2:findings:edit";
        QTest::newRow("file uploads with review") << "wizard.document.upload" << true << "upload:p1/SRS/srs/d2";
        QTest::newRow("upload cancelled") << "wizard.document.upload" << false << "upload:p1/SRS/srs/d2";
    }
    void documentRowOpensTheViews()
    {
        QFETCH(QString, control);
        QFETCH(bool, changed);
        QFETCH(QString, call);
        Dialogs dialogs;
        dialogs.changed = changed;
        Ports::install<DocumentsViews>(std::make_unique<Documents>(&dialogs));
        Ports::install<ReviewsViews>(std::make_unique<Critic>(&dialogs));
        Ports::install<FilesViews>(std::make_unique<Files>(&dialogs));
        answerDocuments();
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->critic().has_value(); }));
        QWidget *row = settled(*s)->findChild<QWidget *>("wizard.document");
        QVERIFY(row);
        // Counted after the page has settled and before the click, so loads that belong to opening
        // the screen are not taken for a reload.
        const int loads = wizardLoads();
        // The asked question is a link inside a label and the other controls are buttons. Looking
        // for a label first tells them apart, as findChild() gives null when the name belongs to a
        // widget of another type.
        if (auto *link = row->findChild<QLabel *>(control)) {
            QVERIFY(link->text().contains("уточняется у заказчика: 1"));
            // Emits the label's signal by name, as a click on the link would, without having to
            // find where the link is drawn.
            QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, "asked"));
        } else {
            auto *button = row->findChild<QPushButton *>(control);
            QVERIFY(button);
            QVERIFY(button->isEnabled());
            button->click();
        }
        QVERIFY(spinUntil([&] { return !dialogs.calls.isEmpty(); }));
        // Compares the whole list, so a control that opened two dialogs, or the right one twice,
        // would fail as well.
        QCOMPARE(dialogs.calls, QStringList{call});
        if (changed) {
            QVERIFY(spinUntil([&] { return wizardLoads() > loads; }));
        } else {
            // Nothing changed: a reload the screen asks for itself would come with a critic read.
            QApplication::processEvents();
            QCOMPARE(wizardLoads(), loads);
        }
    }

    // A document approved in the real viewer reloads the wizard while the
    // viewer is still open.
    void viewerChangeReachesTheOpenWizard()
    {
        DocumentsViewsArea::install();
        answerDocuments();
        const QString doc = base + "/documents/d2";
        // The viewer reads the document itself, apart from the wizard's record. The status "draft"
        // matches the row's.
        _service->answer(
            "GET", doc, 200,
            QJsonObject{{"id", "d2"}, {"type", "srs"}, {"status", "draft"}, {"version", 1}, {"content_md", "# A"}});
        _service->answer("GET", doc + "/contradictions", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("POST", doc + "/status", 200, QJsonObject{{"ok", true}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->critic().has_value(); }));
        auto *title = settled(*s)->findChild<QPushButton *>("wizard.document.open");
        QVERIFY(title);
        title->click();
        QDialog *viewer = openDialog("document");
        QVERIFY(viewer);
        QPushButton *approve = nullptr;
        // The button appears only after the viewer has its document, so it is looked up again on
        // each turn of the wait, and the assignment inside the condition keeps the one found.
        QVERIFY(spinUntil([&] { return (approve = viewer->findChild<QPushButton *>("document.approve")); }));
        const int loads = wizardLoads();
        approve->click();
        QVERIFY(answerDialog("document-confirm", "document-confirm.ok"));
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", doc + "/status").isEmpty(); }));
        QVERIFY(spinUntil([&] { return wizardLoads() > loads; }));
        // This is the point of the test: the viewer is still open, so the reload cannot have been
        // caused by its closing.
        QVERIFY(viewer->isVisible());
        viewer->close();
    }

    // The full review's button and agent output follow the one full
    // reconciliation in place, also while it runs for another project.
    void fullReviewFollowsThePort()
    {
        auto owned = std::make_unique<FullReview>();
        // The raw pointer is taken before the move. The port owns the object from then on, and the
        // pointer is good for as long as the port stays installed.
        FullReview *reviews = owned.get();
        Ports::install<Reviews>(std::move(owned));
        answerReview();
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        // QPointer turns null when its widget is deleted. The checks after set() therefore prove
        // that progress updates the same button and label and does not build the block again.
        QPointer<QPushButton> button = settled(*s)->findChild<QPushButton *>("wizard.review.full");
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Полная сверка"));
        QVERIFY(button->isEnabled());
        QPointer<QLabel> log = s->page()->findChild<QLabel *>("wizard.review.log");
        QVERIFY(log);
        QVERIFY(log->isHidden());

        // A run for this project without any output yet: the part is written into the button, and
        // the log shows a waiting text instead of an empty area.
        reviews->set(FullReviewProgress{true, "p1", "часть 2 из 3", {}});
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Сверка идёт: часть 2 из 3…"));
        QVERIFY(!button->isEnabled());
        QVERIFY(!log->isHidden());
        QCOMPARE(log->text(), QString("агент читает код…"));
        reviews->set(FullReviewProgress{true, "p1", "часть 2 из 3", {"1", "2", "3", "4", "5"}});
        // Only the last four lines are shown: of "1" to "5" the first is dropped.
        QCOMPARE(log->text(), QString("2\n3\n4\n5"));

        // The run now belongs to "p2". The button stays disabled because there is one
        // reconciliation for the whole program, but the output of another project is not shown
        // here. With no part given, the button's text has no colon.
        reviews->set(FullReviewProgress{true, "p2", QString(), {"x"}});
        QCOMPARE(button->text(), QString("Сверка идёт…"));
        QVERIFY(!button->isEnabled());
        QVERIFY(log->isHidden());

        // Default progress means that nothing runs, and the button must return to its first text
        // and be enabled again.
        reviews->set(FullReviewProgress{});
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QString("Полная сверка"));
    }

    void fullReviewRuns_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("snack");
        QTest::newRow("sent") << true << "Сверка отправлена: вердикт частично";
        QTest::newRow("failed") << false << "Агент уже занят — дождитесь, пока он закончит";
    }
    void fullReviewRuns()
    {
        QFETCH(bool, ok);
        QFETCH(QString, snack);
        auto owned = std::make_unique<FullReview>();
        FullReview *reviews = owned.get();
        // Verdict and error are both filled in either case, so the message shown proves that the
        // screen goes by ok and not by which text is present.
        reviews->outcome.ok = ok;
        reviews->outcome.verdict = "частично";
        reviews->outcome.error = "Агент уже занят — дождитесь, пока он закончит";
        Ports::install<Reviews>(std::move(owned));
        answerReview();
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QPushButton *button = settled(*s)->findChild<QPushButton *>("wizard.review.full");
        QVERIFY(button);
        const int loads = wizardLoads();
        button->click();
        // The click alone starts nothing that the test could check; the confirmation has to be
        // accepted before the run reaches the port.
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == snack; }));
        QCOMPARE(reviews->runs, QStringList{"p1"});
        // A reload is required only after a successful run. For a failed one the test makes no
        // statement about reloads.
        if (ok)
            QVERIFY(spinUntil([&] { return wizardLoads() > loads; }));
    }

    void fullReviewWithoutThePort()
    {
        // The same answers as in the tests with the port, so the missing button and output can
        // only come from the port's absence.
        answerReview();
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        QVERIFY(!page->findChild<QPushButton *>("wizard.review.full"));
        QVERIFY(!page->findChild<QWidget *>("wizard.review.output"));
    }
};

// Supplies main() with an application object. The .moc include after it is needed because the
// class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TstWizardBlocksWork)
#include "tst_wizard_blocks_work.moc"
