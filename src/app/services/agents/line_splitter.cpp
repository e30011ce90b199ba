#include "services/agents/line_splitter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool continuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// Bytes at the end of text that begin a UTF-8 character without finishing
// it (0 when the text ends on a whole character or on a malformed byte).
qsizetype unfinishedTail(const QByteArray &text)
{
    const qsizetype size = text.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const uchar c = uchar(text.at(size - back));
        if ((c & 0xC0) == 0x80)
            continue;
        const qsizetype length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// QString::fromUtf8 replaces malformed sequences with U+FFFD.
QStringList decoded(const QList<QByteArray> &lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QByteArray &line : lines)
        out.append(QString::fromUtf8(line));
    return out;
}

} // namespace

void LineSplitter::completeLine(QList<QByteArray> &out)
{
    out.append(std::exchange(_pending, QByteArray()));
    _dropping = false;
}

QStringList LineSplitter::feed(const QByteArray &bytes)
{
    return decoded(feedBytes(bytes));
}

QStringList LineSplitter::finish()
{
    return decoded(finishBytes());
}

QList<QByteArray> LineSplitter::feedBytes(const QByteArray &bytes)
{
    QList<QByteArray> out;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype runStart = 0;
    auto appendRun = [&](qsizetype end) {
        if (end <= runStart || _dropping)
            return;
        const qsizetype room = _limit - _pending.size();
        const qsizetype n = end - runStart;
        if (n <= room) {
            // A line read whole takes just its size (appending would round
            // the block up); lines are kept a while by the journal.
            if (_pending.isEmpty())
                _pending = QByteArray(data + runStart, n);
            else
                _pending.append(data + runStart, n);
            return;
        }
        _pending.append(data + runStart, room);
        // The cut must not split a character, also one whose first bytes
        // came in an earlier read: drop its beginning when the bytes after
        // the cut go on with it.
        if (continuation(data[runStart + room]))
            _pending.chop(unfinishedTail(_pending));
        _dropping = true;
        ++_truncated;
    };
    // Where the next "\n" and "\r" are; a "\r" is looked for again only
    // once the one found is passed (most output has none).
    const auto next = [&](char c, qsizetype from) {
        const void *at = std::memchr(data + from, c, size - from);
        return at ? static_cast<const char *>(at) - data : size;
    };
    qsizetype cr = -1;
    for (qsizetype i = 0; i < size; ++i) {
        if (cr < i)
            cr = next('\r', i);
        i = std::min(next('\n', i), cr);
        if (i >= size)
            break;
        const char c = data[i];
        if (c == '\n' && _afterCr && i == runStart) {
            // The "\n" of a "\r\n" pair whose "\r" already ended the line.
            _afterCr = false;
            runStart = i + 1;
            continue;
        }
        appendRun(i);
        completeLine(out);
        _afterCr = (c == '\r');
        runStart = i + 1;
    }
    if (runStart < size) {
        _afterCr = false;
        appendRun(size);
    }
    return out;
}

QList<QByteArray> LineSplitter::finishBytes()
{
    QList<QByteArray> out;
    // A line cut to nothing is still a line.
    if (!_pending.isEmpty() || _dropping)
        completeLine(out);
    _dropping = false;
    _afterCr = false;
    return out;
}
