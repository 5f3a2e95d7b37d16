#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "dedupe/types.h"
#include "platform/io/writer.h"

namespace cli {

// An elapsed time rounded to whole seconds (a half second rounds up) in the
// notation 0s, 59s, 1m0s, 25h3m9s.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

// "progress: ... elapsed)\n" for one snapshot.
std::string ProgressLine(const dedupe::Progress& p);

// The live printers handed to the finder: groups to `out` the moment they
// are confirmed, progress lines to `err`. One mutex serialises the two, so a
// progress line never falls inside a group's block. Write errors are ignored.
class Console {
 public:
  Console(platform::Writer& out, platform::Writer& err, bool json, std::string actionLabel)
      : out_(out), err_(err), json_(json), action_label_(std::move(actionLabel)) {}

  // Numbers the group (from 1, in call order) and writes it. Any thread.
  void OnGroup(const dedupe::Group& g);
  // Writes one progress line. Any thread.
  void OnProgress(const dedupe::Progress& p);

 private:
  std::mutex mu_;
  int64_t group_index_ = 0;  // guarded by mu_
  platform::Writer& out_;
  platform::Writer& err_;
  const bool json_;
  const std::string action_label_;
};

}  // namespace cli
