// test-kind: widget
// The layout sweep over every window and dialog of the registry
// (sweep/sweep_layout.h), and the checks that every dialog of the program
// has its row: by its class, and by the telemetry name it opens under.
#include "sweep/sweep_app.h"
#include "sweep/sweep_layout.h"
#include "sweep/sweep_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Runs the shared layout sweep over the registry's Over part, then tests the coverage check itself
// on planted sources. Qt Test calls a _data slot first and then its test slot once per row, with
// init and cleanup around each run, so the app is put back even after a failed row. A planted row
// writes one source into a temporary tree, has it listed and compares the report with the finding
// its row expects.
class TstLayoutSweepDialogs : public QObject
{
    Q_OBJECT
    QElapsedTimer _row;
private Q_SLOTS:
    void init() { _row.start(); }
    void cleanup()
    {
        SweepApp::instance().recover();
        // Read after recover(), so putting the app back counts too: 4800 ms of checks and 300 ms
        // of recovery make 5100 and are told. It fails nothing.
        if (_row.elapsed() > 5000)
            qInfo("slow row: %lld ms", _row.elapsed());
    }
    void fits_data() { SweepLayout::fitsData(SweepLayout::Part::Over); }
    void fits() { SweepLayout::fits(); }
    void everyDialogRegistered() { SweepLayout::everyDialogRegistered(); }
    void everyDialogNameOpened() { SweepLayout::everyDialogNameOpened(); }
    void plantedDialogFound_data();
    void plantedDialogFound();
};

// The coverage check over a tree of one planted source, against the
// registry's classes and the layers `opened` lists: what it reports.
void TstLayoutSweepDialogs::plantedDialogFound_data()
{
    // Names and types here must match the QFETCH lines of plantedDialogFound. An empty finding
    // means nothing may be reported.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QString>("finding");
    const QByteArray named("void ask(QWidget *parent)\n"
                           "{\n"
                           "    auto *d = new QDialog(parent);\n"
                           "    TelemetryWatch::nameDialog(d, QStringLiteral(\"planted-question\"));\n"
                           "    d->open();\n"
                           "}\n");
    QTest::newRow("a named dialog no row opens")
        << named << QStringList() << QStringLiteral("no row opens the dialog planted-question");
    // An opened layer carries the prefix "dialog/", while a finding gives the bare name.
    QTest::newRow("a named dialog a row opens")
        << named << QStringList{QStringLiteral("dialog/planted-question")} << QString();
    // The 3 counts lines of the planted text: signature, brace, then new QDialog. A line added
    // above it moves the number.
    QTest::newRow("a dialog without a name")
        << QByteArray("void ask(QWidget *parent)\n{\n    auto *d = new QDialog(parent);\n    d->open();\n}\n")
        << QStringList() << QStringLiteral("a dialog without a name at src/app/ui/planted/planted_dialogs.cpp:3");
    // The opened list holds another dialog's name, so a list that is merely not empty does not
    // satisfy the check.
    QTest::newRow("a name given by the helper's caller")
        << QByteArray("namespace {\n"
                      "QDialog *make(QWidget *parent, const QString &name)\n"
                      "{\n"
                      "    auto *d = new QDialog(parent);\n"
                      "    d->setObjectName(Telemetry::dialog(name));\n"
                      "    return d;\n"
                      "}\n"
                      "}\n"
                      "void ask(QWidget *p) { make(p, QStringLiteral(\"planted-helper\"))->open(); }\n")
        << QStringList{QStringLiteral("dialog/planted-question")}
        << QStringLiteral("no row opens the dialog planted-helper");
    // The name passes through two calls, the first under std::move, before it reaches nameDialog.
    QTest::newRow("a name handed on moved")
        << QByteArray("namespace {\n"
                      "void make(QWidget *parent, QString name)\n"
                      "{\n"
                      "    auto *d = new QDialog(parent);\n"
                      "    TelemetryWatch::nameDialog(d, name);\n"
                      "}\n"
                      "void pass(QWidget *parent, QString name) { make(parent, std::move(name)); }\n"
                      "}\n"
                      "void ask(QWidget *p) { pass(p, QStringLiteral(\"planted-moved\")); }\n")
        << QStringList() << QStringLiteral("no row opens the dialog planted-moved");
    // QDialog stands second among the bases, so looking at the first base alone would miss this
    // class.
    QTest::newRow("a dialog class no row names")
        << QByteArray("class PlantedDialog final : public QObject, public QDialog\n{\n};\n") << QStringList()
        << QStringLiteral("no row opens the class PlantedDialog");
}

void TstLayoutSweepDialogs::plantedDialogFound()
{
    QFETCH(QByteArray, source);
    QFETCH(QStringList, opened);
    QFETCH(QString, finding);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The nameless dialog's expected finding spells out this path, so the two change together.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("src/app/ui/planted")));
    QFile file(root.filePath(QStringLiteral("src/app/ui/planted/planted_dialogs.cpp")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(source);
    // Closing flushes the text to disk before listDialogs reads the tree.
    file.close();
    const SweepLayout::DialogList list = SweepLayout::listDialogs(root.path());
    // Checked first, so that a failed listing is not taken for one with nothing to report.
    QVERIFY2(list.failure.isEmpty(), qPrintable(list.failure));
    const QStringList found
        = SweepLayout::unregistered(list, SweepLayout::classesNamed(), QSet<QString>(opened.begin(), opened.end()));
    // A finding is matched by its start, so a report may say more after it, but there must be
    // exactly one.
    if (finding.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    else
        QVERIFY2(found.size() == 1 && found.first().startsWith(finding), qPrintable(found.join(QLatin1Char('\n'))));
}

SWEEP_MAIN(TstLayoutSweepDialogs)
#include "tst_layout_sweep_dialogs.moc"
