// The diagnostic feeds the editor can subscribe to: one bit per feed name. Names are exact and
// case-sensitive; any other name has no bit.
//
// Threads: constant data and a pure lookup, safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn {

inline constexpr uint32_t kDiagFeedHost = 1;
inline constexpr uint32_t kDiagFeedTransport = 2;
inline constexpr uint32_t kDiagFeedMidiIn = 4;
inline constexpr uint32_t kDiagFeedMidiOut = 8;
inline constexpr uint32_t kDiagFeedMeters = 16;
inline constexpr uint32_t kDiagFeedScope = 32;
inline constexpr uint32_t kDiagFeedLifecycle = 64;
inline constexpr uint32_t kDiagFeedCounters = 128;
inline constexpr uint32_t kDiagFeedParams = 256;
inline constexpr uint32_t kDiagFeedPresets = 512;
inline constexpr uint32_t kDiagFeedClock = 1024;

// [any thread] The bit of a feed name ("host" 1, "transport" 2, ... "clock" 1024), 0 for any other
// name and for null.
uint32_t diagnosticFeedBit(const char* name);
uint32_t diagnosticFeedBit(std::string_view name);

}  // namespace quarn
