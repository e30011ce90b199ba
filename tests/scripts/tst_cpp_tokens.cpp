/*
 * Runs the token script on small planted sources and compares its printed tokens with an expected
 * list, in order and in full. Each row gives a source and the lines it should print; forms writes
 * the source to a temporary file, starts python3 on it, and splits the output into lines. Blanks
 * and line ends yield no token, and the number in front is the line on which a token starts.
 */
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/cpp_tokens.py, the lexer the code-reading checks share, over the
// forms that once hid code from them: one planted source per row, its
// tokens as "line kind text" (a line break inside a token shown as ↵).
class TestCppTokens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void forms_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QStringList>("tokens");

        // The escaped quote in L'\'' must not end the literal. The b on the next line shows that
        // reading is back in step after four prefixed literals.
        QTest::newRow("prefixed character literals")
            << QByteArray("a = u'\\n' + U'/' + L'\\'' + u'-';\nb;\n")
            << QStringList{"1 ident a",     "1 punct =", "1 char u'\\n'", "1 punct +", "1 char U'/'", "1 punct +",
                           "1 char L'\\''", "1 punct +", "1 char u'-'",   "1 punct ;", "2 ident b",   "2 punct ;"};
        QTest::newRow("prefixed strings")
            << QByteArray("s = u8\"it's\" + u\"a\\\"b\" + L\"'\";\n") << QStringList{"1 ident s",
                                                                                     "1 punct =",
                                                                                     "1 string u8\"it's\"",
                                                                                     "1 punct +",
                                                                                     "1 string u\"a\\\"b\"",
                                                                                     "1 punct +",
                                                                                     "1 string L\"'\"",
                                                                                     "1 punct ;"};
        QTest::newRow("raw strings with delimiters")
            << QByteArray("r = R\"x(a )\" ')x\"; q = u8R\"(it's)\";\nz = LR\"--(\n)-\" )--\"; w;\n")
            << QStringList{"1 ident r", "1 punct =", "1 string R\"x(a )\" ')x\"",   "1 punct ;",
                           "1 ident q", "1 punct =", "1 string u8R\"(it's)\"",      "1 punct ;",
                           "2 ident z", "2 punct =", "2 string LR\"--(↵)-\" )--\"", "3 punct ;",
                           "3 ident w", "3 punct ;"};
        // In 1'0.5e+3 the plus belongs to the exponent and stays in the number, while the plus
        // signs between numbers are punctuation. The 'a' after them must still be read as a
        // character.
        QTest::newRow("digit separators")
            << QByteArray("n = 1'000'000 + 0x1'FFu + 0b1'0 + 1'0.5e+3;\nc = 'a';\n")
            << QStringList{"1 ident n", "1 punct =",      "1 number 1'000'000", "1 punct +",         "1 number 0x1'FFu",
                           "1 punct +", "1 number 0b1'0", "1 punct +",          "1 number 1'0.5e+3", "1 punct ;",
                           "2 ident c", "2 punct =",      "2 char 'a'",         "2 punct ;"};
        QTest::newRow("quotes in comments")
            << QByteArray("// the user's folder\n/* don't\n */ x; // it's \\\n y'\nz;\n")
            << QStringList{"1 comment // the user's folder",
                           "2 comment /* don't↵ */",
                           "3 ident x",
                           "3 punct ;",
                           "3 comment // it's \\↵ y'",
                           "5 ident z",
                           "5 punct ;"};
        QTest::newRow("a lone quote ends with its line")
            << QByteArray("#error can't\nx = 'a';\n")
            << QStringList{"1 punct #", "1 ident error", "1 ident can", "1 punct '", "1 ident t",
                           "2 ident x", "2 punct =",     "2 char 'a'",  "2 punct ;"};
        // uR, u8x and Lx start with the letters of literal prefixes, but no quote follows those
        // letters directly, so they are names and 'a' has no prefix.
        QTest::newRow("names that begin like prefixes")
            << QByteArray("int uR = u8x + Lx('a');\n")
            << QStringList{"1 ident int", "1 ident uR", "1 punct =",  "1 ident u8x", "1 punct +",
                           "1 ident Lx",  "1 punct (",  "1 char 'a'", "1 punct )",   "1 punct ;"};
    }

    void forms()
    {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, tokens);
        QTemporaryDir dir;
        QFile file(dir.filePath("a.cpp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(source);
        // The file object lives on to the end of the test, so it has to be closed here for the
        // script to see the buffered text.
        file.close();
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(NOLVA_SOURCE_DIR "/scripts/cpp_tokens.py"), file.fileName()});
        // False if python3 could not be started or has not finished within 60 seconds.
        QVERIFY(process.waitForFinished(60000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 0, qPrintable(errors));
        // One token per output line is what makes this split work, and why a line break inside a
        // token is printed as ↵.
        const QStringList got = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(got, tokens);
    }
};

QTEST_GUILESS_MAIN(TestCppTokens)
#include "tst_cpp_tokens.moc"
