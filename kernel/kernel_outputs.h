// A C++ entry of the kernel library for callers linked with it into the same binary:
// one block's output events read in one call instead of five C calls per event. It is
// no exported name; it runs the same entry guard and handle check as the C functions.
#pragma once

#include <cstdint>

namespace quarn::kernel_abi {

// One output event, each field exactly as the matching C getter answers it.
struct EventOutput {
  double frame;  // event_output_frame
  double kind;   // event_output_kind
  double a;      // event_output_a
  double b;      // event_output_b
};

// [audio thread] What event_output_count(handle) answers. For every i below capacity
// with first + i below that count, outputs[i] receives event first + i as the four
// getters would answer it; the other entries stay as they were. Guarded as the C
// entries are, under the name of event_output_count.
double readEventOutputs(uint32_t handle, uint32_t first, EventOutput* outputs, uint32_t capacity);

}  // namespace quarn::kernel_abi
