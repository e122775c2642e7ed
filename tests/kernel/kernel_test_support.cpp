// Helpers shared by the kernel's tests.
#include "kernel_test_support.h"

#include <gtest/gtest.h>

namespace quarn::kernel_testing {

// gtest finds this operator through the event's namespace and uses it in failure messages.
// Velocity is shown in steps, so 100/127 prints as about 100 and not as a long fraction.
std::ostream& operator<<(std::ostream& out, const OutputEvent& event) {
  return out << "{frame " << event.frame << ", kind " << event.kind << ", note " << event.note
             << ", velocity " << event.velocity * 127 << "/127}";
}

// The division is done in double and then rounded to single precision, as output velocities are.
// Without the cast, 125/127 would differ in its last bits and the exact comparison would fail.
OutputEvent noteOn(double frame, double note, int steps) {
  return OutputEvent{frame, kernel_abi::EVENT_NOTE_ON, note, static_cast<float>(steps / 127.0)};
}

OutputEvent noteOff(double frame, double note) {
  return OutputEvent{frame, kernel_abi::EVENT_NOTE_OFF, note, 0};
}

// A block that process refuses leaves the previous output readable, so callers check the result of
// process first.
std::vector<OutputEvent> readOutputs(uint32_t handle) {
  std::vector<OutputEvent> events;
  const double count = QUARN_KERNEL_FN(event_output_count)(handle);
  for (uint32_t i = 0; i < count; ++i) {
    events.push_back(OutputEvent{
        QUARN_KERNEL_FN(event_output_frame)(handle, i), QUARN_KERNEL_FN(event_output_kind)(handle, i),
        QUARN_KERNEL_FN(event_output_a)(handle, i), QUARN_KERNEL_FN(event_output_b)(handle, i)});
  }
  return events;
}

// ASSERT macros need a void function, so this one uses EXPECT. After a failure it still returns,
// possibly with handle 0.
uint32_t freshInstance(double sampleRate) {
  EXPECT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
  const double handle = QUARN_KERNEL_FN(create)(kernel_abi::MAX_FRAMES, 0, 0, sampleRate);
  EXPECT_NE(handle, 0);
  return static_cast<uint32_t>(handle);
}

// The loop index is pushed as the parameter number, so the order of values must match the kernel's
// numbering. A refusal ends this function but not the calling test.
void pushParameters(uint32_t handle, double on, double timing, double velocityRand, double seed) {
  const double values[kernel_abi::PARAMETER_COUNT] = {on, timing, velocityRand, seed};
  for (uint32_t i = 0; i < kernel_abi::PARAMETER_COUNT; ++i) {
    ASSERT_EQ(QUARN_KERNEL_FN(push_event)(handle, kernel_abi::EVENT_PARAMETER, 0, i, values[i]), 0) << i;
  }
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // unsigned char keeps bytes from 0x80 up from becoming negative indexes. 0x1f gives digits 1 and
  // 15, hence "1f".
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace quarn::kernel_testing
