#include "cli/run.h"

namespace cli {

int Run(const std::vector<std::string>& args, platform::Reader& in, platform::Writer& out,
        platform::Writer& err) {
  (void)args;
  (void)in;
  (void)out;
  (void)err;
  return 1;
}

}  // namespace cli
