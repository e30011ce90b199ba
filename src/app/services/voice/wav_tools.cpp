/*
 * Gets recordings ready for speech recognition: corrects a wrong format header, measures the peak,
 * and writes a copy with silence at the end. prepareRecording() ties these together, and its order
 * matters because the peak can only be read from a header that says 16-bit PCM. Each routine opens
 * the file itself and finds the format and data chunks through walkChunks(), which reports sizes
 * as the file claims them, so the callers compare them with the bytes really there. The work
 * blocks on disk; prepareRecordingInBackground() moves it to a worker thread.
 */
#include "services/voice/wav_tools.h"

#include "core/local_folders.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wav {

namespace {

// The repair searches only this many leading bytes for chunk headers; a file whose data header
// lies further in is left as it is.
constexpr qint64 headLimit = 65536;
// At most this much sample data is read to judge whether it is float.
constexpr qint64 windowLimit = 262144;

// Little-endian whatever the host, with no need for alignment. The quint8 casts stop a signed char
// from spreading its sign bit: bytes 80 3E give 0x3E80, which is 16000.
quint16 u16(const char *p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

quint32 u32(const char *p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
        | (quint32(quint8(p[3])) << 24);
}

void put16(char *p, quint16 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

void put32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

bool isRiffWave(const char *data, qint64 length)
{
    return length >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
}

// Calls visit(id, headerOffset, size) for every chunk whose header lies in
// the first `length` bytes; visit answers false to stop.
template<typename Visit>
void walkChunks(const char *data, qint64 length, Visit visit)
{
    // The first chunk follows the 12-byte RIFF header, so callers check isRiffWave() first.
    qint64 at = 12;
    while (at + 8 <= length) {
        const quint32 size = u32(data + at + 4);
        if (!visit(data + at, at, qint64(size)))
            return;
        // Chunks start on even offsets, so an odd size is followed by one pad byte: size 5 at
        // offset 12 leads to 12 + 8 + 5 + 1 = 26. The sum is 64-bit, so a size near 4 GiB ends the
        // loop instead of wrapping round.
        at += 8 + qint64(size) + qint64(size & 1U);
    }
}

std::optional<QByteArray> readWhole(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

// Two 16-bit samples read as one float mostly land far outside the audio range: the pair 1000,
// 1000 is 0x03E803E8, about 1.4e-36, and is not plausible. Zeros are plausible, so digital silence
// never passes for mislabeled data. Fewer than 64 values are too few to judge and answer false, as
// does an exact half.
bool looksLikeNotFloat(const QByteArray &bytes)
{
    const qint64 count = bytes.size() / 4;
    if (count < 64)
        return false;
    qint64 plausible = 0;
    const char *p = bytes.constData();
    for (qint64 i = 0; i < count; ++i) {
        const quint32 raw = u32(p + 4 * i);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        const float magnitude = std::fabs(value);
        if (std::isfinite(value) && magnitude <= 1.0F && (value == 0.0F || magnitude > 1e-7F))
            ++plausible;
    }
    return plausible * 2 < count;
}

// False covers both "nothing to repair" and "could not repair"; prepareRecording() goes on either
// way. Every check comes before the single write, so a file that fails one is unchanged.
bool repairMislabeledWav(const QString &file)
{
    QFile io(file);
    if (!io.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    const qint64 length = io.size();
    if (length < 64)
        return false;
    const QByteArray head = io.read(std::min(length, headLimit));
    if (!isRiffWave(head.constData(), head.size()))
        return false;

    qint64 fmtOffset = -1;
    qint64 fmtSize = 0;
    qint64 dataOffset = -1;
    qint64 dataSize = 0;
    // The walk stops at the data chunk, so a format chunk placed after it is not found and the
    // file is left alone.
    walkChunks(head.constData(), head.size(), [&](const char *id, qint64 at, qint64 size) {
        if (std::memcmp(id, "fmt ", 4) == 0) {
            fmtOffset = at + 8;
            fmtSize = size;
        } else if (std::memcmp(id, "data", 4) == 0) {
            dataOffset = at + 8;
            dataSize = size;
            return false;
        }
        return true;
    });
    // The fields below are read straight from the head buffer, so the whole format chunk has to
    // lie inside it.
    if (fmtOffset < 0 || fmtSize < 16 || fmtOffset + fmtSize > head.size() || dataOffset < 0)
        return false;

    const char *fmt = head.constData() + fmtOffset;
    const quint16 tag = u16(fmt);
    const quint16 bits = u16(fmt + 14);
    // An extensible header keeps the real sample code in its sub-format at offset 24, which is
    // there only when the chunk is long enough.
    const bool extensible = tag == 0xFFFE && fmtSize >= 40;
    const quint16 code = extensible ? u16(fmt + 24) : tag;
    if (code != 3 || bits != 32)
        return false;

    // A data size of 0 is taken as "up to the end of the file"; any other size is cut to what the
    // file holds.
    const qint64 limit = dataSize == 0 ? length : dataSize;
    const qint64 available = std::clamp(length - dataOffset, qint64(0), limit);
    if (available < 1024)
        return false;
    const qint64 span = std::min(available, windowLimit);
    const qint64 windowLength = span / 4 * 4;
    // The window sits in the middle of the data and starts a multiple of 4 bytes from its
    // beginning. Off that grid, true floats would be read across their boundaries, look
    // implausible, and have a correct header overwritten. With 1000000 bytes available the start
    // is (1000000 - 262144) / 2 = 368928 bytes into the data.
    const qint64 windowStart = dataOffset + (available - span) / 2 / 4 * 4;
    if (!io.seek(windowStart))
        return false;
    const QByteArray window = io.read(windowLength);
    if (window.size() != windowLength || !looksLikeNotFloat(window))
        return false;

    // The chunk keeps its length, so no sample data has to move. Bytes beyond the basic 16 become
    // zero unless the extensible part is copied over them.
    QByteArray content(int(std::clamp(fmtSize, qint64(16), qint64(40))), '\0');
    char *out = content.data();
    if (extensible)
        std::memcpy(out + 16, fmt + 16, 24);
    put16(out, extensible ? 0xFFFE : 1);
    // Mono at 16 kHz is written whatever the old header said; the rates must agree: 16000 frames
    // of 2 bytes make 32000 bytes a second.
    put16(out + 2, 1);
    put32(out + 4, 16000);
    put32(out + 8, 32000);
    put16(out + 12, 2);
    put16(out + 14, 16);
    // Only the valid bits, the channel mask and the sub-format code change; the rest of the
    // extension was copied above.
    if (extensible) {
        put16(out + 18, 16);
        put32(out + 20, 4);
        put16(out + 24, 1);
    }
    if (!io.seek(fmtOffset) || io.write(content) != content.size())
        return false;
    return io.flush();
}

std::optional<double> wavPeakLevel(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 length = in.size();
    if (length < 88)
        return std::nullopt;
    // Mapped rather than copied: a long recording is read once, in place.
    QByteArray copy;
    const char *data = reinterpret_cast<const char *>(in.map(0, length));
    // Mapping can fail on some files, and then the content is read instead; a short read gives no
    // level rather than a partial one.
    if (!data) {
        copy = in.readAll();
        if (copy.size() != length)
            return std::nullopt;
        data = copy.constData();
    }
    if (!isRiffWave(data, length))
        return std::nullopt;

    quint16 code = 0;
    quint16 bits = 0;
    qint64 dataOffset = -1;
    qint64 dataSize = 0;
    // Unlike the repair, this walk goes to the end, so with repeated chunks the last one counts.
    walkChunks(data, length, [&](const char *id, qint64 at, qint64 size) {
        if (std::memcmp(id, "fmt ", 4) == 0 && at + 24 <= length) {
            code = u16(data + at + 8);
            bits = u16(data + at + 22);
            if (code == 0xFFFE && size > 25 && at + 34 <= length)
                code = u16(data + at + 32);
        } else if (std::memcmp(id, "data", 4) == 0) {
            dataOffset = at + 8;
            dataSize = size;
        }
        return true;
    });
    if (code != 1 || bits != 16 || dataOffset < 0)
        return std::nullopt;
    const qint64 end = dataSize == 0 ? length : std::min(length, dataOffset + dataSize);
    int peak = 0;
    // Channels are interleaved, so the loudest sample of any channel wins. Widening to int lets
    // -32768 become 32768 and so exactly 1.0. Against silentPeak, a peak of 131 (0.0039978) is
    // silent and 132 (0.0040283) is not.
    for (qint64 at = dataOffset; at + 2 <= end; at += 2)
        peak = std::max(peak, std::abs(int(qint16(u16(data + at)))));
    return peak / 32768.0;
}

QString privateFolder()
{
    const QString folder
        = LocalFolders::writable(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/idea-recordings");
    if (!QDir().mkpath(folder))
        return {};
    const QByteArray path = QFile::encodeName(folder);
    struct stat info = {};
    // lstat() does not follow links, so a symbolic link in the folder's place is refused, as is a
    // folder owned by another user.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return {};
    return folder;
}

namespace {
// 48 kHz, two channels of 32-bit floats: one second.
constexpr qint64 maxPaddingFloor = 48000 * 2 * 4;
} // namespace

// The caller owns the returned file and has to delete it; Whisper::transcribe() does so when its
// frame ends.
std::optional<QString> wavWithTrailingSilence(const QString &file)
{
    const std::optional<QByteArray> read = readWhole(file);
    if (!read || read->size() < 88 || !isRiffWave(read->constData(), read->size()))
        return std::nullopt;
    const QByteArray &bytes = *read;
    const qint64 length = bytes.size();

    bool foreign = false;
    qint64 byteRate = 0;
    qint64 blockAlign = 1;
    qint64 dataHeader = -1;
    qint64 dataSize = 0;
    walkChunks(bytes.constData(), length, [&](const char *id, qint64 at, qint64 size) {
        if (std::memcmp(id, "fmt ", 4) == 0 && at + 24 <= length) {
            const quint16 tag = u16(id + 8);
            // Accepts PCM, float and extensible tags; any other encoding ends the walk and no copy
            // is made.
            if (tag != 1 && tag != 3 && tag != 0xFFFE) {
                foreign = true;
                return false;
            }
            byteRate = u32(id + 16);
            blockAlign = u16(id + 20);
        } else if (std::memcmp(id, "data", 4) == 0) {
            dataHeader = at;
            dataSize = size;
        }
        return true;
    });
    // The data chunk must end exactly at the end of the file, otherwise the appended zeros would
    // fall into whatever follows it. A missing format chunk shows up here as a byte rate of 0.
    if (foreign || byteRate == 0 || dataHeader < 0 || dataHeader + 8 + dataSize != length)
        return std::nullopt;
    // One second by the header's byte rate, but never more than the data
    // it follows or a second of 48 kHz stereo float: the header alone
    // cannot ask for gigabytes.
    qint64 padding = std::min(byteRate, std::max(dataSize, maxPaddingFloor));
    // Cut to whole frames so that the channels stay in step; the test avoids dividing by zero. For
    // 16 kHz mono 16-bit the result is 32000 bytes, one second.
    if (blockAlign > 0)
        padding = padding / blockAlign * blockAlign;
    // The RIFF size field has 32 bits and counts everything after its first 8 bytes.
    if (padding == 0 || length + padding - 8 > qint64(0xFFFFFFFF))
        return std::nullopt;

    // Despite its name this is the entire recording; just its two size fields are patched before
    // the silence is written after it.
    QByteArray head = bytes;
    put32(head.data() + 4, quint32(length + padding - 8));
    put32(head.data() + dataHeader + 4, quint32(dataSize + padding));

    const QString folder = privateFolder();
    if (folder.isEmpty())
        return std::nullopt;
    // Named by the time in microseconds; a copy made in the same moment
    // takes the next free number instead of failing.
    qint64 stamp
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    QString name;
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt, ++stamp) {
        name = folder + QStringLiteral("/nolva_helper_pad_") + QString::number(stamp) + QStringLiteral(".wav");
        const QByteArray path = QFile::encodeName(name);
        // O_EXCL makes an existing file an error instead of overwriting it. Only that error moves
        // on to the next number; a full disk or a missing right ends the attempt at once.
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return std::nullopt;
    }
    if (fd < 0)
        return std::nullopt;
    QFile out;
    bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    written = written && out.write(head) == head.size();
    const QByteArray zeros(qsizetype(std::min<qint64>(padding, 64 * 1024)), '\0');
    // Written in blocks of at most 64 KiB, the last one shorter, so the silence is never held in
    // memory whole.
    for (qint64 left = padding; written && left > 0;) {
        const qint64 piece = std::min<qint64>(left, zeros.size());
        written = out.write(zeros.constData(), piece) == piece;
        left -= piece;
    }
    written = written && out.flush();
    out.close();
    // A half-written copy is closed and removed, so a returned name always stands for a complete
    // file.
    if (!written) {
        QFile::remove(name);
        return std::nullopt;
    }
    return name;
}

// A recording without a peak, such as real float audio, is not treated as silent and still gets
// its padded copy.
Prepared prepareRecording(const QString &file)
{
    repairMislabeledWav(file);
    Prepared prepared;
    prepared.peak = wavPeakLevel(file);
    if (prepared.peak && *prepared.peak < silentPeak)
        return prepared;
    prepared.paddedCopy = wavWithTrailingSilence(file).value_or(QString());
    return prepared;
}

QCoro::Task<Prepared> prepareRecordingInBackground(QString file)
{
    // The future outlives the await: its result is read from it.
    QFuture<Prepared> future = QtConcurrent::run([file] { return prepareRecording(file); });
    Prepared prepared = co_await future;
    co_return prepared;
}

} // namespace Wav
