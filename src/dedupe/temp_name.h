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
// name, then a temporary name (".NAME.twinferret-HEX") whose first 8 digits
// come from `bits` and whose last 8 are a check of those and of NAME, so
// that a file a user named so by hand or by copying (".notes.twinferret-"
// and any digits) is told apart from a record, but for a chance of one in
// 2^32. A run stopped while a name is missing leaves it, and the next run
// gives the name back.
std::string RecordName(uint64_t bits, std::string_view name);

// The name a temporary name made by RecordName records, or an empty string
// for any other name (a wrong check included).
std::string RecordedName(std::string_view path);

// The name a temporary name of the record's form names, whatever its
// digits: earlier releases made records without a check, which may be
// taken only where something else shows them to be ours (being another
// name of the kept file). An empty string for any other name.
std::string UncheckedRecordedName(std::string_view path);

// Whether the last element of `path` is a temporary name of ours: a name that
// begins with a dot and ends with ".twinferret-" and 16 lowercase hex digits.
// Earlier releases put the duplicate's name between the two; those count too.
bool IsTempName(std::string_view path);

}  // namespace dedupe
