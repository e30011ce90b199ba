/*
 * Rethrows the exception to sort it by type; ApiError must be caught before std::exception, its
 * base class.
 */
#include "services/api/failure_text.h"

#include "services/api/api_error.h"

QString failureText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}
