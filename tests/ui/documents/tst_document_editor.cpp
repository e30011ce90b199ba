// The document editor offscreen, opened through the documents views over
// the loopback service: dirty and clean again, the layout over windows of
// 1100 and 1101 px, the save's refusals once the document left the
// editable statuses (nothing sent), the question when its version moved,
// the text sent as typed (with the document's own line ends: a text with
// "\r\n" opens clean), and a dirty close asking however it is closed.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/documents/document_editor_state.h"
#include "support/api_replies.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/common/markdown_view.h"
#include "ui/documents/document_editor.h"
#include "ui/documents/documents_views_area.h"
#include "ui/ports/documents_views.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

namespace {

// What one open() leaves for the test to look at. The coroutine and the test share it, so it
// outlives whichever of them is done first.
struct Opened
{
    // Set after saved, so a test that waits for it can read saved right away.
    bool ended = false;
    // The service's answer to the write, empty when the editor closed without saving.
    std::optional<QJsonObject> saved;
    // Not owned: the editor lives under host. Stays null when no views are installed or no editor
    // came up.
    DocumentEditor *dialog = nullptr;
};

const QString kDoc = QStringLiteral("/api/projects/p1/documents/d1");
// Version 4 in draft is the base of the save tests: a re-read with version 4 counts as unmoved,
// one with version 5 as moved.
const QJsonObject kRecord{{"id", "d1"}, {"title", "BRD"}, {"version", 4}, {"status", "draft"}, {"content_md", "# A\n"}};

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row starts with a fresh service,
// host and set of ports, and no row may count on what another left.
class TestDocumentEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> service;
    std::unique_ptr<QWidget> host;

