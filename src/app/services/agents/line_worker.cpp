/*
 * Splits the output and error bytes of an agent into lines on a background thread and parses the
 * JSON objects among them, with a second thread for large batches. feed() and end() queue pieces;
 * run() takes a batch, splits and parses it, and posts one ready call to the receiver. The
 * receiver fetches the lines with take() and may give them back through recycle(), so that records
 * are freed on the thread that made them. The queues and flags shared between the threads are
 * guarded by _lock, while splitting and parsing run without it. Input beyond the ahead limit waits
 * until take() is called.
 */
#include "services/agents/line_worker.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>
#include <QObject>
#include <iterator>
#include <pthread.h>
#include <utility>

namespace {

// Bytes of lines split and parsed ahead of the receiver.
constexpr qsizetype aheadLimit = 4 * 1024 * 1024;
// Bytes of input split at once.
constexpr qsizetype batchLimit = 256 * 1024;
// A batch with at least this many objects is parsed by both threads.
constexpr qsizetype helpFrom = 32;

// On a parse error, or when the document is no object, the record stays empty and the bytes remain
// in the line.
void parseRecord(AgentLine &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.bytes, &error);
    // Texts that outlive the line are made by the receiver: a block is
    // freed fastest by the thread that made it.
    if (error.error == QJsonParseError::NoError && doc.isObject())
        line.record.emplace(doc.object(), false);
}

// Looks at the first byte only: {"a":1} passes, while an output line with a leading space and
// every error line are left unparsed.
bool parsable(const AgentLine &line)
{
    return line.stream == AgentLine::Stream::Output && line.bytes.startsWith('{');
}

} // namespace

// The second thread: parses the lines it is given, and frees their records
// when they come back.
class LineWorker::Helper
{
public:
    Helper() : _thread([this] { run(); }) {}
    ~Helper()
    {
        {
            const std::lock_guard locked(_lock);
            _stopping = true;
        }
        _wake.notify_one();
        _thread.join();
    }

    // Parses lines[0, count) on the helper's thread; finish() waits for it.
    void start(AgentLine *lines, qsizetype count)
    {
        {
            const std::lock_guard locked(_lock);
            // Only the pointer is kept, so the lines must stay where they are until finish()
            // returns.
            _job = lines;
            _count = count;
            _done = false;
        }
        _wake.notify_one();
    }
    void finish()
    {
        std::unique_lock locked(_lock);
        _finished.wait(locked, [this] { return _done; });
    }
    // Records it made, to be freed on its thread.
    void free(std::vector<ClaudeObject> records)
    {
        if (records.empty())
            return;
        {
            const std::lock_guard locked(_lock);
            if (_spent.empty())
                _spent = std::move(records);
            else
                std::move(records.begin(), records.end(), std::back_inserter(_spent));
        }
        _wake.notify_one();
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "agent lines 2");
        std::unique_lock locked(_lock);
        for (;;) {
            _wake.wait(locked, [this] { return _stopping || _job || !_spent.empty(); });
            if (_stopping)
                return;
            // Both are taken under the lock and worked on without it, so start() and free() need
            // not wait for the parsing. Work added meanwhile is found by the next wait.
            std::vector<ClaudeObject> spent = std::exchange(_spent, {});
            AgentLine *job = std::exchange(_job, nullptr);
            const qsizetype count = _count;
            locked.unlock();
            spent.clear();
            for (qsizetype i = 0; job && i < count; ++i) {
                if (parsable(job[i])) {
                    parseRecord(job[i]);
                    job[i].helped = true;
                }
            }
            locked.lock();
            // A wake-up for spent records alone has no job and must not set _done: start() may
            // have queued a new job while the lock was off.
            if (job) {
                _done = true;
                _finished.notify_one();
            }
        }
    }

    std::mutex _lock;
    std::condition_variable _wake, _finished;
    AgentLine *_job = nullptr;
    qsizetype _count = 0;
    bool _done = true;
    bool _stopping = false;
    std::vector<ClaudeObject> _spent;
    // Declared last, so the lock, the conditions and the flags exist before the thread that uses
    // them starts.
    std::thread _thread;
};

LineWorker::LineWorker(QObject *receiver, std::function<void()> ready)
    : _receiver(receiver), _ready(std::move(ready)), _thread([this] { run(); })
{}

// Queued input is dropped, not worked off; the join waits only for what the thread has in hand.
LineWorker::~LineWorker()
{
    {
        const std::lock_guard locked(_lock);
        _stopping = true;
        _input.clear();
    }
    _wake.notify_one();
    _thread.join();
}

AgentLine LineWorker::outputLine(QByteArray bytes)
{
    AgentLine line;
    line.bytes = std::move(bytes);
    if (parsable(line))
        parseRecord(line);
    return line;
}

void LineWorker::split(const Piece &piece, QList<AgentLine> &out)
{
    const bool output = piece.stream == AgentLine::Stream::Output;
    // An end piece flushes both splitters, whatever its stream says, so the unfinished last line
    // of either comes out, output first.
    if (piece.end || output) {
        for (QByteArray &bytes : piece.end ? _out.finishBytes() : _out.feedBytes(piece.bytes)) {
            AgentLine &line = out.emplace_back();
            line.bytes = std::move(bytes);
        }
    }
    if (piece.end || !output) {
        for (const QString &text : piece.end ? _err.finish() : _err.feed(piece.bytes)) {
            AgentLine line;
            line.stream = AgentLine::Stream::Error;
            line.text = text;
            out.append(std::move(line));
        }
    }
}

