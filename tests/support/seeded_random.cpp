/*
 * Every draw advances one 64-bit state through next() and the other methods reshape its result, so
 * an added or removed call shifts all later values for that seed.
 */
#include "tests/support/seeded_random.h"

#include <cmath>
#include <cstring>

namespace quarn::test {

uint64_t SeededRandom::next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t SeededRandom::below(uint32_t bound) {
  return static_cast<uint32_t>(next() % bound);
}

bool SeededRandom::chance(uint32_t percent) {
  return below(100) < percent;
}

double SeededRandom::unit() {
  return static_cast<double>(next() >> 11) / 9007199254740992.0;
}

// Infinities and NaNs are drawn again, so one call may advance the state several times.
double SeededRandom::finiteBits() {
  for (;;) {
    const uint64_t bits = next();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (std::isfinite(value)) {
      return value;
    }
  }
}

}  // namespace quarn::test
