#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/type_text.h"
#include "support/wizard_fixtures.h"
#include "ui/common/snack_bar.h"
#include "ui/estimate/estimate_doc.h"
#include "ui/estimate/estimate_view.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace wizard_fixtures;

namespace {
// The id in this path has to match the "p1" given to every view here; saves and invoices append
// "/e1", the id given to estimate().
const QString estimatePath = QStringLiteral("/api/projects/p1/estimate");

// False means either that the widget is hidden or that it was never created, so a negative check
// does not tell the two apart.
bool shown(QWidget *root, const QString &name)
{
    QApplication::processEvents(); // a widget added to a shown layout shows from a queued call
    auto *w = root->findChild<QWidget *>(name);
    // isVisibleTo asks whether the widget would show if root were shown, so the answer does not
    // depend on the window being mapped on screen.
    return w && w->isVisibleTo(root);
}

QString labelText(QWidget *root, const QString &name)
{
    auto *l = root->findChild<QLabel *>(name);
    return l ? l->text() : QStringLiteral("<none>");
}

// Replaces the content as a user would, with key events, so the editor's own parsing and edit
// tracking run. Calling setText instead would skip whatever listens for typing.
void type(QWidget *root, const QString &name, const QString &text)
{
    auto *field = root->findChild<QLineEdit *>(name);
    QVERIFY2(field, qPrintable(name));
    field->selectAll();
    typeText(field, text);
    // Typing an empty string sends no key and would leave the old text selected, so Backspace is
    // what clears the field.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
}
} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". The plain private members are helpers and are not run, so a helper moved under
// Q_SLOTS could be taken for a test.
class TstEstimateDoc : public QObject
{
    Q_OBJECT
private:
    // Owned here: made in init() and deleted in cleanup(), so each data row gets its own service
    // with no answers or recorded requests left from the row before.
    StandInService *_service = nullptr;

