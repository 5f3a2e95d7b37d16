#include <algorithm>

#include "platform/io/writer.h"
#include "platform/system/win32.h"

namespace platform {

Status HandleWriter::Write(std::string_view data) {
  // Raw bytes: no line-end translation and no code-page conversion.
  constexpr size_t kMaxWrite = 1u << 30;
  while (!data.empty()) {
    DWORD done = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(),
                     static_cast<DWORD>(std::min(data.size(), kMaxWrite)), &done, nullptr)) {
      return std::unexpected(win32::LastError("write " + name_));
    }
    data.remove_prefix(done);
  }
  return Ok();
}

}  // namespace platform
