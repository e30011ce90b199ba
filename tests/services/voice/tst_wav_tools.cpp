// The WAV routines over generated files: header repair, peak level, the
// padded copy and the preparation job, with damaged and foreign layouts.
#include "services/voice/wav_tools.h"
#include "support/await.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// One chunk for riff(). size replaces just the size field and leaves the content as it is, so a
// file can claim more or less than it holds.
struct Chunk
{
    Chunk(QByteArray id, QByteArray content, std::optional<quint32> size = std::nullopt)
        : id(std::move(id)), content(std::move(content)), size(size)
    {}
    QByteArray id;
    QByteArray content;
    std::optional<quint32> size; // the size field, when it lies
};

// Shifts give the low byte first on whatever machine runs the test: 0x8000 becomes 00 80.
QByteArray le16(quint16 v)
{
    const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
    return QByteArray(bytes, 2);
}

QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// Builds the content of a fmt chunk without its id and size. The block size and byte rate are
// derived: one channel of 32 bits at 16000 Hz gives 1 * 32 / 8 = 4 bytes and 64000 a second. In
// the extensible form the tag argument is ignored, 0xFFFE takes its place, and subFormat at offset
// 24 names the real format.
QByteArray fmtContent(quint16 tag, quint16 channels, quint32 rate, quint16 bits, bool extensible = false,
                      quint16 subFormat = 3)
{
    const quint16 align = quint16(channels * bits / 8);
    QByteArray out
        = le16(extensible ? 0xFFFE : tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    if (extensible) {
        out += le16(22) + le16(bits) + le32(3) + le16(subFormat);
        out += QByteArray::fromHex("00000000001000800000aa00389b71");
    }
    return out;
}

// Joins the chunks in the given order. Odd content gets a padding byte that its own size leaves
// out but the RIFF size includes: "abc" has size 3 and takes 4 bytes. The padding follows the real
// content, even when the size field lies.
QByteArray riff(const QList<Chunk> &chunks)
{
    QByteArray body = "WAVE";
    for (const Chunk &chunk : chunks) {
        body += chunk.id + le32(chunk.size.value_or(quint32(chunk.content.size()))) + chunk.content;
        if (chunk.content.size() % 2)
            body += '\0';
    }
    return "RIFF" + le32(quint32(body.size())) + body;
}

// 16-bit PCM of a tone; as floats these are mostly denormal or huge.
QByteArray speech(int samples, int amplitude = 12000)
{
    QByteArray out;
    for (int i = 0; i < samples; ++i)
        out += le16(quint16(qint16(amplitude * std::sin(i * 0.07) + (i % 7) * 31)));
    return out;
}

QByteArray realFloats(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const float value = 0.5F * std::sin(float(i) * 0.05F);
        quint32 raw;
        // Copies the bits of the float unchanged, so that le32 can write them in file order.
        std::memcpy(&raw, &value, 4);
        out += le32(raw);
    }
    return out;
}

QByteArray floatFmt()
{
    return fmtContent(3, 1, 16000, 32);
}

QString write(const QTemporaryDir &dir, const QByteArray &bytes)
{
    // Shared by all calls, so several files in one folder get different names and none overwrites
    // another.
    static int serial = 0;
    const QString path = dir.filePath(QStringLiteral("w%1.wav").arg(++serial));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write the fixture");
    return path;
}

