#include "dedupe/temp_name.h"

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

std::string RecordName(uint64_t bits, std::string_view name) {
  return "." + std::string(name) + TempName(bits);
}

std::string RecordedName(std::string_view path) {
  if (!IsTempName(path)) {
    return "";
  }
  const std::string_view name = path.substr(platform::NameStart(path));
  const size_t tail = kTempNamePrefix.size() + kTempNameDigits;
  return name.size() > tail + 1 ? std::string(name.substr(1, name.size() - tail - 1)) : "";
}

}  // namespace dedupe
