#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/options.h"
#include "test_util.h"

namespace cli {
namespace {

// The help text of the real option set with a workers default of 2.
constexpr std::string_view kHelp =
    "Usage of twinferret:\n"
    "  -basic\n"
    "    \tfast but unverified: skip the full-file hash and trust the sample hash alone "
    "(report-only, cannot be used with --delete/--link)\n"
    "  -delete\n"
    "    \tdelete duplicate copies\n"
    "  -dry-run\n"
    "    \tshow the plan without making any changes\n"
    "  -json\n"
    "    \tstream output as JSON Lines (one JSON object per line) instead of text\n"
    "  -link\n"
    "    \treplace duplicate copies with hardlinks\n"
    "  -min-size int\n"
    "    \tskip files smaller than this many bytes (default 1)\n"
    "  -workers int\n"
    "    \tnumber of parallel hashing workers (default 2)\n"
    "  -yes\n"
    "    \tskip the confirmation prompt and apply immediately\n";

std::string describe(const std::vector<std::string>& args) {
  std::string s = "args:";
  for (const auto& a : args) {
    s += " [" + a + "]";
  }
  return s;
}

TEST(FlagSetTest, HelpTextOfTheRealOptions) {
  testutil::CaptureWriter out;
  FlagSet fs("twinferret", out);
  RegisterOptions(fs, 2);
  EXPECT_EQ(fs.HelpText(), kHelp);
  EXPECT_TRUE(out.writes.empty());
}

TEST(FlagSetTest, DefaultsOfTheRealOptions) {
  testutil::CaptureWriter out;
  FlagSet fs("twinferret", out);
  RegisterOptions(fs, 7);
  ASSERT_TRUE(fs.Parse({"dir"}).has_value());
  for (const char* name : {"delete", "link", "dry-run", "yes", "json", "basic"}) {
    EXPECT_FALSE(fs.GetBool(name)) << name;
  }
  EXPECT_EQ(fs.GetInt("min-size"), 1);
  EXPECT_EQ(fs.GetInt("workers"), 7);
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"dir"});
}

TEST(FlagSetTest, HelpTextShowsOnlyNonZeroDefaults) {
  testutil::CaptureWriter out;
  FlagSet fs("tool", out);
  fs.Int("zero", 0, "an int");
  fs.Int("neg", -5, "a negative int");
  fs.Bool("on", true, "a bool that starts true");
  fs.Bool("off", false, "a bool that starts false");
  EXPECT_EQ(fs.HelpText(),
            "Usage of tool:\n"
            "  -neg int\n"
            "    \ta negative int (default -5)\n"
            "  -off\n"
            "    \ta bool that starts false\n"
            "  -on\n"
            "    \ta bool that starts true (default true)\n"
            "  -zero int\n"
            "    \tan int\n");
}

struct SuccessCase {
  std::vector<std::string> args;
  std::map<std::string, bool> bools;    // expected values; unlisted ones keep defaults
  std::map<std::string, int64_t> ints;  // expected values
  std::vector<std::string> positional;
};

