// The hand editor of the brief against the loopback stand-in service: a
// cancelled, blank or unchanged text sends nothing; a text that differs,
// even only by trailing blanks, is sent as it stands and the screen reloads
// with the notice of the new version.
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_brief.h"

#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {
const QString expressPath = QStringLiteral("/api/projects/p1/express");
const QString briefPath = QStringLiteral("/api/projects/p1/express/brief");
// This is both the brief the service returns and the base of the table rows, so "unchanged" and
// "trailing blanks" hold their meaning only while the two stay one string.
const QString started = QStringLiteral("# Бриф\n\nМагазин цветов");
} // namespace

class TstExpressBriefEdit : public QObject
{
    Q_OBJECT
    std::unique_ptr<StandInService> _service;
    // The settings are built from the address of the service, so they are created after it and
    // released before it.
    std::unique_ptr<TempSettings> _settings;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest calls this before every data row, so each row starts with a fresh service and an
    // empty list of recorded requests.
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _service->answer("GET", expressPath, 200,
                         QJsonObject{{"version", QJsonObject{{"number", 1}, {"state", "interview"}}},
                                     {"brief", QJsonObject{{"version", 2}, {"content_md", started}}}});
        // An empty object is enough of an answer for the save to count as done.
        _service->answer("POST", briefPath, 200, QJsonObject{});
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "tok"}, {"user_id", "u1"}});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "tok", "device-1"});
    }
    void cleanup()
    {
        // The override is set through a static call and outlives this object. Left in place, it
        // would still hold the address of a service that is gone.
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
    }

    // A row is sent only when save is true and the text is neither blank nor equal to the stored
    // one. The "cancelled" row carries a differing text, so only the button pressed can explain
    // why nothing goes out.
    void editorSends_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::newRow("cancelled") << false << "# Другой бриф" << false;
        QTest::newRow("unchanged") << true << started << false;
        QTest::newRow("blank") << true << "  \n\t " << false;
        QTest::newRow("trailing blanks") << true << started + "  \n" << true;
        QTest::newRow("changed") << true << "# Бриф\n\nМагазин цветов и открыток" << true;
    }
    void editorSends()
    {
        QFETCH(bool, save);
        QFETCH(QString, text);
        QFETCH(bool, sent);
        Project project;
        project.id = "p1";
        ExpressScreenState state(project, {});
        // The brief has to be in the state before the panel opens its editor, as the field is
        // compared with it below.
        awaitTask(state.load());
        ExpressBriefPanel panel(state);
        panel.show();
        // Counted after the first load, so a larger number at the end can only come from a reload
        // that followed the save.
        const int loads = int(_service->requestsTo("GET", expressPath).size());
        panel.findChild<QToolButton *>("express.brief.edit")->click();
        QDialog *dialog = openDialog("express.brief-edit");
        QVERIFY(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>("express.brief-edit.text");
        QCOMPARE(field->toPlainText(), started);
        field->setPlainText(text);
        // The two object names begin differently, and findChild matches the whole name.
        dialog->findChild<QPushButton *>(save ? "brief-edit.save" : "express.brief-edit.cancel")->click();
        QVERIFY(spinUntil([&] { return !dialog->isVisible(); }));
        if (!sent) {
            // A load after the editor closed: a save it started would have reached the service first.
            QVERIFY(state.busy().isEmpty());
            awaitTask(state.load());
            QVERIFY(_service->requestsTo("POST", briefPath).isEmpty());
            QVERIFY(state.notice().isEmpty());
            return;
        }
        // Once the notice is there the POST has been recorded, so it is read without another wait.
        // The reload may still be on its way and gets its own wait below.
        QVERIFY(spinUntil([&] { return state.notice() == "Бриф сохранён новой версией"; }));
        const QList<RecordedRequest> posts = _service->requestsTo("POST", briefPath);
        QCOMPARE(posts.size(), 1);
        // The text is compared untrimmed: for "trailing blanks" both spaces and the newline must
        // arrive.
        QCOMPARE(posts.first().json().toObject().value("content_md").toString(), text);
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", expressPath).size() > loads; }));
    }
};

QTEST_MAIN(TstExpressBriefEdit)
#include "tst_express_brief_edit.moc"
