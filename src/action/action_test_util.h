#pragma once

// Helpers shared by the action's tests.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "action/action.h"
#include "dedupe/temp_name.h"
#include "fake_directory.h"
#include "platform/fs/dir_handle.h"
#include "platform/fs/file_system.h"
#include "test_util.h"

namespace action::test_helpers {

using testutil::U8;

// A std::filesystem path as UTF-8.
inline std::string Utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

namespace fs = std::filesystem;
using testutil::Call;

// The file as the search would have recorded it just now.
inline dedupe::FileInfo info(const std::string& path) {
  auto st = platform::Stat(path);
  EXPECT_TRUE(st.has_value()) << path;
  if (!st) {
    return {path, 0, 0, {}, false};
  }
  return {path, st->Size, st->ModTime, st->Id, st->HasId};
}

inline dedupe::Group makeGroup(const std::vector<std::string>& paths) {
  dedupe::Group g;
  for (const auto& p : paths) {
    g.Files.push_back(info(p));
  }
  if (!g.Files.empty()) {
    g.Size = g.Files.front().Size;
  }
  return g;
}

// Copies of `content` written under `dir` at the relative paths `rels`;
// returns their full paths in the same order.
template <size_t N>
std::array<std::string, N> writeCopies(const testutil::TempDir& dir, std::string_view content,
                                       const char* const (&rels)[N]) {
  std::array<std::string, N> paths;
  for (size_t i = 0; i < N; ++i) {
    paths[i] = dir.Write(rels[i], content);
  }
  return paths;
}

// Apply on the tree `root`, opened now.
inline std::vector<Outcome> applyIn(const std::string& root,
                                    const std::vector<dedupe::Group>& groups, Mode mode,
                                    const std::function<bool()>& stop = nullptr) {
  auto handle = platform::DirHandle::Open(root);
  EXPECT_TRUE(handle.has_value()) << root;
  if (!handle) {
    return {};
  }
  return Apply(**handle, root, groups, mode, stop);
}

inline std::string errText(const Outcome& o) { return o.Err ? o.Err->Message() : ""; }

// Everything about a path that acting on it could change, as one comparable text.
inline std::string state(const std::string& path) {
  auto st = platform::LinkStat(path);
  if (!st) {
    return "absent";
  }
  std::string s = "type " + std::to_string(static_cast<int>(st->Type)) + " id " +
                  std::to_string(st->Id.Device) + ":" + std::to_string(st->Id.Index) + " size " +
                  std::to_string(st->Size) + " mtime " + std::to_string(st->ModTime);
  if (st->IsRegular()) {
    s += " content " + testutil::ReadFile(path);
  }
  return s;
}

// What a copy of a file keeps: its type, size, time and content.
inline std::string content(const std::string& path) {
  auto st = platform::LinkStat(path);
  if (!st) {
    return "absent";
  }
  return "size " + std::to_string(st->Size) + " mtime " + std::to_string(st->ModTime) +
         " content " + testutil::ReadFile(path);
}

inline bool sameFile(const std::string& a, const std::string& b) {
  auto sa = platform::Stat(a);
  auto sb = platform::Stat(b);
  return sa && sb && platform::SameFile(*sa, *sb);
}

// Temporary names of ours anywhere under `dir`.
inline std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(U8(dir))) {
    if (dedupe::IsTempName(Utf8(e.path()))) {
      found.push_back(Utf8(e.path()));
    }
  }
  return found;
}

inline std::string joined(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const auto& o : outcomes) {
    s += o.Path + " -> " + (o.Err ? o.Err->Message() : "ok") + "\n";
  }
  return s;
}

inline void append(const std::string& path, const char* text) {
  std::ofstream f(U8(path), std::ios::binary | std::ios::app);
  ASSERT_TRUE(f) << path;
  f << text;
}

inline void put(const std::string& path, const char* text) {
  std::ofstream f(U8(path), std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f) << path;
  f << text;
}

// Overwrites the start of `path` in place.
inline void overwrite(const std::string& path, const char* text) {
  std::fstream f(U8(path), std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f) << path;
  f << text;
}

// Whether symbolic links can be made here (not under Wine); the cases
// that need one are skipped otherwise.
inline bool canSymlink() {
  static const bool can = [] {
    testutil::TempDir probe;
    probe.Write("target", "");
    return testutil::SymLink("target", probe.Sub("link"));
  }();
  return can;
}

