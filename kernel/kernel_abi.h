// The numbers of the kernel's C interface, for C++ callers of kernel/quarn_kernel.h.
#pragma once

#include <cstdint>

namespace quarn::kernel_abi {

// Instance slots in the process; handle = slot + 1 + MAX_INSTANCES * (generation - 1).
inline constexpr uint32_t MAX_INSTANCES = 32;
// Largest maximum block size that create accepts.
inline constexpr uint32_t MAX_FRAMES = 128;
// Input events queued per instance per block.
inline constexpr uint32_t MAX_EVENTS = 64;
// Product parameters, indices 0 to PARAMETER_COUNT - 1.
inline constexpr uint32_t PARAMETER_COUNT = 4;
// Output events kept per instance per block.
inline constexpr uint32_t MAX_EVENT_OUTPUTS = 64;

// Event kinds, input and output.
inline constexpr uint32_t EVENT_PARAMETER = 1;
inline constexpr uint32_t EVENT_NOTE_ON = 2;
inline constexpr uint32_t EVENT_NOTE_OFF = 3;
inline constexpr uint32_t EVENT_CONTROL_CHANGE = 4;

// What abi_version answers.
inline constexpr double ABI_VERSION = 2.0;

// Parameter indices of parameter events, in the order of the product's parameter table.
inline constexpr uint32_t PARAMETER_ON = 0;
inline constexpr uint32_t PARAMETER_TIMING = 1;
inline constexpr uint32_t PARAMETER_VELOCITY_RAND = 2;
inline constexpr uint32_t PARAMETER_SEED = 3;

// Statuses of push_event, process, reset and destroy.
inline constexpr double STATUS_OK = 0.0;
inline constexpr double STATUS_INVALID_HANDLE = 1.0;  // also: frame or frame count beyond the block size
inline constexpr double STATUS_REFUSED = 2.0;         // out of range, or the product refused it
inline constexpr double STATUS_OVERFLOW = 3.0;        // not finite, queue full, or invalid output count
inline constexpr double STATUS_OUT_OF_ORDER = 4.0;    // frame earlier than the last queued one

}  // namespace quarn::kernel_abi
