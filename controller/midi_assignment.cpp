/*
 * Expands the ordered bindings of a CC map into a table, so that a query costs one index instead
 * of a search.
 */
#include "controller/midi_assignment.h"

#include <cstring>

namespace quarn {

void buildMidiAssignmentTable(const CcMap& map, MidiAssignmentTable& table) {
  std::memset(table.param, -1, sizeof table.param);
  const uint32_t count = map.count < kCcMapMaxBindings ? map.count : kCcMapMaxBindings;
  // Later bindings never overwrite an earlier one: the first match wins.
  for (uint32_t i = 0; i < count; ++i) {
    const CcBinding& binding = map.bindings[i];
    if (!binding.enabled || binding.param > 3 || binding.cc >= kMidiAssignmentControllers) {
      continue;
    }
    // A binding for channel 3, controller 7 and parameter 2 fills only row 2, column 7; one for
    // channel 0 fills that column in all 17 rows that still hold -1.
    for (int row = 0; row <= kMidiAssignmentChannels; ++row) {
      const bool channelMatches =
          binding.channel == 0 || (row < kMidiAssignmentChannels && binding.channel == row + 1);
      if (channelMatches && table.param[row][binding.cc] < 0) {
        table.param[row][binding.cc] = static_cast<int8_t>(binding.param);
      }
    }
  }
}

}  // namespace quarn
