#include "cli/flags.h"

#include <limits>
#include <utility>

#include "cli/quote.h"

namespace cli {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

char lower(char c) { return static_cast<char>(c | 0x20); }

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// The base that `s` (a literal without its sign) is written in, and the
// length of its base prefix: 0b, 0o or 0x in either case, or a leading 0
// (octal) that is itself a digit.
unsigned baseOf(std::string_view s, size_t& prefix) {
  prefix = 0;
  if (s.size() < 2 || s[0] != '0') {
    return 10;
  }
  switch (lower(s[1])) {
    case 'b':
      prefix = 2;
      return 2;
    case 'o':
      prefix = 2;
      return 8;
    case 'x':
      prefix = 2;
      return 16;
    default:
      return 8;
  }
}

// The value of the digit `c` in `base`, or -1 when it is not one.
int digitValue(char c, unsigned base) {
  int value = 99;
  if (isDecimal(c)) {
    value = c - '0';
  } else if (lower(c) >= 'a' && lower(c) <= 'f') {
    value = lower(c) - 'a' + 10;
  }
  return value < static_cast<int>(base) ? value : -1;
}

// Whether `s` (without its sign) is an integer literal: at least one digit of
// its base after the prefix, and each underscore standing between two digits
// or between the base prefix and a digit.
bool isLiteral(std::string_view s) {
  size_t prefix = 0;
  const unsigned base = baseOf(s, prefix);
  bool digits = false;
  bool afterDigit = prefix > 0;  // a base prefix may be followed by an underscore
  bool afterUnderscore = false;
  for (size_t i = prefix; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (!afterDigit) {
        return false;
      }
      afterDigit = false;
      afterUnderscore = true;
    } else if (digitValue(s[i], base) >= 0) {
      digits = true;
      afterDigit = true;
      afterUnderscore = false;
    } else {
      return false;
    }
  }
  return digits && !afterUnderscore;
}

// Reads an unsigned integer literal with an optional base prefix. Only a
// well-formed literal can be out of range: the whole text is checked first,
// so "99999999999999999999x" is a parse error, not an overflow.
std::expected<uint64_t, std::string_view> parseUnsigned(std::string_view s) {
  if (!isLiteral(s)) {
    return std::unexpected(kParseError);
  }
  size_t prefix = 0;
  const unsigned base = baseOf(s, prefix);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (char c : s.substr(prefix)) {
    if (c == '_') {
      continue;
    }
    const auto digit = static_cast<uint64_t>(digitValue(c, base));
    if (n > (kMax - digit) / base) {
      return std::unexpected(kRangeError);
    }
    n = n * base + digit;
  }
  return n;
}

// Reads a signed 64-bit integer literal: optional sign, then decimal digits,
// or 0b/0o/0x (either case) and digits of that base, or 0 and octal digits,
// with single underscores allowed between digits and after a base prefix.
std::expected<int64_t, std::string_view> parseInt(std::string_view s) {
  if (s.empty()) {
    return std::unexpected(kParseError);
  }
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  auto un = parseUnsigned(s);
  if (!un) {
    return std::unexpected(un.error());
  }
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && *un >= kLimit) {
    return std::unexpected(kRangeError);
  }
  if (negative && *un > kLimit) {
    return std::unexpected(kRangeError);
  }
  if (negative) {
    // 0 - un in unsigned arithmetic, so -2^63 converts without overflow.
    return static_cast<int64_t>(uint64_t{0} - *un);
  }
  return static_cast<int64_t>(*un);
}

std::expected<bool, std::string_view> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::unexpected(kParseError);
}

}  // namespace

FlagSet::FlagSet(std::string name, platform::Writer& output)
    : name_(std::move(name)), output_(output) {}

void FlagSet::Bool(std::string name, bool def, std::string usage) {
  options_.insert_or_assign(std::move(name),
                            Option{Kind::kBool, def ? 1 : 0, def ? 1 : 0, std::move(usage)});
}

void FlagSet::Int(std::string name, int64_t def, std::string usage) {
  options_.insert_or_assign(std::move(name), Option{Kind::kInt, def, def, std::move(usage)});
}

bool FlagSet::GetBool(std::string_view name) const {
  auto it = options_.find(name);
  return it != options_.end() && it->second.kind == Kind::kBool && it->second.value != 0;
}

int64_t FlagSet::GetInt(std::string_view name) const {
  auto it = options_.find(name);
  if (it == options_.end() || it->second.kind != Kind::kInt) {
    return 0;
  }
  return it->second.value;
}

std::string FlagSet::HelpText() const {
  std::string text = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, option] : options_) {
    text += "  -" + name;
    if (option.kind == Kind::kInt) {
      text += " int";
    }
    text += "\n    \t" + option.usage;
    if (option.def != 0) {
      text += " (default ";
      text += option.kind == Kind::kBool ? "true" : std::to_string(option.def);
      text += ")";
    }
    text += "\n";
  }
  return text;
}

platform::Error FlagSet::fail(std::string message) {
  // The messages are best effort: a broken error stream must not change the
  // outcome of parsing.
  (void)output_.Write(message + "\n");
  (void)output_.Write(HelpText());
  return platform::Error(std::move(message));
}

platform::Status FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  size_t pos = 0;
  while (true) {
    auto more = parseOne(args, pos);
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      break;
    }
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  return platform::Ok();
}

std::expected<bool, platform::Error> FlagSet::parseOne(const std::vector<std::string>& args,
                                                       size_t& pos) {
  if (pos >= args.size()) {
    return false;
  }
  const std::string& arg = args[pos];
  if (arg.size() < 2 || arg[0] != '-') {
    return false;
  }
  size_t dashes = 1;
  if (arg[1] == '-') {
    if (arg.size() == 2) {
      ++pos;
      return false;
    }
    dashes = 2;
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(fail("bad flag syntax: " + arg));
  }
  ++pos;

  bool hasValue = false;
  std::string_view value;
  // An equals sign in the first position was rejected above, so the name is
  // never empty.
  size_t eq = name.find('=', 1);
  if (eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }

  auto it = options_.find(name);
  if (it == options_.end()) {
    if (name == "help" || name == "h") {
      (void)output_.Write(HelpText());
      return std::unexpected(platform::Error(std::string(kHelpRequested)));
    }
    return std::unexpected(fail("flag provided but not defined: -" + std::string(name)));
  }
  Option& option = it->second;

  if (option.kind == Kind::kBool) {
    if (!hasValue) {
      option.value = 1;
      return true;
    }
    auto parsed = parseBool(value);
    if (!parsed) {
      return std::unexpected(fail("invalid boolean value " + Quote(value) + " for -" +
                                  std::string(name) + ": " + std::string(parsed.error())));
    }
    option.value = *parsed ? 1 : 0;
    return true;
  }

  // An integer option takes the next argument as its value, whatever it is.
  if (!hasValue && pos < args.size()) {
    value = args[pos];
    ++pos;
    hasValue = true;
  }
  if (!hasValue) {
    return std::unexpected(fail("flag needs an argument: -" + std::string(name)));
  }
  auto parsed = parseInt(value);
  if (!parsed) {
    return std::unexpected(fail("invalid value " + Quote(value) + " for flag -" +
                                std::string(name) + ": " + std::string(parsed.error())));
  }
  option.value = *parsed;
  return true;
}

}  // namespace cli
