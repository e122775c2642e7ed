/*
 * Records runtime problems into a caller-owned fixed ring and turns that ring into a JSON health
 * report. Recording gives the record a sequence number, cuts its texts to fit and stores raw
 * numeric codes; names are looked up only when the JSON is written. The report makes one pass over
 * the held records to settle the status and find the first error, then a second to write them,
 * using the same record writer for the list and for the first error. A ring must be initialised
 * before its first record, because sequence 0 is reserved to mean that there is no error.
 */
#include "diagnostics/runtime_diagnostics.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "json/json_primitives.h"

namespace quarn {

namespace {

// Indexed by code minus one, so the order must follow the kDiagnosticCode* values. The assertion
// below compares only the number of names with the highest code; two swapped names would still
// compile.
constexpr const char* kCodeNames[] = {
    "runtime.kernel-create-failed",
    "runtime.rate-adapter-init-failed",
    "runtime.unsupported-processing-configuration",
    "runtime.process-failed",
    "runtime.suspicious-silence",
    "preset.bank-mismatch",
    "preset.processor-apply-failed",
    "state.decode-failed",
    "state.restore-failed",
    "editor.bundle-identity-mismatch",
    "editor.bridge-timeout",
    "install.artifact-stale",
    "install.duplicate-scan-candidate",
    "runtime.invalid-configuration",
    "runtime.engine-unavailable",
    "build.dependency-missing",
    "build.artifact-missing",
    "host.validator-missing",
    "runtime.realtime-violation",
    "runtime.nonfinite-audio",
    "runtime.callback-missing",
    "runtime.event-rejected",
    "runtime.host-connection-failed",
    "runtime.closed",
    "runtime.diagnostics-overflow",
    "runtime.unknown",
    "bank.missing",
    "bank.hash-mismatch",
};
static_assert(std::size(kCodeNames) == kDiagnosticCodeBankHashMismatch);

// Indexed directly by severity, which starts at 0.
constexpr const char* kSeverityNames[] = {"info", "warning", "error", "fatal"};
static_assert(std::size(kSeverityNames) == kDiagnosticSeverityFatal + 1);

constexpr const char* kPhaseNames[] = {"build",    "package", "install", "scan",  "load",   "configure",
                                       "activate", "process", "preset",  "state", "editor", "shutdown"};
static_assert(std::size(kPhaseNames) == kDiagnosticPhaseShutdown + 1);

// Values beyond fatal count as errors too, matching the "error" fallback of the severity name
// lookup.
bool isErrorSeverity(uint8_t severity) {
  return severity > kDiagnosticSeverityWarning;
}

// Copies at most size - 1 bytes of `text` (null: none) and zero-fills the rest.
void copyCut(char* field, size_t size, const char* text) {
  size_t length = 0;
  if (text != nullptr) {
    // Stops one byte short of the field, so the zero fill below has at least one byte to write and
    // the result is terminated. A 200-character message in a 192-byte field keeps 191 characters
    // and gets one NUL.
    while (length < size - 1 && text[length] != '\0') {
      ++length;
    }
    std::memcpy(field, text, length);
  }
  std::memset(field + length, 0, size - length);
}

void appendInteger(std::string& out, long long value) {
  char text[24];
  // The longest 64-bit value takes 20 characters, so the conversion fits. to_chars writes no NUL,
  // hence the append up to done.ptr.
  const auto done = std::to_chars(text, text + sizeof(text), value);
  out.append(text, done.ptr);
}

// Appends a fixed-size text field quoted, even if its NUL is missing.
template <size_t N>
void appendQuotedField(std::string& out, const char (&field)[N]) {
  char text[N];
  std::memcpy(text, field, N);
  // The terminator goes into a local copy because the field is const; a field without a NUL loses
  // its last byte rather than being read past its end.
  text[N - 1] = '\0';
  jsonAppendQuoted(out, text);
}

// Keeps the report's loops inside the entries array even if count holds a larger value.
uint32_t heldCount(const quarn_runtime_diagnostic_ring& ring) {
  return ring.count < kRuntimeDiagnosticCapacity ? ring.count : kRuntimeDiagnosticCapacity;
}

}  // namespace

const char* runtimeDiagnosticCodeName(uint32_t code) {
  // Codes start at 1: code 28 reads index 27, while 0 and 29 both fall through to the unknown
  // name.
  if (code >= 1 && code <= std::size(kCodeNames)) {
    return kCodeNames[code - 1];
  }
  return "runtime.unknown";
}

const char* runtimeDiagnosticSeverityName(uint32_t severity) {
  return severity < std::size(kSeverityNames) ? kSeverityNames[severity] : "error";
}

const char* runtimeDiagnosticPhaseName(uint32_t phase) {
  return phase < std::size(kPhaseNames) ? kPhaseNames[phase] : "process";
}

void initRuntimeDiagnosticRing(quarn_runtime_diagnostic_ring& ring) {
  std::memset(&ring, 0, sizeof(ring));
  ring.header = 1;
  ring.nextSequence = 1;
}

quarn_runtime_diagnostic_ring makeRuntimeDiagnosticRing() {
  quarn_runtime_diagnostic_ring ring;
  initRuntimeDiagnosticRing(ring);
  return ring;
}

bool recordRuntimeDiagnostic(quarn_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                             uint8_t phase, const char* message, const char* detail) {
  // The number is taken before the full check, so refused records use one up too. After 32 kept
  // and 5 refused records, nextSequence is 38 and dropped is 5.
  const uint32_t sequence = ring.nextSequence;
  ring.nextSequence += 1;
  if (ring.count >= kRuntimeDiagnosticCapacity) {
    ring.dropped += 1;
    return false;
  }
  quarn_runtime_diagnostic& entry = ring.entries[ring.count];
  entry.sequence = sequence;
  entry.code = code;
  entry.severity = severity;
  entry.phase = phase;
  entry.reserved[0] = 0;
  entry.reserved[1] = 0;
  copyCut(entry.message, sizeof(entry.message), message);
  copyCut(entry.detail, sizeof(entry.detail), detail);
  ring.count += 1;
  // Reached only for kept records, so firstErrorSequence refers to an entry still in the ring. An
  // error refused by a full ring shows up only in dropped.
  if (isErrorSeverity(severity) && ring.firstErrorSequence == 0) {
    ring.firstErrorSequence = sequence;
  }
  return true;
}

void appendRuntimeDiagnosticJson(std::string& out, const quarn_runtime_diagnostic& d, const char* moduleId,
                                 const char* version, double sampleRate, int maxBlockFrames) {
  out.append(R"({"format":"quarn-plugin-runtime-diagnostic/v1","schemaVersion":1,"sequence":)");
  appendInteger(out, d.sequence);
  out.append(R"(,"code":)");
  jsonAppendQuoted(out, runtimeDiagnosticCodeName(d.code));
  out.append(R"(,"severity":)");
  jsonAppendQuoted(out, runtimeDiagnosticSeverityName(d.severity));
  out.append(R"(,"phase":)");
  jsonAppendQuoted(out, runtimeDiagnosticPhaseName(d.phase));
  out.append(R"(,"component":"shell","message":)");
  appendQuotedField(out, d.message);
  out.append(R"(,"recoverable":)");
  out.append(isErrorSeverity(d.severity) ? "false" : "true");
  out.append(R"(,"identity":{"moduleId":)");
  jsonAppendQuoted(out, moduleId != nullptr ? moduleId : "unknown");
  out.append(R"(,"version":)");
  jsonAppendQuoted(out, version != nullptr ? version : "unknown");
  out.append(R"(,"target":"vst3"},"configuration":{"sampleRate":)");
  jsonAppendNumber(out, sampleRate);
  out.append(R"(,"maxBlockFrames":)");
  appendInteger(out, maxBlockFrames);
  // Repeated problems are not merged when recorded, so each record stands for one occurrence.
  out.append(R"(},"occurrence":{"count":1})");
  // The context object is left out altogether when there is no detail.
  if (d.detail[0] != '\0') {
    out.append(R"(,"context":{"detail":)");
    appendQuotedField(out, d.detail);
    out.push_back('}');
  }
  out.push_back('}');
}

std::string writeRuntimeHealthJson(const quarn_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int maxBlockFrames, bool failed) {
  const uint32_t held = heldCount(ring);
  bool anyError = false;
  bool anyWarning = false;
  const quarn_runtime_diagnostic* firstError = nullptr;
  for (uint32_t i = 0; i < held; ++i) {
    const quarn_runtime_diagnostic& d = ring.entries[i];
    anyError = anyError || isErrorSeverity(d.severity);
    anyWarning = anyWarning || d.severity == kDiagnosticSeverityWarning;
    if (firstError == nullptr && ring.firstErrorSequence != 0 && d.sequence == ring.firstErrorSequence) {
      firstError = &d;
    }
  }
  const char* status = "healthy";
  // Failure outranks degradation. A ring holding only info records is still degraded once anything
  // has been dropped, since the severity of the lost records is not kept.
  if (failed || anyError) {
    status = "failed";
  } else if (ring.dropped > 0 || anyWarning) {
    status = "degraded";
  }

  std::string out;
  // A size estimate to limit regrowth, not a limit; the extra record allows for the repeated first
  // error. A full ring reserves 256 + 33 * 640 = 21376 bytes.
  out.reserve(256 + (held + 1) * 640);
  out.append(R"({"format":"quarn-runtime-health/v1","schemaVersion":1,"instanceId":"vst3","lifecycle":)");
  // Lifecycle follows the caller's flag alone, so an error record without that flag gives
  // lifecycle "configured" with status "failed".
  jsonAppendQuoted(out, failed ? "failed" : "configured");
  out.append(R"(,"status":)");
  jsonAppendQuoted(out, status);
  out.append(R"(,"counters":{"diagnostics":)");
  appendInteger(out, held);
  out.append(R"(,"diagnostics.dropped":)");
  appendInteger(out, ring.dropped);
  out.append(R"(},"diagnostics":[)");
  for (uint32_t i = 0; i < held; ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    appendRuntimeDiagnosticJson(out, ring.entries[i], moduleId, version, sampleRate, maxBlockFrames);
  }
  out.push_back(']');
  // Repeats the whole record already in the list; the key is absent when no held record is an
  // error.
  if (firstError != nullptr) {
    out.append(R"(,"firstError":)");
    appendRuntimeDiagnosticJson(out, *firstError, moduleId, version, sampleRate, maxBlockFrames);
  }
  out.push_back('}');
  return out;
}

}  // namespace quarn
