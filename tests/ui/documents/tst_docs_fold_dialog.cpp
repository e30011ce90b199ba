// The docs-fold dialog: presets, size and date texts, the second copy's
// name, the answer (every file, "Отмена" and Escape give none) and the
// dialog as the chooser of a real git sync over docs/ and Docs/.
#include "core/ports.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "ui/documents/docs_fold_dialog.h"
#include "ui/documents/documents_views_area.h"
#include "ui/ports/documents_views.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// Tests the dialog that settles files present both in docs/ and in a folder whose name differs
// only in case. Texts and presets are read from static helpers or from a dialog that is built but
// never shown. The answers need a shown dialog: choose() is awaited until it closes, so an OnShown
// filter set up beforehand does the clicking from within that wait. The last test hands the dialog
// to a real sync and reads the outcome from the remote and the local folder.
DocsDuplicate duplicate(const QString &path, const QString &other, QDateTime docsTime, QDateTime otherTime)
{
    DocsDuplicate d;
    d.path = path;
    d.docsEntry.path = path;
    // One byte below the first unit step here and exactly 1024 * 1024 for the other copy, so the
    // detail lines in dates() read "1023 Б" and "1.0 МБ".
    d.docsEntry.size = 1023;
    d.otherEntry.path = other;
    d.otherEntry.size = 1048576;
    d.docsChanged = std::move(docsTime);
    d.otherChanged = std::move(otherTime);
    return d;
}

// Given in local time, so the expected text does not depend on the machine's time zone. Day,
// month, hour and minute are single digits, which makes missing leading zeros visible.
const QDateTime kMorning = QDateTime(QDate(2026, 3, 4), QTime(9, 5), Qt::LocalTime);

// Runs `act` on the docs-fold dialog once it is shown.
class OnShown : public QObject
{
public:
    // A filter on the application sees the events of its widgets, which is needed because choose()
    // creates the dialog itself. The object must exist before the dialog is shown.
    explicit OnShown(std::function<void(DocsFoldDialog *)> act) : _act(std::move(act))
    {
        qApp->installEventFilter(this);
    }
    ~OnShown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<DocsFoldDialog *>(watched)) {
                // The dialog may be gone by the time the queued call runs; the pointer is null
                // then and nothing is clicked.
                QPointer<DocsFoldDialog> d(dialog);
                // Queued, so that the clicks come after the show event has been dealt with and not
                // in the middle of it, where confirming would close a dialog still being shown.
                // With this object as context the call is dropped if the filter is destroyed
                // first.
                QMetaObject::invokeMethod(
                    this,
                    [this, d] {
                        if (d)
                            _act(d);
                    },
                    Qt::QueuedConnection);
            }
        // Lets the event go on to the dialog; returning true would swallow it.
        return false;
    }

private:
    std::function<void(DocsFoldDialog *)> _act;
};

} // namespace

class TestDocsFoldDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(_tmp.isValid()); }
    void cleanup() { TestResets::resetAll(); }
    void presets_data();
    void presets();
    void sizes_data();
    void sizes();
    void dates();
    void secondCopyNames_data();
    void secondCopyNames();
    void answers_data();
    void answers();
    void chooserOfRealSync();

private:
    QTemporaryDir _tmp;
};

// The other copy is preselected only when both times are known and it is strictly newer. Equal
// times, or one unknown time, fall back to docs.
void TestDocsFoldDialog::presets_data()
{
    QTest::addColumn<QDateTime>("docsTime");
    QTest::addColumn<QDateTime>("otherTime");
    QTest::addColumn<QString>("checked");
    QTest::newRow("other newer") << kMorning << kMorning.addSecs(60) << "other";
    QTest::newRow("docs newer") << kMorning.addSecs(60) << kMorning << "docs";
    QTest::newRow("equal times") << kMorning << kMorning << "docs";
    QTest::newRow("docs time unknown") << QDateTime() << kMorning << "docs";
    QTest::newRow("other time unknown") << kMorning << QDateTime() << "docs";
}

void TestDocsFoldDialog::presets()
{
    QFETCH(QDateTime, docsTime);
    QFETCH(QDateTime, otherTime);
    QFETCH(QString, checked);
    DocsFoldDialog dialog({duplicate("docs/brd.md", "Docs/brd.md", docsTime, otherTime)});
    // The radio buttons are named by the file's index and the choice. Exactly one is checked, and
    // "both" is never a preset.
    for (const QString &key : {QStringLiteral("docs"), QStringLiteral("other"), QStringLiteral("both")})
        QCOMPARE(dialog.findChild<QRadioButton *>("docs-fold.0." + key)->isChecked(), key == checked);
    // The picks are keyed by the path under docs/ and already hold the presets before any click.
    QCOMPARE(dialog.picks().value("docs/brd.md"), checked == "other" ? DocsKeep::Other : DocsKeep::Docs);
}

