// PresetStateFacts: what the controller knows about presets, for the editor's hello.
//
// Threads: a plain record owned by the controller on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

inline constexpr size_t kPresetStateTextSize = 96;  // 95 characters and the NUL

struct PresetStateFacts {
  uint32_t factoryCount = 0;                  // factory presets; this product has none
  char currentId[kPresetStateTextSize] = {};  // the bank preset last selected
  char currentName[kPresetStateTextSize] = {};
  bool dirty = false;  // parameters differ from the last applied factory preset
  bool userPresetsSupported = false;
  int64_t lastStateBytes = -1;  // length of the last state document read or written; negative unknown
};

}  // namespace quarn
