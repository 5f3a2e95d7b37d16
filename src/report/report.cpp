#include "report/report.h"

#include "dedupe/temp_name.h"
#include "report/json.h"

namespace report {

namespace {

constexpr std::string_view kDeleteLabel = "delete";
constexpr std::string_view kLinkLabel = "hardlink";
constexpr std::string_view kGiveBackLabel = "give back";

// Writes the note about unreadable files; nothing when none were skipped.
platform::Status writeSkippedLine(platform::Writer& w, int64_t skippedCount) {
  if (skippedCount == 0) {
    return platform::Ok();
  }
  std::string line = "Warning: " + std::to_string(skippedCount) + " " +
                     Plural(skippedCount, "file", "files") + " could not be read and " +
                     Plural(skippedCount, "was", "were") + " skipped (see stderr for details).\n";
  return w.Write(line);
}

void appendMember(std::string& out, std::string_view key, int64_t value) {
  AppendJSONString(out, key);
  out += ':';
  out += std::to_string(value);
}

// The label of the duplicate `path` in a plan whose label is `label`
// (`acting`: with an action). Either action removes a temporary name an
// interrupted run left; a plan of links gives a record its name back.
std::string_view labelOf(std::string_view path, std::string_view label, bool acting) {
  if (!acting || !dedupe::IsTempName(path)) {
    return label;
  }
  return label == kLinkLabel && !dedupe::RecordedName(path).empty() ? kGiveBackLabel : kDeleteLabel;
}

}  // namespace

std::string Plural(int64_t n, std::string_view singular, std::string_view plural) {
  return std::string(n == 1 ? singular : plural);
}

Group FromDedupeGroup(const dedupe::Group& g) {
  Group out;
  out.Size = g.Size;
  if (g.Files.empty()) {
    return out;
  }
  out.Kept = g.Files.front().Path;
  out.Dupes.reserve(g.Files.size() - 1);
  for (size_t i = 1; i < g.Files.size(); ++i) {
    out.Dupes.push_back(g.Files[i].Path);
  }
  return out;
}

platform::Status WriteGroupText(platform::Writer& w, int64_t index, const Group& g,
                                std::string_view actionLabel) {
  const auto dupes = static_cast<int64_t>(g.Dupes.size());
  const std::string_view label = actionLabel.empty() ? std::string_view("copy") : actionLabel;
  std::string block = "Group " + std::to_string(index) + " (" + std::to_string(g.Size) + " " +
                      Plural(g.Size, "byte", "bytes") + ", " + std::to_string(dupes) + " " +
                      Plural(dupes, "copy", "copies") + "):\n  keep: ";
  block += g.Kept;
  block += '\n';
  for (const std::string& path : g.Dupes) {
    block += "  ";
    block += labelOf(path, label, !actionLabel.empty());
    block += ": ";
    block += path;
    block += '\n';
  }
  return w.Write(block);
}

platform::Status WriteGroupJSON(platform::Writer& w, const Group& g) {
  std::string line = "{";
  appendMember(line, "size", g.Size);
  line += ',';
  AppendJSONString(line, "kept");
  line += ':';
  AppendJSONString(line, g.Kept);
  line += ',';
  AppendJSONString(line, "dupes");
  line += ":[";
  for (size_t i = 0; i < g.Dupes.size(); ++i) {
    if (i > 0) {
      line += ',';
    }
    AppendJSONString(line, g.Dupes[i]);
  }
  line += "]}\n";
  return w.Write(line);
}

platform::Status WriteTotalsText(platform::Writer& w, const Totals& t) {
  platform::Status st;
  if (t.GroupCount != 0) {
    st = w.Write("\nTotal reclaimable space: " + std::to_string(t.TotalBytes) + " " +
                 Plural(t.TotalBytes, "byte", "bytes") + "\n");
  } else {
    st = w.Write("No duplicate files found.\n");
  }
  if (!st) {
    return st;
  }
  return writeSkippedLine(w, t.SkippedCount);
}

platform::Status WriteTotalsJSON(platform::Writer& w, const Totals& t) {
  std::string line = "{";
  AppendJSONString(line, "summary");
  line += ":{";
  appendMember(line, "groups", t.GroupCount);
  line += ',';
  appendMember(line, "total_bytes", t.TotalBytes);
  line += ',';
  appendMember(line, "skipped_count", t.SkippedCount);
  line += "}}\n";
  return w.Write(line);
}

platform::Status WriteDryRun(platform::Writer& w, bool json) {
  return w.Write(json ? "{\"dry_run\":true}\n" : "(dry run: no changes were made)\n");
}

platform::Status WriteCancelled(platform::Writer& w, bool json) {
  return w.Write(json ? "{\"cancelled\":true}\n" : "cancelled\n");
}

platform::Status WriteSummaryText(platform::Writer& w, const Summary& s) {
  return w.Write(std::to_string(s.Succeeded) + " succeeded, " + std::to_string(s.Failed) +
                 " failed, " + std::to_string(s.FreedBytes) + " " +
                 Plural(s.FreedBytes, "byte", "bytes") + " reclaimed\n");
}

platform::Status WriteSummaryJSON(platform::Writer& w, const Summary& s) {
  std::string doc = "{\n  ";
  AppendJSONString(doc, "succeeded");
  doc += ": " + std::to_string(s.Succeeded) + ",\n  ";
  AppendJSONString(doc, "failed");
  doc += ": " + std::to_string(s.Failed) + ",\n  ";
  AppendJSONString(doc, "freed_bytes");
  doc += ": " + std::to_string(s.FreedBytes) + "\n}\n";
  return w.Write(doc);
}

}  // namespace report
