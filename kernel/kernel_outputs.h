// C++ entries of the kernel library for callers linked with it into the same binary:
// one block's output events read in one call instead of five C calls per event, a call's
// input events pushed in one call, and the process call joined with a view of its
// output. They are no exported names; they run the same entry guard and handle check as
// the C functions.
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

// [audio thread] Pushes events 0 to count - 1 in order, event i as
// push_event(handle, kinds[i], frames[i], data[i], values[i]) would, and stores its answer
// in statuses[i]. Guarded as the C entries are, once for the whole batch, under the name
// of push_event.
void pushEvents(uint32_t handle, uint32_t count, const uint32_t* kinds, const uint32_t* frames,
                const uint32_t* data, const double* values, double* statuses);

// Output events one process call can give back in the view of processAndViewOutputs.
inline constexpr uint32_t kViewedOutputs = 64;

// [audio thread] What process(handle, frames) answers. When that is 0, also
// *outputCount = event_output_count(handle), and *outputs points at the first
// min(count, kViewedOutputs) output events, each as readEventOutputs would give it, valid
// until the next call for the handle; otherwise *outputCount = 0 and *outputs is null.
// Guarded as the C entries are, under the name of process and then of event_output_count.
double processAndViewOutputs(uint32_t handle, uint32_t frames, const EventOutput** outputs, double* outputCount);

// [audio thread] pushEvents(handle, count, kinds, frames, data, values, statuses), then
// processAndViewOutputs(handle, callFrames, outputs, outputCount), in one call.
double pushEventsAndProcess(uint32_t handle, uint32_t count, const uint32_t* kinds, const uint32_t* frames,
                            const uint32_t* data, const double* values, double* statuses, uint32_t callFrames,
                            const EventOutput** outputs, double* outputCount);

}  // namespace quarn::kernel_abi
