#include "cli/run.h"

#include <optional>

#include "action/action.h"
#include "action/content_held.h"
#include "action/loss_warnings.h"
#include "cli/answer.h"
#include "cli/console.h"
#include "cli/flags.h"
#include "cli/options.h"
#include "dedupe/finder.h"
#include "dedupe/temp_name.h"
#include "platform/fs/dir_handle.h"
#include "platform/fs/file_system.h"
#include "platform/system/signals.h"
#include "platform/text/path.h"
#include "report/report.h"

namespace cli {

namespace {

// Lines written to the error stream here are best effort: a failed write
// cannot be reported anywhere else.
void writeLine(platform::Writer& w, const std::string& line) { (void)w.Write(line + "\n"); }

// The processor count at process start: the default of the workers option.
const int64_t processorsAtStart = platform::ProcessorCount();

using RootHandle = std::expected<std::unique_ptr<platform::Directory>, platform::Error>;

struct Settings {
  bool deleteFlag = false;
  bool linkFlag = false;
  bool dryRun = false;
  bool yes = false;
  bool jsonOut = false;
  bool basic = false;
  int64_t minSize = 1;
  int64_t workers = 1;
  std::string root;
  action::Mode mode = action::Mode::kDelete;
  std::string actionLabel;
};

int64_t duplicateCount(const std::vector<dedupe::Group>& groups) {
  int64_t n = 0;
  for (const dedupe::Group& g : groups) {
    n += g.Files.size() < 2 ? 0 : static_cast<int64_t>(g.Files.size()) - 1;
  }
  return n;
}

// The line that says the actions were interrupted with `left` duplicates
// not done; a stop that came as the last one finished left none to mention.
std::string interruptedLine(int64_t left) {
  if (left == 0) {
    return "error: interrupted";
  }
  return "error: interrupted: " + std::to_string(left) + " " +
         report::Plural(left, "duplicate was", "duplicates were") + " left as " +
         report::Plural(left, "it was", "they were");
}

// The line that says the name `name` was given back from `record`.
std::string givenBackLine(const std::string& name, const std::string& record) {
  return "warning: " + name + ": name given back (an interrupted run had left it as " + record +
         ")";
}

// The actions, once confirmed: runs them until done or until a stop is
// requested, writes one error line per failed duplicate (or a warning for a
// temporary name left behind, or for a duplicate whose removal waits for
// another program to close it), a warning per name that still holds the
// content of a duplicate whose space was not freed, a warning per duplicate
// that took with it something the kept file does not hold and, after a
// stop, how many were left alone. Fills `summary`; returns whether all went well.
bool runActions(const Settings& s, const RootHandle& root, const dedupe::Result& result,
                platform::Writer& err, report::Summary& summary) {
  if (!root) {
    writeLine(err, "error: " + root.error().Message());
    return false;
  }
  // From here a stop request finishes the duplicate at hand, then stops.
  platform::CatchStopRequests();
  std::vector<action::Outcome> outcomes =
      action::Apply(**root, s.root, result.Groups, s.mode, platform::StopRequested);
  for (const action::Outcome& o : outcomes) {
    if (o.Err) {
      writeLine(err, "error: " + o.Path + ": " + o.Err->Message());
      ++summary.Failed;
      continue;
    }
    if (o.Stayed) {
      writeLine(err, "warning: " + o.Stayed->Message());
      continue;
    }
    ++summary.Succeeded;
    // Only the removal of a file's last name frees its space.
    summary.FreedBytes += o.Freed() ? o.Size : 0;
    if (!o.GivenBack.empty()) {
      writeLine(err, givenBackLine(o.GivenBack, o.Path));
    }
    if (o.Leftover) {
      writeLine(err, "warning: " + o.Leftover->Message());
    }
    if (o.Pending) {
      writeLine(err, "warning: " + o.Pending->Message());
    }
  }
  // A name in a part of the tree the search could not read is unseen but
  // not outside: only a search that skipped nothing knows where unseen
  // names lie.
  const bool searchSawAll = result.Warnings.empty();
  for (const std::string& w : action::ContentStillHeld(result.Groups, outcomes, searchSawAll)) {
    writeLine(err, "warning: " + w);
  }
  for (const std::string& w : action::LossWarnings(outcomes)) {
    writeLine(err, "warning: " + w);
  }
  if (!platform::StopRequested()) {
    return summary.Failed == 0;
  }
  writeLine(err,
            interruptedLine(duplicateCount(result.Groups) - static_cast<int64_t>(outcomes.size())));
  return false;
}

// Gives the records an interrupted run left (names moved aside while the
// name they record was missing) that name back, in a run with --delete or
// --link once it goes ahead, and writes how each went; false when one
// failed. A report or a dry run changes nothing and only says so.
bool giveBackRecords(const Settings& s, const RootHandle& root, dedupe::Result& result,
                     platform::Writer& err) {
  if (result.Records.empty()) {
    return true;
  }
  if (s.dryRun || !(s.deleteFlag || s.linkFlag)) {
    const char* const who = s.dryRun ? "a run without --dry-run" : "a run with --delete or --link";
    for (const std::string& r : result.Records) {
      writeLine(err, "warning: " + r + ": left by an interrupted run for a missing name, which " +
                         who + " gives back");
    }
    return true;
  }
  if (!root) {
    writeLine(err, "error: " + root.error().Message());
    return false;
  }
  bool ok = true;
  for (const action::RecordGiven& r :
       action::GiveBackRecords(**root, s.root, result.Records, result.Groups)) {
    if (r.Err) {
      writeLine(err, "error: " + r.Record + ": " + r.Err->Message());
      ok = false;
    } else if (r.Given) {
      writeLine(err, givenBackLine(r.Name, r.Record));
    } else {
      writeLine(err, "warning: " + r.Record + ": left by an interrupted run for " + r.Name +
                         ", which another file has now; it stays");
    }
  }
  return ok;
}

// Dry run, confirmation, actions and summary; returns the exit status.
int act(const Settings& s, const RootHandle& root, dedupe::Result& result, platform::Reader& in,
        platform::Writer& out, platform::Writer& err) {
  if (s.dryRun) {
    (void)report::WriteDryRun(out, s.jsonOut);
    return 0;
  }
  if (!s.yes) {
    (void)out.Write("Continue? (y/N) ");
    if (!ReadAnswer(in)) {
      (void)report::WriteCancelled(out, s.jsonOut);
      return 0;
    }
  }
  const bool gaveBack = giveBackRecords(s, root, result, err);
  report::Summary summary;
  const bool ok = runActions(s, root, result, err, summary) && gaveBack;
  auto written =
      s.jsonOut ? report::WriteSummaryJSON(out, summary) : report::WriteSummaryText(out, summary);
  if (!written) {
    writeLine(err, "error: " + written.error().Message());
    return 1;
  }
  return ok ? 0 : 1;
}

// The totals of the groups as the search announces them, so a run that
// keeps no groups can still add them up. Unsigned, so absurd sizes wrap as
// the whole-list sum does.
struct Tally {
  int64_t groups = 0;
  uint64_t reclaimable = 0;
  // Names a run stopped in the middle of a replacement left missing, each
  // with the temporary name that records it: "NAME\0RECORD".
  std::vector<std::string> missing;

