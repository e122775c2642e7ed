// Hooks for the kernel's own tests: they reach runtime and table state that the C
// interface does not show. Not exported, not for product code. Pending errors and traps
// are raised with the runtime's own functions (kernel/kernel_runtime.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::kernel_test {

// Makes the calling thread look, for the scope's lifetime, as if the kernel were calling
// out to a host callback.
class HostCallbackScope {
 public:
  HostCallbackScope();
  ~HostCallbackScope();
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;
};

// Called with the entry name at the end of every library entry, inside the operation;
// null removes it. Lets a test raise a trap or an error from inside an operation.
void setEntryProbe(void (*probe)(const char* entryName));

// While set, the allocations of runtime_init and create fail.
void setAllocationFailure(bool fail);

// Overwrites a slot's generation (slot below 32), as if the slot had been reused that often.
void setSlotGeneration(uint32_t slot, uint32_t generation);

// The calling thread's pin list: entries and allocated capacity.
size_t pinnedCount();
size_t pinCapacity();

// Distinct reset hooks registered in the process.
size_t resetHookCount();

// The collection threshold, read from MLR_CYCLE_THRESHOLD the first time it is needed.
int cycleThreshold();

}  // namespace quarn::kernel_test