TEST(FlagSetTest, AcceptedCommandLines) {
  const std::vector<SuccessCase> cases = {
      {{}, {}, {}, {}},
      {{"dir"}, {}, {}, {"dir"}},
      // Options must come first: everything from the first positional on is positional.
      {{"dir", "--json"}, {{"json", false}}, {}, {"dir", "--json"}},
      {{"-json", "dir", "-delete", "x"},
       {{"json", true}, {"delete", false}},
       {},
       {"dir", "-delete", "x"}},
      // "--" ends the options and is dropped; a second one is positional.
      {{"--", "-odd-name"}, {}, {}, {"-odd-name"}},
      {{"-json", "--", "--", "-link"}, {{"json", true}, {"link", false}}, {}, {"--", "-link"}},
      // A lone dash and an empty argument are positional.
      {{"-"}, {}, {}, {"-"}},
      {{"-json", "-", "-delete"}, {{"json", true}, {"delete", false}}, {}, {"-", "-delete"}},
      {{"", "-json"}, {{"json", false}}, {}, {"", "-json"}},
      // A slash is no option prefix.
      {{"/json"}, {{"json", false}}, {}, {"/json"}},
      // One or two dashes mean the same.
      {{"-json", "--delete", "d"}, {{"json", true}, {"delete", true}}, {}, {"d"}},
      // A boolean never takes the next argument.
      {{"-delete", "false"}, {{"delete", true}}, {}, {"false"}},
      {{"-delete=false", "-link", "dir"}, {{"delete", false}, {"link", true}}, {}, {"dir"}},
      // The last occurrence wins.
      {{"-workers", "2", "-workers", "3", "dir"}, {}, {{"workers", 3}}, {"dir"}},
      {{"-json=TRUE", "--json=0"}, {{"json", false}}, {}, {}},
      {{"-yes=false", "-yes"}, {{"yes", true}}, {}, {}},
      // Integers take the attached value or the next argument, whatever it looks like.
      {{"-min-size=10", "d"}, {}, {{"min-size", 10}}, {"d"}},
      {{"--min-size", "10", "d"}, {}, {{"min-size", 10}}, {"d"}},
      {{"-min-size", "-5", "-json"}, {{"json", true}}, {{"min-size", -5}}, {}},
      {{"-workers", "0", "-dry-run"}, {{"dry-run", true}}, {{"workers", 0}}, {}},
      // Mixed spellings of every option.
      {{"--delete=1", "-link=f", "-dry-run=T", "--yes=True", "-json=t", "-basic=true",
        "-min-size=0x10", "-workers=020", "root"},
       {{"delete", true},
        {"link", false},
        {"dry-run", true},
        {"yes", true},
        {"json", true},
        {"basic", true}},
       {{"min-size", 16}, {"workers", 16}},
       {"root"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    testutil::CaptureWriter out;
    FlagSet fs("twinferret", out);
    RegisterOptions(fs, 2);
    auto st = fs.Parse(c.args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    for (const auto& [name, want] : c.bools) {
      EXPECT_EQ(fs.GetBool(name), want) << name;
    }
    for (const auto& [name, want] : c.ints) {
      EXPECT_EQ(fs.GetInt(name), want) << name;
    }
    EXPECT_EQ(fs.Args(), c.positional);
    EXPECT_TRUE(out.writes.empty());
  }
}

TEST(FlagSetTest, BooleanValues) {
  const std::vector<std::pair<std::string, bool>> accepted = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [value, want] : accepted) {
    SCOPED_TRACE(value);
    testutil::CaptureWriter out;
    FlagSet fs("twinferret", out);
    fs.Bool("on", true, "");
    fs.Bool("off", false, "");
    ASSERT_TRUE(fs.Parse({"-on=" + value, "--off=" + value}).has_value());
    EXPECT_EQ(fs.GetBool("on"), want);
    EXPECT_EQ(fs.GetBool("off"), want);
  }
}

struct IntCase {
  std::string value;
  int64_t want;       // when error is empty
  std::string error;  // "", "parse error" or "value out of range"
};

TEST(FlagSetTest, IntegerLiterals) {
  const std::vector<IntCase> cases = {
      {"16", 16, ""},
      {"+16", 16, ""},
      {"-16", -16, ""},
      {"0", 0, ""},
      {"+0", 0, ""},
      {"-0", 0, ""},
      {"0x10", 16, ""},
      {"0X10", 16, ""},
      {"+0x10", 16, ""},
      {"-0x10", -16, ""},
      {"0xfF", 255, ""},
      {"0o20", 16, ""},
      {"0O20", 16, ""},
      {"020", 16, ""},
      {"00", 0, ""},
      {"0b10000", 16, ""},
      {"0B10000", 16, ""},
      {"1_6", 16, ""},
      {"0x_1", 1, ""},
      {"0_7", 7, ""},
      {"0b_1_0", 2, ""},
      {"1_000_000", 1000000, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"0x7fffffffffffffff", INT64_MAX, ""},
      {"-0x8000000000000000", INT64_MIN, ""},
      // Not literals.
      {"", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"+", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {"--1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1 ", 0, "parse error"},
      {"1.0", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"1__6", 0, "parse error"},
      {"_16", 0, "parse error"},
      {"16_", 0, "parse error"},
      {"-_16", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"0x__1", 0, "parse error"},
      {"0x1_", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0o8", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0o", 0, "parse error"},
      {"0b102", 0, "parse error"},
      {"0x1g", 0, "parse error"},
      {"0xz", 0, "parse error"},
      {"12x", 0, "parse error"},
      {"\xd9\xa3", 0, "parse error"},
      // Outside the signed 64-bit range.
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"1234567890123456789012345", 0, "value out of range"},
      {"-1234567890123456789012345", 0, "value out of range"},
      {"18446744073709551615", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      {"0x8000000000000000", 0, "value out of range"},
      // Only a well-formed literal can be out of range: a text that is not
      // one is a parse error wherever the fault stands.
      {"99999999999999999999x", 0, "parse error"},
      {"1234567890123456789012345x", 0, "parse error"},
      {"12345678901234567890123_45__", 0, "parse error"},
      {"x1234567890123456789012345", 0, "parse error"},
      {"9223372036854775808x", 0, "parse error"},
      {"18446744073709551615_", 0, "parse error"},
      {"0x1ffffffffffffffffg", 0, "parse error"},
      {"07777777777777777777777778", 0, "parse error"},
      {"-99999999999999999999 ", 0, "parse error"},
      {"0b1111111111111111111111111111111111111111111111111111111111111111", 0,
       "value out of range"},
      {"1_000_000_000_000_000_000_000", 0, "value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value [" + c.value + "]");
    testutil::CaptureWriter out;
    FlagSet fs("twinferret", out);
    fs.Int("n", 42, "");
    auto st = fs.Parse({"-n", c.value, "rest"});
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      EXPECT_EQ(fs.GetInt("n"), c.want);
      EXPECT_EQ(fs.Args(), std::vector<std::string>{"rest"});
      EXPECT_TRUE(out.writes.empty());
    } else {
      ASSERT_FALSE(st.has_value());
      std::string message = "invalid value \"" + c.value + "\" for flag -n: " + c.error;
      EXPECT_EQ(st.error().Message(), message);
      EXPECT_EQ(out.Text(),
                message + "\n" + "Usage of twinferret:\n  -n int\n    \t (default 42)\n");
    }
  }
}

struct FailureCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(FlagSetTest, RejectedCommandLines) {
  const std::vector<FailureCase> cases = {
      {{"---json", "dir"}, "bad flag syntax: ---json"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"-json", "--=", "dir"}, "bad flag syntax: --="},
      {{"--nosuch", "dir"}, "flag provided but not defined: -nosuch"},
      // The attached value is never shown, and the name always gets one dash.
      {{"--nosuch=5"}, "flag provided but not defined: -nosuch"},
      {{"-x=a=b"}, "flag provided but not defined: -x"},
      {{"-JSON"}, "flag provided but not defined: -JSON"},
      {{"-hh"}, "flag provided but not defined: -hh"},
      {{"-json=yes", "dir"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"-json=="}, "invalid boolean value \"=\" for -json: parse error"},
      {{"--delete=tRUE"}, "invalid boolean value \"tRUE\" for -delete: parse error"},
      {{"-delete=2"}, "invalid boolean value \"2\" for -delete: parse error"},
      {{"-delete=\"on\\\n"}, "invalid boolean value \"\\\"on\\\\\\n\" for -delete: parse error"},
      {{"-min-size"}, "flag needs an argument: -min-size"},
      {{"-json", "--workers"}, "flag needs an argument: -workers"},
      // The next argument is the value even when it looks like an option.
      {{"-min-size", "-json", "dir"}, "invalid value \"-json\" for flag -min-size: parse error"},
      {{"-min-size", "--", "dir"}, "invalid value \"--\" for flag -min-size: parse error"},
      {{"-min-size=abc", "dir"}, "invalid value \"abc\" for flag -min-size: parse error"},
      {{"-min-size="}, "invalid value \"\" for flag -min-size: parse error"},
      {{"-min-size=1=2"}, "invalid value \"1=2\" for flag -min-size: parse error"},
      {{"-workers", "1234567890123456789012345"},
       "invalid value \"1234567890123456789012345\" for flag -workers: value out of range"},
      {{"-min-size=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -min-size: value out of range"},
      // Parsing stops at the first fault.
      {{"-nosuch", "-json=yes"}, "flag provided but not defined: -nosuch"},
      {{"-json=yes", "-nosuch"}, "invalid boolean value \"yes\" for -json: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    testutil::CaptureWriter out;
    FlagSet fs("twinferret", out);
    RegisterOptions(fs, 2);
    auto st = fs.Parse(c.args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.message);
    ASSERT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes[0], c.message + "\n");
    EXPECT_EQ(out.writes[1], kHelp);
  }
}

TEST(FlagSetTest, HelpRequests) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},          {"-help"},       {"--h"},           {"--help"},           {"-help=x"},
      {"--h=", "dir"}, {"-json", "-h"}, {"-h", "-nosuch"}, {"-help", "--", "x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(describe(args));
    testutil::CaptureWriter out;
    FlagSet fs("twinferret", out);
    RegisterOptions(fs, 2);
    auto st = fs.Parse(args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), kHelpRequested);
    EXPECT_EQ(out.Text(), kHelp);
  }
}