// Whether this system removes a duplicate through its open file (and then
// takes no step by name that a change could be placed before).
inline bool removesOpenFiles() {
  static const bool removes = [] {
    testutil::TempDir probe;
    probe.Write("f", "");
    auto dir = platform::DirHandle::Open(probe.path());
    if (!dir) {
      return false;
    }
    auto file = (*dir)->OpenFile("f", platform::Access::kRandom, platform::Purpose::kRemove);
    if (!file) {
      return false;
    }
    auto gone = (*dir)->RemoveOpen(*file);
    return gone && *gone != platform::Done::kUnsupported;
  }();
  return removes;
}

// Whether this system swaps two names in one step (not Windows).
inline bool canExchange() {
  static const bool can = [] {
    testutil::TempDir probe;
    probe.Write("a", "");
    probe.Write("b", "");
    auto dir = platform::DirHandle::Open(probe.path());
    auto swapped = dir ? (*dir)->Exchange("a", "b") : platform::Step(platform::Done::kUnsupported);
    return swapped && *swapped == platform::Done::kDone;
  }();
  return can;
}

// Whether a removed file that is still open keeps a name that opens to it.
// No Windows file system allows that (a name whose file's deletion is
// pending refuses every open, STATUS_DELETE_PENDING, and NTFS removes the
// name at once), but Wine does: there a removal of the kept file cannot be
// seen by its name, and the tests leave that change out.
inline bool removedNameStillOpens() {
  static const bool opens = [] {
    testutil::TempDir probe;
    const std::string f = probe.Write("f", "");
    auto dir = platform::DirHandle::Open(probe.path());
    if (!dir) {
      return false;
    }
    auto file = (*dir)->OpenFile("f", platform::Access::kSequential, platform::Purpose::kRead);
    std::error_code ec;
    std::filesystem::remove(testutil::U8(f), ec);
    return file && !ec && (*dir)->EntryStatus("f").has_value();
  }();
  return opens;
}

// What runs before each call of a fake directory.
using FakeHook = std::function<void(Call call, const std::string& name)>;

// A file system that takes every step, as the system beneath does: the
// removal through an open file only where the host has it (the fake would
// answer for it elsewhere).
inline const testutil::Personality& everything() {
  static const testutil::Personality all{.name = "everything",
                                         .renameNoReplace = true,
                                         .exchange = true,
                                         .hardLinks = true,
                                         .removeOpen = removesOpenFiles(),
                                         .copyNew = true};
  return all;
}

// Apply on the tree `root` through a fake of `personality`, with `hook`
// (may be empty) before each call.
inline std::vector<Outcome> applyFake(
    const testutil::Personality& personality, FakeHook hook, const std::string& root,
    const std::vector<dedupe::Group>& groups, Mode mode,
    platform::DirHandle::Lookup lookup = platform::DirHandle::Lookup::kBeneath) {
  testutil::FakeDisk disk(personality);
  disk.before = std::move(hook);
  auto dir = disk.Open(root, lookup);
  EXPECT_TRUE(dir != nullptr) << root;
  if (!dir) {
    return {};
  }
  return Apply(*dir, root, groups, mode);
}

// Apply on the tree `root` through a fake of `personality`, set up by
// `script` (a refusal, a program holding a file, ...).
inline std::vector<Outcome> applyWith(const testutil::Personality& personality,
                                      const std::function<void(testutil::FakeDisk&)>& script,
                                      const std::string& root,
                                      const std::vector<dedupe::Group>& groups, Mode mode) {
  testutil::FakeDisk disk(personality);
  script(disk);
  auto dir = disk.Open(root);
  EXPECT_TRUE(dir != nullptr) << root;
  if (!dir) {
    return {};
  }
  return Apply(*dir, root, groups, mode);
}

// Runs `change` once, just before the first `call` given a name accepted by
// `match` (any name when empty).
inline FakeHook once(Call call, std::function<void()> change,
                     std::function<bool(std::string_view)> match = nullptr) {
  auto pending = std::make_shared<std::function<void()>>(std::move(change));
  return [=](Call c, const std::string& name) {
    if (c == call && *pending && (!match || match(name))) {
      auto run = std::move(*pending);
      *pending = nullptr;
      run();
    }
  };
}

}  // namespace action::test_helpers
