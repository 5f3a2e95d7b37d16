#include "platform/reader.h"

namespace platform {

std::string Reader::ReadLine() {
  std::string line;
  char c;
  for (;;) {
    auto n = Read(&c, 1);
    if (!n || *n == 0) {
      return line;
    }
    line.push_back(c);
    if (c == '\n') {
      return line;
    }
  }
}

}  // namespace platform
