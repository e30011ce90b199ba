#pragma once
// Failures of the express build, each carrying the finished Russian
// message for the user. The kinds tell callers apart what they handle:
// a file that could not be read or written (the tick keeps the change for
// the next tick), a file or kit of the wrong form, and a refusal of the
// build itself.
#include "core/state_error.h"

class ExpressBuildException : public StateError
{
public:
    using StateError::StateError;
};

// Reading, writing, moving or deleting a file failed, or a path was refused.
class ExpressFileError : public StateError
{
public:
    using StateError::StateError;
};

// A file or a kit is not of the expected form.
class ExpressFormatError : public StateError
{
public:
    using StateError::StateError;
};
