#pragma once
// The process-wide registry of the express builds: one per project, made
// on first use and never removed (only resetForTests deletes them). A
// build can only be made here: its constructor takes a Key, which only the
// registry can make. GUI thread only.
#include <QList>
#include <QString>

class ExpressBuild;
struct Project;

class ExpressRegistry
{
public:
    // The passkey of ExpressBuild's constructor.
    class Key
    {
        friend class ExpressRegistry;
        Key() = default;
    };

    static ExpressBuild *of(const Project &project);
    // Without making one; null when the project has none.
    static ExpressBuild *find(const QString &projectId);
    // In the order they were made.
    static QList<ExpressBuild *> all();
    static void resetForTests();
};
