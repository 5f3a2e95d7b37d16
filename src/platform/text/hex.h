#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The lower-case hexadecimal digits, by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Appends the `digits` lowest hexadecimal digits of `value` (lower case, most
// significant first).
inline void AppendHex(std::string& out, uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

}  // namespace platform
