// Guards random draws: always below the bound, and not stuck on one value.
#include "platform/random_numbers.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

TEST(RandomNumbers, StayBelowTheBound) {
  EXPECT_EQ(randomBelow(0), 0u);
  EXPECT_EQ(randomBelow(1), 0u);
  for (uint32_t bound : {2u, 3u, 1000000u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bound);
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
      const uint32_t value = randomBelow(bound);
      ASSERT_LT(value, bound);
      seen.insert(value);
    }
    EXPECT_GT(seen.size(), 1u);
  }
}

}  // namespace
}  // namespace quarn
