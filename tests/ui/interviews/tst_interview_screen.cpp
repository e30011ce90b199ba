// The "Интервью" tab opened through the tab registry against the loopback
// service: its three views, the questions panel, the side cards, the queue
// and recordings cards, and the dialogs it asks with, also while the
// service's events arrive.
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/interviews/interview_screen_state.h"
#include "services/voice/audio_playback.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/interview_stand_in.h"
#include "support/private_mic.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/interviews/interview_parts.h"
#include "ui/interviews/interview_screen.h"
#include "ui/interviews/interviews_area.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Just the fields these tests need. The id "p1" has to match the project paths and the queue jobs
// used below.
Project project()
{
    Project p;
    p.id = "p1";
    p.slug = "cafe";
    return p;
}

// Many tiles share one object name, so a tile is found by the value of a property, for instance
// "questionId" equal to "q2". The first match is returned, or null when there is none.
template<typename W = QWidget>
W *byProperty(QWidget *root, const QString &name, const char *property, const QString &value)
{
    for (auto *w : root->findChildren<W *>(name))
        if (w->property(property).toString() == value)
            return w;
    return nullptr;
}

// The visible texts of the labels under `root`.
QStringList visibleTexts(QWidget *root, QWidget *top)
{
    QStringList out;
    // Visibility is asked relative to `top`, so a label counts when nothing between it and `top`
    // hides it, even if the window itself is not on screen.
    for (auto *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(top) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// Looks for a label whose whole text equals `text`; a part of a label does not match. As `root` is
// its own reference, a hidden `root` does not make its labels count as hidden.
bool showsText(QWidget *root, const QString &text)
{
    return visibleTexts(root, root).contains(text);
}

// A missing widget gives the same false as a hidden one, so a negated check does not prove that
// the widget exists. With several widgets of one name just the first is looked at.
bool shown(QWidget *root, const QString &name)
{
    QWidget *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

} // namespace

// Most tests go through open() and loaded(), change the stand's fields and then reload or push an
// event. A change to the stand does not reach the screen before that.
class TstInterviewScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mic = std::make_unique<PrivateMic>();
        // Read once here. Tests that record skip themselves when the reason is not empty; the
        // others run without a sound device.
        _soundSkip = _mic->skipReason();
    }
    void cleanupTestCase() { _mic.reset(); }

    // The support folder, the service's address and the demo recordings are set before the areas
    // are installed and the tab is opened, because the tab begins to load as soon as a test opens
    // it.
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        // Points the support folder into the temporary folder of this test, so files stored there
        // go away with it.
        ProjectPaths::setSupportForTests(_dir->filePath("support"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _stand = std::make_unique<InterviewStandIn>(*_service);
        _stand->recordings = InterviewStandIn::demoRecordings();
        const QString device = _soundSkip.isEmpty() ? _mic->device() : QString();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"main_device", device},
                                                               {"answer_device", device},
                                                               {"interview_stt", "server"}});
        VoiceArea::install();
        InterviewsArea::install();
    }

    // The screen goes first, so that it does not react to what follows. Playback, a recording and
    // the queue outlive a screen, so they are ended one by one; a recording left running would
    // show up in the next test.
    void cleanup()
    {
        _screen.reset();
        AudioPlayback::instance()->stop();
        if (InterviewRecorder::instance()->recording())
            awaitTask(InterviewRecorder::instance()->stop());
        // Jobs still being sent need the service, so the queue has to fall idle before the service
        // is destroyed below.
        QVERIFY(spinUntil([] { return !TranscribeQueue::instance()->busy(); }, 30000));
        TestResets::resetAll();
        _settings.reset();
        _stand.reset();
        _service.reset();
        _dir.reset();
    }

    // Loading, then the error with its retry, then the interview.
    void views()
    {
        _stand->interviewStatus = 503;
        // Set before the tab opens although the first reply is an error: the retry below then
        // brings the interview without questions.
        _stand->interview.insert("questions", QJsonArray{});
        QVERIFY(open());
        auto *body = _screen->findChild<QStackedWidget *>();
        QVERIFY(body);
        // open() does not wait for the reply, so the loading view is still the current one here.
        QCOMPARE(body->currentWidget()->objectName(), QStringLiteral("interview.loading"));
        QVERIFY(spinUntil([&] { return !screen()->state()->error().isEmpty(); }));
        auto *notice = _screen->findChild<ErrorNotice *>("interview.error");
        QVERIFY(notice && notice->isVisibleTo(_screen.get()));
        QCOMPARE(notice->info().title, QStringLiteral("Интервью недоступно"));
        snap("interview-error");
        _stand->interviewStatus = 200;
        auto *retry = notice->findChild<QPushButton *>();
        QVERIFY(retry);
        retry->click();
        QVERIFY(spinUntil([&] { return screen()->state()->interview().has_value(); }));
        QCOMPARE(body->currentWidget()->objectName(), QStringLiteral("interview.view"));
        // No questions: the count is 0 and the plain note says none are open.
        QVERIFY(showsText(_screen.get(), "Нужно задать (0)"));
        QVERIFY(shown(_screen.get(), "interview.no-pending.card"));
        // A failed retry later only reaches the error text and a message.
        _stand->interviewStatus = 500;
        // This time an interview is already held. The failed load must leave it on screen and not
        // switch back to the error view that the first failure showed.
        awaitTask(screen()->state()->load());
        QCOMPARE(body->currentWidget()->objectName(), QStringLiteral("interview.view"));
    }

    // Sections and counts, the current question, the in-flight table of a
    // server mark, the answered tile and the dismissed line; the pencil only
    // while not recording.
    void questionsPanel()
    {
        QJsonObject state = InterviewStandIn::demoInterview();
        QJsonArray questions = state.value("questions").toArray();
        // q5 is open but marked as transcribing, so it counts under processing and not among those
        // to ask. q6 is an ordinary open one and brings the number to ask to 3.
        questions.append(InterviewStandIn::question("q5", "Кто платит?", "open", {{"transcribing", true}}));
        questions.append(InterviewStandIn::question("q6", "Когда пик заказов?"));
        state.insert("questions", questions);
        _stand->interview = state;
        QVERIFY(open());
        QVERIFY(loaded());
        QWidget *s = _screen.get();
        QVERIFY(showsText(s, "Нужно задать (3)"));
        QVERIFY(showsText(s, "Ответ в обработке (1)"));
        QVERIFY(showsText(s, "Отвечено (1)"));
        QVERIFY(showsText(s, "Снято (1)"));
        QVERIFY(showsText(s, "ответ расшифровывается на сервере"));
        QVERIFY(shown(s, "interview.off-record"));
        auto *q1 = byProperty(s, "interview.question", "questionId", "q1");
        auto *q2 = byProperty(s, "interview.question", "questionId", "q2");
        QVERIFY(q1 && q2);
        QVERIFY(q1->property("current").toBool());
        QVERIFY(q1->findChild<QToolButton *>("interview.answer-by-hand")->isVisibleTo(s));
        // A click on the tile itself selects the question, and the current mark moves from q1 to
        // q2.
        QTest::mouseClick(q2, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(screen()->state()->selectedId(), QStringLiteral("q2"));
        QVERIFY(q2->property("current").toBool());
        // The same tile stays through updates.
        awaitTask(screen()->state()->load());
        // Compares the pointers: a reload must update the tile in place. Rebuilding it would also
        // leave q1 and q2, used further down, dangling.
        QCOMPARE(byProperty(s, "interview.question", "questionId", "q2"), q2);
        auto *answered = byProperty<AnsweredTile>(s, "interview.answered", "questionId", "q3");
        QVERIFY(answered);
        // Expanded first, because showsText() does not count labels that are hidden.
        answered->setExpanded(true);
        QVERIFY(showsText(answered, "По телефону"));
        QVERIFY(showsText(answered, "меню.pdf — меню"));
        snap("interview-questions");

        // The checks above have already run at this point; just the recording part is left out
        // when there is no sound.
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        _screen->findChild<QPushButton *>("interview.record.start")->click();
        QVERIFY(spinUntil([&] { return screen()->state()->recordingHere(); }, 20000));
        // The pencil goes and the attach button stays while this tab records, so a file can still
        // be added to a question during the meeting.
        QVERIFY(!q1->findChild<QToolButton *>("interview.answer-by-hand")->isVisibleTo(s));
        QVERIFY(q1->findChild<QToolButton *>("interview.question.attach")->isVisibleTo(s));
        QVERIFY(!shown(s, "interview.off-record"));
        QVERIFY(shown(s, "interview.elapsed"));
        snap("interview-recording");
        // The finish dialog counts the questions still to ask; continuing keeps the recording.
        _screen->findChild<QPushButton *>("interview.record.finish")->click();
        QDialog *finish = openDialog("dialog/interview-finish");
        QVERIFY(finish);
        QCOMPARE(finish->findChild<QLabel *>("interview-finish.text")->text(),
                 QStringLiteral("Осталось вопросов без ответа: 3. Полная дорожка будет расшифрована и сохранена в "
                                "проект."));
        // The reload this event causes happens while the dialog is open. The dialog must survive
        // it, or the answer on the next line would find nothing.
        _stand->push("interview.updated"); // the tab follows the service under the dialog
        QVERIFY(answerDialog("dialog/interview-finish", "interview-finish.continue"));
        // The zero makes openDialog() look once without waiting, since spinUntil() already does
        // the waiting.
        QVERIFY(spinUntil([] { return !openDialog("dialog/interview-finish", 0); }));
        QVERIFY(InterviewRecorder::instance()->recording());
        // Only the start was told to the service.
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", "/api/projects/p1/app-events").size() == 1; }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/app-events").first().json()["action"].toString(),
                 QStringLiteral("app.interview.start"));
    }

    // While an answer records, the side panel at the smallest window (the
    // tab beside the project's rail of 124 px) needs no sideways scrolling.
    void recorderFitsTheSidePanel()
    {
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        QVERIFY(open());
        QVERIFY(loaded());
        // 1000 less the 124 of the rail leaves 876 pixels for the tab.
        _screen->resize(1000 - 124, 600);
        QWidget *s = _screen.get();
        _screen->findChild<QPushButton *>("interview.record.start")->click();
        QVERIFY(spinUntil([&] { return screen()->state()->recordingHere(); }, 20000));
        // Asking the question starts its answer, which brings up the done and pause buttons. The
        // width is measured with them present, as they take room in the panel.
        _screen->findChild<QPushButton *>("interview.question.ask")->click();
        QVERIFY(
            spinUntil([&] { return shown(s, "interview.answer.done") && shown(s, "interview.answer.pause"); }, 20000));
        // The layout has to come to rest after the new buttons appear, or the sizes read below
        // would be old ones.
        fit::settle();
        auto *area
            = qobject_cast<QScrollArea *>(s->findChild<QWidget *>("interview.side")->parentWidget()->parentWidget());
        QVERIFY(area);
        // A maximum of 0 means that the content is no wider than the viewport.
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        const QStringList faults = fit::unreachable(s);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        snap("interview-answer-narrow");
    }

    // While another project records, the tab says so and offers no
    // recording controls.
    void anotherProjectRecords()
    {
        if (!_soundSkip.isEmpty())
            QSKIP(qPrintable(_soundSkip));
        // Started on the shared recorder directly and before the tab opens, so the tab has to find
        // a recording of "p2" already running.
        QVERIFY(awaitTask(InterviewRecorder::instance()->start(_dir->filePath("p2"), _mic->device(), "p2")));
        QVERIFY(open());
        QVERIFY(loaded());
        QWidget *s = _screen.get();
        QVERIFY(shown(s, "interview.recorder.elsewhere"));
        QVERIFY(!shown(s, "interview.record.start"));
        QVERIFY(!shown(s, "interview.question.ask"));
        QVERIFY(!shown(s, "interview.record.finish"));
        QVERIFY(!shown(s, "interview.elapsed"));
        QVERIFY(shown(s, "interview.title"));
        QVERIFY(shown(s, "interview.off-record"));
        auto *q1 = byProperty(s, "interview.question", "questionId", "q1");
        // The pencil stays here, unlike during this project's own recording: answering by hand
        // does not depend on what another project records.
        QVERIFY(q1->findChild<QToolButton *>("interview.answer-by-hand")->isVisibleTo(s));
        snap("interview-elsewhere");
        awaitTask(InterviewRecorder::instance()->stop());
        // The open tab must follow the recorder by itself; it is neither reloaded nor opened again
        // here.
        QVERIFY(spinUntil([&] { return shown(s, "interview.record.start"); }));
        QVERIFY(!shown(s, "interview.recorder.elsewhere"));
    }

    // A correction to the same text or to spaces sends nothing; another text
    // is sent; an empty dismissal reason is sent as it is.
    void correctionsAndDismissals()
    {
        QVERIFY(open());
        QVERIFY(loaded());
        QWidget *s = _screen.get();
        auto *answered = byProperty<AnsweredTile>(s, "interview.answered", "questionId", "q3");
        answered->setExpanded(true);
        const QString answerPath = _stand->base() + "/questions/q3/answer";
        // The first text equals the stored answer, the second is blank and the third differs. Just
        // the third may be sent, and without its outer spaces: " Через сайт " arrives as "Через
        // сайт".
        for (const QString &text :
             {QStringLiteral("По телефону"), QStringLiteral("   "), QStringLiteral(" Через сайт ")}) {
            answered->findChild<QPushButton *>("interview.answer.edit")->click();
            QDialog *edit = openDialog("dialog/answer-edit");
            QVERIFY(edit);
            edit->findChild<QPlainTextEdit *>("answer-edit.text")->setPlainText(text);
            QVERIFY(answerDialog("dialog/answer-edit", "answer-edit.send"));
            // The old dialog has to be gone before the next round, or openDialog() could find it
            // instead of the new one.
            QVERIFY(spinUntil([] { return !openDialog("dialog/answer-edit", 0); }));
        }
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", answerPath).size() == 1; }));
        // The first recorded request already carries the third text, which shows that neither
        // earlier round sent one.
        QCOMPARE(_service->requestsTo("POST", answerPath).first().json()["text"].toString(),
                 QStringLiteral("Через сайт"));
        QVERIFY(
            spinUntil([] { return SnackBar::lastMessage() == QStringLiteral("Исправленный ответ отправлен агенту"); }));
        QVERIFY(screen()->state()->thinking());

        auto *q1 = byProperty(s, "interview.question", "questionId", "q1");
        q1->findChild<QToolButton *>("interview.question.menu")->menu()->findChild<QAction *>("dismiss")->trigger();
        QVERIFY(openDialog("dialog/question-dismiss"));
        // The question leaves the list while its dialog is open.
        QJsonArray rest = _stand->interview.value("questions").toArray();
        // Relies on q1 being first in the demo list; the wait below confirms that its tile is the
        // one that went.
        rest.removeFirst();
        _stand->interview.insert("questions", rest);
        _stand->push("interview.updated");
        QVERIFY(spinUntil([&] { return !byProperty(s, "interview.question", "questionId", "q1"); }));
        // The tile that opened the dialog no longer exists by now. The dialog must still know the
        // question's id and send the dismissal.
        QVERIFY(answerDialog("dialog/question-dismiss", "question-dismiss.confirm"));
        const QString dismissPath = _stand->base() + "/questions/q1/dismiss";
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", dismissPath).size() == 1; }));
        // Expects a string that is empty. A missing key would read as undefined and would not
        // equal it.
        QCOMPARE(_service->requestsTo("POST", dismissPath).first().json()["reason"], QJsonValue(QString()));
    }

    // The agent's failed step and its retry; a failed retry writes the error
    // and says so.
    void stepRetry()
    {
        _stand->interview.insert("agent", QJsonObject{{"state", "failed"}});
        QVERIFY(open());
        QVERIFY(loaded());
        QVERIFY(shown(_screen.get(), "interview.agent-failed"));
        // The words are part of a longer label, so the texts are joined and searched; showsText()
        // would need the whole label.
        QVERIFY(visibleTexts(_screen.get(), _screen.get()).join('\n').contains("шаг не выполнен"));
        _stand->postStatus = 500;
        _screen->findChild<QPushButton *>("interview.retry")->click();
        QVERIFY(spinUntil([&] { return screen()->state()->error() == QStringLiteral("Сервис отказал"); }));
        // A failed retry must not leave the screen waiting for the agent, as no step was begun.
        QVERIFY(!screen()->state()->thinking());
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Сервис отказал"));
        // The step request names its interview in the query string, not in the path, so the
        // pattern ends with a star and the query is checked apart.
        QCOMPARE(_service->requestsTo("POST", _stand->base() + "/step*").first().query.queryItemValue("interview"),
                 QStringLiteral("s1"));
        _stand->postStatus = 200;
        _screen->findChild<QPushButton *>("interview.retry")->click();
        QVERIFY(spinUntil([&] { return screen()->state()->thinking(); }));
    }

    // The scenario list, its platform mark, a choice of the current one
    // sending nothing; the ready note by express flag; total 0 hides chips.
    void coverageCard_data()
    {
        QTest::addColumn<bool>("express");
        QTest::addColumn<bool>("callback");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("button");
        // The two flags are separate matters: express chooses the note and the button's text,
        // while the callback decides whether the button is enabled.
        QTest::newRow("express") << true << true
                                 << "Вопросы закрыты: дальше — прототип и макет. Бриф собирается по интервью сам"
                                 << "К прототипу и макету";
        QTest::newRow("classic without callback")
            << false << false
            << "Тем достаточно: можно собирать бизнес-требования (BRD) — первичный документ требований"
            << "К BRD в ИИ-мастере";
    }

    void coverageCard()
    {
        QFETCH(bool, express);
        QFETCH(bool, callback);
        QFETCH(QString, note);
        QFETCH(QString, button);
        _stand->interview.insert("ready_for_requirements", true);
        _stand->interview.insert("llm", false);
        int opened = 0;
        // Built directly instead of through open(), because this test has to choose the callback
        // and the express flag. An empty function stands for a tab that was given nowhere to go.
        _screen = std::make_unique<InterviewScreen>(
            project(), callback ? std::function<void()>([&opened] { ++opened; }) : std::function<void()>(), express);
        _screen->resize(1200, 800);
        _screen->show();
        QVERIFY(loaded());
        QWidget *s = _screen.get();
        auto *picker = s->findChild<QComboBox *>("interview.scenario");
        QCOMPARE(picker->count(), 2);
        QCOMPARE(picker->itemText(1), QStringLiteral("Общий · платформенный"));
        QCOMPARE(picker->currentIndex(), 0);
        QVERIFY(showsText(s, note));
        auto *ready = s->findChild<QPushButton *>("interview.documents");
        QCOMPARE(ready->text(), button);
        QCOMPARE(ready->isEnabled(), callback);
        // click() on a disabled button does nothing, so without a callback the counter stays at 0.
        ready->click();
        QCOMPARE(opened, callback ? 1 : 0);
        QVERIFY(shown(s, "interview.llm-off"));
        QVERIFY(shown(s, "interview.coverage.topics"));
        // QComboBox emits activated() when a user picks an entry, also the one already current,
        // while setting the index in code does not emit it. Index 0 is current and must send
        // nothing; index 1 must send "sc2".
        emit picker->activated(0);
        emit picker->activated(1);
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", _stand->base() + "/scenario").size() == 1; }));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == QStringLiteral("Сценарий обследования изменён"); }));
        const QList<RecordedRequest> picks = _service->requestsTo("POST", _stand->base() + "/scenario");
        QCOMPARE(picks.size(), 1);
        QCOMPARE(picks.first().json()["scenario_id"].toString(), QStringLiteral("sc2"));
        // Total 0 hides the bar and the chips even with topics.
        _stand->interview.insert(
            "coverage",
            QJsonObject{{"done", 0}, {"total", 0}, {"topics", QJsonArray{QJsonObject{{"title", "Клиенты"}}}}});
        // Without a session no scenario is chosen, so the picker goes to index -1 and shows its
        // placeholder instead of an entry.
        _stand->interview.remove("session");
        awaitTask(screen()->state()->load());
        QVERIFY(!shown(s, "interview.coverage.topics"));
        QVERIFY(!shown(s, "interview.coverage.bar"));
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(picker->placeholderText(), QStringLiteral("подбирается по материалам"));
    }

    // The digest card shows while needed or ready, opens the digest and
    // rebuilds it; neither needed nor ready hides it.
    void digestCard()
    {
        // The digest is ready and being built at once: the card and the audit line show, but
        // rebuilding is not offered while a build runs.
        _stand->interview.insert("digest", QJsonObject{{"ready", true}, {"building", true}, {"audit", "running"}});
        QVERIFY(open());
        QVERIFY(loaded());
        QWidget *s = _screen.get();
        QVERIFY(shown(s, "interview.digest"));
        QVERIFY(shown(s, "interview.digest.audit"));
        QVERIFY(!shown(s, "interview.digest.rebuild"));
        s->findChild<QPushButton *>("interview.digest.open")->click();
        QDialog *digest = openDialog("dialog/digest");
        QVERIFY(digest);
        QVERIFY(answerDialog("dialog/digest", "digest.close"));
        // Replaces the whole object, so the building and audit values are gone too and nothing is
        // left to keep the card visible.
        _stand->interview.insert("digest", QJsonObject{{"ready", false}});
        awaitTask(screen()->state()->load());
        QVERIFY(!shown(s, "interview.digest"));
    }

    // A duration past the integer range or below zero is held in range.
    void recordingDurationsOutOfRange()
    {
        QList<QJsonObject> recordings = InterviewStandIn::demoRecordings();
        // Converting a double this large straight to an integer is undefined in C++, so the value
        // has to be limited first. The check is that both tiles still get built.
        recordings[0].insert("duration_s", 1e300);
        recordings[1].insert("duration_s", -1e300);
        _stand->recordings = recordings;
        QVERIFY(open());
        QVERIFY(loaded());
        QVERIFY(spinUntil([&] { return _screen->findChildren<RecordingTile *>().size() == 2; }));
    }

    // Queue card: this project's jobs newest first, a deleted file has no
    // play button, a failed job retries; recordings card: a failed full
    // track shows twice, a cached copy plays without a request, a failed
    // download says so.
    void queueAndRecordings()
    {
        QVERIFY(open());
        QVERIFY(loaded());
        QWidget *s = _screen.get();
        QVERIFY(spinUntil([&] { return shown(s, "interview.recordings"); }));
        QCOMPARE(s->findChild<QLabel *>("interview.recordings.count")->text(), QStringLiteral("2"));
        auto *processing = s->findChild<QWidget *>("interview.recording.processing");
        QVERIFY(processing && processing->isVisibleTo(s));
        QVERIFY(showsText(processing, "Модель не ответила"));
        const QList<RecordingTile *> tiles = s->findChildren<RecordingTile *>();
        QCOMPARE(tiles.size(), 2);
        QVERIFY(showsText(s, "Ответы заказчика: 1"));
        processing->findChild<QPushButton *>("interview.recording.retry")->click();
        // Waits for the request to the address of r1, which ties the processing row to the failed
        // full track.
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", _stand->base() + "/recordings/r1/retry").size() == 1; }));

        // A cached copy plays at once.
        const QString folder = InterviewScreenState::audioFolder();
        // The cached file's name is made of the recording's kind and id, "full-r1.wav". The screen
        // has to look for the same name to find this copy.
        QFile cached(folder + "/full-r1.wav");
        QVERIFY(cached.open(QIODevice::WriteOnly));
        cached.write(InterviewStandIn::wav(3000));
        // Closed here so that the bytes are on disk before the player opens the file.
        cached.close();
        // Makes sure that the answer has no cached copy, so opening it below must try to download
        // and meet the error.
        QFile::remove(folder + "/answer-r2.wav");
        RecordingTile *full = nullptr;
        RecordingTile *answer = nullptr;
        for (RecordingTile *t : tiles)
            (t->findChild<QLabel *>() && visibleTexts(t, s).join(' ').contains("Вся встреча") ? full : answer) = t;
        QVERIFY(full && answer);
        full->findChild<QPushButton *>("interview.recording.open")->click();
        QVERIFY(spinUntil([&] { return full->path().has_value(); }));
        // path() is set and playback has begun without a single request for the file, which proves
        // that the copy on disk was used.
        QCOMPARE(_service->requestsTo("GET", _stand->base() + "/recordings/r1/file").size(), 0);
        QVERIFY(AudioPlayback::instance()->isPlaying(folder + "/full-r1.wav"));
        QVERIFY(full->findChild<QWidget *>("interview.recording.bar"));
        _stand->recordingFileStatus = 500;
        answer->findChild<QPushButton *>("interview.recording.open")->click();
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == QStringLiteral("Запись не скачалась"); }));
        // After a failed download the tile keeps no path and still shows its open button, so the
        // user can try again.
        QVERIFY(!answer->path());
        QVERIFY(answer->findChild<QPushButton *>("interview.recording.open")->isVisibleTo(s));

        // Queue jobs of this project only, newest first.
        const QString kept = _dir->filePath("kept.wav");
        QFile keptFile(kept);
        QVERIFY(keptFile.open(QIODevice::WriteOnly));
        keptFile.write(InterviewStandIn::wav(2000));
        keptFile.close();
        // Makes each upload of the queue fail with this text, which the job's tile must then show.
        _service->answer("POST", _stand->base() + "/recordings/server", 500, QJsonObject{{"detail", "Нет места"}});
        TranscribeJob mine;
        mine.projectId = "p1";
        mine.kind = JobKind::answer;
        // This file is not created, so its tile must have no play button. The full track uses
        // kept.wav, which exists.
        mine.file = _dir->filePath("gone.wav");
        mine.questionId = "q1";
        mine.questionText = "Кто ваши клиенты?";
        TranscribeJob other = mine;
        other.projectId = "p2";
        TranscribeJob full2 = mine;
        full2.kind = JobKind::full;
        full2.file = kept;
        full2.questionId.clear();
        TranscribeQueue::instance()->enqueue(mine);
        TranscribeQueue::instance()->enqueue(other);
        TranscribeQueue::instance()->enqueue(full2);
        // Waits for the job of the other project as well, so that the counts below are taken when
        // the queue has stopped changing.
        QVERIFY(spinUntil(
            [] {
                for (const JobRef &j : TranscribeQueue::instance()->jobs())
                    if (j->status != JobStatus::failed)
                        return false;
                return true;
            },
            20000));
        // Three jobs were queued, but the one of "p2" must not get a tile on this tab.
        QVERIFY(spinUntil([&] { return s->findChildren<JobTile *>().size() == 2; }));
        QVERIFY(shown(s, "interview.queue"));
        auto *card = s->findChild<QueueCard *>();
        // New tiles may not have their places yet; activating the layout sets the positions that
        // the sort reads.
        card->layout()->activate();
        QList<JobTile *> inOrder = card->findChildren<JobTile *>();
        // findChildren() returns the order of the object tree, not the order on screen, so the
        // tiles are sorted by their height within the card.
        std::sort(inOrder.begin(), inOrder.end(), [card](JobTile *a, JobTile *b) {
            return a->mapTo(card, QPoint()).y() < b->mapTo(card, QPoint()).y();
        });
        QStringList titles;
        for (JobTile *tile : inOrder)
            titles << tile->findChild<QLabel *>("interview.job.title")->text();
        // The full track was queued last and so stands first. It is titled by its kind, while an
        // answer is titled by its question's text.
        QCOMPARE(titles, (QStringList{"Вся встреча", "Кто ваши клиенты?"}));
        QVERIFY(showsText(s, "Нет места"));
        for (auto *retry : s->findChildren<QToolButton *>("interview.job.retry"))
            QVERIFY(retry->isVisibleTo(s));
        int plays = 0;
        for (auto *play : s->findChildren<QToolButton *>("interview.job.play"))
            plays += play->isVisibleTo(s) ? 1 : 0;
        // Two tiles but one visible play button: kept.wav exists and gone.wav does not.
        QCOMPARE(plays, 1);
        snap("interview-queue");
    }

    // Answers that arrive after the tab closed change nothing.
    void answersAfterClose()
    {
        _service->answer("GET", _stand->base(), StandInAnswer::json(200, _stand->interview, 300));
        // Created before the tab opens, so no sent answer can be missed.
        QSignalSpy sent(_service.get(), &StandInService::answerSent);
        QVERIFY(open());
        QVERIFY(spinUntil([&] { return !_service->requestsTo("GET", _stand->base()).isEmpty(); }));
        // The request has reached the service by now, and the screen that asked is destroyed
        // before the answer is waited for.
        _screen.reset();
        // Waits until the service has sent the answer to the interview request. There is no widget
        // left to look at: the test passes when the late reply touches nothing that was destroyed.
        QVERIFY(spinUntil([&] {
            for (const QList<QVariant> &args : std::as_const(sent))
                if (args.at(0).value<RecordedRequest>().path == _stand->base())
                    return true;
            return false;
        }));
    }

