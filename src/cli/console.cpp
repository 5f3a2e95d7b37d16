#include "cli/console.h"

#include "report/report.h"

namespace cli {

std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  using std::to_string;
  int64_t ns = elapsed.count();
  int64_t secs =
      ns >= 0 ? (ns + 500'000'000) / 1'000'000'000 : -((-ns + 500'000'000) / 1'000'000'000);
  std::string sign;
  if (secs < 0) {
    sign = "-";
    secs = -secs;
  }
  int64_t h = secs / 3600;
  int64_t m = secs / 60 % 60;
  int64_t s = secs % 60;
  if (h > 0) {
    return sign + to_string(h) + "h" + to_string(m) + "m" + to_string(s) + "s";
  }
  if (m > 0) {
    return sign + to_string(m) + "m" + to_string(s) + "s";
  }
  return sign + to_string(s) + "s";
}

std::string ProgressLine(const dedupe::Progress& p) {
  using std::to_string;
  return "progress: " + to_string(p.FilesScanned) + " " +
         report::Plural(p.FilesScanned, "file", "files") + " scanned, " + to_string(p.Candidates) +
         " candidates, " + to_string(p.HashesDone) + " hashes done, " + to_string(p.GroupsFound) +
         " " + report::Plural(p.GroupsFound, "group", "groups") + " found (" +
         FormatElapsed(p.Elapsed) + " elapsed)\n";
}

void Console::OnGroup(const dedupe::Group& g) {
  std::lock_guard lock(mu_);
  ++group_index_;
  report::Group rg = report::FromDedupeGroup(g);
  // A failed write is dropped on purpose: the search goes on, and a broken
  // stdout shows up when the totals are written.
  if (json_) {
    (void)report::WriteGroupJSON(out_, rg);
  } else {
    (void)report::WriteGroupText(out_, group_index_, rg, action_label_);
  }
}

void Console::OnProgress(const dedupe::Progress& p) {
  std::lock_guard lock(mu_);
  (void)err_.Write(ProgressLine(p));
}

}  // namespace cli
