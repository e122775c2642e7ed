// Runtime diagnostics: fixed-size records of problems noticed while the
// plug-in runs, a 32-entry ring that keeps the first 32 and counts the rest,
// and the JSON writers of the runtime health report.
//
// The ring has no lock: one thread at a time records into it. Recording never
// allocates; the writers read a copy of the ring.
//
// Threads: the name lookups, initialisation and recording touch only their
// arguments and static tables and never allocate, lock or format text: they
// are safe on any thread, the audio thread included. A ring is not shared: it
// belongs to one thread at a time. KernelEngine's ring is the main thread's;
// its audio thread reports through RealtimeDiagnosticQueue and the main thread
// records the drained records here. The JSON writers build std::string and
// allocate: main thread only, never the audio thread. The constants are
// compile-time values, readable anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

inline constexpr size_t kRuntimeDiagnosticMessageSize = 192;
inline constexpr size_t kRuntimeDiagnosticDetailSize = 128;
inline constexpr uint32_t kRuntimeDiagnosticCapacity = 32;

// One diagnostic, copied by value.
struct quarn_runtime_diagnostic {
  uint32_t sequence;                            // given when recorded; unique and increasing within the ring
  uint32_t code;                                // a kDiagnosticCode* value
  uint8_t severity;                             // a kDiagnosticSeverity* value
  uint8_t phase;                                // a kDiagnosticPhase* value
  uint8_t reserved[2];                          // zero
  char message[kRuntimeDiagnosticMessageSize];  // NUL-terminated
  char detail[kRuntimeDiagnosticDetailSize];    // NUL-terminated, may be empty
};

static_assert(std::is_trivially_copyable_v<quarn_runtime_diagnostic>);
static_assert(sizeof(quarn_runtime_diagnostic) == 332);
static_assert(offsetof(quarn_runtime_diagnostic, code) == 4);
static_assert(offsetof(quarn_runtime_diagnostic, severity) == 8);
static_assert(offsetof(quarn_runtime_diagnostic, phase) == 9);
static_assert(offsetof(quarn_runtime_diagnostic, reserved) == 10);
static_assert(offsetof(quarn_runtime_diagnostic, message) == 12);
static_assert(offsetof(quarn_runtime_diagnostic, detail) == 204);

// The ring, copied whole when a report is written. Never overwrites: once
// full, further records only count in `dropped`. No lock and no atomics: read
// and written by the one thread that owns it (in KernelEngine, the main
// thread); about 10.6 KB.
struct quarn_runtime_diagnostic_ring {
  uint32_t header;              // 1 once initialised
  uint32_t nextSequence;        // sequence of the next record, from 1
  uint32_t dropped;             // records refused because the ring was full
  uint32_t firstErrorSequence;  // first record of severity error or fatal; 0 none
  uint32_t count;               // records held, 0..32
  quarn_runtime_diagnostic entries[kRuntimeDiagnosticCapacity];  // in the order recorded
};

static_assert(std::is_trivially_copyable_v<quarn_runtime_diagnostic_ring>);
static_assert(offsetof(quarn_runtime_diagnostic_ring, entries) == 20);
static_assert(sizeof(quarn_runtime_diagnostic_ring) == 20 + 32 * 332);

