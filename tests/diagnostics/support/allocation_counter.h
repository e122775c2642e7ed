// Counts calls of the global allocation functions of this test binary, so a
// test can prove that a code path allocates nothing.
#pragma once

#include <cstddef>

namespace quarn::test {

// False in ThreadSanitizer builds, whose runtime owns the allocation
// functions; tests that count allocations skip there.
bool allocationCountingAvailable();

// Allocations made by the global operator new since the process started.
size_t allocationCount();

}  // namespace quarn::test
