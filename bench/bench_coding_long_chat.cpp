// A long coding chat (200,000 messages, its file read by the coding
// service) open in the coding screen while an agent writes 10 lines a
// second for 20 s: tool calls that add a row, streamed lines that grow the
// last message and answers that replace it, and a turn's end that writes
// the chat file. Printed: the event loop's stalls (99th percentile), the
// GUI thread's share of a processor, and the memory the run took beyond
// the empty window against the text the messages keep (UTF-16).
// Floor: the same file read with QJsonDocument into a QStringListModel
// under a plain QListView (uniform rows, its fastest form: one of rows of
// their own heights lays out all 200,000 again on every line, seconds
// each) that is fed the same lines the same way. Each
// side runs in a process of its own, taking turns, three rounds; medians.
// Targets: stalls <= 16 ms, the GUI thread busy <= 5%, memory <= 2x the text.
#include "bench_probe.h"
#include "bench_report.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/coding/coding_service.h"
#include "support/await.h"
#include "support/test_settings.h"
#include "ui/coding/coding_screen.h"
#include "ui/coding/conversation_view.h"

#include "../tests/services/coding/coding_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kMessages = 200000;
constexpr int kSeconds = 20;
constexpr int kRounds = 3;

// About a kilobyte of the file a message, as in a long real chat: tasks,
// tool calls with their input, answers in Markdown and status lines.
QString messageText(int i)
{
    switch (i % 8) {
    case 0:
        return QStringLiteral("Задача %1: поправь проверку ввода в форме регистрации, добавь тест на пустой адрес "
                              "и на адрес без домена, проверь сообщения об ошибках на русском и английском, "
                              "убедись, что форма не отправляется дважды при двойном нажатии; запусти npm test "
                              "и пришли итог с перечнем изменённых файлов.")
            .arg(i);
    case 1:
    case 5:
        return QStringLiteral("{\"command\":\"npm test -- --run src/forms/register-%1.test.ts --reporter=verbose\","
                              "\"description\":\"Запуск тестов формы регистрации и проверка сообщений об ошибках "
                              "ввода\"}")
            .arg(i);
    case 2:
        return QStringLiteral("{\"file_path\":\"/home/user/project/src/forms/register-%1.ts\",\"old_string\":\"if "
                              "(!email) {\\n  return errors.required;\\n}\",\"new_string\":\"if (!email || "
                              "!email.includes('@')) {\\n  return errors.email;\\n}\"}")
            .arg(i);
    case 6:
        return QStringLiteral("Проверка %1: тесты прошли (42 из 42), сборка чистая, предупреждений нет.").arg(i);
    default:
        return QStringLiteral("Сделал %1. Что изменилось:\n\n- **Проверка адреса**: пустой адрес и адрес без "
                              "домена теперь отклоняются с понятным текстом «Укажите адрес почты», а адрес с "
                              "пробелами по краям принимается после обрезки.\n- Добавлены тесты "
                              "`register.test.ts`: пустой адрес, адрес без `@`, адрес с пробелами, двойная "
                              "отправка формы.\n- Сообщение об ошибке берётся из словаря, как остальные, и "
                              "переведено на английский.\n- Кнопка «Зарегистрироваться» выключается на время "
                              "запроса, так что второй запрос не уходит.\n\nВсе тесты проходят (42 из 42), "
                              "линтер молчит. Следующим шагом можно проверить форму входа тем же способом: там "
                              "та же проверка адреса и то же сообщение, а тестов на пустой пароль пока нет.")
            .arg(i);
    }
}

// Follows the same cycle of eight as messageText, and the two must change together, or a tool's
// JSON would appear under another role. Eight messages hold one task, three tool calls, one status
// line and three answers.
QString roleOf(int i)
{
    switch (i % 8) {
    case 0:
        return QStringLiteral("user");
    case 1:
    case 2:
    case 5:
        return QStringLiteral("tool");
    case 6:
        return QStringLiteral("status");
    default:
        return QStringLiteral("assistant");
    }
}

