#include "platform/text/utf16.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf16Test, RoundTripsTextAndLoneSurrogates) {
  const std::u16string names[] = {
      u"",
      u"plain.txt",
      u"caf\u00e9 \u65e5\u672c",
      u"emoji \U0001F600 end",
      std::u16string{u'a', char16_t(0xD800), u'b'},              // lone high half
      std::u16string{char16_t(0xDC00)},                          // lone low half
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},        // halves in the wrong order
      std::u16string{char16_t(0xD83D), char16_t(0xD83D), u'x'},  // high half twice
  };
  for (const auto& n : names) {
    EXPECT_EQ(ToUtf16(FromUtf16(n)), n) << FromUtf16(n);
  }
  EXPECT_EQ(FromUtf16(u"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(FromUtf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf16(std::u16string{char16_t(0xD800)}), "\xed\xa0\x80");
}

TEST(Utf16Test, BytesThatAreNotUtf8BecomeReplacements) {
  EXPECT_EQ(ToUtf16("a\xff"
                    "b"),
            u"a\uFFFDb");
  EXPECT_EQ(ToUtf16("\xc3"), u"\uFFFD");                                // cut short
  EXPECT_EQ(ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");                      // overlong
  EXPECT_EQ(ToUtf16("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // beyond U+10FFFF
}

}  // namespace
}  // namespace platform
