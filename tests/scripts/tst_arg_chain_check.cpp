/*
 * Runs a source checking script as a separate process and compares its exit code and messages with
 * what is expected. The table gives forms() a small source and a line number; forms() writes the
 * source into a temporary folder and hands that folder to check(), which returns the outcome of
 * the run. A last slot makes the same call without a folder and expects success. One slot needs no
 * script: it shows on QString itself what the reported pattern does to a text.
 */
#include "support/source_check.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-arg-chains over one planted source file per row, and over
// the real sources; and why the check exists: a chained arg puts the second
// value into a "%1" that the first one brought along.
class TestArgChainCheck : public QObject
{
    Q_OBJECT

    using Outcome = SourceCheck;

    // The root is the folder to look through. Left empty, as in theSourcesPass(), the run is over
    // the real sources.
    static Outcome check(const QString &root = {})
    {
        return SourceCheck::run(QStringLiteral("check-arg-chains"), root);
    }

private Q_SLOTS:
    // Qt Test calls this once before the other slots. Test mode points the writable standard paths
    // at test locations, so a run doesn't touch the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void chainedArgMisplacesServiceText()
    {
        // The label the service sent holds "%1": the chain puts the number there.
        const QString label = QStringLiteral("v%1-rc");
        // Each arg() fills the lowest numbered marker in the text as it stands. After the first
        // call that text is "версия v%1-rc и %2 коммита", so the 3 goes into the label's "%1" and
        // "%2" is left over.
        QCOMPARE(QStringLiteral("версия %1 и %2 коммита").arg(label).arg(3),
                 QStringLiteral("версия v3-rc и %2 коммита"));
        // One call with several values replaces the markers in a single pass and doesn't look into
        // the values it puts in. This form takes strings only, hence QString::number().
        QCOMPARE(QStringLiteral("версия %1 и %2 коммита").arg(label, QString::number(3)),
                 QStringLiteral("версия v%1-rc и 3 коммита"));
    }

