#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace dedupe {

// One file of a duplicate group.
struct FileInfo {
  std::string Path;
  int64_t Size = 0;     // the size the walk recorded, not measured again
  int64_t ModTime = 0;  // modification time in nanoseconds since the Unix epoch,
                        // read when the group was built
  // The identity of the file the search read, when the platform told it;
  // the actions act only on that very file.
  platform::FileId Id{};
  bool HasId = false;
  // The file's other names the search saw (hard links), which the group
  // leaves out: an action on this name leaves its content in them.
  std::vector<std::string> OtherNames{};
};

// One set of identical files; the file to keep comes first.
struct Group {
  int64_t Size = 0;
  std::vector<FileInfo> Files;
};

// One progress snapshot.
struct Progress {
  int64_t FilesScanned = 0;
  int64_t Candidates = 0;
  int64_t HashesDone = 0;
  int64_t GroupsFound = 0;
  std::chrono::nanoseconds Elapsed{0};
};

// The finder's settings.
struct Options {
  int64_t MinSize = 0;
  int64_t Workers = 1;  // below 1 means one worker
  bool SkipFullHash = false;
  // When false, each group is only handed to OnGroup and Result::Groups
  // stays empty: a run that only reports need not hold every path of every
  // group until the end.
  bool KeepGroups = true;
  // Called on the calling thread for each confirmed group, the moment it is
  // confirmed. May be empty.
  std::function<void(const Group&)> OnGroup;
  // Called from the timer thread at every tick and once on the calling
  // thread at the end. May be empty: then no timer runs.
  std::function<void(const Progress&)> OnProgress;
  // 0 or negative means 5 seconds.
  std::chrono::nanoseconds ProgressInterval{0};
};

// The finder's output.
struct Result {
  std::vector<Group> Groups;
  std::vector<std::string> Warnings;
  // Every file the walk found under a record of ours (RecordedName): a name
  // an interrupted action left while the name it records was missing, in
  // walk order. They take part in the search like any file.
  std::vector<std::string> Records;
};

}  // namespace dedupe
