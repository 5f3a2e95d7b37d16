// The JSON string encoder: its output is one strict JSON string literal
// (RFC 8259), safe to embed in HTML (no raw <, > or &) and in JavaScript (no
// raw U+2028 or U+2029), and decodes to the input with each byte that is not
// part of valid UTF-8 replaced by one U+FFFD.

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "report/json.h"

namespace {

// Decodes a strict JSON string literal that must fill `s` exactly; nullopt
// when it is not one.
std::optional<std::string> decodeJsonString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"' || !fuzz::IsValidUtf8(s)) {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 1; i + 1 < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b < 0x20) {
      return std::nullopt;
    }
    if (b != '\\') {
      out += s[i++];
      continue;
    }
    if (i + 2 >= s.size()) {
      return std::nullopt;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '/':
        out += '/';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    int64_t cp = fuzz::Hex(s.substr(0, s.size() - 1), i, 4);
    if (cp < 0) {
      return std::nullopt;
    }
    i += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;  // a lone low surrogate
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (s.substr(i, 2) != "\\u") {
        return std::nullopt;
      }
      const int64_t low = fuzz::Hex(s.substr(0, s.size() - 1), i + 2, 4);
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::nullopt;
      }
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    fuzz::AppendUtf8(out, static_cast<uint32_t>(cp));
  }
  return out;
}

// The input with every byte that does not start a valid character replaced
// by U+FFFD.
std::string withReplacements(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = fuzz::DecodeUtf8(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out = "[";  // what was there before is kept
  report::AppendJSONString(out, input);
  FUZZ_CHECK(out[0] == '[', out);
  const std::string_view literal = std::string_view(out).substr(1);
  for (char c : literal) {
    FUZZ_CHECK(c != '<' && c != '>' && c != '&', literal);
  }
  FUZZ_CHECK(literal.find("\xE2\x80\xA8") == std::string_view::npos, literal);
  FUZZ_CHECK(literal.find("\xE2\x80\xA9") == std::string_view::npos, literal);
  const auto decoded = decodeJsonString(literal);
  FUZZ_CHECK(decoded.has_value(), literal);
  FUZZ_CHECK(*decoded == withReplacements(input), literal);
  return 0;
}
