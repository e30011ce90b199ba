#pragma once
// "nolva-helper --check-credential-store": stores a random secret through
// the program's credential store (the service its settings use), reads it
// back and removes it, then tells on the console whether secrets can be kept.
// Runs instead of the program: no window, no start-up steps.
#include <QCoro/QCoroTask>
#include <QString>

class CredentialCheck
{
public:
    static QString option() { return QStringLiteral("--check-credential-store"); }
    // The exit code: 0 when the secret came back unchanged, 1 otherwise.
    static QCoro::Task<int> run();
};
