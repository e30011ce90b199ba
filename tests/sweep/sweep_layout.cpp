#include "sweep/sweep_layout.h"

#include "sweep/sweep_app.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_registry.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/elided_label.h"
#include "ui/project/project_screen.h"

#include <QDirIterator>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QtTest>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace SweepLayout {

namespace {

QString typeName(const QWidget &w)
{
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(w).name(), nullptr, nullptr, &status);
    const QString out = QString::fromLatin1(status == 0 && name ? name : typeid(w).name());
    std::free(name);
    return out;
}

// What fits() saw: the rows it ran and the telemetry layers their windows
// opened under.
QSet<QString> &rowsRun()
{
    static QSet<QString> rows;
    return rows;
}

QSet<QString> &layersOpened()
{
    static QSet<QString> layers;
    return layers;
}

bool inPart(const SweepRow &row, Part part)
{
    const bool over = row.kind == SweepKind::Window || row.kind == SweepKind::Dialog;
    return over == (part == Part::Over);
}

QList<SweepRow> rowsOf(Part part)
{
    QList<SweepRow> out;
    for (const SweepRow &row : SweepRegistry::rows())
        if (inPart(row, part))
            out << row;
    return out;
}

// A tab of a demo project, in any state, or a card inside one: what a side
// panel opens beside.
bool besideTab(const SweepRow &row)
{
    return !row.project.isEmpty() && (row.kind == SweepKind::Screen || row.kind == SweepKind::Card);
}

// What a hover over `label` shows as its tool tip.
QString hoverTip(QLabel *label)
{
    const QPoint at = label->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, label->mapToGlobal(at));
    QCoreApplication::sendEvent(label, &hover);
    const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// One-line labels drawn cut with an ellipsis whose tool tip does not hold
// their whole text.
QStringList elidedWithoutTip(const QWidget *root)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisible() || !dynamic_cast<ElidedLabel *>(label) || label->text().isEmpty())
            continue;
        const QString text = label->text().simplified();
        if (label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width())
            continue;
        if (!hoverTip(label).simplified().contains(text))
            out << QStringLiteral("cut: ") + SweepProbe::describe(label)
                    + QStringLiteral(" — elided, its whole text not in its tool tip");
    }
    return out;
}

// Empty text fields whose hint, wrapped to the field's width, is taller
// than the field shows.
QStringList hintsCut(const QWidget *root)
{
    QStringList out;
    for (QPlainTextEdit *field : root->findChildren<QPlainTextEdit *>()) {
        if (!field->isVisible() || !field->toPlainText().isEmpty() || field->placeholderText().isEmpty())
            continue;
        const int margin = int(field->document()->documentMargin());
        const QWidget *view = field->viewport();
        const QRect room(0, 0, std::max(1, view->width() - 2 * margin), 100000);
        const int high
            = field->fontMetrics().boundingRect(room, Qt::TextWordWrap, field->placeholderText()).height() + 2 * margin;
        if (high > view->height() + 1)
            out << QStringLiteral("cut: ") + SweepProbe::describe(field)
                    + QStringLiteral(" — its hint needs %1 px high and has %2").arg(high).arg(view->height());
    }
    return out;
}

} // namespace

void fitsData(Part part)
{
    const QList<SweepRow> rows = rowsOf(part);
    if (rows.isEmpty() && !qEnvironmentVariableIsEmpty("NOLVA_SWEEP_ROWS"))
        QSKIP("no row matches NOLVA_SWEEP_ROWS");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QSize>("size");
    for (const SweepRow &row : rows)
        for (QSize size : {SweepApp::small, SweepApp::large})
            QTest::addRow("%s %dx%d", qPrintable(row.name), size.width(), size.height())
                << row.name << QString() << size;
}

void fitsBesideData(int shard, int shards)
{
    QStringList panels;
    for (const SweepRow &row : SweepRegistry::all())
        if (row.kind == SweepKind::Panel)
            panels << row.name;
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QSize>("size");
    int index = 0;
    int added = 0;
    for (const SweepRow &row : SweepRegistry::rows()) {
        if (!besideTab(row))
            continue;
        for (const QString &panel : std::as_const(panels)) {
            if (index++ % shards != shard)
                continue;
            for (QSize size : {SweepApp::small, SweepApp::large}) {
                QTest::addRow("%s + %s %dx%d", qPrintable(row.name), qPrintable(panel), size.width(), size.height())
                    << row.name << panel << size;
                ++added;
            }
        }
    }
    if (added == 0 && !qEnvironmentVariableIsEmpty("NOLVA_SWEEP_ROWS"))
        QSKIP("no row matches NOLVA_SWEEP_ROWS");
}

