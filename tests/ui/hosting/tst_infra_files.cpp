// test-kind: widget
// The data-volume card of the "Инфраструктура" tab, opened through the tab
// registry over the loopback stand-in: the listing and its odd shapes, the
// folder walk, edit rights, the removal's question (also while the tab
// changes under it), the upload through the host's file dialog and the
// download controls of the process-wide registry, which outlive the tab.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/hosting/infra_files.h"
#include "services/hosting/infra_state.h"
#include "services/hosting/pod_downloads.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonArray>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString base = QStringLiteral("/api/projects/p1");
// Built from base, so it must stay below it: constants of one source file are initialised in the
// order they are written.
const QString content = base + QStringLiteral("/files/content");

QJsonObject file(const QString &name, qint64 size)
{
    return QJsonObject{{"type", "file"}, {"name", name}, {"size", size}};
}

QJsonObject folder(const QString &name)
{
    return QJsonObject{{"type", "dir"}, {"name", name}};
}

// A file that can't be opened reads as empty, so a missing download fails the comparison with its
// expected bytes instead of stopping the run. The result can't tell a missing file from an empty
// one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The host end of "nolva/pickers": every file pick answers `picked`.
class PickerHost
{
public:
    PickerHost()
    {
        // The handler captures this, so a PickerHost has to stay alive for as long as a pick may
        // still be asked for.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                // An empty picked answers with a null QVariant, which stands for a cancelled
                // dialog. Any other method is refused as not implemented.
                if (call.method == QLatin1String("pickFile"))
                    reply.success(picked.isEmpty() ? QVariant() : QVariant(picked));
                else
                    reply.notImplemented();
            });
    }
    // Read at the moment of each pick, so a test can change the answer between two clicks.
    QString picked;
};

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each row of its data
// table. The service, settings and home folder below are therefore built anew for every row, while
// the object itself, and so _listings, lives through the whole run.
class TestInfraFiles : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _home;
    // Null unless a test installs its own clock; cleanup() takes a set pointer as the sign that
    // the clock has to be uninstalled.
    std::unique_ptr<ManualClock> _clock;
    // Folder path on the volume -> its listing.
    QHash<QString, QJsonObject> _listings;

    // Opens the tab on the dev section and returns it once its state is loaded, or null when that
    // takes too long, so callers check the result before using it. The caller owns the page, and
    // every pointer found inside it dies with it.
    std::unique_ptr<QWidget> openDev(const QJsonObject &membership = {{"permission", "edit"}})
    {
        // The section is stored and awaited before the tab is created, so the tab starts on dev;
        // the env=dev checks and the dev in the card's title rest on this.
        awaitTask(AppSettings::instance()->setInfraSection("dev"));
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        context.membership = membership;
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Infra, context, nullptr));
        page->resize(900, 1400);
        page->show();
        auto *screen = qobject_cast<InfraScreen *>(page.get());
        if (!spinUntil([screen] { return screen->state()->loaded(); }))
            return nullptr;
        // Rows added to a shown card show on the next turn of the loop.
        QCoreApplication::processEvents();
        return page;
    }
    static InfraScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<InfraScreen *>(page.get());
    }
    static QWidget *card(const std::unique_ptr<QWidget> &page)
    {
        return page->findChild<QWidget *>("infra.card.files");
    }
    // Names come in the order of the widget tree, and callers compare them with the order of the
    // listing. findChildren() ignores visibility, so a hidden row would count too.
    static QStringList rowNames(const std::unique_ptr<QWidget> &page)
    {
        QStringList names;
        for (QWidget *row : card(page)->findChildren<QWidget *>("infra.files.row"))
            names << row->property("name").toString();
        return names;
    }
    static QWidget *row(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        for (QWidget *r : card(page)->findChildren<QWidget *>("infra.files.row"))
            if (r->property("name").toString() == name)
                return r;
        return nullptr;
    }
    // The text the user would see: a label that is missing or hidden gives an empty string, the
    // same as a visible label without text. Visibility is asked relative to the card, so the state
    // of the widgets above it plays no part.
    static QString shown(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        auto *l = card(page)->findChild<QLabel *>(name);
        return l && l->isVisibleTo(card(page)) ? l->text() : QString();
    }
    static QToolButton *downloadButton(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        QWidget *r = row(page, name);
        return r ? r->findChild<QToolButton *>("infra.files.download.button") : nullptr;
    }
    // The tooltip of whichever half of the download control is in use. While a download runs the
    // button is hidden and the box around it carries the progress text; otherwise the button's own
    // tip counts.
    static QString controlTip(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        QWidget *r = row(page, name);
        if (!r)
            return {};
        QWidget *box = r->findChild<QWidget *>("infra.files.download");
        QToolButton *button = downloadButton(page, name);
        return button->isVisibleTo(box) ? button->toolTip() : box->toolTip();
    }
    // The event goes straight to the row widget, whatever child lies at that point, so it is the
    // row's own click handling that runs.
    static void clickRow(QWidget *row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, row->height() / 2)); }
    // Full decoding turns logs%2F2024 back into logs/2024. A request without the parameter reads
    // as an empty path, the same as the volume's root.
    QString path(const RecordedRequest &r) const { return r.query.queryItemValue("path", QUrl::FullyDecoded); }
    // Folders asked for since the start of the test, oldest first, repeats included.
    QStringList listedPaths() const
    {
        QStringList out;
        for (const RecordedRequest &r : _service->requestsTo("GET", base + "/files"))
            out << path(r);
        return out;
    }
    QString downloads() const { return PodDownloads::downloadsFolder(); }

