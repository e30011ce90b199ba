#pragma once
// Splits a process's two output streams into lines, and parses each output
// line that begins with "{" as JSON into its record (ClaudeObject), on a
// thread of its own, so the thread that reads the process gets every line
// ready to handle. In a burst a second thread parses half of each batch;
// each record is freed by the thread that made it.
//
// Everything but the worker's own threads belongs to the thread that made
// the worker. Lines come back in the order their bytes were fed (output
// and error interleaved as read): after each fed piece whose lines are
// ready (pieces waiting together are split together), ready() is called
// on the receiver's thread by a queued call with the receiver as context
// (one call while lines wait, however many pieces they came in), and
// take() hands them over; after end(), the last lines (the half lines at
// the ends of the streams) come marked as the last. While the lines not
// yet taken hold more than a few megabytes, the worker waits, so a busy
// receiver keeps bytes, not records. Deleting the worker stops its
// threads and joins them; the receiver must outlive the worker.
#include "models/claude_object.h"
#include "services/agents/line_splitter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

struct AgentLine
{
    enum class Stream : quint8 { Output, Error };
    Stream stream = Stream::Output;
    // An output line as read (UTF-8, malformed bytes kept).
    QByteArray bytes;
    // The record of an output line that parses as a JSON object as read.
    std::optional<ClaudeObject> record;
    // An error line, decoded.
    QString text;
    // Parsed by the worker's second thread: its record is freed there.
    bool helped = false;
};
Q_DECLARE_TYPEINFO(AgentLine, Q_RELOCATABLE_TYPE);

class LineWorker
{
public:
    LineWorker(QObject *receiver, std::function<void()> ready);
    ~LineWorker();
    LineWorker(const LineWorker &) = delete;
    LineWorker &operator=(const LineWorker &) = delete;

    void feed(AgentLine::Stream stream, const QByteArray &bytes);
    // The end of both streams: nothing is fed after it.
    void end();
    // The lines ready so far; last: whether they end the streams.
    QList<AgentLine> take(bool *last = nullptr);
    // Lines handled: freed on the worker's thread, which made them (a
    // block freed by another thread waits for its maker's heap lock).
    void recycle(QList<AgentLine> lines);
    // Drops what is fed and not yet taken; nothing more comes.
    void cancel();

    // The line as it comes from splitting (run on any thread).
    static AgentLine outputLine(QByteArray bytes);

private:
    class Helper;
    struct Piece
    {
        AgentLine::Stream stream;
        QByteArray bytes;
        bool end = false;
    };
    void run();
    void split(const Piece &piece, QList<AgentLine> &out);
    void parse(QList<AgentLine> &lines);
    void free(QList<QList<AgentLine>> spent);

    QObject *_receiver;
    std::function<void()> _ready;
    LineSplitter _out, _err; // the worker thread's
    std::mutex _lock;
    std::condition_variable _wake; // to the worker: input, lines to free, room, or stop
    QList<Piece> _input;
    QList<AgentLine> _lines;
    QList<QList<AgentLine>> _spent;
    qsizetype _waiting = 0; // bytes of the lines not yet taken
    bool _last = false;     // _lines end the streams
    bool _posted = false;   // a ready() call is on its way
    bool _stopping = false;
    std::unique_ptr<Helper> _helper; // made with the first long run of lines
    std::thread _thread;
};
