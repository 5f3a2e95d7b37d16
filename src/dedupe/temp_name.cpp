#include "dedupe/temp_name.h"

#include <xxhash.h>

#include "platform/text/hex.h"
#include "platform/text/path.h"

namespace dedupe {

std::string TempName(uint64_t bits) {
  std::string out(kTempNamePrefix);
  for (size_t i = 0; i < kTempNameDigits; ++i) {
    out.push_back(platform::kHexDigits[bits & 0xf]);
    bits >>= 4;
  }
  return out;
}

bool IsTempName(std::string_view path) {
  const std::string_view name = path.substr(platform::NameStart(path));
  const std::string_view marker = kTempNamePrefix.substr(1);  // "twinferret-"
  if (name.size() < kTempNamePrefix.size() + kTempNameDigits || name.front() != '.') {
    return false;
  }
  const size_t digitsAt = name.size() - kTempNameDigits;
  for (char c : name.substr(digitsAt)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // The dot before the marker may be the name's first character.
  const size_t markerAt = digitsAt - marker.size();
  return name.substr(markerAt, marker.size()) == marker && name[markerAt - 1] == '.';
}

namespace {

// The check of a record's random half `random` (8 digits) for the name
// `name`: 32 bits of a digest of both.
uint32_t recordCheck(uint32_t random, std::string_view name) {
  return static_cast<uint32_t>(XXH64(name.data(), name.size(), random));
}

// The 16 digits of a temporary name `name`, as a number (lowest first, as
// TempName writes them).
uint64_t digitsOf(std::string_view name) {
  uint64_t bits = 0;
  const std::string_view digits = name.substr(name.size() - kTempNameDigits);
  for (size_t i = kTempNameDigits; i-- > 0;) {
    const char c = digits[i];
    bits = (bits << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return bits;
}

}  // namespace

std::string RecordName(uint64_t bits, std::string_view name) {
  const auto random = static_cast<uint32_t>(bits);
  const uint64_t checked = random | (static_cast<uint64_t>(recordCheck(random, name)) << 32);
  return "." + std::string(name) + TempName(checked);
}

std::string UncheckedRecordedName(std::string_view path) {
  if (!IsTempName(path)) {
    return "";
  }
  const std::string_view name = path.substr(platform::NameStart(path));
  const size_t tail = kTempNamePrefix.size() + kTempNameDigits;
  return name.size() > tail + 1 ? std::string(name.substr(1, name.size() - tail - 1)) : "";
}

std::string RecordedName(std::string_view path) {
  std::string recorded = UncheckedRecordedName(path);
  if (recorded.empty()) {
    return recorded;
  }
  const uint64_t bits = digitsOf(path.substr(platform::NameStart(path)));
  const auto random = static_cast<uint32_t>(bits);
  return static_cast<uint32_t>(bits >> 32) == recordCheck(random, recorded) ? recorded : "";
}

}  // namespace dedupe
