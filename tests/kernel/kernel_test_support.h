// Helpers shared by the kernel's tests: reading a block's output, starting an instance, hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_abi.h"
#include "kernel/quarn_kernel.h"

namespace quarn::kernel_testing {

// One output event as the getters give it.
struct OutputEvent {
  double frame;
  double kind;
  double note;
  double velocity;

  bool operator==(const OutputEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const OutputEvent& event);

// A note-on output at velocity steps / 127, or a note-off.
OutputEvent noteOn(double frame, double note, int steps);
OutputEvent noteOff(double frame, double note);

// The output events of handle's last successful block.
std::vector<OutputEvent> readOutputs(uint32_t handle);

// runtime_init, then a 128-frame instance at sampleRate; fails the test on a zero handle.
uint32_t freshInstance(double sampleRate = 48000);

// Pushes all four parameters at frame 0 of the next block; each must be accepted.
void pushParameters(uint32_t handle, double on, double timing, double velocityRand, double seed);

// Lower-case hex of bytes, two digits each.
std::string hexOf(std::string_view bytes);

}  // namespace quarn::kernel_testing
