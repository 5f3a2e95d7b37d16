#include "action/content_held.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace action {
namespace {

dedupe::FileInfo named(std::string path, uint64_t id, std::vector<std::string> others = {}) {
  dedupe::FileInfo f;
  f.Path = std::move(path);
  f.Size = 4;
  f.Id = platform::FileId{1, id};
  f.HasId = true;
  f.OtherNames = std::move(others);
  return f;
}

Outcome done(const dedupe::FileInfo& f, int64_t namesLeft, bool leftover = false) {
  Outcome o;
  o.Path = f.Path;
  o.Size = f.Size;
  o.NamesLeft = namesLeft;
  if (leftover) {
    o.Leftover = platform::Error("left");
  }
  return o;
}

// A duplicate replaced by a link to the kept file.
Outcome linked(const dedupe::FileInfo& f, int64_t namesLeft) {
  Outcome o = done(f, namesLeft);
  o.Linked = true;
  return o;
}

TEST(ContentStillHeld, NamesTheNamesLeftAndCountsTheRest) {
  const auto k = named("k", 1);
  const auto d = named("d", 2, {"d2"});
  const auto t = named("t", 1);  // a leftover second name of k
  const auto e = named("e", 3);
  const auto e2 = named("e2", 3);  // a leftover second name of e
  const std::string held = ", whose space was not reclaimed";
  Outcome failed = done(d, -1);
  failed.Err = platform::Error("no");
  struct Case {
    const char* name;
    std::vector<dedupe::Group> groups;
    std::vector<Outcome> outcomes;
    std::vector<std::string> want;
    bool sawAll = true;  // the search skipped nothing
  };
  const std::vector<Case> cases = {
      {"another name in the tree",
       {{4, {k, d}}},
       {done(d, 1)},
       {"d2: still holds the content of d" + held}},
      {"and two outside",
       {{4, {k, d}}},
       {done(d, 3)},
       {"d2: still holds the content of d" + held,
        "d: its content is still held by 2 names outside the searched directory"}},
      {"one outside only",
       {{4, {k, e}}},
       {done(e, 1)},
       {"e: its content is still held by 1 name outside the searched directory"}},
      {"freed", {{4, {k, e}}}, {done(e, 0)}, {}},
      {"failed", {{4, {k, d}}}, {failed}, {}},
      {"nothing removed", {{4, {k, d}}}, {done(d, -1)}, {}},
      {"a second name of the kept file",
       {{4, {k, t}}},
       {done(t, 1)},
       {"k: still holds the content of t" + held}},
      {"freed by a later name", {{4, {k, e, e2}}}, {done(e, 1), done(e2, 0)}, {}},
      {"the later name failed",
       {{4, {k, e, e2}}},
       {done(e, 1), failed},
       {"e2: still holds the content of e" + held}},
      {"left under a temporary name", {{4, {k, e}}}, {done(e, 1, true)}, {}},
      {"stopped in the first group",
       {{4, {k, e, e2}}, {4, {k, d}}},
       {done(e, 1)},
       {"e2: still holds the content of e" + held}},
      {"second group",
       {{4, {k, e}}, {4, {k, d}}},
       {done(e, 0), done(d, 1)},
       {"d2: still holds the content of d" + held}},
      {"a second name of the kept file, after a link to it",
       {{4, {k, e, t}}},
       {linked(e, 0), done(t, 2)},
       {"k: still holds the content of t" + held}},
      {"and one outside",
       {{4, {k, e, t}}},
       {linked(e, 0), done(t, 3)},
       {"k: still holds the content of t" + held,
        "t: its content is still held by 1 name outside the searched directory"}},
      {"after a removal, which made no name",
       {{4, {k, e, t}}},
       {done(e, 0), done(t, 2)},
       {"k: still holds the content of t" + held,
        "t: its content is still held by 1 name outside the searched directory"}},
      {"a search that skipped something",
       {{4, {k, d}}},
       {done(d, 3)},
       {"d2: still holds the content of d" + held,
        "d: its content is still held by 2 names the search did not see"},
       false},
      {"one unseen",
       {{4, {k, e}}},
       {done(e, 1)},
       {"e: its content is still held by 1 name the search did not see"},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentStillHeld(c.groups, c.outcomes, c.sawAll), c.want) << c.name;
  }
}

}  // namespace
}  // namespace action
