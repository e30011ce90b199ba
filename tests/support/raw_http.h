#pragma once
// Plain HTTP/1.1 over a QTcpSocket for tests of the loopback servers: the
// bytes sent are exactly the test's, and the answer is read as it comes
// (by its length, to the connection's end, or the head of an event stream
// and then one event at a time). Every wait spins the event loop.
#include "support/spin.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpSocket>

#include <memory>
#include <utility>

struct RawAnswer
{
    int status = 0;                       // 0: no answer came
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool closed = false; // the server closed the connection

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

class RawClient
{
public:
    explicit RawClient(quint16 port) : _socket(std::make_unique<QTcpSocket>())
    {
        _socket->connectToHost(QHostAddress::LocalHost, port);
        spinUntil([this] { return _socket->state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    QTcpSocket &socket() { return *_socket; }
    bool connected() const { return _socket->state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &bytes)
    {
        _socket->write(bytes);
        _socket->flush();
    }

    // Reads one answer: its head, then its body by Content-Length (an event
    // stream's body is left for nextEvent). status 0 when none came in time.
    RawAnswer read(int timeoutMs = 10000)
    {
        RawAnswer answer;
        qsizetype end = -1;
        spinUntil(
            [&] {
                pull();
                end = _buffer.indexOf("\r\n\r\n");
                return end >= 0 || gone();
            },
            timeoutMs);
        if (end < 0) {
            answer.closed = gone();
            return answer;
        }
        const QList<QByteArray> lines = _buffer.left(end).split('\n');
        _buffer.remove(0, end + 4);
        answer.status = lines.at(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                answer.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
        }
        if (answer.header("content-type").startsWith("text/event-stream"))
            return answer;
        const qsizetype length = answer.header("content-length").toLongLong();
        spinUntil(
            [&] {
                pull();
                return _buffer.size() >= length || gone();
            },
            timeoutMs);
        answer.body = _buffer.left(length);
        _buffer.remove(0, length);
        if (answer.header("connection") == "close")
            spinUntil([this] { return gone(); }, timeoutMs);
        answer.closed = gone();
        return answer;
    }

    // The next event-stream block (up to its empty line, without it); empty
    // when none came in time or the stream ended.
    QByteArray nextEvent(int timeoutMs = 10000)
    {
        qsizetype end = -1;
        spinUntil(
            [&] {
                pull();
                end = _buffer.indexOf("\n\n");
                return end >= 0 || gone();
            },
            timeoutMs);
        if (end < 0)
            return {};
        QByteArray event = _buffer.left(end);
        _buffer.remove(0, end + 2);
        return event;
    }

    // Waits until the server ends the connection.
    bool waitClosed(int timeoutMs = 10000)
    {
        return spinUntil(
            [this] {
                pull();
                return gone();
            },
            timeoutMs);
    }

private:
    void pull() { _buffer += _socket->readAll(); }
    bool gone() const { return _socket->state() == QAbstractSocket::UnconnectedState; }

    std::unique_ptr<QTcpSocket> _socket;
    QByteArray _buffer;
};

// A request as a browser of the viewer sends it.
inline QByteArray rawRequest(const QByteArray &method, const QByteArray &target, quint16 port,
                             const QList<std::pair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto &[name, value] : headers) {
        host = host || name.toLower() == "host";
        if (!value.isNull())
            out += name + ": " + value + "\r\n";
    }
    if (!host)
        out += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!body.isEmpty() || method != "GET")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// One request on a fresh connection and its answer.
inline RawAnswer rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 10000)
{
    RawClient client(port);
    client.send(bytes);
    return client.read(timeoutMs);
}