void writeChat(const QString &path)
{
    CodingChat chat;
    chat.id = QStringLiteral("100");
    chat.title = QStringLiteral("Длинный чат");
    chat.messages.reserve(kMessages);
    const QDateTime at(QDate(2026, 1, 15), QTime(9, 0));
    for (int i = 0; i < kMessages; ++i) {
        CodingMsg m = CodingMsg::make(roleOf(i), messageText(i),
                                      roleOf(i) == QLatin1String("tool") ? QStringLiteral("Bash") : QString());
        // One second apart, so the times rise with the position in the chat; 200,000 messages span
        // about 55.6 hours.
        m.at = at.addSecs(i);
        chat.messages << m;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(ChatFile::encode(chat));
}

// What an agent writes, line by line: ten lines a cycle.
struct Line
{
    enum Kind { Tool, Delta, Answer, TurnEnd } kind;
    QString text;
};

// Gives the line for step n, counted from 0. Within ten steps, 0 and 9 are tool calls, 1 to 7
// streamed text and 8 the answer that replaces it: 37 is streamed, 38 answers, 39 and 40 are both
// tool calls.
Line lineAt(int n)
{
    // Halfway, at n = 100, the turn ends once. The test comes first because 100 % 10 is 0 and
    // would otherwise give a tool call; the streamed lines from 101 on then follow a finished
    // turn.
    if (n == kSeconds * 10 / 2)
        return {Line::TurnEnd, {}};
    const int k = n % 10;
    if (k == 0 || k == 9)
        return {Line::Tool,
                QStringLiteral("{\"command\":\"npm test -- --run src/%1.test.ts\",\"description\":\"Тесты\"}").arg(n)};
    if (k == 8)
        return {Line::Answer, QStringLiteral("Готово, шаг %1: изменения внесены, тесты проходят.").arg(n)};
    return {Line::Delta, QStringLiteral("Строка %1 ответа: проверяю модуль, читаю файл и правлю тест.\n").arg(n)};
}

class StreamingSession : public ScriptedSession
{
public:
    void push(const AgentEvent &event) { emitEvent(event); }
};

// Feeds one line every 100 ms for the run, measuring the loop meanwhile.
template<typename Feed>
void stream(bench::LoopProbe &probe, Feed feed)
{
    // Advances by one for each timeout delivered, not by the time passed. Qt does not queue up
    // missed timeouts, so a loop stalled for several intervals gets fewer than the 200 lines of a
    // full run.
    int n = 0;
    QTimer lines;
    lines.setTimerType(Qt::PreciseTimer);
    QObject::connect(&lines, &QTimer::timeout, [&] { feed(lineAt(n++)); });
    // The probe starts before the line timer and stops after it, so the handling of the first and
    // the last line falls inside the measurement.
    probe.start();
    lines.start(100);
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < kSeconds * 1000)
        waitForEvents(5);
    lines.stop();
    probe.stop();
}

// The screen's side, run in a child process. It returns 1 when the chat cannot be set up or does
// not appear in time; a finished run leaves through _Exit and never returns to main.
int figure(const QString &source)
{
    QStandardPaths::setTestModeEnabled(true);
    TestResets::resetAll();
    TempSettings settings;
    QTemporaryDir tmp;
    ProjectPaths::setSupportForTests(tmp.path() + QStringLiteral("/support"));
    const Project project = testProject();
    const QString folder = bindFolder(tmp, project.id);
    QDir().mkpath(folder + QStringLiteral("/.nolva/chats"));
    // A hard link puts the large file in place under the chat's name without copying it. Both
    // paths must lie on one file system, which holds as long as both temporary folders are made in
    // the same place; otherwise the call fails and so does this side.
    if (::link(QFile::encodeName(source).constData(),
               QFile::encodeName(folder + QStringLiteral("/.nolva/chats/100.json")).constData())
        != 0)
        return 1;
    QWidget window;
    window.resize(1200, 800);
    window.show();
    waitForEvents(50);
    // Taken with the empty window already shown, so the memory of Qt and of the window is not
    // charged to the chat.
    const double base = bench::memoryMb();

    QElapsedTimer shown;
    shown.start();
    CodingScreenParams params;
    params.project = project;
    auto *screen = new CodingScreen(params, &window);
    screen->resize(window.size());
    screen->show();
    CodingService *svc = CodingService::of(project);
    // Nothing here calls load(): the chat is expected to turn up once the screen exists. The long
    // limit allows for a file of this size, and running out of it fails the side.
    if (!spinUntil([svc] { return svc->chatById(QStringLiteral("100")) != nullptr; }, 120000))
        return 1;
    ChatPtr chat = svc->chatById(QStringLiteral("100"));
    auto switching = svc->switchTo(chat);
    awaitTask(std::move(switching));
    ConversationModel *model = screen->conversation()->model();
    // Switching alone is not taken as the end of loading; the first-screen time runs until the
    // model holds all the messages and the events still pending have been handled.
    if (!spinUntil([&] { return model->messageCount() == kMessages; }, 60000))
        return 1;
    QCoreApplication::processEvents();
    const double firstScreen = double(shown.nsecsElapsed()) / 1e6;
    const double loaded = bench::memoryMb();
    // VmHWM is Linux's high-water mark of resident memory for the process, so it does not fall
    // when memory is released. Reading it here separates the load's peak from that of the whole
    // run, and is a reason for giving each side its own process.
    const double loadPeak = bench::memoryMb("VmHWM");

    auto *session = new StreamingSession;
    svc->attachSession(session, chat);
    bench::LoopProbe probe;
    stream(probe, [&](const Line &line) {
        switch (line.kind) {
        case Line::Tool:
            // The line carries the tool's input as JSON text, which is parsed back into the object
            // the event takes; the floor shows the same text as it is.
            session->push(AgentToolUse{QStringLiteral("Bash"), QJsonDocument::fromJson(line.text.toUtf8()).object()});
            break;
        case Line::Delta:
            session->push(AgentTextDelta{line.text});
            break;
        case Line::Answer:
            session->push(AgentText{line.text});
            break;
        case Line::TurnEnd:
            session->push(AgentTurnDone{});
            break;
        }
    });
    // Counted after the run, so the messages added by the stream are included. A UTF-16 unit takes
    // two bytes: a text of 42 units counts as 84.
    qint64 text = 0;
    for (const CodingMsg &m : chat->messages)
        text += m.text.size() * 2;
    // The parent looks these figures up by name, so the names here, in the floor's line and in
    // main have to agree.
    std::printf("RESULT p99=%.3f max=%.3f busy=%.3f base=%.1f peak=%.1f text=%.1f first=%.1f rows=%d loaded=%.1f "
                "loadpeak=%.1f end=%.1f\n",
                probe.stallP99(), probe.stallMax(), probe.busyPercent(), base, bench::memoryMb("VmHWM"),
                double(text) / 1048576.0, firstScreen, int(model->rowCount()), loaded, loadPeak, bench::memoryMb());
    // _Exit does not flush stdio, so without this a result still in the buffer would be lost and
    // the parent would take the side as failed.
    std::fflush(stdout);
    // The process ends here: what it holds goes with it, but not its files
    // (the chat file the turn's end wrote).
    tmp.remove();
    std::_Exit(0);
}

