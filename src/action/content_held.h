#pragma once

#include <string>
#include <vector>

#include "action/action.h"
#include "dedupe/types.h"

namespace action {

// After Apply: one warning (without the "warning: " prefix) per name the
// search saw that still holds the content of a file whose duplicate's
// action succeeded but freed nothing, and one per such file whose other
// names lie outside the tree, with their count. `outcomes` are Apply's for
// `groups`, in order (it may have stopped early). A file another
// duplicate's action freed gets none.
std::vector<std::string> ContentStillHeld(const std::vector<dedupe::Group>& groups,
                                          const std::vector<Outcome>& outcomes);

}  // namespace action
