#pragma once
// The process side of the process console: starts one child through the
// caller's start operation, collects its standard output and error as they
// come (decoded as UTF-8 chunk by chunk, malformed bytes tolerated) into a
// bounded buffer, and ends its whole process tree on stop or close, so an
// application a script started (npm → node) does not survive holding its
// port. GUI thread only.
#include "core/child_process.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

#include <functional>
#include <optional>

class ConsoleProcess : public QObject
{
    Q_OBJECT
public:
    // The buffer is cut to its tail when it grows beyond limit characters.
    static constexpr qsizetype limit = 200'000;
    static constexpr qsizetype keep = 100'000;

    using StartOp = std::function<QCoro::Task<ChildProcess *>(QObject *parent)>;

    explicit ConsoleProcess(StartOp start, QObject *parent = nullptr);
    ~ConsoleProcess() override;

    // Starts the process once.
    void begin();
    QString output() const { return _output; }
    // Unset while running; -1 when starting or reading failed.
    std::optional<int> exitCode() const { return _exitCode; }
    bool running() const { return !_exitCode.has_value(); }
    bool started() const { return _process != nullptr; }
    qint64 pid() const;
    // Grows with every append (also across cuts).
    quint64 appendedChars() const { return _appended; }

    // The termination signal to the whole tree of the process.
    void stop();
    // The console goes: output is no longer read; a running tree is ended.
    void close();

    // The last `keep` characters from the next line start, after a marker line.
    static QString tail(const QString &text);

Q_SIGNALS:
    // New output is in the buffer.
    void appended();
    // The process ended (or could not start); exitCode() is set.
    void finished(int code);

private:
    QCoro::Task<void> run();
    void append(const QString &chunk);
    void fail(const QString &text);

    StartOp _start;
    QPointer<ChildProcess> _process;
    QString _output;
    std::optional<int> _exitCode;
    QStringDecoder _outDecoder{QStringDecoder::Utf8};
    QStringDecoder _errDecoder{QStringDecoder::Utf8};
    bool _begun = false;
    bool _closed = false;
    quint64 _appended = 0;
};
