// test-kind: widget
// Every row of the sweep registry laid out on the demo data in a window of
// 1000×700 and of 1600×1000 on a screen of that size: each control shown
// lies in the visible area or in a scroll area that can reach it, no two
// siblings of a layout overlap, no label is cut without an ellipsis, and a
// window or dialog stays inside its screen.
#include "sweep/sweep_app.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_registry.h"

#include "ui/project/project_screen.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

namespace {

// Findings on main of faults issue 61 lists, by row (with its size) and
// the finding's start; each goes once its fix lands (the sweep then says
// so). NOLVA_SWEEP_IGNORE_KNOWN=1 counts them as faults.
const QMultiHash<QString, QString> &knownOnMain()
{
    static const QMultiHash<QString, QString> known{
        // The settings panel lays its page out at its own width.
        {"panel/settings 1000x700", "outside: settings."},
        {"panel/settings 1600x1000", "outside: settings."},
        // Fixed sizes not capped to the screen: the materials wizard, the
        // code-docs dialog, and by the same want of a cap the video dialog.
        {"dialog/materials 1000x700", "off screen: dialog/materials"},
        {"dialog/code-docs 1000x700", "off screen: dialog/code-docs"},
        {"dialog/video 1000x700", "off screen: video.dialog"},
        // «Дизайн по ссылке» keeps its first (spinner) height.
        {"dialog/design-links 1000x700", "cut: dialog/design-links"},
        {"dialog/design-links 1000x700", "cut: design-links."},
        {"dialog/design-links 1000x700", "squeezed: design-links."},
        {"dialog/design-links 1600x1000", "cut: dialog/design-links"},
        {"dialog/design-links 1600x1000", "cut: design-links."},
        {"dialog/design-links 1600x1000", "squeezed: design-links."},
    };
    static const QMultiHash<QString, QString> none;
    return SweepApp::ignoreKnown() ? none : known;
}

} // namespace

class TstLayoutSweep : public QObject
{
    Q_OBJECT
    QElapsedTimer _row;
private Q_SLOTS:
    void init() { _row.start(); }
    void cleanup()
    {
        SweepApp::instance().recover();
        if (_row.elapsed() > 5000)
            qInfo("slow row: %lld ms", _row.elapsed());
    }
    void fits_data();
    void fits();
    void everyTabRegistered();
};

void TstLayoutSweep::fits_data()
{
    if (SweepRegistry::rows().isEmpty() && !qEnvironmentVariableIsEmpty("NOLVA_SWEEP_ROWS"))
        QSKIP("no row matches NOLVA_SWEEP_ROWS");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QSize>("size");
    for (const SweepRow &row : SweepRegistry::rows())
        for (QSize size : {SweepApp::small, SweepApp::large})
            QTest::addRow("%s %dx%d", qPrintable(row.name), size.width(), size.height()) << row.name << size;
}

void TstLayoutSweep::fits()
{
    QFETCH(QString, row);
    QFETCH(QSize, size);
    const SweepRow *entry = SweepRegistry::find(row);
    QVERIFY(entry);
    SweepApp &app = SweepApp::instance();
    app.resize(size);
    app.home();
    if (entry->reach)
        entry->reach(app);
    QPointer<QWidget> shown = entry->open(app);
    QVERIFY2(shown, "did not open");
    QVERIFY(app.settle(shown));
    QVERIFY(shown);
    QCoreApplication::processEvents();
    // A screen is looked at with its frame (the project's header and rail,
    // the root's tab strip); a side panel with the page it takes its room from.
    QWidget *scope = shown;
    if (entry->kind == SweepKind::Screen && !entry->project.isEmpty())
        scope = app.project(entry->project);
    else if (entry->kind == SweepKind::Screen || entry->kind == SweepKind::Panel)
        scope = shown->window();
    QStringList findings = SweepProbe::layoutFindings(scope);
    if (shown->isWindow() && (entry->kind == SweepKind::Dialog || entry->kind == SweepKind::Window)) {
        findings << SweepProbe::screenFindings(shown);
        const QRect frame = shown->frameGeometry();
        qInfo("%d×%d at %d,%d", frame.width(), frame.height(), frame.x(), frame.y());
    }
    findings.removeDuplicates();
    const QString key = QStringLiteral("%1 %2x%3").arg(row).arg(size.width()).arg(size.height());
    QStringList unexpected;
    QStringList stale = knownOnMain().values(key);
    for (const QString &finding : std::as_const(findings)) {
        bool known = false;
        for (const QString &start : knownOnMain().values(key))
            if (finding.startsWith(start)) {
                known = true;
                stale.removeAll(start);
            }
        if (known)
            qInfo().noquote() << "known on main:" << finding;
        else
            unexpected << finding;
    }
    SweepRegistry::close(*entry, app, shown);
    app.closeWindows();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
    QVERIFY2(stale.isEmpty(),
             qPrintable(QStringLiteral("no longer seen, take off the known list: ") + stale.join(", ")));
}

// Every tab of both demo projects (and every chats section) has its row.
void TstLayoutSweep::everyTabRegistered()
{
    SweepApp &app = SweepApp::instance();
    QStringList missing;
    for (const QString project : {"p1", "p2"}) {
        ProjectScreen *screen = app.project(project);
        QVERIFY(screen);
        for (ProjectTabId tab : screen->tabs()) {
            const QString name = QStringLiteral("tab/%1/%2").arg(project, ProjectTabs::key(tab));
            const QStringList names = tab == ProjectTabId::Chats
                ? QStringList{name + QStringLiteral("/ai"), name + QStringLiteral("/team"),
                              name + QStringLiteral("/conferences")}
                : QStringList{name};
            for (const QString &n : names)
                if (!SweepRegistry::find(n))
                    missing << n;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

SWEEP_MAIN(TstLayoutSweep)
#include "tst_layout_sweep.moc"
