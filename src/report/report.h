#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dedupe/types.h"
#include "platform/io/writer.h"
#include "platform/system/error.h"

namespace report {

// One duplicate set as reported. JSON: {"size":..,"kept":..,"dupes":[..]}.
struct Group {
  int64_t Size = 0;                // byte size of each file in the set
  std::string Kept;                // the file that stays
  std::vector<std::string> Dupes;  // every other file, in the finder's order
};

// The result of one search. JSON: {"groups":..,"total_bytes":..,"skipped_count":..}.
struct Totals {
  int64_t GroupCount = 0;
  int64_t TotalBytes = 0;
  int64_t SkippedCount = 0;
};

// The result of one action run. JSON: {"succeeded":..,"failed":..,"freed_bytes":..}.
struct Summary {
  int64_t Succeeded = 0;
  int64_t Failed = 0;
  int64_t FreedBytes = 0;
};

// Returns `singular` when `n` is exactly 1, `plural` otherwise (0 and
// negative counts included).
std::string Plural(int64_t n, std::string_view singular, std::string_view plural);

// Makes the report group of a finder group: its first file is kept, the rest
// are the duplicates in order. A group without files gives an empty Kept and
// no duplicates. Cannot fail.
Group FromDedupeGroup(const dedupe::Group& g);

// All writers below write through `w` one line per Write call, keep no state
// and return the first write error unchanged; a failed line ends the output at
// once. They may be called from any thread that owns `w`.

// Writes the text block of group number `index` in one write: the header,
// the keep line and one line per duplicate labelled `actionLabel` ("copy"
// when empty). With an action label, a temporary name an interrupted run
// left (dedupe::IsTempName) is labelled "delete": both actions remove it;
// in a plan of links ("hardlink"), a record of ours (dedupe::RecordedName)
// is labelled "give back": it gets the name it records back where that is
// free, and is removed only where the name is taken.
platform::Status WriteGroupText(platform::Writer& w, int64_t index, const Group& g,
                                std::string_view actionLabel);

// Writes `g` as one compact JSON line.
platform::Status WriteGroupJSON(platform::Writer& w, const Group& g);

// Writes the total reclaimable space (or "No duplicate files found." when
// there are no groups), then the skipped-files warning when files were skipped.
platform::Status WriteTotalsText(platform::Writer& w, const Totals& t);

// Writes {"summary":{...totals...}} as one compact JSON line.
platform::Status WriteTotalsJSON(platform::Writer& w, const Totals& t);

// Writes the line that ends a dry run: {"dry_run":true} in JSON, else
// "(dry run: no changes were made)".
platform::Status WriteDryRun(platform::Writer& w, bool json);

// Writes the line that ends a run whose answer was not yes:
// {"cancelled":true} in JSON, else "cancelled".
platform::Status WriteCancelled(platform::Writer& w, bool json);

// Writes the one-line action summary.
platform::Status WriteSummaryText(platform::Writer& w, const Summary& s);

// Writes the summary as an indented JSON document in a single Write call.
platform::Status WriteSummaryJSON(platform::Writer& w, const Summary& s);

}  // namespace report