    void forms_data()
    {
        QTest::addColumn<QByteArray>("source");
        // Counted from 1 in the planted source; 0 means nothing may be reported. A direct chain is
        // reported at its first arg, a chain through a local at the line where the filled local
        // gets its next arg.
        QTest::addColumn<int>("line");

        QTest::newRow("two on one line") << QByteArray("QString f(QString a, int n)\n"
                                                       "{\n"
                                                       "    return QStringLiteral(\"%1 %2\").arg(a).arg(n);\n"
                                                       "}\n")
                                         << 3;
        QTest::newRow("wrapped by the formatter") << QByteArray("QString f(QString a, QString b)\n"
                                                                "{\n"
                                                                "    return QStringLiteral(\"%1 %2\")\n"
                                                                "        .arg(a)\n"
                                                                "        .arg(b);\n"
                                                                "}\n")
                                                  << 4;
        // A first call with two values counts as a link like any other: a or b can bring a marker
        // along for n to fall into.
        QTest::newRow("after a multi-value arg")
            << QByteArray("QString f(QString a, QString b, int n)\n"
                          "{\n"
                          "    return QStringLiteral(\"%1 %2 %3\").arg(a, b).arg(n);\n"
                          "}\n")
            << 3;
        QTest::newRow("nested parentheses") << QByteArray("QString f(QColor c)\n"
                                                          "{\n"
                                                          "    return QStringLiteral(\"%1 %2\").arg(g(h(c), (1)))."
                                                          "arg(c.name());\n"
                                                          "}\n")
                                            << 3;

        QTest::newRow("through a local") << QByteArray("QString f(QString x, QString a, QString b, QString c)\n"
                                                       "{\n"
                                                       "    const QString first = x.arg(a);\n"
                                                       "    return first.arg(b, c);\n"
                                                       "}\n")
                                         << 4;
        QTest::newRow("through a local filled in place") << QByteArray("QString f(QString x, QString a, int n)\n"
                                                                       "{\n"
                                                                       "    QString text(x.arg(a));\n"
                                                                       "    text = text.arg(n);\n"
                                                                       "    return text;\n"
                                                                       "}\n")
                                                         << 4;
        QTest::newRow("through a temporary") << QByteArray("QString f(QString x, QString a, QString b)\n"
                                                           "{\n"
                                                           "    return QString(x.arg(a)).arg(b);\n"
                                                           "}\n")
                                             << 3;
        QTest::newRow("through parentheses, wrapped") << QByteArray("QString f(QString x, QString a, QString b)\n"
                                                                    "{\n"
                                                                    "    return (x.arg(a) + b)\n"
                                                                    "        .arg(b);\n"
                                                                    "}\n")
                                                      << 3;
        // If the quotes of u'-' were paired wrongly, the text up to u'/' could pass for a literal
        // and the chain between them would be missed.
        QTest::newRow("after u'-'") << QByteArray("QString f(QString a, int n)\n"
                                                  "{\n"
                                                  "    const QChar dash = u'-';\n"
                                                  "    return QStringLiteral(\"%1 %2\").arg(a).arg(n);\n"
                                                  "}\n"
                                                  "const QChar slash = u'/';\n")
                                    << 4;

        // The assignment from x replaces the filled text, so the last arg is the first one on a
        // fresh text. A local must not stay marked for good once it has been filled.
        QTest::newRow("a local filled again from the text") << QByteArray("QString f(QString x, QString a, QString b)\n"
                                                                          "{\n"
                                                                          "    QString s = x.arg(a);\n"
                                                                          "    use(s);\n"
                                                                          "    s = x;\n"
                                                                          "    return s.arg(b);\n"
                                                                          "}\n")
                                                            << 0;
        // Here the filled text is a value put into y, not the text being filled, so its markers
        // are not looked at again.
        QTest::newRow("a local given as a value") << QByteArray(
            "QString f(QString x, QString a, QString b) { const QString first = x.arg(a); return y.arg(first, b); }\n")
                                                  << 0;
        QTest::newRow("one call with all the values") << QByteArray(
            "QString f(QString a, int n) { return QStringLiteral(\"%1 %2\").arg(a, QString::number(n)); }\n")
                                                      << 0;
        // Both args stand on one line, but each fills its own literal before the two are joined.
        QTest::newRow("args of two strings")
            << QByteArray("QString f(QString a, QString b)\n"
                          "{\n"
                          "    return QStringLiteral(\"%1\").arg(a) + QStringLiteral(\"%1\").arg(b);\n"
                          "}\n")
            << 0;
        // The inner arg is finished before the outer one starts and is only its value. The 2 after
        // n is a field width, not a second value.
        QTest::newRow("an arg inside an arg") << QByteArray(
            "QString f(int n) { return QStringLiteral(\"[%1]\").arg(QStringLiteral(\"%1\").arg(n, 2)); }\n")
                                              << 0;
        QTest::newRow("in a comment and a literal") << QByteArray("// text.arg(a).arg(b)\n"
                                                                  "/* .arg(a)\n   .arg(b) */\n"
                                                                  "const char *s = \".arg(a).arg(b)\";\n")
                                                    << 0;
    }
    void forms()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, line);
        // Each row gets its own folder, removed when the slot ends, so no planted file is left for
        // the next row.
        QTemporaryDir dir;
        QFile file(dir.filePath("a.cpp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(source);
        // The script is another process and reads from disk, so the buffered text has to be
        // written out before it starts.
        file.close();
        const Outcome outcome = check(dir.path());
        // A find must end with exactly 1, so a script that fails in some other way, with another
        // code, doesn't pass for a find.
        QCOMPARE(outcome.exitCode, line > 0 ? 1 : 0);
        if (line > 0)
            QVERIFY2(outcome.output.contains(file.fileName() + QStringLiteral(":%1: chained .arg").arg(line)),
                     qPrintable(outcome.output));
    }

    void theSourcesPass()
    {
        const Outcome outcome = check();
        // On failure the script's own output becomes the message, so the test log shows what it
        // reported.
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_MAIN(TestArgChainCheck)
#include "tst_arg_chain_check.moc"