private Q_SLOTS:
    // Process-wide, so once is enough: the standard config and data locations move away from the
    // user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        // Set before the resets and the settings are made, so that whatever looks up the home
        // folder from here on finds the temporary one.
        qputenv("HOME", _home->path().toUtf8());
        // Drops what an earlier test left in process-wide objects such as the download registry,
        // which would otherwise show old downloads on this test's rows.
        TestResets::resetAll();
        ProjectTabRegistry::clearForTests();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        HostingArea::install();
        // Stops the test before anything is written if the downloads folder does not lie inside
        // the temporary home.
        QVERIFY(downloads().startsWith(_home->path()));
        QVERIFY(QDir().mkpath(downloads()));
        // The member outlives single tests, so a listing replaced by the previous one has to go
        // before the default tree is put back.
        _listings.clear();
        // Default tree: /data holds logs and report.pdf (1536 bytes), logs holds 2024, and 2024
        // holds a.log. Keys are paths relative to /data, with the empty key for /data itself.
        _listings.insert(
            "", QJsonObject{{"available", true}, {"items", QJsonArray{folder("logs"), file("report.pdf", 1536)}}});
        _listings.insert("logs", QJsonObject{{"available", true}, {"items", QJsonArray{folder("2024")}}});
        _listings.insert("logs/2024", QJsonObject{{"available", true}, {"items", QJsonArray{file("a.log", 10)}}});
        // The map is read on each request, so a test can change a listing while the tab is open. A
        // folder that isn't in the map answers as available without items. The env parameter is
        // ignored here: prod lists the same entries as dev, and tests tell the sections apart by
        // the recorded requests.
        _service->handle("GET", base + "/files", [this](const RecordedRequest &r) {
            return StandInAnswer::json(200, _listings.value(path(r), QJsonObject{{"available", true}}));
        });
    }
    void cleanup()
    {
        // The override goes before the service, so no request made during the teardown is aimed at
        // a server that is already gone.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        TestResets::resetAll();
        // Uninstalled first and destroyed second, so Clock never holds a pointer to a freed
        // object. The resets above still run with the test's clock in place.
        if (_clock) {
            Clock::install(nullptr);
            _clock.reset();
        }
        _settings.reset();
        _home.reset();
    }

    void sizeLabels_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << qint64(0) << "";
        // Zero and negative sizes give no label at all rather than "0 Б".
        QTest::newRow("negative") << qint64(-5) << "";
        QTest::newRow("1") << qint64(1) << "1 Б";
        // The unit changes exactly at 1024: 1023 is still whole bytes, 1024 becomes 1.0 КБ, and
        // 1536 / 1024 gives 1.5 КБ. Bytes are written without a decimal, larger units with one.
        QTest::newRow("1023") << qint64(1023) << "1023 Б";
        QTest::newRow("1024") << qint64(1024) << "1.0 КБ";
        QTest::newRow("1536") << qint64(1536) << "1.5 КБ";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 МБ";
        QTest::newRow("1073741824") << qint64(1073741824) << "1.0 ГБ";
        // ГБ is the largest unit: 5 · 2^40 bytes divided by 2^30 is 5120, and the label stays in
        // ГБ.
        QTest::newRow("5 TiB") << (qint64(5) << 40) << "5120.0 ГБ";
    }
    void sizeLabels()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, label);
        QCOMPARE(InfraFiles::sizeText(bytes), label);
    }

    // Odd shapes of the listing: the card still draws what it can.
    void listingShapes_data()
    {
        QTest::addColumn<QJsonObject>("listing");
        QTest::addColumn<QStringList>("rows");
        // The empty and error columns hold the text expected on the card; an empty string means
        // that the label is not shown.
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("upload");
        QTest::newRow("entries") << QJsonObject{{"available", true},
                                                {"items", QJsonArray{folder("logs"), file("a.txt", 3)}}}
                                 << QStringList{"logs", "a.txt"} << ""
                                 << "" << false << true;
        // Entries that aren't objects are skipped one by one, so the file between the text and the
        // number still gets its row.
        QTest::newRow("a text among maps")
            << QJsonObject{{"available", true}, {"items", QJsonArray{"junk", file("a.txt", 3), 5}}}
            << QStringList{"a.txt"} << ""
            << "" << false << true;
        QTest::newRow("empty list") << QJsonObject{{"available", true}, {"items", QJsonArray{}}} << QStringList{}
                                    << "Пусто"
                                    << "" << false << true;
        // A value that isn't an array counts as an empty list, not as an error, so the upload
        // stays on offer.
        QTest::newRow("items not a list")
            << QJsonObject{{"available", true}, {"items", "x"}} << QStringList{} << "Пусто"
            << "" << false << true;
        QTest::newRow("truncated") << QJsonObject{{"available", true},
                                                  {"items", QJsonArray{file("a.txt", 3)}},
                                                  {"truncated", true}}
                                   << QStringList{"a.txt"} << ""
                                   << "" << true << true;
        // The server's own error text is shown as it came, and the upload is withdrawn along with
        // the rows.
        QTest::newRow("not available, with error")
            << QJsonObject{{"available", false}, {"error", "том не смонтирован"}} << QStringList{} << ""
            << "том не смонтирован" << false << false;
        // Only a boolean true counts as available; the text "yes" does not. Without an error from
        // the server the card falls back to its own wording.
        QTest::newRow("not available") << QJsonObject{{"available", "yes"}} << QStringList{} << ""
                                       << "Список недоступен" << false << false;
    }
    void listingShapes()
    {
        QFETCH(QJsonObject, listing);
        QFETCH(QStringList, rows);
        QFETCH(QString, empty);
        QFETCH(QString, error);
        QFETCH(bool, truncated);
        QFETCH(bool, upload);
        // Replaces the default root listing before the tab opens, because the first request is
        // sent while it loads.
        _listings.insert("", listing);
        auto page = openDev();
        QVERIFY(page);
        QCOMPARE(shown(page, "infra.card.files.title"), QStringLiteral("Файлы тома данных · dev"));
        QCOMPARE(shown(page, "infra.card.files.subtitle"),
                 error.isEmpty() ? QStringLiteral("То, что скрипты положили в /data: базы, выгрузки, справочники.")
                                 : QStringLiteral("Том данных не включён в манифесте или ещё поднимается."));
        QCOMPARE(rowNames(page), rows);
        QCOMPARE(shown(page, "infra.files.empty"), empty);
        QCOMPARE(shown(page, "infra.files.error"), error);
        QCOMPARE(shown(page, "infra.files.truncated"),
                 truncated ? QStringLiteral("…показана часть списка") : QString());
        // The button exists in every case and is only hidden, so it is found first and its
        // visibility asked afterwards.
        QCOMPARE(page->findChild<QPushButton *>("infra.files.upload")->isVisibleTo(page.get()), upload);
    }

    void failedListingShowsItsError()
    {
        _service->answer("GET", base + "/files", 500, QJsonObject{{"detail", "кластер недоступен"}});
        // The tab still counts as loaded when the files request fails, otherwise openDev() would
        // return null here.
        auto page = openDev();
        QVERIFY(page);
        QVERIFY(!shown(page, "infra.files.error").isEmpty());
        QVERIFY(!page->findChild<QPushButton *>("infra.files.upload")->isVisibleTo(page.get()));
        // A failed listing stays inside its card; the error of the tab as a whole remains empty.
        QCOMPARE(screenOf(page)->state()->error(), QString());
    }

    // Into logs, into 2024, up twice; "Наверх" is off at /data itself. A
    // file row's click does nothing.
    void folderWalk()
    {
        auto page = openDev();
        QVERIFY(page);
        auto *up = card(page)->findChild<QToolButton *>("infra.files.up");
        // The root is an empty path in the state but reads "/data/" on the card; deeper folders
        // have no slash at the end, as in "/data/logs/2024".
        QCOMPARE(shown(page, "infra.files.path"), QStringLiteral("/data/"));
        QVERIFY(!up->isEnabled());
        clickRow(row(page, "report.pdf"));
        QCOMPARE(screenOf(page)->state()->files()->path(), QString());
        clickRow(row(page, "logs"));
        // The listing arrives asynchronously, so each step waits for the new rows before the next
        // click; row() would find no 2024 earlier.
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"2024"}; }));
        clickRow(row(page, "2024"));
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"a.log"}; }));
        QCOMPARE(shown(page, "infra.files.path"), QStringLiteral("/data/logs/2024"));
        QVERIFY(up->isEnabled());
        up->click();
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"2024"}; }));
        QCOMPARE(shown(page, "infra.files.path"), QStringLiteral("/data/logs"));
        up->click();
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"logs", "report.pdf"}; }));
        QVERIFY(!up->isEnabled());
        // Every move asks the server again, the way up included: opening, two steps down and two
        // up make five requests. The click on report.pdf adds none.
        QCOMPARE(listedPaths(), (QStringList{"", "logs", "logs/2024", "logs", ""}));
        // A section switch starts again at /data.
        clickRow(row(page, "logs"));
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"2024"}; }));
        // The switch is made from inside logs, so an empty path in the last request shows that the
        // folder was dropped and not carried over to prod.
        page->findChild<QToolButton *>("infra.section.prod")->click();
        QVERIFY(spinUntil([&] { return !screenOf(page)->state()->busy("files"); }));
        QCOMPARE(shown(page, "infra.files.path"), QStringLiteral("/data/"));
        const auto last = _service->requestsTo("GET", base + "/files").last();
        QCOMPARE(last.query.queryItemValue("env"), QStringLiteral("prod"));
        QCOMPARE(path(last), QString());
    }

    void readersOpenAndDownloadOnly()
    {
        auto page = openDev({{"permission", "view"}});
        QVERIFY(page);
        QVERIFY(!page->findChild<QPushButton *>("infra.files.upload")->isVisibleTo(page.get()));
        // For readers the remove buttons aren't created at all, while the upload button exists and
        // is hidden.
        QVERIFY(!card(page)->findChild<QToolButton *>("infra.files.remove"));
        QVERIFY(downloadButton(page, "report.pdf"));
        clickRow(row(page, "logs"));
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"2024"}; }));
    }

    // A listing that changes under the user keeps the rows of the entries
    // that stay: their widgets, the texts set anew, a press on a download
    // button held through the reload still clicks.
    void rowsStayAcrossAChangedListing()
    {
        StandInAnswer bytes;
        bytes.contentType = "application/octet-stream";
        bytes.body = "abc";
        _service->answer("GET", content, bytes);
        auto page = openDev();
        QVERIFY(page);
        // A QPointer turns null when its widget is destroyed. A plain pointer could pass the
        // comparisons below by chance if a new row were given the same address.
        QPointer<QWidget> logs = row(page, "logs");
        QPointer<QWidget> report = row(page, "report.pdf");
        QPointer<QToolButton> download = downloadButton(page, "report.pdf");
        QVERIFY(logs && report && download);
        // report.pdf grows from 1536 to 4096 bytes and orders.csv is new, so one kept row has to
        // change its text while another row is added.
        _listings.insert(
            "",
            QJsonObject{{"available", true},
                        {"items", QJsonArray{folder("logs"), file("report.pdf", 4096), file("orders.csv", 10)}}});
        QSignalSpy clicks(download.data(), &QToolButton::clicked);
        // Only the press; the release comes after the reload, so the button has to live through
        // the redraw while held down.
        QTest::mousePress(download, Qt::LeftButton, {}, download->rect().center());
        awaitTask(screenOf(page)->state()->files()->load());
        // load() was called on the files object directly, so the tab's signal is raised by hand to
        // make the card redraw.
        Q_EMIT screenOf(page)->state()->changed();
        QVERIFY(spinUntil([&] { return rowNames(page).contains("orders.csv"); }));
        // Spinning the loop may leave deleteLater() requests pending. Delivering them now destroys
        // any row that was swapped out, so its QPointer is null by the time of the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(rowNames(page), (QStringList{"logs", "report.pdf", "orders.csv"}));
        QCOMPARE(row(page, "logs"), logs.data());
        QCOMPARE(row(page, "report.pdf"), report.data());
        QCOMPARE(downloadButton(page, "report.pdf"), download.data());
        QCOMPARE(report->findChild<QLabel *>("infra.files.size")->text(), InfraFiles::sizeText(4096));
        QVERIFY(download->isDown());
        QTest::mouseRelease(download, Qt::LeftButton, {}, download->rect().center());
        // Qt emits clicked only when press and release reach the same button; one rebuilt in
        // between would have given no click.
        QCOMPARE(clicks.size(), 1);
        // The kept row's control follows its download.
        QVERIFY(spinUntil([&] { return controlTip(page, "report.pdf").startsWith(QStringLiteral("Скачано: ")); }));
    }

    // The removal asks first. While its question is open the tab's state
    // changes: a mere redraw keeps the question's target; a section switch
    // drops it, so nothing of the other section is removed.
    void removal_data()
    {
        // The answer is the object name of the dialog button to press; meanwhile says what happens
        // to the tab while the question is open.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("removed");
        QTest::newRow("cancelled") << "infra-confirm.no"
                                   << "" << false;
        QTest::newRow("confirmed") << "infra-confirm.yes"
                                   << "" << true;
        QTest::newRow("confirmed while the tab redraws") << "infra-confirm.yes"
                                                         << "redraw" << true;
        QTest::newRow("confirmed after a section switch") << "infra-confirm.yes"
                                                          << "switch" << false;
    }
    void removal()
    {
        QFETCH(QString, answer);
        QFETCH(QString, meanwhile);
        QFETCH(bool, removed);
        // The server would accept a removal in every row, so a count of zero deletes comes from
        // the tab's decision and not from a refusal.
        _service->answer("DELETE", base + "/files", 200, QJsonObject{{"ok", true}});
        auto page = openDev();
        QVERIFY(page);
        InfraScreen *screen = screenOf(page);
        row(page, "report.pdf")->findChild<QToolButton *>("infra.files.remove")->click();
        QDialog *dialog = openDialog("infra-confirm");
        QVERIFY(dialog);
        QVERIFY(dialog->windowTitle() == QStringLiteral("Удалить «report.pdf» из тома?"));
        // Takes the dialog's last label for the body of the question, so a label added after it
        // would change what is compared here.
        QVERIFY(dialog->findChildren<QLabel *>().last()->text()
                == QStringLiteral("Файл исчезнет из /data окружения dev безвозвратно."));
        if (meanwhile == "redraw")
            Q_EMIT screen->state()->changed();
        // The question stays open during the switch, and the listing of prod is awaited so that
        // its request is already counted below.
        if (meanwhile == "switch") {
            page->findChild<QToolButton *>("infra.section.prod")->click();
            QVERIFY(spinUntil([&] { return !screen->state()->busy("files"); }));
        }
        // Counted after the step in between and before the answer, so the difference at the end
        // holds just the reload that follows the removal.
        const int listings = int(_service->requestsTo("GET", base + "/files").size());
        QVERIFY(answerDialog("infra-confirm", answer));
        if (!removed) {
            // One turn of the loop first: a removal started by the answer gets the chance to mark
            // the files busy before that flag is read.
            QTest::qWait(0);
            QVERIFY(spinUntil([&] { return !screen->state()->busy("files"); }));
            QCOMPARE(_service->requestsTo("DELETE", base + "/files").size(), 0);
            return;
        }
        QVERIFY(spinUntil([&] { return screen->state()->note() == QStringLiteral("Удалено: report.pdf"); }));
        const auto deletes = _service->requestsTo("DELETE", base + "/files");
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(path(deletes.first()), QStringLiteral("report.pdf"));
        QCOMPARE(deletes.first().query.queryItemValue("env"), QStringLiteral("dev"));
        // A successful removal lists the folder exactly once more.
        QCOMPARE(_service->requestsTo("GET", base + "/files").size(), listings + 1);
    }

    void failedRemovalShowsTheError()
    {
        _service->answer("DELETE", base + "/files", 403, QJsonObject{{"detail", "нет прав"}});
        auto page = openDev();
        QVERIFY(page);
        row(page, "report.pdf")->findChild<QToolButton *>("infra.files.remove")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.yes"));
        InfraScreen *screen = screenOf(page);
        // Unlike a failed listing, a refused removal reports through the error of the whole tab.
        QVERIFY(spinUntil([&] { return !screen->state()->error().isEmpty(); }));
        QCOMPARE(screen->state()->note(), QString());
        // The single request is the one from opening: nothing was removed, so nothing is listed
        // again.
        QCOMPARE(_service->requestsTo("GET", base + "/files").size(), 1);
    }

    // The host's file dialog picks a file; its bytes go to the shown folder.
    void upload()
    {
        // Lives to the end of the function, since both clicks on the upload button are answered by
        // it.
        PickerHost picker;
        QTemporaryDir source;
        picker.picked = source.filePath("seed.sql");
        QFile f(picker.picked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("INSERT 1;");
        // Closing flushes the buffered bytes to disk; the upload reads the file by its path, not
        // through this object.
        f.close();
        _service->answer("POST", content, 200, QJsonObject{{"ok", true}});
        auto page = openDev();
        QVERIFY(page);
        clickRow(row(page, "logs"));
        QVERIFY(spinUntil([&] { return rowNames(page) == QStringList{"2024"}; }));
        page->findChild<QPushButton *>("infra.files.upload")->click();
        InfraScreen *screen = screenOf(page);
        QVERIFY(spinUntil([&] { return screen->state()->note() == QStringLiteral("Загружено: seed.sql"); }));
        const auto posts = _service->requestsTo("POST", content);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().body, QByteArray("INSERT 1;"));
        // The target is the shown folder plus the bare file name: logs and seed.sql. The local
        // folder of the picked file does not go to the server.
        QCOMPARE(path(posts.first()), QStringLiteral("logs/seed.sql"));
        // The tab stays in logs after the upload instead of going back to /data.
        QCOMPARE(listedPaths().last(), QStringLiteral("logs"));
        // A cancelled pick sends nothing.
        picker.picked.clear();
        page->findChild<QPushButton *>("infra.files.upload")->click();
        QVERIFY(spinUntil([&] { return !screen->state()->busy("files"); }));
        QCOMPARE(_service->requestsTo("POST", content).size(), 1);
    }

    // The control follows the registry: a turning ring while no size is
    // known, the share once it is, the done mark with the local path. The
    // tab closed meanwhile and opened again shows the same download.
    void downloadControlOutlivesTheTab()
    {
        // Installed before the tab and the download exist, so their timing depends on advance()
        // alone and the download can be held halfway.
        _clock = std::make_unique<ManualClock>();
        Clock::install(_clock.get());
        StandInAnswer slow;
        slow.contentType = "application/octet-stream";
        // Two pieces of one and two bytes: with the first one in, 1 of 3 bytes is 33%.
        slow.pieces = {QByteArray("a"), QByteArray("bc")};
        slow.pieceDelayMs = 1000;
        _service->answer("GET", content, slow);
        auto page = openDev();
        QVERIFY(page);
        QCOMPARE(controlTip(page, "report.pdf"), QStringLiteral("Скачать"));
        downloadButton(page, "report.pdf")->click();
        const QString local = QDir(downloads()).filePath("report.pdf");
        // Compared without waiting: the note, with the final local path, is set within the click
        // itself.
        QCOMPARE(screenOf(page)->state()->note(), QStringLiteral("Скачиваю в ") + local);
        // The quit question names the running download.
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{"Скачивание файлов тома данных: 1"});
        // Matches both forms of the tip, with and without a percentage, as the total may not be
        // known yet.
        QVERIFY(spinUntil([&] { return controlTip(page, "report.pdf").startsWith("Скачивается"); }));
        _clock->advance(1000ms);
        // The registry counts the byte as soon as it arrives, while the control learns of it only
        // with the next progress notice. Downloads are looked up by project, section and path on
        // the volume.
        QVERIFY(spinUntil([&] { return PodDownloads::instance()->of("p1", "dev", "report.pdf")->received == 1; }));
        // Progress reaches the listeners at most every so often.
        _clock->advance(PodDownloads::progressInterval);
        QVERIFY(spinUntil([&] { return controlTip(page, "report.pdf") == "Скачивается: 33% (1 Б из 3 Б)"; }));
        // The old tab is destroyed before the new one is built. A plain assignment would create
        // the second first, and for a moment both would exist.
        page.reset();
        page = openDev();
        QVERIFY(page);
        // No waiting and no clock step here: a newly opened tab has to take the current share from
        // the registry, not from the next progress notice.
        QCOMPARE(controlTip(page, "report.pdf"), QStringLiteral("Скачивается: 33% (1 Б из 3 Б)"));
        QVERIFY(!downloadButton(page, "report.pdf")->isVisibleTo(row(page, "report.pdf")));
        // Small clock steps alternate with turns of the loop, so data from the socket is handled
        // between them and the remaining piece can arrive.
        QVERIFY(spinUntil([&] {
            _clock->advance(100ms);
            return downloadButton(page, "report.pdf")->isVisibleTo(row(page, "report.pdf"));
        }));
        QCOMPARE(controlTip(page, "report.pdf"),
                 QStringLiteral("Скачано: ") + local + QStringLiteral("\nНажмите, чтобы скачать заново"));
        QCOMPARE(downloadButton(page, "report.pdf")->property("iconName").toString(),
                 QStringLiteral("file_download_done"));
        QCOMPARE(readAll(local), QByteArray("abc"));
        // A finished download no longer holds up quitting.
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{});
    }

    void sizelessDownloadTurns()
    {
        _clock = std::make_unique<ManualClock>();
        Clock::install(_clock.get());
        StandInAnswer slow;
        slow.contentType = "application/octet-stream";
        // The answer carries no length, so no share can be worked out, however many bytes have
        // come in.
        slow.noLength = true;
        slow.pieces = {QByteArray("a"), QByteArray("bc")};
        slow.pieceDelayMs = 1000;
        _service->answer("GET", content, slow);
        auto page = openDev();
        QVERIFY(page);
        downloadButton(page, "report.pdf")->click();
        _clock->advance(1000ms);
        QVERIFY(spinUntil([&] { return PodDownloads::instance()->of("p1", "dev", "report.pdf")->received == 1; }));
        _clock->advance(PodDownloads::progressInterval);
        // One byte has arrived and the progress interval has passed, yet the tip still has no
        // numbers; the spinner is shown in place of the ring.
        QCOMPARE(controlTip(page, "report.pdf"), QStringLiteral("Скачивается…"));
        auto *spinner = row(page, "report.pdf")->findChild<QWidget *>("infra.files.spinner");
        QVERIFY(spinner->isVisibleTo(row(page, "report.pdf")));
        QVERIFY(
            !row(page, "report.pdf")->findChild<QWidget *>("infra.files.ring")->isVisibleTo(row(page, "report.pdf")));
        // Waits for the end of the download whatever its outcome; the check that follows tells
        // success from failure.
        QVERIFY(spinUntil([&] {
            _clock->advance(100ms);
            return !PodDownloads::instance()->of("p1", "dev", "report.pdf")->inProgress();
        }));
        QVERIFY(PodDownloads::instance()->of("p1", "dev", "report.pdf")->done);
    }

    // A refused file fails at once; its red button starts a fresh download.
    void refusedDownloadRetries()
    {
        // Answers are given in order: the first request gets the 404, the second the file.
        _service->answerSequence(
            "GET", content,
            {StandInAnswer::json(404, QJsonObject{{"detail", "нет"}}), StandInAnswer::bytes(200, "fresh")});
        auto page = openDev();
        QVERIFY(page);
        downloadButton(page, "report.pdf")->click();
        QVERIFY(spinUntil([&] { return controlTip(page, "report.pdf").startsWith("Не скачалось"); }));
        // The tip names the HTTP status, not the detail text from the body.
        QCOMPARE(controlTip(page, "report.pdf"), QStringLiteral("Не скачалось: HTTP 404\nНажмите, чтобы повторить"));
        QCOMPARE(downloadButton(page, "report.pdf")->property("iconName").toString(), QStringLiteral("refresh"));
        // No retry happens by itself: the second request is sent only by the click below.
        QCOMPARE(_service->requestsTo("GET", content).size(), 1);
        downloadButton(page, "report.pdf")->click();
        QVERIFY(spinUntil([&] { return controlTip(page, "report.pdf").startsWith("Скачано"); }));
        QCOMPARE(readAll(QDir(downloads()).filePath("report.pdf")), QByteArray("fresh"));
    }

    // The user's own file of that name stays; a name that climbs out of
    // the folder lands in Downloads under its last segment.
    void localFilesStayInDownloads_data()
    {
        // The entry is the name as the server lists it, local the file name expected in the
        // downloads folder.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("ownFile");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("folderMissing");
        QTest::newRow("free name") << "report.pdf" << false << "report.pdf" << false;
        // The number goes before the extension: with report.pdf taken, the download becomes
        // "report (2).pdf".
        QTest::newRow("the user's own file") << "report.pdf" << true << "report (2).pdf" << false;
        QTest::newRow("climbing name") << "../evil" << false << "evil" << false;
        QTest::newRow("no downloads folder yet") << "report.pdf" << false << "report.pdf" << true;
    }
    void localFilesStayInDownloads()
    {
        QFETCH(QString, entry);
        QFETCH(bool, ownFile);
        QFETCH(QString, local);
        QFETCH(bool, folderMissing);
        // init() has created the folder, so this row removes it again; the download has to bring
        // it back.
        if (folderMissing)
            QVERIFY(QDir(downloads()).removeRecursively());
        _listings.insert("", QJsonObject{{"available", true}, {"items", QJsonArray{file(entry, 5)}}});
        _service->answer("GET", content, 200, QByteArray("bytes"));
        const QString own = QDir(downloads()).filePath("report.pdf");
        if (ownFile) {
            // The file closes at the end of this block, so "mine" is on disk before the download
            // looks for a free name.
            QFile f(own);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        auto page = openDev();
        QVERIFY(page);
        downloadButton(page, entry)->click();
        QVERIFY(spinUntil([&] { return controlTip(page, entry).startsWith("Скачано"); }));
        const QString target = QDir(downloads()).filePath(local);
        QCOMPARE(readAll(target), QByteArray("bytes"));
        // The download is found under the name from the listing, such as "../evil", while its
        // localPath holds the place really used.
        QCOMPARE(PodDownloads::instance()->of("p1", "dev", entry)->localPath, target);
        if (ownFile)
            QCOMPARE(readAll(own), QByteArray("mine"));
        // Joined to the downloads folder as it stands, "../evil" would land one level higher. The
        // home folder must hold no plain files; subfolders are left out of this list.
        QCOMPARE(QDir(_home->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests. The moc
// output is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestInfraFiles)
#include "tst_infra_files.moc"
