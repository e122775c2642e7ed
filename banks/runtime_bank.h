// The sound-pack loader: turns a bank folder ("bank.json", WAV assets,
// instrument and preset documents) into a StagedBank, one contiguous arena of
// mono float samples plus the zones that address it. Every asset the manifest
// lists is read and checked against its declared size and SHA-256 before any
// asset is decoded; the load either stages the whole bank or returns an
// outcome code, a one-line message and an empty bank. It touches no global
// state and may run on any thread but the audio thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

enum class RuntimeBankOutcome : uint8_t {
  kOk = 0,                     // "ok": bank staged
  kBankMissing = 1,            // "bank-missing": a file is unreadable
  kBankHashMismatch = 2,       // "bank-hash-mismatch": an asset's size or SHA-256 differs
  kBankMalformed = 3,          // "bank-malformed": a document is missing, not JSON, wrong or inconsistent
  kBankUnsupportedCodec = 4,   // "bank-unsupported-codec": an asset is not a decodable WAV
  kBankTooLarge = 5,           // "bank-too-large": the samples do not fit the arena
  kBankInstrumentUnknown = 6,  // "bank-instrument-unknown": no such instrument or kit
};

// The outcome's name; "bank-missing" for any value above 6.
const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome);

// An instrument or kit that the manifest lists.
struct StagedPositioning {
  std::string id;
  std::string name;
  std::string list;  // "instruments" or "kits"
};

// A bank preset: parameter values keyed by parameter path.
struct StagedPreset {
  std::string id;
  std::string name;
  std::string instrument;
  std::vector<std::pair<std::string, double>> params;  // ascending byte order of the keys
};

// One playable zone. Frame positions `assetOffset` and `start` are arena
// frames; the loop points are relative to `start`.
struct StagedZone {
  std::string id;
  uint32_t assetOffset = 0;
  uint32_t assetFrames = 0;
  int32_t authoredLoopStart = -1;  // "loopStartFrame" when a forward loop was requested
  int32_t authoredLoopEnd = -1;    // "loopEndFrame" likewise
  int32_t authoredCrossfade = -1;  // "loopCrossfadeFrames" when the loop was accepted
  uint32_t start = 0;
  uint32_t frames = 0;
  double sampleRate = 0;
  uint32_t lowKey = 0;
  uint32_t highKey = 127;
  uint32_t rootKey = 60;
  uint32_t keyTracking = 1;
  uint32_t lowVelocity = 0;
  uint32_t highVelocity = 127;
  double gain = 1;
  double pan = 0;
  double fineTuneCents = 0;
  uint32_t roundRobinGroup = 0;
  uint32_t chokeGroup = 0;
  uint32_t trigger = 0;  // 0 attack, 1 release, 2 legato
  uint32_t loop = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t loopCrossfade = 0;
  double attackSeconds = 0.001;
  double releaseSeconds = 0.05;
  uint32_t reverse = 0;
  double filterCutoffHz = 0;
  double filterResonance = 0;
};

// A verified, decoded bank. Moved, never copied: once published it is shared
// read-only.
struct StagedBank {
  StagedBank() = default;
  StagedBank(StagedBank&&) = default;
  StagedBank& operator=(StagedBank&&) = default;
  StagedBank(const StagedBank&) = delete;
  StagedBank& operator=(const StagedBank&) = delete;

  std::string id;
  std::string version;
  std::string instrument;  // id of the staged instrument or kit
  std::string instrumentName;
  std::string list;  // "instruments" or "kits"
  std::vector<StagedPositioning> positionings;
  std::vector<StagedPreset> presets;
  std::string sha256;  // of the "bank.json" bytes as read
  std::string name;
  std::vector<float> samples;  // the arena: every used asset, mono, in order of first use
  std::vector<StagedZone> zones;
  double sampleRate = 48000;
};

struct RuntimeBankLoad {
  RuntimeBankOutcome outcome = RuntimeBankOutcome::kBankMissing;
  StagedBank bank;
  std::string error;  // empty on success
};

// Loads the bank in `bankFolder`. `arenaCapacity` is the most arena frames the
// bank may need (0: no limit here). `requestedId` names the instrument or kit
// to stage; empty stages the first one that has a document.
RuntimeBankLoad loadRuntimeBank(const std::string& bankFolder, uint64_t arenaCapacity,
                                const std::string& requestedId);

// "release" 1, "legato" 2, anything else 0.
uint32_t triggerCode(std::string_view text);

}  // namespace quarn
