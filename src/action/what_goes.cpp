#include "action/what_goes.h"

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

}  // namespace action
