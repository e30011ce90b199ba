// The merge-request dialog offscreen against the loopback stand-in of the
// service: who is offered which decision, the comment field, failures and
// the hand-over of the lead's remarks to the coding agent.
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/repository/merge_request_state.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/repository/merge_request_dialog.h"

#include <memory>

namespace {

// Each route the tests answer or count starts with this address, and the decisions add "/reject",
// "/comments" or "/approve". The number has to agree with the one in request() and the one
// dialog() passes on.
const QString path = QStringLiteral("/api/projects/p1/merge-requests/7");

// Builds the service's answer with just the status and author id left open. It carries no review
// fields, so a test that needs a review inserts them itself. The order of the two comments
// matters, because handOverToTheAgent() compares them as a list.
QJsonObject request(const QString &status, const QString &authorId)
{
    return QJsonObject{{"number", 7},
                       {"title", "Форма оплаты"},
                       {"status", status},
                       {"source_branch", "login/pay"},
                       {"target_branch", "local"},
                       {"author", "Аня"},
                       {"author_id", authorId},
                       {"diff_stat", " pay.dart | 4 ++--"},
                       {"comments",
                        QJsonArray{QJsonObject{{"author", "Лид"}, {"body", "нет проверки суммы"}},
                                   QJsonObject{{"author", "Аня"}, {"body", "поправлю"}}}}};
}

// Visibility is judged relative to the window, so a widget hidden by itself or by a parent gives
// false even while the window is up. Null gives false as well, so a negated check holds both for a
// hidden widget and for one that was not found.
bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

} // namespace

// Each test registers the service's answers first and only then opens the dialog, which starts
// reading without being asked. From there the tests press the real buttons, wait by spinning the
// event loop, and compare labels with the calls the service recorded.
class TestMergeRequestDialog : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    Project _project;

    // The role is handed in here and does not come from the service's answer. The dialog has no
    // parent, so the returned pointer owns it and destroys it when the test function ends, before
    // cleanup() takes the service down.
    std::unique_ptr<MergeRequestDialog> dialog(bool canLead)
    {
        auto d = std::make_unique<MergeRequestDialog>(_project, 7, canLead, nullptr);
        d->show();
        return d;
    }

    // An error ends the wait just as a request does, so true means that the first read is over,
    // not that it succeeded. loadFailureThenSuccess() depends on this.
    bool loaded(MergeRequestDialog &d)
    {
        return spinUntil([&] { return d.state()->request().has_value() || !d.state()->error().isEmpty(); });
    }

    QPushButton *button(QWidget *in, const char *name) { return in->findChild<QPushButton *>(name); }

