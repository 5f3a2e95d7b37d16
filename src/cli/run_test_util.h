#pragma once

// Helpers shared by the tests of a whole run.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/options.h"
#include "cli/run.h"
#include "fake_directory.h"
#include "platform/fs/file_system.h"
#include "test_util.h"

namespace cli::test_helpers {

using testutil::TempDir;

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// The elapsed time in progress lines depends on the machine.
inline std::string normalize(const std::string& s) {
  static const std::regex elapsed(R"(\([0-9hms]+ elapsed\))");
  return std::regex_replace(s, elapsed, "(T elapsed)");
}

inline Output run(const std::vector<std::string>& args, const std::string& input = "") {
  testutil::StringReader in(input);
  testutil::CaptureWriter out, err;
  Output o;
  o.status = Run(args, in, out, err);
  o.out = out.Text();
  o.err = normalize(err.Text());
  return o;
}

// A whole run whose actions reach files through the fake `disk`.
inline Output runOn(testutil::FakeDisk& disk, const std::vector<std::string>& args) {
  testutil::StringReader in("");
  testutil::CaptureWriter out, err;
  Output o;
  o.status = Run(args, in, out, err,
                 [&disk](const std::string& path)
                     -> std::expected<std::unique_ptr<platform::Directory>, platform::Error> {
                   auto dir = disk.Open(path);
                   if (!dir) {
                     return std::unexpected(platform::Error("open " + path + ": refused"));
                   }
                   return dir;
                 });
  o.out = out.Text();
  o.err = normalize(err.Text());
  return o;
}

// The option set's own help text, checked byte for byte in flags_test.cpp.
inline std::string helpText() {
  testutil::CaptureWriter unused;
  FlagSet fs("twinferret", unused);
  RegisterOptions(fs, platform::ProcessorCount());
  return fs.HelpText();
}

// A tree with one duplicate pair (a/x.txt older, so kept) and a unique file.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = dir_.Write("a/x.txt", "hello");
    dup_ = dir_.Write("b/x.txt", "hello");
    dir_.Write("c.txt", "unique file");
    testutil::SetModTime(kept_, 1000);
    testutil::SetModTime(dup_, 2000);
  }
  std::string groupBlock(const std::string& label) const {
    return "Group 1 (5 bytes, 1 copy):\n  keep: " + kept_ + "\n  " + label + ": " + dup_ + "\n";
  }
  static constexpr const char* kProgress =
      "progress: 3 files scanned, 2 candidates, 4 hashes done, 1 group found (T elapsed)\n";
  TempDir dir_;
  std::string kept_, dup_;
};

// The lines of `text`, sorted, each ending in a line feed: groups stream in
// the order they are confirmed, and listings in the order of the system.
inline std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) {
    out += line + "\n";
  }
  return out;
}

}  // namespace cli::test_helpers
