#pragma once
// "nolva-helper --update": from a shell, checks the update feed and, when a
// newer version is on offer, downloads, verifies and stages it like the
// settings panel does; the swap runs once this command has ended (the new
// version is not started). "nolva-helper --version" prints the running
// version. Both run instead of the program: no window, no start-up steps.
#include <QCoro/QCoroTask>
#include <QString>

class UpdateCommand
{
public:
    static QString option() { return QStringLiteral("--update"); }
    static QString versionOption() { return QStringLiteral("--version"); }
    // The running version: the bundle's sealed one, else the build's.
    static QString version();
    // The exit code: 0 when the program is current or the swap has been
    // started, 1 otherwise.
    static QCoro::Task<int> run();
};