void TestDocsFoldDialog::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 Б";
    QTest::newRow("1023") << qint64(1023) << "1023 Б";
    QTest::newRow("1024") << qint64(1024) << "1.0 КБ";
    QTest::newRow("1536") << qint64(1536) << "1.5 КБ";
    // The unit is chosen from the byte count before rounding: 1048575 / 1024 is 1023.999, which
    // prints as 1024.0 but stays in the smaller unit.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 КБ";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 МБ";
    // There is no unit above megabytes, so 5 GiB prints as 5120.0. The cast comes first to make
    // the whole product 64-bit, as it would overflow an int.
    QTest::newRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << "5120.0 МБ";
}

void TestDocsFoldDialog::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DocsFoldDialog::sizeText(bytes), text);
}

void TestDocsFoldDialog::dates()
{
    QCOMPARE(DocsFoldDialog::dateText(QDateTime()), QStringLiteral("дата неизвестна"));
    QCOMPARE(DocsFoldDialog::dateText(kMorning), QStringLiteral("04.03.2026 09:05"));
    // A time given in UTC is shown in local time.
    QCOMPARE(DocsFoldDialog::dateText(kMorning.toUTC()), QStringLiteral("04.03.2026 09:05"));
    // An unknown time must not spoil the rest of the line: the size is still shown and the fixed
    // words take the date's place.
    DocsFoldDialog dialog({duplicate("docs/a.md", "Docs/a.md", kMorning, QDateTime())});
    QCOMPARE(dialog.findChild<QLabel *>("docs-fold.0.docs.detail")->text(),
             QStringLiteral("1023 Б · изменён 04.03.2026 09:05"));
    QCOMPARE(dialog.findChild<QLabel *>("docs-fold.0.other.detail")->text(),
             QStringLiteral("1.0 МБ · изменён дата неизвестна"));
}

// The other folder's name, spelt as it is, goes in brackets before the last extension: "q1.v2.md"
// from DOCS becomes "q1.v2 (DOCS).md". A leading dot starts a name and not an extension, so
// ".keep" gets the brackets at its end. Subfolders are left out of the shown name.
void TestDocsFoldDialog::secondCopyNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("second");
    QTest::newRow("extension") << "docs/brd.md"
                               << "Docs/brd.md"
                               << "brd (Docs).md";
    QTest::newRow("no extension") << "docs/README"
                                  << "Docs/README"
                                  << "README (Docs)";
    QTest::newRow("dot file") << "docs/.keep"
                              << "Docs/.keep"
                              << ".keep (Docs)";
    QTest::newRow("nested, upper case") << "docs/plans/q1.v2.md"
                                        << "DOCS/plans/q1.v2.md"
                                        << "q1.v2 (DOCS).md";
}

