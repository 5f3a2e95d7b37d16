#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_test_util.h"
#include "fake_directory.h"
#include "platform/fs/dir_handle.h"
#include "platform/fs/file_system.h"

namespace cli {
namespace {

using namespace cli::test_helpers;
using testutil::TempDir;

// A stop request during the actions finishes the duplicate at hand, then
// stops: the summary counts what was done, the rest is left and said so.
TEST(RunStopTest, InterruptFinishesTheCurrentDuplicateThenStops) {
  TempDir dir;
  std::vector<std::string> dups;
  dir.Write("kept", "same");
  for (const char* name : {"d1", "d2", "d3"}) {
    dups.push_back(dir.Write(name, "same"));
    testutil::SetModTime(dups.back(), 5000);
  }
  testutil::SetModTime(dir.Sub("kept"), 1000);
  for (const char* mode : {"-delete", "-link"}) {
    SCOPED_TRACE(mode);
    testutil::FakeDisk disk(testutil::kExt4);
    bool raised = false;
    // Raised while the first duplicate is being replaced or removed.
    disk.before = [&](testutil::Call call, const std::string&) {
      if (call == testutil::Call::kRemove && !raised) {
        raised = true;
        ::raise(SIGINT);
      }
    };
    testutil::StringReader in("");
    testutil::CaptureWriter out, err;
    const int status = cli::Run(
        {mode, "-yes", dir.path()}, in, out, err,
        [&](const std::string& path) -> RootOpener::result_type { return disk.Open(path); });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.Text().ends_with("\n1 succeeded, 0 failed, 4 bytes reclaimed\n")) << out.Text();
    EXPECT_TRUE(err.Text().ends_with("error: interrupted: 2 duplicates were left as they were\n"))
        << err.Text();
    int same = 0;
    for (const std::string& d : dups) {
      auto st = platform::LinkStat(d);
      auto kept = platform::Stat(dir.Sub("kept"));
      same += !st || (kept && platform::SameFile(*st, *kept)) ? 1 : 0;
    }
    EXPECT_EQ(same, 1);
    // Separate copies again for the next mode.
    for (const std::string& d : dups) {
      ::unlink(d.c_str());
      dir.Write(d.substr(dir.path().size() + 1), "same");
      testutil::SetModTime(d, 5000);
    }
  }
}

// Small files are read in batches where the kernel allows it; where it does
// not (or batched reads are switched off) the report is the same: groups,
// hard links, warnings, counters and status.
TEST(RunBatchedReadsTest, SameReportWithAndWithoutBatchedReads) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) {
    const std::string content = "content " + std::to_string(i % 13);
    dir.Write("d" + std::to_string(i % 4) + "/f" + std::to_string(i), content);
  }
  ASSERT_TRUE(testutil::HardLink(dir.Sub("d0/f0"), dir.Sub("d1/hard")));
  ASSERT_TRUE(testutil::MakeFifo(dir.Sub("d2/fifo")));
  dir.Write("big/a", std::string(400000, 'x'));
  dir.Write("big/b", std::string(400000, 'x'));
  auto report = [&dir] {
    Output o = run({"-json", "-workers", "3", dir.path()});
    return std::to_string(o.status) + "\n" + sortedLines(o.out) + o.err;
  };
  const std::string batched = report();
  EXPECT_NE(batched.find("\"size\":400000"), std::string::npos) << batched;
  std::string plain;
  ::setenv("TWINFERRET_IO", "plain", 1);
  std::thread([&] { plain = report(); }).join();
  ::unsetenv("TWINFERRET_IO");
  EXPECT_EQ(plain, batched);
  auto filtered = testutil::RunWithoutRings(report);
  if (!filtered) {
    GTEST_SKIP() << "no system-call filter here";
  }
  EXPECT_EQ(*filtered, batched);
}

// Runs `script` with the shell, where it may call strace: nullopt when there
// is no strace, or it cannot trace here (as `skipped` then says).
std::optional<testutil::CommandResult> underStrace(const std::string& script,
                                                   std::string& skipped) {
  auto r =
      testutil::RunCommand({"/bin/sh", "-c", "command -v strace >/dev/null || exit 77; " + script});
  if (r.status == 77 || r.err.find("strace:") != std::string::npos) {
    skipped = "no strace, or it cannot trace here: " + r.err.substr(0, 200);
    return std::nullopt;
  }
  return r;
}

