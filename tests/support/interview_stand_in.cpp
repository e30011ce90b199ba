/*
 * Serves the interview routes of one project from the object's public fields. The constructor
 * hands the service handlers that capture this object and read those fields when a request
 * arrives, so a test can change state between two requests without registering anything again. For
 * the same reason the object has to stay alive, at the same address, for as long as the service
 * may call the handlers. The static builders make the starting state and a playable sound, and
 * push() sends an event without touching the state.
 */
#include "support/interview_stand_in.h"

#include <QtEndian>

#include <cmath>

namespace {

QJsonObject ok()
{
    return QJsonObject{{"ok", true}};
}

} // namespace

InterviewStandIn::InterviewStandIn(StandInService &service, QString project)
    : _service(service), _project(std::move(project))
{
    const QString b = base();
    // Two lambdas, because the values are read at different times: the success body is fixed at
    // registration, while postStatus is looked up on every request. One change of postStatus
    // therefore turns all routes built with this helper.
    auto post = [this](QJsonObject body) {
        return [this, body](const RecordedRequest &) {
            if (postStatus != 200)
                return StandInAnswer::json(postStatus, QJsonObject{{"detail", "Сервис отказал"}});
            return StandInAnswer::json(200, body);
        };
    };
    _service.handle("GET", b, [this](const RecordedRequest &) {
        if (interviewStatus != 200)
            return StandInAnswer::json(interviewStatus, QJsonObject{{"detail", detail}});
        return StandInAnswer::json(200, interview);
    });
    _service.handle("GET", b + "/recordings", [this](const RecordedRequest &) {
        QJsonArray list;
        for (const QJsonObject &r : recordings)
            list << r;
        return StandInAnswer::json(200, QJsonObject{{"items", list}});
    });
    _service.handle("GET", b + "/recordings/*", [this](const RecordedRequest &) {
        if (recordingFileStatus != 200)
            return StandInAnswer::json(recordingFileStatus, QJsonObject{{"detail", "Нет файла"}});
        // An empty recordingFile stands for the generated tone, not for an empty download:
        // wav(1500) gives 48000 bytes of samples behind a 44 byte header.
        return StandInAnswer::bytes(200, recordingFile.isEmpty() ? wav(1500) : recordingFile, "audio/wav");
    });
    _service.handle("POST", b + "/recordings/server", post(QJsonObject{{"id", "r-server"}}));
    _service.handle("POST", b + "/recordings/*", post(ok()));
    _service.handle("POST", b + "/recordings", post(QJsonObject{{"id", "r-local"}}));
    _service.handle("POST", b + "/questions/*", post(ok()));
    _service.handle("POST", b + "/step*", post(ok()));
    _service.handle("POST", b + "/scenario", post(ok()));
    _service.handle("POST", b + "/digest", post(ok()));
    _service.handle("GET", b + "/digest", [this](const RecordedRequest &) {
        return StandInAnswer::json(200, QJsonObject{{"text", digestText}});
    });
    // The entry d1 is listed in either case; hasFirstIdea decides whether d0 follows it.
    _service.handle("GET", "/api/projects/" + _project + "/documents", [this](const RecordedRequest &) {
        QJsonArray list;
        list << QJsonObject{{"id", "d1"}, {"type", "brd"}};
        if (hasFirstIdea)
            list << QJsonObject{{"id", "d0"}, {"type", "zero_document"}};
        return StandInAnswer::json(200, QJsonObject{{"items", list}});
    });
    // These two answers are fixed at registration, so postStatus does not make the app-events post
    // fail.
    _service.answer("POST", "/api/projects/" + _project + "/app-events", 200, ok());
    _service.answer("GET", "/api/projects/" + _project + "/busy", 200, QJsonObject{{"items", QJsonArray{}}});
}

QString InterviewStandIn::base() const
{
    return "/api/projects/" + _project + "/interview";
}

void InterviewStandIn::push(const QString &type)
{
    _service.broadcast("project:" + _project, QJsonObject{{"type", type}, {"payload", QJsonObject{}}});
}

