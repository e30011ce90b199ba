#include "services/agents/line_splitter.h"

void LineSplitter::completeLine(QStringList &out)
{
    // QString::fromUtf8 replaces malformed sequences with U+FFFD.
    out.append(QString::fromUtf8(_pending));
    _pending.clear();
    _dropping = false;
}

QStringList LineSplitter::feed(const QByteArray &bytes)
{
    QStringList out;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype runStart = 0;
    auto appendRun = [&](qsizetype end) {
        if (end <= runStart || _dropping)
            return;
        const qsizetype room = _limit - _pending.size();
        const qsizetype n = end - runStart;
        if (n <= room) {
            _pending.append(data + runStart, n);
        } else {
            qsizetype take = room;
            // Do not cut inside a UTF-8 character.
            while (take > 0 && (uchar(data[runStart + take]) & 0xC0) == 0x80)
                --take;
            _pending.append(data + runStart, take);
            _dropping = true;
            ++_truncated;
        }
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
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

QStringList LineSplitter::finish()
{
    QStringList out;
    if (!_pending.isEmpty())
        completeLine(out);
    _dropping = false;
    _afterCr = false;
    return out;
}
