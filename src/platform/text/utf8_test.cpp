#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/hex.h"

namespace platform {
namespace {

TEST(Utf8Test, DecodesTheFirstSequence) {
  struct Case {
    std::string_view in;
    size_t len;  // 0: not accepted strictly
    char32_t cp;
    size_t lenWithSurrogates;  // as `len` unless a surrogate
  };
  const Case cases[] = {
      {"a rest", 1, U'a', 1},
      {std::string_view("\0x", 2), 1, 0, 1},
      {"\x7f", 1, 0x7F, 1},
      {"\xc2\x80", 2, 0x80, 2},
      {"\xc3\xa9t\xc3\xa9", 2, 0xE9, 2},
      {"\xdf\xbf", 2, 0x7FF, 2},
      {"\xe0\xa0\x80", 3, 0x800, 3},
      {"\xed\x9f\xbf", 3, 0xD7FF, 3},
      {"\xee\x80\x80", 3, 0xE000, 3},
      {"\xef\xbf\xbf", 3, 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 4, 0x10000, 4},
      {"\xf0\x9f\x98\x80", 4, 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF, 4},
      // Surrogates, accepted only on request.
      {"\xed\xa0\x80", 0, 0xD800, 3},
      {"\xed\xbf\xbf", 0, 0xDFFF, 3},
      // Never accepted.
      {"", 0, 0, 0},
      {"\x80", 0, 0, 0},              // stray continuation byte
      {"\xbf\xbf", 0, 0, 0},          // stray continuation bytes
      {"\xc0\xaf", 0, 0, 0},          // overlong "/"
      {"\xc1\xbf", 0, 0, 0},          // overlong
      {"\xe0\x9f\xbf", 0, 0, 0},      // overlong
      {"\xf0\x8f\xbf\xbf", 0, 0, 0},  // overlong
      {"\xf4\x90\x80\x80", 0, 0, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0, 0},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", 0, 0, 0},
      {"\xff", 0, 0, 0},
      {"\xc3", 0, 0, 0},              // cut short
      {"\xe2\x82", 0, 0, 0},          // cut short
      {"\xf0\x9f\x98", 0, 0, 0},      // cut short
      {"\xc3\x28", 0, 0, 0},          // second byte not a continuation
      {"\xe2\x28\xa1", 0, 0, 0},      // second byte not a continuation
      {"\xe2\x82\x28", 0, 0, 0},      // third byte not a continuation
      {"\xf0\x9f\x98\x28", 0, 0, 0},  // fourth byte not a continuation
  };
  for (const Case& c : cases) {
    std::string shown;
    for (char b : c.in) {
      AppendHex(shown, static_cast<unsigned char>(b), 2);
      shown += ' ';
    }
    SCOPED_TRACE(shown);
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(c.in, cp), c.len);
    if (c.len > 0) {
      EXPECT_EQ(cp, c.cp);
    }
    cp = 0;
    EXPECT_EQ(DecodeUtf8(c.in, cp, Utf8Form::kSurrogates), c.lenWithSurrogates);
    if (c.lenWithSurrogates > 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

TEST(HexTest, AppendsTheLowestDigitsMostSignificantFirst) {
  std::string out = "x";
  AppendHex(out, 0x0123456789abcdefULL, 16);
  EXPECT_EQ(out, "x0123456789abcdef");
  out.clear();
  AppendHex(out, 0x1f, 2);
  AppendHex(out, 0xabc, 2);  // only the lowest two
  AppendHex(out, 0x7, 4);
  EXPECT_EQ(out, "1fbc0007");
}

}  // namespace
}  // namespace platform
