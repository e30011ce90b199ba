// The team chat with 20,000 messages in its channel, read from the loopback
// stand-in (ten times the demo's data), in a window of 1000x700:
// - the first screen: from the stand-in's answer until the list is laid
//   out and drawn (target 100 ms);
// - an update of one message: the channel read again with one message's
//   text changed; the GUI thread's longest stall while it is read and drawn
//   (99th percentile of 30, target 16 ms), and the time from the answer
//   until it is drawn printed beside;
// - scrolling end to end, 300 px a frame, each frame laid out and drawn
//   (99th percentile, target 16 ms);
// - the memory the messages took, per 1,000;
// - a press of «Отправить»: the window's longest stall from the press until
//   the post reaches the stand-in (99th percentile of 20, target 16 ms),
//   beside the same post sent by a plain QNetworkAccessManager request.
// Floor: the same answers fetched with QNetworkAccessManager, parsed with
// QJsonDocument on a worker (as the program reads a channel off the window's
// thread) into a QStringListModel under a plain QListView (its rows
// "author: text"; an update sets the one changed row), the same steps.
#include "bench_loopback.h"
#include "bench_probe.h"
#include "bench_report.h"
#include "bench_scroll.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/chat/chat_screen.h"
#include "ui/common/long_list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringListModel>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace {

constexpr int kMessages = 20000;
constexpr int kUpdates = 30;
constexpr int kStep = 300;
constexpr int kSends = 20;

QJsonObject message(int i, int version = 0)
{
    static const QStringList texts{
        QStringLiteral("Выкатил сборку на предпросмотр, посмотрите форму входа"),
        QStringLiteral("Вечером созвон по срокам: успеваем к пятнице, если дизайн формы оплаты готов до среды, а "
                       "тексты ошибок согласуем завтра утром с заказчиком"),
        QStringLiteral("Ок"),
        QStringLiteral("Ссылка на макет: https://example.com/design/checkout, комментарии оставил прямо там"),
    };
    QString body = texts.at(i % texts.size()) + QStringLiteral(" (%1)").arg(i);
    if (version > 0)
        body += QStringLiteral(" — правка %1").arg(version);
    return QJsonObject{
        {"id", QStringLiteral("m-%1").arg(i)},
        {"author_id", i % 3 == 0 ? "u1" : "u2"},
        {"author", i % 3 == 0 ? "Я Сам" : "Анна Петрова"},
        {"body", body},
        {"created_at", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(i * 60).toString(Qt::ISODate)}};
}

struct Figures
{
    double first = 0;
    double update = 0;
    double stall = 0; // the GUI thread's longest stall in an update
    double own = 0;
    double scroll = 0;
    double perThousand = 0;
    int frames = 0;
    double send = 0; // the longest stall between a press and its post arriving
};

// The GUI thread's longest stretch without a turn of its event loop, from
// start() (where the press or the post is made, on this thread) until
// stop() (the stand-in, on this thread too, has the post): a 1 ms timer's
// lateness, and the time until its first turn and from its last.
class SendProbe : public QObject
{
public:
    void start()
    {
        _max = 0;
        _wall.start();
        _last = 0;
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { mark(); });
        _timer.start();
    }
    // After the synchronous part of the press: the loop had no turn yet.
    void mark()
    {
        const qint64 now = _wall.nsecsElapsed();
        _max = std::max(_max, double(now - _last) / 1e6);
        _last = now;
    }
    double stop()
    {
        mark();
        _timer.stop();
        _timer.disconnect();
        return std::max(0.0, _max - 1.0);
    }

private:
    QTimer _timer;
    QElapsedTimer _wall;
    qint64 _last = 0;
    double _max = 0;
};

