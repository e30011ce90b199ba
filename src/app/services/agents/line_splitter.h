#pragma once
// Incremental decoding of a byte stream into text lines. A UTF-8 character
// split across reads stays whole, malformed bytes become U+FFFD, and "\n",
// "\r\n" and a lone "\r" each end a line. A line longer than the limit is
// cut there: the rest up to its end is dropped, so memory stays bounded.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class LineSplitter
{
public:
    static constexpr qsizetype defaultLimit = 32 * 1024 * 1024;

    explicit LineSplitter(qsizetype limit = defaultLimit) : _limit(limit) {}

    // The lines completed by these bytes.
    QStringList feed(const QByteArray &bytes);
    // The unfinished last line, when there is one (end of stream).
    QStringList finish();
    // The same lines as read, undecoded (malformed bytes kept).
    QList<QByteArray> feedBytes(const QByteArray &bytes);
    QList<QByteArray> finishBytes();
    // Lines cut at the limit so far.
    int truncatedLines() const { return _truncated; }

private:
    void completeLine(QList<QByteArray> &out);

    qsizetype _limit;
    QByteArray _pending;
    bool _afterCr = false;
    bool _dropping = false;
    int _truncated = 0;
};
