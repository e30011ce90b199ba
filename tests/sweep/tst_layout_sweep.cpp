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

#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace {

QString typeName(const QWidget &w)
{
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(w).name(), nullptr, nullptr, &status);
    const QString out = QString::fromLatin1(status == 0 && name ? name : typeid(w).name());
    std::free(name);
    return out;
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
    void everyDialogRegistered();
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
    // (A class without Q_OBJECT, or one local to its file, is known by its C++ type.)
    if (const QString type = typeName(*shown); !entry->dialogClass.isEmpty()
        && !shown->inherits(qPrintable(entry->dialogClass))
        && type.section(QStringLiteral("::"), -1) != entry->dialogClass)
        findings << QStringLiteral("opened a ") + type + QStringLiteral(", not the ") + entry->dialogClass
                + QStringLiteral(" it names");
    findings.removeDuplicates();
    SweepRegistry::close(*entry, app, shown);
    app.closeWindows();
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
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

// Every dialog class of the program (a class whose bases lead to QDialog,
// as its sources declare it) is named by a row; the row's check in fits()
// makes sure the name is the class it opens.
void TstLayoutSweep::everyDialogRegistered()
{
    const QRegularExpression declared(QStringLiteral(R"(\bclass\s+(\w+)\s+(?:final\s+)?:\s*public\s+(\w+))"));
    QHash<QString, QString> baseOf;
    QDirIterator files(QStringLiteral(NOLVA_SOURCE_DIR "/src/app"), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = declared.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            baseOf.insert(m.captured(1), m.captured(2));
        }
    }
    QSet<QString> named;
    for (const SweepRow &row : SweepRegistry::all())
        named.insert(row.dialogClass);
    QStringList missing;
    for (auto it = baseOf.cbegin(); it != baseOf.cend(); ++it) {
        QString base = it.value();
        for (int depth = 0; depth < 8 && baseOf.contains(base); ++depth)
            base = baseOf.value(base);
        if (base == QLatin1String("QDialog") && !named.contains(it.key()))
            missing << it.key();
    }
    missing.sort();
    QVERIFY2(!baseOf.isEmpty(), "no classes found in the sources");
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no row opens ") + missing.join(QStringLiteral(", "))));
}

SWEEP_MAIN(TstLayoutSweep)
#include "tst_layout_sweep.moc"