void fits()
{
    QFETCH(QString, row);
    QFETCH(QString, beside);
    QFETCH(QSize, size);
    const SweepRow *entry = SweepRegistry::find(row);
    QVERIFY(entry);
    const SweepRow *panel = beside.isEmpty() ? nullptr : SweepRegistry::find(beside);
    QVERIFY(beside.isEmpty() || panel);
    rowsRun().insert(row);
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
    layersOpened().insert(Telemetry::currentScreen());
    // The side panel slides in beside what is shown, which gives it its room.
    QPointer<QWidget> side;
    if (panel) {
        side = panel->open(app);
        QVERIFY2(side, "the side panel did not open");
        QVERIFY(app.settle(side));
        QVERIFY(shown);
        QCoreApplication::processEvents();
    }
    // A screen is looked at with its frame (the project's header and rail,
    // the root's tab strip); a side panel with the page it takes its room from.
    QWidget *scope = shown;
    if (panel)
        scope = shown->window();
    else if (entry->kind == SweepKind::Screen && !entry->project.isEmpty())
        scope = app.project(entry->project);
    else if (entry->kind == SweepKind::Screen || entry->kind == SweepKind::Panel)
        scope = shown->window();
    QStringList findings = SweepProbe::layoutFindings(scope);
    findings << elidedWithoutTip(scope) << hintsCut(scope);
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
    if (panel)
        SweepRegistry::close(*panel, app, side);
    SweepRegistry::close(*entry, app, shown);
    app.closeWindows();
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
}

// Every tab of both demo projects (and every chats section) has its row.
void everyTabRegistered()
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

namespace {

struct Sources
{
    QStringList texts;      // each header and C++ file of src/app
    QStringList unreadable; // the paths that could not be read
};

// The program's sources, read once for the checks that scan them.
const Sources &programSources()
{
    static const Sources sources = [] {
        Sources out;
        QDirIterator files(QStringLiteral(NOLVA_SOURCE_DIR "/src/app"),
                           {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                out.texts << QString::fromUtf8(file.readAll());
            else
                out.unreadable << file.fileName();
        }
        return out;
    }();
    return sources;
}

} // namespace

// Every dialog class of the program (a class whose bases lead to QDialog,
// as its sources declare it) is named by a row; the row's check in fits()
// makes sure the name is the class it opens.
void everyDialogRegistered()
{
    const QRegularExpression declared(QStringLiteral(R"(\bclass\s+(\w+)\s+(?:final\s+)?:\s*public\s+(\w+))"));
    QHash<QString, QString> baseOf;
    const Sources &sources = programSources();
    QVERIFY2(sources.unreadable.isEmpty(), qPrintable(sources.unreadable.join(QStringLiteral(", "))));
    for (const QString &text : sources.texts) {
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

// Every dialog name the sources give (the literal passed to nameDialog or
// Telemetry::dialog, or a "dialog/..." layer spelled out) is the layer of
// a window some row of windows and dialogs opened in fits().
void everyDialogNameOpened()
{
    QStringList notRun;
    for (const SweepRow &row : SweepRegistry::all())
        if (inPart(row, Part::Over) && !rowsRun().contains(row.name))
            notRun << row.name;
    if (!notRun.isEmpty())
        QSKIP("needs fits() over every row first");
    const QRegularExpression given(QStringLiteral(
        R"re(nameDialog\(\s*[^,;]+,\s*QStringLiteral\("([^"]+)"\)|Telemetry::dialog\(\s*QStringLiteral\("([^"]+)"\)|QStringLiteral\("dialog/([^"]+)"\))re"));
    QSet<QString> names;
    const Sources &sources = programSources();
    QVERIFY2(sources.unreadable.isEmpty(), qPrintable(sources.unreadable.join(QStringLiteral(", "))));
    for (const QString &text : sources.texts) {
        for (auto it = given.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            for (int group = 1; group <= 3; ++group)
                if (const QString name = m.captured(group); !name.isEmpty() && name != QLatin1String("-"))
                    names.insert(name);
        }
    }
    QVERIFY2(!names.isEmpty(), "no dialog names found in the sources");
    QStringList missing;
    for (const QString &name : names)
        if (!layersOpened().contains(Telemetry::dialog(name)))
            missing << name;
    missing.sort();
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("no row opens the dialog ") + missing.join(QStringLiteral(", "))));
}

} // namespace SweepLayout
