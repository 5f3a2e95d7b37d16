#include "action/lost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hasher/reading.h"
#include "test_util.h"

namespace action {
namespace {

dedupe::FileInfo named(std::string path) {
  dedupe::FileInfo f;
  f.Path = std::move(path);
  f.Size = 4;
  return f;
}

Losses lost(std::vector<std::string> streams, bool readOnly = false, bool writable = false,
            std::string unread = "") {
  return Losses{std::move(streams), readOnly, writable, std::move(unread)};
}

Outcome done(const dedupe::FileInfo& f, Losses lost, bool failed = false) {
  Outcome o;
  o.Path = f.Path;
  o.Size = f.Size;
  o.NamesLeft = 0;
  o.Lost = std::move(lost);
  if (failed) {
    o.Err = platform::Error("no");
  }
  return o;
}

// One line per duplicate that lost something, naming all it lost and the
// kept file of its own group; a failed action took nothing, and a group's
// outcomes are its own even when the one before it has several duplicates.
TEST(LossWarnings, OneLinePerDuplicateNamingWhatWent) {
  const auto k = named("k");
  const auto d = named("d");
  const auto e = named("e");
  const auto k2 = named("k2");
  const auto f = named("f");
  struct Case {
    const char* name;
    std::vector<dedupe::Group> groups;
    std::vector<Outcome> outcomes;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing", {{4, {k, d}}}, {done(d, lost({}))}, {}},
      {"a stream",
       {{4, {k, d}}},
       {done(d, lost({"Zone.Identifier"}))},
       {"d: lost named stream Zone.Identifier, which k does not hold"}},
      {"three streams and the attribute",
       {{4, {k, d}}},
       {done(d, lost({"a", "b", "c"}, true))},
       {"d: lost named streams a, b and c, and its read-only attribute, which k does not hold"}},
      {"the attribute",
       {{4, {k, d}}},
       {done(d, lost({}, true))},
       {"d: lost its read-only attribute, which k does not hold"}},
      {"made read-only",
       {{4, {k, d}}},
       {done(d, lost({}, false, true))},
       {"d: now read-only, as k is"}},
      {"a stream, and made read-only",
       {{4, {k, d}}},
       {done(d, lost({"s"}, false, true))},
       {"d: lost named stream s, which k does not hold; now read-only, as k is"}},
      {"unread",
       {{4, {k, d}}},
       {done(d, lost({}, false, false, "stat d: busy"))},
       {"d: what else it held could not be read: stat d: busy"}},
      {"a failed action took nothing", {{4, {k, d}}}, {done(d, lost({"s"}), true)}, {}},
      {"each group its own kept file",
       {{4, {k, d, e}}, {4, {k2}}, {4, {k2, f}}},
       {done(d, lost({})), done(e, lost({"s"})), done(f, lost({}, true))},
       {"e: lost named stream s, which k does not hold",
        "f: lost its read-only attribute, which k2 does not hold"}},
      {"stopped early",
       {{4, {k, d, e}}},
       {done(d, lost({"s"}))},
       {"d: lost named stream s, which k does not hold"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LossWarnings(c.groups, c.outcomes), c.want) << c.name;
  }
}

// Two plain copies, read-only or not, lose nothing to a deletion; a link
// loses only a read-only attribute that differs, where files have one.
TEST(WhatGoes, PlainCopiesLoseNothingButTheirAttribute) {
  testutil::TempDir dir;
  const std::string kept = dir.Write("kept", "same");
  const std::string dup = dir.Write("dup", "same");
  auto a = platform::File::OpenRead(kept);
  auto b = platform::File::OpenRead(dup);
  ASSERT_TRUE(a.has_value() && b.has_value());
  const hasher::ReadBuffer buffer;
  for (const bool link : {false, true}) {
    const Losses lost = WhatGoes(*a, *b, link, buffer.Span());
    EXPECT_FALSE(lost.Any()) << link << ": " << lost.Unread;
  }
}

}  // namespace
}  // namespace action
