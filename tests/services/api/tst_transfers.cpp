#include "services/api/api_hooks.h"
#include "services/api/request_path.h"
#include "services/api/transfers.h"
#include "support/api_failure.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Needed for the QList<StandInAnswer> column of failedDownloadKeepsTheOldFile: QTest columns hold
// only types the meta-type system knows. The macro must stay at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(StandInAnswer)

using namespace std::chrono_literals;

namespace {
// Repeatable test content in which a wrong offset shows. Within a block of 1000 bytes the letters
// repeat every 26, and each new block shifts them by one: byte 0 is 'a', byte 1 is 'h', and byte
// 1000 is (7000 + 1) % 26 = 7, again 'h', where a plain repetition would give 'g'. A lost, doubled
// or misplaced piece therefore changes the data and not just its length.
QByteArray pattern(qint64 size)
{
    QByteArray data;
    data.reserve(size);
    for (qint64 i = 0; i < size; ++i)
        data.append(char('a' + (i * 7 + i / 1000) % 26));
    return data;
}

// An unopenable file gives a marker text instead of empty data, so a comparison can tell a missing
// file from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// A reply that ends as Qt's HTTP layer may end one whose connection closed
// early: `body` delivered, then finished without an error, whatever the
// head announced.
class EndedReply : public QNetworkReply
{
public:
    // Takes what a network manager would normally fill in: operation, status and raw headers. The
    // reply belongs to no manager, so the address is a mere label and nothing connects to it.
    EndedReply(QNetworkAccessManager::Operation operation, int status, QList<QPair<QByteArray, QByteArray>> head,
               QByteArray body)
        : _body(std::move(body))
    {
        setOperation(operation);
        setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/api/x")));
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        for (const auto &[name, value] : head)
            setRawHeader(name, value);
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so _body stays
        // the one place that holds unread bytes.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Queued, because nobody can be connected while the constructor runs. The signals fire on
        // the next turn of the event loop, so the reply has to be handed to its reader before
        // control returns to the loop. With `this` as the context, a reply destroyed earlier drops
        // the call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!_body.isEmpty())
                    Q_EMIT readyRead();
                // Set before the signal, so a slot that asks isFinished() already gets true.
                setFinished(true);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return _body.size() + QIODevice::bytesAvailable(); }

protected:
    // Hands out the front of _body and removes it, which makes bytesAvailable() fall with each
    // read. With 1000 bytes left and maxSize 400, it returns 400 and leaves 600; once the body is
    // used up it returns 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, _body.size());
        memcpy(data, _body.constData(), size_t(n));
        _body.remove(0, n);
        return n;
    }

private:
    QByteArray _body;
};

// Replaces whatever the file held. The QFile destructor flushes and closes, so the bytes are on
// disk when the call returns and the code under test can open the file by name.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}
} // namespace

class TestTransfers : public QObject
{
    Q_OBJECT

private:
    // Both are created in init() and deleted in cleanup(), so they are valid only while a test
    // runs.
    StandInService *_service = nullptr;
    QTemporaryDir *_dir = nullptr;

    // Directs a request to this test's service. The address is known only once init() has started
    // the service. resumeEndsWithTheSignIn leaves this helper out, because there the base address
    // has to come from the endpoint override.
    ApiRequest at(ApiRequest request) const
    {
        request.baseUrl = _service->url().toString();
        return request;
    }

    QString path(const QString &name) const { return _dir->filePath(name); }

