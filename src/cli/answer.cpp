#include "cli/answer.h"

#include <cstdint>

namespace cli {

namespace {

bool isSpace(uint32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the UTF-8 character starting at s[i]; returns its length, or 0 for
// an invalid sequence.
size_t decode(std::string_view s, size_t i, uint32_t& c) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) {
    c = c0;
    return 1;
  }
  size_t n = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    return 0;
  }
  c = c0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) {
      return 0;
    }
    c = (c << 6) | (b(k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

bool IsYes(std::string_view line) {
  // Drop white space from the front, then from the back.
  size_t i = 0;
  while (i < line.size()) {
    uint32_t c;
    size_t n = decode(line, i, c);
    if (n == 0 || !isSpace(c)) {
      break;
    }
    i += n;
  }
  line.remove_prefix(i);
  for (;;) {
    // Find the start of the last character.
    size_t start = line.size();
    while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80 &&
           line.size() - start < 3) {
      --start;
    }
    if (start == 0) {
      break;
    }
    --start;
    uint32_t c;
    size_t n = decode(line, start, c);
    if (n == 0 || start + n != line.size() || !isSpace(c)) {
      break;
    }
    line.remove_suffix(n);
  }
  // No other character lower-cases to "y", so only the two ASCII forms count.
  return line == "y" || line == "Y";
}

}  // namespace cli
