#include "cli/answer.h"

#include "platform/utf8.h"

namespace cli {

namespace {

bool isSpace(char32_t c) {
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

}  // namespace

bool IsYes(std::string_view line) {
  // Drop white space from the front, then from the back.
  size_t i = 0;
  while (i < line.size()) {
    char32_t c = 0;
    const size_t n = platform::DecodeUtf8(line.substr(i), c);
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
    char32_t c = 0;
    const size_t n = platform::DecodeUtf8(line.substr(start), c);
    if (n == 0 || start + n != line.size() || !isSpace(c)) {
      break;
    }
    line.remove_suffix(n);
  }
  // No other character lower-cases to "y", so only the two ASCII forms count.
  return line == "y" || line == "Y";
}

}  // namespace cli