    // For tasks that are expected to fail, whatever type they would return on success. The task is
    // moved because a QCoro task cannot be copied.
    template<typename T>
    static ApiError failureOf(QCoro::Task<T> task)
    {
        return apiFailureOf(std::move(task), 30000);
    }

private Q_SLOTS:
    // Makes QStandardPaths answer with test locations, so code that looks up a standard directory
    // stays away from the user's real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        _dir = new QTemporaryDir();
        QVERIFY(_dir->isValid());
        // Shortens the waits between resume attempts. They grow as 1, 2, 4 and 8 units, so a
        // download that uses up its five attempts waits 20 + 40 + 80 + 160 = 300 ms here instead
        // of 15 s.
        RequestPath::setResumeBackoffUnit(20ms);
    }

    void cleanup()
    {
        delete _service;
        delete _dir;
        // Both settings are static and outlive the test object's state. Without this, a test that
        // changed them would pass its backoff or its token on to the next one.
        RequestPath::setResumeBackoffUnit(1s);
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // Sizes around the reporting step of 102400 bytes. The reports count the whole form, so a file
    // of exactly one step already makes a total slightly above it. The last row is 1572881 bytes,
    // which leaves room for at most 15 full steps and a shorter last one.
    void multipartProgress_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("below one step") << qint64(1000);
        QTest::newRow("one step exactly") << qint64(102400);
        QTest::newRow("many steps") << qint64(1536 * 1024 + 17);
    }

    void multipartProgress()
    {
        QFETCH(qint64, size);
        const QByteArray content = pattern(size);
        writeFile(path(QStringLiteral("рисунок 1.bin")), content);
        // Answers 201 rather than 200, so the test also shows that another success status still
        // yields the JSON body.
        _service->answer("POST", QStringLiteral("/api/projects/p1/files"), 201, QJsonObject{{"id", "f1"}});
        QList<std::pair<qint64, qint64>> reports;
        const QJsonValue answer
            = awaitTask(RequestPath::multipart(at(ApiRequest::post(QStringLiteral("/projects/p1/files"))),
                                               {MultipartField::text("kind", QStringLiteral("материал")),
                                                MultipartField::file(path(QStringLiteral("рисунок 1.bin")))},
                                               [&reports](qint64 sent, qint64 total) {
                                                   reports.append({sent, total});
                                               }),
                        30000);
        QCOMPARE(answer.toObject().value("id").toString(), QStringLiteral("f1"));

        QVERIFY(!reports.isEmpty());
        const qint64 total = reports.last().second;
        QVERIFY(total > size); // the form adds its boundaries and part headers
        QCOMPARE(reports.last().first, total);
        // Checks the rules of progress: one constant total, a strictly growing count, and at least
        // 102400 bytes between reports. The final report is exempt from the distance, since it
        // carries whatever is left: after 102400, a total of 102700 may be reported with a step of
        // just 300.
        qint64 previous = 0;
        for (int i = 0; i < reports.size(); ++i) {
            const auto [sent, t] = reports.at(i);
            QCOMPARE(t, total);
            QVERIFY(sent > previous);
            if (i + 1 < reports.size())
                QVERIFY2(sent - previous >= 102400, qPrintable(QString::number(sent - previous)));
            previous = sent;
        }
        // A form smaller than one step has no intermediate report, only the final one.
        if (total < 102400)
            QCOMPARE(reports.size(), 1);

        // Looks at what the service received, since a correct answer alone would not show that the
        // form was well built. The Cyrillic field value and file name must both arrive as UTF-8.
        const auto requests = _service->requestsTo("POST", QStringLiteral("/api/projects/p1/files"));
        QCOMPARE(requests.size(), 1);
        const auto parts = requests.first().multipart();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).name, QByteArray("kind"));
        QCOMPARE(QString::fromUtf8(parts.at(0).content), QStringLiteral("материал"));
        QCOMPARE(parts.at(1).name, QByteArray("file"));
        QCOMPARE(QString::fromUtf8(parts.at(1).fileName), QStringLiteral("рисунок 1.bin"));
        QCOMPARE(parts.at(1).contentType, QByteArray("application/octet-stream"));
        QCOMPARE(parts.at(1).content.size(), content.size());
        QVERIFY(parts.at(1).content == content);
    }

    // The file name contains a quote followed by text that looks like another header parameter.
    // Put in unescaped, it would end the filename value early, giving filename="a";
    // name="token.txt", and the part could be read under the name token.txt. The part must still
    // be called "file".
    void fileNameCannotBreakThePartHeader()
    {
        const QString name = QStringLiteral("a\"; name=\"token.txt");
        writeFile(path(name), "x");
        _service->answer("POST", QStringLiteral("/api/up"), 200, QJsonObject{});
        awaitTask(
            RequestPath::multipart(at(ApiRequest::post(QStringLiteral("/up"))), {MultipartField::file(path(name))}));
        const auto parts = _service->requests().first().multipart();
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().name, QByteArray("file"));
    }

    void droppedUploadIsNotSentAgain_data()
    {
        QTest::addColumn<bool>("form");
        QTest::newRow("multipart") << true;
        QTest::newRow("streamed") << false;
    }

    // An upload whose connection breaks before the answer may already have been processed, so
    // repeating it could create the thing twice. A second, successful answer stands ready: a
    // repeat would turn the expected failure into a success and raise the request count to 2.
    void droppedUploadIsNotSentAgain()
    {
        QFETCH(bool, form);
        writeFile(path(QStringLiteral("a.bin")), pattern(200000));
        StandInAnswer dropped;
        dropped.fault = StandInAnswer::Fault::CutBeforeAnswer;
        _service->answerSequence("POST", QStringLiteral("/api/up"), {dropped, StandInAnswer::json(200, QJsonObject{})});
        const ApiRequest request = at(ApiRequest::post(QStringLiteral("/up")));
        const ApiError error = form ? failureOf(RequestPath::multipart(request, {MultipartField::file(path("a.bin"))}))
                                    : failureOf(RequestPath::upload(request, path("a.bin")));
        QVERIFY2(error.isConnectionFailure(), qPrintable(error.message()));
        QCOMPARE(_service->requests().size(), 1);
    }

    void recordingPartIsRepairedFirst()
    {
        writeFile(path(QStringLiteral("talk.m4a")), "RIFF-labelled");
        // Stands in for the repair of a recording by overwriting the first four bytes in place.
        // ReadWrite does not truncate, so "RIFF-labelled" becomes "FIXD-labelled". Finding that
        // text in the request proves that the repair ran before the part's content was read.
        ScriptedVoice::install()->repair = [](const QString &file) {
            QFile f(file);
            if (f.open(QIODevice::ReadWrite)) {
                f.seek(0);
                f.write("FIXD");
            }
        };
        _service->answer("POST", QStringLiteral("/api/rec"), 200, QJsonObject{});
        awaitTask(RequestPath::multipart(at(ApiRequest::post(QStringLiteral("/rec"))),
                                         {MultipartField::recording(path("talk.m4a"))}));
        // Cleared before the checks, because a failing QCOMPARE returns from the test at once and
        // would leave the scripted voice installed for later tests.
        ApiHooks::reset();
        Ports::remove<Voice>();
        const auto parts = _service->requests().first().multipart();
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().content, QByteArray("FIXD-labelled"));
        QCOMPARE(parts.first().fileName, QByteArray("talk.m4a"));
    }

    // With no bytes to send there is no progress to tell, so the callback must not run even once.
    // The length is still announced, as an explicit 0.
    void emptyUploadReportsNothing()
    {
        writeFile(path(QStringLiteral("empty.bin")), QByteArray());
        _service->answer("POST", QStringLiteral("/api/up"), 200, QJsonObject{});
        int reports = 0;
        awaitTask(RequestPath::upload(at(ApiRequest::post(QStringLiteral("/up"))), path("empty.bin"),
                                      [&reports](qint64, qint64) { ++reports; }));
        QCOMPARE(reports, 0);
        QCOMPARE(_service->requests().first().header("content-length"), QByteArray("0"));
    }

    // Unlike a form, this upload sends the file as the bare body: the announced length is exactly
    // the 300000 bytes of the file, with no boundaries or part headers added.
    void streamedUploadSendsTheFile()
    {
        const QByteArray content = pattern(300000);
        writeFile(path(QStringLiteral("rec.wav")), content);
        _service->answer("POST", QStringLiteral("/api/rec"), 200, QJsonObject{{"ok", true}});
        awaitTask(RequestPath::upload(at(ApiRequest::post(QStringLiteral("/rec"))), path(QStringLiteral("rec.wav"))));
        const RecordedRequest request = _service->requests().first();
        QCOMPARE(request.header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(request.header("content-length"), QByteArray::number(content.size()));
        QVERIFY(request.body == content);
    }

    // Three ways a service may treat the request for the rest: honour the range, ignore it and
    // send everything, or answer with a range that starts elsewhere. The finished file must be the
    // same in all three.
    void resumesAfterACut_data()
    {
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<bool>("wrongStart");
        QTest::newRow("service resumes") << false << false;
        QTest::newRow("service sends the whole file again") << true << false;
        QTest::newRow("service resumes at the wrong place") << false << true;
    }

    void resumesAfterACut()
    {
        QFETCH(bool, ignoreRange);
        QFETCH(bool, wrongStart);
        const qint64 cutAt = 3 * 1024 * 1024;
        const QByteArray content = pattern(10 * 1024 * 1024);
        // Answers go by the request's range, not by their order: Qt's HTTP
        // layer may send the cut request once more by itself.
        bool cutSent = false;
        bool wrongSent = false;
        // The lambda captures locals by reference, which holds because awaitTask returns only
        // after the download has ended.
        _service->handle("GET", QStringLiteral("/api/files/big"), [&](const RecordedRequest &request) {
            // std::exchange returns the old flag and sets it, so only the first request without a
            // range is cut. The range test stands first, so a resume request leaves the flag
            // alone.
            if (!request.hasHeader("range") && !std::exchange(cutSent, true)) {
                StandInAnswer cut = StandInAnswer::bytes(200, content);
                cut.fault = StandInAnswer::Fault::CutAfterBytes;
                cut.cutAfter = cutAt;
                return cut;
            }
            // Announces and sends the content from byte 1000, although the resume asked for a
            // later position. Appending it would corrupt the file, so the download has to notice
            // the mismatch and ask for the whole file again. That later request has no range and
            // falls through to the ordinary answer.
            if (wrongStart && request.hasHeader("range") && !std::exchange(wrongSent, true)) {
                StandInAnswer partial = StandInAnswer::bytes(206, content.mid(1000));
                partial.headers.append({"Content-Range",
                                        "bytes 1000-" + QByteArray::number(content.size() - 1) + "/"
                                            + QByteArray::number(content.size())});
                return partial;
            }
            return StandInAnswer::file(request, content, ignoreRange);
        });
        const QString target = path(QStringLiteral("big.bin"));
        writeFile(target, "old content");
        qint64 lastDone = 0;
        qint64 lastTotal = 0;
        awaitTask(RequestPath::resumableDownload(at(ApiRequest::get(QStringLiteral("/files/big"))), target,
                                                 [&](qint64 done, qint64 total) {
                                                     lastDone = done;
                                                     lastTotal = total;
                                                 }),
                  60000);
        QVERIFY(readAll(target) == content);
        QVERIFY(!QFile::exists(target + ".part"));
        // Progress counts the whole file across attempts. A count that began again with the resume
        // would end at the size of the rest.
        QCOMPARE(lastDone, qint64(content.size()));
        QCOMPARE(lastTotal, qint64(content.size()));
        // The ranges asked; one repeat of the first request by Qt may be among
        // them. A resume starts where the part file ends: at the cut, or
        // before it when Qt dropped what it had not read off the socket yet.
        QList<QByteArray> ranges;
        const QByteArray resume = "bytes=N-";
        for (const RecordedRequest &r : _service->requests()) {
            QByteArray range = r.hasHeader("range") ? r.header("range") : QByteArray("-");
            // Replaces an acceptable start by one fixed text, so that the list can be compared
            // exactly. For "bytes=3145728-", 14 characters long, mid(6, 7) gives 3145728, which
            // equals cutAt and passes. A start of 0 or beyond the cut keeps its own text and fails
            // the comparison below.
            if (range.startsWith("bytes=") && range.endsWith('-')) {
                bool number = false;
                const qint64 from = range.mid(6, range.size() - 7).toLongLong(&number);
                if (number && from > 0 && from <= cutAt)
                    range = resume;
            }
            ranges << range;
        }
        // A wrong start costs one more request than the other cases, namely the fresh one without
        // a range.
        const QList<QByteArray> expected
            = wrongStart ? QList<QByteArray>{"-", resume, "-"} : QList<QByteArray>{"-", resume};
        // Drops at most one surplus request without a range, and never the first: {"-", "-",
        // resume} becomes {"-", resume}. The size condition protects the final "-" that the
        // wrong-start case requires.
        if (ranges.size() == expected.size() + 1 && ranges.indexOf("-", 1) > 0)
            ranges.removeAt(ranges.indexOf("-", 1));
        QCOMPARE(ranges, expected);
    }

    // A row gives the expected status, the number of attempts and the start of the message. Status
    // 0 marks a broken connection as opposed to an HTTP error. A 404 ends a resumable download at
    // once, while a 503 or a cut is tried five times. Those rows list a single answer, so they
    // count on answerSequence repeating its last one.
    void failedDownloadKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("resumable");
        QTest::addColumn<QList<StandInAnswer>>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("message");
        // Announces 500000 bytes and closes after 200000.
        StandInAnswer shortBody = StandInAnswer::bytes(200, pattern(500000));
        shortBody.fault = StandInAnswer::Fault::CutAfterBytes;
        shortBody.cutAfter = 200000;
        const StandInAnswer forbidden = StandInAnswer::json(403, QJsonObject{{"detail", "нельзя"}});
        const StandInAnswer unavailable = StandInAnswer::json(503, QJsonObject{{"detail", "later"}});
        QTest::newRow("403 with a JSON body") << false << QList<StandInAnswer>{forbidden} << 403 << 1 << "HTTP 403";
        QTest::newRow("body shorter than announced") << false << QList<StandInAnswer>{shortBody} << 0 << 1 << "";
        QTest::newRow("resumable 404 fails at once")
            << true << QList<StandInAnswer>{StandInAnswer::json(404, QJsonObject{})} << 404 << 1 << "HTTP 404";
        QTest::newRow("resumable 503 five times")
            << true << QList<StandInAnswer>{unavailable} << 503 << 5 << "HTTP 503";
        QTest::newRow("resumable always cut")
            << true << QList<StandInAnswer>{shortBody} << 0 << 5 << "связь оборвалась: получено";
    }

    void failedDownloadKeepsTheOldFile()
    {
        QFETCH(bool, resumable);
        QFETCH(QList<StandInAnswer>, answers);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(QString, message);
        _service->answerSequence("GET", QStringLiteral("/api/files/doc"), answers);
        const QString target = path(QStringLiteral("doc.pdf"));
        writeFile(target, "the old file");
        const ApiRequest request = at(ApiRequest::get(QStringLiteral("/files/doc")));
        const ApiError error = resumable ? failureOf(RequestPath::resumableDownload(request, target))
                                         : failureOf(RequestPath::download(request, target));
        QCOMPARE(error.status(), status);
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
        // A failure must leave the earlier file untouched and no part file beside it, which means
        // that the target may be replaced only after a complete download.
        QCOMPARE(readAll(target), QByteArray("the old file"));
        QVERIFY(!QFile::exists(target + ".part"));
        if (answers.first().fault == StandInAnswer::Fault::CutAfterBytes) {
            // Qt's HTTP layer itself may send a request once more when the
            // connection ends before it has read the answer's head.
            const qsizetype sent = _service->requests().size();
            // Allows one repeat by Qt for each attempt: 1 to 2 requests for the plain download, 5
            // to 10 for the resumable one.
            QVERIFY2(sent >= requests && sent <= 2 * requests, qPrintable(QString::number(sent)));
        } else {
            QCOMPARE(_service->requests().size(), requests);
        }
    }

    // A body short of its announced length is a closed connection even when
    // the reply itself reports none; a decoded body has no length to meet.
    void shortBodyIsAClosedConnection_data()
    {
        using Head = QList<QPair<QByteArray, QByteArray>>;
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<Head>("head");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<bool>("sinkStops");
        QTest::addColumn<bool>("closed");
        const int get = QNetworkAccessManager::GetOperation;
        const Head length{{"Content-Length", "100000"}};
        // The announced length binds only when a body of that length is due. HEAD, 204 and 304 may
        // state a length without sending a body, and under gzip the length counts encoded bytes
        // while the sink gets decoded ones. Identity means no encoding, so 1000 of 100000 bytes is
        // again a closed connection. A sink that stops by itself is no connection error.
        QTest::newRow("short") << get << 200 << length << 1000 << false << true;
        QTest::newRow("nothing of it") << get << 200 << length << 0 << false << true;
        QTest::newRow("whole") << get << 200 << length << 100000 << false << false;
        QTest::newRow("no length") << get << 200 << Head{} << 1000 << false << false;
        QTest::newRow("gzip") << get << 200 << Head{{"Content-Length", "100000"}, {"Content-Encoding", "gzip"}} << 1000
                              << false << false;
        QTest::newRow("identity") << get << 200 << Head{{"Content-Length", "100000"}, {"Content-Encoding", "identity"}}
                                  << 1000 << false << true;
        QTest::newRow("head") << int(QNetworkAccessManager::HeadOperation) << 200 << length << 0 << false << false;
        QTest::newRow("204") << get << 204 << length << 0 << false << false;
        QTest::newRow("304") << get << 304 << length << 0 << false << false;
        QTest::newRow("sink stopped") << get << 200 << length << 1000 << true << false;
    }

    void shortBodyIsAClosedConnection()
    {
        using Head = QList<QPair<QByteArray, QByteArray>>;
        QFETCH(int, operation);
        QFETCH(int, status);
        QFETCH(Head, head);
        QFETCH(int, bodySize);
        QFETCH(bool, sinkStops);
        QFETCH(bool, closed);
        // The test keeps ownership and passes on a plain pointer. Nothing may run the event loop
        // between this line and the call to run(), since the reply finishes on the loop's next
        // turn.
        const auto owner = std::make_unique<EndedReply>(QNetworkAccessManager::Operation(operation), status, head,
                                                        QByteArray(bodySize, 'x'));
        QNetworkReply *reply = owner.get();
        QByteArray got;
        auto sink = [&](const QByteArray &piece) {
            got += piece;
            return !sinkStops;
        };
        const ApiTransport::Outcome outcome = awaitTask(ApiTransport::run(reply, sink, 0ms, 0ms));
        // The sink gets all delivered bytes even when the outcome is a failure. It appends before
        // it returns false, so the "sink stopped" row also counts 1000.
        QCOMPARE(got.size(), bodySize);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.error, closed ? QNetworkReply::RemoteHostClosedError : QNetworkReply::NoError);
        QCOMPARE(outcome.finishedWithoutError, !closed);
    }

    // Between the five attempts the download waits 1, 2, 4 and 8 s, and not a
    // moment less; then the last failure is raised and no timer is left.
    void resumeWaitsDoubleEachTime()
    {
        // Sets the real unit again in place of the 20 ms from init(). The manual clock makes the
        // waits cost no real time.
        RequestPath::setResumeBackoffUnit(1s);
        ManualClock clock;
        const StandInAnswer unavailable = StandInAnswer::json(503, QJsonObject{{"detail", "later"}});
        _service->answer("GET", QStringLiteral("/api/files/doc"), unavailable);
        const QString target = path(QStringLiteral("doc.pdf"));
        // Started without being awaited, because the test itself has to move the clock while the
        // download is suspended.
        auto download
            = startTask(RequestPath::resumableDownload(at(ApiRequest::get(QStringLiteral("/files/doc"))), target));
        int attempts = 1;
        // Each round begins with one failed attempt and one armed timer. nextDue() counts from the
        // clock's present time: in the second round it is 2 s although 1 s has already passed. The
        // step to 1 ms before the end must bring no request, and the last millisecond must bring
        // exactly one. Four rounds thus lead from 1 request to 5.
        for (const auto wait : {1s, 2s, 4s, 8s}) {
            QVERIFY(spinUntil([&] { return clock.armedCount() == 1; }));
            QCOMPARE(clock.nextDue(), std::chrono::milliseconds(wait));
            QCOMPARE(_service->requests().size(), attempts);
            clock.advance(wait - 1ms);
            QCOMPARE(_service->requests().size(), attempts);
            clock.advance(1ms);
            QVERIFY(spinUntil([&] { return _service->requests().size() == attempts + 1; }));
            ++attempts;
        }
        QVERIFY(spinUntil([&] { return download->done; }));
        const ApiError error = apiFailureIn(download);
        QCOMPARE(error.status(), 503);
        QCOMPARE(_service->requests().size(), 5);
        QCOMPARE(clock.armedCount(), 0);
        QVERIFY(!QFile::exists(target + ".part"));
    }

    // A sign-out between two attempts ends the download: the rest is not
    // asked for another account's or nobody's token.
    void resumeEndsWithTheSignIn()
    {
        RequestPath::setResumeBackoffUnit(1s);
        ManualClock clock;
        const QString base = _service->url().toString();
        // The request below names no base address, so both the address and the token come from
        // this override. That lets the test change the sign-in while the download is waiting.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{base, QStringLiteral("tok-1"), QStringLiteral("dev")});
        StandInAnswer cut = StandInAnswer::bytes(200, pattern(300000));
        cut.fault = StandInAnswer::Fault::CutAfterBytes;
        cut.cutAfter = 100000;
        _service->answerSequence("GET", QStringLiteral("/api/files/doc"), {cut, StandInAnswer::bytes(200, "rest")});
        const QString target = path(QStringLiteral("doc.bin"));
        auto download
            = startTask(RequestPath::resumableDownload(ApiRequest::get(QStringLiteral("/files/doc")), target));
        // The armed timer shows that the first attempt has failed and the download is between
        // attempts. Changing the endpoint earlier could affect the first request itself.
        QVERIFY(spinUntil([&] { return clock.armedCount() == 1; }));
        // Same address but no token, which is how a sign-out looks to the download when its wait
        // ends.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{base, QString(), QStringLiteral("dev")});
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return download->done; }));
        QVERIFY(apiFailureIn(download).isConnectionFailure());
        // Nothing resumed: no request for the rest, none without the token.
        // (The network layer may send the first one again by itself when
        // the cut reaches it before the answer's head.)
        QVERIFY(!_service->requests().isEmpty());
        for (const RecordedRequest &sent : _service->requests()) {
            QCOMPARE(sent.header("authorization"), QByteArray("Bearer tok-1"));
            QVERIFY2(!sent.hasHeader("range"), sent.header("range").constData());
        }
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + ".part"));
    }

    // A part file that became a link between two attempts is not written
    // through, even to a file of just the size the resume expects: the file
    // it points at stays as it was.
    void resumeFollowsNoLink()
    {
        RequestPath::setResumeBackoffUnit(1s);
        ManualClock clock;
        const QByteArray content = pattern(300000);
        int served = 0;
        _service->handle("GET", QStringLiteral("/api/files/doc"), [&](const RecordedRequest &request) {
            if (served++ == 0) {
                StandInAnswer cut = StandInAnswer::bytes(200, content);
                cut.fault = StandInAnswer::Fault::CutAfterBytes;
                cut.cutAfter = 100000;
                return cut;
            }
            return StandInAnswer::file(request, content);
        });
        const QString target = path(QStringLiteral("doc.bin"));
        const QString victim = path(QStringLiteral("victim.txt"));
        // Exactly as long as the cut answer, 100000 bytes. A check of the part file's size alone
        // would accept the linked file and append the rest to it.
        const QByteArray kept(100000, 'k');
        writeFile(victim, kept);
        auto download
            = startTask(RequestPath::resumableDownload(at(ApiRequest::get(QStringLiteral("/files/doc"))), target));
        // The swap has to happen during the first wait, after the part file has been written and
        // before the next attempt opens it.
        QVERIFY(spinUntil([&] { return clock.armedCount() == 1 && QFile::exists(target + ".part"); }));
        QVERIFY(QFile::remove(target + ".part"));
        QVERIFY(QFile::link(victim, target + ".part"));
        // The condition also drives the clock: it jumps to each timer as it is armed until the
        // download ends. Whether it ends in success or failure is left open; only the files are
        // checked afterwards.
        QVERIFY(spinUntil(
            [&] {
                if (clock.armedCount() > 0)
                    clock.advance(clock.nextDue());
                return download->done;
            },
            30000));
        QVERIFY(readAll(victim) == kept);
        QVERIFY(!QFileInfo(target).isSymLink());
        QVERIFY(!QFileInfo::exists(target + ".part") || !QFileInfo(target + ".part").isSymLink());
    }

    // Without an announced length, the end of the connection is the only sign that the body is
    // complete. It must count as success and not as a cut, so exactly one request is made and the
    // file holds all 75003 bytes.
    void downloadWithoutLengthCompletesAtTheEnd()
    {
        StandInAnswer answer;
        answer.contentType = "application/octet-stream";
        answer.noLength = true;
        answer.pieces = {pattern(70000), pattern(5000), QByteArray("end")};
        answer.pieceDelayMs = 10;
        _service->answer("GET", QStringLiteral("/api/stream"), answer);
        const QString target = path(QStringLiteral("s.bin"));
        awaitTask(RequestPath::resumableDownload(at(ApiRequest::get(QStringLiteral("/stream"))), target));
        QCOMPARE(readAll(target), pattern(70000) + pattern(5000) + QByteArray("end"));
        QCOMPARE(_service->requests().size(), 1);
    }

    void textStreamDeliversPieces()
    {
        StandInAnswer answer;
        answer.contentType = "text/plain; charset=utf-8";
        answer.noLength = true;
        const QByteArray text = QStringLiteral("Привет, мир").toUtf8();
        // Split inside a two-byte letter: the decoder must keep it whole.
        answer.pieces = {text.left(3), text.mid(3)};
        answer.pieceDelayMs = 30;
        _service->answer("GET", QStringLiteral("/api/log"), answer);
        QString received;
        awaitTask(RequestPath::textStream(at(ApiRequest::get(QStringLiteral("/log"))),
                                          [&received](const QString &piece) { received += piece; }));
        QCOMPARE(received, QStringLiteral("Привет, мир"));
        // A failed stream raises an error instead of passing the error body on as text. The
        // message is made from the status, and the body's detail "x" does not appear in it.
        _service->answer("GET", QStringLiteral("/api/log"), 500, QJsonObject{{"detail", "x"}});
        const ApiError error = failureOf(RequestPath::textStream(at(ApiRequest::get(QStringLiteral("/log"))), {}));
        QCOMPARE(error.status(), 500);
        QCOMPARE(error.message(), QStringLiteral("HTTP 500"));
    }
};

// Provides a main() with a QCoreApplication, so the tests have an event loop but need no display.
// The moc output is included after it because the Q_OBJECT class is defined in this source file
// rather than in a header.
QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