void InterviewStandIn::setQuestions(const QList<QJsonObject> &questions)
{
    QJsonArray list;
    for (const QJsonObject &q : questions)
        list << q;
    // Replaces the whole question list and nothing else. The coverage counts are not worked out
    // again, so a test that needs them to match sets them itself.
    interview.insert("questions", list);
}

QJsonObject InterviewStandIn::question(const QString &id, const QString &text, const QString &status,
                                       const QJsonObject &extra)
{
    QJsonObject q{{"id", id}, {"text", text}, {"status", status}};
    // The extra fields go in last, so a key such as "status" in extra overrides the argument of
    // the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        q.insert(it.key(), it.value());
    return q;
}

// The parts agree with each other: one of the three topics is covered, as "done" and "total" say,
// and q3 is the question that r2 in demoRecordings() belongs to.
QJsonObject InterviewStandIn::demoInterview()
{
    return QJsonObject{
        {"session", QJsonObject{{"id", "s1"}, {"scenario", QJsonObject{{"id", "sc1"}, {"title", "Кофейни"}}}}},
        {"scenarios",
         QJsonArray{QJsonObject{{"id", "sc1"}, {"title", "Кофейни"}, {"workgroup_id", "w1"}},
                    QJsonObject{{"id", "sc2"}, {"title", "Общий"}}}},
        {"questions",
         QJsonArray{question("q1", "Кто ваши клиенты?", "open", {{"rationale", "Нужно понять аудиторию"}}),
                    question("q2", "Сколько точек?", "asked"),
                    question("q3", "Как принимаете заказы?", "answered",
                             {{"answer_text", "По телефону"},
                              {"attachments", QJsonArray{QJsonObject{{"name", "меню.pdf"}, {"comment", "меню"}}}}}),
                    question("q4", "Нужна ли доставка?", "dismissed")}},
        {"coverage",
         QJsonObject{{"done", 1},
                     {"total", 3},
                     {"topics",
                      QJsonArray{QJsonObject{{"title", "Клиенты"}, {"covered", true}}, QJsonObject{{"title", "Заказы"}},
                                 QJsonObject{{"title", "Оплата"}}}}}},
        {"ready_for_requirements", false},
        {"llm", true},
        {"agent", QJsonObject{{"state", "idle"}}},
        {"digest", QJsonObject{{"ready", true}, {"fresh", true}, {"needed", true}}},
    };
}

QList<QJsonObject> InterviewStandIn::demoRecordings()
{
    return {QJsonObject{{"id", "r1"},
                        {"kind", "full"},
                        {"created_at", "2026-03-07T09:05:00"},
                        {"duration_s", 754},
                        {"stt_state", "failed"},
                        {"stt_error", "Модель не ответила"}},
            QJsonObject{{"id", "r2"},
                        {"kind", "answer"},
                        {"question_id", "q3"},
                        {"question", "Как принимаете заказы?"},
                        {"created_at", "2026-03-07T09:12:00"},
                        {"duration_s", 42},
                        {"stt_state", "done"}}};
}

QByteArray InterviewStandIn::wav(int ms)
{
    // 16 samples a millisecond is the 16 kHz rate of the header below, so 1500 ms make 24000
    // samples of two bytes. Zero milliseconds give a bare header.
    const int samples = 16 * ms;
    QByteArray data(samples * 2, '\0');
    // A step of 0.2 radians at 16000 samples a second is a tone of about 509 Hz, and the peak of
    // 2000 is far below the 16-bit limit of 32767. The byte order is set explicitly because WAV is
    // little-endian on any host.
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(2000 * std::sin(i * 0.2)), data.data() + 2 * i);
    QByteArray head;
    auto u32 = [&head](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        head.append(b, 4);
    };
    auto u16 = [&head](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        head.append(b, 2);
    };
    head.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus the samples,
    // 48036 for 1500 ms.
    u32(quint32(36 + data.size()));
    head.append("WAVEfmt ");
    // The format chunk, in its fixed order: 16 bytes long, PCM, one channel, 16000 samples and
    // 32000 bytes a second, 2 bytes a frame, 16 bits a sample. A change of rate or width has to be
    // made here and in the sample loop together.
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    head.append("data");
    u32(quint32(data.size()));
    return head + data;
}
