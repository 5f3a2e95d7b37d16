#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

void check(const std::vector<QuoteCase>& cases) {
  for (const auto& c : cases) {
    std::string shown;
    for (unsigned char b : c.in) {
      static const char kHex[] = "0123456789abcdef";
      shown += kHex[b >> 4];
      shown += kHex[b & 0xF];
      shown += ' ';
    }
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << shown;
  }
}

TEST(QuoteTest, PlainTextAndBackslashedCharacters) {
  check({
      {"", R"("")"},
      {"abc", R"("abc")"},
      {" ~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}", R"(" ~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {R"(\\"")", R"("\\\\\"\"")"},
  });
}

TEST(QuoteTest, ControlBytes) {
  check({
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00", 1), R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"a\nb", R"("a\nb")"},
  });
}

TEST(QuoteTest, PrintableNonAscii) {
  check({
      {"\xc3\xa9", "\"\xc3\xa9\""},                                  // U+00E9, a letter
      {"\xc2\xa1", "\"\xc2\xa1\""},                                  // U+00A1, punctuation
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},  // CJK letters
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // U+1F600, a symbol
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // U+FFFD itself is a symbol
      {"\xcc\x81", "\"\xcc\x81\""},                                  // U+0301, a combining mark
      {"\xf3\xa0\x84\x80", "\"\xf3\xa0\x84\x80\""},  // U+E0100, a variation selector (mark)
      {"\xd9\xa3", "\"\xd9\xa3\""},                  // U+0663, a digit
  });
}

TEST(QuoteTest, NonPrintableCodePoints) {
  check({
      {"\xc2\x80", R"("\u0080")"},              // C1 control
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xc2\x9f", R"("\u009f")"},              // C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen (format)
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"\xe1\x9a\x80", R"("\u1680")"},          // ogham space mark
      {"\xe2\x80\x80", R"("\u2000")"},          // en quad
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space (format)
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xe2\x80\xa9", R"("\u2029")"},          // paragraph separator
      {"\xe2\x80\xae", R"("\u202e")"},          // right-to-left override
      {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xef\xb7\x90", R"("\ufdd0")"},          // noncharacter
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark (format)
      {"\xef\xbf\xbe", R"("\ufffe")"},          // noncharacter
      {"\xef\xbf\xbf", R"("\uffff")"},          // noncharacter
      {"\xf0\x91\x82\xbd", R"("\U000110bd")"},  // Kaithi number sign (format)
      {"\xf0\x9d\x85\xb3", R"("\U0001d173")"},  // musical symbol begin beam (format)
      {"\xf0\x9f\xbf\xbe", R"("\U0001fffe")"},  // noncharacter
      {"\xf1\x80\x80\x80", R"("\U00040000")"},  // unassigned plane
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (format)
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use plane
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},  // private use plane
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // the last code point
      {"a\xe2\x80\x8b"
       "b",
       R"("a\u200bb")"},
  });
}

TEST(QuoteTest, InvalidUtf8IsEscapedBytewise) {
  check({
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},                                   // stray continuation byte
      {"\xc3", R"("\xc3")"},                                   // truncated at the end
      {"\xc3(", R"("\xc3(")"},                                 // truncated by an ASCII byte
      {"\xe2\x82", R"("\xe2\x82")"},                           // truncated three-byte sequence
      {"\xe2\x82\xe2\x82\xac", "\"\\xe2\\x82\xe2\x82\xac\""},  // then a valid euro sign
      {"\xc0\xaf", R"("\xc0\xaf")"},                           // overlong '/'
      {"\xc1\xbf", R"("\xc1\xbf")"},                           // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},                   // overlong, three bytes
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},           // overlong, four bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                   // surrogate
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},                   // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},           // above U+10FFFF
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},           // invalid lead byte
      {"\xfe\xfe\xff", R"("\xfe\xfe\xff")"},
      {"a\xff\"\\", R"("a\xff\"\\")"},
  });
}

}  // namespace
}  // namespace cli
