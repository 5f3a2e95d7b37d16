/*
 * Checks CheckedAdd and CheckedMul against a table of operand pairs, many at the 64-bit limits,
 * each tried in both orders because the code branches on the signs of its operands.
 */
#include "platform/system/checked.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CheckedTest, AddAndMultiplyAtTheLimits) {
  struct Row {
    int64_t a, b;
    std::optional<int64_t> sum, product;
  };
  // 3'037'000'499 is the largest integer whose square fits: kMax / 3'037'000'500 is 3'037'000'499,
  // so the next one up is refused. kMin / 2 times 2 lands exactly on kMin, while times -2 it would
  // be one above kMax.
  const Row rows[] = {
      {0, 0, 0, 0},
      {kMax, 0, kMax, 0},
      {kMax, 1, std::nullopt, kMax},
      {kMin, -1, std::nullopt, std::nullopt},
      {kMin, 1, kMin + 1, kMin},
      {kMax, kMin, -1, std::nullopt},
      {-1, kMax, kMax - 1, -kMax},
      {3'037'000'499, 3'037'000'499, 6'074'000'998, 9'223'372'030'926'249'001},
      {3'037'000'500, 3'037'000'500, 6'074'001'000, std::nullopt},
      {-3'037'000'500, 3'037'000'500, 0, std::nullopt},
      {kMin / 2, 2, kMin / 2 + 2, kMin},
      {kMin / 2, -2, kMin / 2 - 2, std::nullopt},
      {2, kMin / 2, kMin / 2 + 2, kMin},
      {-2, kMin / 2, kMin / 2 - 2, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CheckedAdd(r.a, r.b), r.sum) << r.a << " + " << r.b;
    EXPECT_EQ(CheckedAdd(r.b, r.a), r.sum) << r.b << " + " << r.a;
    EXPECT_EQ(CheckedMul(r.a, r.b), r.product) << r.a << " * " << r.b;
    EXPECT_EQ(CheckedMul(r.b, r.a), r.product) << r.b << " * " << r.a;
  }
}

}  // namespace
}  // namespace platform
