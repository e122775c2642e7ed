// Uniform random numbers from the kernel's random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// A uniformly distributed number in [0, bound); 0 when `bound` is 0 or 1.
// Never fails: when the kernel's source is unavailable the number falls back
// to a clock-and-counter mix, which is still fine for names that only need to
// differ from one call to the next.
uint32_t randomBelow(uint32_t bound);

// [any thread] Fills `size` bytes from the kernel's random source only (no fallback), for secrets
// such as access tokens. False when the source is unavailable.
bool secureRandomBytes(void* out, size_t size);

}  // namespace quarn
