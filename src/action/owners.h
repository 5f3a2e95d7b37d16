#pragma once

#include <string>

#include "platform/fs/file_system.h"

namespace action {

// Whose a file is: an action must never hand one user's file to another.
// A new link gives the duplicate's name the kept file's owner, group and
// permission bits, so all three must match; a removal leaves the
// duplicate's owner only the kept file, so its owner must match. Where the
// system does not tell who owns a file (Windows), nothing is compared.
//
// How `dup` differs from `kept` in what the action (`link`, otherwise a
// removal) would take from it, as "owner 1001 and mode 0666 differ from
// KEPT's (owner 0, mode 0644)"; empty where nothing does.
std::string OwnersDiffer(const platform::FileStatus& kept, const std::string& keptPath,
                         const platform::FileStatus& dup, bool link);

// Whether `a` and `b` share what an action compares (as OwnersDiffer).
bool SameOwners(const platform::FileStatus& a, const platform::FileStatus& b, bool link);

}  // namespace action
