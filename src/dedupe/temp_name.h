#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dedupe {

// The temporary names the actions give files for a moment inside the
// duplicate's own directory: ".twinferret-" and 16 lowercase hex digits (28
// bytes, far below any file system's name limit). Kept here, below both the
// actions that make them and the search that must recognise the ones an
// interrupted run left behind.
inline constexpr std::string_view kTempNamePrefix = ".twinferret-";
inline constexpr size_t kTempNameDigits = 16;

// A temporary name built from `bits`.
std::string TempName(uint64_t bits);

// A temporary name that records the name `name` it stands in for: ".", the
// name, then a temporary name built from `bits` (".NAME.twinferret-HEX").
// A run stopped while a name is missing leaves it, and the next run gives
// the name back.
std::string RecordName(uint64_t bits, std::string_view name);

// The name a temporary name made by RecordName records, or an empty string
// for any other name.
std::string RecordedName(std::string_view path);

// Whether the last element of `path` is a temporary name of ours: a name that
// begins with a dot and ends with ".twinferret-" and 16 lowercase hex digits.
// Earlier releases put the duplicate's name between the two; those count too.
bool IsTempName(std::string_view path);

}  // namespace dedupe
