#include "action/loss_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace action {
namespace {

Losses lost(std::vector<std::string> streams, bool readOnly = false, bool writable = false,
            std::string unread = "") {
  return Losses{"k", std::move(streams), readOnly, writable, std::move(unread)};
}

Outcome done(std::string path, Losses lost, bool failed = false) {
  Outcome o;
  o.Path = std::move(path);
  o.Size = 4;
  o.NamesLeft = 0;
  o.Lost = std::move(lost);
  if (failed) {
    o.Err = platform::Error("no");
  }
  return o;
}

// One line per duplicate that lost something, naming all it lost and the
// kept file it was compared with; a failed action took nothing, nor did
// one that stayed as the file the next duplicates are linked to.
TEST(LossWarnings, OneLinePerDuplicateNamingWhatWent) {
  Losses other = lost({}, true);
  other.Kept = "k2";  // a group's next kept file
  Outcome stayed = done("s", lost({"s"}, true));
  stayed.Stayed = platform::Error("s: kept as a copy");
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing", {done("d", lost({}))}, {}},
      {"a stream",
       {done("d", lost({"Zone.Identifier"}))},
       {"d: lost named stream Zone.Identifier, which k does not hold"}},
      {"three streams and the attribute",
       {done("d", lost({"a", "b", "c"}, true))},
       {"d: lost named streams a, b and c, and its read-only attribute, which k does not hold"}},
      {"the attribute",
       {done("d", lost({}, true))},
       {"d: lost its read-only attribute, which k does not hold"}},
      {"made read-only", {done("d", lost({}, false, true))}, {"d: now read-only, as k is"}},
      {"a stream, and made read-only",
       {done("d", lost({"s"}, false, true))},
       {"d: lost named stream s, which k does not hold; now read-only, as k is"}},
      {"unread",
       {done("d", lost({}, false, false, "stat d: busy"))},
       {"d: what else it held could not be read: stat d: busy"}},
      {"a failed action took nothing", {done("d", lost({"s"}), true)}, {}},
      {"one that stayed lost nothing", {stayed}, {}},
      {"in order, each with its own kept file",
       {done("d", lost({})), done("e", lost({"s"})), done("f", other)},
       {"e: lost named stream s, which k does not hold",
        "f: lost its read-only attribute, which k2 does not hold"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LossWarnings(c.outcomes), c.want) << c.name;
  }
}

}  // namespace
}  // namespace action
