#pragma once

#include <string>
#include <vector>

#include "action/action.h"
#include "dedupe/types.h"

namespace action {

// After Apply: one warning (without the "warning: " prefix) per name the
// search saw that still holds the content of a file whose duplicate's
// action succeeded but freed nothing, and one per such file with names the
// search did not see, with their count. Links to the kept file that the
// actions made before are not among the unseen. Those names are said to lie
// outside the searched directory only when `searchSawAll` (the search
// skipped nothing, so every name inside it was seen). `outcomes` are
// Apply's for `groups`, in order (it may have stopped early). A file
// another duplicate's action freed gets none.
std::vector<std::string> ContentStillHeld(const std::vector<dedupe::Group>& groups,
                                          const std::vector<Outcome>& outcomes, bool searchSawAll);

}  // namespace action
