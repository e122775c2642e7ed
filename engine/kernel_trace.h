// The optional kernel trace: when "QUARN_KERNEL_TRACE" names a file at the
// first use, every engine of the process appends its setup, block and event
// lines to it. Written only when tracing was asked for.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quarn {

// The trace file, opened for appending at the first call (thread-safe, once per
// process); null when the variable is unset or empty or the file cannot be opened.
FILE* kernelTraceFile();

// Advances the process-wide block counter and returns its new value.
uint64_t advanceKernelTraceBlock();

// The process-wide block counter; 0 until the first traced block.
uint64_t kernelTraceBlock();

}  // namespace quarn