int floorSide(const QString &source)
{
    QListView view;
    view.setUniformItemSizes(true);
    auto *model = new QStringListModel(&view);
    view.setModel(model);
    view.resize(1200, 800);
    view.show();
    waitForEvents(50);
    const double base = bench::memoryMb();

    QElapsedTimer shown;
    shown.start();
    {
        // The block releases the file's bytes and the parsed list before `loaded` is read. It also
        // drops `texts`, which shares its data with the model's list; kept alive, it would force a
        // copy of the whole list at the first insert.
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value("messages").toArray();
        QStringList texts;
        texts.reserve(list.size());
        for (const QJsonValue &v : list)
            texts << v.toObject().value("text").toString();
        model->setStringList(texts);
    }
    view.scrollToBottom();
    QCoreApplication::processEvents();
    const double firstScreen = double(shown.nsecsElapsed()) / 1e6;
    const double loaded = bench::memoryMb();
    const double loadPeak = bench::memoryMb("VmHWM");

    // As the service does: streamed lines gather and reach the list every 250 ms.
    bool live = false;
    // While `live` is true, the model's last row is the message being streamed, and this holds its
    // full text so far, which may be ahead of what the row shows.
    QString buffer;
    QTimer flush;
    flush.setSingleShot(true);
    flush.setInterval(250);
    // insertRows adds an empty string that setData then fills, so each new line costs the model
    // two changes, followed by a scroll that keeps the end in view.
    const auto append = [&](const QString &text) {
        const int row = model->rowCount();
        model->insertRows(row, 1);
        model->setData(model->index(row), text);
        view.scrollToBottom();
    };
    QObject::connect(&flush, &QTimer::timeout, [&] {
        if (live)
            model->setData(model->index(model->rowCount() - 1), buffer);
    });
    bench::LoopProbe probe;
    stream(probe, [&](const Line &line) {
        // Pending text has to reach its row while that row is still the last. Once a tool call is
        // appended, the last row is another one, and with `live` false the timer would drop the
        // text.
        if (line.kind != Line::Delta && live && flush.isActive()) {
            flush.stop();
            model->setData(model->index(model->rowCount() - 1), buffer);
        }
        switch (line.kind) {
        case Line::Tool:
            live = false;
            append(line.text);
            break;
        case Line::Delta:
            if (!live) {
                // The first streamed line gets its row at once; the ones after it wait for the
                // timer.
                live = true;
                buffer = line.text;
                append(buffer);
            } else {
                buffer += line.text;
                if (!flush.isActive())
                    flush.start();
            }
            break;
        case Line::Answer:
            // The answer takes the place of the streamed row, or just adds a row when nothing was
            // streamed. A full cycle of ten lines thus adds three rows: two tool calls and one
            // answer.
            if (live)
                model->removeRows(model->rowCount() - 1, 1);
            live = false;
            append(line.text);
            break;
        case Line::TurnEnd:
            live = false;
            break;
        }
    });
    qint64 text = 0;
    for (const QString &t : model->stringList())
        text += t.size() * 2;
    std::printf("RESULT p99=%.3f max=%.3f busy=%.3f base=%.1f peak=%.1f text=%.1f first=%.1f rows=%d loaded=%.1f "
                "loadpeak=%.1f end=%.1f\n",
                probe.stallP99(), probe.stallMax(), probe.busyPercent(), base, bench::memoryMb("VmHWM"),
                double(text) / 1048576.0, firstScreen, model->rowCount(), loaded, loadPeak, bench::memoryMb());
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

// Plays two parts. Without arguments it writes the chat, starts itself again for each measurement
// and compares the results; with `--side`, a name and the chat's path it is one such measurement.
int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--side") {
        // Set before QApplication is built, since the platform plugin is chosen then. The parent
        // creates no application object of its own.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const QString source = QString::fromLocal8Bit(argv[3]);
        return QByteArray(argv[2]) == "floor" ? floorSide(source) : figure(source);
    }
    QTemporaryDir tmp;
    const QString source = tmp.path() + QStringLiteral("/chat.json");
    writeChat(source);
    std::printf("%d messages, the chat file %.0f MB; %d s of 10 lines a second, %d rounds\n", kMessages,
                double(QFile(source).size()) / 1048576.0, kSeconds,
                qEnvironmentVariableIsSet("NOLVA_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("NOLVA_BENCH_ROUNDS")
                                                                : kRounds);
    std::fflush(stdout);

    // Index 0 is the screen and index 1 the floor, the same numbers as `side` below.
    std::vector<double> p99[2], busy[2], memory[2], first[2];
    const int rounds = qEnvironmentVariableIsSet("NOLVA_BENCH_ROUNDS")
        ? qEnvironmentVariableIntValue("NOLVA_BENCH_ROUNDS")
        : kRounds;
    for (int round = 0; round < rounds; ++round) {
        // Three rounds run screen, floor; floor, screen; screen, floor, so that neither side
        // always gains or loses by its place.
        for (int k = 0; k < 2; ++k) {
            // Taking turns at going first.
            const int side = (round + k) % 2;
            const auto r = bench::resultOf(bench::runSelf(
                {QStringLiteral("--side"), side == 0 ? QStringLiteral("figure") : QStringLiteral("floor"), source}));
            // One failed child ends the benchmark, so the medians are never taken over a side with
            // missing rounds.
            if (r.isEmpty()) {
                std::printf("the %s side failed\n", side == 0 ? "screen's" : "floor's");
                return 1;
            }
            // The peak covers loading as well as streaming, so memory needed just while the file
            // is parsed counts too. With a base of 80 MB, a peak of 480 and 160 MB of text, 400 MB
            // were used, or 2.5 times the text.
            const double used = r.value("peak") - r.value("base");
            std::printf(
                "  %s: stalls p99 %.1f ms (longest %.1f), GUI thread busy %.1f%%, memory %.0f MB beyond the "
                "window (%.0f MB at its peak, %.0f MB loaded, %.0f MB at the load's peak, %.0f MB at the end) for "
                "%.0f MB of text, first screen %.0f ms\n",
                side == 0 ? "screen" : "floor ", r.value("p99"), r.value("max"), r.value("busy"), used, r.value("peak"),
                r.value("loaded"), r.value("loadpeak"), r.value("end"), r.value("text"), r.value("first"));
            std::fflush(stdout);
            p99[side].push_back(r.value("p99"));
            busy[side].push_back(r.value("busy"));
            // The divisor is kept at 1 MB or more, so a tiny or zero text figure cannot blow up
            // the ratio.
            memory[side].push_back(used / std::max(1.0, r.value("text")));
            first[side].push_back(r.value("first"));
        }
    }
    bool met = bench::report(
        {"coding chat 200k: stalls p99 at 10 lines/s", bench::median(p99[0]), bench::median(p99[1]), "ms", 16});
    // `met` stands after the call on purpose: placed before it, an earlier miss would
    // short-circuit the && and this figure would not be reported.
    met = bench::report({"coding chat 200k: GUI thread busy at 10 lines/s", bench::median(busy[0]),
                         bench::median(busy[1]), "%", 5})
        && met;
    met = bench::report(
              {"coding chat 200k: memory per text kept", bench::median(memory[0]), bench::median(memory[1]), "x", 2})
        && met;
    // Reported for information: its outcome is not joined to `met`, so the first screen does not
    // affect the exit code.
    bench::report({"coding chat 200k: first screen", bench::median(first[0]), bench::median(first[1]), "ms", 0});
    return met ? 0 : 1;
}
