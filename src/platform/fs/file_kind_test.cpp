#include "platform/fs/file_kind.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FileKind, IdsThatMeanNone) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  struct Case {
    uint64_t low;
    uint64_t high;
    bool known;
  };
  const Case cases[] = {
      {0, 0, false},                        // no IDs on this file system
      {kOnes, kOnes, false},                // no unique 128-bit ID for this file
      {kOnes, 0, false},                    // no unique 64-bit ID for this file
      {1, 0, true},          {0, 1, true},  // a 128-bit ID whose lower half is 0
      {kOnes, 1, true},      {0x1234, kOnes, true}, {kOnes - 1, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileIdKnown(c.low, c.high), c.known) << std::hex << c.high << ":" << c.low;
  }
}

// The tags and the name surrogate bit: "Reparse Point Tags" and
// "IsReparseTagNameSurrogate macro" (learn.microsoft.com, Windows file
// system docs); tag 0 is the reserved IO_REPARSE_TAG_RESERVED_ZERO.
TEST(FileKind, NameSurrogatesAndTheReservedTagAreLinks) {
  struct Case {
    uint32_t tag;
    bool link;
  };
  const Case cases[] = {
      {0xA000000C, true},   // symbolic link
      {0xA0000003, true},   // junction or mount point
      {0xA000001D, true},   // a Linux subsystem symbolic link
      {0x9000701A, false},  // a cloud file or folder
      {0x9000001A, false},  // a cloud file, first form
      {0x80000013, false},  // a deduplicated file
      {0x80000017, false},  // a file with an external backing (WOF)
      {0x00000000, true},   // reserved: how Wine shows a host's symbolic link
      {0x00000001, false},  // reserved, not a name surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReparseTagIsLink(c.tag), c.link) << std::hex << c.tag;
  }
}

TEST(FileKind, ContentThatIsNotHere) {
  struct Case {
    uint32_t attributes;
    bool remote;
  };
  const Case cases[] = {
      {0x00000020, false},  // archive
      {0x00000400, false},  // a reparse point alone: a local cloud file
      {0x00080000, false},  // pinned: kept here
      {0x00001000, true},   // offline
      {0x00040000, true},   // recall on open
      {0x00400000, true},   // recall on data access
      {0x00400420, true},   // an online-only cloud file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentIsRemote(c.attributes), c.remote) << std::hex << c.attributes;
  }
}

}  // namespace
}  // namespace platform
