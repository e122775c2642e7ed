// The numbers of the kernel's C interface, for C++ callers of kernel/quarn_kernel.h.
#pragma once

#include <cstdint>

namespace quarn::kernel_abi {

// Instance slots in the process; handle = slot + 1 + MAX_INSTANCES * (generation - 1).
// A slot's storage is made when the slot is first used, so memory grows only with the
// instances actually created.
inline constexpr uint32_t MAX_INSTANCES = 1024;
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

// The data word of a note event that carries its channel: kNoteChannelWord + channel x
// 128 + note, channel 0..15. Such a note leaves with the same word as its first datum; its
// note-off pairs with the note-ons of the same channel and note, first in first out, and
// while that note-on still waits the note-off is delayed by the same amount, so the note
// keeps the length it was played with. A data word of 0..127 is a note on channel 0 whose
// note-off only waits for the latest pending note-on of its note.
inline constexpr uint32_t kNoteChannelWord = 0x1000;
inline constexpr uint32_t kNoteChannelCount = 16;
inline constexpr uint32_t kNotesPerChannel = 128;

// Note-on values are velocities in [0, 1], or the same velocities in a second
// range [2, 3] offset by this much.
inline constexpr double kNoteOnSecondRangeOffset = 2.0;

// What abi_version answers.
inline constexpr double kAbiVersion = 2.0;

// Parameter indices of parameter events, in the order of the product's parameter table.
inline constexpr uint32_t kParameterOn = 0;
inline constexpr uint32_t kParameterTiming = 1;
inline constexpr uint32_t kParameterVelocityRand = 2;
inline constexpr uint32_t kParameterSeed = 3;

// The kernel's own names and start values of its parameters, by index. The
// kernel depends on nothing, so it keeps these itself; the engine, which sees
// both, checks them against the product's parameter table when it builds.
inline constexpr const char* kParameterPaths[PARAMETER_COUNT] = {"tavisk.on", "tavisk.timing",
                                                                 "tavisk.velocityRand", "tavisk.seed"};
inline constexpr double kParameterDefaults[PARAMETER_COUNT] = {1, 0, 0, 0};

// Statuses of push_event, process, reset and destroy.
inline constexpr double kStatusOk = 0.0;
inline constexpr double kStatusInvalidHandle = 1.0;  // also: frame or frame count beyond the block size
inline constexpr double kStatusRefused = 2.0;        // out of range, or the product refused it
inline constexpr double kStatusOverflow = 3.0;       // not finite, queue full, or invalid output count
inline constexpr double kStatusOutOfOrder = 4.0;     // frame earlier than the last queued one

}  // namespace quarn::kernel_abi