  void Add(const dedupe::Group& g) {
    ++groups;
    // Every file but the kept one could go, except a temporary name that is
    // another name of a file before it, whose removal frees nothing;
    // unsigned, so absurd sizes wrap instead of overflowing.
    for (size_t i = 1; i < g.Files.size(); ++i) {
      if (!secondName(g, i)) {
        reclaimable += static_cast<uint64_t>(g.Size);
      }
      noteMissing(g.Files[i].Path);
    }
  }

 private:
  // Whether the `i`th file of `g` is a temporary name (the only kind the
  // group keeps beside another name of its file) of a file before it.
  static bool secondName(const dedupe::Group& g, size_t i) {
    const dedupe::FileInfo& f = g.Files[i];
    if (!f.HasId || !dedupe::IsTempName(f.Path)) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (g.Files[j].HasId && g.Files[j].Id == f.Id) {
        return true;
      }
    }
    return false;
  }

  // Notes the name that the temporary name `path` records, where no entry
  // has that name.
  void noteMissing(const std::string& path) {
    const std::string name = dedupe::RecordedName(path);
    if (name.empty()) {
      return;
    }
    const std::string named = path.substr(0, platform::NameStart(path)) + name;
    auto st = platform::LinkStat(named);
    if (!st && st.error().Kind() == platform::ErrorKind::kNotFound) {
      missing.push_back(named + '\0' + path);
    }
  }
};

report::Totals totalsOf(const Tally& tally, const dedupe::Result& result) {
  report::Totals totals;
  totals.GroupCount = tally.groups;
  totals.TotalBytes = static_cast<int64_t>(tally.reclaimable);
  totals.SkippedCount = static_cast<int64_t>(result.Warnings.size());
  return totals;
}

// The settings the command line asks for, or nullopt once the reason they
// cannot be used has been written to `err`.
std::optional<Settings> parseSettings(const std::vector<std::string>& args, platform::Writer& err) {
  FlagSet fs("twinferret", err);
  RegisterOptions(fs, processorsAtStart);
  if (!fs.Parse(args)) {
    return std::nullopt;  // the parser has written its message and the help text
  }
  Settings s;
  s.deleteFlag = fs.GetBool("delete");
  s.linkFlag = fs.GetBool("link");
  s.dryRun = fs.GetBool("dry-run");
  s.yes = fs.GetBool("yes");
  s.jsonOut = fs.GetBool("json");
  s.basic = fs.GetBool("basic");
  s.minSize = fs.GetInt("min-size");
  s.workers = fs.GetInt("workers");

  if (s.deleteFlag && s.linkFlag) {
    writeLine(err, "error: --delete and --link cannot be used together");
    return std::nullopt;
  }
  if (s.basic && (s.deleteFlag || s.linkFlag)) {
    writeLine(err, "error: --basic is report-only and cannot be used with --delete/--link");
    return std::nullopt;
  }
  if (fs.Args().size() != 1) {
    writeLine(err, "usage: twinferret [flags] <directory>");
    return std::nullopt;
  }
  s.root = fs.Args()[0];
  if (auto renamed = platform::RenamedRoot(s.root)) {
    // Named as given, the files found would be read, shown and acted on
    // by paths that lead to other files.
    writeLine(err, "warning: " + s.root +
                       ": its \"..\" goes back out of a link, so the files in it are named from " +
                       *renamed);
    s.root = std::move(*renamed);
  }
  if (s.deleteFlag) {
    s.mode = action::Mode::kDelete;
    s.actionLabel = "delete";
  } else if (s.linkFlag) {
    s.mode = action::Mode::kLink;
    s.actionLabel = "hardlink";
  }
  return s;
}

dedupe::Options searchOptions(const Settings& s, Console& console, Tally& tally) {
  dedupe::Options opts;
  opts.MinSize = s.minSize;
  opts.Workers = s.workers;
  opts.SkipFullHash = s.basic;
  // Only the actions need the groups once they have been written.
  opts.KeepGroups = s.deleteFlag || s.linkFlag;
  opts.OnGroup = [&console, &tally](const dedupe::Group& g) {
    tally.Add(g);
    console.OnGroup(g);
  };
  opts.OnProgress = [&console](const dedupe::Progress& p) { console.OnProgress(p); };
  opts.ProgressInterval = std::chrono::nanoseconds(0);
  return opts;
}

// The warnings and the totals after the groups; false when the totals could
// not be written (the error is on `err`).
bool reportFound(const Settings& s, const Tally& tally, const dedupe::Result& result,
                 platform::Writer& out, platform::Writer& err) {
  for (const std::string& w : result.Warnings) {
    writeLine(err, "warning: " + w);
  }
  // The actions give such names back (--link) or need them no more
  // (--delete); a report only says so.
  for (const std::string& m :
       s.deleteFlag || s.linkFlag ? std::vector<std::string>{} : tally.missing) {
    const size_t cut = m.find('\0');
    writeLine(err, "warning: " + m.substr(0, cut) +
                       " is missing: a run stopped while replacing it left its content as " +
                       m.substr(cut + 1) + "; --link gives the name back");
  }
  if (s.basic) {
    writeLine(err,
              "warning: --basic mode is active, results were produced without full-content "
              "verification (sample hash only)");
  }
  const report::Totals totals = totalsOf(tally, result);
  auto written =
      s.jsonOut ? report::WriteTotalsJSON(out, totals) : report::WriteTotalsText(out, totals);
  if (!written) {
    writeLine(err, "error: " + written.error().Message());
    return false;
  }
  return true;
}

}  // namespace

