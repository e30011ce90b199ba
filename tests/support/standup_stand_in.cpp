/*
 * Answers the meeting, team and task requests that a StandInService receives, out of JSON held in
 * memory. The constructor registers one handler for three path prefixes, and every request under
 * them goes through answer(), which applies planned failures and delays first and then picks a
 * branch by path and method. Writes change the same containers that later reads are served from,
 * so a test can create, patch or delete something and fetch the result. A task lives both in tasks
 * and in the list of its board, so patching and deleting go through both. fillDemo() fills the
 * containers with linked records and has to run before requests that expect them.
 */
#include "support/standup_stand_in.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// A mono 16-bit 8 kHz WAV of a square tone.
QByteArray toneWav(double seconds)
{
    // One sample is two bytes, so 0.1 s gives 800 samples and 1600 bytes of data. The length is
    // cut down to whole samples, and a negative length must not reach this point; the caller keeps
    // it at 0.1 s or more.
    const int rate = 8000;
    const int samples = int(seconds * rate);
    QByteArray data(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        // The sign flips every 20 samples, so a full period is 40 samples, which at 8000 samples a
        // second is a 200 Hz tone.
        const qint16 v = qint16((i / 20) % 2 ? 3000 : -3000);
        // WAV samples are little-endian: the low byte goes first, whatever the byte order of the
        // machine.
        data[2 * i] = char(v & 0xFF);
        data[2 * i + 1] = char((v >> 8) & 0xFF);
    }
    QByteArray out("RIFF");
    // Header numbers are written byte by byte from the lowest, since RIFF is little-endian.
    const auto u32 = [&out](quint32 v) {
        for (int k = 0; k < 4; ++k)
            out.append(char((v >> (8 * k)) & 0xFF));
    };
    const auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of the format chunk
    // and 8 of the data chunk's header make 36, plus the samples. For 0.1 s that is 1636, in a
    // file of 1644 bytes.
    u32(quint32(36 + data.size()));
    out += "WAVEfmt ";
    // The format chunk in its fixed order: its size 16, PCM, one channel, sample rate, bytes per
    // second (8000 * 2), bytes per sample frame and bits per sample. A change of rate or width has
    // to be carried through all of them.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(quint32(data.size()));
    return out + data;
}

// Builds a new array in the old order, in which each object with this id is replaced by what edit
// returns, or dropped when edit returns nullopt. Patching and deleting share it this way. The
// input is left alone, so the caller has to store the result.
QJsonArray replaced(const QJsonArray &list, const QString &id,
                    const std::function<std::optional<QJsonObject>(QJsonObject)> &edit)
{
    QJsonArray out;
    for (const QJsonValue &value : list) {
        QJsonObject o = value.toObject();
        // Going through QVariant lets a numeric id match too: 7 in the JSON equals "7" from a
        // path. Values that are not objects are kept as they are.
        if (value.isObject() && o.value("id").toVariant().toString() == id) {
            if (const std::optional<QJsonObject> changed = edit(o))
                out.append(*changed);
            continue;
        }
        out.append(value);
    }
    return out;
}

} // namespace

// The handler captures this, so the object must stay alive for as long as the service can still
// call it.
StandupStandIn::StandupStandIn(StandInService &service) : _service(service)
{
    const auto route = [this](const RecordedRequest &request) { return answer(request); };
    // No slash before the star: the list at "/api/standups" itself has to match as well as the
    // paths below it.
    _service.handle("*", QStringLiteral("/api/standups*"), route);
    _service.handle("*", QStringLiteral("/api/teams/*"), route);
    _service.handle("*", QStringLiteral("/api/team-tasks/*"), route);
}