void LineWorker::run()
{
    // Named for the system's tools (top, a debugger).
    pthread_setname_np(pthread_self(), "agent lines");
    std::unique_lock locked(_lock);
    for (;;) {
        // Once aheadLimit bytes wait to be taken, input stays queued until take() resets the
        // count. Spent lines and a stop still wake the thread.
        _wake.wait(locked,
                   [this] { return _stopping || (!_input.isEmpty() && _waiting < aheadLimit) || !_spent.isEmpty(); });
        if (_stopping)
            return;
        QList<QList<AgentLine>> spent = std::exchange(_spent, {});
        // The pieces read so far, up to a batch: their lines are handed on
        // while the next ones are split.
        QList<Piece> pieces;
        qsizetype bytes = 0;
        if (_waiting < aheadLimit) {
            // Whole pieces are taken, so a batch may pass the limit: pieces of 100 KiB stop at
            // three, 300 KiB. An end piece closes its batch, which is why checking the last piece
            // is enough below.
            while (!_input.isEmpty() && bytes < batchLimit && (pieces.isEmpty() || !pieces.last().end)) {
                bytes += _input.first().bytes.size();
                pieces.append(_input.takeFirst());
            }
        }
        locked.unlock();
        free(std::move(spent));
        QList<AgentLine> lines;
        for (const Piece &piece : std::as_const(pieces))
            split(piece, lines);
        parse(lines);
        locked.lock();
        // A stop may have come while the lock was off; the batch is then dropped without a call to
        // the receiver.
        if (_stopping)
            return;
        if (pieces.isEmpty())
            continue;
        const bool end = pieces.last().end;
        if (end)
            _last = true;
        // An end without lines is announced too, or the receiver would not learn of it. Bytes that
        // completed no line are not counted as waiting: with nothing to take, a long unfinished
        // line could block its own rest.
        if (!lines.isEmpty() || end) {
            _waiting += bytes;
            _lines.append(std::move(lines));
            // One queued call stands for all batches until take() clears _posted.
            if (!std::exchange(_posted, true))
                QMetaObject::invokeMethod(_receiver, _ready, Qt::QueuedConnection);
        }
    }
}

void LineWorker::parse(QList<AgentLine> &lines)
{
    qsizetype objects = 0;
    for (const AgentLine &line : std::as_const(lines))
        objects += parsable(line) ? 1 : 0;
    // Taken once before the helper starts, since data() may detach the list; both threads then
    // write through it to separate ranges.
    AgentLine *all = lines.data();
    qsizetype mine = lines.size();
    if (objects >= helpFrom) {
        // The second half of the objects goes to the second thread.
        mine = 0;
        // The split goes by objects, not lines: with 40 objects it stops just past the 20th, and
        // the helper gets the rest.
        for (qsizetype seen = 0; seen < objects / 2; ++mine)
            seen += parsable(all[mine]) ? 1 : 0;
        if (!_helper)
            _helper = std::make_unique<Helper>();
        _helper->start(all + mine, lines.size() - mine);
    }
    for (qsizetype i = 0; i < mine; ++i)
        if (parsable(all[i]))
            parseRecord(all[i]);
    // The lines must not be handed on while the helper still writes to them.
    if (mine < lines.size())
        _helper->finish();
}

void LineWorker::free(QList<QList<AgentLine>> spent)
{
    std::vector<ClaudeObject> helped;
    for (QList<AgentLine> &lines : spent)
        for (AgentLine &line : lines)
            if (line.helped && line.record)
                helped.push_back(std::move(*line.record));
    // The helper's records have been moved out, so this frees the rest on the worker's own thread.
    spent.clear();
    if (_helper)
        _helper->free(std::move(helped));
}

void LineWorker::feed(AgentLine::Stream stream, const QByteArray &bytes)
{
    {
        const std::lock_guard locked(_lock);
        if (_stopping)
            return;
        _input.append(Piece{stream, bytes});
    }
    _wake.notify_one();
}

void LineWorker::end()
{
    {
        const std::lock_guard locked(_lock);
        if (_stopping)
            return;
        _input.append(Piece{AgentLine::Stream::Output, {}, true});
    }
    _wake.notify_one();
}

QList<AgentLine> LineWorker::take(bool *last)
{
    QList<AgentLine> lines;
    {
        const std::lock_guard locked(_lock);
        // Cleared under the same lock that empties _lines, so a batch added afterwards posts a new
        // call and is not left lying.
        _posted = false;
        _waiting = 0;
        if (last)
            *last = std::exchange(_last, false);
        lines = std::exchange(_lines, {});
    }
    _wake.notify_one();
    return lines;
}

void LineWorker::recycle(QList<AgentLine> lines)
{
    {
        const std::lock_guard locked(_lock);
        // After a stop the lines are freed with the argument instead of going back to the worker.
        if (_stopping)
            return;
        _spent.append(std::move(lines));
    }
    _wake.notify_one();
}

// Returns without waiting for the thread, which the destructor joins. A ready call already posted
// may still arrive; take() then gives an empty list.
void LineWorker::cancel()
{
    {
        const std::lock_guard locked(_lock);
        _stopping = true;
        _input.clear();
        _lines.clear();
    }
    _wake.notify_one();
}