void TestDocsFoldDialog::secondCopyNames()
{
    QFETCH(QString, path);
    QFETCH(QString, other);
    QFETCH(QString, second);
    DocsFoldDialog dialog({duplicate(path, other, kMorning, kMorning)});
    // The first part of the path, for example "DOCS" from "DOCS/plans/q1.v2.md"; the title and the
    // radio button must keep this spelling.
    const QString folder = other.section('/', 0, 0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Папка %1 → docs: какие версии оставить?").arg(folder));
    QCOMPARE(dialog.findChild<QRadioButton *>("docs-fold.0.other")->text(), "из " + folder);
    QCOMPARE(dialog.findChild<QLabel *>("docs-fold.0.both.detail")->text(),
             QStringLiteral("вторая версия ляжет рядом: ") + second);
    QCOMPARE(dialog.findChild<QLabel *>("docs-fold.0.path")->text(), path);
}

void TestDocsFoldDialog::answers_data()
{
    QTest::addColumn<QString>("how"); // confirm, cancel, escape, close
    QTest::newRow("confirm") << "confirm";
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close") << "close";
}

void TestDocsFoldDialog::answers()
{
    QFETCH(QString, how);
    QWidget host;
    host.resize(900, 700);
    host.show();
    // The presets are other for the first file, which is 5 s newer there, and docs for the second
    // with equal times and the third with an unknown time.
    const QList<DocsDuplicate> files{duplicate("docs/a.md", "Docs/a.md", kMorning, kMorning.addSecs(5)),
                                     duplicate("docs/b.md", "Docs/b.md", kMorning, kMorning),
                                     duplicate("docs/c", "Docs/c", QDateTime(), kMorning)};
    // Set up before choose() is called, since the wait below does not return until something
    // closes the dialog.
    OnShown act([how](DocsFoldDialog *d) {
        if (how == "confirm") {
            d->findChild<QRadioButton *>("docs-fold.1.both")->click();
            // Clicking docs and then other checks that the last click wins. The third file is left
            // alone to show that an untouched preset is part of the answer.
            d->findChild<QRadioButton *>("docs-fold.0.docs")->click();
            d->findChild<QRadioButton *>("docs-fold.0.other")->click();
            saveScreenshot(d->grab().toImage(), "docs_fold_dialog");
            d->findChild<QPushButton *>("docs-fold.confirm")->click();
        } else if (how == "cancel") {
            // A pick is made before cancelling, so the test also shows that picks are dropped with
            // the dialog.
            d->findChild<QRadioButton *>("docs-fold.1.both")->click();
            d->findChild<QPushButton *>("docs-fold.cancel")->click();
        } else if (how == "escape") {
            QTest::keyClick(d, Qt::Key_Escape);
        } else {
            d->close();
        }
    });
    const std::optional<DocsChoice> answer = awaitTask(DocsFoldDialog::choose(&host, files));
    if (how != "confirm") {
        QVERIFY(!answer);
        return;
    }
    QVERIFY(answer);
    const DocsChoice expected{
        {"docs/a.md", DocsKeep::Other}, {"docs/b.md", DocsKeep::Both}, {"docs/c", DocsKeep::Docs}};
    QCOMPARE(*answer, expected);
}

void TestDocsFoldDialog::chooserOfRealSync()
{
    SyncStand stand;
    // Three files exist in both folders with different contents, so each result can be traced to
    // its source. Docs/only.md has no counterpart and moves over without a choice.
    stand.seed({{"docs/a.md", "docs a\n"},
                {"Docs/a.md", "other a\n"},
                {"docs/b.md", "docs b\n"},
                {"Docs/b.md", "other b\n"},
                {"docs/c.md", "docs c\n"},
                {"Docs/c.md", "other c\n"},
                {"Docs/only.md", "only\n"}});
    QWidget host;
    host.show();
    QStringList shown;
    OnShown act([&shown](DocsFoldDialog *d) {
        for (int i = 0; i < 3; ++i)
            shown << d->findChild<QLabel *>(QStringLiteral("docs-fold.%1.path").arg(i))->text();
        // The first file takes the other copy, the second keeps both, and the third goes with its
        // preset.
        d->findChild<QRadioButton *>("docs-fold.0.other")->click();
        d->findChild<QRadioButton *>("docs-fold.1.both")->click();
        d->findChild<QPushButton *>("docs-fold.confirm")->click();
    });
    // The files tab's chooser: the dialog through the materials views.
    DocumentsViewsArea::install();
    MaterialsViews *views = Ports::get<MaterialsViews>();
    QVERIFY(views);
    SyncOptions options;
    QWidget *context = &host;
    // The views and the parent widget are captured by value, and the host outlives the sync call
    // that runs the chooser.
    options.chooseDocs = [views, context](QList<DocsDuplicate> duplicates) {
        return views->showDocsFoldDialog(context, std::move(duplicates));
    };
    const QString folder = stand.path("p");
    const SyncOutcome outcome = stand.sync(folder, options);
    QCOMPARE(shown, QStringList({"docs/a.md", "docs/b.md", "docs/c.md"}));
    QCOMPARE(outcome.foldedFrom, QStringLiteral("Docs"));
    QCOMPARE(stand.remoteFile("docs/a.md"), QByteArray("other a\n"));
    QCOMPARE(stand.remoteFile("docs/b.md"), QByteArray("docs b\n"));
    // The second copy lands under the name built by the rule of secondCopyNames(), next to the
    // docs version that keeps the plain name.
    QCOMPARE(stand.remoteFile("docs/b (Docs).md"), QByteArray("other b\n"));
    QCOMPARE(stand.remoteFile("docs/c.md"), QByteArray("docs c\n"));
    QCOMPARE(stand.remoteFile("docs/only.md"), QByteArray("only\n"));
    // Nothing may remain under the old folder name, or the two spellings would still stand side by
    // side.
    for (const QString &path : stand.remoteFiles())
        QVERIFY2(!path.startsWith(QLatin1String("Docs/")), qPrintable(path));
    // The choice must also reach the working folder, not just the remote.
    QCOMPARE(file_tree::read(folder + "/docs/a.md"), QByteArray("other a\n"));
}

QTEST_MAIN(TestDocsFoldDialog)
#include "tst_docs_fold_dialog.moc"