// Merges changes into the task wherever tasks or a board holds it. Keys that are not named keep
// their values, and a null is stored as a null rather than removing the key. An unknown id changes
// nothing.
void StandupStandIn::patchTask(const QString &id, const QJsonObject &changes)
{
    // Returns an optional only to fit replaced(); it always holds a value, which is why it can be
    // dereferenced directly below.
    const auto apply = [&changes](QJsonObject task) -> std::optional<QJsonObject> {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            task.insert(it.key(), it.value());
        return task;
    };
    // A record in tasks wraps the task under "task" beside the team and the rights, while a board
    // lists bare tasks. The inner object is therefore taken out, merged and put back.
    if (tasks.contains(id)) {
        QJsonObject answerRecord = tasks.value(id);
        answerRecord.insert("task", *apply(answerRecord.value("task").toObject()));
        tasks.insert(id, answerRecord);
    }
    // Runs even when tasks has no such id, because a task created through a POST is added to its
    // board only.
    for (auto it = boards.begin(); it != boards.end(); ++it)
        it->insert("tasks", replaced(it->value("tasks").toArray(), id, apply));
}

// Builds the room answer for a meeting or a task; subject is its decoded id, so "m-next" gives the
// conference "kelra-m-next". Without kelraPass the "livekit" part is left out altogether.
QJsonObject StandupStandIn::kelraRoom(const QString &subject) const
{
    QJsonObject answer{{"conference_id", QStringLiteral("kelra-") + subject}};
    if (kelraPass) {
        // Read on each call, so a change of the environment counts from the next request. An unset
        // and an empty variable both lead to the local default.
        const QByteArray url = qgetenv("NOLVA_DEMO_LIVEKIT_URL");
        answer.insert(
            "livekit",
            QJsonObject{{"url", url.isEmpty() ? QStringLiteral("ws://127.0.0.1:7880") : QString::fromUtf8(url)},
                        {"token", QStringLiteral("kelra-talk-") + subject}});
    }
    return answer;
}

