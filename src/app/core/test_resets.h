#pragma once
// One registry of the resets of every process-wide service, so a test
// starts from a clean program with one call. A service registers its reset
// when it creates its instance (or when its area installs); registering a
// name again keeps the first place. Resets run newest first.
#include <QString>

#include <functional>

class TestResets
{
public:
    static void add(const QString &name, std::function<void()> reset);
    // Runs every registered reset, newest first. Registrations stay.
    static void resetAll();
    static QStringList names();
};
