#pragma once

#include <string>
#include <vector>

#include "platform/io/reader.h"
#include "platform/io/writer.h"

namespace cli {

// The whole command: parses `args` (without the program name), searches,
// reports and acts. Reads only `in` (the confirmation answer) and writes only
// to `out` and `err`. Returns the exit status, 0 or 1.
int Run(const std::vector<std::string>& args, platform::Reader& in, platform::Writer& out,
        platform::Writer& err);

}  // namespace cli