int Run(const std::vector<std::string>& args, platform::Reader& in, platform::Writer& out,
        platform::Writer& err) {
  return Run(args, in, out, err, [](const std::string& path) -> RootHandle {
    auto root = platform::DirHandle::Open(path);
    if (!root) {
      return std::unexpected(std::move(root.error()));
    }
    return std::move(*root);
  });
}

int Run(const std::vector<std::string>& args, platform::Reader& in, platform::Writer& out,
        platform::Writer& err, const RootOpener& openRoot) {
  const std::optional<Settings> s = parseSettings(args, err);
  if (!s) {
    return 1;
  }
  const bool acting = s->deleteFlag || s->linkFlag;
  Console console(out, err, s->jsonOut, s->actionLabel);
  // The tree that actions may touch is the one this handle holds, opened
  // before the search so that a root renamed or replaced meanwhile changes
  // nothing. Report-only runs do not need it.
  RootHandle root = std::unexpected(platform::Error("no action"));
  if (acting) {
    root = openRoot(s->root);
  }
  Tally tally;
  auto found = dedupe::Find(s->root, searchOptions(*s, console, tally));
  if (!found) {
    writeLine(err, "error: " + found.error().Message());
    return 1;
  }
  // With groups to act on, records are given back only once the run goes
  // ahead (act); a run with none has nothing to ask.
  const bool now = !acting || found->Groups.empty();
  const bool gaveBack = !now || giveBackRecords(*s, root, *found, err);
  if (!reportFound(*s, tally, *found, out, err)) {
    return 1;
  }
  if (now) {
    return gaveBack ? 0 : 1;
  }
  return act(*s, root, *found, in, out, err);
}

}  // namespace cli
