/*
 * Follows local files from a drop on the Files tab through the import wizard to the materials
 * view. Synthetic drag events reach the tab's body, the wizard scans the dropped roots, and a
 * handler on the service accepts or refuses each upload by its title. The ids of accepted uploads
 * then arrive at WizardStandIn, which has to be installed as the port before the import starts.
 * Two smaller tests cover a client, whose drop must open nothing, and the text made for file
 * sizes.
 */
#include "core/async.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/files/files_screen_state.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/files/files_screen.h"
#include "ui/files/import_wizard.h"
#include "ui/ports/documents_views.h"
#include "ui/project/project_screen.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Takes the place of the real materials dialogs. Both methods finish at once with no result, so
// nothing waits for a user, and the arguments of showMaterialsWizard() are kept for the test to
// compare.
class WizardStandIn : public MaterialsViews
{
public:
    QList<std::pair<bool, QSet<QString>>> opened;
    QCoro::Task<std::optional<DocsChoice>> showDocsFoldDialog(QWidget *, QList<DocsDuplicate>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> showMaterialsWizard(QWidget *, QString, bool importing,
                                                            QSet<QString> preselect) override
    {
        opened << std::make_pair(importing, preselect);
        co_return std::nullopt;
    }
};

// The content is the same for each file, because these tests tell files apart by name and folder.
void make(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("текст");
}
} // namespace