// An unreadable file comes back empty; the size comparisons in the tests then fail.
QByteArray readAll(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

// The tests are tables of generated files, each written to a temporary folder, passed to one Wav
// routine and read back. Together the tables fix the chain that prepareRecordingInBackground
// relies on: a mislabelled header is mended, the peak becomes readable, and a recording that is
// loud enough gets a padded copy.
class TstWavTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void repair_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("repaired");
        const QByteArray pcm = speech(4000);
        QTest::newRow("float label over PCM") << riff({{"fmt ", floatFmt()}, {"data", pcm}}) << true;
        // The same format and the same 8000 bytes of audio as the row above; the sample values
        // alone decide.
        QTest::newRow("real float audio") << riff({{"fmt ", floatFmt()}, {"data", realFloats(2000)}}) << false;
        QTest::newRow("already PCM") << riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", pcm}}) << false;
        // With a fmt chunk alone the file is 12 + 8 + 16 = 36 bytes, less than the 44 of a header
        // with a data chunk.
        QTest::newRow("shorter than a header") << riff({{"fmt ", floatFmt()}}).left(40) << false;
        // 500 samples are 1000 bytes, too few to judge by.
        QTest::newRow("under 1024 audio bytes") << riff({{"fmt ", floatFmt()}, {"data", speech(500)}}) << false;
        QTest::newRow("not RIFF") << QByteArray("RIFX") + riff({{"fmt ", floatFmt()}, {"data", pcm}}).mid(4) << false;
        // fmt starts at 12 + 8 + 3 + 1 = 24. A reader that forgot the padding byte would look at
        // 23 and miss it.
        QTest::newRow("odd chunk before fmt") << riff({{"LIST", "abc"}, {"fmt ", floatFmt()}, {"data", pcm}}) << true;
        // In 32 bits, 20 + 0xFFFFFFFF wraps back to 19, inside the file. The size has to carry the
        // reader past the end instead, so fmt is not found.
        QTest::newRow("chunk size 0xFFFFFFFF before fmt")
            << riff({{"junk", "xxxx", 0xFFFFFFFF}, {"fmt ", floatFmt()}, {"data", pcm}}) << false;
        QTest::newRow("fmt after data") << riff({{"data", pcm}, {"fmt ", floatFmt()}}) << false;
        // A size of 0 or one past the end, as in the next row, does not prevent the repair: the
        // audio is taken to run to the end of the file.
        QTest::newRow("data size 0") << riff({{"fmt ", floatFmt()}, {"data", pcm, 0}}) << true;
        QTest::newRow("data size past the end") << riff({{"fmt ", floatFmt()}, {"data", pcm, 0x7FFFFFF0}}) << true;
        // 14 bytes end just before the bits per sample, which a repair has to change.
        QTest::newRow("fmt too small") << riff({{"fmt ", floatFmt().left(14)}, {"data", pcm}}) << false;
        QTest::newRow("fmt past the head") << riff({{"fmt ", floatFmt(), 70000}, {"data", pcm}}) << false;
    }

    void repair()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, repaired);
        QTemporaryDir dir;
        const QString path = write(dir, file);
        QCOMPARE(Wav::repairMislabeledWav(path), repaired);
        const QByteArray after = readAll(path);
        QCOMPARE(after.size(), file.size());
        if (!repaired) {
            QCOMPARE(after, file);
            return;
        }
        // Searched for rather than fixed at 20, because the row with a LIST chunk moves the fmt
        // content to offset 32.
        const qsizetype fmt = after.indexOf("fmt ") + 8;
        // The tag and the bits change, and with them the derived fields: the block becomes 2 bytes
        // and the byte rate 32000.
        QCOMPARE(after.mid(fmt, 16), fmtContent(1, 1, 16000, 16));
        QCOMPARE(after.mid(fmt + 16), file.mid(fmt + 16));
        // Now PCM: a second pass leaves it.
        QVERIFY(!Wav::repairMislabeledWav(path));
        // wavPeakLevel gives no value for float files, so having one shows that the header now
        // reads as 16-bit PCM.
        QCOMPARE(Wav::wavPeakLevel(path).has_value(), true);
    }

    void repairKeepsTheExtensibleForm()
    {
        QTemporaryDir dir;
        const QByteArray file = riff({{"fmt ", fmtContent(3, 1, 16000, 32, true)}, {"data", speech(4000)}});
        const QString path = write(dir, file);
        QVERIFY(Wav::repairMislabeledWav(path));
        const QByteArray fmt = readAll(path).mid(20, 40);
        // fmt is the first chunk, so its content starts at 12 + 8 = 20. The outer tag stays
        // 0xFFFE; the block, byte rate and bits become those of 16-bit mono.
        QCOMPARE(fmt.left(16), fmtContent(0xFFFE, 1, 16000, 16).left(16));
        QCOMPARE(fmt.mid(16, 2), le16(22));
        // The extension repeats the format, so its fields must follow: the valid bits go from 32
        // to 16, the channel mask from 3 to 4 and the subformat from 3 to 1. The 14 bytes after
        // them stay.
        QCOMPARE(fmt.mid(18, 2), le16(16));
        QCOMPARE(fmt.mid(20, 4), le32(4));
        QCOMPARE(fmt.mid(24, 2), le16(1));
        QCOMPARE(fmt.mid(26), file.mid(20 + 26, 14));
        QCOMPARE(Wav::wavPeakLevel(path).has_value(), true);
    }

    void repairReadsTheMiddleOfAHugeFile()
    {
        // A sparse 5 GB recording whose data size is unknown: the sample
        // window sits beyond 2^31, and only it holds speech.
        QTemporaryDir dir;
        const QByteArray head = riff({{"fmt ", floatFmt()}, {"data", {}, 0}});
        const QString path = write(dir, head);
        const qint64 length = 5LL * 1024 * 1024 * 1024;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(length));
        const qint64 available = length - head.size();
        // The middle window of 262144 bytes, rounded down to a whole 4-byte value counted from the
        // start of the audio. Here that is 44 + 2684223464 = 2684223508, above 2^31 = 2147483648.
        // The formula must match the place where the repair takes its sample.
        const qint64 start = head.size() + (available - 262144) / 2 / 4 * 4;
        QVERIFY(start > qint64(1) << 31);
        QVERIFY(file.seek(start));
        // 131072 samples fill exactly the window. The rest reads as zeros, which do not count as
        // mislabelled, so the repair succeeds only if it looks here.
        file.write(speech(131072));
        file.close();
        QVERIFY(Wav::repairMislabeledWav(path));
        QCOMPARE(readAll(path).left(64).mid(20, 16), fmtContent(1, 1, 16000, 16));
    }

    void looksLikeNotFloat_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("notFloat");
        QTest::newRow("PCM") << speech(1000) << true;
        QTest::newRow("floats") << realFloats(500) << false;
        QTest::newRow("zeros") << QByteArray(4000, '\0') << false;
        // 126 samples are 252 bytes, or 63 four-byte values; one value more, as in the next row,
        // is enough for a verdict.
        QTest::newRow("63 values") << speech(126) << false;
        QTest::newRow("64 values") << speech(128) << true;
    }

    void looksLikeNotFloat()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, notFloat);
        QCOMPARE(Wav::looksLikeNotFloat(bytes), notFloat);
    }

    void peak_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("peak"); // -1: none
        const QByteArray pcm = fmtContent(1, 1, 16000, 16);
        // 0x8000 is -32768. Dividing by 32768 gives exactly 1.0, so the level does not exceed full
        // scale; 16384 gives 0.5 in the rows below.
        QTest::newRow("full scale negative")
            << riff({{"fmt ", pcm}, {"data", QByteArray(100, '\0') + le16(0x8000)}}) << 1.0;
        QTest::newRow("silence") << riff({{"fmt ", pcm}, {"data", QByteArray(200, '\0')}}) << 0.0;
        QTest::newRow("half") << riff({{"fmt ", pcm}, {"data", QByteArray(100, '\0') + le16(16384)}}) << 0.5;
        QTest::newRow("data size 0") << riff({{"fmt ", pcm}, {"data", QByteArray(100, '\0') + le16(16384), 0}}) << 0.5;
        // The size of 100 covers the zeros and leaves out the loud last sample, hence 0.0. With a
        // size of 0 in the row above, that sample counts.
        QTest::newRow("data size cuts") << riff({{"fmt ", pcm}, {"data", QByteArray(100, '\0') + le16(16384), 100}})
                                        << 0.0;
        QTest::newRow("extensible PCM") << riff(
            {{"fmt ", fmtContent(0, 1, 16000, 16, true, 1)}, {"data", QByteArray(100, '\0') + le16(16384)}})
                                        << 0.5;
        QTest::newRow("float") << riff({{"fmt ", floatFmt()}, {"data", realFloats(100)}}) << -1.0;
        QTest::newRow("8-bit") << riff({{"fmt ", fmtContent(1, 1, 8000, 8)}, {"data", QByteArray(100, '\x80')}})
                               << -1.0;
        QTest::newRow("no data") << riff({{"fmt ", pcm}, {"LIST", QByteArray(100, 'x')}}) << -1.0;
        QTest::newRow("short") << riff({{"fmt ", pcm}, {"data", QByteArray(10, '\0')}}) << -1.0;
        // The claimed size leads past the end of the file, so the data chunk behind it is not
        // reached.
        QTest::newRow("chunk size 0xFFFFFFFF")
            << riff({{"fmt ", pcm}, {"junk", QByteArray(60, 'x'), 0xFFFFFFFF}, {"data", le16(16384)}}) << -1.0;
    }

    void peak()
    {
        QFETCH(QByteArray, file);
        QFETCH(double, peak);
        QTemporaryDir dir;
        const std::optional<double> level = Wav::wavPeakLevel(write(dir, file));
        QCOMPARE(level.has_value(), peak >= 0);
        if (level)
            QCOMPARE(*level, peak);
    }

    void padding_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("padding"); // 0: none
        const QByteArray pcm = speech(2000);
        // One second of silence is one byte rate: 16000 * 2 = 32000 here, 44100 * 2 * 4 = 352800
        // for the float stereo row.
        QTest::newRow("16 kHz mono") << riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", pcm}}) << 32000;
        QTest::newRow("8-bit 8 kHz") << riff({{"fmt ", fmtContent(1, 1, 8000, 8)}, {"data", pcm}}) << 8000;
        QTest::newRow("float stereo") << riff({{"fmt ", fmtContent(3, 2, 44100, 32)}, {"data", pcm}}) << 352800;
        // Silence can be appended only where the audio ends the file; a chunk after it means no
        // copy.
        QTest::newRow("LIST after data") << riff(
            {{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", pcm}, {"LIST", "INFOabcd"}})
                                         << 0;
        QTest::newRow("ADPCM") << riff({{"fmt ", fmtContent(2, 1, 16000, 16)}, {"data", pcm}}) << 0;
        QTest::newRow("no fmt") << riff({{"data", pcm}}) << 0;
        QTest::newRow("data size past the end")
            << riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", pcm, 90000}}) << 0;
        QTest::newRow("short") << riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", "ab"}}) << 0;
        // A byte rate the data does not have: the silence stays within a
        // second of 48 kHz stereo float, or the data's own length.
        const auto lying = [](quint32 byteRate, const QByteArray &data) {
            QByteArray fmt = fmtContent(1, 1, 16000, 16);
            fmt.replace(8, 4, le32(byteRate));
            return riff({{"fmt ", fmt}, {"data", data}});
        };
        QTest::newRow("a 244-byte file claiming 4 GB a second") << lying(0xFFFFF000, QByteArray(200, '\1')) << 384000;
        QTest::newRow("64 MiB a second") << lying(64 << 20, QByteArray(200, '\1')) << 384000;
        // The data is 500000 * 2 = 1000000 bytes, more than the 384000 of the fixed limit, so its
        // own length becomes the limit. With 200 bytes, as in the rows above, the limit stays
        // 48000 * 2 * 4 = 384000.
        QTest::newRow("64 MiB a second, 1 MB of data") << lying(64 << 20, speech(500000)) << 1000000;
    }

    void padding()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, padding);
        QTemporaryDir dir;
        const std::optional<QString> copy = Wav::wavWithTrailingSilence(write(dir, file));
        QCOMPARE(copy.has_value(), padding > 0);
        if (!copy)
            return;
        const QFileInfo info(*copy);
        QCOMPARE(info.absolutePath(), Wav::privateFolder());
        QVERIFY(info.fileName().startsWith(QStringLiteral("nolva_helper_pad_")));
        // The mask covers the permissions of group and others; the folder must grant them none.
        QCOMPARE(QFileInfo(info.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
        const QByteArray padded = readAll(*copy);
        // The copy lies outside the temporary folder of the test, so it is removed here, before a
        // failing comparison of its bytes can end the test.
        QFile::remove(*copy);
        QCOMPARE(padded.size(), file.size() + padding);
        const qsizetype data = file.indexOf("data");
        QByteArray expected = file;
        // Takes the two size fields from the copy, so that the next comparison covers the other
        // bytes of the original; the sizes are checked on their own after it. For 16 kHz mono they
        // are 4044 + 32000 - 8 = 36036 and 4000 + 32000 = 36000.
        expected.replace(4, 4, padded.mid(4, 4)).replace(data + 4, 4, padded.mid(data + 4, 4));
        QCOMPARE(padded.left(file.size()), expected);
        QCOMPARE(padded.mid(4, 4), le32(quint32(padded.size() - 8)));
        QCOMPARE(padded.mid(data + 4, 4), le32(quint32(file.size() - data - 8 + padding)));
        QCOMPARE(padded.mid(file.size()), QByteArray(padding, '\0'));
    }

    // Copies made in the same moment get names of their own.
    void paddedCopiesInARow()
    {
        QTemporaryDir dir;
        const QString path = write(dir, riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", speech(2000)}}));
        QStringList copies;
        for (int i = 0; i < 5; ++i) {
            const std::optional<QString> copy = Wav::wavWithTrailingSilence(path);
            QVERIFY(copy);
            copies << *copy;
        }
        copies.removeDuplicates();
        // A repeated name would have been dropped by removeDuplicates, leaving fewer than 5.
        QCOMPARE(copies.size(), 5);
        for (const QString &copy : std::as_const(copies))
            QFile::remove(copy);
    }

    void prepare_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("padded");
        // This row needs the repair to come first: under its float label the file would have no
        // peak and so no copy.
        QTest::newRow("speech labelled float") << riff({{"fmt ", floatFmt()}, {"data", speech(8000)}}) << true;
        QTest::newRow("silence") << riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", QByteArray(16000, '\0')}})
                                 << false;
        // 130 / 32768 = 0.00397 stays under the threshold of 0.004, while 132 / 32768 = 0.00403 in
        // the next row passes it.
        QTest::newRow("just under the threshold")
            << riff({{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", QByteArray(100, '\0') + le16(130)}}) << false;
        QTest::newRow("just heard") << riff(
            {{"fmt ", fmtContent(1, 1, 16000, 16)}, {"data", QByteArray(100, '\0') + le16(132)}})
                                    << true;
    }

    void prepare()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, padded);
        QTemporaryDir dir;
        const QString path = write(dir, file);
        const Wav::Prepared prepared = awaitTask(Wav::prepareRecordingInBackground(path));
        QVERIFY(prepared.peak.has_value());
        QCOMPARE(*prepared.peak >= Wav::silentPeak, padded);
        QCOMPARE(!prepared.paddedCopy.isEmpty(), padded);
        if (padded) {
            QVERIFY(QFile::exists(prepared.paddedCopy));
            QFile::remove(prepared.paddedCopy);
        }
    }
};

QTEST_MAIN(TstWavTools)
#include "tst_wav_tools.moc"
