#pragma once

#include <string_view>

namespace cli {

// True when the confirmation answer, lower-cased and stripped of the white
// space around it (ASCII and Unicode), is exactly "y".
bool IsYes(std::string_view line);

}  // namespace cli
