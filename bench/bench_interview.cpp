// The interview tab of an interview of 300 questions with 20 jobs in the
// queue, brought up to date by a recorder tick (once a second) and a
// player tick (every 250 ms), the layout requests included. Target: 2 ms
// an update, without a question tile made again. Floor: the same question
// texts set again on an already built list of 300 labels, the layout
// requests included.
#include "bench_report.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "core/text_format.h"
#include "services/voice/audio_playback.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/voice_area.h"
#include "support/interview_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/interviews/interview_parts.h"
#include "ui/interviews/interview_screen.h"

#include <QApplication>
#include <QStandardPaths>
// Wall time of the measured work itself, not a time of the program.
#include <QElapsedTimer>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gathers the tiles under `root` as a set of addresses, so two calls compare equal only when the
// same widget objects are still there. A tile deleted and made anew would normally show up as a
// different address, even with the same text.
QSet<QWidget *> questionTiles(QWidget *root)
{
    QSet<QWidget *> out;
    for (QWidget *w : root->findChildren<QuestionTile *>())
        out << w;
    for (QWidget *w : root->findChildren<AnsweredTile *>())
        out << w;
    return out;
}

// Median and worst of `rounds` runs of `work`, in ms.
std::pair<double, double> measure(int rounds, const std::function<void()> &work)
{
    QList<qint64> spent;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        // Inside the timed span on purpose: layout requests are posted rather than handled at
        // once, so without this their cost would be missing from the sample.
        QCoreApplication::sendPostedEvents();
        spent << t.nsecsElapsed();
    }
    std::sort(spent.begin(), spent.end());
    return {spent.at(spent.size() / 2) / 1e6, spent.last() / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin while it is constructed. A
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTextStream out(stdout);
    QTemporaryDir dir;
    ProjectPaths::setSupportForTests(dir.filePath("support"));
    StandInService service;
    if (!service.start())
        return 1;
    InterviewStandIn stand(service);
    QList<QJsonObject> questions;
    for (int i = 0; i < 300; ++i) {
        // Gives 200 open questions (0 to 199), 70 answered (200 to 269) and 30 dismissed (270 to
        // 299). The tile check further down relies on this split.
        const QString status = i < 200 ? "open" : i < 270 ? "answered" : "dismissed";
        questions << InterviewStandIn::question(
            QString("q%1").arg(i), QString("Вопрос %1: как устроена работа с заказами в точке %1?").arg(i), status,
            {{"rationale", "Нужно понять поток заказов"}, {"answer_text", status == "answered" ? "По телефону" : ""}});
    }
    stand.setQuestions(questions);
    TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}, {"interview_stt", "server"}});
    VoiceArea::install();
    // Registered before the first job is queued, so a job that starts at once already meets this
    // failure.
    service.answer("POST", stand.base() + "/recordings/server", 500, QJsonObject{{"detail", "Нет места"}});
    for (int i = 0; i < 20; ++i) {
        TranscribeJob job;
        job.projectId = "p1";
        // Jobs 0, 5, 10 and 15 are full ones without a question; the other 16 are answers tied to
        // open questions, such as job 7 to q7.
        job.kind = i % 5 ? JobKind::answer : JobKind::full;
        job.file = dir.filePath(QString("a%1.wav").arg(i));
        job.questionId = i % 5 ? QString("q%1").arg(i) : QString();
        job.questionText = i % 5 ? QString("Вопрос %1").arg(i) : QString();
        TranscribeQueue::instance()->enqueue(job);
    }
    // Lets the queue come to rest first, so its own work does not land in the timed ticks.
    spinUntil([] { return !TranscribeQueue::instance()->busy(); }, 30000);

    Project project;
    project.id = "p1";
    InterviewScreen screen(project, {}, false);
    screen.resize(1400, 900);
    screen.show();
    // The tiles depend on loaded data, so the first set is taken only once both the interview and
    // the recordings have arrived.
    spinUntil([&] { return screen.state()->interview().has_value() && screen.state()->recordings(); }, 30000);
    QApplication::processEvents();
    const QSet<QWidget *> before = questionTiles(&screen);

    // Emitting the signal by hand runs the directly connected slots before the call returns, so no
    // recording or playback has to be under way.
    const auto recorder = measure(200, [] { Q_EMIT InterviewRecorder::instance()->changed(); });
    const auto player = measure(200, [] { Q_EMIT AudioPlayback::instance()->changed(); });
    // The count matters as well as the equality: two empty sets would also be equal. 270 is the
    // 200 open plus the 70 answered questions.
    const bool same = questionTiles(&screen) == before && before.size() == 270;
    out << QString("300 questions (%1 tiles kept: %2), 20 jobs: recorder tick median %3 ms, worst %4 ms; player tick "
                   "median %5 ms, worst %6 ms\n")
               .arg(before.size())
               .arg(same ? "yes" : "NO")
               .arg(TextFormat::decimal(recorder.first, 3))
               .arg(TextFormat::decimal(recorder.second, 3))
               .arg(TextFormat::decimal(player.first, 3))
               .arg(TextFormat::decimal(player.second, 3));

    QWidget plain;
    auto *column = new QVBoxLayout(&plain);
    QList<QLabel *> labels;
    for (const QJsonObject &q : questions) {
        auto *label = new QLabel(q.value("text").toString());
        label->setWordWrap(true);
        labels << label;
        column->addWidget(label);
    }
    plain.resize(1400, 900);
    plain.show();
    QApplication::processEvents();
    // One sample covers the whole pass over 300 labels, to match one tick of the whole screen.
    const auto floor = measure(200, [&] {
        for (int i = 0; i < labels.size(); ++i)
            labels.at(i)->setText(questions.at(i).value("text").toString());
    });
    out << QString("floor (the same texts set on a built list of 300 labels): median %1 ms\n")
               .arg(TextFormat::decimal(floor.first, 3));
    // The stream holds its text in its own buffer; flushing keeps these lines ahead of anything
    // printed later by another route.
    out.flush();
    bench::report({"interview tab, recorder tick", recorder.first, floor.first, "ms", 2});
    bench::report({"interview tab, player tick", player.first, floor.first, "ms", 2});
    TestResets::resetAll();
    // The exit code reflects only whether the tiles were kept; the timing results above do not
    // change it.
    return same ? 0 : 1;
}
