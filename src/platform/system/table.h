#pragma once

#include <cstddef>

namespace platform {

// One row of a table that translates a system's codes into ours.
template <typename Code, typename Value>
struct CodeRow {
  Code code;
  Value value;
};

// The value of `code` in `rows`, or `otherwise` where no row has it.
template <typename Code, typename Value, size_t N>
constexpr Value Translate(const CodeRow<Code, Value> (&rows)[N], Code code, Value otherwise) {
  for (const auto& row : rows) {
    if (row.code == code) {
      return row.value;
    }
  }
  return otherwise;
}

}  // namespace platform
