#pragma once

#include <QtGlobal>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace palvenor::api {

// The generated setters of int32 fields take an int32_t, so a wider value is cut to its low 32 bits
// without a word and the server receives another number. Every wider value on its way into an
// int32 field goes through here and is refused before anything is sent.
inline std::int32_t checkedInt32(qint64 value, const char* field) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument(std::string("the value ") + std::to_string(value) + " of " + field +
                                    " does not fit a 32-bit field");
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace palvenor::api