    // A view over the stand-in whose first answer is `data`; its first editor.
    EstimateDoc *open(EstimateView &view)
    {
        view.show();
        // Without this wait there are no editors to return, since they come from the loaded
        // record. A timeout gives null, and so does an empty editor list, because value(0) falls
        // back to a default pointer.
        if (!spinUntil([&] { return view.data().has_value(); }))
            return nullptr;
        return view.editors().value(0);
    }

private Q_SLOTS:
    // Test mode moves Qt's config, data and cache folders away from the user's own. It does not
    // move the downloads folder, which is why the PDF tests also replace HOME.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Clears shared state first, so that a message or setting from an earlier test cannot
        // satisfy a check in this one.
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        // Comes after start(), so that the address is taken from a service that is already
        // running.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes before the service is deleted, so no request is pointed at a server
        // that no longer exists.
        RequestPath::setEndpointOverride(std::nullopt);
        // The opener is static and outlives the test. The one set in pdfIsSavedAndOpened()
        // captures a local list by reference, so leaving it installed would let a later test write
        // to a dead stack frame.
        EstimateDoc::setFileOpener({});
        delete _service;
        _service = nullptr;
    }

    // A position with hours costs hours times its rate, its own or the estimate's default; one
    // without hours costs its fixed price. Hours and rate are compared in the read-only rows, so
    // the editable ones leave them empty.
    void pricing_data()
    {
        QTest::addColumn<bool>("manage");
        QTest::addColumn<QJsonObject>("position");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("sum");
        QTest::newRow("default rate") << false << row("Сборка", 10) << "10"
                                      << "3 000"
                                      << "30 000";
        QTest::newRow("own rate") << false << row("Сборка", 10, 4000) << "10"
                                  << "4 000"
                                  << "40 000";
        QTest::newRow("fixed price") << false << row("Лицензия", 0, {}, 15000) << ""
                                     << ""
                                     << "15 000";
        // Hours may arrive as a JSON string: "1.5" is read as 1.5, shown as 1,50, and 1.5 × 3000
        // gives 4 500.
        QTest::newRow("hours as text") << false << row("Сборка", "1.5") << "1,50"
                                       << "3 000"
                                       << "4 500";
        // Text that is no number counts as no hours, so the position falls back to its fixed price
        // of 700 and shows neither hours nor rate.
        QTest::newRow("unreadable hours") << false << row("Сборка", "abc", {}, 700) << ""
                                          << ""
                                          << "700";
        QTest::newRow("editable timed") << true << row("Сборка", 10, 4000) << ""
                                        << ""
                                        << "40 000";
        // An empty sum is the signal for a fixed-price position, which pricing() reads to decide
        // which widgets to expect.
        QTest::newRow("editable fixed") << true << row("Лицензия", 0, {}, 15000) << ""
                                        << ""
                                        << "";
    }
    void pricing()
    {
        QFETCH(bool, manage);
        QFETCH(QJsonObject, position);
        QFETCH(QString, hours);
        QFETCH(QString, rate);
        QFETCH(QString, sum);
        QJsonObject e = estimate("e1", "draft", 0);
        // estimate() is asked for no rows, and the one under test is put in their place.
        e.insert("rows", QJsonArray{position});
        _service->answer("GET", estimatePath, 200, record(e, manage));
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        QVERIFY(doc);
        if (!manage) {
            QCOMPARE(labelText(doc, "estimate.row.0.hours"), hours);
            QCOMPARE(labelText(doc, "estimate.row.0.rate"), rate);
            QCOMPARE(labelText(doc, "estimate.row.0.sum"), sum);
            return;
        }
        // Rate with sum and the price field exclude each other: with hours the price is hidden,
        // without hours the rate and sum are.
        const bool timed = !sum.isEmpty();
        QCOMPARE(shown(doc, "estimate.row.0.rate"), timed);
        QCOMPARE(shown(doc, "estimate.row.0.price"), !timed);
        QCOMPARE(shown(doc, "estimate.row.0.sum"), timed);
        if (timed)
            QCOMPARE(labelText(doc, "estimate.row.0.sum"), sum);
        else
            QCOMPARE(doc->findChild<QLineEdit *>("estimate.row.0.price")->toolTip(),
                     QString("Готовая цена — для позиций без часов"));
    }

    void startingRate_data()
    {
        QTest::addColumn<QJsonValue>("rate");
        QTest::addColumn<double>("start");
        // A default QJsonValue is null, which startingRate() turns into a missing key rather than
        // a key holding null.
        QTest::newRow("absent") << QJsonValue() << 3000.0;
        QTest::newRow("text") << QJsonValue("2500") << 2500.0;
        QTest::newRow("not a number") << QJsonValue("дорого") << 3000.0;
    }
    void startingRate()
    {
        QFETCH(QJsonValue, rate);
        QFETCH(double, start);
        QJsonObject e = estimate("e1", "draft");
        if (rate.isNull())
            e.remove("rate");
        else
            e.insert("rate", rate);
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(e), true, false, {});
        QCOMPARE(doc.rate(), start);
        // QString::number writes 3000 without a group space, so the rate field starts as plain
        // digits, unlike the grouped "3 000" in the read-only labels.
        QCOMPARE(doc.findChild<QLineEdit *>("estimate.rate")->text(), QString::number(start));
    }

    // Each row names the buttons that must show for a mix of status, role, row count and invoice;
    // the hidden list is worked out from the rest, so nothing goes unchecked.
    void buttons_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("client");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("invoiced");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("hidden");
        // A new button has to be added here as well: others() picks from this list, so a name left
        // out is not checked as hidden in any row.
        const QStringList all{"estimate.save", "estimate.approve", "estimate.show",   "estimate.invoice",
                              "estimate.sign", "estimate.pdf",     "estimate.row.add"};
        auto others = [&all](const QStringList &visible) {
            QStringList h;
            for (const QString &n : all)
                if (!visible.contains(n))
                    h << n;
            return h;
        };
        QStringList v;
        v = {"estimate.save", "estimate.approve", "estimate.pdf", "estimate.row.add"};
        QTest::newRow("draft") << "draft" << true << false << 2 << false << v << others(v);
        // With no positions there is nothing to approve or print, so both buttons go, while saving
        // and adding a row remain.
        v = {"estimate.save", "estimate.row.add"};
        QTest::newRow("draft without rows") << "draft" << true << false << 0 << false << v << others(v);
        v = {"estimate.save", "estimate.show", "estimate.pdf", "estimate.row.add"};
        QTest::newRow("approved") << "approved" << true << false << 2 << false << v << others(v);
        v = {"estimate.invoice", "estimate.pdf"};
        QTest::newRow("signed, no invoice") << "signed" << true << false << 2 << false << v << others(v);
        // Once an invoice exists the invoice button goes, and a label with the invoice number
        // takes over.
        v = {"estimate.pdf"};
        QTest::newRow("signed, invoiced") << "signed" << true << false << 2 << true << v << others(v);
        v = {"estimate.sign", "estimate.pdf"};
        QTest::newRow("customer signs") << "pending_signature" << false << true << 2 << false << v << others(v);
        v = {"estimate.pdf"};
        QTest::newRow("customer, approved") << "approved" << false << true << 2 << false << v << others(v);
        // Reuses the list of the row above: someone who neither manages nor is the customer gets
        // the PDF alone.
        QTest::newRow("reader") << "draft" << false << false << 2 << false << v << others(v);
    }
    void buttons()
    {
        QFETCH(QString, status);
        QFETCH(bool, manage);
        QFETCH(bool, client);
        QFETCH(int, rows);
        QFETCH(bool, invoiced);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, hidden);
        QJsonObject e = estimate("e1", status, rows);
        if (invoiced)
            e.insert("invoice", QJsonObject{{"number", "С-12"}});
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(e), manage, client, {});
        doc.show();
        for (const QString &n : visible)
            QVERIFY2(shown(&doc, n), qPrintable(n));
        for (const QString &n : hidden)
            QVERIFY2(!shown(&doc, n), qPrintable(n));
        if (invoiced)
            QCOMPARE(labelText(&doc, "estimate.invoiced"), QString("счёт С-12 выставлен"));
        // Title fields exist just when the document can be edited and has rows; a read-only
        // document does not create them at all.
        QCOMPARE(doc.findChild<QLineEdit *>("estimate.row.0.title") != nullptr, doc.editable() && rows > 0);
    }

    void decimalCommaAndGroupsAreNumbers()
    {
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(estimate("e1", "draft", 2)), true, false, {});
        doc.show();
        // A comma works as the decimal mark: 1,5 hours at the default 3000 makes 4 500.
        type(&doc, "estimate.row.0.hours", "1,5");
        QCOMPARE(doc.rows().at(0).fields.value("hours").toDouble(), 1.5);
        QCOMPARE(labelText(&doc, "estimate.row.0.sum"), QString("4 500"));
        // Zero hours turn the second row into a fixed-price one, so this comes before the price is
        // typed. The total is then 4 500 + 15 000 = 19 500.
        type(&doc, "estimate.row.1.hours", "0");
        type(&doc, "estimate.row.1.price", "15 000");
        QCOMPARE(doc.rows().at(1).fields.value("price").toDouble(), 15000.0);
        QCOMPARE(labelText(&doc, "estimate.total"), QString("19 500 ₽"));
        QVERIFY(doc.findChild<QPushButton *>("estimate.save")->isEnabled());
    }

    void unreadableNumberBlocksTheSave()
    {
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(estimate("e1", "draft", 1)), true, false, {});
        doc.show();
        type(&doc, "estimate.row.0.hours", "полтора");
        // Unreadable text does not reach the data: the row keeps its last good 10 hours while the
        // field is marked invalid.
        QCOMPARE(doc.rows().at(0).fields.value("hours").toDouble(), 10.0);
        QVERIFY(doc.invalidFields().contains("0-hours"));
        QVERIFY(doc.findChild<QLineEdit *>("estimate.row.0.hours")->property("invalid").toBool());
        QVERIFY(!doc.findChild<QPushButton *>("estimate.save")->isEnabled());
        // The document counts as changed even though no stored value moved, since the field no
        // longer shows what was loaded.
        QVERIFY(doc.dirty());
        type(&doc, "estimate.rate", "abc");
        QCOMPARE(doc.rate(), 3000.0);
        // Mending the hours is not enough, because the rate field still holds "abc"; saving stays
        // off until the last invalid field is readable. Then 2 hours × 2000 makes 4 000.
        type(&doc, "estimate.row.0.hours", "2");
        QVERIFY(!doc.findChild<QPushButton *>("estimate.save")->isEnabled());
        type(&doc, "estimate.rate", "2 000");
        QCOMPARE(doc.rate(), 2000.0);
        QVERIFY(doc.invalidFields().isEmpty());
        QVERIFY(doc.findChild<QPushButton *>("estimate.save")->isEnabled());
        QCOMPARE(labelText(&doc, "estimate.row.0.sum"), QString("4 000"));
    }

    void defaultRateMovesRowsWithoutOwnRate()
    {
        QJsonObject e = estimate("e1", "draft", 0);
        e.insert("rows", QJsonArray{row("A", 10), row("B", 10, 4000)});
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(e), true, false, {});
        doc.show();
        doc.findChild<QPushButton *>("estimate.row.add")->click();
        // An added row takes a copy of the default rate at the moment of the click, which makes it
        // a row with its own rate.
        QCOMPARE(doc.rows().last().fields.value("rate").toDouble(), 3000.0);
        QCOMPARE(doc.rows().last().fields.value("manual").toBool(), true);
        type(&doc, "estimate.rate", "5000");
        // Row A has no rate of its own and follows the default, 10 × 5000 = 50 000. Row B keeps
        // 4000, so 40 000, and the added row keeps its copied 3000.
        QCOMPARE(labelText(&doc, "estimate.row.0.sum"), QString("50 000"));
        QCOMPARE(labelText(&doc, "estimate.row.1.sum"), QString("40 000"));
        QCOMPARE(doc.rows().last().fields.value("rate").toDouble(), 3000.0);
        QVERIFY(doc.dirty());
        QVERIFY(shown(&doc, "estimate.dirty"));
        // Approval is withdrawn while there are unsaved edits and comes back after a save, as
        // saveSendsWholeRowsAndReseeds() checks.
        QVERIFY(!shown(&doc, "estimate.approve"));
    }

    // A blank row with nothing else in it is dropped silently, but one holding hours, a price or a
    // description stops the send, since dropping it would lose typed work. Spaces count as blank.
    void blankTitles_data()
    {
        QTest::addColumn<QJsonObject>("blank");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing typed") << row("  ", 0) << "";
        QTest::newRow("hours") << row("", 4) << "Позиция 2: укажите название или уберите строку.";
        QTest::newRow("price") << row(" ", 0, {}, 500) << "Позиция 2: укажите название или уберите строку.";
        QTest::newRow("description") << row("", 0, {}, {}, "Что-то")
                                     << "Позиция 2: укажите название или уберите строку.";
    }
    void blankTitles()
    {
        QFETCH(QJsonObject, blank);
        QFETCH(QString, error);
        QJsonObject e = estimate("e1", "draft", 0);
        // The blank row is the second one, and the message counts from 1, hence "Позиция 2".
        e.insert("rows", QJsonArray{row("Сборка", 10), blank});
        EstimateDraft draft;
        draft.seed(e);
        QString problem;
        const auto rows = draft.toSend(&problem);
        QCOMPARE(problem, error);
        QCOMPARE(rows.has_value(), error.isEmpty());
        if (rows)
            QCOMPARE(rows->size(), 1);
    }

    // Fields the editor has no widget for must survive a save, since whole rows are sent back. The
    // exception is "_k", which is stripped even when it came in with the data.
    void draftSendsWhatItDoesNotShow()
    {
        QJsonObject kept = row("Сборка", 10);
        kept.insert("refs", QJsonArray{"T-1"});
        kept.insert("epic_id", "e-7");
        kept.insert("_k", 99);
        QJsonObject e = estimate("e1", "draft", 0);
        e.insert("rows", QJsonArray{kept});
        EstimateDraft draft;
        draft.seed(e);
        const int key = draft.rows().first().key;
        // A failed setNumber leaves an invalid mark behind; the next readable value for the same
        // key and field clears it, which the empty invalidFields() below relies on.
        QVERIFY(!draft.setNumber(key, "hours", "abc"));
        QVERIFY(draft.setNumber(key, "hours", "12,5"));
        const auto sent = draft.toSend(nullptr);
        QVERIFY(sent);
        const QJsonObject out = sent->first().toObject();
        QCOMPARE(out.value("epic_id").toString(), QString("e-7"));
        QCOMPARE(out.value("refs").toArray(), QJsonArray{"T-1"});
        QCOMPARE(out.value("hours").toDouble(), 12.5);
        QVERIFY(!out.contains("_k"));
        QVERIFY(draft.invalidFields().isEmpty());
        // A reload after a save with edits since keeps the copy.
        draft.markSaved(draft.edits());
        // The title changes after the edit count passed to markSaved(), so the draft holds work
        // the save did not cover. reload() must then refuse and return false, or the new title
        // would be overwritten.
        draft.setText(key, "title", "Сборка и выкладка");
        QVERIFY(!draft.reload(e));
        QCOMPARE(draft.rows().first().text("title"), QString("Сборка и выкладка"));
    }

    void blankTitleStopsTheSave()
    {
        QJsonObject e = estimate("e1", "draft", 0);
        e.insert("rows", QJsonArray{row("Сборка", 10), row("", 4)});
        _service->answer("GET", estimatePath, 200, record(e));
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        type(doc, "estimate.row.0.hours", "12");
        doc->findChild<QPushButton *>("estimate.save")->click();
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Позиция 2: укажите название или уберите строку."; }));
        // Gives a wrongly queued request a chance to go out before the check that no PUT arrived.
        QApplication::processEvents();
        QVERIFY(_service->requestsTo("PUT", estimatePath + "/e1").isEmpty());
        QVERIFY(doc->dirty());
    }

    // Follows a full save: edit, PUT, second GET, fresh rows. The untitled empty row is loaded but
    // not sent, so two positions become one.
    void saveSendsWholeRowsAndReseeds()
    {
        QJsonObject e = estimate("e1", "draft", 0);
        QJsonObject kept = row("Сборка", 10);
        kept.insert("refs", QJsonArray{"FR-1"});
        kept.insert("origin", QJsonObject{{"epic", "E1"}});
        e.insert("rows", QJsonArray{kept, row("", 0)});
        QJsonObject saved = e;
        QJsonObject savedRow = kept;
        savedRow.insert("hours", 12);
        saved.insert("rows", QJsonArray{savedRow});
        // The first GET feeds the opening of the view and the second the reload after the save.
        // They differ in hours and row count, so the last check can tell whether the reload was
        // taken in.
        _service->answerSequence("GET", estimatePath,
                                 {StandInAnswer::json(200, record(e)), StandInAnswer::json(200, record(saved))});
        _service->answer("PUT", estimatePath + "/e1", 200, QJsonObject{{"ok", true}});
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        QVERIFY(doc);
        type(doc, "estimate.row.0.hours", "12");
        type(doc, "estimate.rate", "3500");
        QVERIFY(shown(doc, "estimate.dirty"));
        doc->findChild<QPushButton *>("estimate.save")->click();
        // Both conditions matter: the end of the save alone does not show that the reload was
        // requested.
        QVERIFY(spinUntil([&] { return !doc->busy() && estimateGets(2); }));
        const auto puts = _service->requestsTo("PUT", estimatePath + "/e1");
        QCOMPARE(puts.size(), 1);
        const QJsonObject body = puts.first().json().toObject();
        QCOMPARE(body.value("rate").toDouble(), 3500.0);
        const QJsonArray rows = body.value("rows").toArray();
        QCOMPARE(rows.size(), 1);
        QJsonObject expected = kept;
        expected.insert("hours", 12);
        // Comparing the whole object catches a lost "refs" or "origin" as well as any key the
        // editor might add.
        QCOMPARE(rows.first().toObject(), expected);
        // Searching the raw body finds the key at any depth, not just in the rows.
        QVERIFY(!puts.first().body.contains("\"_k\""));
        QCOMPARE(SnackBar::lastMessage(), QString("Черновик сметы сохранён"));
        // Same identity after the reload: the editor stays, and with nothing
        // typed during the save it takes the saved positions afresh.
        QCOMPARE(view.editors().value(0), doc);
        QVERIFY(!doc->dirty());
        QVERIFY(!shown(doc, "estimate.dirty"));
        QVERIFY(shown(doc, "estimate.approve"));
        QCOMPARE(doc->rows().size(), 1);
    }

    // The save covers the hours alone; the title is typed while the request is in flight. When the
    // save ends the document must still be dirty, and the old title from the server must not
    // replace the new one.
    void editDuringSaveKeepsTheEdits()
    {
        QJsonObject e = estimate("e1", "draft", 1);
        _service->answer("GET", estimatePath, 200, record(e));
        // The answer has to be a slow one, so that busy() can be seen and the title typed before
        // the save finishes.
        _service->answer("PUT", estimatePath + "/e1", StandInAnswer::json(200, QJsonObject{}, 400));
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        type(doc, "estimate.row.0.hours", "12");
        doc->findChild<QPushButton *>("estimate.save")->click();
        QVERIFY(spinUntil([&] { return doc->busy(); }));
        type(doc, "estimate.row.0.title", "Сборка и выкладка");
        QVERIFY(spinUntil([&] { return !doc->busy(); }));
        QVERIFY(doc->dirty());
        QCOMPARE(doc->rows().at(0).fields.value("title").toString(), QString("Сборка и выкладка"));
        QVERIFY(shown(doc, "estimate.dirty"));
    }

    void failedSaveKeepsTheCopy()
    {
        _service->answer("GET", estimatePath, 200, record(estimate("e1", "draft", 1)));
        _service->answer("PUT", estimatePath + "/e1", 422, QJsonObject{{"detail", "Смета изменилась"}});
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        type(doc, "estimate.row.0.hours", "12");
        doc->findChild<QPushButton *>("estimate.save")->click();
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Смета изменилась"; }));
        // The error message may appear before the save is fully wound up, so the state is checked
        // after a second wait.
        QVERIFY(spinUntil([&] { return !doc->busy(); }));
        QVERIFY(doc->dirty());
        QCOMPARE(doc->rows().at(0).fields.value("hours").toDouble(), 12.0);
        // Save stays available with the edits in place, so the user can try again without
        // retyping.
        QVERIFY(doc->findChild<QPushButton *>("estimate.save")->isEnabled());
    }

    // Saving an estimate the customer can already see opens a confirmation first, and cancelling
    // it sends nothing.
    void customerVisibleSaveAsksFirst()
    {
        QJsonObject e = estimate("e1", "approved", 1);
        e.insert("client_visible", true);
        _service->answer("GET", estimatePath, 200, record(e));
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        QVERIFY(shown(doc, "estimate.client-visible"));
        type(doc, "estimate.row.0.hours", "12");
        doc->findChild<QPushButton *>("estimate.save")->click();
        QDialog *ask = openDialog("dialog/estimate-confirm");
        QVERIFY(ask);
        QCOMPARE(ask->findChild<QLabel *>("estimate-confirm.title")->text(), QString("Смета уже у заказчика"));
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.cancel"));
        QApplication::processEvents();
        QVERIFY(_service->requestsTo("PUT", estimatePath + "/e1").isEmpty());
    }

    void invoiceQuotesTheSavedTotal()
    {
        QJsonObject e = estimate("e1", "signed", 2);
        // Deliberately differs from the rows: 2 positions of 10 hours at 3000 would come to 60
        // 000. Seeing 61 234,50 in the dialog proves the figure comes from the saved totals.
        e.insert("totals", QJsonObject{{"hours", 20}, {"price", 61234.5}});
        _service->answer("GET", estimatePath, 200, record(e));
        _service->answer("POST", estimatePath + "/e1/invoice", 200, QJsonObject{});
        EstimateView view("p1", "Флора", false, {});
        EstimateDoc *doc = open(view);
        doc->findChild<QPushButton *>("estimate.invoice")->click();
        QDialog *ask = openDialog("dialog/estimate-confirm");
        QVERIFY(ask);
        const QString body = ask->findChild<QLabel *>("estimate-confirm.body")->text();
        const QString expected = QString("Будет выставлен счёт на 61 234,50 ₽. ")
            + "Оплату отмечают во вкладке «Финансы».";
        QCOMPARE(body, expected);
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", estimatePath + "/e1/invoice").size() == 1; }));
        // The body is an empty object, so the amount shown in the dialog is not sent along.
        QCOMPARE(_service->requestsTo("POST", estimatePath + "/e1/invoice").first().json().toObject(), QJsonObject());
    }

    void customerSigns()
    {
        _service->answer("GET", estimatePath, 200, record(estimate("e1", "pending_signature", 1), false));
        // Signing goes to the project's documents path with the estimate's id, not under the
        // estimate path used for saving and invoicing.
        _service->answer("POST", "/api/projects/p1/documents/e1/sign", 200, QJsonObject{});
        EstimateView view("p1", "Флора", true, {});
        EstimateDoc *doc = open(view);
        // For a customer the actions widget is not created at all, which is stricter than being
        // hidden.
        QVERIFY(!doc->findChild<QWidget *>("estimate.actions"));
        doc->findChild<QPushButton *>("estimate.sign")->click();
        QDialog *ask = openDialog("dialog/estimate-confirm");
        QCOMPARE(ask->findChild<QLabel *>("estimate-confirm.body")->text(),
                 QString("Подписывая, вы соглашаетесь с составом работ и итогом 30 000 "
                         "₽."));
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Смета подписана"; }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/documents/e1/sign").size(), 1);
    }

    void pdfIsSavedAndOpened()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        // The PDF is written to Downloads under the home folder, so a temporary HOME keeps the
        // user's own folder untouched.
        qputenv("HOME", home.path().toUtf8());
        QList<QUrl> opened;
        EstimateDoc::setFileOpener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(estimate("e1", "draft", 3)), true, false, {});
        doc.show();
        // An unsaved edit that must not reach the PDF: it holds the saved 3 × 10 = 30 hours and 90
        // 000, and "99" must not appear in its text.
        type(&doc, "estimate.row.0.hours", "99");
        auto *pdf = doc.findChild<QPushButton *>("estimate.pdf");
        QCOMPARE(pdf->toolTip(), QString("В PDF попадёт сохранённая смета — несохранённые правки в неё не войдут"));
        pdf->click();
        // Restored before the checks, because a failing check returns at once and would leave the
        // temporary home in force for later tests. The file is already written by then, as the
        // click does its work synchronously.
        qputenv("HOME", oldHome);
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().isLocalFile());
        const QString path = opened.first().toLocalFile();
        QVERIFY(QFileInfo(path).isFile());
        QVERIFY(path.startsWith(home.path() + "/Downloads/"));
        QCOMPARE(SnackBar::lastMessage(), "PDF сохранён: " + path);
        const QString text = poppler("pdftotext", {"-layout", "-enc", "UTF-8", path, "-"});
        // With no text extracted, the content checks are skipped and the test rests on the file
        // and the message.
        if (!text.isEmpty()) {
            QVERIFY2(text.contains(QRegularExpression("Итого\\s+30\\s+90 000\\s+руб\\.")), qPrintable(text));
            QVERIFY(!text.contains("99"));
        }
    }

    // Nothing can open the saved file: the notice says where it is and that
    // it could not be opened.
    void pdfWithoutAnOpener_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::newRow("desktop without a launcher") << true;
        QTest::newRow("opener refuses") << false;
    }
    void pdfWithoutAnOpener()
    {
        QFETCH(bool, desktop);
        QTemporaryDir home;
        QTemporaryDir emptyPath;
        QHash<QByteArray, QByteArray> saved;
        // Besides HOME and PATH, the variables that reveal a desktop session are removed, so Qt
        // cannot choose a launcher by desktop type.
        for (const char *name : {"HOME", "PATH", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"}) {
            saved.insert(name, qgetenv(name));
            qunsetenv(name);
        }
        qputenv("HOME", home.path().toUtf8());
        qputenv("PATH", emptyPath.path().toUtf8()); // no xdg-open, no other launcher
        // One row keeps the default opener and lets it find no launcher; the other installs an
        // opener that refuses. Both must end in the same message.
        if (!desktop)
            EstimateDoc::setFileOpener([](const QUrl &) { return false; });
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(estimate("e1", "draft", 1)), true, false, {});
        doc.show();
        doc.findChild<QPushButton *>("estimate.pdf")->click();
        // qgetenv returns an empty value for an unset variable, so those are left unset instead of
        // being set to an empty string.
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            if (!it.value().isEmpty())
                qputenv(it.key().constData(), it.value());
        const QString message = SnackBar::lastMessage();
        // The captured group is the saved path, which is then checked on disk, so the notice must
        // name a file that really exists.
        static const QRegularExpression said("^PDF сохранён: (.+)\\. Открыть его не удалось: не найдена программа "
                                             "для просмотра PDF\\. Откройте файл вручную\\.$");
        const QRegularExpressionMatch match = said.match(message);
        QVERIFY2(match.hasMatch(), qPrintable(message));
        QVERIFY(match.captured(1).startsWith(home.path() + "/Downloads/"));
        QVERIFY(QFileInfo(match.captured(1)).isFile());
    }

    // Either condition locks the document by itself: a signed status, or a draft still being
    // generated. The PDF stays available in both.
    void readOnlyWhenSignedOrBuilding_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("signed") << "signed"
                                << "";
        QTest::newRow("generating") << "draft"
                                    << "generating";
    }
    void readOnlyWhenSignedOrBuilding()
    {
        QFETCH(QString, status);
        QFETCH(QString, state);
        QJsonObject e = estimate("e1", status, 2);
        e.insert("state", state);
        EstimateDoc doc("p1", "Флора", Estimate::fromJson(e), true, false, {});
        doc.show();
        QVERIFY(!doc.editable());
        QVERIFY(!doc.findChild<QLineEdit *>("estimate.row.0.title"));
        QVERIFY(shown(&doc, "estimate.pdf"));
        // The generating notice belongs to the state, not to being read-only, so the signed row
        // must not show it.
        QCOMPARE(shown(&doc, "estimate.generating"), state == "generating");
    }

private:
    // Uses "at least" because it is polled: if two requests arrived between polls, an exact match
    // would never come true and the wait would time out.
    bool estimateGets(int n) const { return _service->requestsTo("GET", estimatePath).size() >= n; }
};

// Supplies main() with the application object that widgets need. The class with Q_OBJECT is
// declared in a .cpp, so the moc output has to be included after it, or its meta-object code would
// be missing at link time.
QTEST_MAIN(TstEstimateDoc)
#include "tst_estimate_doc.moc"
