#pragma once
// Field readers shared by the records' factories, over models/json_read.h.
#include "models/json_read.h"

#include <algorithm>
#include <limits>

namespace record_fields {

// An integer field: the number truncated toward zero and held within int
// (a number beyond its range gives the nearest end); anything else gives
// fallback.
inline int integer(const QJsonValue &value, int fallback)
{
    const qint64 n = json_read::integer(value, fallback);
    return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace record_fields
