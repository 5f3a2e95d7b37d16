#include "report/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace report {
namespace {

std::string encode(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

TEST(AppendJSONString, EveryControlByte) {
  const char* const kExpected[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
  };
  for (int b = 0; b < 0x20; ++b) {
    const std::string in(1, static_cast<char>(b));
    EXPECT_EQ(encode(in), "\"" + std::string(kExpected[b]) + "\"") << "byte 0x" << std::hex << b;
  }
}

TEST(AppendJSONString, Table) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;  // without the enclosing quotes
  };
  using namespace std::string_view_literals;
  const Case kCases[] = {
      {"empty", ""sv, ""sv},
      {"plain ascii", "abc XYZ 019 /._-~"sv, "abc XYZ 019 /._-~"sv},
      {"quote", "a\"b"sv, "a\\\"b"sv},
      {"backslash doubled", "C:\\dir\\f"sv, "C:\\\\dir\\\\f"sv},
      {"html characters", "<a&b>"sv, "\\u003ca\\u0026b\\u003e"sv},
      {"del unchanged", "\x7f"sv, "\x7f"sv},
      {"nul in the middle", "a\0b"sv, "a\\u0000b"sv},
      {"two-byte", "\xc3\xa9"sv, "\xc3\xa9"sv},
      {"smallest two-byte", "\xc2\x80"sv, "\xc2\x80"sv},
      {"three-byte", "\xe2\x82\xac"sv, "\xe2\x82\xac"sv},
      {"smallest three-byte", "\xe0\xa0\x80"sv, "\xe0\xa0\x80"sv},
      {"last before surrogates", "\xed\x9f\xbf"sv, "\xed\x9f\xbf"sv},
      {"first after surrogates", "\xee\x80\x80"sv, "\xee\x80\x80"sv},
      {"replacement char itself", "\xef\xbf\xbd"sv, "\xef\xbf\xbd"sv},
      {"four-byte", "\xf0\x9f\x98\x80"sv, "\xf0\x9f\x98\x80"sv},
      {"smallest four-byte", "\xf0\x90\x80\x80"sv, "\xf0\x90\x80\x80"sv},
      {"largest code point", "\xf4\x8f\xbf\xbf"sv, "\xf4\x8f\xbf\xbf"sv},
      {"line separator", "a\xe2\x80\xa8z"sv, "a\\u2028z"sv},
      {"paragraph separator", "\xe2\x80\xa9"sv, "\\u2029"sv},
      {"neighbour of separators", "\xe2\x80\xa7\xe2\x80\xaa"sv, "\xe2\x80\xa7\xe2\x80\xaa"sv},
      {"overlong nul", "\xc0\x80"sv, "\\ufffd\\ufffd"sv},
      {"overlong two-byte C1", "\xc1\xbf"sv, "\\ufffd\\ufffd"sv},
      {"overlong three-byte", "\xe0\x80\x80"sv, "\\ufffd\\ufffd\\ufffd"sv},
      {"overlong three-byte upper", "\xe0\x9f\xbf"sv, "\\ufffd\\ufffd\\ufffd"sv},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
      {"high surrogate", "\xed\xa0\x80"sv, "\\ufffd\\ufffd\\ufffd"sv},
      {"low surrogate", "\xed\xbf\xbf"sv, "\\ufffd\\ufffd\\ufffd"sv},
      {"above U+10FFFF", "\xf4\x90\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
      {"F5 lead", "\xf5\x80\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
      {"F5 to FF alone", "\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff"sv,
       "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"sv},
      {"lone continuation", "a\x80z"sv, "a\\ufffdz"sv},
      {"lone continuation BF", "\xbf"sv, "\\ufffd"sv},
      {"two-byte cut at end", "a\xc3"sv, "a\\ufffd"sv},
      {"three-byte cut at end", "a\xe2\x82"sv, "a\\ufffd\\ufffd"sv},
      {"four-byte cut at end", "a\xf0\x9f\x98"sv, "a\\ufffd\\ufffd\\ufffd"sv},
      {"two-byte cut in middle", "\xc3z"sv, "\\ufffdz"sv},
      {"three-byte cut in middle", "\xe2\x82z\xe2\x82\xac"sv, "\\ufffd\\ufffdz\xe2\x82\xac"sv},
      {"four-byte cut by ascii", "\xf0\x9f\x98<"sv, "\\ufffd\\ufffd\\ufffd\\u003c"sv},
      {"lead then valid char", "\xe2\xc3\xa9"sv, "\\ufffd\xc3\xa9"sv},
      {"cut separator", "\xe2\x80"sv, "\\ufffd\\ufffd"sv},
      {"mixed", "x\n\"\xff\xe2\x80\xa8&"sv, "x\\n\\\"\\ufffd\\u2028\\u0026"sv},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(encode(c.in), "\"" + std::string(c.want) + "\"") << c.name;
  }
}

TEST(AppendJSONString, AppendsToExistingText) {
  std::string out = "[";
  AppendJSONString(out, "a");
  out += ',';
  AppendJSONString(out, "\\");
  EXPECT_EQ(out, "[\"a\",\"\\\\\"");
}

}  // namespace
}  // namespace report
