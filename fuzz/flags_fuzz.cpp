// The option parser: for any argument vector, the outcome (values, the
// positional arguments, the message and what is written) matches a model
// built straight from the command's parsing rules, and the help text is the
// documented one.
//
// The input is the argument vector with a NUL after each argument. Parsing
// only: nothing here runs a search or touches the file system.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "cli/options.h"
#include "cli/quote.h"
#include "fuzz_util.h"

namespace {

constexpr int64_t kWorkers = 4;

const std::string kHelp =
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
    "    \tnumber of parallel hashing workers (default 4)\n"
    "  -yes\n"
    "    \tskip the confirmation prompt and apply immediately\n";

class Capture : public platform::Writer {
 public:
  platform::Status Write(std::string_view data) override {
    text.append(data);
    return platform::Ok();
  }
  std::string text;
};

// The integer-literal rule: "" when `s` is a literal in range (its value in
// `out`), else "parse error" or "value out of range".
std::string literal(std::string_view s, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  std::string_view digits = s;
  std::string_view allowed = "0123456789";
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    base = p == 'b' ? 2 : p == 'x' ? 16 : 8;
    allowed = p == 'b' ? "01" : p == 'x' ? "0123456789abcdefABCDEF" : "01234567";
    digits = p == 'b' || p == 'o' || p == 'x' ? s.substr(2) : s;
  }
  // (_? digit)+, where an underscore may lead only after a base prefix or
  // the leading 0 (which is itself a digit).
  std::string plain;
  bool mayUnderscore = digits.data() != s.data();
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '_' && mayUnderscore && i + 1 < digits.size() && digits[i + 1] != '_') {
      continue;
    }
    if (allowed.find(digits[i]) == std::string_view::npos) {
      return "parse error";
    }
    plain += digits[i];
    mayUnderscore = true;
  }
  if (plain.empty()) {
    return "parse error";
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(plain.c_str(), &end, base);
  const unsigned long long limit = negative ? (1ULL << 63) : (1ULL << 63) - 1;
  if (errno == ERANGE || v > limit) {
    return "value out of range";
  }
  FUZZ_CHECK(*end == '\0', plain);
  out = negative ? static_cast<int64_t>(0ULL - v) : static_cast<int64_t>(v);
  return "";
}

struct Model {
  std::map<std::string, int64_t> values = {{"delete", 0},   {"link", 0},          {"dry-run", 0},
                                           {"yes", 0},      {"json", 0},          {"basic", 0},
                                           {"min-size", 1}, {"workers", kWorkers}};
  std::vector<std::string> args;
  std::string message;  // set on a failure
  bool help = false;
};

bool isInt(std::string_view name) { return name == "min-size" || name == "workers"; }

// Applies the option at args[pos]; false when options end or parsing stops.
bool step(const std::vector<std::string>& args, size_t& pos, Model& m) {
  const std::string& a = args[pos];
  if (a.size() < 2 || a[0] != '-') {
    return false;
  }
  if (a == "--") {
    ++pos;
    return false;
  }
  std::string name = a.substr(a[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    m.message = "bad flag syntax: " + a;
    return false;
  }
  ++pos;
  const size_t eq = name.find('=', 1);
  const bool attached = eq != std::string::npos;
  std::string value = attached ? name.substr(eq + 1) : "";
  name = name.substr(0, eq);
  if (!m.values.contains(name)) {
    if (name == "help" || name == "h") {
      m.help = true;
    } else {
      m.message = "flag provided but not defined: -" + name;
    }
    return false;
  }
  if (!isInt(name)) {
    const std::string yes[] = {"1", "t", "T", "TRUE", "true", "True"};
    const std::string no[] = {"0", "f", "F", "FALSE", "false", "False"};
    bool set = !attached || std::find(std::begin(yes), std::end(yes), value) != std::end(yes);
    if (attached && !set && std::find(std::begin(no), std::end(no), value) == std::end(no)) {
      m.message = "invalid boolean value " + cli::Quote(value) + " for -" + name + ": parse error";
      return false;
    }
    m.values[name] = set ? 1 : 0;
    return true;
  }
  if (!attached) {
    if (pos == args.size()) {
      m.message = "flag needs an argument: -" + name;
      return false;
    }
    value = args[pos++];
  }
  int64_t n = 0;
  if (std::string why = literal(value, n); !why.empty()) {
    m.message = "invalid value " + cli::Quote(value) + " for flag -" + name + ": " + why;
    return false;
  }
  m.values[name] = n;
  return true;
}

Model model(const std::vector<std::string>& args) {
  Model m;
  size_t pos = 0;
  while (pos < args.size() && step(args, pos, m)) {
  }
  if (m.message.empty() && !m.help) {
    m.args.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (!arg.empty()) {
    args.push_back(arg);
  }

  Capture out;
  cli::FlagSet fs("twinferret", out);
  cli::RegisterOptions(fs, kWorkers);
  FUZZ_CHECK(fs.HelpText() == kHelp, fs.HelpText());
  const auto st = fs.Parse(args);
  const Model want = model(args);
  if (want.help) {
    FUZZ_CHECK(!st && st.error().Message() == cli::kHelpRequested, "help request");
    FUZZ_CHECK(out.text == kHelp, out.text);
    return 0;
  }
  if (!want.message.empty()) {
    FUZZ_CHECK(!st, want.message);
    FUZZ_CHECK(st.error().Message() == want.message, st.error().Message());
    FUZZ_CHECK(out.text == want.message + "\n" + kHelp, out.text);
    return 0;
  }
  FUZZ_CHECK(st.has_value(), st.error().Message());
  FUZZ_CHECK(out.text.empty(), out.text);
  FUZZ_CHECK(fs.Args() == want.args, "positional arguments");
  for (const auto& [name, value] : want.values) {
    const int64_t got = isInt(name) ? fs.GetInt(name) : (fs.GetBool(name) ? 1 : 0);
    FUZZ_CHECK(got == value, name);
  }
  return 0;
}
