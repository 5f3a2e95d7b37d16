#pragma once

#include <cstdint>
#include <string>

#include "platform/system/error.h"

namespace platform {

// What the values Windows file systems report about a file mean. They are
// plain numbers, so the rules are kept here, apart from the calls that read
// them, and hold the same on every system.

// A file ID that says nothing: a file system without IDs reports 0, and one
// that cannot give this file a unique ID reports all ones (for a 64-bit ID,
// the lower half all ones and the upper half 0). Such a value is not an
// identity: two files reporting it need not be one file.
bool FileIdKnown(uint64_t low, uint64_t high);

// Whether a reparse point with tag `tag` stands for another name (a
// symbolic link, a junction, a mount point), or for an unknown target (the
// reserved tag 0): only those are passed over as links. Every other kind (a
// cloud file, a deduplicated file, ...) is the file or directory it holds.
bool ReparseTagIsLink(uint32_t tag);

// Whether a file with attributes `attributes` has content that is not on
// this computer (an online-only cloud file, a file moved to remote
// storage): reading it, and for some opening it, would fetch it.
bool ContentIsRemote(uint32_t attributes);

// Why a file with remote content is passed over: "CONTEXT: reason".
Error RemoteContentError(const std::string& context);

}  // namespace platform