private Q_SLOTS:
    void init()
    {
        // Resetting here as well as in cleanup() gives the first test the same start as the later
        // ones.
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The settings need the address of a service that is already started, hence the order.
        // "u-me" is the signed-in user: a request whose author_id equals it counts as the user's
        // own.
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "session-token"}, {"user_id", "u-me"}});
        _project.id = "p1";
        _project.name = "Demo";
        // Replaces the message left by an earlier test, so a later lastMessage() check cannot pass
        // on old text.
        SnackBar::show(nullptr, QString());
    }

    // Runs after a failed test too. Windows close while the service and settings still exist, and
    // the settings go before the service whose address they hold.
    void cleanup()
    {
        QApplication::closeAllWindows();
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    // In the last column the position picks the control and a dash means no. "-CRA-F" reads: no
    // hand-over, close, reject and approve shown, approve disabled, comment field shown.
    void offersFollowRoleAndStatus_data()
    {
        QTest::addColumn<bool>("lead");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        // to agent, close, reject, approve, approve enabled, comment field
        QTest::addColumn<QString>("offers");
        QTest::newRow("lead, open") << true << false << "open"
                                    << "ждёт ведущего"
                                    << "-CRAEF";
        // Approve stays visible here but cannot be pressed again; this is the one row where the
        // fifth place is a dash while the fourth is not.
        QTest::newRow("lead, approved") << true << false << "approved"
                                        << "одобрено, сливается"
                                        << "-CRA-F";
        QTest::newRow("lead, conflict") << true << false << "conflict"
                                        << "конфликт"
                                        << "-CRAEF";
        QTest::newRow("lead, merged") << true << false << "merged"
                                      << "слито"
                                      << "------";
        // The lead is also the author in this row, and still a finished request offers neither
        // role anything.
        QTest::newRow("lead, closed") << true << true << "closed"
                                      << "закрыто"
                                      << "------";
        // A status the client does not know is printed as it came, and the lead keeps the same
        // choices as for an open request.
        QTest::newRow("lead, unknown status") << true << false << "queued"
                                              << "queued"
                                              << "-CRAEF";
        QTest::newRow("author, open") << false << true << "open"
                                      << "ждёт ведущего"
                                      << "-C---F";
        // Compared with the row above, only the status differs, and it alone brings up the
        // hand-over to the agent.
        QTest::newRow("author, rework") << false << true << "rework"
                                        << "на доработке"
                                        << "TC---F";
        // Being neither lead nor author leaves just the comment field.
        QTest::newRow("someone else, rework") << false << false << "rework"
                                              << "на доработке"
                                              << "-----F";
    }

    void offersFollowRoleAndStatus()
    {
        QFETCH(bool, lead);
        QFETCH(bool, mine);
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(QString, offers);
        _service->answer("GET", path, 200, request(status, mine ? "u-me" : "u-other"));
        auto d = dialog(lead);
        // Checked before the event loop has run, so the answer cannot have arrived and the title
        // has the number alone. Below the wait this comparison would fail.
        QCOMPARE(d->windowTitle(), QStringLiteral("Запрос !7"));
        QVERIFY(loaded(*d));
        QCOMPARE(d->windowTitle(), QStringLiteral("!7 Форма оплаты"));
        QCOMPARE(d->findChild<QLabel *>("merge-request.head")->text(),
                 QStringLiteral("login/pay → local · автор Аня · ") + label);
        QCOMPARE(shown(button(d.get(), "merge-request.to-agent")), offers[0] == 'T');
        QCOMPARE(shown(button(d.get(), "merge-request.close")), offers[1] == 'C');
        QCOMPARE(shown(button(d.get(), "merge-request.reject")), offers[2] == 'R');
        QCOMPARE(shown(button(d.get(), "merge-request.approve")), offers[3] == 'A');
        // The enabled state is compared only where the button is offered; for the other rows the
        // fifth place says nothing.
        if (offers[3] == 'A')
            QCOMPARE(button(d.get(), "merge-request.approve")->isEnabled(), offers[4] == 'E');
        QCOMPARE(shown(d->findChild<QPlainTextEdit *>("merge-request.comment-text")), offers[5] == 'F');
        QVERIFY(shown(button(d.get(), "merge-request.dismiss")));
        // Comparing two booleans tests both directions: closed and unknown statuses must be grey,
        // and every other status in the table must not be.
        QCOMPARE(MergeRequestState::statusColor(status) == NolvaTokens::grey(),
                 status == "closed" || status == "queued");
    }

    void withoutReview()
    {
        _service->answer("GET", path, 200, request("open", "u-other"));
        auto d = dialog(true);
        QVERIFY(loaded(*d));
        // With no review in the answer the label stops after its prefix.
        QCOMPARE(d->findChild<QLabel *>("merge-request.review")->text(), QStringLiteral("ИИ-ревью: "));
        QJsonObject reviewed = request("open", "u-other");
        reviewed.insert("review", QJsonObject{{"verdict", "concerns"}, {"summary_md", "**суммы**"}});
        reviewed.insert("review_state", "running");
        QCOMPARE(MergeRequestState::rowSubtitle(RepoMergeRequest::fromJson(request("open", "x"))),
                 QStringLiteral("login/pay → local · Аня"));
        // The same object also says the review is running, yet the list row leaves that out; the
        // dialog's label further down adds it in brackets.
        QCOMPARE(MergeRequestState::rowSubtitle(RepoMergeRequest::fromJson(reviewed)),
                 QStringLiteral("login/pay → local · Аня · ИИ: расхождение с требованиями"));
        _service->answer("GET", path, 200, reviewed);
        // The labels are compared right after this await without another wait, so the dialog has
        // to be up to date by the time load() finishes.
        awaitTask(d->state()->load());
        QCOMPARE(d->findChild<QLabel *>("merge-request.review")->text(),
                 QStringLiteral("ИИ-ревью: расхождение с требованиями (идёт)"));
        // text() gives back the Markdown source, so the asterisks are expected here.
        QCOMPARE(d->findChild<QLabel *>("merge-request.summary")->text(), QStringLiteral("**суммы**"));
    }

    void decisionsAndComments()
    {
        _service->answer("GET", path, 200, request("open", "u-other"));
        _service->answer("POST", path + "/reject", 200, QJsonObject{});
        // The detail carries an "Exception: " prefix that the user must not see; the error label
        // is expected to show only what follows it.
        _service->answer("POST", path + "/comments", 500, QJsonObject{{"detail", "Exception: база недоступна"}});
        auto d = dialog(true);
        QVERIFY(loaded(*d));
        auto *field = d->findChild<QPlainTextEdit *>("merge-request.comment-text");
        QCOMPARE(field->placeholderText(), QStringLiteral("Комментарий или что доработать"));

        // A blank rework note makes no call.
        field->setPlainText("   ");
        button(d.get(), "merge-request.reject")->click();
        // No wait stands between the click and this check: a blank note must be refused within the
        // click itself, before anything is sent.
        QCOMPARE(d->findChild<QLabel *>("merge-request.error")->text(),
                 QStringLiteral("Вернуть — с комментарием: что доработать"));
        QVERIFY(shown(d->findChild<QLabel *>("merge-request.error")));
        QVERIFY(_service->requestsTo("POST", path + "/reject").isEmpty());

        // A failing comment keeps the text and shows the error once.
        field->setPlainText("  проверь суммы  ");
        d->findChild<QToolButton *>("merge-request.comment")->click();
        // Both conditions are needed. "Not busy" alone could already hold before the call has
        // started, and a recorded call alone could still be waiting for its answer.
        QVERIFY(spinUntil(
            [&] { return !d->state()->busy() && _service->requestsTo("POST", path + "/comments").size() == 1; }));
        QVERIFY(spinUntil([&] { return d->findChild<QLabel *>("merge-request.error")->text() == "база недоступна"; }));
        // The text goes out trimmed while the field keeps its spaces, so after a failure the user
        // finds exactly what was typed.
        QCOMPARE(_service->requestsTo("POST", path + "/comments").first().json().toObject().value("body").toString(),
                 QStringLiteral("проверь суммы"));
        QCOMPARE(field->toPlainText(), QStringLiteral("  проверь суммы  "));

        // A rework note goes through, the field clears and the request is read again.
        const int reads = int(_service->requestsTo("GET", path).size());
        button(d.get(), "merge-request.reject")->click();
        // The read count is compared straight after this wait, so the field may clear only once
        // the repeated read has reached the service.
        QVERIFY(spinUntil([&] { return field->toPlainText().isEmpty(); }));
        // A rework note travels under "comment", whereas a plain comment is sent under "body".
        QCOMPARE(_service->requestsTo("POST", path + "/reject").first().json().toObject().value("comment").toString(),
                 QStringLiteral("проверь суммы"));
        QCOMPARE(int(_service->requestsTo("GET", path).size()), reads + 1);
    }

    void busyWhileDeciding()
    {
        _service->answer("GET", path, 200, request("open", "u-other"));
        // The last argument holds the answer back, which leaves time to see the busy state and to
        // start a read in the middle of the call.
        _service->answer("POST", path + "/approve", 200, QJsonObject{}, 600);
        auto d = dialog(true);
        QVERIFY(loaded(*d));
        button(d.get(), "merge-request.approve")->click();
        QVERIFY(spinUntil([&] { return d->state()->busy(); }));
        for (const char *name : {"merge-request.close", "merge-request.reject", "merge-request.approve"})
            QVERIFY2(!button(d.get(), name)->isEnabled(), name);
        QVERIFY(!d->findChild<QToolButton *>("merge-request.comment")->isEnabled());
        // Live change: the request is read again while the call runs.
        d->state()->startLoad();
        QVERIFY(spinUntil([&] { return !d->state()->busy(); }));
        // The service still reports the request as open, so approving becomes possible again once
        // the call is over.
        QVERIFY(button(d.get(), "merge-request.approve")->isEnabled());
        // Approving needs no note: the call goes out with an empty comment, where reject would
        // have refused.
        QCOMPARE(_service->requestsTo("POST", path + "/approve").first().json().toObject().value("comment").toString(),
                 QString());
    }

    void loadFailureThenSuccess()
    {
        _service->answer("GET", path, 404, QJsonObject{{"detail", "Запрос не найден"}});
        auto d = dialog(true);
        QVERIFY(loaded(*d));
        QCOMPARE(d->findChild<QLabel *>("merge-request.load-error")->text(), QStringLiteral("Запрос не найден"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Запрос !7"));
        // Without a loaded request no decision is offered, even to a lead; only dismiss remains.
        QVERIFY(!shown(button(d.get(), "merge-request.close")));
        QVERIFY(shown(button(d.get(), "merge-request.dismiss")));
        _service->answer("GET", path, 200, request("open", "u-other"));
        awaitTask(d->state()->load());
        // The stack is looked up by type alone, so this takes the one findChild() meets first.
        // Page 1 is the loaded request.
        QCOMPARE(d->findChild<QStackedWidget *>()->currentIndex(), 1);
        QCOMPARE(d->windowTitle(), QStringLiteral("!7 Форма оплаты"));
    }

    void handOverToTheAgent()
    {
        // Status, author and role together match the "author, rework" row, the one case in which
        // the hand-over button is shown.
        _service->answer("GET", path, 200, request("rework", "u-me"));
        auto d = dialog(false);
        QVERIFY(loaded(*d));
        QString text, label;
        d->state()->setHandOver([&](QString t, QString l) -> QCoro::Task<void> {
            text = t;
            label = l;
            co_return;
        });
        button(d.get(), "merge-request.to-agent")->click();
        // The dialog closes itself after the hand-over, which marks the end of the whole step.
        QVERIFY(spinUntil([&] { return !d->isVisible(); }));
        QCOMPARE(label, QStringLiteral("Доработка !7"));
        // Every comment becomes a line in its original order, the author's own reply included, and
        // the branch name is filled in twice.
        QCOMPARE(text,
                 QStringLiteral("Ведущий вернул запрос на слияние !7 «Форма оплаты» (ветка login/pay) на доработку. "
                                "Что изменить:\n- Лид: нет проверки суммы\n- Аня: поправлю\n\nИсправь это в ветке "
                                "login/pay, прогони проверки и закоммить. Задачи, которых касаются замечания, "
                                "верни в работу и закрой снова только по проверке."));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Замечания переданы агенту — он работает в «Чатах» → «С ИИ»"));
    }
};

// Supplies main() with a QApplication, which widgets require. The moc include below belongs to it,
// since the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMergeRequestDialog)
#include "tst_merge_request_dialog.moc"
