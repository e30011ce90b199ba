#pragma once
// The user's text of a failure caught by the express build.
#include "core/state_error.h"
#include "services/api/api_error.h"

#include <QString>

#include <exception>

namespace ExpressErrors {

inline QString text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &e) {
        return e.message();
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}

} // namespace ExpressErrors
