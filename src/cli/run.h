#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/directory.h"
#include "platform/io/reader.h"
#include "platform/io/writer.h"

namespace cli {

// The whole command: parses `args` (without the program name), searches,
// reports and acts. Reads only `in` (the confirmation answer) and writes only
// to `out` and `err`. Returns the exit status, 0 or 1.
int Run(const std::vector<std::string>& args, platform::Reader& in, platform::Writer& out,
        platform::Writer& err);

// Opens the root the actions reach files through.
using RootOpener =
    std::function<std::expected<std::unique_ptr<platform::Directory>, platform::Error>(
        const std::string& path)>;

// Run, with the actions' directories opened by `openRoot` instead of the
// system's own (tests put a fake file system there).
int Run(const std::vector<std::string>& args, platform::Reader& in, platform::Writer& out,
        platform::Writer& err, const RootOpener& openRoot);

}  // namespace cli
