// Local speech recognition: finding the program and the model in temporary
// homes and search paths, runs of the scripted whisper-cli replaying
// recorded output (and of the real whisper-cli on a generated model when
// scripts/test has built it), the setup through a scripted Homebrew, and
// the model download against a loopback server.
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/voice/wav_tools.h"
#include "services/voice/whisper_engine.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "support/whisper_fixture.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Lets the downloads table carry whole scripted answers in a column. It stands outside the unnamed
// namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(StandInAnswer)

namespace {

const QString fakeCli = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-whisper-cli");
const QString fakeBrew = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-brew");
const QString dataDir = QStringLiteral(NOLVA_TEST_DATA_DIR "/whisper");
// The full text, since failsBeforeTheRun compares it for equality. Its second sentence is the same
// as manual, which a setup without Homebrew reports alone.
const QString notFound = QStringLiteral("Программа whisper не найдена. Можно поставить вручную: укажите в настройках "
                                        "путь к whisper-cli и к файлу модели ggml-*.bin");
const QString manual
    = QStringLiteral("Можно поставить вручную: укажите в настройках путь к whisper-cli и к файлу модели ggml-*.bin");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the missing folders and replaces earlier content. A short write gives false, so callers
// wrap it in QVERIFY or stop with qFatal.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A copy of program at path, executable.
bool placeProgram(const QString &program, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy refuses to replace an existing file, so an earlier program at this path has to
    // go first.
    QFile::remove(path);
    // The execute permission is set explicitly, so the copy can be started whatever permissions
    // the source had.
    return QFile::copy(program, path)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// 16 kHz mono 16-bit PCM: a 440 Hz tone of the given peak (in sample units).
QByteArray wav(double seconds, int peak)
{
    const int samples = int(seconds * 16000);
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, so this must come before the first number.
    s.setByteOrder(QDataStream::LittleEndian);
    // writeRawData adds no length in front of the bytes; the stream operator for strings would.
    s.writeRawData("RIFF", 4);
    s << quint32(36 + samples * 2);
    s.writeRawData("WAVEfmt ", 8);
    // The fmt fields are tag 1, one channel, 16000 Hz, 32000 bytes a second, 2 bytes a block and
    // 16 bits. One second is therefore 44 + 32000 = 32044 bytes.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << quint32(samples * 2);
    // The tone reaches its peak exactly: sample 300 lies at 300 * 440 / 16000 = 8.25 periods,
    // where the sine is 1. From 300 samples on, the highest sample equals peak, which the
    // threshold rows rely on.
    for (int i = 0; i < samples; ++i)
        s << qint16(std::lround(peak * std::sin(2 * M_PI * 440 * i / 16000.0)));
    return out;
}

// Looks in the folder shared by the whole run. Tests call it last to show that no padded copy was
// left behind, after a success or a failure.
QStringList paddedCopies()
{
    return QDir(Wav::privateFolder()).entryList({"nolva_helper_pad_*"}, QDir::Files);
}

// Runs of the scripted whisper-cli: each run's arguments.
QList<QStringList> runsIn(const QString &scenario)
{
    // The scripted program leaves one argument per line and an empty line between runs. Without a
    // file there were no runs and the list is empty, which the silence test counts on.
    QList<QStringList> runs;
    for (const QString &block : QString::fromUtf8(readAll(scenario + "/runs")).split("\n\n", Qt::SkipEmptyParts))
        runs << block.split('\n');
    return runs;
}

QByteArray model(qint64 size)
{
    QByteArray bytes(size, '\x11');
    // The first four bytes are the magic that the download checks. Smaller sizes go without it,
    // and the filler after it makes a wrong length or an extra prefix show up in a comparison.
    if (size >= 4)
        bytes.replace(0, 4, "lmgg");
    return bytes;
}

} // namespace

// Each test gets a fresh temporary folder that holds the support folder, the search path entry P3
// and the scenario folder. The scenario is the channel to the scripted whisper-cli: a test puts
// files such as stdout, stderr and exit there before a run and reads runs and inputs after it.
// Settings are made by settings() or readyToRun() before Whisper is asked for anything.
class TstWhisper : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Checked once at the start, so that an unbuilt helper program is reported here and not as
        // a puzzling recognition failure later.
        QVERIFY(QFileInfo(fakeCli).isExecutable());
        QVERIFY(QFileInfo(fakeBrew).isExecutable());
        // The test folder outlives a run; a killed run may have left copies.
        for (const QString &name : paddedCopies())
            QFile::remove(QDir(Wav::privateFolder()).filePath(name));
    }

    void init()
    {
        // Shared state is cleared first, then the new folder and redirections are set, so that
        // nothing found in the previous test is remembered.
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // Whisper's own folder becomes support/whisper below this one, as findsTheProgram checks.
        ProjectPaths::setSupportForTests(_dir->filePath("support"));
        QDir().mkpath(scenario());
        // The scripted program runs as a process of its own and learns of the scenario folder
        // through the environment.
        qputenv("NOLVA_FAKE_WHISPER", scenario().toUtf8());
        QDir().mkpath(third());
        // The slash at the end is deliberate: it is the input of the row about double slashes.
        _path = std::make_unique<TempSearchPath>(QStringList{third() + "/"});
        // Checks the premise of the search tests: the search path in use must already contain the
        // temporary folder, or programs installed on this machine could be found instead.
        QVERIFY2(ShellEnv::cached().contains(third() + "/"), qPrintable(ShellEnv::cached()));
    }

    void cleanup()
    {
        // The environment belongs to the whole process, so a variable left set would change the
        // following tests, also after a failure.
        qunsetenv("NOLVA_FAKE_WHISPER");
        qunsetenv("NOLVA_FAKE_BREW_PROGRAM");
        qunsetenv("NOLVA_FAKE_BREW_FAIL");
        // The reset runs while the settings and folders still exist. After it they go in the
        // reverse order of their creation, the folder last.
        TestResets::resetAll();
        _settings.reset();
        _path.reset();
        _dir.reset();
    }

    // Where the program is looked for, in order: the setting (unless it
    // names a deprecated "main"), the Whisper folder (recursively, best name
    // first), the search path (folders in order, never "main"), then a
    // deprecated setting as it is. A found program replaces a deprecated
    // setting. H = the Whisper folder, P1, P2, P3/ = the search path, S = elsewhere.
    void findsTheProgram_data()
    {
        // The last column is what the setting must hold afterwards. It differs from the first only
        // where a deprecated program was replaced.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("settingAfter");
        QTest::newRow("the setting first")
            << "S/whisper-cli" << QStringList{"S/whisper-cli", "H/whisper-cli"} << "S/whisper-cli"
            << "S/whisper-cli";
        // A setting whose file is missing is passed over but not cleared.
        QTest::newRow("a setting without its file")
            << "S/gone" << QStringList{"H/bin/whisper-cli"} << "H/bin/whisper-cli"
            << "S/gone";
        // The name counts for more than the depth or the order of the folders: whisper-cli two
        // levels down wins over whisper-cpp one level down.
        QTest::newRow("cli beats cpp in the folder")
            << "" << QStringList{"H/a/whisper-cpp", "H/b/c/whisper-cli"} << "H/b/c/whisper-cli"
            << "";
        // Here the place counts for more than the name: whisper-cpp in the Whisper folder wins
        // over whisper-cli on the search path.
        QTest::newRow("the folder before the search path")
            << "" << QStringList{"H/whisper-cpp", "P1/whisper-cli"} << "H/whisper-cpp"
            << "";
        // On the search path the folder comes first and the name second, so whisper-cpp in P1 wins
        // over whisper-cli in P2.
        QTest::newRow("search path folders in order")
            << "" << QStringList{"P2/whisper-cli", "P1/whisper-cpp"} << "P1/whisper-cpp"
            << "";
        QTest::newRow("names in order within a folder")
            << "" << QStringList{"P1/whisper-cpp", "P1/whisper-cli"} << "P1/whisper-cli"
            << "";
        QTest::newRow("a trailing slash gives no double slash")
            << "" << QStringList{"P3/whisper-cli"} << "P3/whisper-cli"
            << "";
        QTest::newRow("main is never searched on the path") << "" << QStringList{"P1/main"} << ""
                                                            << "";
        QTest::newRow("main in the folder counts") << "" << QStringList{"H/build/bin/main"} << "H/build/bin/main"
                                                   << "";
        QTest::newRow("a deprecated setting is replaced from the folder")
            << "S/main" << QStringList{"S/main", "H/whisper-cli"} << "H/whisper-cli"
            << "H/whisper-cli";
        QTest::newRow("a deprecated setting is replaced from the path")
            << "S/main" << QStringList{"S/main", "P2/whisper-cpp"} << "P2/whisper-cpp"
            << "P2/whisper-cpp";
        // With no alternative the deprecated program is used after all, and the setting stays as
        // it is.
        QTest::newRow("a deprecated setting is kept when nothing else is found")
            << "S/main" << QStringList{"S/main"} << "S/main"
            << "S/main";
        QTest::newRow("a deprecated setting without its file") << "S/main" << QStringList{} << ""
                                                               << "S/main";
        QTest::newRow("nothing") << "" << QStringList{} << ""
                                 << "";
    }
    void findsTheProgram()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        QFETCH(QString, settingAfter);
        // place() turns the short notation into a real path and leaves an empty setting empty, so
        // the row without a setting stays without one.
        settings({{"whisper_path", place(setting)}});
        for (const QString &file : files)
            QVERIFY(placeProgram(fakeCli, place(file)));
        Whisper *whisper = Whisper::instance();
        // The first answer may not know the folder yet; the warm-up's end notifies.
        QSignalSpy discovered(whisper, &Whisper::discovered);
        // Called only to start the warm-up, so its answer is dropped. The spy above has to exist
        // already, or a quick signal would be missed.
        whisper->binaryPath();
        // The signal may have come before this line; waiting for another one would then time out.
        QVERIFY(discovered.count() == 1 || discovered.wait(10000));
        QCOMPARE(whisper->home(), _dir->filePath("support/whisper"));
        QCOMPARE(whisper->binaryPath(), place(found));
        QVERIFY(!whisper->binaryPath().contains("//"));
        // The replacement is stored asynchronously, so the comparison is repeated until it holds
        // or times out.
        QTRY_COMPARE(_settings->settings()->whisperPath(), place(settingAfter));
        // The found program is remembered while its file exists.
        if (!found.isEmpty() && setting.isEmpty()) {
            // Adds a program that a new search would prefer in the rows where the search path or a
            // lesser name won. The remembered one must still be returned until its file is gone;
            // only then is the new one found.
            QVERIFY(placeProgram(fakeCli, _dir->filePath("support/whisper/aaa/whisper-cli")));
            QCOMPARE(whisper->binaryPath(), place(found));
            QVERIFY(QFile::remove(place(found)));
            QCOMPARE(whisper->binaryPath(), _dir->filePath("support/whisper/aaa/whisper-cli"));
        }
    }

    // The model: the setting when its file exists, else the default name in
    // the Whisper folder, else any ggml-*.bin there (not in subfolders).
    void findsTheModel()
    {
        // The setting names a file that does not exist yet, so the search has to go on without it
        // until the file is written near the end.
        settings({{"whisper_model", _dir->filePath("elsewhere/my-model.bin")}});
        Whisper *whisper = Whisper::instance();
        QSignalSpy discovered(whisper, &Whisper::discovered);
        QCOMPARE(whisper->modelPath(), QString());
        QVERIFY(discovered.count() == 1 || discovered.wait(10000));
        const QString home = whisper->home();
        // Three near misses: the right name in a subfolder, the right start with another ending,
        // and a .bin without the ggml- prefix. None of them is a model.
        QVERIFY(writeBytes(home + "/sub/ggml-deep.bin", "x"));
        QVERIFY(writeBytes(home + "/ggml-small.txt", "x"));
        QVERIFY(writeBytes(home + "/model.bin", "x"));
        QCOMPARE(whisper->modelPath(), QString());
        QVERIFY(!whisper->installed());
        // From here each new file outranks the one before: first some ggml-*.bin, then the default
        // name, then the file of the setting. The answer changes at once, so an earlier result or
        // miss must not be held on to.
        QVERIFY(writeBytes(home + "/ggml-base.bin", "x"));
        QCOMPARE(whisper->modelPath(), home + "/ggml-base.bin");
        QVERIFY(writeBytes(home + "/ggml-large-v3-turbo-q5_0.bin", "x"));
        QCOMPARE(whisper->modelPath(), home + "/ggml-large-v3-turbo-q5_0.bin");
        QVERIFY(writeBytes(_dir->filePath("elsewhere/my-model.bin"), "x"));
        QCOMPARE(whisper->modelPath(), _dir->filePath("elsewhere/my-model.bin"));
        QVERIFY(placeProgram(fakeCli, home + "/whisper-cli"));
        // The model has been there for a while; adding the program completes the pair that
        // installed() asks for.
        QVERIFY(whisper->installed());
        QVERIFY(awaitTask(whisper->isAvailable()));
    }

    // The exact command line on a padded copy in the private folder, the
    // progress lines, and the copy gone afterwards.
    void runsTheCommandLine()
    {
        const QString file = readyToRun();
        // Both forms of the progress line must be read, with and without the prefix. 30% and 60%
        // become 0.3 and 0.6; the closing 1.0 comes without a line from the program.
        QVERIFY(writeBytes(scenario() + "/stderr",
                           "main: processing\nwhisper_print_progress_callback: progress = 30%\nprogress = 60%\n"));
        // The time stamp and the runs of spaces must be gone from the text.
        QVERIFY(writeBytes(scenario() + "/stdout", "[00:00:00.000 --> 00:00:02.000]   Привет,   мир\n"));
        QList<double> progress;
        const QString text = awaitTask(Whisper::instance()->transcribe(file, "ru", [&](double f) { progress << f; }));
        QCOMPARE(text, QStringLiteral("Привет, мир"));
        QCOMPARE(progress, (QList<double>{0.3, 0.6, 1.0}));
        const QList<QStringList> runs = runsIn(scenario());
        QCOMPARE(runs.size(), 1);
        const QStringList args = runs.first();
        // Two cores are left free within a range of 2 to 8 threads: 4 cores give 2 threads, 6 give
        // 4 and 16 give 8.
        const QString threads = QString::number(std::clamp(QThread::idealThreadCount() - 2, 2, 8));
        QCOMPARE(args.size(), 12);
        QCOMPARE(args.mid(0, 2), (QStringList{"-m", _dir->filePath("models/ggml-test.bin")}));
        QCOMPARE(args.at(2), QStringLiteral("-f"));
        // The program is given the padded copy, not the recording. The name of the copy varies, so
        // the folder alone is compared.
        QCOMPARE(QFileInfo(args.at(3)).absolutePath(), Wav::privateFolder());
        QCOMPARE(args.mid(4), (QStringList{"-l", "ru", "-nt", "-pp", "-mc", "0", "-t", threads}));
        // The copy carries one second of silence more.
        QCOMPARE(readAll(scenario() + "/inputs").trimmed(), QByteArray::number(wav(1, 8000).size() + 32000));
        QVERIFY(!QFile::exists(args.at(3)));
        QCOMPARE(paddedCopies(), QStringList());
        // An empty language lets the program detect it.
        awaitTask(Whisper::instance()->transcribe(file, "", {}));
        // The second run is the last block in the same file; positions 4 and 5 hold the language
        // option.
        QCOMPARE(runsIn(scenario()).last().mid(4, 2), (QStringList{"-l", "auto"}));
    }

    // Outputs replayed from the real program and worse ones.
    void readsTheOutput_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("text");      // the whole text, or its start when it ends with "…"
        QTest::addColumn<QStringList>("error"); // pieces of the failure text, in order
        const QString failed = QStringLiteral("Расшифровка не получилась");
        QTest::newRow("the real program on the tiny model")
            << readAll(dataDir + "/real-run.stdout") << readAll(dataDir + "/real-run.stderr") << 0
            << QStringLiteral("да да да да…") << QStringList{};
        // The failure text is built in this order: the heading with the exit code, the command
        // line, an empty line, then what the program wrote to its error output.
        QTest::newRow("the real program without its model")
            << QByteArray() << readAll(dataDir + "/missing-model.stderr") << 3 << QString()
            << QStringList{failed + " (код 3)\n\n", " -m ", recordingName() + " -l ru ",
                           "\n\nwhisper_init_from_file_with_params_no_state: loading model from",
                           "\nerror: failed to initialize whisper context"};
        // A line of diagnostics and a marker in square brackets are not speech. With nothing else
        // left, a successful exit still ends in a failure.
        QTest::newRow("diagnostics and a marker only") << QByteArray("whisper_full: x\n[BLANK_AUDIO]\n") << QByteArray()
                                                       << 0 << QString() << QStringList{"Речь в записи не распознана"};
        // This phrase on its own counts as nothing recognised, although the program printed it as
        // text.
        QTest::newRow("phantom only") << QByteArray("Спасибо за просмотр!\n") << QByteArray() << 0 << QString()
                                      << QStringList{"Речь в записи не распознана"};
        // The two invalid bytes become one replacement character each, and the text around them
        // survives.
        QTest::newRow("one bad UTF-8 byte") << QByteArray("Привет \xff\xfe мир\n") << QByteArray() << 0
                                            << QStringLiteral("Привет \uFFFD\uFFFD мир") << QStringList{};
        QTest::newRow("a megabyte line of text")
            << QByteArray(1 << 20, 'a') << QByteArray() << 0 << QStringLiteral("aaaa…") << QStringList{};
        // The long line has to be shortened: its start is kept, an ellipsis marks the cut, and the
        // last line still follows. The limit of 20000 characters below would catch an uncut
        // megabyte.
        QTest::newRow("a megabyte line of diagnostics, then exit 1")
            << QByteArray() << QByteArray(1 << 20, 'e') + "\nlast words\n"
            << 1 << QString() << QStringList{failed + " (код 1)", "\n\neeee", "…\nlast words"};
        // Without error output the ordinary output explains the failure, cut to its last 8 lines:
        // 3 to 10 out of 10.
        QTest::newRow("exit 2 with output only")
            << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n") << QByteArray() << 2 << QString()
            << QStringList{failed + " (код 2)", "\n\n3\n4\n5\n6\n7\n8\n9\n10"};
        // 1507% would be 15.07. No value outside 0 to 1 may reach the callback, and the text is
        // still returned.
        QTest::newRow("progress above all and nothing else")
            << QByteArray("слово\n") << QByteArray("progress = 1507%\n") << 0 << QStringLiteral("слово")
            << QStringList{};
    }
    void readsTheOutput()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exit);
        QFETCH(QString, text);
        QFETCH(QStringList, error);
        const QString file = readyToRun();
        QVERIFY(writeBytes(scenario() + "/stdout", out));
        QVERIFY(writeBytes(scenario() + "/stderr", err));
        // The exit code is written in each row, 0 included, and the scripted program ends with it.
        QVERIFY(writeBytes(scenario() + "/exit", QByteArray::number(exit)));
        QList<double> progress;
        QString got;
        QString failure;
        try {
            got = awaitTask(Whisper::instance()->transcribe(file, "ru", [&](double f) { progress << f; }));
        } catch (const WhisperException &e) {
            failure = e.message();
        }
        // A row expects either a text or an error. An empty list of pieces means success, so a
        // failure text is ruled out first.
        if (error.isEmpty()) {
            QCOMPARE(failure, QString());
            if (text.endsWith(u'…'))
                QVERIFY2(got.startsWith(text.chopped(1)), qPrintable(got.left(100)));
            else
                QCOMPARE(got, text);
            QCOMPARE(progress.last(), 1.0);
            QVERIFY(std::all_of(progress.begin(), progress.end(), [](double f) { return f >= 0 && f <= 1; }));
        } else {
            // The search for a piece starts where the previous one ended, so the pieces must
            // appear in the listed order and cannot overlap.
            qsizetype at = 0;
            for (const QString &piece : error) {
                const qsizetype found = failure.indexOf(piece, at);
                QVERIFY2(found >= 0, qPrintable(piece + " not in:\n" + failure.left(600)));
                at = found + piece.size();
            }
            // The command line shows the recording itself, not its copy.
            if (failure.contains(" -f "))
                QVERIFY(!failure.contains("nolva_helper_pad_"));
            QVERIFY(failure.size() < 20000);
        }
        // Checked for success and failure alike: the copy must go in both cases.
        QCOMPARE(paddedCopies(), QStringList());
    }

    // A recording quieter than 0.004 never reaches the program.
    void silenceNeverStartsTheProgram_data()
    {
        QTest::addColumn<int>("peak");
        QTest::addColumn<bool>("runs");
        // 127 / 32768 = 0.00388 is under the threshold of 0.004, and 132 / 32768 = 0.00403 is just
        // over it.
        QTest::newRow("0.0039") << 127 << false;
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("0.004") << 132 << true;
    }
    void silenceNeverStartsTheProgram()
    {
        QFETCH(int, peak);
        QFETCH(bool, runs);
        const QString file = readyToRun(wav(1, peak));
        QString failure;
        try {
            awaitTask(Whisper::instance()->transcribe(file, "ru", {}));
        } catch (const WhisperException &e) {
            failure = e.message();
        }
        // For the audible row the number of runs is all that matters, so a failure after the start
        // is not looked at there.
        QCOMPARE(runsIn(scenario()).size(), runs ? 1 : 0);
        if (!runs)
            QCOMPARE(failure,
                     QStringLiteral("Запись беззвучная — микрофон ничего не записал. Проверьте устройство "
                                    "записи и уровень входа, потом запишите заново."));
        QCOMPARE(paddedCopies(), QStringList());
    }

    void failsBeforeTheRun()
    {
        settings({});
        // Gives back the failure as text. The fixed answer for a transcription that went through
        // equals no expected message, so an unexpected success fails the comparison.
        auto failure = [](const QString &file) {
            try {
                awaitTask(Whisper::instance()->transcribe(file, "ru", {}));
            } catch (const WhisperException &e) {
                return e.message();
            }
            return QStringLiteral("no failure");
        };
        const QString file = _dir->filePath(recordingName());
        QVERIFY(writeBytes(file, wav(1, 8000)));
        QCOMPARE(failure(file), notFound);
        // A program that cannot start: the command line and the system's reason.
        QVERIFY(writeBytes(_dir->filePath("models/ggml-test.bin"), "lmgg"));
        // writeBytes sets no execute permission and the content is not a program, so the start
        // itself must fail.
        QVERIFY(writeBytes(_dir->filePath("bin/whisper-cli"), "not a program"));
        // The settings change while Whisper is in use; the next call has to work with the new
        // paths. Awaiting both makes sure they are stored before that.
        awaitTask(_settings->settings()->setWhisperPath(_dir->filePath("bin/whisper-cli")));
        awaitTask(_settings->settings()->setWhisperModel(_dir->filePath("models/ggml-test.bin")));
        const QString refused = failure(file);
        // No exit code follows the heading here, because the program did not run; with a code the
        // text would go on with a bracket instead of the empty line.
        QVERIFY2(refused.startsWith("Расшифровка не получилась\n\n" + _dir->filePath("bin/whisper-cli") + " -m "),
                 qPrintable(refused));
        QVERIFY(refused.contains(" -f " + file + " -l ru"));
        QCOMPARE(paddedCopies(), QStringList());
        const QString gone = _dir->filePath("gone.wav");
        // A missing recording is reported by its path alone, without a command line.
        QCOMPARE(failure(gone), "Расшифровка не получилась: " + gone);
    }

    // The real whisper-cli of scripts/test on the generated model.
    void theRealProgram()
    {
        // An empty path means the real program was not built; the test is then skipped with the
        // reason and does not fail.
        const QString program = whisper_fixture::realProgram();
        if (program.isEmpty())
            QSKIP(qPrintable(whisper_fixture::missingReason()));
        settings({{"whisper_path", program}});
        const QString home = _dir->filePath("support/whisper");
        QVERIFY(QDir().mkpath(home));
        // The setting names only the program. The model is found through its name, ggml-*.bin, in
        // the Whisper folder.
        QVERIFY(whisper_fixture::writeTinyModel(home + "/ggml-tiny.bin"));
        QVERIFY(awaitTask(Whisper::instance()->isAvailable()));
        QCOMPARE(Whisper::instance()->modelPath(), home + "/ggml-tiny.bin");
        const QString file = _dir->filePath(recordingName());
        QVERIFY(writeBytes(file, wav(2, 8000)));
        QList<double> progress;
        const QString text
            = awaitTask(Whisper::instance()->transcribe(file, "ru", [&](double f) { progress << f; }), 120000);
        QVERIFY2(text.startsWith(QStringLiteral("да")), qPrintable(text));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QCOMPARE(paddedCopies(), QStringList());

        // A file that is no model: the program's own diagnostics.
        QVERIFY(writeBytes(home + "/ggml-broken.bin", "not a model"));
        // The setting outranks the model found in the folder, so the intact ggml-tiny.bin beside
        // it does not rescue the run.
        awaitTask(_settings->settings()->setWhisperModel(home + "/ggml-broken.bin"));
        QString failure;
        try {
            awaitTask(Whisper::instance()->transcribe(file, "ru", {}), 60000);
        } catch (const WhisperException &e) {
            failure = e.message();
        }
        QVERIFY2(failure.startsWith(QStringLiteral("Расшифровка не получилась (код 3)\n\n") + program),
                 qPrintable(failure));
        QVERIFY2(failure.contains("error: failed to initialize whisper context"), qPrintable(failure));
        QCOMPARE(paddedCopies(), QStringList());
    }

    // Homebrew installs the program, the model is downloaded, both land in
    // the settings.
    void installs()
    {
        settings({});
        const QString brew = _dir->filePath("brew/bin/brew");
        QVERIFY(placeProgram(fakeBrew, brew));
        // The first location has no file, so the setup must go on to the second.
        Whisper::setBrewLocationsForTests({_dir->filePath("nowhere/brew"), brew});
        // Homebrew drops the built program when there is one; else the
        // scripted one answers the probe with the real usage text.
        const QString real = whisper_fixture::realProgram();
        qputenv("NOLVA_FAKE_BREW_PROGRAM", (real.isEmpty() ? fakeCli : real).toUtf8());
        QVERIFY(writeBytes(scenario() + "/probe-stderr", readAll(dataDir + "/usage.stderr")));
        StandInService server;
        QVERIFY(server.start());
        // The answer states its length, so 400000 bytes are accepted although the size given in
        // the next call is that of the default model.
        server.answer("GET", "/model", StandInAnswer::bytes(200, model(400000)));
        Whisper::setModelSourceForTests(server.url().toString() + "/model", Whisper::defaultModelSize);
        Whisper *whisper = Whisper::instance();
        QList<WhisperPhase> phases;
        QList<double> progress;
        // Declared after the two lists and so destroyed before them, which ends the connection
        // before the lambda's references become invalid.
        QObject context;
        connect(whisper, &Whisper::changed, &context, [&] {
            // changed is sent for progress as well, so repeated phases are folded into one to
            // leave just the transitions.
            if (phases.isEmpty() || phases.last() != whisper->phase())
                phases << whisper->phase();
            progress << whisper->progress();
        });
        // Started but not awaited, so that the second call meets a setup in progress. That call
        // gives false and must not disturb the first.
        auto first = whisper->install();
        // One install at a time.
        QCOMPARE(awaitTask(whisper->install()), false);
        QVERIFY(awaitTask(std::move(first), 60000));
        QCOMPARE(phases,
                 (QList<WhisperPhase>{WhisperPhase::installing, WhisperPhase::downloadingModel, WhisperPhase::ready}));
        QCOMPARE(whisper->progress(), 1.0);
        QCOMPARE(whisper->error(), QString());
        const QString home = whisper->home();
        // The program is expected beside the brew that installed it, and its full path is stored.
        QCOMPARE(_settings->settings()->whisperPath(), _dir->filePath("brew/bin/whisper-cli"));
        QCOMPARE(_settings->settings()->whisperModel(), home + "/ggml-large-v3-turbo-q5_0.bin");
        QCOMPARE(readAll(home + "/ggml-large-v3-turbo-q5_0.bin"), model(400000));
        // The partial file takes the final name once the download is whole, so it must no longer
        // exist.
        QVERIFY(!QFile::exists(home + "/ggml-large-v3-turbo-q5_0.bin.part"));
        QVERIFY(whisper->log().startsWith(brew + " install whisper-cpp\n==> Fetching whisper-cpp"));
        QVERIFY(whisper->log().contains("successfully installed"));
        // -1 was reported at some point in the setup, the value for progress that cannot be
        // measured yet.
        QVERIFY(progress.contains(-1.0));
        const QList<RecordedRequest> gets = server.requestsTo("GET", "/model");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("user-agent"), QByteArray("NolvaHelper"));
        // Ready: a new install finds both and downloads nothing.
        QVERIFY(awaitTask(whisper->install(), 30000));
        // The count is still 1 after the second setup: with program and model in place, the server
        // was not asked again.
        QCOMPARE(server.requestsTo("GET", "/model").size(), 1);
    }

    void installFailures_data()
    {
        QTest::addColumn<bool>("brew");
        QTest::addColumn<QString>("brewFailure");
        QTest::addColumn<QByteArray>("probe"); // "" = the usage text
        QTest::addColumn<QString>("error");
        QTest::newRow("no Homebrew") << false << "" << QByteArray() << manual;
        QTest::newRow("Homebrew fails") << true << "Error: whisper-cpp: no bottle available!" << QByteArray()
                                        << "Error: whisper-cpp: no bottle available!";
        // The error is the last line that is not empty. The whole output, without the empty lines
        // at its end, goes to the log.
        QTest::newRow("the program does not answer as whisper")
            << true << "" << QByteArray("Segmentation fault\nbad build\n\n") << "bad build";
    }
    void installFailures()
    {
        QFETCH(bool, brew);
        QFETCH(QString, brewFailure);
        QFETCH(QByteArray, probe);
        QFETCH(QString, error);
        settings({});
        const QString brewPath = _dir->filePath("brew/bin/brew");
        // In the first row the location is announced below but has no file, which stands for a
        // machine without Homebrew.
        if (brew)
            QVERIFY(placeProgram(fakeBrew, brewPath));
        Whisper::setBrewLocationsForTests({brewPath});
        qputenv("NOLVA_FAKE_BREW_PROGRAM", fakeCli.toUtf8());
        if (!brewFailure.isEmpty())
            qputenv("NOLVA_FAKE_BREW_FAIL", brewFailure.toUtf8());
        if (!probe.isEmpty()) {
            QVERIFY(writeBytes(scenario() + "/probe-stdout", probe));
            QVERIFY(writeBytes(scenario() + "/probe-exit", "1"));
        }
        Whisper *whisper = Whisper::instance();
        QVERIFY(!awaitTask(whisper->install(), 60000));
        QCOMPARE(whisper->phase(), WhisperPhase::failed);
        QCOMPARE(whisper->progress(), 0.0);
        QCOMPARE(whisper->error(), error);
        if (!brewFailure.isEmpty())
            QVERIFY(whisper->log().endsWith(brewFailure));
        if (!probe.isEmpty()) {
            QVERIFY(whisper->log().endsWith("Segmentation fault\nbad build"));
            // A program that failed the probe must not get into the settings.
            QCOMPARE(_settings->settings()->whisperPath(), QString());
        }
        // A failed setup may start again.
        qunsetenv("NOLVA_FAKE_BREW_FAIL");
        // Takes away what made each row fail: the scripted output here, the variable above, and
        // the missing brew in the next line.
        QFile::remove(scenario() + "/probe-stdout");
        QVERIFY(placeProgram(fakeBrew, brewPath));
        // With a model already in the folder the second attempt needs no download, so this test
        // has no model server.
        QVERIFY(writeBytes(whisper->home() + "/ggml-base.bin", "lmgg"));
        QVERIFY(awaitTask(whisper->install(), 60000));
        QCOMPARE(whisper->phase(), WhisperPhase::ready);
    }

    // The model download: the length when given (a body without one is
    // taken whatever its size, the known size only measures progress);
    // ggml's magic at the start; a ".part" until it is whole.
    void downloads_data()
    {
        QTest::addColumn<StandInAnswer>("answer");
        QTest::addColumn<QByteArray>("saved"); // empty when the download fails
        QTest::addColumn<QString>("error");
        // Turns a body into an answer that does not announce its length, so completeness cannot be
        // judged by counting.
        auto withoutLength = [](const QByteArray &body) {
            StandInAnswer a = StandInAnswer::bytes(200, body);
            a.noLength = true;
            return a;
        };
        StandInAnswer cut = StandInAnswer::bytes(200, model(300000));
        cut.fault = StandInAnswer::Fault::CutAfterBytes;
        // Half of the announced 300000 bytes arrive, and the error names both numbers.
        cut.cutAfter = 150000;
        const QString notModel = "Скачанный файл — не модель ggml: сервер моделей прислал что-то другое";
        QTest::newRow("with length") << StandInAnswer::bytes(200, model(300000)) << model(300000) << "";
        QTest::newRow("without length, the known size") << withoutLength(model(300000)) << model(300000) << "";
        QTest::newRow("without length, smaller") << withoutLength(model(200000)) << model(200000) << "";
        // One byte more than the known size. The file is still taken, and the progress must stay
        // at 1.0 or below instead of reaching 300001 / 300000.
        QTest::newRow("without length, larger") << withoutLength(model(300001)) << model(300001) << "";
        QTest::newRow("cut against its length")
            << cut << QByteArray() << "Модель скачалась не полностью: 150000 / 300000";
        QTest::newRow("404") << StandInAnswer::json(404, QJsonObject{{"error", "Entry not found"}}) << QByteArray()
                             << "HTTP 404";
        QTest::newRow("not a model") << StandInAnswer::bytes(200, QByteArray(300000, 'x')) << QByteArray() << notModel;
        QTest::newRow("not a model, without length")
            << withoutLength(QByteArray(300000, 'x')) << QByteArray() << notModel;
        // An empty body has no magic at its start and is refused like other foreign content.
        QTest::newRow("empty, without length") << withoutLength(QByteArray()) << QByteArray() << notModel;
    }
    void downloads()
    {
        QFETCH(StandInAnswer, answer);
        QFETCH(QByteArray, saved);
        QFETCH(QString, error);
        // With the program given, the setup goes on to the model, and Homebrew plays no part.
        settings({{"whisper_path", fakeCli}});
        StandInService server;
        QVERIFY(server.start());
        server.answer("GET", "/model", answer);
        // The progress of a model without length is measured against this.
        Whisper::setModelSourceForTests(server.url().toString() + "/model", 300000);
        Whisper *whisper = Whisper::instance();
        QList<double> progress;
        QObject context;
        connect(whisper, &Whisper::changed, &context, [&] {
            // Keeps the progress of the download alone; the final report arrives in another phase
            // and would break the check of the step size below.
            if (whisper->phase() == WhisperPhase::downloadingModel)
                progress << whisper->progress();
        });
        awaitTask(whisper->isAvailable());
        const QString target = whisper->home() + "/ggml-large-v3-turbo-q5_0.bin";
        // A partial file of an earlier attempt must be replaced, not continued: otherwise its
        // bytes would stand in front of the saved model.
        QVERIFY(writeBytes(target + ".part", "left over"));
        const bool done = awaitTask(whisper->install(), 60000);
        QCOMPARE(done, error.isEmpty());
        QCOMPARE(whisper->error(), error);
        QVERIFY(!QFile::exists(target + ".part"));
        // The final name exists after a success only, so a failed download cannot be mistaken for
        // a model.
        QCOMPARE(QFile::exists(target), error.isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(readAll(target), saved);
            QCOMPARE(_settings->settings()->whisperModel(), target);
            // Reported at most once per 100 KiB, against the length or the known size.
            const double measure = answer.noLength ? 300000.0 : double(saved.size());
            QCOMPARE(progress.first(), -1.0);
            QVERIFY(progress.size() >= 2);
            double last = 0;
            for (double f : progress.mid(1)) {
                // For 300000 bytes a step is at least 102400 / 300000 = 0.341, so at most two
                // reports fit. The tiny allowance covers rounding in the subtraction.
                QVERIFY2(f - last >= 102400 / measure - 1e-9 && f <= 1.0, qPrintable(QString::number(f)));
                last = f;
            }
        } else {
            // After a failure the setting is untouched and no model is found, so a later setup
            // starts afresh.
            QCOMPARE(_settings->settings()->whisperModel(), QString());
            QCOMPARE(whisper->modelPath(), QString());
        }
    }

    // A model server that takes the connection and never answers is given
    // up after 30 s; nothing of the model is left.
    void aSilentModelServerIsGivenUp()
    {
        settings({{"whisper_path", fakeCli}});
        StandInService server;
        QVERIFY(server.start());
        server.answer("GET", "/model", StandInAnswer::stall());
        Whisper::setModelSourceForTests(server.url().toString() + "/model", 300000);
        // Takes the place of the real clock before the setup begins, so the wait of 30 seconds
        // passes without delaying the test.
        ManualClock clock;
        Whisper *whisper = Whisper::instance();
        auto installing = whisper->install();
        // The request travels in real time, and the clock may be moved only once it has arrived.
        QVERIFY(server.waitForRequests(1, 20000));
        QCOMPARE(whisper->phase(), WhisperPhase::downloadingModel);
        QCOMPARE(whisper->progress(), -1.0);
        // After 29 seconds the setup must still be waiting; one more second reaches the limit
        // exactly.
        clock.advance(std::chrono::seconds(29));
        QCOMPARE(whisper->phase(), WhisperPhase::downloadingModel);
        clock.advance(std::chrono::seconds(1));
        QVERIFY(!awaitTask(std::move(installing), 20000));
        QVERIFY2(whisper->error().startsWith(QStringLiteral("Сервер моделей не ответил")),
                 qPrintable(whisper->error()));
        // The list covers the partial file too, as it would lie in the same folder.
        QCOMPARE(QDir(whisper->home()).entryList(QDir::Files), QStringList());
    }

