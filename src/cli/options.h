#pragma once

#include <cstdint>

#include "cli/flags.h"

namespace cli {

// Registers twinferret's eight options on `fs`: the booleans delete, link,
// dry-run, yes, json and basic, and the integers min-size (default 1) and
// workers (default `workersDefault`). Never fails.
void RegisterOptions(FlagSet& fs, int64_t workersDefault);

}  // namespace cli
