// The express delivery of one version in a real folder: hostile kits
// refused before any write, the install marker of a cut-off install, the
// instructions adapted to the layout, pinned documents dropped only when
// untouched, the documents-only protection of local work, and the report
// queue (numbering, the older layout, attempts, failures).
#include "services/express_build/express_delivery.h"

#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives lower-case hex, the only spelling install() accepts: the row "upper-case hex" is refused.
QString sha(const QByteArray &bytes)
{
    return ExpressFiles::sha256(bytes);
}

// A kit with text files, the prompt and the digests of all of them.
QJsonObject kit(const QMap<QString, QByteArray> &files, const QString &prompt = QStringLiteral("Собери версию."),
                const QString &lanePrompt = {})
{
    // Every file gets its digest, the prompt gets one as BUILD.md, and the lane prompt as LANE.md
    // if there is one. Even kit({}) is thus a valid kit with one hash, and the hostile rows start
    // from a good kit and spoil a single thing.
    QJsonObject text, hashes;
    for (auto it = files.begin(); it != files.end(); ++it) {
        text.insert(it.key(), QString::fromUtf8(it.value()));
        hashes.insert(it.key(), sha(it.value()));
    }
    hashes.insert(".nolva/express/BUILD.md", sha(prompt.toUtf8()));
    if (!lanePrompt.isEmpty())
        hashes.insert(".nolva/express/LANE.md", sha(lanePrompt.toUtf8()));
    QJsonObject k{{"files", text}, {"prompt", prompt}, {"hashes", hashes}, {"revision", "r1"}};
    if (!lanePrompt.isEmpty())
        k.insert("lane_prompt", lanePrompt);
    return k;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file reads as "<missing>" and not as empty, so a comparison with an empty file
    // cannot pass by accident.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Leaves only this helper when it fails. The test is marked as failed but its next lines still
    // run.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every path below a folder with its content's digest.
QStringList tree(const QString &folder)
{
    // Hidden is needed because .nolva starts with a dot, and System because broken links are
    // listed only with it. Links to folders are shown but not entered.
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A file gives its path and digest, a folder its path alone. Two equal lists therefore
        // mean the same names with the same contents, which is how the tests show that nothing was
        // written.
        out.append(QDir(folder).relativeFilePath(path) + (info.isFile() ? u' ' + sha(readFile(path)) : QString()));
    }
    // The iterator promises no order, so unsorted lists of the same tree could differ.
    out.sort();
    return out;
}

QCoro::Task<void> sent()
{
    co_return;
}

QCoro::Task<void> refused()
{
    throw std::runtime_error("service down");
    // Never reached, but it makes the function a coroutine. Without it the error would be thrown
    // by the call itself, not carried by the task and raised where the task is awaited.
    co_return;
}

} // namespace

