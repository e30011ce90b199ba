#include "sweep/sweep_layout.h"

#include "sweep/sweep_app.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_registry.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/elided_label.h"
#include "ui/common/telemetry_watch.h"
#include "ui/project/project_screen.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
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
// opened under (a question kept out of telemetry: its window's name).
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

// Scroll areas that cannot scroll sideways whose content is wider than
// their view: its right edge lies under the vertical scroll bar, and a style
// with a wider bar than the sweep's hides more of it.
QStringList underScrollBar(const QWidget *root)
{
    QStringList out;
    for (QScrollArea *area : root->findChildren<QScrollArea *>()) {
        const QWidget *content = area->widget();
        if (!area->isVisible() || !content || !content->isVisible()
            || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            continue;
        const int view = area->viewport()->width();
        if (content->width() > view + 1)
            out << QStringLiteral("outside: ") + SweepProbe::describe(area)
                    + QStringLiteral(" — its content is %1 px wide in a view of %2 that cannot scroll sideways")
                          .arg(content->width())
                          .arg(view);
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
    const QString layer = Telemetry::currentScreen();
    layersOpened().insert(layer);
    // A question kept out of telemetry opens no layer; its window carries
    // its name.
    if (TelemetryWatch::keptOut(qobject_cast<QDialog *>(shown)))
        layersOpened().insert(shown->objectName());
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
    findings << elidedWithoutTip(scope) << hintsCut(scope) << underScrollBar(scope);
    if (shown->isWindow() && (entry->kind == SweepKind::Dialog || entry->kind == SweepKind::Window)) {
        findings << SweepProbe::screenFindings(shown);
        if (qobject_cast<QDialog *>(shown) && layer == Telemetry::dialog(QStringLiteral("other")))
            findings << QStringLiteral("opened a dialog without a name (") + typeName(*shown) + QLatin1Char(')');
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
    // Nothing it opened stays over the next row.
    findings << app.leftOpen();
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

DialogList listDialogs(const QString &root)
{
    DialogList out;
    QProcess lister;
    lister.start(QStringLiteral("python3"), {QStringLiteral(NOLVA_SOURCE_DIR "/scripts/list-dialogs"), root});
    if (!lister.waitForFinished(120000) || lister.exitStatus() != QProcess::NormalExit) {
        out.failure = QStringLiteral("scripts/list-dialogs did not finish");
        return out;
    }
    const QString listing = QString::fromUtf8(lister.readAllStandardOutput());
    for (const QString &line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        if (cells.size() < 3) {
            out.failure = QStringLiteral("scripts/list-dialogs wrote ") + line;
            continue;
        }
        if (cells[0] == QLatin1String("class"))
            out.classes.insert(cells[1], cells[2]);
        else if (cells[0] == QLatin1String("name"))
            out.names.insert(cells[1], cells[2]);
        else if (cells[0] == QLatin1String("unnamed"))
            out.unnamed << cells.mid(2).join(QStringLiteral(": "));
        else
            out.failure = QStringLiteral("scripts/list-dialogs wrote ") + line;
    }
    // A listing that ends in error without an unnamed dialog is the lister's own failure.
    if (lister.exitCode() != 0 && out.unnamed.isEmpty())
        out.failure = QString::fromUtf8(lister.readAllStandardError());
    if (out.failure.isEmpty() && out.classes.isEmpty() && out.names.isEmpty() && out.unnamed.isEmpty())
        out.failure = QStringLiteral("scripts/list-dialogs found no dialog under ") + root;
    return out;
}

QStringList unregistered(const DialogList &list, const QSet<QString> &classes, const QSet<QString> &layers)
{
    QStringList out;
    for (const QString &where : list.unnamed)
        out << QStringLiteral("a dialog without a name at ") + where;
    for (auto it = list.classes.cbegin(); it != list.classes.cend(); ++it)
        if (!classes.contains(it.key()))
            out << QStringLiteral("no row opens the class ") + it.key() + QStringLiteral(" (") + it.value()
                    + QLatin1Char(')');
    for (auto it = list.names.cbegin(); it != list.names.cend(); ++it)
        if (!layers.contains(Telemetry::dialog(it.key())))
            out << QStringLiteral("no row opens the dialog ") + it.key() + QStringLiteral(" (") + it.value()
                    + QLatin1Char(')');
    out.sort();
    return out;
}

QSet<QString> classesNamed()
{
    QSet<QString> named;
    for (const SweepRow &row : SweepRegistry::all())
        if (!row.dialogClass.isEmpty())
            named.insert(row.dialogClass);
    return named;
}

namespace {

const DialogList &programDialogs()
{
    static const DialogList list = listDialogs(QStringLiteral(NOLVA_SOURCE_DIR));
    return list;
}

} // namespace

// Every dialog class of the program is named by a row; the row's check in
// fits() makes sure the name is the class it opens.
void everyDialogRegistered()
{
    const DialogList &list = programDialogs();
    QVERIFY2(list.failure.isEmpty(), qPrintable(list.failure));
    QVERIFY2(!list.classes.isEmpty(), "no dialog classes found in the sources");
    QStringList missing;
    const QSet<QString> named = classesNamed();
    for (auto it = list.classes.cbegin(); it != list.classes.cend(); ++it)
        if (!named.contains(it.key()))
            missing << it.key();
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no row opens ") + missing.join(QStringLiteral(", "))));
}

// Every dialog the sources build has a name, and each name is the layer of
// a window some row of windows and dialogs opened in fits().
void everyDialogNameOpened()
{
    QStringList notRun;
    for (const SweepRow &row : SweepRegistry::all())
        if (inPart(row, Part::Over) && !rowsRun().contains(row.name))
            notRun << row.name;
    if (!notRun.isEmpty())
        QSKIP("needs fits() over every row first");
    const DialogList &list = programDialogs();
    QVERIFY2(list.failure.isEmpty(), qPrintable(list.failure));
    QVERIFY2(!list.names.isEmpty(), "no dialog names found in the sources");
    QStringList missing = unregistered(list, classesNamed(), layersOpened());
    // QtTest cuts a long message: each finding on a line of its own first.
    for (const QString &finding : missing)
        qWarning("%s", qPrintable(finding));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

} // namespace SweepLayout