private:
    // The space is deliberate: the name has to reach the program as one argument and appear
    // unchanged in failure texts.
    static QString recordingName() { return QStringLiteral("answer 1.wav"); }
    QString scenario() const { return _dir->filePath("scenario"); }
    QString third() const { return _dir->filePath("p3"); }

    // Translates the table's notation by its first section: "H/b/c/whisper-cli" becomes
    // support/whisper/b/c/whisper-cli in the temporary folder. Heads other than H, P1, P2 and P3
    // lead to the folder "elsewhere", which is how S works. Empty stays empty, meaning no setting
    // or nothing found.
    QString place(const QString &marked) const
    {
        if (marked.isEmpty())
            return {};
        const QString head = marked.section('/', 0, 0);
        const QString rest = marked.section('/', 1);
        if (head == "H")
            return _dir->filePath("support/whisper/" + rest);
        if (head == "P1")
            return _path->first() + "/" + rest;
        if (head == "P2")
            return _path->second() + "/" + rest;
        if (head == "P3")
            return third() + "/" + rest;
        return _dir->filePath("elsewhere/" + rest);
    }

    // To be called before the test uses _settings, which is empty after cleanup.
    void settings(const QVariantMap &values) { _settings = std::make_unique<TempSettings>(values); }

    // Settings naming the scripted program and a model; a recording.
    QString readyToRun(const QByteArray &recording = wav(1, 8000))
    {
        const QString program = _dir->filePath("bin/whisper-cli");
        const QString modelFile = _dir->filePath("models/ggml-test.bin");
        // Stops the run with qFatal, since a function that returns a value cannot use QVERIFY.
        if (!placeProgram(fakeCli, program) || !writeBytes(modelFile, "lmgg"))
            qFatal("cannot place the scripted whisper-cli");
        settings({{"whisper_path", program}, {"whisper_model", modelFile}});
        const QString file = _dir->filePath(recordingName());
        if (!writeBytes(file, recording))
            qFatal("cannot write the recording");
        return file;
    }

    // Declared first and so destroyed last, after the search path and settings that were made
    // while it existed.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<TempSearchPath> _path;
    std::unique_ptr<TempSettings> _settings;
};

QTEST_MAIN(TstWhisper)
#include "tst_whisper.moc"