// Changes to the stored data are made at once, while this runs; a delay only holds back the
// answer. A test may thus see the new state before the client has its reply.
StandInAnswer StandupStandIn::answer(const RecordedRequest &request)
{
    // The path stays percent-encoded and loses its query, so the keys of delays and failing must
    // be written in that form.
    const QString path = QString::fromLatin1(request.rawPath).section('?', 0, 0);
    int delay = 0;
    // Each request uses up one delay of its path, a failing request included. With the queue {200,
    // 0} the first answer waits 200 ms, the second goes out without waiting, and so do all later
    // ones.
    if (QList<int> &queue = delays[path]; !queue.isEmpty())
        delay = queue.takeFirst();
    // Checked before any branch, so a failing write leaves the stored data untouched. The method
    // plays no part: every request to the path fails.
    if (failing.contains(path))
        return StandInAnswer::json(500, QJsonObject{{"detail", "Сервис недоступен"}}, delay);
    // A missing or malformed body becomes an empty object, so the branches below read undefined
    // values instead of failing.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const auto ok = [delay](const QJsonValue &value) { return StandInAnswer::json(200, value, delay); };
    const auto missing = [] { return StandInAnswer::json(404, QJsonObject{{"detail", "Не найдено"}}); };
    // The patterns run on the encoded path and the id is decoded afterwards, so an encoded slash
    // stays inside the id: "a%2Fb" is one segment and becomes "a/b". The second capture is empty
    // or starts with a slash.
    static const QRegularExpression meeting("^/api/standups/([^/]+)(/.*)?$");
    static const QRegularExpression team("^/api/teams/([^/]+)(/.*)$");
    static const QRegularExpression task("^/api/team-tasks/([^/]+)(/.*)?$");
    const QByteArray method = request.method;
    if (path == QLatin1String("/api/standups") && method == "GET")
        return ok(QJsonObject{{"teams", teams}});
    // Has to come before the meeting pattern, which would otherwise take "calendar" for a meeting
    // id.
    if (path == QLatin1String("/api/standups/calendar") && method == "GET")
        return ok(calendar);
    if (const QRegularExpressionMatch m = meeting.match(path); m.hasMatch()) {
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toLatin1());
        const QString rest = m.captured(2);
        if (rest.isEmpty() && method == "GET")
            return meetings.contains(id) ? ok(meetings.value(id)) : missing();
        // The meeting is taken off every board as well as out of meetings, so neither the list nor
        // the single read shows it again. An unknown id still gets 200.
        if (rest.isEmpty() && method == "DELETE") {
            for (auto it = boards.begin(); it != boards.end(); ++it)
                it->insert("meetings",
                           replaced(it->value("meetings").toArray(), id,
                                    [](QJsonObject) -> std::optional<QJsonObject> { return std::nullopt; }));
            meetings.remove(id);
            return ok(QJsonObject{});
        }
        if (rest == QLatin1String("/transcript")) {
            // Live lines after the cursor, the last one before it again (the
            // service may repeat a line); lines rebuilt from the recordings whole.
            const QJsonObject record = meetings.value(id);
            const qint64 after = request.query.queryItemValue("after").toLongLong();
            const QString source = record.value("source").toString();
            QJsonArray items;
            for (const QJsonValue &line : record.value("lines").toArray()) {
                const QJsonValue lineId = line.toObject().value("id");
                // A line without a numeric id cannot be compared with the cursor, so it is always
                // included.
                if (source == QLatin1String("recordings") || !lineId.isDouble() || lineId.toInteger() >= after)
                    items.append(line);
            }
            return ok(QJsonObject{{"items", items}, {"source", source}});
        }
        if (rest.startsWith(QLatin1String("/tracks/")) && rest.endsWith(QLatin1String("/audio"))) {
            // A speaker's track: a tone cut by the service to the bounds asked.
            const QString track = rest.section('/', 2, 2);
            // Taken before the tone is built.
            if (cutTracks.contains(track))
                return StandInAnswer::cut();
            // The length is 5 s unless the track's record has "duration_s", and an asked range
            // overrides both: start=4 and end=6.5 give 2.5 s, or 40000 bytes of samples.
            double seconds = 5;
            for (const QJsonValue &t : meetings.value(id).value("tracks").toArray())
                if (t.toObject().value("id").toString() == track && t.toObject().contains("duration_s"))
                    seconds = t.toObject().value("duration_s").toDouble();
            if (request.query.hasQueryItem("start"))
                seconds
                    = request.query.queryItemValue("end").toDouble() - request.query.queryItemValue("start").toDouble();
            // The lower bound keeps the file from being empty when the range is zero, reversed or
            // lacks its end.
            return StandInAnswer::bytes(200, toneWav(std::max(0.1, seconds)), "audio/wav", delay);
        }
        // The reply counts the "history" entries sent, so a test can tell how much of the
        // conversation the client passed on; without that array it says 0.
        if (rest == QLatin1String("/ask"))
            return ok(QJsonObject{
                {"answer", QStringLiteral("Вопрос о встрече, история: %1").arg(body.value("history").toArray().size())},
                {"actions", QJsonArray{}}});
        if (rest == QLatin1String("/kelra-room") && method == "POST")
            return ok(kelraRoom(id));
        // Any other method or sub-path of a meeting succeeds without changing anything, even for
        // an unknown id. Team paths differ: there the unhandled ones get 404.
        return ok(QJsonObject{});
    }
    if (const QRegularExpressionMatch m = team.match(path); m.hasMatch()) {
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toLatin1());
        const QString rest = m.captured(2);
        if (rest == QLatin1String("/standup") && method == "GET")
            return boards.contains(id) ? ok(boards.value(id)) : missing();
        // An empty nowId gives an answer without "id", which lets a test play a service that
        // started no meeting.
        if (rest == QLatin1String("/standups/now") && method == "POST")
            return ok(nowId.isEmpty() ? QJsonObject{} : QJsonObject{{"id", nowId}});
        if (rest == QLatin1String("/standups") && method == "POST") {
            // The counter is shared by all instances in the process and never restarts, so a test
            // should read the new id from the board rather than expect "m-s1".
            static int scheduled = 0;
            // QJsonObject and QJsonArray are values: the board and its list are copies here, and
            // both have to be put back for the change to be seen. An unknown team starts from an
            // empty board, which then exists.
            QJsonObject board = boards.value(id);
            QJsonArray list = board.value("meetings").toArray();
            list.append(QJsonObject{{"id", QStringLiteral("m-s%1").arg(++scheduled)},
                                    {"title", body.value("title")},
                                    {"status", "scheduled"},
                                    {"scheduled_at", body.value("scheduled_at")},
                                    {"started_at", QJsonValue::Null}});
            board.insert("meetings", list);
            boards.insert(id, board);
            return ok(QJsonObject{});
        }
        if (rest == QLatin1String("/tasks") && method == "POST") {
            static int created = 0;
            const QString taskId = QStringLiteral("t-new%1").arg(++created);
            QJsonObject board = boards.value(id);
            QJsonArray list = board.value("tasks").toArray();
            QJsonObject record = body;
            // Set after the copy of the body, so an "id" or "status" sent by the client is
            // overwritten; its other fields are kept as sent.
            record.insert("id", taskId);
            record.insert("status", "open");
            list.append(record);
            board.insert("tasks", list);
            boards.insert(id, board);
            return ok(QJsonObject{{"id", taskId}});
        }
        return missing();
    }
    if (const QRegularExpressionMatch m = task.match(path); m.hasMatch()) {
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toLatin1());
        const QString rest = m.captured(2);
        if (rest.isEmpty() && method == "GET")
            return tasks.contains(id) ? ok(tasks.value(id)) : missing();
        if (rest.isEmpty() && method == "PATCH") {
            patchTask(id, body);
            return ok(QJsonObject{});
        }
        if (rest.isEmpty() && method == "DELETE") {
            // Both places have to be cleared, or the board would still list a task whose own path
            // answers 404.
            tasks.remove(id);
            for (auto it = boards.begin(); it != boards.end(); ++it)
                it->insert("tasks",
                           replaced(it->value("tasks").toArray(), id,
                                    [](QJsonObject) -> std::optional<QJsonObject> { return std::nullopt; }));
            return ok(QJsonObject{});
        }
        // The action is a fixed text for the client to show; no task or board changes here.
        if (rest == QLatin1String("/ask"))
            return ok(QJsonObject{
                {"answer", QStringLiteral("Вопрос о задаче, история: %1").arg(body.value("history").toArray().size())},
                {"actions", QJsonArray{QJsonObject{{"ok", true}, {"say", "Перенесла срок"}}}}});
        if (rest == QLatin1String("/kelra-room") && method == "POST")
            return ok(kelraRoom(id));
        return ok(QJsonObject{});
    }
    // Reached by paths under the registered prefixes that no branch took, such as a POST to
    // "/api/standups" or a team path with nothing after its id.
    return missing();
}

