#include "platform/fs/walk.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>

#include "platform/fs/file_system.h"
#include "platform/text/path.h"

namespace platform {
namespace {

using walk::Item;
using walk::Lister;
using walk::Listing;

// One directory being walked. Frames are reused from one directory to the
// next at the same depth, so their buffers are allocated only once.
struct Frame {
  size_t prefixLen = 0;  // length of the directory's path plus a separator
  Listing listing;
  size_t next = 0;
};

class Entry final : public DirEntry {
 public:
  FileType Type() const override { return type; }

  std::expected<FileStatus, Error> Info() const override {
    if (status) {
      return *status;
    }
    return lister->Status(depth, *listing, *item, *path);
  }

  FileType type = FileType::kIrregular;
  const Lister* lister = nullptr;
  size_t depth = 0;  // of the directory that holds the entry
  const Listing* listing = nullptr;
  const Item* item = nullptr;
  const std::string* path = nullptr;
  std::optional<FileStatus> status;  // known already: the root's, or read for the type
};

class Walker {
 public:
  explicit Walker(const WalkFn& fn) : fn_(fn) {}

  Status Run(const std::string& root, const FileStatus& rootSt);

 private:
  // Opens and lists a directory into frames_[depth], sorted by the bytes of
  // the names; the error names path_.
  std::optional<Error> open(size_t depth, const Item* item, const std::string& path);
  // The error to pass with `entry` instead of the entry alone: its status
  // could not be read where the listing did not give its type, or its path
  // is too long to be of use.
  std::optional<Error> check(Entry& entry) const;
  // Opens and lists the directory `entry` of frames_[depth] into the next
  // frame. True when the walk goes down into it; false when it could not be
  // read (the callback has been told); or the callback's error.
  std::expected<bool, Error> enter(size_t depth, const Entry& entry);
  // Passes `err` for `entry`; fails only with the callback's error.
  Status report(const std::string& path, const DirEntry& entry, const Error& err) {
    auto answer = fn_(path, &entry, &err);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    return Ok();
  }

  const WalkFn& fn_;
  Lister lister_;
  std::string path_;          // the path at hand; each frame's prefix is a prefix of it
  std::deque<Frame> frames_;  // a deque, so frames stay put while deeper ones are added
};

std::optional<Error> Walker::open(size_t depth, const Item* item, const std::string& path) {
  if (depth == frames_.size()) {
    frames_.emplace_back();
  }
  Frame& frame = frames_[depth];
  frame.listing.Clear();
  frame.next = 0;
  const Listing* parent = depth == 0 ? nullptr : &frames_[depth - 1].listing;
  if (auto err = lister_.Open(depth, parent, item, path, frame.listing)) {
    return err;
  }
  const char* names = frame.listing.names.data();
  // string_view compares through memcmp: byte by byte, unsigned.
  std::sort(frame.listing.items.begin(), frame.listing.items.end(),
            [names](const Item& a, const Item& b) {
              return std::string_view(names + a.offset, a.length) <
                     std::string_view(names + b.offset, b.length);
            });
  return std::nullopt;
}

std::optional<Error> Walker::check(Entry& entry) const {
  // A name the listing gives that is not plain (a Linux file named
  // "..\x" under Wine) would, joined to the path, name another file.
  if (!PlainName(std::string_view(entry.listing->Name(*entry.item), entry.item->length))) {
    return Error("open " + path_ + ": the name holds a path separator: not read");
  }
  if (entry.item->type == walk::kTypeUnknown) {
    auto st = lister_.Status(entry.depth, *entry.listing, *entry.item, path_);
    if (!st) {
      return std::move(st.error());
    }
    entry.type = st->Type;
    entry.status = *st;
  }
  if ((entry.IsDir() || entry.type == FileType::kRegular) &&
      lister_.TooLong(entry.depth, *entry.item, path_)) {
    // Later stages open files by path: a path the system would refuse is of
    // no use. Other entries are passed: nobody needs more than their type.
    return OsError((entry.IsDir() ? "open " : "lstat ") + path_, walk::kPathTooLong);
  }
  return std::nullopt;
}

std::expected<bool, Error> Walker::enter(size_t depth, const Entry& entry) {
  if (auto err = open(depth + 1, entry.item, path_)) {
    if (auto told = report(path_, entry, *err); !told) {
      return std::unexpected(std::move(told.error()));
    }
    return false;
  }
  path_.push_back(kSeparator);
  frames_[depth + 1].prefixLen = path_.size();
  return true;
}

Status Walker::Run(const std::string& root, const FileStatus& rootSt) {
  Entry rootEntry;
  rootEntry.type = rootSt.Type;
  rootEntry.path = &root;
  rootEntry.status = rootSt;
  auto action = fn_(root, &rootEntry, nullptr);
  if (!action) {
    return std::unexpected(std::move(action.error()));
  }
  if (*action == WalkAction::kSkipDir || !rootEntry.IsDir()) {
    return Ok();
  }
  if (auto err = open(0, nullptr, root)) {
    return report(root, rootEntry, *err);
  }
  path_ = ChildPrefix(root);
  frames_[0].prefixLen = path_.size();

  size_t depth = 0;
  for (;;) {
    Frame& frame = frames_[depth];
    if (frame.next == frame.listing.items.size()) {
      lister_.Close(depth);
      if (depth == 0) {
        return Ok();
      }
      --depth;
      continue;
    }
    const Item& item = frame.listing.items[frame.next++];
    path_.resize(frame.prefixLen);
    path_.append(frame.listing.Name(item), item.length);

    Entry entry;
    entry.type = static_cast<FileType>(item.type);
    entry.lister = &lister_;
    entry.depth = depth;
    entry.listing = &frame.listing;
    entry.item = &item;
    entry.path = &path_;

    if (auto err = check(entry)) {
      if (auto told = report(path_, entry, *err); !told) {
        return told;
      }
      continue;
    }
    auto answer = fn_(path_, &entry, nullptr);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    if (*answer == WalkAction::kSkipDir || !entry.IsDir()) {
      continue;
    }
    auto entered = enter(depth, entry);
    if (!entered) {
      return std::unexpected(std::move(entered.error()));
    }
    depth += *entered ? 1 : 0;
  }
}

}  // namespace

Status WalkDir(const std::string& root, const WalkFn& fn) {
  auto st = LinkStat(root);
  if (!st) {
    auto answer = fn(root, nullptr, &st.error());
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    return Ok();
  }
  Walker walker(fn);
  return walker.Run(root, *st);
}

}  // namespace platform
