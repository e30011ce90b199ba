#pragma once
// The pieces of the agent setup that other parts use before the setup
// window exists: running a setup command to its end with its output, the
// terminal text made plain and its last line.
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>

struct SetupRun
{
    int code = 0;
    QString output;
};

class AgentSetup
{
public:
    // Runs command (program, then arguments) with the login shell's search
    // path and env over this program's environment, in a process group of
    // its own, standard input closed, standard output and error in one text.
    // Past the limit the tree is killed: code 124 and the output followed by
    // the time-out line. A program that cannot start: 127 and
    // "program: the system's message". Never throws for either.
    static QCoro::Task<SetupRun> run(QStringList command, std::chrono::milliseconds timeout = std::chrono::seconds(600),
                                     QMap<QString, QString> env = {});
    // The line appended after a time-out: "не закончилось за 10 минут (timed out)".
    static QString timeoutLine(std::chrono::milliseconds timeout);
    // Terminal output as plain text: escape sequences and control
    // characters removed, cursor moves made line breaks, CR LF and CR made LF.
    static QString plain(const QString &text);
    // The last non-blank line of plain(text), trimmed; "" when none.
    static QString lastLine(const QString &text);
};
