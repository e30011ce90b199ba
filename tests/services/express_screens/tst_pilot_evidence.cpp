/*
 * Runs PilotEvidence against a throwaway project folder and checks the bytes left on disk and the
 * StateError texts. Before each test, init rebuilds the project with the procedure in place and no
 * protocol, so a test that needs an earlier protocol writes it itself. The save tests write a
 * chosen file, call save with the bytes the caller last saw (std::nullopt for none) and read the
 * protocol back. Refusals come back as text through failureOf, and leftovers shows whether
 * temporary entries stayed behind.
 */
#include "core/state_error.h"
#include "services/express_screens/pilot_evidence.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString protocol = QStringLiteral("docs/express/evidence/pilot.json");
const QString procedure = QStringLiteral("docs/express/pilot.md");

// A failed QVERIFY leaves just this helper, not the test that called it; the failure is recorded
// and the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that can't be opened reads as empty bytes, the same as an empty file. Comparing the
// result with non-empty bytes therefore also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An empty result means fn threw nothing. Exceptions other than StateError pass through and are
// not turned into text.
QString failureOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const StateError &e) {
        return e.message();
    }
    return QString();
}

// QDir::Hidden is needed because the names start with a dot. A missing evidence folder gives an
// empty list too.
QStringList leftovers(const QString &folder)
{
    return QDir(folder + "/docs/express/evidence")
        .entryList({".pilot-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

class TstPilotEvidence : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, so files beside the project folder, such as chosen.json,
    // survive from one test to the next.
    QTemporaryDir _root;
    QString _project;
    QString _chosen;

private Q_SLOTS:
    void init()
    {
        QVERIFY(_root.isValid());
        _project = _root.filePath("project");
        // QtTest calls init before every data row as well, so a protocol or link made by one row
        // must not reach the next.
        QDir(_project).removeRecursively();
        QDir().mkpath(_project);
        writeFile(_project + "/" + procedure, "Заполните протокол.\n");
        _chosen = _root.filePath("chosen.json");
    }

    void requested_data()
    {
        QTest::addColumn<QJsonObject>("build");
        QTest::addColumn<bool>("expected");
        const QString both = "Нужен docs/express/evidence/pilot.json по docs/express/pilot.md";
        QTest::newRow("note names both") << QJsonObject{{"state", "blocked"}, {"note", both}} << true;
        // The two paths may sit in different values, here a plain string and an array element.
        QTest::newRow("split over keys") << QJsonObject{{"state", "blocked"},
                                                        {"current", "docs/express/pilot.md"},
                                                        {"blockers", QJsonArray{"docs/express/evidence/pilot.json"}}}
                                         << true;
        QTest::newRow("procedure only") << QJsonObject{{"state", "blocked"}, {"note", "docs/express/pilot.md"}}
                                        << false;
        // Same note as the first row: naming both paths is not enough unless the state is
        // "blocked".
        QTest::newRow("building") << QJsonObject{{"state", "building"}, {"note", both}} << false;
        QTest::newRow("absent") << QJsonObject{} << false;
        QTest::newRow("wrong types") << QJsonObject{{"state", 3}, {"note", QJsonArray{both}}} << false;
    }
    void requested()
    {
        QFETCH(QJsonObject, build);
        QFETCH(bool, expected);
        QCOMPARE(PilotEvidence::requested(build), expected);
    }

    void refusedChoice_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // empty: any decoder text
        const QString unfilled = "Выберите заполненный JSON-протокол по процедуре проекта.";
        QTest::newRow("empty object") << QByteArray("{}") << unfilled;
        QTest::newRow("empty array") << QByteArray(" [ ] ") << unfilled;
        QTest::newRow("number") << QByteArray("42") << unfilled;
        QTest::newRow("string") << QByteArray("\"готово\"") << unfilled;
        QTest::newRow("not json") << QByteArray("протокол: да") << QString();
        // The bytes 0xFF and 0xFE never occur in UTF-8, so the text is invalid although the JSON
        // around it is well formed.
        QTest::newRow("not utf-8") << QByteArray("{\"a\": \"\xff\xfe\"}") << QString();
        // 2 + 8388606 + 1 = 8388609 bytes, one over the limit. Blanks inside an array are valid
        // JSON, so size is the sole reason to refuse.
        QTest::newRow("over 8 MiB") << QByteArray("[1") + QByteArray(8 * 1024 * 1024 - 2, ' ') + "]"
                                    << "Файл больше 8 МБ.";
    }
    void refusedChoice()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // The protocol on disk equals the previous bytes passed to save, so a refusal can't come
        // from the check for a changed protocol.
        writeFile(_project + "/" + protocol, "{\"old\": true}");
        writeFile(_chosen, bytes);
        const QString error = failureOf([&] { PilotEvidence::save(_project, _chosen, QByteArray("{\"old\": true}")); });
        QVERIFY(!error.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(error, message);
        QCOMPARE(readFile(_project + "/" + protocol), QByteArray("{\"old\": true}"));
        QVERIFY(leftovers(_project).isEmpty());
    }

    void savesExactBytes()
    {
        // Exactly at the limit is still read.
        QByteArray bytes = "[{\"step\": 1}";
        // The prefix is 12 bytes, so 8388608 - 12 - 1 = 8388595 blanks and the closing bracket
        // bring the total to exactly 8388608.
        bytes += QByteArray(8 * 1024 * 1024 - bytes.size() - 1, ' ') + "]";
        QCOMPARE(bytes.size(), qsizetype(PilotEvidence::maxBytes));
        writeFile(_chosen, bytes);
        // With no protocol yet, existing gives std::nullopt, the value save expects as "previous"
        // for a first save.
        QCOMPARE(PilotEvidence::existing(_project), std::nullopt);
        PilotEvidence::save(_project, _chosen, std::nullopt);
        QCOMPARE(readFile(_project + "/" + protocol), bytes);
        QCOMPARE(PilotEvidence::existing(_project).value_or(QByteArray()), bytes);
        QVERIFY(leftovers(_project).isEmpty());
        QCOMPARE(PilotEvidence::instructions(_project), QString("Заполните протокол.\n"));
    }

    void removesCrashLeftovers()
    {
        // A save that died between its write and its rename.
        writeFile(_project + "/docs/express/evidence/.pilot-a1b2c3/pilot.json", "{\"half\": 1}");
        // The link points at the directory that holds the project itself, so a cleanup that
        // followed it would delete keep.txt, checked below.
        QVERIFY(QFile::link(_root.path(), _project + "/docs/express/evidence/.pilot-link"));
        writeFile(_root.filePath("keep.txt"), "outside");
        writeFile(_chosen, "{\"ok\": 1}");
        PilotEvidence::save(_project, _chosen, std::nullopt);
        QVERIFY2(leftovers(_project).isEmpty(), qPrintable(leftovers(_project).join(", ")));
        QCOMPARE(readFile(_root.filePath("keep.txt")), QByteArray("outside")); // a link is removed, not followed
        QCOMPARE(readFile(_project + "/" + protocol), QByteArray("{\"ok\": 1}"));
    }

    void unchangedAndChanged()
    {
        writeFile(_project + "/" + protocol, "{\"a\": 1}");
        writeFile(_chosen, "{\"a\": 1}");
        // Taken before the save, so that a rewrite with identical bytes can show up as a newer
        // time, which comparing contents would miss.
        const QDateTime before = QFileInfo(_project + "/" + protocol).lastModified();
        // The same bytes: nothing written, even though the "previous" differs.
        PilotEvidence::save(_project, _chosen, QByteArray("{\"z\": 0}"));
        QCOMPARE(QFileInfo(_project + "/" + protocol).lastModified(), before);
        // Someone edited the protocol after the dialog opened.
        writeFile(_chosen, "{\"b\": 2}");
        // Disk holds a, the choice holds b and the caller last saw z: the choice would change the
        // file, so the mismatch between disk and previous now matters.
        QCOMPARE(failureOf([&] { PilotEvidence::save(_project, _chosen, QByteArray("{\"z\": 0}")); }),
                 QString("Протокол в папке проекта изменился. Откройте действие ещё раз."));
        // One appeared where there was none.
        QCOMPARE(failureOf([&] { PilotEvidence::save(_project, _chosen, std::nullopt); }),
                 QString("Протокол в папке проекта изменился. Откройте действие ещё раз."));
        QCOMPARE(readFile(_project + "/" + protocol), QByteArray("{\"a\": 1}"));
        // Previous now matches the disk, so the same choice that was refused twice goes through.
        PilotEvidence::save(_project, _chosen, QByteArray("{\"a\": 1}"));
        QCOMPARE(readFile(_project + "/" + protocol), QByteArray("{\"b\": 2}"));
    }

    void links_data()
    {
        QTest::addColumn<QString>("linked"); // the part of the way that is a link
        QTest::newRow("docs/express") << "docs/express";
        QTest::newRow("evidence") << "docs/express/evidence";
        QTest::newRow("protocol") << "docs/express/evidence/pilot.json";
    }
    void links()
    {
        QFETCH(QString, linked);
        const QString outside = _root.filePath("outside");
        QDir(outside).removeRecursively();
        // Gives docs/express/evidence a real folder to resolve to when docs/express is the link,
        // so a write through it could succeed.
        QDir().mkpath(outside + "/evidence");
        writeFile(outside + "/pilot.md", "чужая процедура");
        const QString at = _project + "/" + linked;
        // For "docs/express" this deletes the real folder that init filled; a link can't be
        // created while something occupies its name.
        QDir(at).removeRecursively();
        QFile::remove(at);
        QDir().mkpath(QFileInfo(at).absolutePath());
        // x.json is never created, so the protocol row uses a dangling link. It must be refused as
        // a link, not taken for a missing protocol.
        QVERIFY(QFile::link(linked.endsWith(".json") ? outside + "/x.json" : outside, at));
        writeFile(_chosen, "{\"ok\": 1}");
        const QString link = "В пути к протоколу обнаружена символическая ссылка.";
        QCOMPARE(failureOf([&] { PilotEvidence::save(_project, _chosen, std::nullopt); }), link);
        QCOMPARE(failureOf([&] { PilotEvidence::existing(_project); }), link);
        // The procedure lies directly in docs/express, so the other two links are not on its path.
        if (linked == "docs/express")
            QCOMPARE(failureOf([&] { PilotEvidence::instructions(_project); }), link);
        QVERIFY(!QFileInfo::exists(outside + "/x.json"));
        QVERIFY(QDir(outside + "/evidence").isEmpty());
    }

    void folderThroughLinkAndMissing()
    {
        const QString alias = _root.filePath("alias");
        QFile::remove(alias);
        // A link to the project folder itself is accepted; the refusals in links concern links
        // below that folder.
        QVERIFY(QFile::link(_project, alias));
        writeFile(_chosen, "[1]");
        PilotEvidence::save(alias, _chosen, std::nullopt);
        QCOMPARE(readFile(_project + "/" + protocol), QByteArray("[1]"));
        const QString none = "Откройте папку проекта на машине сборки.";
        QCOMPARE(failureOf([&] { PilotEvidence::save(QString(), _chosen, std::nullopt); }), none);
        QCOMPARE(failureOf([&] { PilotEvidence::instructions(_root.filePath("gone")); }), none);
        // The project folder is still there, so this is a different failure from the two above,
        // and any non-empty message will do.
        QFile::remove(_project + "/" + procedure);
        QVERIFY(!failureOf([&] { PilotEvidence::instructions(_project); }).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstPilotEvidence)
#include "tst_pilot_evidence.moc"
