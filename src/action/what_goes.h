#pragma once

#include <span>
#include <string>

#include "action/action.h"
#include "platform/fs/file.h"

namespace action {

// What the open duplicate `dup` holds besides its content that the open
// kept file `kept` (whose path is `keptPath`) does not: each named stream
// for which the kept file has no stream of that name with the same
// content, and, when `link` (its name is to share the kept file's
// attributes), a read-only attribute that differs. What cannot be read is
// told in Unread. Reads through `buffer` (hasher::kBufferSize bytes). Where
// files hold nothing besides their content (Linux), nothing is read and
// nothing is lost.
Losses WhatGoes(platform::File& kept, const std::string& keptPath, platform::File& dup, bool link,
                std::span<char> buffer);

}  // namespace action
