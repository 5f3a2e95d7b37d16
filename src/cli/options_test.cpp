#include "cli/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "test_util.h"

namespace cli {
namespace {

// The option names the command registers, read from its help text so that
// nothing here has to list them again.
std::set<std::string> registeredNames() {
  testutil::CaptureWriter sink;
  FlagSet fs("twinferret", sink);
  RegisterOptions(fs, 2);
  std::set<std::string> names;
  const std::string help = fs.HelpText();
  std::string_view rest = help;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("  -")) {
      line.remove_prefix(3);
      names.emplace(line.substr(0, line.find(' ')));
    }
  }
  return names;
}

std::string sourceFile(std::string_view rel) {
  return testutil::ReadFile(std::string(TWINFERRET_SOURCE_DIR) + "/" + std::string(rel));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The options the manual page's OPTIONS section describes: the first word of
// the line after each .TP, with roff's "\-" read as a dash and the leading
// dashes dropped ("--min-size" gives min-size).
std::set<std::string> manualOptions(const std::string& page) {
  std::set<std::string> names;
  bool inOptions = false;
  bool tagNext = false;
  for (const std::string& line : lines(page)) {
    if (line.starts_with(".SH")) {
      inOptions = line == ".SH OPTIONS";
      continue;
    }
    if (!inOptions) {
      continue;
    }
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    if (!tagNext) {
      continue;
    }
    tagNext = false;
    // ".B \-\-delete", ".BI \-\-min\-size " N"", ".BR \-h ", " \-\-help"
    size_t space = line.find(' ');
    std::string tag = space == std::string::npos ? "" : line.substr(space + 1);
    std::string plain;
    for (size_t i = 0; i < tag.size(); ++i) {
      if (tag.compare(i, 2, "\\-") == 0) {
        plain += '-';
        ++i;
      } else {
        plain += tag[i];
      }
    }
    plain = plain.substr(0, plain.find_first_of(" \""));
    names.emplace(plain.substr(plain.find_first_not_of('-')));
  }
  return names;
}

TEST(OptionsDocs, ManualDescribesExactlyTheRegisteredOptions) {
  const std::string page = sourceFile("doc/twinferret.1.in");
  ASSERT_FALSE(page.empty()) << "cannot read doc/twinferret.1.in under " << TWINFERRET_SOURCE_DIR;
  std::set<std::string> expected = registeredNames();
  ASSERT_EQ(expected.size(), 8u);
  // The parser answers -h and --help itself; the manual lists them as one
  // entry whose first word is -h.
  expected.insert("h");
  EXPECT_EQ(manualOptions(page), expected);
}

// The option names a completion file offers: the words of the first group of
// every match of `pattern`.
std::set<std::string> offered(const std::string& text, const std::string& pattern) {
  std::set<std::string> names;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    std::string words = (*it)[1].str() + " ";
    for (size_t start = 0, end; (end = words.find(' ', start)) != std::string::npos;
         start = end + 1) {
      if (end > start) {
        names.insert(words.substr(start, end - start));
      }
    }
  }
  return names;
}

TEST(OptionsDocs, CompletionsOfferExactlyTheRegisteredOptions) {
  struct Shell {
    const char* file;
    // Its first group holds one or more option names.
    const char* pattern;
  };
  const Shell shells[] = {
      // bash keeps the names in one list and adds the dashes itself.
      {"completions/twinferret.bash", R"(flags='([^']*)')"},
      // zsh: {-NAME,--NAME} or, for an option with a value, {-NAME=,--NAME=}.
      {"completions/_twinferret", R"(\{-([a-z-]+)=?,--\1=?\})"},
      // fish: "-l NAME -o NAME".
      {"completions/twinferret.fish", R"(-l ([a-z-]+) -o \1 )"},
  };
  std::set<std::string> expected = registeredNames();
  expected.insert("help");
  for (const Shell& shell : shells) {
    std::string text = sourceFile(shell.file);
    ASSERT_FALSE(text.empty()) << "cannot read " << shell.file;
    EXPECT_EQ(offered(text, shell.pattern), expected) << shell.file;
  }
}

}  // namespace
}  // namespace cli