class TstImportWizard : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    static Project project(const QString &func = "developer")
    {
        Project p;
        p.id = "p1";
        p.name = "Флора";
        p.func = func;
        p.wgRole = "member";
        return p;
    }
    // Sends the enter event before the drop, in the order of a real drag. sendEvent() returns
    // after the event has been handled, which lets the mime data live on the stack although the
    // events hold just a pointer to it.
    static void drop(QWidget *target, const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Leaves the MaterialsViews port to the test that needs it, which installs its own recorder.
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _service->answer("GET", "/api/projects/p1/documents", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/projects/p1/materials", 200, QJsonObject{});
        FilesArea::install();
    }
    void cleanup()
    {
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _service.reset();
        _settings.reset();
    }

    void droppedFilesImportAndOneFailureKeepsItOpen()
    {
        auto views = std::make_unique<WizardStandIn>();
        // Ownership moves to Ports on the next line; the raw pointer is kept to read the recorded
        // calls at the end.
        WizardStandIn *materials = views.get();
        Ports::install<MaterialsViews>(std::move(views));
        QTemporaryDir dir;
        make(dir.filePath("Папка/a.md"));
        make(dir.filePath("Папка/b.md"));
        make(dir.filePath("c.txt"));
        // Answers by the title field of the form: b.md gets a 500 with a reason, and any other
        // file gets an id built from its title, so c.txt becomes "id-c.txt".
        _service->handle("POST", "/api/projects/p1/documents", [](const RecordedRequest &r) {
            QString title;
            for (const auto &part : r.multipart())
                if (part.name == "title")
                    title = QString::fromUtf8(part.content);
            if (title == "b.md")
                return StandInAnswer::json(500, QJsonObject{{"detail", "Сбой сервиса"}});
            return StandInAnswer::json(200, QJsonObject{{"id", "id-" + title}});
        });
        ProjectScreen screen(project());
        screen.show();
        screen.selectTab(ProjectTabId::Files);
        auto *tab = qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
        // The drop waits until the document list has loaded, so the tab is ready to take it.
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        auto *body = tab->findChild<QStackedWidget *>("files.body");
        // The web address in the middle is not a local file and must be skipped. The two remaining
        // roots keep their drop order.
        drop(body,
             {QUrl::fromLocalFile(dir.filePath("c.txt")), QUrl("https://example.test/x.md"),
              QUrl::fromLocalFile(dir.filePath("Папка"))});
        auto *wizard = qobject_cast<ImportWizard *>(openDialog("dialog/import"));
        QVERIFY(wizard);
        QVERIFY(tab->state()->importing());
        QCOMPARE(wizard->roots(), (QStringList{dir.filePath("c.txt"), dir.filePath("Папка")}));
        QVERIFY(spinUntil([&] { return wizard->scanResult() && !wizard->scanning(); }));
        // The three files are c.txt and the two inside the folder; the folder itself is not
        // counted.
        QCOMPARE(wizard->findChild<QLabel *>("import.heading")->text(), QString("Перенесём (3 из 3)"));
        // Escape does not close it.
        QTest::keyClick(wizard, Qt::Key_Escape);
        QVERIFY(wizard->isVisible());
        // An unticked file stays unticked through a new scan.
        auto *list = wizard->findChild<QListWidget *>("import.files");
        list->item(0)->setCheckState(Qt::Unchecked);
        QCOMPARE(wizard->excluded().size(), 1);
        // The key is copied from the wizard rather than spelled out, so the test does not depend
        // on its form.
        const QString excluded = *wizard->excluded().begin();
        make(dir.filePath("d.md"));
        // The folder is already a root and is added again on purpose. Its files must not be
        // doubled: three files plus d.md make four, not six.
        detach(wizard->add({dir.filePath("d.md"), dir.filePath("Папка")}), wizard, "test");
        QVERIFY(spinUntil([&] { return wizard->scanResult()->files.size() == 4 && !wizard->scanning(); }));
        QVERIFY(wizard->excluded().contains(excluded));
        // Four files found less the one still unticked.
        QCOMPARE(wizard->chosen().size(), 3);
        QCOMPARE(wizard->findChild<QPushButton *>("import.start")->text(), QString("Перенести (3)"));
        // Ticked again: every file goes.
        list->item(0)->setCheckState(Qt::Checked);
        wizard->findChild<QPushButton *>("import.start")->click();
        QVERIFY(spinUntil([&] { return wizard->findChild<QPushButton *>("import.to-review")->isVisible(); }));
        // Row 0 was ticked again, so four files went out. The refusal of b.md leaves three loaded
        // and one failed, and the upload carries on past the failure.
        QCOMPARE(wizard->findChild<QLabel *>("import.summary")->text(), QString("Загружено: 3 из 4"));
        QCOMPARE(wizard->findChild<QLabel *>("import.failed-title")->text(), QString("Не загрузилось (1)"));
        // The entry joins the path below the dropped root's parent with the service's own reason.
        QCOMPARE(wizard->findChild<QListWidget *>("import.failed")->item(0)->text(),
                 QString("Папка/b.md: Сбой сервиса"));
        QCOMPARE(wizard->findChild<QPushButton *>("import.to-review")->text(), QString("К разбору (3)"));
        // The upload filed each one under its folder with its origin.
        bool filed = false;
        // One request with the folder's name is enough, so the flag is gathered over all parts of
        // all uploads.
        for (const auto &r : _service->requestsTo("POST", "/api/projects/p1/documents"))
            for (const auto &part : r.multipart())
                filed = filed || (part.name == "folder" && QString::fromUtf8(part.content) == "Папка");
        QVERIFY(filed);
        wizard->findChild<QPushButton *>("import.to-review")->click();
        QVERIFY(spinUntil([&] { return materials->opened.size() == 1; }));
        QVERIFY(materials->opened.first().first);
        // The ids of the three accepted files, without b.md. Comparing sets leaves the order of
        // the uploads open.
        QCOMPARE(materials->opened.first().second, (QSet<QString>{"id-a.md", "id-c.txt", "id-d.md"}));
        // The state was importing while the wizard was open and must be released once the
        // materials view has returned.
        QVERIFY(!tab->state()->importing());
    }

    void clientCannotDrop()
    {
        QTemporaryDir dir;
        make(dir.filePath("a.md"));
        ProjectScreen screen(project("client"));
        screen.show();
        screen.selectTab(ProjectTabId::Files);
        auto *tab = qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
        // Without this wait the missing dialog could be explained by a tab that had not loaded
        // yet, rather than by the client's role.
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        drop(tab->findChild<QStackedWidget *>("files.body"), {QUrl::fromLocalFile(dir.filePath("a.md"))});
        QVERIFY(!openDialog("dialog/import", 200));
        QVERIFY(!tab->findChild<QWidget *>("files.import-offer-card")->isVisible());
    }

    // Covers both sides of the change of unit at 1048576 bytes. One byte less is 1023.999 KB,
    // which rounds to 1024 and keeps the smaller unit. 300 bytes are about 0.29 KB and round down
    // to 0.
    void sizes()
    {
        QCOMPARE(ImportWizards::sizeText(1048575), QString("1024 КБ"));
        QCOMPARE(ImportWizards::sizeText(1048576), QString("1.0 МБ"));
        QCOMPARE(ImportWizards::sizeText(300), QString("0 КБ"));
    }
};

QTEST_MAIN(TstImportWizard)
#include "tst_import_wizard.moc"
