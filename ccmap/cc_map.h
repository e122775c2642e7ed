// The MIDI CC map: bindings of controller numbers to parameters, as a
// fixed-size record that is copied whole, with its canonical JSON writer and a
// reader that accepts a whole map or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "json/json_primitives.h"

namespace quarn {

inline constexpr uint32_t kCcMapMaxBindings = 64;

// Curve codes (CcBinding::curve); 0 is the default and is not written.
inline constexpr uint8_t kCcCurveDefault = 0;
inline constexpr uint8_t kCcCurveExp = 1;
inline constexpr uint8_t kCcCurveLog = 2;
inline constexpr uint8_t kCcCurveSCurve = 3;

// Value-mode codes (CcBinding::valueMode); 0 is the default.
inline constexpr uint8_t kCcValueModeDefault = 0;
inline constexpr uint8_t kCcValueModeRelativeSignedBit = 1;
inline constexpr uint8_t kCcValueModeRelativeBinaryOffset = 2;
inline constexpr uint8_t kCcValueModeRelativeTwosComplement = 3;
inline constexpr uint8_t kCcValueModeToggle = 4;

// Takeover codes (CcBinding::takeover); 0 is the default.
inline constexpr uint8_t kCcTakeoverDefault = 0;
inline constexpr uint8_t kCcTakeoverPickup = 1;
inline constexpr uint8_t kCcTakeoverScaled = 2;

// One binding. Curve, value mode, takeover and range are kept and written back
// unchanged; only cc, channel, param and enabled are acted on.
struct CcBinding {
  uint32_t param = 0;     // row index of QUARN_PARAMS, 0..3
  uint8_t cc = 0;         // controller number, 0..127
  uint8_t channel = 0;    // 0 any channel, 1..16 that MIDI channel (zero-based + 1)
  uint8_t curve = 0;      // kCcCurve*
  uint8_t valueMode = 0;  // kCcValueMode*
  uint8_t takeover = 0;   // kCcTakeover*
  bool enabled = true;    // a disabled binding is kept and written, but never answers a lookup
  bool hasMin = false;
  bool hasMax = false;
  double min = 0;  // meaningful when hasMin
  double max = 0;  // meaningful when hasMax

  bool operator==(const CcBinding&) const = default;
};

// Bindings 0..count-1 are in use, in document order; later slots are never read.
struct CcMap {
  uint32_t count = 0;
  CcBinding bindings[kCcMapMaxBindings];
};

static_assert(std::is_trivially_copyable_v<CcBinding>);
static_assert(std::is_trivially_copyable_v<CcMap>);

// Two maps are equal when their bindings in use are equal, in order.
bool operator==(const CcMap& a, const CcMap& b);

// Reads a text that holds nothing but one map (an object or a binding list)
// with only white space around it. On false `out` holds a partial map.
bool parseCcMapJson(const char* text, size_t length, CcMap& out);

// Reads one map value at the cursor inside a larger document. `mapSeen` tells
// whether the value carried a binding list (an empty list counts); an object
// without one reads as an empty map with `mapSeen` false. A value that is
// neither an object nor a list is skipped and leaves the map empty.
bool parseCcMapValue(Reader& reader, CcMap& out, bool& mapSeen);

// Reads one element of a binding list and appends it to `map` when it names a
// controller number and a parameter and the map has room; incomplete bindings
// are dropped without failing. False on a syntax fault or a "path", "curve",
// "valueMode" or "takeover" that is not a string.
bool parseCcBinding(Reader& reader, CcMap& map);

// Appends the canonical map text {"version":1,"bindings":[...]}: per binding
// "cc" and "path", then only the members that differ from their defaults, in a
// fixed order. Bindings whose param names no parameter are left out.
void writeCcMapJson(std::string& text, const CcMap& map);

// Appends the editor notification {"type":"quarn.ccMapChanged","map":<map>}.
void writeCcMapChangedJson(std::string& text, const CcMap& map);

}  // namespace quarn
