// The diff view and a changed file's element: which lines of a patch are
// shown and how they are tinted, binary and cut diffs, and that an opened
// file reads its diff from the service once.
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/test_resets.h"
#include "services/repository/repo_changes.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/repository/diff_view.h"
#include "ui/repository/repo_change_dialog.h"

#include <memory>

// Lets the enum be stored in a QVariant, which addColumn() and QFETCH need for the tint column. It
// has to stand at file scope, ahead of the code that uses the type this way.
Q_DECLARE_METATYPE(DiffView::Tint)

class TestDiffView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<DiffView::Tint>("tint");
        // For rows that are not kept the tint is only a filler: lines() compares it for kept lines
        // alone.
        QTest::newRow("git header") << "diff --git a/x b/x" << false << DiffView::Tint::None;
        QTest::newRow("index") << "index 1234..5678 100644" << false << DiffView::Tint::None;
        QTest::newRow("old file") << "--- a/x" << false << DiffView::Tint::None;
        QTest::newRow("new file") << "+++ b/x" << false << DiffView::Tint::None;
        QTest::newRow("similarity") << "similarity index 90%" << false << DiffView::Tint::None;
        QTest::newRow("rename from") << "rename from a" << false << DiffView::Tint::None;
        QTest::newRow("rename to") << "rename to b" << false << DiffView::Tint::None;
        QTest::newRow("hunk") << "@@ -1,2 +1,3 @@" << true << DiffView::Tint::None;
        // An added line whose own text starts with a plus. It must not be taken for the "+++ "
        // file header; "--x" below is the same case for removed lines.
        QTest::newRow("added plus") << "++x" << true << DiffView::Tint::Added;
        QTest::newRow("added") << "+новая строка" << true << DiffView::Tint::Added;
        QTest::newRow("removed") << "-old" << true << DiffView::Tint::Removed;
        QTest::newRow("removed dashes") << "--x" << true << DiffView::Tint::Removed;
        QTest::newRow("no newline") << "\\ No newline at end of file" << true << DiffView::Tint::None;
        // Not every header line is dropped: the file mode stays visible, without a tint.
        QTest::newRow("mode") << "new file mode 100644" << true << DiffView::Tint::None;
        QTest::newRow("context") << " same" << true << DiffView::Tint::None;
    }

    void lines()
    {
        QFETCH(QString, line);
        QFETCH(bool, kept);
        QFETCH(DiffView::Tint, tint);
        // The line stands between two context lines, so file headers must be dropped even when
        // they do not open the patch.
        const QString patch = QStringLiteral(" before\n") + line + QStringLiteral("\n after\n");
        const QStringList shown = DiffView::shownLines(patch);
        QCOMPARE(shown.contains(line), kept);
        // The exact count also shows that the newline ending the patch adds no empty line, and
        // that both neighbours survive.
        QCOMPARE(shown.size(), kept ? 3 : 2);
        if (kept)
            QCOMPARE(DiffView::tintOf(line), tint);
    }

    void kinds()
    {
        DiffView view;
        view.resize(600, 400);
        // The checks below use isVisible(), which is false for every child of a window that is not
        // shown, so this must come first.
        view.QWidget::show();
        // A patch made of nothing but file headers leaves no text. Of the two flags, the first
        // brings up the note on a cut diff and the second the one on a binary file.
        view.setDiff(QStringLiteral("diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n"), false, false);
        QVERIFY(view.shownText().isEmpty());
        QVERIFY(!view.findChild<QLabel *>("diff.truncated")->isVisible());

        view.setDiff(QString(), false, true);
        QVERIFY(view.findChild<QLabel *>("diff.binary")->isVisible());
        QCOMPARE(view.findChild<QLabel *>("diff.binary")->text(),
                 QStringLiteral("Двоичный файл — построчного диффа нет"));

        QString big = QStringLiteral("@@ -1 +1 @@\n");
        while (big.size() < 200001)
            big += QStringLiteral("+строка\n");
        view.setDiff(big, true, false);
        // The same view has just shown a binary file, so this checks that a new diff clears the
        // earlier note.
        QVERIFY(!view.findChild<QLabel *>("diff.binary")->isVisible());
        QVERIFY(view.findChild<QLabel *>("diff.truncated")->isVisible());
        QCOMPARE(view.findChild<QLabel *>("diff.truncated")->text(), QStringLiteral("Дифф большой — показано начало"));
        QVERIFY(view.shownText().startsWith("@@ -1 +1 @@\n+строка"));
    }

    void serviceDiffIsReadOnce()
    {
        // Called here because this class has no init() to do it before each test.
        TestResets::resetAll();
        StandInService service;
        // The service must be running before the settings are made, as they take its address.
        QVERIFY(service.start());
        TempSettings settings(QVariantMap{{"server_url", service.url().toString()}, {"token", "t"}});
        const QString path = QStringLiteral("/api/projects/p1/repo/diff");
        service.answer("GET", path, 200, QJsonObject{{"patch", "@@ -1 +1 @@\n-a\n+b\n"}});
        // A renamed file whose names hold a space, Cyrillic letters and a leading dash, so that
        // the label and the request are both tried on awkward paths.
        FileDiffRow row("b1", "h1", FileChange{"папка/с пробелом.txt", "-старое.txt", "R", 1, 1, false},
                        RepoChanges::serviceDiff("p1"));
        row.resize(600, 400);
        row.show();
        QCOMPARE(row.findChild<QLabel *>("commit.file.path")->text(),
                 QStringLiteral("-старое.txt → папка/с пробелом.txt"));
        // The second sign is the typographic minus, not the hyphen of the keyboard.
        QCOMPARE(row.findChild<QLabel *>("commit.file.counts")->text(), QStringLiteral("+1 −1"));
        auto *toggle = row.findChild<QPushButton *>("commit.file");
        toggle->click();
        // The first click starts a read that finishes later through the event loop, so the text
        // can be checked only once the state holds a diff.
        QVERIFY(spinUntil([&] { return row.state()->diff().has_value(); }));
        QCOMPARE(row.diffView()->shownText(), QStringLiteral("@@ -1 +1 @@\n-a\n+b"));
        const RecordedRequest sent = service.requestsTo("GET", path).first();
        // Full decoding undoes the percent-encoding of the query, so the names compare as plain
        // text. A rename must send both the new and the old path.
        QCOMPARE(sent.query.queryItemValue("path", QUrl::FullyDecoded), QStringLiteral("папка/с пробелом.txt"));
        QCOMPARE(sent.query.queryItemValue("old_path", QUrl::FullyDecoded), QStringLiteral("-старое.txt"));
        // Closes the row and opens it again. The diff has to be visible at once, with no waiting,
        // and the service must still have recorded one request: the row reuses what it has read.
        toggle->click();
        QVERIFY(!row.state()->open());
        toggle->click();
        QVERIFY(row.diffView()->isVisible());
        QCOMPARE(service.requestsTo("GET", path).size(), 1);

        // A failing read shows its text while open.
        FileDiffRow failing("b1", "h1", FileChange{"x", {}, "Q"}, RepoChanges::serviceDiff("p1"));
        // Replaces the earlier answer for the same path before the click that triggers the read.
        // The error label must then show the detail field of the reply, not a general message.
        service.answer("GET", path, 500, QJsonObject{{"detail", "git упал"}});
        failing.show();
        // A status letter such as "Q" is shown as it came.
        QCOMPARE(failing.findChild<QLabel *>("commit.file.status")->text(), QStringLiteral("Q"));
        failing.findChild<QPushButton *>("commit.file")->click();
        QVERIFY(spinUntil([&] { return !failing.state()->error().isEmpty(); }));
        QVERIFY(failing.findChild<QLabel *>("commit.file.error")->isVisible());
        QCOMPARE(failing.findChild<QLabel *>("commit.file.error")->text(), QStringLiteral("git упал"));
    }
};

QTEST_MAIN(TestDiffView)
#include "tst_diff_view.moc"
