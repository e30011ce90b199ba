#pragma once
// The text a screen shows for a failure caught by a view state: an
// ApiError's finished text, another exception's what(), "" for the rest
// (the same text as the screens' CaughtError::fromException).
#include <QString>

#include <exception>

QString failureText(std::exception_ptr error);
