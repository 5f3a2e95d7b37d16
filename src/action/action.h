#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dedupe/types.h"
#include "platform/fs/directory.h"
#include "platform/system/error.h"

namespace action {

// What to do with each duplicate. Values other than the named ones can be
// held and are reported as an error for every duplicate.
enum class Mode {
  kDelete,  // remove the duplicate
  kLink,    // replace the duplicate with a hard link to the kept file
};

// What a duplicate held besides its content that the kept file does not,
// and that its action takes from it: a removed file's named streams go with
// it, and a name made a link shares the kept file's streams and attributes.
struct Losses {
  std::string Kept;                  // the path of the kept file compared with
  std::vector<std::string> Streams;  // named streams the kept file has no equal of
  bool ReadOnly = false;             // --link: its read-only attribute (the kept file has none)
  bool Writable = false;             // --link: its being writable (the kept file is read-only)
  std::string Unread;                // why what it held could not be read, if so

  bool Any() const { return !Streams.empty() || ReadOnly || Writable || !Unread.empty(); }
};

// The result for one duplicate.
struct Outcome {
  std::string Path;                    // the duplicate's path, as in the group
  int64_t Size = 0;                    // the size the search recorded
  std::optional<platform::Error> Err;  // empty on success
  // On success: how many names the duplicate's file still had once the
  // action removed or replaced this one (read on the open file just before
  // the step that removes it): 0 when its space was freed, -1 when no name
  // was removed (the duplicate was already another name of the kept file).
  // Where the system does not tell the count, a removal counts as freed.
  int64_t NamesLeft = -1;
  // On success: why a temporary name was left behind (the last removal of
  // --link failed after the duplicate's name already held the link).
  std::optional<platform::Error> Leftover;
  // On success: why the duplicate was left as it is, as the file the
  // group's next duplicates are linked to (--link, where the kept file can
  // take no more names). It counts as neither done nor failed.
  std::optional<platform::Error> Stayed;
  // On success: why the duplicate's space is not freed yet, where the file
  // system removes a file only once every handle to it is closed and another
  // program holds it open: its name (or a temporary one) stays until that
  // program closes it. The removal or replacement counts as done.
  std::optional<platform::Error> Pending;
  // On success: whether the duplicate's name now holds a link to the kept
  // file that this action made (a new name of the kept file in the tree).
  bool Linked = false;
  // On success: what the duplicate held that went with the action.
  Losses Lost;
  // On success, for a record an interrupted run left (--link): the path of
  // the name it was given back, instead of being removed.
  std::string GivenBack;

  bool Freed() const { return !Err && !Stayed && !Pending && NamesLeft == 0; }
};

// Acts on every duplicate (every file but the first) of every group with at
// least two files, in list order, and returns one outcome per duplicate in
// that order.
//
// `root` is the searched directory, opened before the search, and
// `rootPath` the path the search was given; every path of the groups must
// lie beneath it. Each file is reached from `root` one directory at a time
// without following a symbolic link, so nothing outside the tree can be
// reached whatever is renamed meanwhile. Before acting, the kept file and the
// duplicate are opened, checked against the search (the same file, regular,
// same size and modification time) and compared byte by byte, then removed
// or replaced by the ladder of ladder.h, which acts only on the very file it
// compared. A failed check or step is carried in that duplicate's outcome,
// and the next duplicate is still processed; only a failed last removal of
// --link, once the duplicate's name holds the link, leaves the outcome a
// success with its Leftover, and a removal that another program's handle
// holds up (where the file system removes a file only once every handle to
// it is closed) a success with its Pending. In link mode, a duplicate the kept file cannot
// take as a further name stays (its outcome's Stayed says why) and the
// group's next duplicates are linked to it.
//
// A duplicate whose name is one of the temporary names an interrupted run
// can leave behind (dedupe::IsTempName) is removed in both modes, never
// given a link: the name is not the user's. In link mode, a record of ours
// (dedupe::RecordedName, or an earlier release's record that is another
// name of the kept file) gets the name it records back instead, where it
// is free (its outcome's GivenBack says so); where the file system cannot
// give it back, it fails and stays.
//
// `stop` (may be empty) is asked before each duplicate and between the
// reads of each comparison; once it answers true, Apply returns the
// outcomes so far and touches nothing more: a duplicate whose comparison it
// ended is left untouched and has no outcome. A duplicate already being
// removed or replaced is finished (or put back) first. Never
// fails as a whole. Runs on the calling thread.
std::vector<Outcome> Apply(const platform::Directory& root, const std::string& rootPath,
                           const std::vector<dedupe::Group>& groups, Mode mode,
                           const std::function<bool()>& stop = nullptr);

// How GiveBackRecords ended for one record.
struct RecordGiven {
  std::string Record;                  // the record's path
  std::string Name;                    // the path of the name it records
  bool Given = false;                  // it has that name now
  std::optional<platform::Error> Err;  // why it could not be given it
};

// Gives each record of ours among `records` (dedupe::Result::Records: names
// an interrupted run left while the name they record was missing) that
// name back where it is free, never replacing a file, and says how each
// went: a record whose name is taken stays. A record that is a duplicate
// in `groups` is left to Apply; one that is a group's kept file and is
// given back is named by its new path there. `root` and `rootPath` as for
// Apply. Never fails as a whole.
std::vector<RecordGiven> GiveBackRecords(const platform::Directory& root,
                                         const std::string& rootPath,
                                         const std::vector<std::string>& records,
                                         std::vector<dedupe::Group>& groups);

}  // namespace action
