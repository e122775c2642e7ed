/*
 * Opens the trace file on first use through a function-local static and numbers blocks with one
 * atomic counter.
 */
#include "engine/kernel_trace.h"

#include <atomic>
#include <cstdlib>

namespace quarn {
namespace {

std::atomic<uint64_t> gTraceBlock{0};

}  // namespace

FILE* kernelTraceFile() {
  static FILE* const file = []() -> FILE* {
    const char* path = std::getenv("QUARN_KERNEL_TRACE");
    if (!path || !*path) {
      return nullptr;
    }
    return std::fopen(path, "a");
  }();
  return file;
}

uint64_t advanceKernelTraceBlock() {
  // fetch_add returns the value before the addition, so 1 is added: the first call yields 1.
  return gTraceBlock.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t kernelTraceBlock() {
  return gTraceBlock.load(std::memory_order_relaxed);
}

}  // namespace quarn