private:
    // Creates the page through the registry as the program's tabs do, without a parent, so that
    // _screen owns it. The result is false when the registry gives something other than an
    // interview screen.
    bool open()
    {
        ProjectTabContext context;
        context.project = project();
        QWidget *page = ProjectTabRegistry::create(ProjectTabId::Interview, context, nullptr);
        _screen.reset(qobject_cast<InterviewScreen *>(page));
        if (!_screen)
            return false;
        _screen->resize(1200, 800);
        _screen->show();
        return true;
    }
    InterviewScreen *screen() const { return _screen.get(); }
    // The picture once the posted layout requests have run.
    void snap(const QString &name)
    {
        // Layout changes are posted, not done at once, and grabbing before they run would show the
        // old arrangement.
        QCoreApplication::sendPostedEvents();
        saveScreenshot(_screen->grab().toImage(), name);
    }
    // Waits for the interview and the recordings together, because they are held apart and tests
    // read both. A time-out returns false.
    bool loaded()
    {
        return spinUntil([&] { return _screen->state()->interview().has_value() && _screen->state()->recordings(); });
    }

    std::unique_ptr<PrivateMic> _mic;
    QString _soundSkip;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<InterviewStandIn> _stand;
    std::unique_ptr<TempSettings> _settings;
    // Declared last, so it is destroyed before the settings and the service that it uses.
    std::unique_ptr<InterviewScreen> _screen;
};

QTEST_MAIN(TstInterviewScreen)
#include "tst_interview_screen.moc"
