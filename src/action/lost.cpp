#include "action/lost.h"

#include <algorithm>

#include "hasher/compare.h"

namespace action {
namespace {

// Whether the kept file's stream `name` holds what the duplicate's does.
bool streamHeld(platform::File& kept, platform::File& dup, const std::string& name,
                std::span<char> buffer, std::string& unread) {
  auto mine = dup.OpenStream(name);
  if (!mine) {
    unread = mine.error().Message();
    return false;
  }
  auto theirs = kept.OpenStream(name);
  if (!theirs) {
    unread = theirs.error().Message();
    return false;
  }
  auto same = hasher::SameContent(*theirs, *mine, buffer);
  if (!same) {
    unread = same.error().Message();
    return false;
  }
  return *same == hasher::Content::kSame;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += i + 1 == names.size() ? " and " : ", ";
    }
    out += names[i];
  }
  return out;
}

// What one duplicate lost: "named streams X and Y, and its read-only
// attribute, which KEPT does not hold".
std::string warningFor(const std::string& dup, const Losses& lost) {
  const std::string& kept = lost.Kept;
  std::vector<std::string> what;
  if (!lost.Streams.empty()) {
    what.push_back((lost.Streams.size() == 1 ? "named stream " : "named streams ") +
                   listed(lost.Streams));
  }
  if (lost.ReadOnly) {
    what.emplace_back("its read-only attribute");
  }
  std::string line = dup + ": ";
  if (!what.empty()) {
    // The streams' list has its own "and".
    line += "lost " + what.front() + (what.size() > 1 ? ", and " + what.back() : "") + ", which " +
            kept + " does not hold";
  }
  if (lost.Writable) {
    line += std::string(what.empty() ? "" : "; ") + "now read-only, as " + kept + " is";
  }
  if (!lost.Unread.empty()) {
    line += std::string(what.empty() && !lost.Writable ? "" : "; ") +
            "what else it held could not be read: " + lost.Unread;
  }
  return line;
}

}  // namespace

Losses WhatGoes(platform::File& kept, const std::string& keptPath, platform::File& dup, bool link,
                std::span<char> buffer) {
  Losses lost;
  lost.Kept = keptPath;
  auto mine = dup.ExtrasNow();
  auto theirs = kept.ExtrasNow();
  if (!mine || !theirs) {
    lost.Unread = (mine ? theirs.error() : mine.error()).Message();
    return lost;
  }
  for (const std::string& name : mine->Streams) {
    const bool named = std::ranges::find(theirs->Streams, name) != theirs->Streams.end();
    if (!named || !streamHeld(kept, dup, name, buffer, lost.Unread)) {
      lost.Streams.push_back(name);
    }
  }
  if (link) {
    lost.ReadOnly = mine->ReadOnly && !theirs->ReadOnly;
    lost.Writable = !mine->ReadOnly && theirs->ReadOnly;
  }
  return lost;
}

std::vector<std::string> LossWarnings(const std::vector<Outcome>& outcomes) {
  std::vector<std::string> warnings;
  for (const Outcome& o : outcomes) {
    // A duplicate that stayed as the next kept file lost nothing.
    if (!o.Err && !o.Stayed && o.Lost.Any()) {
      warnings.push_back(warningFor(o.Path, o.Lost));
    }
  }
  return warnings;
}

}  // namespace action
