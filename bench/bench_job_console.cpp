// The job console under a flood: the loopback stand-in streams a run's log of
// 10 MB in 4 KB pieces (letters split across pieces) into an open console
// (offscreen), beside a plain QNetworkAccessManager read of the same stream
// decoded as UTF-8 into a plain QPlainTextEdit, appended once a frame (16 ms),
// in the same run. Prints the event loop's stalls (a 5 ms
// timer's lateness) while the console fills, and both totals.
// Targets: stalls at most 50 ms at the 99th percentile, the total at most
// 1.5 x the plain read.
#include "bench_report.h"
#include "services/api/request_path.h"
#include "services/hosting/job_console_state.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/hosting/job_console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 logSize = 10LL * 1024 * 1024;
constexpr int pieceSize = 4096;

QList<QByteArray> logPieces()
{
    const QByteArray line
        = QStringLiteral("миграция 0042: перенос заказов, строка журнала задачи abcdef 0123456789\n").toUtf8();
    QByteArray all;
    all.reserve(logSize + line.size());
    while (all.size() < logSize)
        all += line;
    all.truncate(logSize);
    QList<QByteArray> pieces;
    for (qint64 at = 0; at < all.size(); at += pieceSize)
        pieces << all.mid(at, pieceSize);
    return pieces;
}

// The floor: the same stream read, decoded and appended to a plain text
// view as it arrives, once a frame (16 ms).
double plainRead(const QUrl &url, qint64 *characters)
{
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.resize(800, 480);
    view.show();
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer bench");
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(request);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text;
    qsizetype shown = 0;
    bool flushQueued = false;
    // What arrived during a frame is appended at once.
    auto flush = [&] {
        flushQueued = false;
        QTextCursor end(view.document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(shown));
        shown = text.size();
    };
    auto append = [&] {
        text += decoder.decode(reply->readAll());
        if (!flushQueued) {
            flushQueued = true;
            QTimer::singleShot(16, Qt::PreciseTimer, &view, flush);
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, append);
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        append();
        done = true;
    });
    spinUntil([&] { return done && !flushQueued; }, 600000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    reply->deleteLater();
    *characters = text.size();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    StandInService service;
    if (!service.start()) {
        std::fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), QStringLiteral("bench"), {}});
    StandInAnswer stream;
    stream.contentType = "text/plain; charset=utf-8";
    stream.noLength = true;
    stream.pieces = logPieces();
    stream.pieceDelayMs = 0;
    const QString route = QStringLiteral("/api/projects/p1/jobs/runs/r1/logs");
    service.answer("GET", route, stream);

    qint64 plainCharacters = 0;
    plainRead(QUrl(service.url().toString() + route), &plainCharacters); // warm
    double plainMs = 0;
    double consoleMs = 0;
    double p99 = 0;
    double worst = 0;
    qint64 shown = 0;
    for (int round = 0; round < 2; ++round) {
        const double plain = plainRead(QUrl(service.url().toString() + route), &plainCharacters);
        plainMs = round == 0 ? plain : std::min(plainMs, plain);

        std::vector<double> stalls;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stalls.push_back(std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - 5.0));
            sinceTick.restart();
        });
        QElapsedTimer timer;
        timer.start();
        sinceTick.start();
        ticker.start();
        auto *console = new JobConsole(
            QStringLiteral("p1"),
            JobRun::fromJson(QJsonObject{{"id", "r1"}, {"name", "migrate"}, {"env", "dev"}, {"status", "running"}}));
        console->resize(800, 560);
        console->show();
        auto *view = console->findChild<QPlainTextEdit *>(QStringLiteral("job-console.log"));
        // Shown whole: the state has ended and the view holds every character.
        spinUntil(
            [&] {
                return console->state()->done() && view->document()->characterCount() > console->state()->log().size();
            },
            600000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        ticker.stop();
        shown = view->document()->characterCount();
        console->reject();
        delete console;
        std::sort(stalls.begin(), stalls.end());
        const double roundP99 = stalls.empty() ? 0 : stalls[size_t(double(stalls.size() - 1) * 0.99)];
        if (round == 0 || ms < consoleMs) {
            consoleMs = ms;
            p99 = roundP99;
            worst = stalls.empty() ? 0 : stalls.back();
        }
    }
    std::printf("job console: 10 MB in %d-byte pieces shown in %.0f ms (%lld characters in the view); stalls p99 "
                "%.1f ms, worst %.1f ms\n",
                pieceSize, consoleMs, static_cast<long long>(shown), p99, worst);
    std::printf("floor: plain QNetworkAccessManager read, UTF-8 decode, plain QPlainTextEdit: %lld characters in "
                "%.0f ms\n",
                static_cast<long long>(plainCharacters), plainMs);
    const bool total = bench::report({"job console: 10 MB total", consoleMs, plainMs, "ms", 1.5, false, true});
    const bool calm = bench::report({"job console: event-loop stall p99", p99, 0, "ms", 50});
    RequestPath::setEndpointOverride(std::nullopt);
    return total && calm ? 0 : 1;
}
