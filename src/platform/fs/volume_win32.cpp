#include <string>

#include "platform/fs/volume.h"
#include "platform/system/win32.h"

namespace platform {

Volume VolumeOf(Handle dir) {
  wchar_t name[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (!::GetVolumeInformationByHandleW(reinterpret_cast<HANDLE>(dir), nullptr, 0, nullptr, nullptr,
                                       &flags, name, MAX_PATH + 1)) {
    return Volume{};
  }
  Volume v = VolumeOfType(win32::Narrow(name));
  // What the volume says of itself goes before what its type tells: ReFS
  // has hard links from version 3.5 on, and says so.
  if ((flags & FILE_SUPPORTS_HARD_LINKS) != 0) {
    v.HardLinks = Fact::kYes;
  }
  return v;
}

}  // namespace platform
