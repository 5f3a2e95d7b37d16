/*
 * Repeats Read until n bytes are in or it returns 0, so a shorter count means the data ended.
 */
#include "platform/file.h"

namespace platform {

std::expected<size_t, Error> File::ReadFull(char* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    auto got = Read(buf + have, n - have);
    if (!got) {
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      break;
    }
    have += *got;
  }
  return have;
}

}  // namespace platform
