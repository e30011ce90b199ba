#include "services/agents/line_worker.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>
#include <QObject>
#include <pthread.h>
#include <utility>

namespace {

// Bytes of lines split and parsed ahead of the receiver.
constexpr qsizetype aheadLimit = 4 * 1024 * 1024;

} // namespace

LineWorker::LineWorker(QObject *receiver, std::function<void()> ready)
    : _receiver(receiver), _ready(std::move(ready)), _thread([this] { run(); })
{}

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
    if (bytes.startsWith('{')) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        // Texts that outlive the line are made by the receiver: a block is
        // freed fastest by the thread that made it.
        if (error.error == QJsonParseError::NoError && doc.isObject())
            line.record.emplace(doc.object(), false);
    }
    line.bytes = std::move(bytes);
    return line;
}

void LineWorker::split(const Piece &piece, QList<AgentLine> &out)
{
    const bool output = piece.stream == AgentLine::Stream::Output;
    if (piece.end || output) {
        for (QByteArray &bytes : piece.end ? _out.finishBytes() : _out.feedBytes(piece.bytes))
            out.append(outputLine(std::move(bytes)));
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
        _wake.wait(locked,
                   [this] { return _stopping || (!_input.isEmpty() && _waiting < aheadLimit) || !_spent.isEmpty(); });
        if (_stopping)
            return;
        QList<QList<AgentLine>> spent = std::exchange(_spent, {});
        std::optional<Piece> piece;
        // A piece at a time: its lines are handed on while the next one is split.
        if (!_input.isEmpty() && _waiting < aheadLimit)
            piece = _input.takeFirst();
        locked.unlock();
        spent.clear();
        QList<AgentLine> lines;
        if (piece)
            split(*piece, lines);
        locked.lock();
        if (_stopping)
            return;
        if (!piece)
            continue;
        if (piece->end)
            _last = true;
        if (!lines.isEmpty() || piece->end) {
            _waiting += piece->bytes.size();
            _lines.append(std::move(lines));
            if (!std::exchange(_posted, true))
                QMetaObject::invokeMethod(_receiver, _ready, Qt::QueuedConnection);
        }
    }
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
        if (_stopping)
            return;
        _spent.append(std::move(lines));
    }
    _wake.notify_one();
}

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
