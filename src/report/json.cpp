#include "report/json.h"

#include <cstddef>
#include <cstdint>

namespace report {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the byte
// there does not start one. Overlong forms, encoded surrogates, code points
// above U+10FFFF and sequences cut short count as invalid.
size_t validSequenceLength(std::string_view s, size_t i) {
  const auto byteAt = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byteAt(i);
  const size_t left = s.size() - i;
  if (b0 < 0x80) {
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && isContinuation(byteAt(i + 1)) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) {
      return 0;
    }
    // The second byte's range rules out overlong forms (E0) and surrogates (ED).
    const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    const uint8_t b1 = byteAt(i + 1);
    return b1 >= lo && b1 <= hi && isContinuation(byteAt(i + 2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) {
      return 0;
    }
    // The second byte's range rules out overlong forms (F0) and values
    // beyond U+10FFFF (F4).
    const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    const uint8_t b1 = byteAt(i + 1);
    return b1 >= lo && b1 <= hi && isContinuation(byteAt(i + 2)) && isContinuation(byteAt(i + 3))
               ? 4
               : 0;
  }
  return 0;
}

void appendByteEscape(std::string& out, uint8_t b) {
  out += "\\u00";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        case '<':
        case '>':
        case '&':
          appendByteEscape(out, b);
          break;
        default:
          if (b < 0x20) {
            appendByteEscape(out, b);
          } else {
            out += static_cast<char>(b);
          }
          break;
      }
      ++i;
      continue;
    }
    const size_t n = validSequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some JavaScript parsers.
    if (n == 3 && b == 0xE2 && static_cast<uint8_t>(s[i + 1]) == 0x80 &&
        (static_cast<uint8_t>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<uint8_t>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

}  // namespace report