    // Starts the editor without waiting for it to close. A QCoro task runs at once up to its first
    // suspension, so the dialog already exists when the call returns, while ended and saved come
    // later through the event loop.
    std::shared_ptr<Opened> open(const QJsonObject &record = kRecord)
    {
        auto opened = std::make_shared<Opened>();
        auto *views = Ports::get<DocumentsViews>();
        // Leaves dialog null.
        if (!views)
            return opened;
        // The lambda captures nothing and takes its data by value: parameters are copied into the
        // coroutine's frame, whereas captures would be gone with the temporary lambda at the first
        // suspension. The dropped task does not stop the coroutine.
        [](DocumentsViews *v, QWidget *context, QJsonObject record, std::shared_ptr<Opened> o) -> QCoro::Task<void> {
            o->saved = co_await v->showDocumentEditor(context, QStringLiteral("p1"), record);
            o->ended = true;
        }(views, host.get(), record, opened);
        opened->dialog = host->findChild<DocumentEditor *>();
        return opened;
    }
    static QPushButton *button(DocumentEditor *d, const QString &name) { return d->findChild<QPushButton *>(name); }
    // The error as the user would see it: a hidden label gives an empty string even if it still
    // holds an old text. isVisibleTo(d) asks about hiding inside the dialog, whatever the state of
    // the windows above it.
    static QString shownError(DocumentEditor *d)
    {
        auto *label = d->findChild<QLabel *>("document-editor.error");
        return label->isVisibleTo(d) ? label->text() : QString();
    }

private Q_SLOTS:
    // Keeps settings and caches out of the real user's folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        // Needs the service started, since its address is known from then on, and has to precede
        // the first request.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        DocumentsViewsArea::install();
        host = std::make_unique<QWidget>();
        host->resize(1000, 760);
        host->show();
    }
    void cleanup()
    {
        // The widgets go first, while the service and the ports they were opened through still
        // stand; the shared state is reset last.
        host.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        Ports::resetForTests();
        TestResets::resetAll();
    }

    void dirtyAndCleanAgain()
    {
        auto opened = open();
        DocumentEditor *d = opened->dialog;
        QVERIFY(d);
        // Key events are sent to the window below, so it has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->editor()->toPlainText(), QString("# A\n"));
        QVERIFY(!button(d, "document-editor.save")->isEnabled());
        QCOMPARE(d->findChild<QLabel *>("document-editor.version")->text(),
                 QString("v4 · сохранение — новая версия, прежние видны в истории"));
        d->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(d->editor(), "x");
        QVERIFY(d->dirty());
        QVERIFY(button(d, "document-editor.save")->isEnabled());
        // Dirty follows from comparing texts, not from a flag that an edit sets: "# A\n" becomes
        // "# A\nx" and then "# A\n" again, which is clean. The document's own modified mark would
        // stay set after such a Backspace.
        QTest::keyClick(d->editor(), Qt::Key_Backspace);
        QVERIFY(!d->dirty());
        QVERIFY(!button(d, "document-editor.save")->isEnabled());
        // Clean: closes without a question.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // Ended without a record is how the caller tells a plain close from a save.
        QVERIFY(!opened->saved);
    }

    // The two sides of the boundary: 1100 is the last narrow width, 1101 the first wide one.
    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1100 narrow") << 1100 << false;
        QTest::newRow("1101 wide") << 1101 << true;
    }
    void layout()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        // Resized before opening, so the first layout is already the one under test.
        host->resize(width, 760);
        auto opened = open(QJsonObject{{"id", "d1"}, {"title", "BRD"}, {"version", 1}, {"status", "draft"}});
        DocumentEditor *d = opened->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->wide(), wide);
        auto *toggle = d->findChild<QWidget *>("document-editor.preview");
        auto *rendered = d->findChild<QWidget *>("document-editor.rendered");
        // Exactly one of the two shows: narrow has the switch between text and preview, wide has
        // the preview beside the text and needs no switch.
        QCOMPARE(toggle->isVisibleTo(d), !wide);
        QCOMPARE(rendered->isVisibleTo(d), wide);
        QVERIFY(d->editor()->isVisibleTo(d));
        QCOMPARE(d->editor()->toPlainText(), QString()); // no content_md
        auto *empty = d->findChild<QLabel *>("document-editor.rendered.empty");
        // In the narrow layout the preview takes the editor's place, and with no text it shows the
        // empty label. The click on "text" brings the editor back for the steps below.
        if (!wide) {
            button(d, "document-editor.preview.rendered")->click();
            QVERIFY(rendered->isVisibleTo(d));
            QVERIFY(!d->editor()->isVisibleTo(d));
            QVERIFY(empty->isVisibleTo(d));
            button(d, "document-editor.preview.text")->click();
        }
        d->editor()->setPlainText("# Заголовок\n\n- пункт\n");
        if (wide) {
            QVERIFY(!empty->isVisibleTo(d));
            auto *view = d->findChild<MarkdownView *>("document-editor.rendered.text");
            QCOMPARE(view->text(), QString("# Заголовок\n\n- пункт\n"));
            // The view has the text at once, but its pieces are waited for, so that the screenshot
            // has them drawn.
            QVERIFY(spinUntil([&] { return !view->pieces().isEmpty() && view->pieces().first()->isVisible(); }));
        }
        saveScreenshot(d->grab().toImage(), wide ? "document-editor-wide" : "document-editor-narrow");
        // The window narrows under the open editor: the layout follows.
        host->resize(wide ? 1100 : 1101, 760);
        QVERIFY(spinUntil([&] { return d->wide() != wide; }));
        // The width has crossed the boundary, so the expectation is turned round: a row that began
        // wide is narrow now and shows the switch.
        QCOMPARE(toggle->isVisibleTo(d), wide);
    }

    // What the service says when the save reads the document again, and what has to come of it.
    // The editor was opened on version 4 in draft.
    void save_data()
    {
        QTest::addColumn<QJsonObject>("fresh");
        QTest::addColumn<QString>("answer"); // the overwrite question's button, "" when none is asked
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("error");
        auto fresh = [](const QString &status, int version) {
            return QJsonObject{{"id", "d1"}, {"status", status}, {"version", version}};
        };
        QTest::newRow("unchanged") << fresh("draft", 4) << "" << true << "";
        // The number 4 and the text "4" are the same version, so no question is asked; the answer
        // has no id either, and the save still goes through.
        QTest::newRow("version as text") << QJsonObject{{"status", "pending_review"}, {"version", "4"}} << "" << true
                                         << "";
        QTest::newRow("rejected meanwhile") << fresh("rejected", 4) << "" << true << "";
        QTest::newRow("approved meanwhile")
            << fresh("approved", 4) << "" << false
            << "Документ уже утверждён — править его здесь нельзя. Скопируйте правку и внесите запросом на изменение.";
        // Both the status and the version have changed here. The refusal comes without a question,
        // so the status is judged before the version.
        QTest::newRow("signed meanwhile") << fresh("signed", 5) << "" << false
                                          << "Документ уже подписан — править его здесь нельзя. Скопируйте правку и "
                                             "внесите запросом на изменение.";
        // A status outside the known ones is refused like an approved one: editing is allowed by a
        // list of statuses, not forbidden by one.
        QTest::newRow("unknown status") << fresh("archived", 4) << "" << false
                                        << "Документ уже утверждён — править его здесь нельзя. Скопируйте правку и "
                                           "внесите запросом на изменение.";
        QTest::newRow("version moved, overwrite") << fresh("draft", 5) << "document-confirm.ok" << true << "";
        // Keeping the service's version is the user's choice, not a failure, so no error is
        // expected.
        QTest::newRow("version moved, keep") << fresh("draft", 5) << "document-confirm.cancel" << false << "";
    }
    // A click on save reads the document again, may refuse or ask, and then writes and closes. A
    // row without sent has to stop before the write and leave the editor as it was.
    void save()
    {
        QFETCH(QJsonObject, fresh);
        QFETCH(QString, answer);
        QFETCH(bool, sent);
        QFETCH(QString, error);
        service->answer("GET", kDoc, 200, fresh);
        // Staged in the refused rows too. Version 6 occurs nowhere else, so finding it in saved
        // proves that the record comes from the write and not from the re-read.
        service->answer("PATCH", kDoc, 200, QJsonObject{{"id", "d1"}, {"version", 6}});
        auto opened = open();
        DocumentEditor *d = opened->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // Spaces and blank lines at both ends, so that trimming anywhere on the way would show in
        // the body sent.
        const QString typed = "  # A\n\nновый текст  \n\n";
        d->editor()->setPlainText(typed);
        button(d, "document-editor.save")->click();
        if (!answer.isEmpty()) {
            QDialog *question = openDialog("document-confirm");
            QVERIFY(question);
            // Names both versions: 5 from the re-read, 4 from the record the editor was opened on.
            QVERIFY(question->findChild<QLabel *>("document-confirm.text")
                        ->text()
                        .startsWith("Сейчас на платформе версия 5, вы правили v4."));
            QVERIFY(answerDialog("document-confirm", answer));
        }
        if (sent) {
            QVERIFY(spinUntil([&] { return opened->ended; }));
            QCOMPARE(opened->saved->value("version").toInt(), 6);
            const auto patches = service->requestsTo("PATCH", kDoc);
            QCOMPARE(patches.size(), 1);
            // The whole body is compared, so a further field beside content_md would fail as well.
            QCOMPARE(QJsonDocument::fromJson(patches.first().body).object(), (QJsonObject{{"content_md", typed}}));
            return;
        }
        // A refused or declined save does not end the editor, so the end of saving is what can be
        // waited for.
        QVERIFY(spinUntil([&] { return !d->state()->saving(); }));
        QCOMPARE(shownError(d), error);
        QVERIFY(service->requestsTo("PATCH", kDoc).isEmpty());
        QCOMPARE(d->editor()->toPlainText(), typed);
        // The text still differs from the loaded one, so the save can be tried again.
        QVERIFY(button(d, "document-editor.save")->isEnabled());
        QVERIFY(!opened->ended);
    }

    // A document written with other line ends, line separators or
    // non-breaking spaces opens clean; a save keeps its own line ends.
    void ownLineEnds_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("sent"); // after "!" is typed at the end
        // Qt's plain text gives a line separator back as "\n" and a non-breaking space as a plain
        // space. Compared or sent as it comes from the field, such a document would open dirty and
        // lose these characters.
        const QString ls(QChar::LineSeparator), nbsp(QChar::Nbsp);
        QTest::newRow("crlf") << "# A\r\n\r\nтекст\r\n"
                              << "# A\r\n\r\nтекст\r\n!";
        QTest::newRow("cr") << "# A\rтекст\r"
                            << "# A\rтекст\r!";
        // Mixed ends: two "\r\n" against one "\n". The save writes the more frequent kind
        // throughout, so the "\n" after "c" goes out as "\r\n", yet the document opens clean.
        QTest::newRow("mostly crlf") << "a\r\nb\r\nc\n"
                                     << "a\r\nb\r\nc\r\n!";
        QTest::newRow("line separator") << "# A" + ls + "b\n"
                                        << "# A" + ls + "b\n!";
        QTest::newRow("non-breaking space") << "10" + nbsp + "000\n"
                                            << "10" + nbsp + "000\n!";
    }
    void ownLineEnds()
    {
        QFETCH(QString, content);
        QFETCH(QString, sent);
        QJsonObject record = kRecord;
        record.insert("content_md", content);
        // The re-read gives the same record with version 4, so the save goes to the write without
        // a question.
        service->answer("GET", kDoc, 200, record);
        service->answer("PATCH", kDoc, 200, QJsonObject{{"id", "d1"}, {"version", 5}});
        auto opened = open(record);
        DocumentEditor *d = opened->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QVERIFY(!d->dirty());
        QVERIFY(!button(d, "document-editor.save")->isEnabled());
        d->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(d->editor(), "!");
        QVERIFY(d->dirty());
        // The field holds "\n" where the document has "\r\n" or "\r", so clean has to be found by
        // comparing like with like.
        QTest::keyClick(d->editor(), Qt::Key_Backspace);
        QVERIFY(!d->dirty());
        QTest::keyClicks(d->editor(), "!");
        button(d, "document-editor.save")->click();
        QVERIFY(spinUntil([&] { return opened->ended; }));
        const auto patches = service->requestsTo("PATCH", kDoc);
        QCOMPARE(patches.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(patches.first().body).object().value("content_md").toString(), sent);
    }

    // A failed write shows the service's text; typing goes on in place.
    void failedSaveKeepsTheText()
    {
        service->answer("GET", kDoc, 200, kRecord);
        service->answer("PATCH", kDoc, 500, QJsonObject{{"detail", "Хранилище недоступно"}});
        auto opened = open();
        DocumentEditor *d = opened->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->editor()->setPlainText("# B\n");
        d->editor()->setFocus();
        // Puts the cursor after "# B\n", as setPlainText leaves it at the start; the keys typed
        // below then land at the end.
        d->editor()->moveCursor(QTextCursor::End);
        // Kept to show later that the failure left the same widget in place. A rebuilt field would
        // lose focus and cursor.
        QPlainTextEdit *field = d->editor();
        button(d, "document-editor.save")->click();
        // Typing while the save runs and fails.
        QTest::keyClicks(field, "more");
        // Waits for the error as well, since saving() alone does not tell whether the write has
        // failed yet.
        QVERIFY(spinUntil([&] { return !d->state()->saving() && !shownError(d).isEmpty(); }));
        QVERIFY2(shownError(d).contains("Хранилище недоступно"), qPrintable(shownError(d)));
        QCOMPARE(d->editor(), field);
        QCOMPARE(field->toPlainText(), QString("# B\nmore"));
        // Four characters of "# B\n" and four of "more": the cursor stands at 8, where typing left
        // it.
        QCOMPARE(field->textCursor().position(), int(QString("# B\nmore").size()));
    }

    // The ways out of a dirty editor, each answered with leave or stay. All of them have to pass
    // through the same question.
    void dirtyCloseAsks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("leave");
        QTest::newRow("Escape, stay") << "escape" << false;
        QTest::newRow("Escape, leave") << "escape" << true;
        QTest::newRow("close button, leave") << "close" << true;
        QTest::newRow("window close, stay") << "window" << false;
        QTest::newRow("cancel, leave") << "cancel" << true;
    }
    void dirtyCloseAsks()
    {
        QFETCH(QString, how);
        QFETCH(bool, leave);
        auto opened = open();
        DocumentEditor *d = opened->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->editor()->setPlainText("# A\nправка\n");
        if (how == "escape")
            QTest::keyClick(d, Qt::Key_Escape);
        else if (how == "close")
            d->findChild<QToolButton *>("document-editor.close")->click();
        else if (how == "window")
            d->close();
        else
            button(d, "document-editor.cancel")->click();
        // The close call above has already returned, so the question is open without blocking its
        // caller and can be answered from here.
        QDialog *question = openDialog("document-confirm");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QString("Закрыть без сохранения?"));
        QVERIFY(answerDialog("document-confirm", leave ? "document-confirm.ok" : "document-confirm.cancel"));
        if (leave) {
            QVERIFY(spinUntil([&] { return opened->ended; }));
            QVERIFY(!opened->saved);
        } else {
            // Stay: once the question is gone the editor is still there with the edit, and its
            // caller still waits.
            QVERIFY(spinUntil([&] { return !openDialog("document-confirm", 0); }));
            QVERIFY(d->isVisible());
            QCOMPARE(d->editor()->toPlainText(), QString("# A\nправка\n"));
            QVERIFY(!opened->ended);
        }
        QVERIFY(service->requestsTo("PATCH", kDoc).isEmpty());
    }

    // The window goes while a save reads the document again: the late
    // answer, refused or not, reaches nothing of the closed editor.
    void windowClosedWhileSaving_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 403;
        QTest::newRow("answered") << 200;
    }
    void windowClosedWhileSaving()
    {
        QFETCH(int, status);
        ManualClock clock;
        // The delay of 1000 keeps the re-read under way while the window is destroyed.
        service->answer(
            "GET", kDoc,
            StandInAnswer::json(status, status == 200 ? kRecord : QJsonObject{{"detail", "Нет доступа"}}, 1000));
        auto opened = open();
        // Turns null when the editor is destroyed, where a plain pointer would dangle.
        QPointer<DocumentEditor> d = opened->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->editor()->setPlainText("# B\n");
        button(d, "document-editor.save")->click();
        // The request has to have reached the service first, or there would be no late answer to
        // test.
        QVERIFY(service->waitForRequests(1));
        // Deletes the editor as a child of host, without a close and therefore without the
        // question about unsaved text.
        host.reset();
        QVERIFY(!d);
        clock.advance(std::chrono::milliseconds(1000));
        // Lets the late answer arrive within this test, so that a touch on the deleted editor
        // shows here and not in a later row.
        QVERIFY(waitForApiReplies());
    }
};

QTEST_MAIN(TestDocumentEditor)
#include "tst_document_editor.moc"
