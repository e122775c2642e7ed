// The MIDI controller assignments of a CC map as an immutable lookup table, so that the host's
// audio thread can answer IMidiMapping queries while the main thread adopts new maps.
//
// Threads: a table is built on the main thread and never changes afterwards; lookups on any thread.
#pragma once

#include <cstdint>

#include "ccmap/cc_map.h"

namespace quarn {

inline constexpr int kMidiAssignmentChannels = 16;
inline constexpr int kMidiAssignmentControllers = 128;

struct MidiAssignmentTable {
  // Parameter ID per queried channel (rows 0..15) and controller number, -1 none. Row 16 answers
  // channels outside 0..15, which only "any channel" bindings match.
  int8_t param[kMidiAssignmentChannels + 1][kMidiAssignmentControllers];
};

// [main thread] The table of `map`: for every channel and controller the first binding in map order
// that is enabled, has that controller number, has channel 0 or the queried channel + 1, and
// targets a parameter ID of at most 3.
void buildMidiAssignmentTable(const CcMap& map, MidiAssignmentTable& table);

// [any thread] The parameter for a query, or -1. No allocation, no lock.
inline int lookupMidiAssignment(const MidiAssignmentTable& table, int channel, int controller) {
  if (controller < 0 || controller >= kMidiAssignmentControllers) {
    return -1;
  }
  const int row = channel >= 0 && channel < kMidiAssignmentChannels ? channel : kMidiAssignmentChannels;
  return table.param[row][controller];
}

}  // namespace quarn