// A ring whose every submission after the first answers "busy" (EAGAIN or
// EBUSY) or "interrupted" (EINTR), injected by strace, is given up after a
// bounded number of tries, and the files are read the plain way: the same
// report, no endless spin.
TEST(RunBatchedReadsTest, ABusyRingFallsBackToPlainReads) {
  // The sanitizers' run-time checks cannot run under ptrace (LeakSanitizer
  // ends the traced process with a fatal error), and the bound is the same
  // code in every build.
  if (testutil::kSanitized) {
    GTEST_SKIP() << "a sanitized binary cannot run under strace";
  }
  TempDir dir;
  // One group, so that the order in which groups are confirmed cannot differ.
  for (const char* name : {"a", "b", "c/a", "c/d"}) {
    dir.Write(name, std::string("same ") + (name[0] == 'c' ? name : "ab"));
  }
  auto plain = testutil::RunCommand({TWINFERRET_BIN, dir.path()});
  ASSERT_EQ(plain.status, 0);
  for (const char* err : {"EAGAIN", "EBUSY", "EINTR"}) {
    SCOPED_TRACE(err);
    std::string skipped;
    auto r = underStrace("timeout 600 strace -f -o /dev/null -e inject=io_uring_enter:error=" +
                             std::string(err) + ":when=2+ " + TWINFERRET_BIN + " " + dir.path(),
                         skipped);
    if (!r) {
      GTEST_SKIP() << skipped;
    }
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out, plain.out);
  }
}

// An interrupt (injected by strace as the removal of a duplicate begins)
// lets that duplicate finish; the error line counts the duplicates left, or
// says only that the run was interrupted when that was the last one, and
// the process ends by the signal.
TEST(RunStopTest, InterruptAtTheLastDuplicateLeavesNoneToCount) {
  if (testutil::kSanitized) {
    GTEST_SKIP() << "a sanitized binary cannot run under strace";
  }
  struct Case {
    int at;  // the duplicate, in action order, whose removal is interrupted
    std::string summary;
    std::string error;
  } cases[] = {
      {1, "1 succeeded, 0 failed, 4 bytes reclaimed\n",
       "error: interrupted: 1 duplicate was left as it was\n"},
      {2, "2 succeeded, 0 failed, 8 bytes reclaimed\n", "error: interrupted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
      testutil::SetModTime(dir.Write(name, "same"), name[0] == 'a' ? 1000 : 2000);
    }
    std::string skipped;
    // Each removal begins with the rename of the duplicate to a temporary name.
    auto r = underStrace(
        "strace -f -o /dev/null -e inject=renameat2:signal=SIGINT:when=" + std::to_string(c.at) +
            " " + TWINFERRET_BIN + " -delete -yes " + dir.path() + "; exit $?",
        skipped);
    if (!r) {
      GTEST_SKIP() << skipped;
    }
    EXPECT_EQ(r->status, 128 + SIGINT);
    EXPECT_TRUE(r->out.ends_with("\nTotal reclaimable space: 8 bytes\n" + c.summary)) << r->out;
    EXPECT_TRUE(normalize(r->err).ends_with(" found (T elapsed)\n" + c.error)) << r->err;
  }
}

// Runs `args` without root privileges, so permission bits take effect.
std::optional<Output> runUnprivileged(const std::vector<std::string>& args) {
  auto packed = testutil::RunUnprivileged([&] {
    Output o = run(args, "");
    return std::to_string(o.status) + '\0' + o.out + '\0' + o.err;
  });
  if (!packed) {
    return std::nullopt;
  }
  Output o;
  size_t a = packed->find('\0');
  size_t b = packed->find('\0', a + 1);
  o.status = std::stoi(packed->substr(0, a));
  o.out = packed->substr(a + 1, b - a - 1);
  o.err = packed->substr(b + 1);
  return o;
}

