// The one frame around every export of both libraries: nothing escapes it, and an escaped error
// becomes the status a host expects from a failed call.
#pragma once

#include <cstdint>

namespace abi {

constexpr int32_t kStatusOk = 0;
// E_UNEXPECTED, as the signed 32-bit value hosts compare with.
constexpr int32_t kStatusUnexpected = static_cast<int32_t>(0x8000FFFFu);

template <typename Body> int32_t guardExport(Body&& body) noexcept {
    try {
        body();
        return kStatusOk;
    } catch (...) {
        return kStatusUnexpected;
    }
}

} // namespace abi