class TestExpressDelivery : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Clears everything from the test before, links included, and then makes the project
        // folder again; ExpressDelivery keeps its records in that folder, so each test begins
        // without a receipt, pins or queue.
        QDir(_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
    }

    void hostileKits_data()
    {
        QTest::addColumn<QJsonObject>("kit");
        QTest::addColumn<QString>("error");

        // One text for all faults of the kit itself. Only the row with the link, where the kit is
        // good and the folder is not, has its own.
        const QString refused
            = QStringLiteral("Получен неполный комплект или неверный хэш. Повторите получение задания.");
        // The digest is right for the content, so in these rows the path is the only thing to
        // refuse.
        auto one = [](const char *path) { return kit({{QString::fromUtf8(path), "x"}}); };
        QTest::newRow("dot dot") << one("docs/../etc/passwd") << refused;
        // On a file system that ignores case this path would lead into a .git folder, so the
        // comparison may not depend on case.
        QTest::newRow(".GIT in capitals") << one(".nolva/express/.GIT/config") << refused;
        QTest::newRow("colon") << one("docs/a:b.md") << refused;
        QTest::newRow("backslash") << one("docs/a\\b.md") << refused;
        // Joined from parts, because a plain C string would end at the NUL and the path would
        // arrive cut short.
        QTest::newRow("NUL") << kit({{QStringLiteral("docs/a") + QChar(0) + QStringLiteral(".md"), "x"}}) << refused;
        QTest::newRow("absolute") << one("/docs/a.md") << refused;
        QTest::newRow("outside docs") << one("src/main.cpp") << refused;
        QTest::newRow("empty segment") << one("docs//a.md") << refused;
        QTest::newRow("dot segment") << one("docs/./a.md") << refused;

        QJsonObject extra = kit({{"docs/a.md", "a"}});
        // toObject() gives a copy, so the changed object has to be put back into the kit. The rows
        // below do the same.
        QJsonObject hashes = extra["hashes"].toObject();
        // A digest with no file behind it. The two sets of names must match exactly: a hash too
        // many is refused just like one too few.
        hashes.insert("docs/b.md", sha("b"));
        extra["hashes"] = hashes;
        QTest::newRow("one hash too many") << extra << refused;

        QJsonObject missing = kit({{"docs/a.md", "a"}});
        hashes = missing["hashes"].toObject();
        hashes.remove("docs/a.md");
        missing["hashes"] = hashes;
        QTest::newRow("hash missing") << missing << refused;

        QJsonObject upper = kit({{"docs/a.md", "a"}});
        hashes = upper["hashes"].toObject();
        // The digest is correct apart from its capitals, so the row shows that it is compared as
        // exact text.
        hashes.insert("docs/a.md", sha("a").toUpper());
        upper["hashes"] = hashes;
        QTest::newRow("upper-case hex") << upper << refused;

        QJsonObject wrong = kit({{"docs/a.md", "a"}});
        hashes = wrong["hashes"].toObject();
        hashes.insert("docs/a.md", sha("b"));
        wrong["hashes"] = hashes;
        QTest::newRow("wrong digest") << wrong << refused;

        QJsonObject base64 = kit({});
        base64.insert("binary_files", QJsonObject{{"docs/logo.png", "not base64!"}});
        hashes = base64["hashes"].toObject();
        // The name is listed among the hashes so that the names agree and the row gets as far as
        // the content. Spaces and "!" are not in the Base64 alphabet; a decoder that skipped them
        // would let a damaged file through.
        hashes.insert("docs/logo.png", sha("x"));
        base64["hashes"] = hashes;
        QTest::newRow("bad Base64") << base64 << refused;

        QJsonObject notObject = kit({});
        notObject.insert("files", QJsonArray{"docs/a.md"});
        QTest::newRow("files not an object") << notObject << refused;
        QJsonObject noPrompt = kit({});
        // The digest for BUILD.md stays in "hashes", now without a text it could belong to.
        noPrompt.remove("prompt");
        QTest::newRow("no prompt") << noPrompt << refused;
        QJsonObject numberFile = kit({});
        numberFile.insert("files", QJsonObject{{"docs/a.md", 3}});
        QTest::newRow("file of a number") << numberFile << refused;
        QJsonObject laneNumber = kit({});
        laneNumber.insert("lane_prompt", 3);
        QTest::newRow("lane prompt of a number") << laneNumber << refused;
        QTest::newRow("link on a target path") << one("docs/a.md") << QStringLiteral("Ссылка в пути комплекта: ");
    }

    // All checks have to come before the first write: after the refusal the tree is as it was, the
    // target of the link is empty, and no install marker is left.
    void hostileKits()
    {
        QFETCH(QJsonObject, kit);
        QFETCH(QString, error);
        QTemporaryDir outside;
        // Here "docs" in the project is a link to a folder outside it, so writing docs/a.md would
        // land outside the project.
        if (QTest::currentDataTag() == QByteArray("link on a target path"))
            QVERIFY(QFile::link(outside.path(), folder() + QStringLiteral("/docs")));
        // Taken after the link is made, so the link counts as part of the expected tree.
        const QStringList before = tree(folder());
        const ExpressDelivery delivery(folder(), 2);
        // Stays empty if install() does not throw, and an empty text does not start with the
        // expected error, so a kit that is accepted fails the test too.
        QString message;
        try {
            delivery.install(kit);
        } catch (const StateError &e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(error), qPrintable(message));
        QCOMPARE(tree(folder()), before);
        QVERIFY(tree(outside.path()).isEmpty());
        QVERIFY(!delivery.installing());
    }

    void installWritesKitAndAdaptsInstructions()
    {
        const ExpressDelivery delivery(folder(), 3);
        // The prompt names the older folder .express/, which install() has to rewrite to
        // .nolva/express/. PLAN.md without a folder is left as it is.
        QJsonObject k = kit({{"docs/spec.md", "Спецификация"}, {".nolva/express/answers.md", "ответы"}},
                            QStringLiteral("Читай .express/BUILD.md и PLAN.md."), QString());
        // The length is given because these are raw bytes, not text. They are not valid UTF-8, so
        // they travel as Base64 in "binary_files", while the digest is taken over the decoded
        // bytes.
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        k.insert("binary_files", QJsonObject{{"docs/logo.png", QString::fromLatin1(png.toBase64())}});
        QJsonObject hashes = k["hashes"].toObject();
        hashes.insert("docs/logo.png", sha(png));
        k["hashes"] = hashes;
        k.insert("phase", "building");
        delivery.install(k);

        QCOMPARE(readFile(folder() + "/docs/spec.md"), QByteArray("Спецификация"));
        QCOMPARE(readFile(folder() + "/docs/logo.png"), png);
        QCOMPARE(readFile(folder() + "/.nolva/express/answers.md"), QByteArray("ответы"));
        // With a phase the instruction is rewritten and has the pinned-kit section in front.
        const QString build = QString::fromUtf8(readFile(folder() + "/.nolva/express/BUILD.md"));
        QVERIFY(build.startsWith(ExpressPaths::pinnedSection()));
        QVERIFY(build.endsWith(QStringLiteral("Читай .nolva/express/BUILD.md и PLAN.md.")));
        QVERIFY(!QFileInfo::exists(folder() + "/.nolva/express/LANE.md"));
        QVERIFY(!delivery.installing());

        const QJsonObject pins = ExpressDelivery::read(ExpressDelivery::pins(folder()));
        QCOMPARE(pins.value("version").toInt(), 3);
        QCOMPARE(pins.value("revision").toString(), QStringLiteral("r1"));
        // Only documents under docs/ are recorded as pinned. The answers and BUILD.md came in the
        // same kit but belong to the express folder, whose files change during the work.
        QCOMPARE(pins.value("hashes").toObject().keys(), (QStringList{"docs/logo.png", "docs/spec.md"}));
        QVERIFY(ExpressDelivery::pinnedDoc(folder(), "docs/spec.md"));
        QVERIFY(!ExpressDelivery::pinnedDoc(folder(), "docs/other.md"));
        // Pinned by its place, not by the record: neither this path nor docs/brief-1.md was in the
        // kit. An ordinary document such as docs/other.md counts only if the record lists it.
        QVERIFY(ExpressDelivery::pinnedDoc(folder(), "docs/design/anything.png"));
        QVERIFY(ExpressDelivery::pinnedDoc(folder(), "docs/brief-1.md"));
        QVERIFY(ExpressDelivery::hasPinnedInputs(folder()));

        // The same kit again over an untouched folder: the same files, the same record.
        const QStringList first = tree(folder());
        delivery.install(k);
        QCOMPARE(tree(folder()), first);
    }

    // A kit in the "planning" phase switches the folder to the docs/express layout. Files already
    // there move along, the kit's own paths are mapped to the new place, and the instructions are
    // rewritten to match.
    void planningKitMovesToTheDocumentsLayout()
    {
        const ExpressDelivery delivery(folder(), 1);
        // Written before the kit arrives: an existing plan must be moved with its content and not
        // lost.
        writeFile(folder() + "/.nolva/express/PLAN.md", "## Версия 1\n");
        QJsonObject k
            = kit({{".nolva/express/design/brief.md", "бриф"}}, QStringLiteral("Пиши в .nolva/express/PLAN.md"),
                  QStringLiteral("Дорожка: .nolva/express/LANE.md"));
        k.insert("phase", "planning");
        delivery.install(k);
        QVERIFY(ExpressPaths::usesDocs(folder()));
        QCOMPARE(readFile(folder() + "/docs/express/PLAN.md"), QByteArray("## Версия 1\n"));
        QCOMPARE(readFile(folder() + "/docs/express/design/brief.md"), QByteArray("бриф"));
        const QString build = QString::fromUtf8(readFile(folder() + "/docs/express/BUILD.md"));
        // Layout section first; no documents under docs/ outside docs/express: no pinned-kit section.
        QVERIFY(build.startsWith(ExpressPaths::layoutSection() + QStringLiteral("Пиши в docs/express/PLAN.md")));
        const QString lane = QString::fromUtf8(readFile(folder() + "/docs/express/LANE.md"));
        QVERIFY(lane.startsWith(ExpressPaths::layoutSection()));
        QVERIFY(!ExpressDelivery::hasPinnedInputs(folder()));
    }

    // The marker is set before the first file is written and removed after the last, so it tells a
    // half-written folder from a finished one. It holds the revision that was being installed.
    void cutOffInstallKeepsTheMarker()
    {
        const ExpressDelivery delivery(folder(), 2);
        // A folder where the kit puts a file: writing it fails after the marker.
        QVERIFY(QDir().mkpath(folder() + "/docs/spec.md"));
        bool failed = false;
        try {
            delivery.install(kit({{"docs/spec.md", "x"}}));
        } catch (const ExpressFileError &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(delivery.installing());
        QCOMPARE(readFile(delivery.marker()), QByteArray("r1"));
        // With the obstacle gone, the same kit goes through, and only then does the marker
        // disappear.
        QVERIFY(QDir(folder() + "/docs/spec.md").removeRecursively());
        delivery.install(kit({{"docs/spec.md", "x"}}));
        QVERIFY(!delivery.installing());
        QCOMPARE(readFile(folder() + "/docs/spec.md"), QByteArray("x"));
    }

    // The second kit no longer has a.md and b.md. The first still matches the digest recorded for
    // it and is deleted; the second was edited, so its digest differs and the file stays, though
    // it is no longer on the record.
    void unpinnedDocumentsGoOnlyWhenUntouched()
    {
        const ExpressDelivery delivery(folder(), 2);
        delivery.install(kit({{"docs/a.md", "a1"}, {"docs/b.md", "b1"}, {"docs/express/x.md", "x"}}));
        // Delivered under docs/, but docs/express is the working folder of the express, so its
        // files are not pinned.
        QVERIFY(!ExpressDelivery::pinnedDoc(folder(), "docs/express/x.md"));
        writeFile(folder() + "/docs/b.md", "b edited");
        delivery.install(kit({{"docs/c.md", "c1"}}));
        QVERIFY(!QFileInfo::exists(folder() + "/docs/a.md"));
        QCOMPARE(readFile(folder() + "/docs/b.md"), QByteArray("b edited"));
        QCOMPARE(readFile(folder() + "/docs/c.md"), QByteArray("c1"));
        QCOMPARE(ExpressDelivery::read(ExpressDelivery::pins(folder())).value("hashes").toObject().keys(),
                 QStringList{"docs/c.md"});
    }

    void unpinnedDocumentBehindALinkStays()
    {
        const ExpressDelivery delivery(folder(), 2);
        delivery.install(kit({{"docs/a.md", "a1"}}));
        // The pinned file was replaced by a link to a file outside the folder with the same content.
        QTemporaryDir outside;
        // The content is the same, so the digest matches the record; only the link shows that this
        // is no longer the pinned file. The target outside the folder has to survive.
        writeFile(outside.path() + "/a.md", "a1");
        QVERIFY(QFile::remove(folder() + "/docs/a.md"));
        QVERIFY(QFile::link(outside.path() + "/a.md", folder() + "/docs/a.md"));
        delivery.install(kit({{"docs/c.md", "c1"}}));
        QCOMPARE(readFile(outside.path() + "/a.md"), QByteArray("a1"));
    }

    void documentsOnlyProtectsLocalWork()
    {
        const ExpressDelivery delivery(folder(), 2);
        // `true` asks for the documents alone. In this mode a local file may be overwritten only
        // if it equals the version pinned before or the one now delivered.
        delivery.install(kit({{"docs/a.md", "a1"}, {"docs/b.md", "b1"}}), true);
        // Only documents: no instructions, no express files.
        QVERIFY(!QFileInfo::exists(folder() + "/.nolva/express/BUILD.md"));
        QCOMPARE(readFile(folder() + "/docs/a.md"), QByteArray("a1"));

        // Equal to the previously pinned version: overwritten by the new one.
        delivery.install(kit({{"docs/a.md", "a2"}, {"docs/b.md", "b1"}}), true);
        QCOMPARE(readFile(folder() + "/docs/a.md"), QByteArray("a2"));

        // Equal to neither: refused before anything is written.
        writeFile(folder() + "/docs/b.md", "mine");
        const QStringList before = tree(folder());
        QString message;
        try {
            // a.md could be replaced, since it still equals the pinned "a2", but b.md conflicts.
            // One conflict refuses the whole kit, so a.md must not become "a3" either, which the
            // comparison of the trees shows.
            delivery.install(kit({{"docs/a.md", "a3"}, {"docs/b.md", "b3"}}), true);
        } catch (const ExpressFileError &e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(QStringLiteral(
                     "Есть отличающиеся локальные материалы. Сохраните их или выберите отдельную папку.")),
                 qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("docs/b.md")));
        QCOMPARE(tree(folder()), before);
        // Equal to the new kit's version: no conflict.
        delivery.install(kit({{"docs/a.md", "a3"}, {"docs/b.md", "mine"}}), true);
        QCOMPARE(readFile(folder() + "/docs/a.md"), QByteArray("a3"));
    }

    void receiptIsMergedAndRefusedWhenBroken()
    {
        const ExpressDelivery delivery(folder(), 4);
        // No receipt yet is an ordinary case and gives an empty object, not an error.
        QCOMPARE(delivery.state(), QJsonObject());
        delivery.update({{"phase", "planning"}, {"attempt_id", "a1"}});
        // update() merges by key: "phase" from the first call stays, and a null is stored as a
        // value and does not remove the key.
        delivery.update({{"seq", 3}, {"launch_ack", QJsonValue::Null}});
        const QJsonObject state = delivery.state();
        QCOMPARE(state.value("phase").toString(), QStringLiteral("planning"));
        QCOMPARE(state.value("seq").toInt(), 3);
        QVERIFY(state.contains("launch_ack") && state.value("launch_ack").isNull());
        // The receipt is written under a temporary name first; none of that may remain.
        QVERIFY(!QFileInfo::exists(delivery.receipt() + ".tmp"));

        // An array, a cut-off object and a bare number. Each has to raise an error: read as an
        // empty state, a broken receipt would look like a delivery that never began, and its
        // attempt would be forgotten.
        for (const QByteArray &broken : {QByteArray("[1, 2]"), QByteArray("{\"a\": "), QByteArray("7")}) {
            writeFile(delivery.receipt(), broken);
            bool format = false;
            try {
                delivery.state();
            } catch (const ExpressFormatError &) {
                format = true;
            }
            QVERIFY2(format, broken.constData());
        }
    }

    void reportQueue()
    {
        const ExpressDelivery delivery(folder(), 2);
        // "seq" is the last number given out, so the two reports below get 9 and 10. enqueue()
        // copies the attempt, the device and the revision from this receipt into each status.
        delivery.update({{"attempt_id", "a1"}, {"device_id", "d1"}, {"revision", "r1"}, {"seq", 8}});
        delivery.enqueue({{"state", "building"}, {"commit_sha", "c9"}}, {});
        delivery.enqueue({{"state", "done"}, {"commit_sha", "c10"}}, "отчёт");
        const QStringList files = delivery.pending();
        QCOMPARE(files.size(), 2);
        // Numbers are padded to sixteen digits so that the order of names is the order of numbers;
        // without the zeros "10" would sort before "9".
        QVERIFY(files[0].endsWith(QStringLiteral("/0000000000000009.json")));
        QVERIFY(files[1].endsWith(QStringLiteral("/0000000000000010.json")));
        // Each attempt has its own queue folder, named by the digest of its id, which keeps any
        // character of the id out of the path.
        QVERIFY(files[0].contains(ExpressFiles::sha256("a1")));
        const QJsonObject report = ExpressDelivery::read(files[1]);
        QCOMPARE(report.value("report").toString(), QStringLiteral("отчёт"));
        const QJsonObject status = report.value("status").toObject();
        QCOMPARE(status.value("seq").toInt(), 10);
        QCOMPARE(status.value("attempt_id").toString(), QStringLiteral("a1"));
        QCOMPARE(status.value("device_id").toString(), QStringLiteral("d1"));
        QCOMPARE(status.value("revision").toString(), QStringLiteral("r1"));
        QCOMPARE(delivery.state().value("seq").toInt(), 10);
        QCOMPARE(delivery.state().value("last_commit").toString(), QStringLiteral("c10"));

        // A receipt whose "seq" lags behind: the next number follows the last file.
        delivery.update({{"seq", 2}});
        delivery.enqueue({{"state", "building"}}, {});
        // The receipt says 2, but file 10 exists: the next number is 11 and not 3, or an
        // undelivered report could be overwritten.
        QVERIFY(delivery.pending().last().endsWith(QStringLiteral("/0000000000000011.json")));

        // The flush raises "seq" to each file's number before sending it; a failure keeps the file.
        delivery.update({{"seq", 2}});
        QList<int> seen;
        // Notes the receipt's "seq" at the moment of sending and refuses report 10 only.
        auto send = [&](QJsonObject s, QString) -> QCoro::Task<void> {
            seen.append(delivery.state().value("seq").toInt());
            return s.value("seq").toInt() == 10 ? refused() : sent();
        };
        bool failed = false;
        try {
            awaitTask(delivery.flush(send));
        } catch (const std::runtime_error &) {
            failed = true;
        }
        QVERIFY(failed);
        // Report 9 was sent and removed, 10 was refused, and 11 was never tried: a failure stops
        // the flush, so the reports cannot reach the service out of order.
        QCOMPARE(seen, (QList<int>{9, 10}));
        QCOMPARE(delivery.pending().size(), 2);
        QVERIFY(delivery.pending().first().endsWith(QStringLiteral("/0000000000000010.json")));

        // An attempt change during the flush stops it; the rest waits in the old attempt's folder.
        auto switching = [&](QJsonObject, QString) -> QCoro::Task<void> {
            // Changes the attempt while report 10 is being sent. That one is delivered and goes;
            // 11 belongs to the former attempt and must not go out under a2, so pending() shows
            // nothing until a1 is current again.
            delivery.update({{"attempt_id", "a2"}});
            return sent();
        };
        awaitTask(delivery.flush(switching));
        QVERIFY(delivery.pending().isEmpty());
        delivery.update({{"attempt_id", "a1"}});
        QCOMPARE(delivery.pending().size(), 1);
        QVERIFY(delivery.pending().first().endsWith(QStringLiteral("/0000000000000011.json")));

        // A queue file that is not a JSON object fails the flush with the decoding error and stays.
        writeFile(delivery.pending().first(), "[]");
        bool format = false;
        try {
            awaitTask(delivery.flush(send));
        } catch (const ExpressFormatError &) {
            format = true;
        }
        QVERIFY(format);
        QCOMPARE(delivery.pending().size(), 1);
    }

    void olderLayoutReportsAreMovedToTheirAttempt()
    {
        const ExpressDelivery delivery(folder(), 2);
        delivery.update({{"attempt_id", "a1"}});
        // The older layout put the files straight into the queue's root. pending() moves each into
        // the folder of the attempt named in its own status, not of the current one: 3 goes to a0
        // and 4 to a1, and only the current attempt's are returned.
        writeFile(delivery.queueRoot() + "/0000000000000003.json",
                  QJsonDocument(QJsonObject{{"status", QJsonObject{{"attempt_id", "a0"}}}, {"report", ""}}).toJson());
        writeFile(delivery.queueRoot() + "/0000000000000004.json",
                  QJsonDocument(QJsonObject{{"status", QJsonObject{{"attempt_id", "a1"}}}, {"report", ""}}).toJson());
        QStringList files = delivery.pending();
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().endsWith(ExpressFiles::sha256("a1") + "/0000000000000004.json"));
        QVERIFY(QFileInfo::exists(delivery.queueRoot() + u'/' + ExpressFiles::sha256("a0") + "/0000000000000003.json"));
        // With a0 current again, its moved report comes back into view.
        delivery.update({{"attempt_id", "a0"}});
        files = delivery.pending();
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().endsWith(QStringLiteral("/0000000000000003.json")));

        // Without an attempt the reports are the "legacy" owner's and carry no attempt fields.
        const ExpressDelivery plain(folder(), 5);
        plain.enqueue({{"state", "building"}}, {});
        QVERIFY(plain.pending().first().contains(ExpressFiles::sha256("legacy")));
        // Numbers belong to an attempt, so a report without one gets no "seq" in its status.
        QVERIFY(!ExpressDelivery::read(plain.pending().first()).value("status").toObject().contains("seq"));
    }
};

QTEST_GUILESS_MAIN(TestExpressDelivery)
#include "tst_express_delivery.moc"
