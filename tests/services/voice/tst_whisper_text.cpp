// The plain routines of the local recognition: the program choice, the
// command line, progress lines, the cleaning of the output, phantom
// phrases and the remaining time.
#include "services/voice/whisper_text.h"

#include <QtTest>

using namespace std::chrono_literals;

// Qt Test runs each private slot as a test. Where a slot has a twin ending in _data, the twin
// fills a table first and the slot then runs once per row. QFETCH finds a column by the name and
// type of the variable it declares, so a column and its variable must be renamed together.
class TstWhisperText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void picksTheBestName_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("best");
        // Rank beats position: the better name stands second in the list and is still chosen.
        QTest::newRow("cli wins over cpp, whatever the order")
            << QStringList{"/h/a/whisper-cpp", "/h/b/whisper-cli"} << "/h/b/whisper-cli";
        QTest::newRow("cli first") << QStringList{"/h/whisper-cli", "/h/whisper-cpp"} << "/h/whisper-cli";
        QTest::newRow("equal ranks: the first") << QStringList{"/x/whisper-cli", "/y/whisper-cli"} << "/x/whisper-cli";
        // Backslashes part folders on every platform, and case and the .exe ending don't count for
        // the match. The path comes back in its own spelling. The row also ranks whisper-cpp above
        // main.
        QTest::newRow("case and backslashes")
            << QStringList{"C:\\w\\MAIN.EXE", "C:\\w\\Whisper-Cpp.exe"} << "C:\\w\\Whisper-Cpp.exe";
        QTest::newRow("deprecated name alone") << QStringList{"/h/lib/libwhisper.so", "/h/main"} << "/h/main";
        // A name must match as a whole: a bare "whisper" or a script ending such as .py or .sh
        // rules a path out. With no candidate left the result is an empty string.
        QTest::newRow("other names only") << QStringList{"/h/whisper", "/h/main.py", "/h/whisper-cli.sh"} << "";
        QTest::newRow("empty") << QStringList{} << "";
    }
    void picksTheBestName()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, best);
        QCOMPARE(WhisperText::pickWhisperBinary(paths), best);
    }

    void deprecatedNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("deprecated");
        QTest::newRow("main") << "/opt/whisper/main" << true;
        QTest::newRow("MAIN.exe") << "C:\\whisper\\MAIN.exe" << true;
        QTest::newRow("whisper-cli") << "/usr/bin/whisper-cli" << false;
        // Only the last part of the path is judged, so a folder with the old name changes nothing.
        QTest::newRow("folder called main") << "/main/whisper-cpp" << false;
        QTest::newRow("main.sh") << "/x/main.sh" << false;
    }
    void deprecatedNames()
    {
        QFETCH(QString, path);
        QFETCH(bool, deprecated);
        QCOMPARE(WhisperText::isDeprecatedWhisperName(path), deprecated);
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QStringList>("args");
        // The start shared by all rows. The recording's path has a blank in it and must stay one
        // list entry, without quotes.
        const QStringList head{"-m", "/m/ggml-a.bin", "-f", "/r/a b.wav", "-l"};
        QTest::newRow("ru") << "ru" << 4 << head + QStringList{"ru", "-nt", "-pp", "-mc", "0", "-t", "4"};
        QTest::newRow("blank language detects")
            << "  " << 2 << head + QStringList{"auto", "-nt", "-pp", "-mc", "0", "-t", "2"};
        QTest::newRow("empty language detects")
            << "" << 8 << head + QStringList{"auto", "-nt", "-pp", "-mc", "0", "-t", "8"};
        QTest::newRow("trimmed") << " en " << 3 << head + QStringList{"en", "-nt", "-pp", "-mc", "0", "-t", "3"};
        // A count of 0 drops the -t option together with its value, rather than passing "-t 0".
        QTest::newRow("no thread count") << "ru" << 0 << head + QStringList{"ru", "-nt", "-pp", "-mc", "0"};
    }
    void commandLine()
    {
        QFETCH(QString, language);
        QFETCH(int, threads);
        QFETCH(QStringList, args);
        // The whole list is compared, so the order of the options is fixed too. The parameters
        // come in another order than on the command line: language, model, threads, recording.
        QCOMPARE(WhisperText::whisperArgs(language, "/m/ggml-a.bin", threads, "/r/a b.wav"), args);
    }

    void threads_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("threads");
        // The rows fit the processor count less two, held between 2 and 8: 7 gives 5, 10 gives 8,
        // while 1 and 4 both end at 2.
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("4") << 4 << 2;
        QTest::newRow("7") << 7 << 5;
        QTest::newRow("10") << 10 << 8;
        QTest::newRow("16") << 16 << 8;
        QTest::newRow("128") << 128 << 8;
    }
    void threads()
    {
        QFETCH(int, processors);
        QFETCH(int, threads);
        QCOMPARE(WhisperText::whisperThreads(processors), threads);
        // Without an argument the result may differ from machine to machine, so only its range can
        // be checked.
        const int own = WhisperText::whisperThreads();
        QVERIFY(own >= 2 && own <= 8);
    }

    void progressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("fraction"); // -1: none
        QTest::newRow("plain") << "whisper_print_progress_callback: progress =  45%" << 0.45;
        QTest::newRow("no blanks") << "progress=5%" << 0.05;
        // 1507% would be 15.07 as a fraction; the result is capped at 1.0.
        QTest::newRow("above all, as the real program prints")
            << "whisper_print_progress_callback: progress = 1507%" << 1.0;
        // This number fits no integer type. It must still count as complete, not as a line without
        // progress.
        QTest::newRow("digits past any range") << "progress = 99999999999999999999999999999999999%" << 1.0;
        QTest::newRow("first match") << "progress = 10% progress = 90%" << 0.1;
        QTest::newRow("capital") << "Progress = 50%" << -1.0;
        QTest::newRow("no percent") << "progress = 50" << -1.0;
        QTest::newRow("text") << "main: processing 'a.wav'" << -1.0;
    }
    void progressLines()
    {
        QFETCH(QString, line);
        QFETCH(double, fraction);
        const std::optional<double> got = WhisperText::parseWhisperProgress(line);
        if (fraction < 0) {
            QVERIFY(!got);
        } else {
            // QVERIFY leaves the function when it fails, so the next line never reads an empty
            // optional.
            QVERIFY(got);
            QCOMPARE(*got, fraction);
        }
    }

    void lastLines()
    {
        QStringList lines;
        // Each numbered line is followed by a blank one, 24 entries in all. The last eight that
        // aren't blank are 5 to 12; if blanks counted, only 9 to 12 would remain.
        for (int i = 1; i <= 12; ++i)
            lines << QStringLiteral("  line %1 ").arg(i) << "   ";
        QCOMPARE(WhisperText::lastOutputLines(lines.join('\n')),
                 QStringLiteral("line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"));
        QCOMPARE(WhisperText::lastOutputLines("\n \n"), QString());
    }

    void cleaning_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("text");
        QTest::newRow("time stamp and blanks") << "[00:00:00.000 --> 00:00:02.000]   Привет,   мир\n"
                                               << "Привет, мир";
        // Every line goes: the first five for how they start, the last because it is only a
        // bracketed marker.
        QTest::newRow("diagnostics and a marker only")
            << "whisper_init_from_file: loading\nmain: processing\nggml_init\nsystem_info: n_threads = 4\n"
               "output_txt: saving\n[BLANK_AUDIO]\n"
            << "";
        // Just the first bracket at the start of a line is removed, so bracketed text after it
        // survives.
        QTest::newRow("one bracket only") << "[a] [b] слово"
                                          << "[b] слово";
        QTest::newRow("lines joined") << "  первая строка \n\n вторая\tстрока\r\n"
                                      << "первая строка вторая строка";
        // A diagnostic prefix counts only at the start of a line; elsewhere it is speech.
        QTest::newRow("a diagnostic prefix inside text stays") << "это main: текст"
                                                               << "это main: текст";
        // Cleaning also strips the phantom phrases, so output made up of nothing else ends empty.
        QTest::newRow("phantom only") << "Спасибо за просмотр!\n"
                                      << "";
        QTest::newRow("phantom after text") << "Ну всё. Продолжение следует..."
                                            << "Ну всё.";
        QTest::newRow("the real program on the tiny model") << " да да да\n"
                                                            << "да да да";
    }
    void cleaning()
    {
        QFETCH(QString, output);
        QFETCH(QString, text);
        QCOMPARE(WhisperText::cleanTranscript(output), text);
    }

    void phantoms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("any case") << "спасибо ЗА просмотр… Дальше"
                                  << "Дальше";
        // The marks and blanks after the phrase go with it, here "!!! ...", but the full stop that
        // ends the sentence before it stays.
        QTest::newRow("ellipsis and marks") << "Итак. Подписывайтесь на канал!!! ... Пока"
                                            << "Итак. Пока";
        QTest::newRow("credit lines")
            << "Субтитры сделал Vorbukan Редактор субтитров Е.Трувельская Корректор Л.Мушарина"
            << "";
        // A letter stands where the known credit has a dot. A pattern with an unescaped dot would
        // match here and delete the text.
        QTest::newRow("dots are literal") << "Редактор субтитров ЕxТрувельская"
                                          << "Редактор субтитров ЕxТрувельская";
        QTest::newRow("english") << "Hello. Thanks for watching! Thank you for watching."
                                 << "Hello.";
        QTest::newRow("community line") << "Subtitles by the Amara.org community"
                                        << "";
        // Blanks are trimmed and collapsed even when no phrase is found.
        QTest::newRow("nothing to strip") << "  обычный   текст "
                                          << "обычный текст";
    }
    void phantoms()
    {
        QFETCH(QString, text);
        QFETCH(QString, stripped);
        QCOMPARE(WhisperText::stripHallucinations(text), stripped);
    }

    void remainingTime_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("eta");
        // The remaining time is elapsed * (1 - fraction) / fraction: 10 s * 0.5 / 0.5 = 10 s. From
        // a minute on it is shown as minutes and two-digit seconds: 100 s * 0.75 / 0.25 = 300 s,
        // so 5:00.
        QTest::newRow("10 s at half") << qint64(10000) << 0.5 << "осталось ~10 с";
        QTest::newRow("100 s at a quarter") << qint64(100000) << 0.25 << "осталось ~5:00";
        QTest::newRow("minutes and seconds") << qint64(65000) << 0.5 << "осталось ~1:05";
        // The formula would give 240 s, but below 5 % no estimate is shown. The next row pins the
        // limit itself as included.
        QTest::newRow("at 4 %") << qint64(10000) << 0.04 << "";
        QTest::newRow("at 5 %") << qint64(1000) << 0.05 << "осталось ~19 с";
        QTest::newRow("done") << qint64(10000) << 1.0 << "";
        QTest::newRow("beyond") << qint64(10000) << 1.5 << "";
        // Two seconds left give no text, three do.
        QTest::newRow("2 s left") << qint64(2000) << 0.5 << "";
        QTest::newRow("3 s left") << qint64(3000) << 0.5 << "осталось ~3 с";
        // Every ordered comparison with NaN is false, so a check such as "fraction < 0.05" alone
        // would let it through.
        QTest::newRow("not a number") << qint64(3000) << qQNaN() << "";
    }
    void remainingTime()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(double, fraction);
        QFETCH(QString, eta);
        QCOMPARE(WhisperText::transcribeEta(std::chrono::milliseconds(elapsedMs), fraction), eta);
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include has
// to follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TstWhisperText)
#include "tst_whisper_text.moc"
