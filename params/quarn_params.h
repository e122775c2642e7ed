// The product's parameter table and the conversions between plain values,
// the host's normalized 0..1 values and display text. The row index of
// QUARN_PARAMS is the parameter ID, and the path is the parameter's stable
// name in every JSON document and editor message.
//
// The conversions are pure functions of the row and the value: no shared
// state, no locks, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// Parameter kinds (quarn_param_desc::kind).
inline constexpr uint32_t kParamContinuous = 0;
inline constexpr uint32_t kParamList = 1;
inline constexpr uint32_t kParamToggle = 2;

// Number of parameters; every lookup by ID rejects IDs at or above it.
inline constexpr uint32_t kParamCount = 4;

// Parameter IDs (row indices of QUARN_PARAMS), also the kernel's indices.
inline constexpr uint32_t kParamOn = 0;
inline constexpr uint32_t kParamTiming = 1;
inline constexpr uint32_t kParamVelocityRand = 2;
inline constexpr uint32_t kParamSeed = 3;

}  // namespace quarn

// One parameter: a constant row with static strings.
struct quarn_param_desc {
  uint32_t id;                // parameter ID; equals the row index
  const char* path;           // stable external name, e.g. "tavisk.timing"
  const char* name;           // display name shown by hosts
  const char* group;          // group label; not read by the shell
  uint32_t kind;              // kParamContinuous, kParamList or kParamToggle
  double min;                 // plain minimum (continuous)
  double max;                 // plain maximum (continuous)
  double step;                // plain quantum, 0 for none (continuous)
  double default_value;       // default as a plain value
  double default_normalized;  // default as a normalized value; seeds the host parameter
  const char* unit;           // unit text, may be empty
  int32_t count;              // number of entries (list)
  const char* const* labels;  // `count` entry labels (list), may be null
};

// The table: the one home of every parameter's ID, path, range and default.
// Constant at compile time, so that the layers that keep their own copy of a
// fact (the kernel's parameter paths and defaults) are checked against it
// when they build.
inline constexpr quarn_param_desc QUARN_PARAMS[quarn::kParamCount] = {
    {quarn::kParamOn, "tavisk.on", "On", "Tavisk", quarn::kParamContinuous, 0.0, 1.0, 1.0, 1.0, 1.0, "", 0,
     nullptr},
    {quarn::kParamTiming, "tavisk.timing", "Timing", "Tavisk", quarn::kParamContinuous, 0.0, 1.0, 0.0, 0.0,
     0.0, "", 0, nullptr},
    {quarn::kParamVelocityRand, "tavisk.velocityRand", "Velocity Rand", "Tavisk", quarn::kParamContinuous,
     0.0, 1.0, 0.0, 0.0, 0.0, "", 0, nullptr},
    {quarn::kParamSeed, "tavisk.seed", "Seed", "Tavisk", quarn::kParamContinuous, 0.0, 65535.0, 1.0, 0.0, 0.0,
     "", 0, nullptr},
};

// Plain value -> normalized value of `desc` (paramToNormalized); 0 for a null row.
double quarn_param_normalize(const quarn_param_desc* desc, double plain);

namespace quarn {

// Size in UTF-16 units of the display-text buffer paramToString fills.
inline constexpr size_t kParamStringUnits = 128;

// The ID of the row whose path equals `path` exactly (case-sensitive), or -1
// for anything else, a prefix or a null path included.
int findParamByPath(const char* path);

// Normalized -> plain by kind: a list gives its entry index, a toggle 0 or 1,
// a continuous row min + clamp01(n) x (max - min) snapped to a non-zero step.
// A normalized value outside 0..1 clamps; NaN counts as 0.
double paramToPlain(const quarn_param_desc& desc, double normalized);

// Plain -> normalized by kind, clamped to 0..1 and never snapped: a list
// divides the clamped index by count - 1, a toggle gives 0 for 0 and 1 for
// anything else, a continuous row with max == min gives 0.
double paramToNormalized(const quarn_param_desc& desc, double plain);

// Display text of a normalized value: "on"/"off" for a toggle, the entry's
// label for a list with labels (empty when out of range or null), otherwise
// the plain value as the shortest round-trip decimal. Written widened to
// UTF-16, cut to 127 units and NUL-terminated.
void paramToString(const quarn_param_desc& desc, double normalized, char16_t out[kParamStringUnits]);

// Reads display text (at most 128 UTF-16 units, up to a NUL) back to a
// normalized value: toggle keywords "on"/"true"/"off"/"false" and list labels
// match exactly and case-sensitively; otherwise a leading number in the "C"
// locale is taken as a plain value. A non-ASCII unit ends the text. False,
// leaving `normalized` untouched, when nothing matched, no number was read, or
// the number is not finite.
bool paramFromString(const quarn_param_desc& desc, const char16_t* text, double& normalized);

// The plain value shown in the editor for a normalized value: the continuous
// rule of paramToPlain, whatever the row's kind.
double paramPlainForEditor(const quarn_param_desc& desc, double normalized);

}  // namespace quarn
