#include "platform/fs/file_kind.h"

namespace platform {
namespace {

// The values of the Windows headers, which not every system has.
constexpr uint32_t kNameSurrogateBit = 0x20000000;       // IsReparseTagNameSurrogate
constexpr uint32_t kAttributeOffline = 0x00001000;       // FILE_ATTRIBUTE_OFFLINE
constexpr uint32_t kAttributeRecallOnOpen = 0x00040000;  // FILE_ATTRIBUTE_RECALL_ON_OPEN
constexpr uint32_t kAttributeRecallOnDataAccess =
    0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS

}  // namespace

bool FileIdKnown(uint64_t low, uint64_t high) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  if (low == 0 && high == 0) {
    return false;
  }
  return !(low == kOnes && (high == kOnes || high == 0));
}

bool ReparseTagIsLink(uint32_t tag) {
  // Tag 0 is reserved and names no kind of reparse point, so nothing says
  // what it stands for; Wine reports a host's symbolic link with it.
  return tag == 0 || (tag & kNameSurrogateBit) != 0;
}

bool ContentIsRemote(uint32_t attributes) {
  return (attributes &
          (kAttributeOffline | kAttributeRecallOnOpen | kAttributeRecallOnDataAccess)) != 0;
}

Error RemoteContentError(const std::string& context) {
  return Error(context + ": online only: not read, as reading would download it");
}

}  // namespace platform