// Fills in one team with its board, three tasks, two meetings and a calendar, dated relative to
// now so that the next meeting is always tomorrow. teams and calendar are replaced; in the other
// containers only entries with the same ids are overwritten.
void StandupStandIn::fillDemo(const QDateTime &now)
{
    const QDateTime utc = now.toUTC();
    // Takes a wall-clock time on a local day and returns it in UTC. Building it from date and
    // time, not by adding hours, keeps 10:00 at 10:00 across a clock change. In a UTC+3 zone at(1,
    // 10, 0) is tomorrow's 07:00 with a "Z".
    const auto at = [&](int days, int hour, int minute) {
        QDateTime local = now.toLocalTime();
        local = QDateTime(local.date().addDays(days), QTime(hour, minute));
        return local.toUTC().toString(Qt::ISODate);
    };
    // The local date, since the UTC date can be a day off around midnight and the task would no
    // longer be due today.
    const QString today = now.toLocalTime().date().toString(Qt::ISODate);
    teams = QJsonArray{QJsonObject{{"id", "team-demo"},
                                   {"name", "Команда магазина"},
                                   {"next_at", at(1, 10, 0)},
                                   {"open_tasks", 2},
                                   {"draft_tasks", 1}}};
    const QJsonArray members{QJsonObject{{"id", "u-demo"}, {"name", "Демо Пользователь"}, {"in_team", true}},
                             QJsonObject{{"id", "u-anna"}, {"name", "Анна"}, {"in_team", true}}};
    const QJsonArray projects{QJsonObject{{"id", "p1"}, {"name", "Магазин цветов"}}};
    // One task for each status: open and due today, a draft with only a spoken phrase for its
    // date, and a done one. Their order matters, as the agenda takes the first and the past
    // meeting the second by index.
    const QJsonArray tasksList{QJsonObject{{"id", "demo-task"},
                                           {"title", "Созвон с заказчиком"},
                                           {"status", "open"},
                                           {"assignee", "Демо Пользователь"},
                                           {"assignee_id", "u-demo"},
                                           {"project", "Магазин цветов"},
                                           {"project_id", "p1"},
                                           {"created_at", utc.addDays(-6).toString(Qt::ISODate)},
                                           {"due_date", today}},
                               QJsonObject{{"id", "t-draft"},
                                           {"title", "Проверить оплату"},
                                           {"status", "draft"},
                                           {"assignee", "Анна"},
                                           {"assignee_id", "u-anna"},
                                           {"due_date", QJsonValue::Null},
                                           {"due_phrase", "к пятнице"},
                                           {"source_quote", "я проверю оплату к пятнице"}},
                               QJsonObject{{"id", "t-done"},
                                           {"title", "Собрать макет"},
                                           {"status", "done"},
                                           {"assignee", "Анна"},
                                           {"assignee_id", "u-anna"},
                                           {"done_at", utc.addDays(-1).toString(Qt::ISODate)}}};
    // The meeting and task ids used here must be the keys used in meetings and tasks below, or
    // opening an entry from the board ends in 404.
    boards.insert("team-demo",
                  QJsonObject{{"team", QJsonObject{{"name", "Команда магазина"}, {"admin", true}}},
                              {"sfu", true},
                              {"next",
                               QJsonObject{{"id", "m-next"},
                                           {"title", "Планёрка"},
                                           {"scheduled_at", at(1, 10, 0)},
                                           {"duration_min", 30},
                                           {"status", "scheduled"}}},
                              {"agenda",
                               QJsonArray{QJsonObject{{"assignee", "Демо Пользователь"},
                                                      {"due", QJsonArray{tasksList.at(0)}},
                                                      {"done", QJsonArray{QJsonObject{{"title", "Собрать макет"}}}}}}},
                              {"meetings",
                               QJsonArray{QJsonObject{{"id", "m-next"},
                                                      {"title", "Планёрка"},
                                                      {"status", "scheduled"},
                                                      {"scheduled_at", at(1, 10, 0)},
                                                      {"started_at", QJsonValue::Null}},
                                          QJsonObject{{"id", "m-past"},
                                                      {"title", "Планёрка"},
                                                      {"status", "transcribed"},
                                                      {"scheduled_at", at(-6, 10, 0)},
                                                      {"started_at", at(-6, 10, 2)}}}},
                              {"tasks", tasksList},
                              {"assignable", members},
                              {"members", members},
                              {"projects", projects}});
    // Wraps each task in the record that its own path returns; patchTask() relies on the "task"
    // key.
    for (const QJsonValue &t : tasksList) {
        const QJsonObject record = t.toObject();
        tasks.insert(
            record.value("id").toString(),
            QJsonObject{
                {"task", record},
                {"team", QJsonObject{{"name", "Команда магазина"}, {"admin", true}}},
                {"can_edit", true},
                {"can_delete", true},
                {"assignable", members},
                {"projects", projects},
                {"meeting", QJsonObject{{"id", "m-past"}, {"title", "Планёрка"}, {"scheduled_at", at(-6, 10, 0)}}}});
    }
    // Must follow the filling of the board, because the agenda is read back from it.
    meetings.insert("m-next",
                    QJsonObject{{"title", "Планёрка"},
                                {"status", "scheduled"},
                                {"scheduled_at", at(1, 10, 0)},
                                {"duration_min", 30},
                                {"sfu", true},
                                {"team", QJsonObject{{"id", "team-demo"}, {"name", "Команда магазина"}}},
                                {"members", members},
                                {"agenda", boards.value("team-demo").value("agenda")}});
    // With the source "recordings" the transcript is returned whole whatever the cursor, so these
    // lines need no ids. The lines name the track "tr-anna", whose 30 s make a tone of 480000
    // bytes when no range is asked.
    meetings.insert(
        "m-past",
        QJsonObject{
            {"title", "Планёрка"},
            {"status", "transcribed"},
            {"scheduled_at", at(-6, 10, 0)},
            {"started_at", at(-6, 10, 2)},
            {"ended_at", at(-6, 10, 31)},
            {"duration_min", 30},
            {"sfu", true},
            {"team", QJsonObject{{"id", "team-demo"}, {"name", "Команда магазина"}}},
            {"members", members},
            {"attended", QJsonArray{QJsonObject{{"id", "u-anna"}}}},
            {"summary_md", "Договорились проверить оплату к пятнице."},
            {"source", "recordings"},
            {"lines",
             QJsonArray{QJsonObject{{"track_id", "tr-anna"},
                                    {"track_at", 4.0},
                                    {"at_s", 4.0},
                                    {"speaker", "Анна"},
                                    {"text", "Макет собрала, осталась оплата."}},
                        QJsonObject{{"track_id", "tr-anna"},
                                    {"track_at", 9.5},
                                    {"at_s", 9.5},
                                    {"speaker", "Анна"},
                                    {"text", "Я проверю оплату к пятнице."}}}},
            {"tracks",
             QJsonArray{QJsonObject{
                 {"id", "tr-anna"}, {"speaker", "Анна"}, {"at_s", 0}, {"duration_s", 30}, {"available", true}}}},
            {"retention", QJsonObject{{"video_days", 30}, {"audio_days", 90}}},
            {"tasks", QJsonArray{tasksList.at(1)}},
            {"items",
             QJsonArray{QJsonObject{{"kind", "done"}, {"user", "Анна"}, {"text", "Собрала макет"}, {"at_s", 75}}}}});
    // Lets the meeting started by "/standups/now" be opened by its id, as a copy of "m-next". So
    // nowId must be set before this method runs, and "m-next" must already be stored.
    meetings.insert(nowId, meetings.value("m-next"));
    // Requests do not alter the calendar, so its entries repeat the board's data by hand and have
    // to be kept in step with it: the meeting ends at 10:30 because it lasts 30 minutes. A meeting
    // has a start and an end, a task only a due date.
    calendar = QJsonObject{{"items",
                            QJsonArray{QJsonObject{{"id", "m-next"},
                                                   {"kind", "meeting"},
                                                   {"title", "Планёрка"},
                                                   {"status", "scheduled"},
                                                   {"start", at(1, 10, 0)},
                                                   {"end", at(1, 10, 30)},
                                                   {"color", "#2563EB"},
                                                   {"team", QJsonObject{{"name", "Команда магазина"}}},
                                                   {"workgroup", "Демо-команда"},
                                                   {"projects", projects}},
                                       QJsonObject{{"id", "demo-task"},
                                                   {"kind", "task"},
                                                   {"title", "Созвон с заказчиком"},
                                                   {"due_date", today},
                                                   {"color", "#16A34A"},
                                                   {"assignee", "Демо Пользователь"},
                                                   {"project", "Магазин цветов"},
                                                   {"mine", true},
                                                   {"team", QJsonObject{{"name", "Команда магазина"}}},
                                                   {"workgroup", "Демо-команда"}}}},
                           {"legend",
                            QJsonArray{QJsonObject{{"key", "p:p1"},
                                                   {"label", "Магазин цветов"},
                                                   {"color", "#2563EB"},
                                                   {"team", "Команда магазина"},
                                                   {"workgroup", "Демо-команда"}}}},
                           {"palette", QJsonArray{"#2563EB", "#16A34A", "#DC2626"}}};
}
