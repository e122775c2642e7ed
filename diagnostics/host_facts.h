// Host facts: one snapshot of what the plug-in knows about its host and its
// processing setup, the rule that classifies the first difference between two
// snapshots as a lifecycle event kind, and the three JSON forms of a snapshot
// (the full host object, the delta of changed members and the
// "quarn.hostChanged" message).
//
// HostFacts crosses from the processor to the controller as its raw bytes, so
// it is a trivially copyable record of fixed-size fields. The writers and the
// comparison read every text within its field and at most kHostFactsMaxBuses
// buses, whatever the bytes hold.
//
// Threads: a snapshot has no synchronisation of its own; the processor builds
// and keeps its snapshot on the main thread, outside process. addBus and the
// comparison touch only their arguments and never allocate, lock or format
// text: safe on any thread. The JSON writers append to a std::string and
// allocate: main thread only, never the audio thread. The constants are
// compile-time values, readable anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace quarn {

inline constexpr uint32_t kHostFactsMaxBuses = 8;

// validatorHost values.
inline constexpr uint8_t kValidatorNone = 0;
inline constexpr uint8_t kValidatorPluginval = 1;
inline constexpr uint8_t kValidatorClapValidator = 2;
inline constexpr uint8_t kValidatorAuval = 3;
inline constexpr uint8_t kValidatorSteinberg = 4;
inline constexpr uint8_t kValidatorQuarnProbe = 5;

// processMode values.
inline constexpr uint8_t kHostProcessRealtime = 0;
inline constexpr uint8_t kHostProcessOffline = 1;
inline constexpr uint8_t kHostProcessPrefetch = 2;

// tailKind values.
inline constexpr uint8_t kHostTailUnreported = 0;
inline constexpr uint8_t kHostTailSamples = 1;
inline constexpr uint8_t kHostTailInfinite = 2;

// One bus of the processing setup.
struct HostFactsBus {
  char id[32] = {};  // at most 31 characters
  bool isInput = false;
  int32_t channels = 0;
  bool active = false;
  char layout[24] = {};  // at most 23 characters; may be empty
};

struct HostFacts {
  char hostName[128] = {};    // host application name
  char hostVersion[64] = {};  // host version text
  char hostPath[512] = {};    // host application path
  uint8_t validatorHost = kValidatorNone;
  double sampleRate = 0;         // host sample rate; 0 unknown
  int32_t maxBlockFrames = 0;    // largest block the host announced
  int32_t lastBlockFrames = -1;  // size of the last block processed; negative unknown
  uint8_t processMode = kHostProcessRealtime;
  int32_t sampleSize = 32;     // bits per sample: 32 or 64
  int32_t latencySamples = 0;  // latency reported to the host
  uint8_t tailKind = kHostTailUnreported;
  int32_t tailSamples = 0;        // tail length when tailKind is kHostTailSamples
  double internalSampleRate = 0;  // rate the kernel runs at when it differs from the host's; 0 none
  bool bypassKnown = false;       // whether `bypassed` is meaningful
  bool bypassed = false;
  HostFactsBus buses[kHostFactsMaxBuses] = {};
  uint32_t busCount = 0;  // used bus records, 0..8

  // [any thread] Appends a bus record; ignored when eight are held. A null id
  // or layout is stored as empty; texts are cut to their field sizes. No
  // allocation, no lock; writes only this snapshot.
  void addBus(const char* id, bool isInput, int32_t channels, bool active, const char* layout);
};

static_assert(std::is_trivially_copyable_v<HostFacts>, "HostFacts travels as raw bytes");

// [any thread] The lifecycle kind name of the first difference between two
// snapshots ("sampleRateChanged", "blockSizeChanged", ...), or null when none
// of the compared members differs. Host identity is not compared. A static
// string; no allocation, no lock.
const char* diagnosticHostChangeKind(const HostFacts& previous, const HostFacts& current);

// [main thread] Appends the full host object. Grows `out`, which may allocate:
// never on the audio thread.
void writeDiagnosticHostJson(std::string& out, const HostFacts& facts);

// [main thread] Appends an object of the members that changed, with their
// current values. False, with nothing written, when nothing it lists changed.
// Builds the delta in a std::string of its own before appending it, so it
// allocates: never on the audio thread.
bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& previous, const HostFacts& current);

// [main thread] Appends {"type":"quarn.hostChanged","host":<delta>,
// "event":{...}}; the event member only when the change has a kind. False,
// with nothing written, when the delta is empty. Builds the message in a
// std::string of its own, so it allocates even when it returns false: never on
// the audio thread.
bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& previous, const HostFacts& current,
                                    uint32_t seq, double timeMs);

}  // namespace quarn