TEST_F(TreeTest, FailedDuplicatesAreReportedAfterTheActions) {
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to own the tree and drop privileges";
  }
  // Owned by root and not writable for others: an unprivileged run cannot
  // remove b/x.txt, but can still read everything.
  auto o = runUnprivileged({"-delete", "-yes", dir_.path()});
  if (!o) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  EXPECT_EQ(o->status, 1);
  EXPECT_EQ(o->out,
            groupBlock("delete") +
                "\nTotal reclaimable space: 5 bytes\n0 succeeded, 1 failed, 0 bytes reclaimed\n");
  EXPECT_EQ(o->err, std::string(kProgress) + "error: " + dup_ + ": remove " + dup_ +
                        ": Permission denied\n");
  EXPECT_TRUE(platform::Stat(dup_).has_value());
}

// At the user's process limit no thread can start: the built binary still
// finds every group, prints the final progress line and succeeds.
TEST_F(TreeTest, ProcessLimitReachedStillGivesTheFullReport) {
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to drop privileges";
  }
  auto packed = testutil::RunUnprivileged([&] {
    // The leak checker needs a thread of its own at exit; under this limit it
    // cannot start one and would fail a sanitizer build's run.
    auto r = testutil::RunCommand({"/usr/bin/prlimit", "--nproc=1", "--", "/usr/bin/env",
                                   "ASAN_OPTIONS=detect_leaks=0", TWINFERRET_BIN, "-workers", "4",
                                   dir_.path()});
    return std::to_string(r.status) + '\0' + r.out + '\0' + normalize(r.err);
  });
  if (!packed) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  if (packed->starts_with("126" + std::string(1, '\0'))) {
    GTEST_SKIP() << "the build folder is not reachable by an unprivileged user";
  }
  EXPECT_EQ(*packed, "0" + std::string(1, '\0') + groupBlock("copy") +
                         "\nTotal reclaimable space: 5 bytes\n" + std::string(1, '\0') + kProgress);
}

TEST_F(TreeTest, UnreadableFilesAreWarningsNotFailures) {
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to own the tree and drop privileges";
  }
  std::string secret = dir_.Write("secret", "12345");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  auto o = runUnprivileged({dir_.path()});
  if (!o) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  EXPECT_EQ(o->status, 0);
  EXPECT_EQ(o->out, groupBlock("copy") +
                        "\nTotal reclaimable space: 5 bytes\nWarning: 1 file could not be read and "
                        "was skipped (see stderr for details).\n");
  EXPECT_EQ(o->err,
            "progress: 4 files scanned, 3 candidates, 5 hashes done, 1 group found (T elapsed)\n"
            "warning: " +
                secret + ": open " + secret + ": Permission denied\n");
}

// A name in a directory the search could not read is not said to lie
// outside the tree: the other name of a removed copy that is there is
// counted among the names the search did not see.
TEST(BinaryTest, ANameInAnUnreadableDirectoryIsUnseenNotOutside) {
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to own the tree and drop privileges";
  }
  TempDir tmp;
  const std::string tree = tmp.Mkdir("t");
  const std::string a = tmp.Write("t/a", "same!");
  const std::string b = tmp.Write("t/b", "same!");
  const std::string locked = tmp.Mkdir("t/locked");
  ASSERT_TRUE(testutil::HardLink(b, tmp.Sub("t/locked/b2")));
  testutil::SetModTime(a, 1000);
  testutil::SetModTime(b, 2000);
  // The unprivileged run may remove names in t, but cannot read t/locked.
  ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  auto packed = testutil::RunUnprivileged([&] {
    auto r = testutil::RunCommand({TWINFERRET_BIN, "-delete", "-yes", tree});
    return std::to_string(r.status) + '\0' + r.out + '\0' + normalize(r.err);
  });
  if (!packed) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  if (packed->starts_with("127" + std::string(1, '\0'))) {
    GTEST_SKIP() << "the build folder is not reachable by an unprivileged user";
  }
  EXPECT_EQ(*packed, "0" + std::string(1, '\0') + "Group 1 (5 bytes, 1 copy):\n  keep: " + a +
                         "\n  delete: " + b +
                         "\n\nTotal reclaimable space: 5 bytes\nWarning: 1 file could not be "
                         "read and was skipped (see stderr for details).\n"
                         "1 succeeded, 0 failed, 0 bytes reclaimed\n" +
                         std::string(1, '\0') +
                         "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found "
                         "(T elapsed)\nwarning: " +
                         locked + ": open " + locked + ": Permission denied\nwarning: " + b +
                         ": its content is still held by 1 name the search did not see\n");
  EXPECT_EQ(testutil::ReadFile(tmp.Sub("t/locked/b2")), "same!");
}

