// test-kind: widget
// The job console over the loopback stand-in with a log far longer than
// one frame's slice: the view catches up with the whole log, in order,
// also when the stream ends with text still to draw.
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTest>

#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/hosting/job_console_state.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/hosting/job_console.h"

#include <memory>

class TestJobConsole : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes first, because it names the address of the service destroyed on the
        // next line.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        TestResets::resetAll();
    }

    void longLogShownWhole_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("many small pieces") << 600 << 4096;
        QTest::newRow("one large piece") << 1 << 3 * 1024 * 1024;
    }
    void longLogShownWhole()
    {
        QFETCH(int, pieces);
        QFETCH(int, pieceSize);
        QByteArray all;
        for (int i = 0; all.size() < qint64(pieces) * pieceSize; ++i)
            all += QStringLiteral("строка %1 журнала\n").arg(i).toUtf8();
        StandInAnswer stream;
        stream.contentType = "text/plain; charset=utf-8";
        stream.noLength = true;
        // The cut counts bytes and a Cyrillic letter takes two in UTF-8, so a piece may end inside
        // a letter; the text matches only if both halves are joined again.
        for (qint64 at = 0; at < all.size(); at += pieceSize)
            stream.pieces << all.mid(at, pieceSize);
        _service->answer("GET", "/api/projects/p1/jobs/runs/r1/logs", stream);
        JobConsole console("p1", JobRun::fromJson(QJsonObject{{"id", "r1"}, {"name", "seed"}, {"env", "dev"}}));
        console.show();
        auto *view = console.findChild<QPlainTextEdit *>("job-console.log");
        QVERIFY(spinUntil([&] { return console.state()->done(); }, 60000));
        const QString expected = QString::fromUtf8(all);
        QCOMPARE(console.state()->log(), expected);
        // The state can be done while the view is still drawing, hence a second wait. A
        // QTextDocument counts its final paragraph separator, so a text of 10 characters gives 11.
        QVERIFY(spinUntil([&] { return view->document()->characterCount() == expected.size() + 1; }, 60000));
        QCOMPARE(view->toPlainText(), expected);
    }
};

QTEST_MAIN(TestJobConsole)
#include "tst_job_console.moc"
