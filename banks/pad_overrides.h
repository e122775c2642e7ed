// Per-pad sampler overrides and their JSON map: a record per pad that holds
// only the settings the user changed, a byte-exact writer, and a reader that
// accepts a whole map or rejects it whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_primitives.h"

namespace quarn {

// Longest pad key a record may carry, in bytes.
inline constexpr size_t kSamplerPadKeyMaxBytes = 160;
// Most records a set may hold; a map with more members than this is emptied.
inline constexpr size_t kSamplerPadOverridesMax = 256;
inline constexpr size_t kSamplerPadSettingCount = 15;

// One bit per setting in SamplerPadOverride::flags.
enum SamplerPadSettingBit : uint32_t {
  kPadTranspose = 0x0001,
  kPadFineTune = 0x0002,
  kPadGain = 0x0004,
  kPadPan = 0x0008,
  kPadStart = 0x0010,
  kPadEnd = 0x0020,
  kPadAttack = 0x0040,
  kPadRelease = 0x0080,
  kPadFilterHz = 0x0100,
  kPadResonance = 0x0200,
  kPadReverse = 0x0400,
  kPadMuted = 0x0800,
  kPadChokeGroup = 0x1000,
  kPadRoundRobinGroup = 0x2000,
  kPadVelocitySensitivity = 0x4000,
};

// The overrides of one pad. A setting whose bit is clear holds its default;
// consumers look at the bit, not at the value.
struct SamplerPadOverride {
  std::string pad;
  uint32_t flags = 0;
  double transpose = 0;
  double fineTune = 0;
  double gain = 1;
  double pan = 0;
  double start = 0;
  double end = 1;
  double attack = 0;
  double release = 0.025;
  double filterHz = 20000;
  double resonance = 0.7;
  double reverse = 0;
  double muted = 0;
  double chokeGroup = 0;
  double roundRobinGroup = 0;
  double velocitySensitivity = 1;

  bool operator==(const SamplerPadOverride&) const = default;
};

// Records in the order their pads were first read; unique pad keys, at most
// kSamplerPadOverridesMax entries.
using SamplerPadOverrides = std::vector<SamplerPadOverride>;

// Which numbers a setting accepts inside its range.
enum class SamplerPadSettingForm : uint8_t {
  kAny,        // any finite number
  kWhole,      // integral numbers only
  kZeroOrOne,  // exactly 0 or 1
};

// One setting: its JSON key, bit, default, inclusive range, form and field.
struct SamplerPadSetting {
  const char* key;
  uint32_t bit;
  double defaultValue;
  double min;
  double max;
  SamplerPadSettingForm form;
  double SamplerPadOverride::*member;
};

// The fifteen settings in bit order, which is also the order they are written in.
inline constexpr std::array<SamplerPadSetting, kSamplerPadSettingCount> kSamplerPadSettings = {{
    {"transpose", kPadTranspose, 0, -24, 24, SamplerPadSettingForm::kWhole, &SamplerPadOverride::transpose},
    {"fineTune", kPadFineTune, 0, -100, 100, SamplerPadSettingForm::kAny, &SamplerPadOverride::fineTune},
    {"gain", kPadGain, 1, 0, 4, SamplerPadSettingForm::kAny, &SamplerPadOverride::gain},
    {"pan", kPadPan, 0, -1, 1, SamplerPadSettingForm::kAny, &SamplerPadOverride::pan},
    {"start", kPadStart, 0, 0, 1, SamplerPadSettingForm::kAny, &SamplerPadOverride::start},
    {"end", kPadEnd, 1, 0, 1, SamplerPadSettingForm::kAny, &SamplerPadOverride::end},
    {"attack", kPadAttack, 0, 0, 2, SamplerPadSettingForm::kAny, &SamplerPadOverride::attack},
    {"release", kPadRelease, 0.025, 0.001, 4, SamplerPadSettingForm::kAny, &SamplerPadOverride::release},
    {"filterHz", kPadFilterHz, 20000, 20, 20000, SamplerPadSettingForm::kAny, &SamplerPadOverride::filterHz},
    {"resonance", kPadResonance, 0.7, 0.1, 18, SamplerPadSettingForm::kAny, &SamplerPadOverride::resonance},
    {"reverse", kPadReverse, 0, 0, 1, SamplerPadSettingForm::kZeroOrOne, &SamplerPadOverride::reverse},
    {"muted", kPadMuted, 0, 0, 1, SamplerPadSettingForm::kZeroOrOne, &SamplerPadOverride::muted},
    {"chokeGroup", kPadChokeGroup, 0, 0, 8, SamplerPadSettingForm::kWhole, &SamplerPadOverride::chokeGroup},
    {"roundRobinGroup", kPadRoundRobinGroup, 0, 0, 8, SamplerPadSettingForm::kWhole,
     &SamplerPadOverride::roundRobinGroup},
    {"velocitySensitivity", kPadVelocitySensitivity, 1, 0, 1, SamplerPadSettingForm::kAny,
     &SamplerPadOverride::velocitySensitivity},
}};

// The setting named by `key` (whole, case-sensitive), or null.
const SamplerPadSetting* findSamplerPadSetting(std::string_view key);

// True when `value` is finite, inside the setting's range and of its form.
bool samplerPadSettingAccepts(const SamplerPadSetting& setting, double value);

// Appends the pad-override map: entries in vector order, each with only its set
// settings in table order, no white space. Entries with an empty pad key or no
// flags are left out; a map with nothing to write is "{}".
void writeSamplerPadOverridesJson(std::string& text, const SamplerPadOverrides& overrides);

// Reads one map at the cursor into `overrides`, replacing records with the same
// pad key and appending new ones up to the limit. Structural errors fail the
// whole map (the target then holds a partial result the caller discards);
// values never do: unacceptable settings are ignored one by one and records
// left without a setting are dropped. A map of more than
// kSamplerPadOverridesMax members empties the target and still succeeds.
bool parsePadOverrideMap(Reader& reader, SamplerPadOverrides& overrides);

// Reads a text that holds exactly one map with only white space around it. On
// success the result replaces `overrides`; on failure `overrides` is untouched.
bool parseSamplerPadOverridesJson(const char* data, size_t length, SamplerPadOverrides& overrides);

}  // namespace quarn
