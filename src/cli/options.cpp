#include "cli/options.h"

namespace cli {

void RegisterOptions(FlagSet& fs, int64_t workersDefault) {
  fs.Bool("delete", false, "delete duplicate copies");
  fs.Bool("link", false, "replace duplicate copies with hardlinks");
  fs.Bool("dry-run", false, "show the plan without making any changes");
  fs.Bool("yes", false, "skip the confirmation prompt and apply immediately");
  fs.Bool("json", false, "stream output as JSON Lines (one JSON object per line) instead of text");
  fs.Int("min-size", 1, "skip files smaller than this many bytes");
  fs.Int("workers", workersDefault, "number of parallel hashing workers");
  fs.Bool("basic", false,
          "fast but unverified: skip the full-file hash and trust the sample hash alone "
          "(report-only, cannot be used with --delete/--link)");
}

}  // namespace cli
