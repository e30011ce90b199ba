// test-kind: widget
// The "Артефакты" tab opened through the tab registry as the project screen
// opens it, over the loopback stand-in service: loading, the version cards,
// the debounced reload, the action runner with its busy key, artifact rows
// with their accept, download and delete, and the labels.
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/hosting/artifact_links_state.h"
#include "services/hosting/artifacts_state.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/artifact_links_dialog.h"
#include "ui/hosting/artifacts_screen.h"
#include "ui/hosting/hosting_area.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <memory>

#include <time.h>

namespace {

// Drives the artifacts tab the way a user does, against a local service with prepared JSON
// answers. A typical test sets the answers, opens the tab through the registry, waits for the
// first read to end, presses controls found by object name, and compares labels, recorded
// requests, files or git state. init() and cleanup() build and take down the service, settings and
// folder that the tests share through members. Where a ManualClock is installed, delayed answers
// and the reload timer wait until the test advances it, which lets a test look at the middle of an
// operation. Size labels, link texts and the date picker are checked without the tab.
const QString route = QStringLiteral("/api/projects/p1/artifacts");

// Builds one file record. Keys in `more` are laid over the defaults, and insert replaces a value
// already there. The default size of 1280 bytes is the one that shows as "1.3 КБ" on the rows.
QJsonObject artifact(const QString &id, const QString &kind, const QJsonObject &more = {})
{
    QJsonObject a{{"id", id}, {"kind", kind}, {"title", "Файл " + id}, {"file_name", id + ".bin"}, {"size", 1280}};
    for (auto it = more.begin(); it != more.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

// The answer most tests share. v1 has a tag, a running build and files; v2 has a commit, a report
// and built images but no tag; v3 has neither tag nor commit. The last entry is a plain string and
// must be skipped, so three versions are expected. Tests change copies of this record, and a
// change here touches the expectations of many of them.
QJsonObject record()
{
    // The id is a number here and a string in v2 and v3. Both kinds must work: this one becomes
    // "11" in the card's object name and in request paths. The date that cannot be read is left
    // out of the subtitle.
    QJsonObject v1{
        {"id", 11},
        {"label", "v1"},
        {"git_tag", "v1"},
        {"commit_sha", "abc"},
        {"source", "release"},
        {"created_at", "not a date"},
        {"build",
         QJsonObject{{"state", "running"},
                     {"tag", "v1"},
                     {"builds",
                      QJsonArray{QJsonObject{{"component", "web"}, {"target", "linux"}, {"outcome", "success"}},
                                 QJsonObject{{"component", "app"},
                                             {"target", "android"},
                                             {"outcome", "weird"},
                                             {"status_text", "нет ключа"}}}}}},
        {"artifacts",
         QJsonArray{artifact("a-video", "promo_video", {{"variant", 2}}), artifact("a-build", "build"),
                    artifact("a-odd", "strange"),
                    artifact("a-pdf", "promo_pdf",
                             {{"variant", 1},
                              {"accepted", true},
                              {"links",
                               QJsonArray{QJsonObject{{"active", true}, {"opens", 4}},
                                          QJsonObject{{"active", false}, {"opens", 0}},
                                          QJsonObject{{"active", true}, {"opens", 3}}, 5}}})}}};
    // The time has no zone and is shown unchanged, as 05.03.2025 14:07. The images under "build"
    // are what brings out the dev and preview buttons.
    QJsonObject v2{{"id", "v-2"},
                   {"label", "v2"},
                   {"commit_sha", "0123456789abcdef"},
                   {"source", "express"},
                   {"created_at", "2025-03-05T14:07:00"},
                   {"build_report_md", "# Отчёт\nвсё собрано"},
                   {"build_report_fixed", true},
                   {"build", QJsonObject{{"images", QJsonObject{{"web", "registry/web:v2"}}}}}};
    QJsonObject v3{{"id", "v-3"}, {"label", "draft"}, {"source", "manual"}};
    // dev_version points at v1 by its numeric id, which produces the line saying that dev shows
    // v1. The storage name ends up in the caption.
    return QJsonObject{{"versions", QJsonArray{v1, v2, v3, "not a record"}},
                       {"storage", "s3"},
                       {"dev_version", QJsonObject{{"version_id", 11}, {"label", "v1"}}}};
}

} // namespace

class TestArtifactsScreen : public QObject
{
    Q_OBJECT
private:
    // Made anew in init() for each test or data row and released in cleanup(). Two tests replace
    // _settings midway because they need a project folder set before the tab opens.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _dir;

    // The caller owns the page. As a local of the test it is destroyed before cleanup() takes the
    // service away. A null page is returned as it is, so screenOf() can report it.
    std::unique_ptr<QWidget> openTab()
    {
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Artifacts, context, nullptr));
        if (page) {
            page->resize(900, 1200);
            page->show();
        }
        return page;
    }
    // The cast gives null for a missing page and for a page of another type alike.
    static ArtifactsScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<ArtifactsScreen *>(page.get());
    }
    // Says that the read is over, not that it succeeded: a failed first read counts as loaded too.
    static bool loaded(ArtifactsScreen *screen) { return screen && !screen->state()->loading(); }
    // An empty result may mean a missing label, a hidden one or an empty one. That suits the
    // checks that no notice or error shows. Visibility is judged relative to `root`, so a hidden
    // parent above it does not matter.
    static QString labelText(QWidget *root, const QString &name)
    {
        auto *l = root->findChild<QLabel *>(name);
        return l && l->isVisibleTo(root) ? l->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The order matters. The registry is emptied before HostingArea::install(), and the service
    // has to be running before its address can be put into the endpoint override.
    void init()
    {
        TestResets::resetAll();
        ProjectTabRegistry::clearForTests();
        _settings = std::make_unique<TempSettings>();
        _dir = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        HostingArea::install();
    }
    // The override is lifted before the service goes, so that no endpoint is left pointing at a
    // closed port. The settings outlive resetAll().
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        TestResets::resetAll();
        _settings.reset();
        _dir.reset();
    }

    // Units step by 1024, and bytes are written whole. 1280 / 1024 is 1.25, an exact tie that
    // rounds up to "1.3". 1e9 / 1048576 is 953.67, shown as "953.7 МБ". ГБ is the largest unit, so
    // 5 TiB stays "5120.0 ГБ". A negative size reads as zero.
    void sizeLabels_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("label");
        QTest::newRow("zero") << 0.0 << "0 Б";
        QTest::newRow("negative") << -5.0 << "0 Б";
        QTest::newRow("1023") << 1023.0 << "1023 Б";
        QTest::newRow("1024") << 1024.0 << "1.0 КБ";
        QTest::newRow("1280") << 1280.0 << "1.3 КБ";
        QTest::newRow("1536") << 1536.0 << "1.5 КБ";
        QTest::newRow("MiB") << 1048576.0 << "1.0 МБ";
        QTest::newRow("1e9") << 1e9 << "953.7 МБ";
        QTest::newRow("5 TiB") << 5.0 * 1024 * 1024 * 1024 * 1024 << "5120.0 ГБ";
    }
    void sizeLabels()
    {
        QFETCH(double, bytes);
        QFETCH(QString, label);
        QCOMPARE(ArtifactsState::sizeLabel(bytes), label);
    }

    // The cards drawn from one read: titles, tag parts, build lines, kinds
    // in their order, links used, controls shown or hidden.
    void versionsDrawn()
    {
        _service->answer("GET", route, 200, record());
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(screen);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        // The stored value "s3" is shown as a readable storage name at the end of the caption.
        QVERIFY(labelText(screen, "artifacts.caption").endsWith("Хранилище: S3 Nolva."));
        QCOMPARE(labelText(screen, "artifacts.dev.text"),
                 QStringLiteral("dev сейчас показывает версию v1, а не текущую разработку. Новая сборка dev выкатит "
                                "разработку поверх."));
        QVERIFY(!screen->findChild<QLabel *>("artifacts.empty")->isVisibleTo(screen));

        QWidget *v1 = screen->findChild<QWidget *>("artifacts.version.11");
        QWidget *v2 = screen->findChild<QWidget *>("artifacts.version.v-2");
        QWidget *v3 = screen->findChild<QWidget *>("artifacts.version.v-3");
        QVERIFY(v1 && v2 && v3);
        // With a tag the subtitle gives tag, commit and source. v2 has a commit as well but no
        // tag, and its subtitle does not show the commit. v3 has no date, so its line ends after
        // the source.
        QCOMPARE(labelText(v1, "artifacts.version.subtitle"), QStringLiteral("метка v1 · abc · выпуск"));
        QCOMPARE(labelText(v2, "artifacts.version.subtitle"),
                 QStringLiteral("метки в git нет · экспресс · 05.03.2025 14:07"));
        QCOMPARE(labelText(v3, "artifacts.version.subtitle"), QStringLiteral("метки в git нет · вручную"));
        // The run row only with a tag or a commit; the tag button only without a tag.
        for (QWidget *card : {v1, v3})
            card->findChild<QToolButton *>("artifacts.operations.toggle")->click();
        QVERIFY(v1->findChild<QWidget *>("run.launch-panel"));
        QVERIFY(v2->findChild<QWidget *>("run.launch-panel"));
        // The operations of v3 were opened just above, so the missing panel comes from the version
        // having neither tag nor commit, not from a closed section.
        QVERIFY(!v3->findChild<QWidget *>("run.launch-panel"));
        QVERIFY(!v1->findChild<QPushButton *>("artifacts.version.tag")->isVisibleTo(v1));
        QVERIFY(v3->findChild<QPushButton *>("artifacts.version.tag")->isVisibleTo(v3));
        // A running build.
        auto *build = v1->findChild<QPushButton *>("artifacts.version.build");
        // The "running" state in the record is enough to turn this button off; the user started
        // nothing here. It concerns this card alone, so the button of v3 stays on.
        QCOMPARE(build->text(), QStringLiteral("Собирается…"));
        QVERIFY(!build->isEnabled());
        QVERIFY(v3->findChild<QPushButton *>("artifacts.version.build")->isEnabled());
        QCOMPARE(labelText(v1, "artifacts.operations.subtitle"), QStringLiteral("Собираются установщики и образы…"));
        // A known outcome is translated: "success" gives "готово". The unknown "weird" is shown as
        // it came, with its status text in brackets.
        QCOMPARE(labelText(v1, "artifacts.build.lines"),
                 QStringLiteral("Сборка по метке v1: собирается\n  web · linux — готово\n  app · android — weird (нет "
                                "ключа)"));
        // The report only where there is one.
        QVERIFY(v2->findChild<QWidget *>("artifacts.report")->isVisibleTo(v2));
        QVERIFY(!v1->findChild<QWidget *>("artifacts.report")->isVisibleTo(v1));
        QCOMPARE(labelText(v2, "artifacts.report.subtitle"), QStringLiteral("Зафиксирован вместе с версией"));

        // Kinds in the table's order, an unknown kind left out.
        QStringList order;
        // Collects the headings in the order the card holds them as children. The record lists
        // video, build, an unknown kind and presentation, so the expected order cannot come from
        // the input.
        for (QLabel *l : v1->findChildren<QLabel *>())
            if (l->objectName().startsWith("artifacts.kind."))
                order << l->text();
        QCOMPARE(order, (QStringList{"Сборка", "Презентация", "Видео"}));
        QVERIFY(!v1->findChild<QWidget *>("artifacts.file.a-odd"));
        QWidget *pdf = v1->findChild<QWidget *>("artifacts.file.a-pdf");
        QCOMPARE(pdf->findChild<QLabel *>("artifacts.file.title")->text(),
                 QStringLiteral("Файл a-pdf · вариант 1 · принят"));
        // Two of the three link records are active, and the opens add up to 4 + 0 + 3 = 7. The
        // bare number 5 in the array is no link and counts for nothing.
        QCOMPARE(pdf->findChild<QLabel *>("artifacts.file.details")->text(),
                 QStringLiteral("a-pdf.bin · 1.3 КБ · ссылок: 2 · открывали: 7"));
        QCOMPARE(pdf->findChild<QToolButton *>("artifacts.file.accept")->toolTip(), QStringLiteral("Снять «принят»"));
        QWidget *binary = v1->findChild<QWidget *>("artifacts.file.a-build");
        // A build file has no accept control, whereas the presentation has one whose tooltip
        // offers to take the acceptance back.
        QVERIFY(!binary->findChild<QToolButton *>("artifacts.file.accept"));
        QCOMPARE(binary->findChild<QLabel *>("artifacts.file.title")->text(), QStringLiteral("Файл a-build"));

        // Accepting sends the opposite of what the row shows, then reads again.
        _service->answer("PATCH", "/api/projects/p1/artifacts/a-pdf", 200, QJsonObject{});
        pdf->findChild<QToolButton *>("artifacts.file.accept")->click();
        // The three requests are the first read, the PATCH and the read that follows it.
        QVERIFY(_service->waitForRequests(3));
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == 2; }));
        // The row shows the file as accepted, so the press has to send false.
        QCOMPARE(_service->requestsTo("PATCH", "/api/projects/p1/artifacts/a-pdf").value(0).json(),
                 QJsonValue(QJsonObject{{"accepted", false}}));
        // The busy key may outlast the arrival of the second read, so this is polled and not
        // checked once.
        QTRY_VERIFY(screen->state()->busy().isEmpty());
        QVERIFY(labelText(screen, "artifacts.notice").isEmpty());
    }

    // A long list has cards for the versions in view only: scrolled end to
    // end it shows every version in order with a screenful of cards reused;
    // a reload keeps the card at the view's top where it was; a press on a
    // reused card acts on its new version; a new first version goes on top.
    void longListReusesCardsAsItIsScrolled()
    {
        // Sixty versions, where version v-N holds the one file a-N. The test can therefore work
        // out the file from the card's name. The array is kept and changed later for the reloads.
        QJsonArray versions;
        for (int v = 0; v < 60; ++v)
            versions.append(QJsonObject{{"id", QStringLiteral("v-%1").arg(v)},
                                        {"label", QStringLiteral("v%1").arg(v)},
                                        {"artifacts", QJsonArray{artifact(QStringLiteral("a-%1").arg(v), "file")}}});
        _service->answer("GET", route, 200, QJsonObject{{"versions", versions}});
        auto page = openTab();
        // A low window, so that a small part of the list is in view and cards have to be reused.
        page->resize(900, 400);
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        auto *scroll = screen->findChild<QScrollArea *>("artifacts.scroll");
        // The cards shown, top to bottom.
        const auto cards = [scroll] {
            // The pattern admits names that end in a number, which leaves out inner widgets such
            // as artifacts.version.title. Hidden cards are dropped, and sorting by y is needed
            // because findChildren does not return widgets by position.
            QList<QWidget *> found;
            for (QWidget *w :
                 scroll->widget()->findChildren<QWidget *>(QRegularExpression("^artifacts\\.version\\.v-\\d+$")))
                if (w->isVisibleTo(scroll->widget()))
                    found << w;
            std::sort(found.begin(), found.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
            QStringList ids;
            for (QWidget *w : found)
                ids << w->objectName().mid(QStringLiteral("artifacts.version.").size());
            return ids;
        };
        // Skips the two characters "v-": "v-12" gives 12.
        const auto index = [](const QString &id) { return id.mid(2).toInt(); };
        QVERIFY(spinUntil([&] { return !cards().isEmpty(); }));
        QCOMPARE(cards().first(), QStringLiteral("v-0"));
        QVERIFY2(cards().size() < 20, qPrintable(cards().join(' ')));

        QScrollBar *bar = scroll->verticalScrollBar();
        int seen = -1;
        int most = 0;
        // Half a page per step makes neighbouring looks overlap. The limit of 400 steps ends the
        // loop even if the maximum keeps moving while cards are laid out.
        for (int step = 0; step < 400 && bar->value() < bar->maximum(); ++step) {
            bar->setValue(bar->value() + bar->pageStep() / 2);
            QCoreApplication::processEvents();
            const QStringList now = cards();
            QVERIFY(!now.isEmpty());
            // In order, no version skipped between two looks.
            for (qsizetype i = 1; i < now.size(); ++i)
                QCOMPARE(index(now.at(i)), index(now.at(i - 1)) + 1);
            // The first card shown may be at most one past the last one seen. After v-7, a view
            // that starts at v-8 is fine, and one that starts at v-9 has skipped a version.
            QVERIFY2(index(now.first()) <= seen + 1, qPrintable(now.join(' ')));
            seen = std::max(seen, index(now.last()));
            most = std::max(most, screen->cardsMade());
        }
        QCOMPARE(seen, 59);
        // Counts cards made, not cards in view, so cards that were built and then hidden instead
        // of reused would show up here.
        QVERIFY2(most < 20, qPrintable(QString::number(most)));

        // Back to the middle: a reload that changes the version at the top
        // keeps it there.
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        const QString top = cards().first();
        QWidget *topCard = scroll->widget()->findChild<QWidget *>("artifacts.version." + top);
        // Measured against the viewport, not the content, because the content's own offset may
        // shift in a reload while the user should see no movement.
        const int topY = topCard->mapTo(scroll->viewport(), QPoint()).y();
        QJsonObject changed = versions.at(index(top)).toObject();
        changed.insert("label", "v-переименована");
        versions[index(top)] = changed;
        _service->answer("GET", route, 200, QJsonObject{{"versions", versions}});
        screen->projectCall("load", {});
        // Waits on the widget found before the reload. The new title must appear in that same
        // card, so a replacement card would let the wait run out.
        QVERIFY(spinUntil([&] {
            auto *title = topCard->findChild<QLabel *>("artifacts.version.title");
            return title && title->text() == QStringLiteral("v-переименована");
        }));
        QCOMPARE(scroll->widget()->findChild<QWidget *>("artifacts.version." + top), topCard);
        QCOMPARE(topCard->mapTo(scroll->viewport(), QPoint()).y(), topY);

        // A press on a reused card's file acts on the version it shows now.
        const QString last = cards().last();
        // Taken from the last card in view: v-31 would give a-31. After the scrolling this card
        // has probably shown other versions before.
        const QString file = QStringLiteral("a-") + last.mid(2);
        _service->answer("DELETE", route + "/" + file, 200, QJsonObject{});
        QWidget *row = scroll->widget()->findChild<QWidget *>("artifacts.file." + file);
        QVERIFY(row);
        QTest::mouseClick(row->findChild<QToolButton *>("artifacts.file.delete"), Qt::LeftButton);
        QVERIFY(answerDialog("artifact-delete", "artifact-delete.confirm"));
        QVERIFY(spinUntil([&] { return _service->requestsTo("DELETE", route + "/" + file).size() == 1; }));
        // A button still bound to the version its card was first made for would have asked for a
        // file such as a-0; neither that nor a request without a file id may occur.
        QCOMPARE(_service->requestsTo("DELETE", route).size() + _service->requestsTo("DELETE", route + "/a-0").size(),
                 0);

        versions.prepend(QJsonObject{{"id", "v-new"}, {"label", "v60"}});
        _service->answer("GET", route, 200, QJsonObject{{"versions", versions}});
        screen->projectCall("load", {});
        // Sixty versions and the new one make 61. The scroll to the top comes after this wait,
        // because a reload keeps the view where it was and the new card would be out of sight.
        QVERIFY(spinUntil([screen] { return screen->state()->versions().size() == 61; }));
        bar->setValue(0);
        QCoreApplication::processEvents();
        QVERIFY(spinUntil([&] { return screen->findChild<QWidget *>("artifacts.version.v-new"); }));
        QWidget *first = screen->findChild<QWidget *>("artifacts.version.v-new");
        // The y positions are right only after a layout pass, so the comparison is repeated until
        // v-new lies above v-0.
        QVERIFY(spinUntil([&] {
            QWidget *v0 = screen->findChild<QWidget *>("artifacts.version.v-0");
            return v0 && first->y() < v0->y();
        }));
    }

    void firstReadFails()
    {
        // The failed read must end the loading state, show an error and still show the line for an
        // empty list.
        _service->answer("GET", route, 500, QJsonObject{{"detail", "Хранилище недоступно"}});
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }, 20000));
        QVERIFY(!labelText(screen, "artifacts.error").isEmpty());
        QVERIFY(screen->findChild<QLabel *>("artifacts.empty")->isVisibleTo(screen));
        QCOMPARE(screen->findChild<QStackedWidget *>()->currentIndex(), 1);
    }

    // Ten events within 500 ms: one read, 600 ms after the last.
    void burstOfEventsReadsOnce()
    {
        _service->answer("GET", route, 200, record());
        // Created before the tab opens, so the reload timer runs on it from the start.
        ManualClock clock;
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        // Drops the first read from the record, so the counts below start at zero.
        _service->clearRequests();
        // Calls come at 0, 50 … 450 ms, and the loop leaves the clock 50 ms past the last one.
        // Adding 549 gives 599 ms, still no read; one more millisecond makes 600 and the read goes
        // out.
        for (int i = 0; i < 10; ++i) {
            screen->projectCall("scheduleLoad", {});
            clock.advance(std::chrono::milliseconds(50));
        }
        clock.advance(std::chrono::milliseconds(549));
        // The manual clock stands still meanwhile. This real time gives a request sent too early
        // the chance to reach the service and be counted.
        spinFor(50);
        QCOMPARE(_service->requestsTo("GET", route).size(), 0);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == 1; }));
        spinFor(50);
        // Looked at again after a pause, to catch a second read that follows the first.
        QCOMPARE(_service->requestsTo("GET", route).size(), 1);
    }

    // An older read that answers after a newer one began changes nothing.
    void olderReadAnsweringLateIsDropped()
    {
        ManualClock clock;
        QJsonObject fresh = record();
        QJsonObject old{{"versions", QJsonArray{QJsonObject{{"id", "gone"}, {"label", "old"}}}}};
        // The first answer fills the list, the second is held for 300 ms of the manual clock, and
        // the third is sent at once. The third thus overtakes the second.
        _service->answerSequence(
            "GET", route,
            {StandInAnswer::json(200, record()), StandInAnswer::json(200, old, 300), StandInAnswer::json(200, fresh)});
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        // Starts at one for the first read, which was answered before the signal is connected.
        int answered = 1;
        QObject context;
        connect(_service.get(), &StandInService::answerSent, &context, [&answered] { ++answered; });
        screen->projectCall("load", {});
        // The second request has to be recorded before the third is made; otherwise the prepared
        // answers could go to the wrong reads.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == 2; }));
        screen->projectCall("load", {});
        // Two answers sent means the first and the third: the clock has not moved, so the old one
        // is still held.
        QVERIFY(spinUntil([&] { return answered == 2; }));
        QVERIFY(spinUntil([&] { return screen->state()->versions().size() == 3; }));
        clock.advance(std::chrono::milliseconds(300));
        QVERIFY(spinUntil([&] { return answered == 3; }));
        spinFor(100);
        // The late list has a single version called "gone". Had it been applied, the size would be
        // 1 and not 3.
        QCOMPARE(screen->state()->versions().size(), 3);
        QVERIFY(!screen->findChild<QWidget *>("artifacts.version.gone"));
    }

    // The new-version dialog: blanks send nothing; a label typed while the
    // list reads again is kept and sent; while the POST runs every action
    // button is off and "Обновить" still reads.
    void newVersionThroughTheDialog()
    {
        _service->answer("GET", route, 200, record());
        ManualClock clock;
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));

        screen->findChild<QPushButton *>("artifacts.version.new")->click();
        QDialog *dialog = openDialog("version-new");
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>("version-new.label")->setText("   ");
        dialog->findChild<QPushButton *>("version-new.create")->click();
        // Time for a wrongly sent request to arrive before the count is taken.
        spinFor(50);
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/artifact-versions").size(), 0);

        screen->findChild<QPushButton *>("artifacts.version.new")->click();
        dialog = openDialog("version-new");
        auto *field = dialog->findChild<QLineEdit *>("version-new.label");
        QTest::keyClicks(field, "1.3.0");
        // Counted before the reload, so the wait below recognises this very read.
        const int before = int(_service->requestsTo("GET", route).size());
        screen->projectCall("load", {});
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == before + 1; }));
        clock.advance(std::chrono::milliseconds(1));
        spinFor(50);
        QCOMPARE(field->text(), QStringLiteral("1.3.0"));
        // The answer is held for 1000 ms of the manual clock. Until the clock is advanced the
        // action stays busy, and the state of the buttons can be checked in peace.
        _service->answer("POST", "/api/projects/p1/artifact-versions", StandInAnswer::json(201, QJsonObject{}, 1000));
        dialog->findChild<QPushButton *>("version-new.create")->click();
        // The busy key names the running action; here it is "new". While it is set, the build and
        // delete buttons on the cards are off as well.
        QVERIFY(spinUntil([&] { return screen->state()->busy() == "new"; }));
        QVERIFY(
            spinUntil([&] { return !_service->requestsTo("POST", "/api/projects/p1/artifact-versions").isEmpty(); }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/artifact-versions").value(0).json(),
                 QJsonValue(QJsonObject{{"label", "1.3.0"}}));
        QVERIFY(!screen->findChild<QPushButton *>("artifacts.version.new")->isEnabled());
        for (QPushButton *b : screen->findChildren<QPushButton *>("artifacts.version.build"))
            QVERIFY(!b->isEnabled());
        for (QToolButton *b : screen->findChildren<QToolButton *>("artifacts.file.delete"))
            QVERIFY(!b->isEnabled());
        auto *refresh = screen->findChild<QToolButton *>("artifacts.refresh");
        QVERIFY(refresh->isEnabled());
        const int reads = int(_service->requestsTo("GET", route).size());
        // Reading again is allowed during an action, so this press has to produce a request while
        // the POST is still unanswered.
        refresh->click();
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == reads + 1; }));
        clock.advance(std::chrono::milliseconds(1000));
        QVERIFY(spinUntil([&] { return screen->state()->busy().isEmpty(); }));
        QCOMPARE(labelText(screen, "artifacts.notice"), QStringLiteral("Версия 1.3.0 заведена"));
        // One read came from the refresh button and one from the finished action, which makes
        // reads + 2.
        QCOMPARE(_service->requestsTo("GET", route).size(), reads + 2);
    }

    // Delete asks first; confirmed, it sends the request and says so.
    void deleteConfirmed()
    {
        _service->answer("GET", route, 200, record());
        _service->answer("DELETE", "/api/projects/p1/artifacts/a-build", 200, QJsonObject{});
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *row = screen->findChild<QWidget *>("artifacts.file.a-build");
        row->findChild<QToolButton *>("artifacts.file.delete")->click();
        // The same button is answered twice: first with cancel, which must send nothing, then with
        // confirm.
        QVERIFY(answerDialog("artifact-delete", "artifact-delete.cancel"));
        spinFor(50);
        QVERIFY(_service->requestsTo("DELETE", "/api/projects/p1/artifacts/a-build").isEmpty());
        row->findChild<QToolButton *>("artifacts.file.delete")->click();
        QVERIFY(answerDialog("artifact-delete", "artifact-delete.confirm"));
        QVERIFY(spinUntil([&] { return labelText(screen, "artifacts.notice") == QStringLiteral("Файл удалён"); }));
        QCOMPARE(_service->requestsTo("DELETE", "/api/projects/p1/artifacts/a-build").size(), 1);
    }

    // Downloads to the chosen path: a whole file arrives; a 404 or a cut
    // transfer leaves an older file there untouched.
    void download_data()
    {
        // An empty error means success, "*" means that some error text must show, and other values
        // must match exactly. The "*" is for the cut transfer, whose wording is not fixed here.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("whole") << "whole"
                               << "";
        QTest::newRow("404") << "404"
                             << "HTTP 404";
        QTest::newRow("cut") << "cut"
                             << "*";
    }
    void download()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        const QByteArray content(200000, 'z');
        _service->answer("GET", route, 200, record());
        const QString file = "/api/projects/p1/artifacts/a-build/file";
        // The delay of 100 ms on the manual clock holds the answer back, which leaves time to
        // place another file at the target after the request has gone out.
        StandInAnswer answer = StandInAnswer::bytes(200, content, "application/octet-stream", 100);
        if (mode == "404")
            answer = StandInAnswer::json(404, QJsonObject{}, 100);
        if (mode == "cut") {
            answer.fault = StandInAnswer::Fault::CutAfterBytes;
            // 50000 of 200000 bytes arrive, so a part of the content is there when the connection
            // breaks.
            answer.cutAfter = 50000;
        }
        _service->answer("GET", file, answer);
        ManualClock clock;
        const QString target = _dir->filePath("saved.bin");
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *row = screen->findChild<QWidget *>("artifacts.file.a-build");
        row->findChild<QToolButton *>("artifacts.file.download")->click();
        QFileDialog *picker = nullptr;
        // The assignment inside the condition is intended: the wait ends once the dialog is open
        // and really is a QFileDialog.
        QVERIFY(spinUntil([&] { return (picker = qobject_cast<QFileDialog *>(openDialog("artifacts.save"))); }));
        // The suggested name comes from file_name in the record.
        QCOMPARE(picker->selectedFiles().value(0).section('/', -1), QStringLiteral("a-build.bin"));
        picker->selectFile(target);
        // Queued, so the picker closes from the event loop and not inside this call. The target
        // does not exist yet, so there is nothing to ask about overwriting.
        QMetaObject::invokeMethod(picker, "accept", Qt::QueuedConnection);
        QVERIFY(spinUntil([&] { return !_service->requestsTo("GET", file).isEmpty(); }, 10000));
        // A file of the user's lies at the path meanwhile.
        {
            // Written after the choice of path and before the answer. A whole download replaces
            // it; a failed one must leave the word "older" in it.
            QFile older(target);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("older");
        }
        clock.advance(std::chrono::milliseconds(100));
        QVERIFY(spinUntil([&] { return screen->state()->busy().isEmpty(); }, 20000));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        if (error.isEmpty()) {
            QCOMPARE(saved.readAll(), content);
            QCOMPARE(labelText(screen, "artifacts.notice"), QStringLiteral("Сохранено: ") + target);
        } else {
            QCOMPARE(saved.readAll(), QByteArray("older"));
            const QString shown = labelText(screen, "artifacts.error");
            QVERIFY(!shown.isEmpty());
            if (error != "*")
                QCOMPARE(shown, error);
        }
        // Holds for all three rows: neither success nor failure leaves a partial file beside the
        // target.
        QVERIFY(!QFile::exists(target + ".part"));
    }

    // Three files picked, the second refused: the third is not sent, the
    // error shows, no notice.
    void uploadStopsAtTheFirstFailure()
    {
        _service->answer("GET", route, 200, record());
        const QString files = "/api/projects/p1/artifact-versions/v-2/files";
        QStringList sent;
        // Notes the file name of each upload and decides by the count: the first gets 201, the
        // second 413. A third would get 201 again and show up in `sent`, so stopping is left to
        // the tab.
        _service->handle("POST", files, [&sent](const RecordedRequest &request) {
            for (const RecordedRequest::Part &part : request.multipart())
                if (!part.fileName.isEmpty())
                    sent << QString::fromUtf8(part.fileName);
            return sent.size() == 2 ? StandInAnswer::json(413, QJsonObject{{"detail", "Файл слишком большой"}})
                                    : StandInAnswer::json(201, QJsonObject{{"id", "new"}});
        });
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            QFile f(_dir->filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name);
        }
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *v2 = screen->findChild<QWidget *>("artifacts.version.v-2");
        v2->findChild<QToolButton *>("artifacts.operations.toggle")->click();
        v2->findChild<QPushButton *>("artifacts.file.upload")->click();
        QFileDialog *picker = nullptr;
        QVERIFY(spinUntil([&] { return (picker = qobject_cast<QFileDialog *>(openDialog("artifacts.pick"))); }));
        picker->setDirectory(_dir->path());
        // Qt's own file dialog names its input field fileNameEdit and reads several quoted names
        // as a multiple choice. Both are Qt's conventions, so this works with that dialog and not
        // with a native one.
        picker->findChild<QLineEdit *>("fileNameEdit")->setText("\"a.txt\" \"b.txt\" \"c.txt\"");
        QMetaObject::invokeMethod(picker, "accept", Qt::QueuedConnection);
        QDialog *kinds = openDialog("artifact-kind");
        QVERIFY(kinds);
        QPushButton *pick = nullptr;
        // The buttons share one object name and differ in their "kind" property.
        for (QPushButton *b : kinds->findChildren<QPushButton *>("artifact-kind.pick"))
            if (b->property("kind").toString() == "promo_pdf")
                pick = b;
        QCOMPARE(pick->text(), QStringLiteral("Презентация"));
        pick->click();
        QVERIFY(spinUntil([&] { return !labelText(screen, "artifacts.error").isEmpty(); }, 20000));
        // c.txt is missing: the refusal of b.txt ended the run, and a.txt stays uploaded.
        QCOMPARE(sent, (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(labelText(screen, "artifacts.error"), QStringLiteral("Файл слишком большой"));
        QVERIFY(labelText(screen, "artifacts.notice").isEmpty());
        QCOMPARE(_service->requestsTo("POST", files).size(), 2);
    }

    // Images built: "На dev" asks, then switches; the version on dev reads
    // "Сейчас на dev" and stays off.
    void toDevAfterConfirmation()
    {
        QJsonObject onDev = record();
        onDev["dev_version"] = QJsonObject{{"version_id", "v-2"}, {"label", "v2"}};
        // The second answer differs from the first in dev_version alone, so the changed button
        // text can come only from the read after the action.
        _service->answerSequence("GET", route, {StandInAnswer::json(200, record()), StandInAnswer::json(200, onDev)});
        _service->answer("POST", "/api/projects/p1/artifact-versions/v-2/dev", 200, QJsonObject{});
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *v2 = screen->findChild<QWidget *>("artifacts.version.v-2");
        v2->findChild<QToolButton *>("artifacts.operations.toggle")->click();
        auto *dev = v2->findChild<QPushButton *>("artifacts.version.to-dev");
        QVERIFY(dev->isVisibleTo(v2));
        QVERIFY(v2->findChild<QPushButton *>("artifacts.preview.up")->isVisibleTo(v2));
        // v3 has no images in its record, so there is nothing to put on dev and the button stays
        // hidden.
        QVERIFY(!screen->findChild<QWidget *>("artifacts.version.v-3")
                     ->findChild<QPushButton *>("artifacts.version.to-dev")
                     ->isVisibleTo(screen));
        dev->click();
        QVERIFY(answerDialog("artifacts-confirm", "artifacts-confirm.cancel"));
        // The cancelled question must send nothing; the pause lets a stray request show itself.
        spinFor(50);
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/artifact-versions/v-2/dev").isEmpty());
        dev->click();
        QVERIFY(answerDialog("artifacts-confirm", "artifacts-confirm.yes"));
        QVERIFY(spinUntil([&] { return labelText(screen, "artifacts.notice") == "dev показывает версию v2"; }));
        // The notice can appear before the action has fully ended. The button's text is compared
        // once the busy key is gone.
        QVERIFY(spinUntil([&] { return screen->state()->busy().isEmpty(); }));
        QCOMPARE(dev->text(), QStringLiteral("Сейчас на dev"));
        QVERIFY(!dev->isEnabled());
    }

    void linkStates_data()
    {
        QTest::addColumn<QJsonObject>("link");
        QTest::addColumn<QString>("usage");
        // Without expires_at the link is open-ended, and a missing "opens" reads as 0.
        QTest::newRow("open-ended") << QJsonObject{{"active", true}} << "активна, бессрочно · открывали: 0";
        QTest::newRow("until") << QJsonObject{{"active", true}, {"expires_at", "2026-03-01T20:59:00Z"}, {"opens", 3}}
                               << "активна до 01.03.2026 23:59 · открывали: 3";
        // Not active and without revoked_at means that the time ran out. The row below has
        // revoked_at and reads as revoked instead.
        QTest::newRow("expired") << QJsonObject{{"active", false}, {"expires_at", "2026-03-01T20:59:00Z"}}
                                 << "срок истёк 01.03.2026 23:59 · открывали: 0";
        QTest::newRow("revoked") << QJsonObject{{"active", false},
                                                {"revoked_at", "2026-01-01T10:00:00Z"},
                                                {"opens", 2},
                                                {"last_opened_at", "2026-01-02T09:30:00Z"}}
                                 << "отозвана · открывали: 2 · последний раз 02.01.2026 12:30";
        // A null revoked_at counts as not revoked. A last opening that cannot be read as a date
        // drops that part of the text.
        QTest::newRow("null revoked") << QJsonObject{{"active", true},
                                                     {"revoked_at", QJsonValue::Null},
                                                     {"last_opened_at", "not a date"}}
                                      << "активна, бессрочно · открывали: 0";
    }
    void linkStates()
    {
        QFETCH(QJsonObject, link);
        QFETCH(QString, usage);
        // The texts show local time, so the zone is fixed to keep them the same on any machine:
        // 20:59 UTC is 23:59 in Moscow, three hours ahead. tzset() makes the C library take up the
        // changed variable.
        qputenv("TZ", "Europe/Moscow");
        tzset();
        QCOMPARE(ArtifactLinksState::usageText(ArtifactLink::fromJson(link)), usage);
        // A picked day ends at 23:59 local time: 20:59 UTC in Moscow.
        QCOMPARE(ArtifactLinksState::endOfDay(QDate(2026, 3, 1)).toUTC(),
                 QDateTime(QDate(2026, 3, 1), QTime(20, 59), Qt::UTC));
        qunsetenv("TZ");
        tzset();
    }

    // The links dialog from a row: a new link without end is made and
    // copied; while it is made "Копировать" still works; revoking sends
    // revoked true; closing reads the list again.
    void linksDialog()
    {
        QJsonObject withLinks = record();
        _service->answer("GET", route, 200, withLinks);
        _service->answer(
            "POST", "/api/projects/p1/artifacts/a-build/links",
            StandInAnswer::json(201, QJsonObject{{"id", "l-new"}, {"url", "https://nolva.test/d/new"}}, 500));
        // The answer to the new link waits 500 ms on this clock, which keeps the dialog busy while
        // its state is checked.
        ManualClock clock;
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *row = screen->findChild<QWidget *>("artifacts.file.a-build");
        row->findChild<QToolButton *>("artifacts.file.share")->click();
        auto *dialog = qobject_cast<ArtifactLinksDialog *>(openDialog("artifact-links"));
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QLabel *>("artifact-links.none")->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>("artifact-links.until.text")->text(), QStringLiteral("Без срока"));

        // The service now has one link on this file.
        QJsonObject after = record();
        // QJson objects and arrays are copied out as values. A change deep inside must therefore
        // be written back level by level: file, version, list, record.
        QJsonArray versions = after["versions"].toArray();
        QJsonObject v1 = versions[0].toObject();
        QJsonArray files = v1["artifacts"].toArray();
        // Index 1 is a-build in the files of v1, so the order in record() matters here.
        QJsonObject binary = files[1].toObject();
        binary["links"]
            = QJsonArray{QJsonObject{{"id", "l-new"}, {"url", "https://nolva.test/d/new"}, {"active", true}}};
        files[1] = binary;
        v1["artifacts"] = files;
        versions[0] = v1;
        after["versions"] = versions;
        _service->answer("GET", route, 200, after);

        // Emptied first, so the address found later can only have been put there by this action.
        QApplication::clipboard()->clear();
        dialog->findChild<QPushButton *>("artifact-links.create")->click();
        QVERIFY(spinUntil(
            [&] { return !_service->requestsTo("POST", "/api/projects/p1/artifacts/a-build/links").isEmpty(); }));
        // No end date is sent as an explicit null, not by leaving the key out.
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/artifacts/a-build/links").value(0).json(),
                 QJsonValue(QJsonObject{{"expires_at", QJsonValue::Null}}));
        QVERIFY(dialog->state()->busy());
        QVERIFY(!dialog->findChild<QPushButton *>("artifact-links.create")->isEnabled());
        clock.advance(std::chrono::milliseconds(500));
        QVERIFY(spinUntil([&] { return !dialog->state()->busy(); }));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://nolva.test/d/new"));
        // The block is named after the id the service gave, and it is there without the dialog
        // being opened again.
        QWidget *block = dialog->findChild<QWidget *>("artifact-links.link.l-new");
        QVERIFY(block);
        QCOMPARE(block->findChild<QLabel *>("artifact-links.usage")->text(),
                 QStringLiteral("активна, бессрочно · открывали: 0"));
        // A link without an end has no end to remove, so the button for it is not made.
        QVERIFY(!block->findChild<QPushButton *>("artifact-links.until.remove"));

        _service->answer("PATCH", "/api/projects/p1/artifact-links/l-new", 200, QJsonObject{});
        block->findChild<QPushButton *>("artifact-links.revoke")->click();
        QVERIFY(spinUntil(
            [&] { return !_service->requestsTo("PATCH", "/api/projects/p1/artifact-links/l-new").isEmpty(); }));
        QCOMPARE(_service->requestsTo("PATCH", "/api/projects/p1/artifact-links/l-new").value(0).json(),
                 QJsonValue(QJsonObject{{"revoked", true}}));
        QVERIFY(spinUntil([&] { return !dialog->state()->busy(); }));
        // Counted after the revoke has settled, so the one additional read belongs to closing the
        // dialog.
        const int reads = int(_service->requestsTo("GET", route).size());
        dialog->findChild<QPushButton *>("artifact-links.close")->click();
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", route).size() == reads + 1; }));
    }

    // The date picker allows today … today + 730 days and gives 23:59 of the chosen day.
    void datePickerLimits()
    {
        // Today is fixed to 20 February 2026, and the dates below follow from it.
        ManualClock clock(QDateTime(QDate(2026, 2, 20), QTime(10, 0)));
        QWidget parent;
        parent.show();
        std::optional<QDateTime> picked;
        bool done = false;
        QObject context;
        // A coroutine made from a lambda uses the lambda's captures while it runs, so the lambda
        // is kept in a named variable that lives until `done` is set. The locals it fills are
        // declared before it for the same reason.
        auto run = [&]() -> QCoro::Task<void> {
            auto t = ArtifactLinksDialog::pickDate(&parent, std::nullopt);
            picked = co_await std::move(t);
            done = true;
        };
        detach(run(), &context, "pick");
        QDialog *dialog = openDialog("date-picker");
        QVERIFY(dialog);
        auto *calendar = dialog->findChild<QCalendarWidget *>("date-picker.calendar");
        QCOMPARE(calendar->minimumDate(), QDate(2026, 2, 20));
        QCOMPARE(calendar->maximumDate(), QDate(2026, 2, 20).addDays(730));
        // Without an earlier date the calendar starts a week ahead: 20 + 7 gives 27 February.
        QCOMPARE(calendar->selectedDate(), QDate(2026, 2, 27));
        calendar->setSelectedDate(QDate(2026, 3, 1));
        dialog->findChild<QPushButton *>("date-picker.ok")->click();
        QVERIFY(spinUntil([&] { return done; }));
        QVERIFY(picked);
        // The clock said 10:00, but the picked day ends at 23:59, so the link works through the
        // whole of 1 March.
        QCOMPARE(*picked, QDateTime(QDate(2026, 3, 1), QTime(23, 59)));
    }

    // The documents of a version: the list on the card, the comparison with
    // ticks in the order they were made, and the skipped ones named in the
    // error text after the reload that ends the restore.
    void versionDocuments()
    {
        QJsonObject withDocs = record();
        QJsonArray versions = withDocs["versions"].toArray();
        QJsonObject v2 = versions[1].toObject();
        // The string "junk" is skipped, so the heading counts two documents. The second one has no
        // folder, and its subtitle starts straight with the edition.
        v2["docs"] = QJsonArray{QJsonObject{{"id", "d1"}, {"title", "ТЗ"}, {"folder", "spec"}, {"version", 3}},
                                QJsonObject{{"id", "d2"}, {"title", "Глоссарий"}, {"version", 1}}, "junk"};
        versions[1] = v2;
        withDocs["versions"] = versions;
        _service->answer("GET", route, 200, withDocs);
        const QString docs = "/api/projects/p1/artifact-versions/v-2/docs";
        auto item = [](const char *id, bool changed, bool exists) {
            return QJsonObject{{"id", id},           {"title", QString("Док ") + id},
                               {"version", 2},       {"current_version", 5},
                               {"changed", changed}, {"exists", exists}};
        };
        // d2 has not changed and d3 no longer exists, so neither can be ticked. d1 and d4 are both
        // changed and present.
        _service->answer("GET", docs, 200,
                         QJsonObject{{"items",
                                      QJsonArray{item("d1", true, true), item("d2", false, true),
                                                 item("d3", true, false), item("d4", true, true)}},
                                     {"docs_tag", "docs-v2"}});
        // The service reports d1 as skipped although it was asked for, so the tab has to show
        // success and a partial refusal together.
        _service->answer("POST", "/api/projects/p1/artifact-versions/v-2/restore-docs", 200,
                         QJsonObject{{"skipped", QJsonArray{"Док d1"}}});
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *card = screen->findChild<QWidget *>("artifacts.version.v-2");
        QCOMPARE(labelText(card, "artifacts.docs.heading"), QStringLiteral("Документы версии (2)"));
        const QList<QPushButton *> rows = card->findChildren<QPushButton *>("artifacts.doc");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->property("subtitle").toString(), QStringLiteral("spec · Редакция 3"));
        QCOMPARE(rows[1]->property("subtitle").toString(), QStringLiteral("Редакция 1"));
        QWidget *v3 = screen->findChild<QWidget *>("artifacts.version.v-3");
        QCOMPARE(labelText(v3, "artifacts.docs.heading"), QStringLiteral("Документы версии (0)"));
        QCOMPARE(labelText(v3, "artifacts.docs.none"), QStringLiteral("Для этой версии нет снимка документов."));

        card->findChild<QToolButton *>("artifacts.operations.toggle")->click();
        card->findChild<QPushButton *>("artifacts.version.docs")->click();
        QDialog *dialog = openDialog("version-docs");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QLabel *>("version-docs.intro")
                    ->text()
                    .endsWith(" В репозитории документов — метка docs-v2."));
        auto tick
            = [dialog](const char *id) { return dialog->findChild<QCheckBox *>(QString("version-docs.item.") + id); };
        QVERIFY(!tick("d2")->isEnabled());
        QVERIFY(!tick("d3")->isEnabled());
        auto *restore = dialog->findChild<QPushButton *>("version-docs.restore");
        // Nothing is ticked yet, so there is nothing to restore.
        QVERIFY(!restore->isEnabled());
        // Ticks d1, then d4, then clears d1: one remains. Ticking d1 again puts it behind d4, so
        // the request must carry d4, d1 and not the order of the list.
        tick("d1")->click();
        tick("d4")->click();
        tick("d1")->click();
        QCOMPARE(restore->text(), QStringLiteral("Вернуть к версии (1)"));
        tick("d1")->click();
        QCOMPARE(restore->text(), QStringLiteral("Вернуть к версии (2)"));
        const int reads = int(_service->requestsTo("GET", route).size());
        restore->click();
        // A loaded machine may see the read repeated after a connection failure.
        QVERIFY(spinUntil([&] {
            // At least one more read, not exactly one, since a repeated read is allowed here.
            return screen->state()->busy().isEmpty() && _service->requestsTo("GET", route).size() >= reads + 1;
        }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/artifact-versions/v-2/restore-docs")
                     .value(0)
                     .json()["document_ids"],
                 QJsonValue(QJsonArray{"d4", "d1"}));
        // Both lines are visible at once: the reload that ends the action must not wipe the error
        // about the skipped document.
        QCOMPARE(labelText(screen, "artifacts.notice"),
                 QStringLiteral("Документы возвращены к версии v2 новыми редакциями"));
        QCOMPARE(labelText(screen, "artifacts.error"), QStringLiteral("Не вернули (подписан или уже такой): Док d1"));
    }

    // A new path from a version: the branch is made on the service; the
    // dirty project folder is committed, then put on the branch from its
    // origin. An agent working in the folder keeps it as it is.
    void startPathSwitchesTheFolder_data()
    {
        QTest::addColumn<bool>("agentWorks");
        QTest::newRow("free") << false;
        QTest::newRow("agent at work") << true;
    }
    void startPathSwitchesTheFolder()
    {
        QFETCH(bool, agentWorks);
        using git_fixture::must;
        git_fixture::IsolatedGit git;
        const QString bare = _dir->filePath("origin.git");
        const QString seed = _dir->filePath("seed");
        const QString folder = _dir->filePath("p");
        // A bare repository plays the origin. The seed clone pushes one commit to both main and
        // path/x, so the branches differ in name alone and the switch cannot run into conflicts.
        must(_dir->path(), {"init", "--bare", "-b", "main", bare});
        must(_dir->path(), {"clone", bare, seed});
        git_fixture::commitFile(seed, "a.txt", "1\n", "seed");
        must(seed, {"push", "origin", "HEAD:main"});
        must(seed, {"push", "origin", "HEAD:path/x"});
        // Cloned after both pushes, so the folder already knows path/x from its origin but has
        // main checked out.
        must(_dir->path(), {"clone", bare, folder});
        // Reset before the new one is made: a plain assignment would construct the second
        // TempSettings while the first is still alive. The new settings tell the tab where the
        // project folder is.
        _settings.reset();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"sync_dir_p1", folder}});
        // An untracked file makes the folder dirty, so the switch has something to commit first.
        file_tree::write(folder + "/work.txt", "w\n");
        // Reports an agent at work for whichever folder is asked about.
        struct Busy final : CodingActivity
        {
            bool writingFor(const QString &) const override { return true; }
            bool busyFor(const QString &) const override { return true; }
            QSet<qint64> ownProcessesFor(const QString &) const override { return {}; }
        };
        if (agentWorks)
            GitSyncHooks::coding().install(std::make_shared<Busy>());
        _service->answer("GET", route, 200, record());
        _service->answer("POST", "/api/projects/p1/artifact-versions/11/path", 200, QJsonObject{{"branch", "path/x"}});
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *v1 = screen->findChild<QWidget *>("artifacts.version.11");
        v1->findChild<QToolButton *>("artifacts.operations.toggle")->click();
        v1->findChild<QPushButton *>("artifacts.version.path")->click();
        QDialog *dialog = openDialog("version-path");
        QVERIFY(dialog);
        // The spaces around the name must be trimmed; the request carries "x".
        QTest::keyClicks(dialog->findChild<QLineEdit *>("version-path.name"), "  x ");
        dialog->findChild<QPushButton *>("version-path.create")->click();
        QVERIFY(answerDialog("artifacts-confirm", "artifacts-confirm.yes"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/artifact-versions/11/path").value(0).json(),
                 QJsonValue(QJsonObject{{"name", "x"}}));
        QVERIFY(spinUntil(
            [screen] {
                // Ends the wait on an error as well as on success, so an unexpected error shows in
                // the comparisons below instead of using up the whole minute.
                return !screen->state()->error().isEmpty()
                    || screen->state()->notice() == QStringLiteral("Папка проекта — на ветке path/x");
            },
            60000));
        QVERIFY(spinUntil([screen] { return screen->state()->busy().isEmpty(); }, 60000));
        const QString branch = git_fixture::must(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
        if (agentWorks) {
            QCOMPARE(labelText(screen, "artifacts.error"),
                     QStringLiteral("В чате с ИИ работает агент — дождитесь конца хода или остановите его"));
            QCOMPARE(branch, QStringLiteral("main"));
            // work.txt is still uncommitted, which shows that the refusal came before any step
            // touched the folder.
            QVERIFY(!git_fixture::must(folder, {"status", "--porcelain"}).isEmpty());
        } else {
            QCOMPARE(labelText(screen, "artifacts.notice"), QStringLiteral("Папка проекта — на ветке path/x"));
            QCOMPARE(branch, QStringLiteral("path/x"));
            // The work was committed to main, the branch it was done on, before the folder moved
            // to path/x.
            QVERIFY(git_fixture::must(folder, {"log", "main", "--format=%s"}).contains("Работа над проектом"));
        }
    }

    // A version copy on this computer: "Убрать локальную копию" does nothing
    // while a component of the copy starts; afterwards it asks and the
    // worktree is gone from git's list.
    void localCopyRemoved()
    {
        using git_fixture::must;
        git_fixture::IsolatedGit git;
        const QString folder = _dir->filePath("shop");
        // The run file is committed before the tag is set, so the copy made from v1 contains it.
        // Its one component runs the command `true`.
        QDir().mkpath(folder);
        must(folder, {"init", "-q", "-b", "main"});
        file_tree::write(folder + "/.nolva/express/run.json", R"([{"name":"web","kind":"command","run":"true"}])");
        git_fixture::commitAll(folder, "v1");
        must(folder, {"tag", "v1"});
        _settings.reset();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"sync_dir_p1", folder}});
        // Replaces the port search with one that hands out a port for each name. `names` is taken
        // by value because a coroutine may outlive its caller's arguments. The replacement is
        // undone at the end of the test.
        VersionRuns::setFreePorts([](QStringList names) -> QCoro::Task<QList<QPair<QString, int>>> {
            QList<QPair<QString, int>> out;
            for (int i = 0; i < names.size(); ++i)
                out.append({names[i], freePort()});
            co_return out;
        });
        Project project;
        project.id = "p1";
        // An empty string means success; otherwise the comparison prints the error text. The copy
        // has to exist before the tab opens, since it is what makes the remove button visible.
        QCOMPARE(awaitTask(VersionRuns::prepare(project, "v1", {}, "v1"), 60000), QString());
        const QString copy = VersionRuns::dirOf(folder, "v1");
        QVERIFY(must(folder, {"worktree", "list"}).contains(copy));

        _service->answer("GET", route, 200, record());
        auto page = openTab();
        ArtifactsScreen *screen = screenOf(page);
        QVERIFY(spinUntil([screen] { return loaded(screen); }));
        QWidget *v1 = screen->findChild<QWidget *>("artifacts.version.11");
        v1->findChild<QToolButton *>("artifacts.operations.toggle")->click();
        auto *remove = v1->findChild<QPushButton *>("artifacts.local.remove");
        QVERIFY(remove->isVisibleTo(v1));

        ExpressRun *run = VersionRuns::run(project, "v1");
        QVERIFY(run);
        run->load();
        // The state is set by hand, so no process is started. "starting" alone must keep the press
        // from asking anything.
        run->setState("web", "starting");
        remove->click();
        QCoreApplication::processEvents();
        // A dialog object that exists but is hidden is allowed, so name and visibility are tested
        // together.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!(w->objectName() == "artifacts-confirm" && w->isVisible()));
        run->setState("web", "stopped");
        remove->click();
        QVERIFY(answerDialog("artifacts-confirm", "artifacts-confirm.yes"));
        QVERIFY(
            spinUntil([&] { return screen->state()->notice() == QStringLiteral("Копия версии v1 убрана"); }, 60000));
        // Both are checked because git keeps its own list: deleting the directory alone would
        // leave an entry in it.
        QVERIFY(!must(folder, {"worktree", "list"}).contains(copy));
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(spinUntil([&] { return !remove->isVisibleTo(v1); }));
        VersionRuns::setFreePorts({});
    }
};

// Supplies main() with a QApplication, which the widgets, dialogs and clipboard used above need.
QTEST_MAIN(TestArtifactsScreen)
#include "tst_artifacts_screen.moc"
