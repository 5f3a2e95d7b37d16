#pragma once

// The part of WalkDir (file_system.h) that each system provides: opening and
// listing a directory, and the status of an entry. The traversal itself
// (walk.cpp) is shared.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/system/error.h"

namespace platform::walk {

// One name of a listing.
// Names are added in the order the system lists them, so their offsets
// rise in that order too.
struct Item {
  uint32_t offset;  // where the name starts in Listing::names
  uint16_t length;  // the name's length in bytes
  uint8_t type;     // a FileType, or kTypeUnknown where the listing does not tell
};

inline constexpr uint8_t kTypeUnknown = 0xff;

// The entries of one directory.
struct Listing {
  std::string names;  // every name, each followed by a NUL
  std::vector<Item> items;

  void Clear() {
    names.clear();
    items.clear();
  }
  // Adds an entry; the system leaves out "." and "..". A NUL must follow
  // `name` in memory (as in a std::string or a C string).
  void Add(std::string_view name, uint8_t type) {
    items.push_back(
        Item{static_cast<uint32_t>(names.size()), static_cast<uint16_t>(name.size()), type});
    names.append(name.data(), name.size() + 1);
  }
  const char* Name(const Item& item) const { return names.data() + item.offset; }
};

// A system's reading of the directories of one walk. The directory at depth 0
// is the root; the one at depth d + 1 is an entry of the one at depth d, which
// stays listed meanwhile. `path` names the directory or entry at hand, as the
// walk shows it.
class Lister {
 public:
  Lister();
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // Opens the directory at `depth` and lists all of it into `out`, unsorted:
  // the root (`item` null) or the entry `item` of the directory at depth - 1.
  // On an error, `out` is empty.
  std::optional<Error> Open(size_t depth, const Listing* parent, const Item* item,
                            const std::string& path, Listing& out);
  // The walk is done with the directory at `depth`.
  void Close(size_t depth);
  // The status of the entry `item` of the directory at `depth`, without
  // following links.
  std::expected<FileStatus, Error> Status(size_t depth, const Listing& listing, const Item& item,
                                          const std::string& path) const;
  // Whether the entry's path is too long for the system to open it.
  bool TooLong(size_t depth, const Item& item, const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The system's error code for a path too long to open.
extern const int kPathTooLong;

}  // namespace platform::walk
