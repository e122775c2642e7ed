// Counts heap allocations and releases while switched on. Linking
// allocation_counter.cpp into a test binary replaces every form of the global
// operator new and delete (except under ThreadSanitizer, whose runtime owns
// them); the C allocation functions, and with them operator new, are counted
// through the sanitizer's allocator hooks in sanitizer builds and by
// interposing malloc, calloc, realloc, free and the aligned forms otherwise.
#pragma once

#include <cstddef>

namespace quarn::test {

void countAllocations(bool on);
size_t allocationCount();  // allocations and releases since the last switch on
void resetAllocationCount();

}  // namespace quarn::test
