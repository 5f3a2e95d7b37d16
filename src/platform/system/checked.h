#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace platform {

// a + b, or nullopt when the sum does not fit in 64 bits.
inline std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) {
    return std::nullopt;
  }
  return a + b;
}

// a * b, or nullopt when the product does not fit in 64 bits.
inline std::optional<int64_t> CheckedMul(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (a == 0 || b == 0) {
    return 0;
  }
  // Each test divides the bound by a factor whose quotient cannot overflow.
  const bool fits =
      a > 0 ? (b > 0 ? a <= kMax / b : b >= kMin / a) : (b > 0 ? a >= kMin / b : a >= kMax / b);
  if (!fits) {
    return std::nullopt;
  }
  return a * b;
}

}  // namespace platform
