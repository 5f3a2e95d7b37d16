#include "action/what_goes.h"

#include <gtest/gtest.h>

#include <string>

#include "hasher/reading.h"
#include "test_util.h"

namespace action {
namespace {

// Two plain copies, read-only or not, lose nothing to a deletion; a link
// loses only a read-only attribute that differs, where files have one.
TEST(WhatGoes, PlainCopiesLoseNothingButTheirAttribute) {
  testutil::TempDir dir;
  const std::string kept = dir.Write("kept", "same");
  const std::string dup = dir.Write("dup", "same");
  auto a = platform::File::OpenRead(kept);
  auto b = platform::File::OpenRead(dup);
  ASSERT_TRUE(a.has_value() && b.has_value());
  const hasher::ReadBuffer buffer;
  for (const bool link : {false, true}) {
    const Losses lost = WhatGoes(*a, kept, *b, link, buffer.Span());
    EXPECT_FALSE(lost.Any()) << link << ": " << lost.Unread;
  }
}

}  // namespace
}  // namespace action
