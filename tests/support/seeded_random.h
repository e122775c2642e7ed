// The generator behind generated test inputs (splitmix64): one seed gives the
// same sequence with every compiler and standard library, so a failing round
// replays exactly.
#pragma once

#include <cstdint>

namespace quarn::test {

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state(seed) {}

  uint64_t next();
  // In [0, bound); `bound` must not be 0.
  uint32_t below(uint32_t bound);
  // True in `percent` of 100 draws.
  bool chance(uint32_t percent);
  // In [0, 1), from 53 random bits.
  double unit();
  // A finite double made of random bits: every sign, exponent and subnormal.
  double finiteBits();

 private:
  uint64_t state;
};

}  // namespace quarn::test
