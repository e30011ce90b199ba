/*
 * Plants screen and panel sources that build dialogs in place, next to sources that only mention
 * or call them, and expects the check script to tell them apart. A data row gives a file name, a
 * source and the line to be reported, with 0 for a source that must pass. forms writes the source
 * under that name in a temporary directory, runs the script through check, and derives both the
 * exit code and the expected position from the line. The file name matters as much as the text,
 * since the same construction is accepted in a dialog's own file.
 */
#include "support/source_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-dialogs over one planted screen or panel file per row, and
// over the real sources.
class TestDialogCheck : public QObject
{
    Q_OBJECT

    using Outcome = SourceCheck;

    // With the root left out, check is the run over the real sources that theSourcesPass makes;
    // forms passes its temporary directory.
    static Outcome check(const QString &root = {}) { return SourceCheck::run(QStringLiteral("check-dialogs"), root); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void forms_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("source");
        // Counted from 1, which leaves 0 free to mean that nothing may be refused.
        QTest::addColumn<int>("line");

        const QString screen = QStringLiteral("area/foo_screen.cpp");
        QTest::newRow("new QDialog") << screen
                                     << QByteArray("void FooScreen::ask()\n"
                                                   "{\n"
                                                   "    auto *dialog = new QDialog(this);\n"
                                                   "    awaitDialog(dialog);\n"
                                                   "}\n")
                                     << 3;
        QTest::newRow("new QMessageBox, wrapped")
            << QStringLiteral("area/foo_panel.cpp")
            << QByteArray("void FooPanel::ask()\n"
                          "{\n"
                          "    auto *box\n"
                          "        = new QMessageBox(QMessageBox::Question, t, b,\n"
                          "                          QMessageBox::NoButton, this);\n"
                          "}\n")
            << 4;
        QTest::newRow("a local QDialog") << screen << QByteArray("void f(QWidget *w)\n{\n    QDialog d(w);\n}\n") << 3;
        // Without parentheses or arguments this is still a dialog built on the stack, so a search
        // for a constructor call alone would miss it.
        QTest::newRow("a local QFileDialog without arguments")
            << screen << QByteArray("void f()\n{\n    QFileDialog picker;\n}\n") << 3;
        QTest::newRow("new QFileDialog") << screen
                                         << QByteArray(
                                                "void f(QWidget *w)\n{\n    auto *p = new QFileDialog(w, t);\n}\n")
                                         << 3;
        // Nothing is constructed by name here: the static function builds and runs the dialog
        // itself. QMessageBox::Yes on the same line is a mere enum value, of the kind accepted on
        // its own further down.
        QTest::newRow("a static question")
            << screen
            << QByteArray("bool f(QWidget *w)\n"
                          "{\n"
                          "    return QMessageBox::question(w, t, b) == QMessageBox::Yes;\n"
                          "}\n")
            << 3;
        QTest::newRow("a static file picker")
            << screen << QByteArray("QString f(QWidget *w) { return QFileDialog::getOpenFileName(w); }\n") << 1;
        QTest::newRow("a static text question")
            << screen << QByteArray("QString f(QWidget *w) { return QInputDialog::getText(w, t, l); }\n") << 1;
        QTest::newRow("a dialog class in the screen file")
            << screen
            << QByteArray("namespace {\n\nclass ComponentLog final : public QDialog\n{\n};\n\n} // namespace\n") << 3;
        QTest::newRow("a dialog class in the screen header")
            << QStringLiteral("area/foo_screen.h")
            << QByteArray("#pragma once\n#include <QDialog>\n\nclass FooDialog : public QDialog\n{\n    Q_OBJECT\n};\n")
            << 4;

        // Passing: calls of the program's own dialogs, enums, pointers and casts,
        // comments and literals, and dialogs built in a file of their own.
        QTest::newRow("a dialog of its own, called") << screen
                                                     << QByteArray("void FooScreen::ask()\n"
                                                                   "{\n"
                                                                   "    auto *d = new CriticDialog(this);\n"
                                                                   "    auto asking = FooDialogs::confirm(this, t);\n"
                                                                   "}\n")
                                                     << 0;
        // Qt's dialog classes are named here as a parameter, a cast target, a template argument,
        // an enum scope and a slot, and none of these builds a dialog.
        QTest::newRow("enums, pointers and casts")
            << screen
            << QByteArray("bool f(QDialog *d, int code)\n"
                          "{\n"
                          "    auto *m = qobject_cast<QMessageBox *>(d);\n"
                          "    QPointer<QDialog> held(d);\n"
                          "    const auto role = QMessageBox::AcceptRole;\n"
                          "    connect(b, &QPushButton::clicked, d, &QDialog::reject);\n"
                          "    return code == QDialog::Accepted && m && role;\n"
                          "}\n")
            << 0;
        // All three lines hold text that is refused as code in the rows above, so the script has
        // to skip comments and string contents.
        QTest::newRow("in a comment and a literal") << screen
                                                    << QByteArray("// auto *d = new QDialog(this);\n"
                                                                  "/* QMessageBox::question(w, t, b) */\n"
                                                                  "const char *s = \"new QDialog(this)\";\n")
                                                    << 0;
        // The name still contains foo_screen, yet the _dialogs ending makes it a file meant for
        // building dialogs, where new QDialog passes.
        QTest::newRow("a dialogs file") << QStringLiteral("area/foo_screen_dialogs.cpp")
                                        << QByteArray("QDialog *make(QWidget *w) { return new QDialog(w); }\n") << 0;
        // Both the derived class and the static QMessageBox::warning would be refused in a screen
        // file; here they are accepted because of the file's name.
        QTest::newRow("a dialog class's own file")
            << QStringLiteral("area/foo_dialog.cpp")
            << QByteArray("class FooDialog : public QDialog\n{\n};\nvoid f() { QMessageBox::warning(0, t, b); }\n")
            << 0;
    }
    void forms()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, source);
        QFETCH(int, line);
        QTemporaryDir dir;
        // Opening a file does not create its directory, so area has to exist first; the file names
        // in the rows all begin with it.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("area")));
        QFile out(dir.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(source);
        // out stays in scope for its file name below, so it is closed by hand to put the whole
        // source on disk before the script runs.
        out.close();
        const Outcome outcome = check(dir.path());
        QVERIFY2(outcome.exitCode == (line > 0 ? 1 : 0), qPrintable(outcome.output));
        if (line > 0)
            QVERIFY2(outcome.output.contains(out.fileName() + QStringLiteral(":%1: ").arg(line)),
                     qPrintable(outcome.output));
    }

    void theSourcesPass()
    {
        // The rows above show that the script refuses what it should; this run holds the real
        // sources to the same rules, and prints the script's output if they break one.
        const Outcome outcome = check();
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

// QTEST_MAIN chooses the application class by the Qt modules in use. The dialogs in this file are
// text in strings, and none is opened by the test.
QTEST_MAIN(TestDialogCheck)
#include "tst_dialog_check.moc"
