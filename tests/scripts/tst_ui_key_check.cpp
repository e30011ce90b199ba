/*
 * Runs the check-ui-keys script through SourceCheck and compares its exit code and output with
 * what each sample of source text should give. Every row of forms_data() pairs a sample with the
 * line to be reported, or 0 if it must pass; forms() writes it into a fresh folder and points the
 * script there. A last test runs the script without a folder of its own and expects no finding.
 */
#include "support/source_check.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-ui-keys over one planted screen file per row, and over the
// real sources.
class TestUiKeyCheck : public QObject
{
    Q_OBJECT

    static SourceCheck check(const QString &root = {})
    {
        return SourceCheck::run(QStringLiteral("check-ui-keys"), root);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Lines count from 1, which leaves 0 free to mean "no finding".
    void forms_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("line");

        QTest::newRow("json_read") << QByteArray("void f(const QJsonObject &o)\n"
                                                 "{\n"
                                                 "    label->setText(json_read::text(o.value(k)));\n"
                                                 "}\n")
                                   << 3;
        QTest::newRow("value of a wrapped literal")
            << QByteArray("QString f(const QJsonObject &artifact)\n"
                          "{\n"
                          "    return artifact\n"
                          "        .value(QLatin1String(\"file_name\")).toString();\n"
                          "}\n")
            << 4;
        QTest::newRow("value of a plain literal") << QByteArray("int n = o.value(\"count\").toInt();\n") << 1;
        QTest::newRow("value of a literal with a suffix") << QByteArray("auto v = o->value(u\"id\"_s);\n") << 1;
        QTest::newRow("a subscript read") << QByteArray("const bool on = o[QStringLiteral(\"on\")].toBool();\n") << 1;
        // A comparison is a read although an equals sign follows the bracket; the row "a request
        // written" has the single "=" that makes it a write.
        QTest::newRow("a subscript compared") << QByteArray("if (o[\"state\"] == QJsonValue(s))\n    return;\n") << 1;
        QTest::newRow("take") << QByteArray("void f() { auto v = o.take(QLatin1String(\"x\")); }\n") << 1;
        QTest::newRow("walking the tree")
            << QByteArray("void f(const QJsonValue &v)\n{\n    auto list = v.toArray();\n}\n") << 3;
        QTest::newRow("after a prefixed char literal")
            << QByteArray("QChar c = u'\\'';\nauto v = o.value(\"k\");\n") << 2;

        // Passing: writes of a request, keys in variables, string searches,
        // comments and literals.
        QTest::newRow("a request written") << QByteArray("QJsonObject body;\n"
                                                         "body[QStringLiteral(\"name\")] = name;\n"
                                                         "body[\"id\"] = id;\n")
                                           << 0;
        QTest::newRow("a string search") << QByteArray("if (error.contains(QLatin1String(\"Loading model\")))\n"
                                                       "    return list.indexOf(QStringLiteral(\"x\"));\n")
                                         << 0;
        QTest::newRow("a key in a variable") << QByteArray("auto v = map.value(key);\nauto w = list[index];\n") << 0;
        // The same reads as in the rows above, but in places where they are not code; the second
        // line also has escaped quotes inside its string.
        QTest::newRow("in a comment and a literal")
            << QByteArray("// o.value(\"x\"), json_read::text(v), v.toObject()\n"
                          "const char *s = \"o.value(QLatin1String(\\\"x\\\"))\";\n")
            << 0;
    }
    void forms()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, line);
        QTemporaryDir dir;
        // Each row has a folder of its own with this single file, so a finding can only come from
        // the row's source.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("area")));
        QFile out(dir.filePath(QStringLiteral("area/foo_screen.cpp")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(source);
        // Closing flushes the text to the disk; the script is another process and would otherwise
        // find an empty file.
        out.close();
        const SourceCheck outcome = check(dir.path());
        // A finding must give exactly 1, so a script that breaks down with another code does not
        // count as having found something.
        QVERIFY2(outcome.exitCode == (line > 0 ? 1 : 0), qPrintable(outcome.output));
        // Expects "path:line: ". The colon after the number keeps an expected 1 from matching a
        // reported 12.
        if (line > 0)
            QVERIFY2(outcome.output.contains(out.fileName() + QStringLiteral(":%1: ").arg(line)),
                     qPrintable(outcome.output));
    }

    void theSourcesPass()
    {
        const SourceCheck outcome = check();
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_MAIN(TestUiKeyCheck)
#include "tst_ui_key_check.moc"
