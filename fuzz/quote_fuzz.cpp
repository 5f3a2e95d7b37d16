// Quoting for messages: the result is valid UTF-8 between double quotes,
// holds no control or other invisible character unescaped, and reading its
// escapes back gives the input byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "cli/quote.h"
#include "fuzz_util.h"

namespace {

// Characters that must never appear unescaped: controls, separators other
// than the ASCII space, format characters and the like. Not the full list
// the quoting uses, only characters whose class is beyond doubt.
bool plainlyInvisible(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
         (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
         (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE ||
         cp == 0xFFFF || cp >= 0xF0000 || cp == 0xE0001;
}

// Reads a quoted literal back: the escapes \a \b \f \n \r \t \v \\ \" \xNN
// \uNNNN \UNNNNNNNN; nullopt when the text is not such a literal.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') {
    return std::nullopt;
  }
  const std::string_view body = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '"') {
      return std::nullopt;
    }
    if (body[i] != '\\') {
      out += body[i++];
      continue;
    }
    if (i + 1 >= body.size()) {
      return std::nullopt;
    }
    const char e = body[i + 1];
    i += 2;
    const std::string_view simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"";
    if (size_t k = simple.find(e); k != std::string_view::npos && k % 2 == 0) {
      out += simple[k + 1];
      continue;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    const int64_t v = digits == 0 ? -1 : fuzz::Hex(body, i, digits);
    if (v < 0) {
      return std::nullopt;
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return std::nullopt;
      }
      fuzz::AppendUtf8(out, static_cast<uint32_t>(v));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string q = cli::Quote(input);
  FUZZ_CHECK(fuzz::IsValidUtf8(q), q);
  for (size_t i = 0; i < q.size();) {
    uint32_t cp = 0;
    i += fuzz::DecodeUtf8(q, i, cp);
    FUZZ_CHECK(!plainlyInvisible(cp), q);
  }
  const auto back = unquote(q);
  FUZZ_CHECK(back.has_value(), q);
  FUZZ_CHECK(*back == input, q);
  // A \x escape stands only for a byte that is not valid UTF-8 text, or an
  // ASCII control without a letter escape; a \u or \U escape only for a
  // character that is not printable ASCII.
  for (size_t i = 0; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      continue;
    }
    if (q[i + 1] == 'u' || q[i + 1] == 'U') {
      const int64_t v = fuzz::Hex(q, i + 2, q[i + 1] == 'u' ? 4 : 8);
      FUZZ_CHECK(v >= 0x80, q);
    }
    ++i;  // the escaped character is not itself an escape
  }
  return 0;
}