namespace quarn {

// Diagnostic codes; any other value is reported as "runtime.unknown".
inline constexpr uint32_t kDiagnosticCodeRuntimeKernelCreateFailed = 1;
inline constexpr uint32_t kDiagnosticCodeRuntimeRateAdapterInitFailed = 2;
inline constexpr uint32_t kDiagnosticCodeRuntimeUnsupportedProcessingConfiguration = 3;
inline constexpr uint32_t kDiagnosticCodeRuntimeProcessFailed = 4;
inline constexpr uint32_t kDiagnosticCodeRuntimeSuspiciousSilence = 5;
inline constexpr uint32_t kDiagnosticCodePresetBankMismatch = 6;
inline constexpr uint32_t kDiagnosticCodePresetProcessorApplyFailed = 7;
inline constexpr uint32_t kDiagnosticCodeStateDecodeFailed = 8;
inline constexpr uint32_t kDiagnosticCodeStateRestoreFailed = 9;
inline constexpr uint32_t kDiagnosticCodeEditorBundleIdentityMismatch = 10;
inline constexpr uint32_t kDiagnosticCodeEditorBridgeTimeout = 11;
inline constexpr uint32_t kDiagnosticCodeInstallArtifactStale = 12;
inline constexpr uint32_t kDiagnosticCodeInstallDuplicateScanCandidate = 13;
inline constexpr uint32_t kDiagnosticCodeRuntimeInvalidConfiguration = 14;
inline constexpr uint32_t kDiagnosticCodeRuntimeEngineUnavailable = 15;
inline constexpr uint32_t kDiagnosticCodeBuildDependencyMissing = 16;
inline constexpr uint32_t kDiagnosticCodeBuildArtifactMissing = 17;
inline constexpr uint32_t kDiagnosticCodeHostValidatorMissing = 18;
inline constexpr uint32_t kDiagnosticCodeRuntimeRealtimeViolation = 19;
inline constexpr uint32_t kDiagnosticCodeRuntimeNonfiniteAudio = 20;
inline constexpr uint32_t kDiagnosticCodeRuntimeCallbackMissing = 21;
inline constexpr uint32_t kDiagnosticCodeRuntimeEventRejected = 22;
inline constexpr uint32_t kDiagnosticCodeRuntimeHostConnectionFailed = 23;
inline constexpr uint32_t kDiagnosticCodeRuntimeClosed = 24;
inline constexpr uint32_t kDiagnosticCodeRuntimeDiagnosticsOverflow = 25;
inline constexpr uint32_t kDiagnosticCodeRuntimeUnknown = 26;
inline constexpr uint32_t kDiagnosticCodeBankMissing = 27;
inline constexpr uint32_t kDiagnosticCodeBankHashMismatch = 28;

// Severities; any other value is reported as "error". Above warning counts as
// an error: it is not recoverable and fails the health report.
inline constexpr uint8_t kDiagnosticSeverityInfo = 0;
inline constexpr uint8_t kDiagnosticSeverityWarning = 1;
inline constexpr uint8_t kDiagnosticSeverityError = 2;
inline constexpr uint8_t kDiagnosticSeverityFatal = 3;

// Phases; any other value is reported as "process".
inline constexpr uint8_t kDiagnosticPhaseBuild = 0;
inline constexpr uint8_t kDiagnosticPhasePackage = 1;
inline constexpr uint8_t kDiagnosticPhaseInstall = 2;
inline constexpr uint8_t kDiagnosticPhaseScan = 3;
inline constexpr uint8_t kDiagnosticPhaseLoad = 4;
inline constexpr uint8_t kDiagnosticPhaseConfigure = 5;
inline constexpr uint8_t kDiagnosticPhaseActivate = 6;
inline constexpr uint8_t kDiagnosticPhaseProcess = 7;
inline constexpr uint8_t kDiagnosticPhasePreset = 8;
inline constexpr uint8_t kDiagnosticPhaseState = 9;
inline constexpr uint8_t kDiagnosticPhaseEditor = 10;
inline constexpr uint8_t kDiagnosticPhaseShutdown = 11;

// [any thread] Names as they appear in the JSON, with the fallbacks above.
// Static strings; no allocation, no lock.
const char* runtimeDiagnosticCodeName(uint32_t code);
const char* runtimeDiagnosticSeverityName(uint32_t severity);
const char* runtimeDiagnosticPhaseName(uint32_t phase);

// [any thread] Sets `ring` to its initial state: header 1, nextSequence 1,
// everything else 0. No allocation, no lock.
void initRuntimeDiagnosticRing(quarn_runtime_diagnostic_ring& ring);

// [any thread] A ring in its initial state. No allocation, no lock, but the
// ring is returned by value: about 10.6 KB passes through the caller's stack.
quarn_runtime_diagnostic_ring makeRuntimeDiagnosticRing();

// [any thread] Records one diagnostic. Every call uses up a sequence number;
// when the ring is full the record is only counted in `dropped`. Message and
// detail are cut to 191 and 127 bytes, a null text is empty. The first held
// record above warning sets firstErrorSequence. Returns true when the record
// was kept.
// No allocation, no lock, no formatting (bounded byte copies only), so it is
// safe on the audio thread; but only the ring's owning thread may call it, and
// in KernelEngine that is the main thread.
bool recordRuntimeDiagnostic(quarn_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                             uint8_t phase, const char* message, const char* detail);

// [main thread] The runtime health report "quarn-runtime-health/v1" of
// `ring`. `failed` marks the instance's lifecycle as failed. A null moduleId or
// version is written as "unknown"; a non-finite sample rate as null. Builds a
// std::string, so it allocates: never on the audio thread.
std::string writeRuntimeHealthJson(const quarn_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int maxBlockFrames, bool failed);

// [main thread] Appends one record as "quarn-plugin-runtime-diagnostic/v1".
// Grows `out`, which may allocate: never on the audio thread.
void appendRuntimeDiagnosticJson(std::string& out, const quarn_runtime_diagnostic& d, const char* moduleId,
                                 const char* version, double sampleRate, int maxBlockFrames);

}  // namespace quarn
