#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/writer.h"
#include "platform/system/error.h"

namespace cli {

// The message of the error FlagSet::Parse returns when the command line asks
// for help ("-h", "-help", "--h" or "--help", none of them registered).
inline constexpr std::string_view kHelpRequested = "flag: help requested";

// A set of named command-line options, each a boolean or a signed 64-bit
// integer, and the parser for them. The parser never ends the process: every
// failure and every help request comes back from Parse as an error, after the
// messages and the help text have gone to the set's output writer. One thread
// at a time.
class FlagSet {
 public:
  // `name` appears in the help text's first line; `output` receives the
  // parser's messages and help text and must outlive the set.
  FlagSet(std::string name, platform::Writer& output);

  // Registers a boolean option. Registering a name again replaces the option.
  void Bool(std::string name, bool def, std::string usage);
  // Registers a signed 64-bit integer option. Registering a name again
  // replaces the option.
  void Int(std::string name, int64_t def, std::string usage);

  // Parses `args` (without the program name), setting the options they name
  // and keeping the positional arguments for Args(). On a failure writes the
  // message line and then the help text, and returns the message as the
  // error; on a help request writes the help text alone and returns an error
  // reading kHelpRequested. Write failures are ignored.
  platform::Status Parse(const std::vector<std::string>& args);

  // The value of the boolean option `name`: its default until Parse sets it.
  // False for a name that is not a registered boolean option.
  bool GetBool(std::string_view name) const;
  // The value of the integer option `name`: its default until Parse sets it.
  // Zero for a name that is not a registered integer option.
  int64_t GetInt(std::string_view name) const;

  // The positional arguments left by the last Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // The help text: the "Usage of NAME:" line, then two lines per option,
  // sorted by name, every line ending in a line feed.
  std::string HelpText() const;

 private:
  enum class Kind { kBool, kInt };
  struct Option {
    Kind kind;
    int64_t def;  // booleans hold 0 or 1
    int64_t value;
    std::string usage;
  };

  // Writes `message` as one line, then the help text; returns it as an error.
  platform::Error fail(std::string message);
  // Parses the argument at `args[pos]`, advancing `pos` past it and any value
  // it takes. Returns false when options end there without an error.
  std::expected<bool, platform::Error> parseOne(const std::vector<std::string>& args, size_t& pos);

  std::string name_;
  platform::Writer& output_;
  std::map<std::string, Option, std::less<>> options_;
  std::vector<std::string> args_;
};

}  // namespace cli