TEST(FlagSetTest, HelpIsAnOrdinaryOptionWhenRegistered) {
  testutil::CaptureWriter out;
  FlagSet fs("tool", out);
  fs.Bool("help", false, "show help");
  ASSERT_TRUE(fs.Parse({"-help", "x"}).has_value());
  EXPECT_TRUE(fs.GetBool("help"));
  EXPECT_TRUE(out.writes.empty());
}

TEST(FlagSetTest, WriteFailuresDoNotChangeTheOutcome) {
  testutil::FailingWriter out;
  FlagSet fs("twinferret", out);
  RegisterOptions(fs, 2);
  auto st = fs.Parse({"-nosuch"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "flag provided but not defined: -nosuch");
  EXPECT_EQ(out.attempts, 2);

  auto help = fs.Parse({"-h"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().Message(), kHelpRequested);
}

TEST(FlagSetTest, UnknownNamesReadAsZero) {
  testutil::CaptureWriter out;
  FlagSet fs("twinferret", out);
  RegisterOptions(fs, 2);
  EXPECT_FALSE(fs.GetBool("nosuch"));
  EXPECT_EQ(fs.GetInt("nosuch"), 0);
  // Asking for the wrong type reads as zero too.
  EXPECT_EQ(fs.GetInt("json"), 0);
  EXPECT_FALSE(fs.GetBool("min-size"));
}

TEST(FlagSetTest, ReparseReplacesPositionals) {
  testutil::CaptureWriter out;
  FlagSet fs("twinferret", out);
  RegisterOptions(fs, 2);
  ASSERT_TRUE(fs.Parse({"a", "b"}).has_value());
  ASSERT_TRUE(fs.Parse({"-json", "c"}).has_value());
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace cli