// Root acting on a shared sticky directory (mode 1777): another user's copy,
// made older and writable by all so that it ranks as the kept file, never
// takes the place of the victim's file. With --link it would hand the victim's
// name to that user; with --delete it would leave the victim only that
// user's copy. The victim's file stays as it was, said, with exit status 0,
// and the other user still cannot write it.
TEST(BinaryTest, NoFileInASharedDirectoryIsHandedToAnotherUser) {
  constexpr uid_t kOther = 65534;
  constexpr uid_t kVictim = 4321;
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to set up files of two owners";
  }
  for (const char* mode : {"-link", "-delete"}) {
    SCOPED_TRACE(mode);
    TempDir tmp;
    const std::string shared = tmp.Mkdir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string bait = tmp.Write("shared/bait.txt", "quarterly numbers\n");
    const std::string report = tmp.Write("shared/report.txt", "quarterly numbers\n");
    ASSERT_EQ(::chown(bait.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(bait.c_str(), 0666), 0);
    ASSERT_EQ(::chown(report.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::chmod(report.c_str(), 0644), 0);
    testutil::SetModTime(bait, 1000);
    testutil::SetModTime(report, 2000);
    struct stat before {};
    ASSERT_EQ(::lstat(report.c_str(), &before), 0);

    auto r = testutil::RunCommand({TWINFERRET_BIN, mode, "-yes", shared});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string why =
        std::string(mode) == "-link"
            ? "kept as a copy, as its owner 4321, group 4321 and mode 0644 differ from " + bait +
                  "'s (owner 65534, group 65534, mode 0666), which a link would give its name; "
                  "the copies after it with its owner, group and mode are linked to it"
            : "kept, as its owner 4321 differs from " + bait +
                  "'s (owner 65534), and its removal would leave its owner only another's "
                  "copy; the copies after it with its owner are removed in its favour";
    EXPECT_TRUE(r.err.ends_with("\nwarning: " + report + ": " + why + "\n")) << r.err;
    EXPECT_TRUE(r.out.ends_with("0 succeeded, 0 failed, 0 bytes reclaimed\n")) << r.out;

    struct stat after {};
    ASSERT_EQ(::lstat(report.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kVictim);
    EXPECT_EQ(after.st_gid, kVictim);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(testutil::ReadFile(report), "quarterly numbers\n");
    auto written = testutil::RunUnprivileged([&] {
      const int fd = ::open(report.c_str(), O_WRONLY | O_APPEND);
      const bool wrote = fd >= 0 && ::write(fd, "forged\n", 7) == 7;
      if (fd >= 0) {
        ::close(fd);
      }
      return std::string(wrote ? "written" : "refused");
    });
    if (written) {
      EXPECT_EQ(*written, "refused");
    }
    EXPECT_EQ(testutil::ReadFile(report), "quarterly numbers\n");
  }
}

TEST(RunNamesTest, OddBytesInNamesAreEscapedInJsonAndRawInText) {
  TempDir dir;
  std::string kept = dir.Write("x&<\n", "same");
  std::string dup = dir.Write("y\\\xff", "same");
  testutil::SetModTime(kept, 1000);
  testutil::SetModTime(dup, 2000);
  Output o = run({"-json", dir.path()});
  EXPECT_EQ(o.out, "{\"size\":4,\"kept\":\"" + dir.path() + "/x\\u0026\\u003c\\n\",\"dupes\":[\"" +
                       dir.path() +
                       "/y\\\\\\ufffd\"]}\n"
                       "{\"summary\":{\"groups\":1,\"total_bytes\":4,\"skipped_count\":0}}\n");
  o = run({dir.path()});
  EXPECT_EQ(o.out, "Group 1 (4 bytes, 1 copy):\n  keep: " + kept + "\n  copy: " + dup +
                       "\n\nTotal reclaimable space: 4 bytes\n");
}

// The answer is one line of a stream that a script may go on reading: from
// a file or a pipe, what follows the line is still there afterwards.
TEST(BinaryTest, TheAnswerLeavesTheRestOfTheInput) {
  TempDir dir;
  const std::string tree = dir.Mkdir("tree");
  const std::string input = dir.Write("input", "y\nafter\n");
  const std::string bin = TWINFERRET_BIN;
  const std::string fromFile =
      "{ " + bin + " -delete " + tree + " >/dev/null 2>&1; cat; } <" + input;
  const std::string fromPipe = bin + " -delete " + tree + " >/dev/null 2>&1; cat";
  for (const std::string& script : {fromFile, fromPipe}) {
    SCOPED_TRACE(script);
    dir.Write("tree/a", "data");
    const std::string dup = dir.Write("tree/b", "data");
    auto r = testutil::RunCommand({"/bin/sh", "-c", script}, "y\nafter\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "after\n");
    EXPECT_FALSE(platform::LinkStat(dup).has_value());
  }
}

// The answer is one line: it is read up to and including its line feed,
// whatever decided it, so answers piped to several runs stay in step and
// what follows the line is left to the script. Endless input is refused,
// and a line longer than the bound is refused without being read to its end
// (of a line of 100,002 bytes, 4,097 are read).
TEST(BinaryTest, TheAnswerIsOneLine) {
  TempDir dir;
  const std::string tree = dir.Mkdir("tree");
  const std::string bin = TWINFERRET_BIN;
  const std::string act = bin + " -delete " + tree + " 2>/dev/null";
  const std::string input = dir.Sub("input");
  struct Case {
    std::string script;
    std::string out;  // after the totals and the prompt
    bool removed;
  } cases[] = {
      {"printf 'nrest\\nafter\\n' | { " + act + "; cat; }", "cancelled\nafter\n", false},
      {"printf 'n\\nREST\\n' | { " + act + "; cat; }", "cancelled\nREST\n", false},
      {"printf ' \\tyes\\n\\n' | { " + act + "; cat; }", "cancelled\n\n", false},
      {"printf ' Y \\r\\nREST' | { " + act + "; cat; }",
       "1 succeeded, 0 failed, 4 bytes reclaimed\nREST", true},
      {"printf 'no\\nREST\\n' >" + input + " && { " + act + "; cat; } <" + input,
       "cancelled\nREST\n", false},
      {"timeout 600 " + act + " </dev/zero", "cancelled\n", false},
      {"{ printf y; head -c 100000 /dev/zero | tr '\\0' ' '; echo; } | { " + act + "; wc -c; }",
       "cancelled\n95905\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    dir.Write("tree/a", "data");
    const std::string dup = dir.Write("tree/b", "data");
    testutil::SetModTime(dir.Sub("tree/a"), 1000);
    testutil::SetModTime(dup, 2000);
    auto r = testutil::RunCommand({"/bin/sh", "-c", c.script});
    EXPECT_EQ(r.status, 0);
    const std::string prompt = "Continue? (y/N) ";
    const size_t at = r.out.find(prompt);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + prompt.size()), c.out);
    EXPECT_EQ(platform::LinkStat(dup).has_value(), !c.removed);
  }
}

// Two runs reading one piped stream take one answer each: the first refuses
// and the second, given the next line, proceeds.
TEST(BinaryTest, RunsSharingOnePipeTakeOneAnswerEach) {
  TempDir dir;
  const std::string bin = TWINFERRET_BIN;
  std::string script = "printf 'n\\ny\\n' | {";
  for (const char* tree : {"p1", "p2"}) {
    dir.Write(std::string(tree) + "/a", "data");
    dir.Write(std::string(tree) + "/b", "data");
    testutil::SetModTime(dir.Sub(std::string(tree) + "/a"), 1000);
    testutil::SetModTime(dir.Sub(std::string(tree) + "/b"), 2000);
    script += " " + bin + " -delete " + dir.Sub(tree) + ";";
  }
  auto r = testutil::RunCommand({"/bin/sh", "-c", script + " }"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string totals = "\nTotal reclaimable space: 4 bytes\nContinue? (y/N) ";
  EXPECT_EQ(r.out, "Group 1 (4 bytes, 1 copy):\n  keep: " + dir.Sub("p1/a") +
                       "\n  delete: " + dir.Sub("p1/b") + "\n" + totals + "cancelled\n" +
                       "Group 1 (4 bytes, 1 copy):\n  keep: " + dir.Sub("p2/a") +
                       "\n  delete: " + dir.Sub("p2/b") + "\n" + totals +
                       "1 succeeded, 0 failed, 4 bytes reclaimed\n");
  EXPECT_TRUE(platform::LinkStat(dir.Sub("p1/b")).has_value());
  EXPECT_FALSE(platform::LinkStat(dir.Sub("p2/b")).has_value());
}

// Under a low open-file limit a deep tree is searched completely: the walk
// and the directory cache keep only as many handles as the limit allows.
TEST(BinaryTest, DeepTreeUnderALowOpenFileLimit) {
  TempDir dir;
  std::string level = dir.Mkdir("tree");
  const std::string tree = level;
  constexpr int kLevels = 400;
  for (int i = 0; i < kLevels; ++i) {
    // A pair of copies at every level, each level's content its own.
    const std::string content = "level " + std::to_string(i);
    for (const char* name : {"/a", "/b"}) {
      int fd = open((level + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      close(fd);
    }
    level += "/d";
    ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
  }
  const std::string script =
      "ulimit -Sn 64 && exec " + std::string(TWINFERRET_BIN) + " -json -workers 2 " + tree;
  auto r = testutil::RunCommand({"/bin/sh", "-c", script});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err.substr(0, 500);
  size_t groups = 0;
  for (size_t at = 0; (at = r.out.find("\"kept\"", at)) != std::string::npos; ++at) {
    ++groups;
  }
  EXPECT_EQ(groups, static_cast<size_t>(kLevels));
}

TEST(BinaryTest, FullStdoutFailsAtTheTotals) {
  TempDir dir;
  std::string kept = dir.Write("a", "data");
  std::string dup = dir.Write("b", "data");
  auto r = testutil::RunCommand({TWINFERRET_BIN, "-delete", "-yes", dir.path()}, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(normalize(r.err),
            "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found (T elapsed)\n"
            "error: write /dev/stdout: No space left on device\n");
  EXPECT_TRUE(platform::Stat(dup).has_value());
}

// A root whose ".." goes back out of a link ("lnk/..", with lnk leading to
// real/sub) is the directory real, not the one that holds lnk: the pair in
// real is found, named from real's own path (said in a warning), and acted
// on; the pair beside lnk is not among them.
TEST(RunNamesTest, RootThroughALinkAndBack) {
  TempDir dir;
  dir.Mkdir("real/sub");
  const std::string x = dir.Write("real/x", "pair");
  const std::string y = dir.Write("real/y", "pair");
  testutil::SetModTime(x, 1000);
  testutil::SetModTime(y, 2000);
  // A pair beside lnk, of the same size: found, it would show.
  dir.Write("x", "near");
  dir.Write("y", "near");
  ASSERT_TRUE(testutil::SymLink(dir.Sub("real/sub"), dir.Sub("lnk")));
  auto real = platform::RealPath(dir.Sub("real"));
  ASSERT_TRUE(real.has_value());
  const std::string warning =
      "warning: lnk/..: its \"..\" goes back out of a link, so the files "
      "in it are named from " +
      *real + "\n";
  const std::string progress =
      "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found (T elapsed)\n";
  testutil::Chdir here(dir.path());
  const Output found = run({"lnk/.."});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, warning + progress);
  EXPECT_EQ(found.out, "Group 1 (4 bytes, 1 copy):\n  keep: " + *real + "/x\n  copy: " + *real +
                           "/y\n\nTotal reclaimable space: 4 bytes\n");
  const Output deleted = run({"--delete", "--yes", "lnk/.."});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, warning + progress);
  EXPECT_FALSE(platform::LinkStat(y).has_value());
  EXPECT_EQ(testutil::ReadFile(x), "pair");
  EXPECT_TRUE(platform::LinkStat(dir.Sub("x")).has_value());
  EXPECT_TRUE(platform::LinkStat(dir.Sub("y")).has_value());
}

}  // namespace
}  // namespace cli
