#include "platform/text/utf8.h"

namespace platform {
namespace {

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

size_t DecodeUtf8(std::string_view s, char32_t& cp, Utf8Form form) {
  if (s.empty()) {
    return 0;
  }
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len = 0;
  // The bounds of the second byte rule out overlong forms, values above
  // U+10FFFF and (strictly) surrogates; later bytes are always 80..BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (inRange(b0, 0xC2, 0xDF)) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (inRange(b0, 0xE0, 0xEF)) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED && form == Utf8Form::kStrict) {
      hi = 0x9F;
    }
  } else if (inRange(b0, 0xF0, 0xF4)) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return 0;
  }
  if (s.size() < len) {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (i == 1 ? !inRange(b, lo, hi) : !inRange(b, 0x80, 0xBF)) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace platform
