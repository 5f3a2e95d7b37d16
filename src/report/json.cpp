#include "report/json.h"

#include <cstddef>
#include <cstdint>

#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace report {

namespace {

void appendByteEscape(std::string& out, uint8_t b) {
  out += "\\u00";
  platform::AppendHex(out, b, 2);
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
    char32_t cp = 0;
    const size_t n = platform::DecodeUtf8(s.substr(i), cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some JavaScript parsers.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

}  // namespace report
