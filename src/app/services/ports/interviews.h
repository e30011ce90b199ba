#pragma once
// Customer interviews as the rest of the program uses them: whether an
// interview of a project is being recorded, and whether the live interview
// call with Kelra is starting, live or ending. Emits changed() whenever
// either changes for some project. GUI thread only.
#include "core/ports.h"

#include <QString>

class Interviews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    virtual bool recording(const QString &projectId) const = 0;
    virtual bool kelraCall(const QString &projectId) const = 0;
};
