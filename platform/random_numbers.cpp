/*
 * Draws from getrandom in two ways: 32-bit words reduced to a range, where a failed draw is
 * replaced by a clock-and-counter mix, and raw byte fills, which report failure instead. Both
 * repeat a call interrupted by a signal.
 */
#include "platform/random_numbers.h"

#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace quarn {

namespace {

uint32_t fallbackWord() {
  // Shared by all threads, so that two calls reading the same clock value still mix different
  // inputs.
  static std::atomic<uint32_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(counter.fetch_add(1, std::memory_order_relaxed)) << 20);
  // A 64-bit finaliser spreads the few changing bits over the whole word.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

uint32_t randomWord() {
  uint32_t word = 0;
  for (;;) {
    ssize_t got = getrandom(&word, sizeof word, 0);
    if (got == static_cast<ssize_t>(sizeof word)) {
      return word;
    }
    if (got < 0 && errno != EINTR) {
      return fallbackWord();
    }
  }
}

}  // namespace

bool secureRandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

uint32_t randomBelow(uint32_t bound) {
  if (bound < 2) {
    return 0;
  }
  // Words below 2^32 mod bound would make the low results more likely; they are
  // drawn again.
  const uint32_t reject = static_cast<uint32_t>(-bound) % bound;
  // For bound 6, 2^32 mod 6 is 4: words 0 to 3 are drawn again, and the remaining 4294967292 give
  // each result 715827882 times.
  for (;;) {
    uint32_t word = randomWord();
    if (word >= reject) {
      return word % bound;
    }
  }
}

}  // namespace quarn
