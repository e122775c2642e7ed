// The state document: the plug-in's whole persisted state as one JSON text.
// The writer is byte-exact with a fixed member order; the reader skips unknown
// members, takes members in any order (a later duplicate wins) and accepts
// only one well-formed object with nothing but white space after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "banks/pad_overrides.h"
#include "ccmap/cc_map.h"
#include "json/json_primitives.h"

namespace quarn {

inline constexpr size_t kStateParamCount = 4;
// Largest authored-state payload the reader decodes, in bytes (1 MiB).
inline constexpr size_t kAuthoredStateMaxBytes = 1048576;
// The bank-recall outcome for a bank this build does not contain.
inline constexpr int kBankRecallNotContained = 2;

// A fault found in a sampler's in-memory assets.
enum class SamplerAssetDiagnostic : uint32_t {
  none = 0,
  missingInMemoryAsset = 0x53410001,
  corruptInMemoryAsset = 0x53410002,
  movedInMemoryAsset = 0x53410003,
  changedInMemoryAsset = 0x53410004,
  unsupportedStereoSource = 0x53410005,
};

// Sampler zone programs; values of 8 and above have no name of their own.
enum class SamplerZoneProgram : uint32_t {
  legacySingleZone = 0,
  oneShotDrum = 1,
  loopedPadRelease = 2,
  velocityRoundRobin = 3,
  keyZonesPitch = 4,
  stereoMultiMic = 5,
  chokeAndSustain = 6,
  voiceLimitSteal = 7,
};

// The writer's view of the current bank: borrowed NUL-terminated texts, each
// may be null.
struct BankStateRefOut {
  const char* id = nullptr;
  const char* bankVersion = nullptr;
  const char* sha256 = nullptr;
  const char* source = nullptr;
  const char* presetId = nullptr;
  const char* instrument = nullptr;
  const char* locator = nullptr;
};

// The writer's view of opaque authored-state bytes.
struct AuthoredStateOut {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  int32_t version = 0;
};

// The reader's bank reference; every text is NUL-terminated and at most its
// size - 1 bytes.
struct BankStateRef {
  char id[128] = {};
  char bankVersion[32] = {};
  char sha256[65] = {};
  char source[24] = {};
  char presetId[64] = {};
  char instrument[64] = {};
  char locator[1024] = {};
  bool locatorPresent = false;
  bool present = false;
  bool presetIdPresent = false;
};

// A parsed state document. Built fresh for each parse; the defaults are the
// values of a document that names nothing.
struct StateChunk {
  double params[kStateParamCount] = {};  // on, timing, velocityRand, seed
  bool paramPresent[kStateParamCount] = {};
  int32_t variation = -1;  // negative: absent
  CcMap ccMap;
  bool ccMapPresent = false;
  SamplerAssetDiagnostic samplerAssetFault = SamplerAssetDiagnostic::none;
  bool samplerAssetFaultPresent = false;
  SamplerZoneProgram samplerZoneProgram = SamplerZoneProgram::legacySingleZone;
  bool samplerZoneProgramPresent = false;
  SamplerPadOverrides padOverrides;
  bool padOverridesPresent = false;
  std::vector<uint8_t> authoredBytes;
  int32_t authoredVersion = 0;
  bool authoredPresent = false;
  BankStateRef bank;
};

// Builds the document. `params` points to the four plain values in table
// order; a negative `variation` is left out; null `ccMap`, `bank`,
// `padOverrides` or `authored` leave their members out, as do a fault of none,
// program 0, an empty override set, a bank without an id and empty authored
// bytes.
std::string writeStateJson(const double* params, int32_t variation, const CcMap* ccMap,
                           SamplerAssetDiagnostic fault, SamplerZoneProgram program,
                           const BankStateRefOut* bank, const SamplerPadOverrides* padOverrides,
                           const AuthoredStateOut* authored);

// True when `text` is a valid state document. `chunk` must hold its defaults on
// entry; on false it may hold members read before the fault and is discarded.
bool parseStateJson(const char* text, size_t length, StateChunk& chunk);

// Walks one object at the cursor. With a chunk at depth 0 in ordinary mode the
// state members are read into it; with a chunk in parameters mode the members
// are parameter values; in every other call each value is skipped at
// depth + 1. Used for the document itself and for a state document embedded
// in an editor message.
bool parseObject(Reader& reader, StateChunk* chunk, int depth, bool paramsMode);

// kBankRecallNotContained when the chunk names a bank (present with an id),
// else 0: this build contains no bank, so any named bank is missing. `out` is
// not written.
int resolveBankStateRef(const StateChunk& chunk, BankStateRef* out);

// True for "embedded", "module-relative", "user-folder" and "hosted".
bool bankSourceNameKnown(const char* name);

// True for the eight zone-program names.
bool samplerZoneProgramNameKnown(const char* name);

// The program a name stands for; legacySingleZone for null or an unknown name.
SamplerZoneProgram samplerZoneProgramFromName(const char* name);

// The document name of a program; values of 8 and above give "legacy-single-zone".
const char* samplerZoneProgramName(SamplerZoneProgram program);

// The document name of a fault: null for none, "none" for a code outside the table.
const char* samplerAssetDiagnosticName(SamplerAssetDiagnostic fault);

}  // namespace quarn
