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
// - the memory the messages took, per 1,000.
// Floor: the same answers fetched with QNetworkAccessManager, parsed with
// QJsonDocument into a QStringListModel under a plain QListView (its rows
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
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringListModel>

#include <cstdio>

namespace {

constexpr int kMessages = 20000;
constexpr int kUpdates = 30;
constexpr int kStep = 300;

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
};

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
        const auto fetch = [&] {
            return bench::getJson(net,
                                  service.url().toString() + QStringLiteral("/api/projects/p1/chat?channel=general"))
                .value("items")
                .toArray();
        };
        const auto line = [](const QJsonValue &v) {
            const QJsonObject o = v.toObject();
            return o.value("author").toString() + QStringLiteral(": ") + o.value("body").toString();
        };
        {
            const QJsonArray items = fetch();
            QStringList lines;
            lines.reserve(items.size());
            for (const QJsonValue &v : items)
                lines << line(v);
            model->setStringList(lines);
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
            const QJsonArray items = fetch();
            model->setData(model->index(row), line(items.at(row)));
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
    bench::report({"team chat 20k: memory per 1,000 messages", screen.perThousand, plain.perThousand, "MB", 0});
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