// Runs the event loop until it turns freely (30 turns of a 1 ms timer in
// a row, none over 2 ms late), so work left over from earlier steps is not
// counted in the next one; at most 5 s.
void settleLoop()
{
    QElapsedTimer wall;
    wall.start();
    qint64 last = 0;
    int calm = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = wall.nsecsElapsed();
        calm = now - last > 3'000'000 ? 0 : calm + 1;
        last = now;
    });
    tick.start();
    spinUntil([&] { return calm >= 30; }, 5000);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings(QVariantMap{{"user_id", "u1"}});

    QJsonArray messages;
    for (int i = 0; i < kMessages; ++i)
        messages.append(message(i));
    StandInService service;
    if (!service.start())
        return 1;
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    service.answer("GET", "/api/projects/p1/members", 200,
                   QJsonObject{{"items",
                                QJsonArray{QJsonObject{{"id", "u1"}, {"full_name", "Я Сам"}},
                                           QJsonObject{{"id", "u2"}, {"full_name", "Анна Петрова"}}}}});
    service.answer("GET", "/api/projects/p1/chat/channels", 200, QJsonObject{{"items", QJsonArray{}}});
    service.answer("GET", "/api/projects/p1/chat/commands", 200, QJsonObject{{"items", QJsonArray{}}});
    QElapsedTimer clock;
    clock.start();
    qint64 answeredAt = 0;
    // The answer's bytes are made when the messages change, outside what
    // is measured: the stand-in runs on this thread.
    QByteArray body = QJsonDocument(QJsonObject{{"items", messages}}).toJson(QJsonDocument::Compact);
    service.handle("GET", "/api/projects/p1/chat", [&](const RecordedRequest &) {
        const StandInAnswer answer = StandInAnswer::bytes(200, body, "application/json");
        answeredAt = clock.nsecsElapsed();
        return answer;
    });
    const auto since = [&] { return double(clock.nsecsElapsed() - answeredAt) / 1e6; };
    SendProbe sendProbe;
    std::vector<double> sendStalls;
    service.handle("POST", "/api/projects/p1/chat", [&](const RecordedRequest &) {
        sendStalls.push_back(sendProbe.stop());
        return StandInAnswer::json(200, QJsonObject{{"id", "m-new"}});
    });
    const auto sendFigure = [&] {
        const double figure = bench::percentile(sendStalls, 99);
        sendStalls.clear();
        return figure;
    };
    // The message updates change, in turn, rows at the end (in view).
    const auto change = [&](int k) {
        const int row = kMessages - 1 - k % 5;
        messages[row] = message(row, k + 1);
        body = QJsonDocument(QJsonObject{{"items", messages}}).toJson(QJsonDocument::Compact);
        return row;
    };

    Figures screen;
    {
        const double base = bench::memoryMb();
        Project project;
        project.id = "p1";
        auto *chat = new ChatScreen(project);
        chat->resize(1000, 700);
        chat->show();
        if (!spinUntil([&] { return chat->messages().size() == kMessages; }, 60000))
            return 1;
        QApplication::processEvents();
        chat->messageList()->viewport()->repaint();
        screen.first = since();
        screen.perThousand = (bench::memoryMb() - base) / (kMessages / 1000.0);

        std::vector<double> updates;
        std::vector<double> stalls;
        for (int k = 0; k < kUpdates; ++k) {
            const int row = change(k);
            const QString expected = messages[row].toObject().value("body").toString();
            bench::LoopProbe probe;
            probe.start();
            chat->projectCall("load", {});
            if (!spinUntil([&] { return chat->model()->message(row).body == expected; }, 20000))
                return 1;
            chat->messageList()->viewport()->repaint();
            updates.push_back(since());
            QApplication::processEvents();
            probe.stop();
            stalls.push_back(probe.stallMax());
        }
        screen.update = bench::percentile(updates, 99);
        screen.stall = bench::percentile(stalls, 99);
        // Of that, the screen's own part: the read's messages given to its
        // model and drawn (the rest is the transfer and the service's read).
        std::vector<double> own;
        for (int k = 0; k < kUpdates; ++k) {
            change(k + 2 * kUpdates);
            QList<QJsonObject> items;
            for (const QJsonValue &v : std::as_const(messages))
                items << v.toObject();
            const QList<ChatMessage> list = ChatMessage::listFromJson(items);
            QElapsedTimer o;
            o.start();
            chat->model()->setMessages(list);
            QApplication::processEvents();
            chat->messageList()->viewport()->repaint();
            own.push_back(double(o.nsecsElapsed()) / 1e6);
        }
        screen.own = bench::percentile(own, 99);
        const std::vector<double> frames = bench::scrollFrames(chat->messageList(), kStep);
        screen.scroll = bench::percentile(frames, 99);
        screen.frames = int(frames.size());

        auto *input = chat->findChild<QPlainTextEdit *>(QStringLiteral("chat.input"));
        auto *press = chat->findChild<QPushButton *>(QStringLiteral("chat.send"));
        if (!input || !press)
            return 1;
        for (int k = 0; k < kSends; ++k) {
            input->setPlainText(QStringLiteral("Сообщение %1").arg(k));
            // The previous send's reload drawn to its end first.
            settleLoop();
            const size_t before = sendStalls.size();
            sendProbe.start();
            press->click();
            sendProbe.mark();
            if (!spinUntil([&] { return sendStalls.size() > before && !chat->sending(); }, 20000))
                return 1;
        }
        screen.send = sendFigure();
        delete chat;
    }

    Figures plain;
    {
        const double base = bench::memoryMb();
        QNetworkAccessManager net;
        QListView view;
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        auto *model = new QStringListModel(&view);
        view.setModel(model);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        // The answer's rows, read on a worker: the GUI thread waits in its
        // event loop meanwhile.
        const auto fetch = [&] {
            QNetworkRequest request{
                QUrl(service.url().toString() + QStringLiteral("/api/projects/p1/chat?channel=general"))};
            request.setRawHeader("Authorization", "Bearer token-1");
            QNetworkReply *reply = net.get(request);
            spinUntil([reply] { return reply->isFinished(); }, 20000);
            QFuture<QStringList> reading = QtConcurrent::run([bytes = reply->readAll()] {
                const QJsonArray items = QJsonDocument::fromJson(bytes).object().value("items").toArray();
                QStringList lines;
                lines.reserve(items.size());
                for (const QJsonValue &v : items) {
                    const QJsonObject o = v.toObject();
                    lines << o.value("author").toString() + QStringLiteral(": ") + o.value("body").toString();
                }
                return lines;
            });
            reply->deleteLater();
            spinUntil([&reading] { return reading.isFinished(); }, 20000);
            return reading.result();
        };
        {
            model->setStringList(fetch());
            QApplication::processEvents();
            view.viewport()->repaint();
            plain.first = since();
        }
        plain.perThousand = (bench::memoryMb() - base) / (kMessages / 1000.0);
        std::vector<double> updates;
        std::vector<double> stalls;
        for (int k = 0; k < kUpdates; ++k) {
            const int row = change(k + kUpdates);
            bench::LoopProbe probe;
            probe.start();
            const QStringList lines = fetch();
            model->setData(model->index(row), lines.at(row));
            QApplication::processEvents();
            view.viewport()->repaint();
            updates.push_back(since());
            QApplication::processEvents();
            probe.stop();
            stalls.push_back(probe.stallMax());
        }
        plain.update = bench::percentile(updates, 99);
        plain.stall = bench::percentile(stalls, 99);
        const std::vector<double> frames = bench::scrollFrames(&view, kStep);
        plain.scroll = bench::percentile(frames, 99);
        plain.frames = int(frames.size());

        for (int k = 0; k < kSends; ++k) {
            QNetworkRequest request{QUrl(service.url().toString() + QStringLiteral("/api/projects/p1/chat"))};
            request.setRawHeader("Authorization", "Bearer token-1");
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            settleLoop();
            const size_t before = sendStalls.size();
            sendProbe.start();
            QNetworkReply *reply = net.post(
                request,
                QJsonDocument(QJsonObject{{"channel", "general"}, {"body", QStringLiteral("Сообщение %1").arg(k)}})
                    .toJson(QJsonDocument::Compact));
            sendProbe.mark();
            if (!spinUntil([&] { return sendStalls.size() > before && reply->isFinished(); }, 20000))
                return 1;
            reply->deleteLater();
        }
        plain.send = sendFigure();
    }

    std::printf("%d messages (%.1f MB of answer); an update's p99 from the answer until drawn %.1f ms (the plain "
                "list: %.1f), of it the screen's model and drawing %.1f ms; scrolled in %d frames of %d px (the plain "
                "list: %d)\n",
                kMessages,
                double(QJsonDocument(QJsonObject{{"items", messages}}).toJson(QJsonDocument::Compact).size())
                    / 1048576.0,
                screen.update, plain.update, screen.own, screen.frames, kStep, plain.frames);
    std::fflush(stdout);
    bool met = bench::report({"team chat 20k: first screen after the answer", screen.first, plain.first, "ms", 100});
    met = bench::report({"team chat 20k: one message updated, GUI stall p99", screen.stall, plain.stall, "ms", 16})
        && met;
    met = bench::report({"team chat 20k: scroll frames p99", screen.scroll, plain.scroll, "ms", 16}) && met;
    met = bench::report(
              {"team chat 20k: «Отправить», GUI stall until the post leaves, p99", screen.send, plain.send, "ms", 16})
        && met;
    bench::report({"team chat 20k: memory per 1,000 messages", screen.perThousand, plain.perThousand, "MB", 0});
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
