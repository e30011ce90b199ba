// The interview answer dialog against the loopback service: the bodies it
// sends, attachment-only mode, real drops of files, a failed send, cancel,
// and the real dictation button on the private sound server recording an
// answer that goes to the service as the answer itself.
#include "core/test_resets.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/interview_stand_in.h"
#include "support/private_mic.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/interviews/interview_answer_dialog.h"
#include "ui/interviews/interviews_area.h"
#include "ui/ports/interviews_views.h"
#include "ui/voice/dictation_button.h"
#include "ui/voice/voice_views_area.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

namespace {

// The "<absent>" marker keeps a part that was not sent apart from one sent empty: a comparison
// with an empty QByteArray passes just for a part that is there with no content. With two parts of
// the same name the first one wins.
QByteArray field(const RecordedRequest &request, const QByteArray &name)
{
    for (const RecordedRequest::Part &part : request.multipart())
        if (part.name == name)
            return part.content;
    return "<absent>";
}

// The pointer refers into the caller's list, so that list has to be a named variable that outlives
// it; a temporary from multipart() would leave it dangling. The result is null when no part is a
// file.
const RecordedRequest::Part *filePart(const QList<RecordedRequest::Part> &parts)
{
    for (const RecordedRequest::Part &part : parts)
        if (part.isFile)
            return &part;
    return nullptr;
}

// Spins the event loop until an answer dialog is visible among the top-level windows. A time-out
// returns null, which the tests check before they use the pointer.
InterviewAnswerDialog *openDialogNow()
{
    InterviewAnswerDialog *found = nullptr;
    spinUntil([&] {
        // The scan does not stop at the first match, so with two visible dialogs the later one in
        // Qt's list is returned. The tests open one at a time.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<InterviewAnswerDialog *>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Drops local files on the dialog's content as the window system would.
void drop(QWidget *target, const QStringList &paths)
{
    // The events keep just a pointer to this object. It can live on the stack because sendEvent()
    // delivers each event before it returns.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    // QApplication passes a drop to the widget that accepted the drag enter before it, looking
    // from the target up through its parents. Without this first event the drop below would reach
    // no widget.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &event);
}

} // namespace

// The sound source and the spoken sample are made once for the whole run, because they do not
// change between tests. The service, settings and temporary folder are built anew for each test,
// so recorded requests and set statuses do not carry over.
class TstInterviewAnswerDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // In test mode QStandardPaths gives separate locations, which keeps the run away from the
        // user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        // An empty reason means that sound works. The dictation tests skip with this text
        // otherwise, and the speech sample is then not made at all.
        _soundSkip = _mic->skipReason();
        if (_soundSkip.isEmpty()) {
            _speech = _files.filePath("speech.wav");
            QVERIFY(PrivateMic::speak("Мы принимаем заказы по телефону и через сайт.", _speech));
        }
    }
    void cleanupTestCase() { _mic.reset(); }

    // The order matters: the service has to be started before its address goes into the settings,
    // and both are in place before the areas are installed and a dialog is opened.
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _stand = std::make_unique<InterviewStandIn>(*_service);
        // Without sound the device name stays empty, and the tests that need no recording still
        // run.
        const QString device = _soundSkip.isEmpty() ? _mic->device() : QString();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"main_device", device},
                                                               {"interview_stt", "server"}});
        VoiceArea::install();
        InterviewsArea::install();
        _sample = _dir->filePath("образец меню.pdf");
        // The local QFile closes when init() returns, which flushes these bytes to disk before a
        // test attaches the file. sends() compares the uploaded content with this same literal.
        QFile f(_sample);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 меню");
    }

    // A failed check returns from its test early and may leave a dialog open. Such dialogs are
    // deleted first, while the service and settings they work with still exist; then the objects
    // made in init() go in reverse order, the stand before the service it was built on.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        if (_mic)
            _mic->stopPlaying();
        TestResets::resetAll();
        _settings.reset();
        _stand.reset();
        _service.reset();
        _dir.reset();
    }

    // Text alone goes as the answer; a file goes with the text as its
    // comment, also an empty one; attachment-only takes no text alone.
    void sends_data()
    {
        QTest::addColumn<bool>("attachmentOnly");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("sendable");
        // The spaces and the line break around the text are there to be trimmed: the body expected
        // in sends() is "По телефону" alone.
        QTest::newRow("text") << false << "  По телефону \n" << false << true;
        QTest::newRow("spaces only") << false << "   \n " << false << false;
        QTest::newRow("file with empty comment") << false << "" << true << true;
        QTest::newRow("file with comment") << false << "Наше меню" << true << true;
        QTest::newRow("attachment-only text") << true << "Ещё" << false << false;
        QTest::newRow("attachment-only file") << true << "" << true << true;
    }

    // Each row runs one of three paths: not sendable ends with cancel, text alone ends at the
    // answer address, and a file ends at the answer-file address. The early returns keep the later
    // checks from running on the wrong path.
    void sends()
    {
        QFETCH(bool, attachmentOnly);
        QFETCH(QString, text);
        QFETCH(bool, file);
        QFETCH(bool, sendable);
        QWidget host;
        auto task = Ports::get<InterviewsViews>()->showInterviewAnswer(&host, "p1", "q1", "Кто ваши клиенты?",
                                                                       "Нужно понять аудиторию", attachmentOnly);
        InterviewAnswerDialog *d = openDialogNow();
        QVERIFY(d);
        // Compares whether the note exists, not whether it is visible: in attachment-only mode the
        // dialog must not build it at all.
        QCOMPARE(d->findChild<QWidget *>("answer-by-hand.note") != nullptr, !attachmentOnly);
        d->findChild<QPlainTextEdit *>("answer-by-hand.text")->setPlainText(text);
        if (file)
            d->attach(_sample);
        auto *send = d->findChild<QPushButton *>("answer-by-hand.send");
        // Checked after both the text and the file are set, since either can decide it: "   \n "
        // alone leaves the button disabled, while an empty text with a file enables it.
        QCOMPARE(send->isEnabled(), sendable);
        if (file)
            QCOMPARE(d->findChild<QPushButton *>("answer-by-hand.attach")->text(), QStringLiteral("образец меню.pdf"));
        if (!sendable) {
            d->findChild<QPushButton *>("answer-by-hand.cancel")->click();
            // Cancel gives no value rather than false, so a caller can tell it from a finished
            // send. The pattern in the next check covers the plain answer and the file address
            // together.
            QCOMPARE(awaitTask(std::move(task)), std::nullopt);
            QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/*").size(), 0);
            return;
        }
        send->click();
        QCOMPARE(awaitTask(std::move(task)), std::optional<bool>(true));
        if (!file) {
            const QList<RecordedRequest> sent = _service->requestsTo("POST", _stand->base() + "/questions/q1/answer");
            // QCOMPARE leaves the test on a mismatch, so first() below is not reached with an
            // empty list.
            QCOMPARE(sent.size(), 1);
            // The whole object is compared, so an extra key in the body fails as well. The outer
            // parentheses are needed because the preprocessor would split the macro's arguments at
            // commas inside braces.
            QCOMPARE(sent.first().json().toObject(), (QJsonObject{{"text", "По телефону"}}));
            return;
        }
        const QList<RecordedRequest> sent = _service->requestsTo("POST", _stand->base() + "/questions/q1/answer-file");
        QCOMPARE(sent.size(), 1);
        // For the row with an empty comment this expects an empty part. If the dialog left the
        // part out, field() would return "<absent>" and the check would fail.
        QCOMPARE(field(sent.first(), "comment"), text.trimmed().toUtf8());
        // Kept in a variable because the pointer from filePart() points into it.
        const QList<RecordedRequest::Part> parts = sent.first().multipart();
        const RecordedRequest::Part *part = filePart(parts);
        QVERIFY(part);
        QCOMPARE(part->name, QByteArray("file"));
        QCOMPARE(QString::fromUtf8(part->fileName), QStringLiteral("образец меню.pdf"));
        QCOMPARE(part->contentType, QByteArray("application/octet-stream"));
        QCOMPARE(part->content, QByteArray("%PDF-1.4 меню"));
    }

    // Exactly one dropped file attaches; several files or a folder are
    // refused with the message and leave the attachment as it was.
    void drops()
    {
        QWidget host;
        auto task = showInterviewAnswer(&host, "p1", "q1", "Кто ваши клиенты?");
        InterviewAnswerDialog *d = openDialogNow();
        QVERIFY(d);
        const QString other = _dir->filePath("второй.txt");
        // Opening for writing creates the file and the temporary closes it at once. An empty file
        // is enough, as just its path is compared.
        QFile(other).open(QIODevice::WriteOnly);
        drop(d, {_sample});
        QCOMPARE(d->file(), _sample);
        drop(d, {_sample, other});
        QCOMPARE(d->error(), InterviewAnswerDialog::severalFilesText());
        QCOMPARE(d->file(), _sample);
        // A plain text editor inserts dropped links as text by default. Dropping on its viewport
        // shows that the dialog takes the file even there: the text stays empty, the new file
        // replaces the old one, and the message of the refused drop is cleared.
        drop(d->findChild<QPlainTextEdit *>("answer-by-hand.text")->viewport(), {other});
        QCOMPARE(d->file(), other);
        QCOMPARE(d->findChild<QPlainTextEdit *>("answer-by-hand.text")->toPlainText(), QString());
        QCOMPARE(d->error(), QString());
        drop(d, {_dir->path()});
        QCOMPARE(d->error(), InterviewAnswerDialog::severalFilesText());
        QCOMPARE(d->file(), other);
        d->findChild<QToolButton *>("answer-by-hand.detach")->click();
        QCOMPARE(d->file(), QString());
        d->findChild<QPushButton *>("answer-by-hand.cancel")->click();
        QCOMPARE(awaitTask(std::move(task)), std::nullopt);
    }

    // A failed send keeps the dialog with the service's text, the typed text
    // and the file; sending again works.
    void failedSend()
    {
        _stand->postStatus = 500;
        QWidget host;
        auto task = showInterviewAnswer(&host, "p1", "q1", "Кто ваши клиенты?");
        InterviewAnswerDialog *d = openDialogNow();
        QVERIFY(d);
        d->findChild<QPlainTextEdit *>("answer-by-hand.text")->setPlainText("По телефону");
        auto *send = d->findChild<QPushButton *>("answer-by-hand.send");
        send->click();
        // The reply comes through the event loop, so the message has to be waited for; right after
        // the click it is not there yet.
        QVERIFY(spinUntil([&] { return !d->error().isEmpty(); }));
        QCOMPARE(d->error(), QStringLiteral("Сервис отказал"));
        QVERIFY(d->isVisible());
        QCOMPARE(d->findChild<QPlainTextEdit *>("answer-by-hand.text")->toPlainText(), QStringLiteral("По телефону"));
        QVERIFY(send->isEnabled());
        _stand->postStatus = 200;
        // Nothing is typed or attached again before this click, so success here proves that the
        // dialog kept what it needs for a second send.
        send->click();
        QCOMPARE(awaitTask(std::move(task)), std::optional<bool>(true));
    }

    // While the real dictation button records, everything is locked; the
    // recording of an empty answer goes to the service's transcription as
    // the answer and the dialog closes with true.
    void dictatedAnswerGoesToTheService()
    {
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        // Installed before the dialog is opened; the "dictation.start" button is looked up in that
        // dialog just below.
        VoiceViewsArea::install();
        QWidget host;
        auto task = showInterviewAnswer(&host, "p1", "q1", "Кто ваши клиенты?");
        InterviewAnswerDialog *d = openDialogNow();
        QVERIFY(d);
        auto *mic = d->findChild<QPushButton *>("dictation.start");
        QVERIFY(mic);
        QCOMPARE(mic->text(), QStringLiteral("Записать ответ"));
        // Spaces count as no answer, so the label stays "Записать ответ"; with "x" it becomes
        // "Надиктовать". The label shows which way a recording will go, and clear() below returns
        // to the empty answer before the click.
        d->findChild<QPlainTextEdit *>("answer-by-hand.text")->setPlainText("  ");
        QCOMPARE(mic->text(), QStringLiteral("Записать ответ"));
        d->findChild<QPlainTextEdit *>("answer-by-hand.text")->setPlainText("x");
        QCOMPARE(mic->text(), QStringLiteral("Надиктовать"));
        d->findChild<QPlainTextEdit *>("answer-by-hand.text")->clear();
        mic->click();
        QVERIFY(spinUntil([&] { return d->dictating(); }, 20000));
        QVERIFY(d->findChild<QPlainTextEdit *>("answer-by-hand.text")->isReadOnly());
        QVERIFY(!d->findChild<QPushButton *>("answer-by-hand.cancel")->isEnabled());
        QVERIFY(!d->findChild<QPushButton *>("answer-by-hand.send")->isEnabled());
        QVERIFY(!d->findChild<QPushButton *>("answer-by-hand.attach")->isEnabled());
        // Calls the methods directly, because disabled buttons alone would not stop a drop or the
        // Escape key: attach() must leave the file empty and reject() must leave the dialog open.
        d->attach(_sample);
        QCOMPARE(d->file(), QString());
        d->reject();
        QVERIFY(d->isVisible());
        // Played after recording has begun, so that the start of the speech is not lost.
        _mic->play(_speech);
        auto *stop = d->findChild<QPushButton *>("dictation.stop");
        QVERIFY(stop);
        QVERIFY(spinUntil([&] { return stop->isVisible(); }));
        // A second of the speech reaches the recording before it stops.
        auto *button = d->findChild<DictationButton *>();
        QVERIFY(button);
        // A new QFileInfo is made on each pass because an existing one caches the size, and the
        // file grows while it is polled.
        QVERIFY(spinUntil([&] { return QFileInfo(button->plannedPath()).size() >= 32000; }, 20000));
        stop->click();
        // Send is not clicked here: stopping the recording is enough to upload it and close the
        // dialog.
        QCOMPARE(awaitTask(std::move(task)), std::optional<bool>(true));
        const QList<RecordedRequest> uploads = _service->requestsTo("POST", _stand->base() + "/recordings/server");
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(field(uploads.first(), "kind"), QByteArray("answer"));
        QCOMPARE(field(uploads.first(), "question_id"), QByteArray("q1"));
        // The transcript and the duration must be sent, though empty and zero; a missing part
        // would read "<absent>".
        QCOMPARE(field(uploads.first(), "transcript"), QByteArray());
        QCOMPARE(field(uploads.first(), "duration_s"), QByteArray("0"));
        QCOMPARE(field(uploads.first(), "apply"), QByteArray("1"));
        QCOMPARE(field(uploads.first(), "language"), QByteArray("ru"));
        QVERIFY(field(uploads.first(), "recording_key").endsWith(".wav"));
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/questions/*").size(), 0);
    }

    // Once there is text, a recording only adds to it: twice dictated, the
    // second text follows the first after a space; nothing is uploaded.
    void dictationAppends()
    {
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        // Two replies, one for each round. The spaces around the first text check the joining:
        // "Заказы ", " по телефону " and "и через сайт" must give single spaces between them.
        _service->answerSequence("POST", "/api/dictation/transcribe",
                                 {StandInAnswer::json(200, QJsonObject{{"text", " по телефону "}}),
                                  StandInAnswer::json(200, QJsonObject{{"text", "и через сайт"}})});
        VoiceViewsArea::install();
        QWidget host;
        auto task = showInterviewAnswer(&host, "p1", "q1", "Как принимаете заказы?");
        InterviewAnswerDialog *d = openDialogNow();
        QVERIFY(d);
        auto *text = d->findChild<QPlainTextEdit *>("answer-by-hand.text");
        text->setPlainText("Заказы ");
        auto *mic = d->findChild<QPushButton *>("dictation.start");
        QCOMPARE(mic->text(), QStringLiteral("Надиктовать"));
        // Here the note exists but is hidden because the editor has text, unlike attachment-only
        // mode, where it is not built.
        QVERIFY(!d->findChild<QWidget *>("answer-by-hand.note")->isVisibleTo(d));
        auto *button = d->findChild<DictationButton *>();
        // The round number is also the expected count of transcription requests. Waiting for
        // dictating() to become false before the next click keeps the two recordings apart.
        for (int round = 1; round <= 2; ++round) {
            mic->click();
            QVERIFY(spinUntil([&] { return d->dictating(); }, 20000));
            _mic->play(_speech);
            QVERIFY(spinUntil([&] { return QFileInfo(button->plannedPath()).size() >= 16000; }, 20000));
            d->findChild<QPushButton *>("dictation.stop")->click();
            QVERIFY(spinUntil([&] { return !d->dictating(); }, 20000));
            _mic->stopPlaying();
            QCOMPARE(_service->requestsTo("POST", "/api/dictation/transcribe").size(), round);
        }
        QCOMPARE(text->toPlainText(), QStringLiteral("Заказы по телефону и через сайт"));
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/recordings/server").size(), 0);
        QVERIFY(d->isVisible());
        d->findChild<QPushButton *>("answer-by-hand.send")->click();
        QCOMPARE(awaitTask(std::move(task)), std::optional<bool>(true));
    }

private:
    // Lives as long as the test object, because speech.wav is made once and played in several
    // tests; _dir below is replaced for each test.
    QTemporaryDir _files;
    std::unique_ptr<PrivateMic> _mic;
    QString _soundSkip;
    QString _speech;
    QString _sample;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<InterviewStandIn> _stand;
    std::unique_ptr<TempSettings> _settings;
};

QTEST_MAIN(TstInterviewAnswerDialog)
#include "tst_interview_answer_dialog.moc"
