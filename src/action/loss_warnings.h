#pragma once

#include <string>
#include <vector>

#include "action/action.h"

namespace action {

// After Apply: one warning (without the "warning: " prefix) per duplicate
// whose action succeeded and took something with it (Outcome::Lost),
// naming what, in the order of `outcomes`; one that stayed (Outcome::Stayed)
// lost nothing.
std::vector<std::string> LossWarnings(const std::vector<Outcome>& outcomes);

}  // namespace action
