// Guards the diagnostic ring's record rule (sequence, drop, first error, cut texts) and the byte-exact health
// report.
#include "diagnostics/runtime_diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "tests/support/allocation_counter.h"

namespace quarn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The expected JSON texts further down spell out this id and the version below, so a change here
// must be made there too.
constexpr const char* kModule = "com.quarnmusic.tavisk";
constexpr const char* kVersion = "0.1.0";

// Counts hits by restarting the search one character after each one, so overlapping hits count
// too: "aa" is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

TEST(RuntimeDiagnosticRing, StartsEmptyWithSequenceOne) {
  quarn_runtime_diagnostic_ring ring;
  // Filled with a non-zero pattern first, so a field that the initialiser left alone would show up
  // below.
  std::memset(&ring, 0xAB, sizeof(ring));
  initRuntimeDiagnosticRing(ring);
  const quarn_runtime_diagnostic_ring made = makeRuntimeDiagnosticRing();
  const quarn_runtime_diagnostic_ring* rings[] = {&ring, &made};
  for (const quarn_runtime_diagnostic_ring* r : rings) {
    EXPECT_EQ(r->header, 1u);
    EXPECT_EQ(r->nextSequence, 1u);
    EXPECT_EQ(r->dropped, 0u);
    EXPECT_EQ(r->firstErrorSequence, 0u);
    EXPECT_EQ(r->count, 0u);
  }
  // Compares the rings byte for byte, entries included, so both ways of making a ring must give
  // the same memory and not just the same header fields.
  EXPECT_EQ(std::memcmp(&ring, &made, sizeof(ring)), 0);
}

TEST(RuntimeDiagnosticRing, NumbersRecordsAndRemembersTheFirstError) {
  quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
  // Each step records one entry in the same ring. The first error stays 0 through info and
  // warning, becomes 3 with the fatal record, and the later errors at 4 and 5 must not move it.
  struct Step {
    uint8_t severity;
    uint32_t firstErrorAfter;
  } steps[] = {
      {kDiagnosticSeverityInfo, 0},
      {kDiagnosticSeverityWarning, 0},
      {kDiagnosticSeverityFatal, 3},
      {kDiagnosticSeverityError, 3},
      {200, 3},
  };
  uint32_t sequence = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(sequence);
    EXPECT_TRUE(recordRuntimeDiagnostic(ring, kDiagnosticCodeRuntimeProcessFailed, step.severity,
                                        kDiagnosticPhaseProcess, "m", "d"));
    // Numbering starts at 1 and nothing is dropped here, so the entry for a sequence sits at index
    // sequence - 1.
    const quarn_runtime_diagnostic& d = ring.entries[sequence - 1];
    EXPECT_EQ(d.sequence, sequence);
    EXPECT_EQ(d.code, kDiagnosticCodeRuntimeProcessFailed);
    // The severity is kept as it was given, even 200, which has no name; a fallback applies when
    // it is written out.
    EXPECT_EQ(d.severity, step.severity);
    EXPECT_EQ(d.phase, kDiagnosticPhaseProcess);
    EXPECT_EQ(ring.firstErrorSequence, step.firstErrorAfter);
    EXPECT_EQ(ring.count, sequence);
    EXPECT_EQ(ring.nextSequence, sequence + 1);
    ++sequence;
  }

  // An unknown severity above warning is an error too.
  quarn_runtime_diagnostic_ring other = makeRuntimeDiagnosticRing();
  // In the loop above the unknown severity came after a fatal record and could not become the
  // first error. Here 9 follows just a warning, so it has to be picked up as sequence 2. The null
  // detail is accepted as well.
  recordRuntimeDiagnostic(other, 1, kDiagnosticSeverityWarning, 0, "w", nullptr);
  recordRuntimeDiagnostic(other, 1, 9, 0, "odd", nullptr);
  EXPECT_EQ(other.firstErrorSequence, 2u);
}

TEST(RuntimeDiagnosticRing, FullRingRefusesButUsesUpSequences) {
  quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
  // Fills the ring to its capacity of 32 with warnings, so the first error is still 0 when the
  // errors below are refused.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(recordRuntimeDiagnostic(ring, 5, kDiagnosticSeverityWarning, 7, "w", ""));
  }
  // A copy of the full ring, to show that refused records overwrite none of the held ones.
  const quarn_runtime_diagnostic_ring before = ring;
  EXPECT_FALSE(recordRuntimeDiagnostic(ring, 1, kDiagnosticSeverityFatal, 5, "late", "late"));
  EXPECT_FALSE(recordRuntimeDiagnostic(ring, 1, kDiagnosticSeverityError, 5, "later", ""));
  EXPECT_EQ(ring.count, 32u);
  EXPECT_EQ(ring.dropped, 2u);
  // The 32 held records used 1 to 32 and the two refused ones used 33 and 34, so the next is 35. A
  // gap in the numbers therefore tells of dropped records.
  EXPECT_EQ(ring.nextSequence, 35u);
  EXPECT_EQ(ring.firstErrorSequence, 0u);  // a refused error is not held
  EXPECT_EQ(std::memcmp(ring.entries, before.entries, sizeof(ring.entries)), 0);
  EXPECT_EQ(ring.entries[31].sequence, 32u);
}

TEST(RuntimeDiagnosticRing, CutsTextsToTheirFields) {
  // The kept lengths stop at 191 and 127 because the last byte of each field is for the
  // terminator. A message of 192 characters loses one, a detail of 128 likewise.
  struct Case {
    const char* name;
    size_t messageLength;
    size_t detailLength;
    size_t messageKept;
    size_t detailKept;
  } cases[] = {
      {"empty", 0, 0, 0, 0},
      {"just fitting", 191, 127, 191, 127},
      {"one over", 192, 128, 191, 127},
      {"far over", 1000, 1000, 191, 127},
      {"short", 5, 3, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    const std::string message(c.messageLength, 'm');
    const std::string detail(c.detailLength, 'd');
    recordRuntimeDiagnostic(ring, 1, 0, 0, message.c_str(), detail.c_str());
    const quarn_runtime_diagnostic& d = ring.entries[0];
    // Building a string from the field reads up to the terminator, so this also checks that a cut
    // text is terminated at the right place.
    EXPECT_EQ(std::string(d.message), message.substr(0, c.messageKept));
    EXPECT_EQ(std::string(d.detail), detail.substr(0, c.detailKept));
    // The reserved bytes must stay zero even when the texts are longer than their fields.
    EXPECT_EQ(d.reserved[0], 0);
    EXPECT_EQ(d.reserved[1], 0);
  }

  quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
  // A null text is stored as an empty one.
  recordRuntimeDiagnostic(ring, 1, 0, 0, nullptr, nullptr);
  EXPECT_STREQ(ring.entries[0].message, "");
  EXPECT_STREQ(ring.entries[0].detail, "");
}

TEST(RuntimeDiagnosticRing, RecordingAllocatesNothing) {
  quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
  // Built before counting starts, so its own heap memory is not counted.
  const std::string longText(500, 'x');
  test::resetAllocationCount();
  test::countAllocations(true);
  static void* volatile probe = nullptr;  // volatile, so the allocation cannot be optimised away
  probe = ::operator new(16);
  ::operator delete(probe);
  const size_t seen = test::allocationCount();  // the counter sees allocations
  // Forty rounds take both paths: 32 records are stored with cut texts, then 8 are refused by the
  // full ring.
  for (int i = 0; i < 40; ++i) {
    recordRuntimeDiagnostic(ring, 4, 2, 7, longText.c_str(), longText.c_str());
  }
  // Read before the checks below, since the test macros may allocate themselves.
  const size_t after = test::allocationCount();
  test::countAllocations(false);
  // Without this check a counter that sees nothing would let the comparison below pass for no
  // reason.
  ASSERT_GT(seen, 0u);
  EXPECT_EQ(after, seen);
  EXPECT_EQ(ring.dropped, 8u);
}

TEST(RuntimeDiagnosticNames, TablesAndFallbacks) {
  // One number goes through all three lookups, so a row can be past the end of one table and
  // inside another: 4 is a named code and the phase "load", but as a severity it falls back to
  // "error". Phases from 12 on fall back to "process". Code 26 lies between named codes and is
  // still unknown, so an upper limit alone would not do.
  struct Case {
    uint32_t value;
    const char* code;
    const char* severity;
    const char* phase;
  } cases[] = {
      {0, "runtime.unknown", "info", "build"},
      {1, "runtime.kernel-create-failed", "warning", "package"},
      {2, "runtime.rate-adapter-init-failed", "error", "install"},
      {3, "runtime.unsupported-processing-configuration", "fatal", "scan"},
      {4, "runtime.process-failed", "error", "load"},
      {7, "preset.processor-apply-failed", "error", "process"},
      {11, "editor.bridge-timeout", "error", "shutdown"},
      {12, "install.artifact-stale", "error", "process"},
      {25, "runtime.diagnostics-overflow", "error", "process"},
      {26, "runtime.unknown", "error", "process"},
      {27, "bank.missing", "error", "process"},
      {28, "bank.hash-mismatch", "error", "process"},
      {29, "runtime.unknown", "error", "process"},
      {99, "runtime.unknown", "error", "process"},
      {std::numeric_limits<uint32_t>::max(), "runtime.unknown", "error", "process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(runtimeDiagnosticCodeName(c.value), c.code);
    EXPECT_STREQ(runtimeDiagnosticSeverityName(c.value), c.severity);
    EXPECT_STREQ(runtimeDiagnosticPhaseName(c.value), c.phase);
  }
}

// A warning (sequence 1) and an error (sequence 2), as the writers see them.
constexpr const char* kWarningJson =
    R"({"format":"quarn-plugin-runtime-diagnostic/v1","schemaVersion":1,"sequence":1,)"
    R"("code":"runtime.suspicious-silence","severity":"warning","phase":"process","component":"shell",)"
    R"("message":"quiet","recoverable":true,)"
    R"("identity":{"moduleId":"com.quarnmusic.tavisk","version":"0.1.0","target":"vst3"},)"
    R"("configuration":{"sampleRate":48000,"maxBlockFrames":512},"occurrence":{"count":1}})";
// Differs from the warning in two ways that follow from the record: an error is not recoverable,
// and a detail that is not empty adds the context member. The quotes and the backslash of the
// stored texts appear escaped.
constexpr const char* kErrorJson =
    R"({"format":"quarn-plugin-runtime-diagnostic/v1","schemaVersion":1,"sequence":2,)"
    R"("code":"runtime.kernel-create-failed","severity":"error","phase":"configure","component":"shell",)"
    R"("message":"kernel \"create\" failed","recoverable":false,)"
    R"("identity":{"moduleId":"com.quarnmusic.tavisk","version":"0.1.0","target":"vst3"},)"
    R"("configuration":{"sampleRate":48000,"maxBlockFrames":512},"occurrence":{"count":1},)"
    R"("context":{"detail":"slot\\3"}})";

// Must match the warning text above; the empty detail is why that text has no context member.
void recordWarning(quarn_runtime_diagnostic_ring& ring) {
  recordRuntimeDiagnostic(ring, kDiagnosticCodeRuntimeSuspiciousSilence, kDiagnosticSeverityWarning,
                          kDiagnosticPhaseProcess, "quiet", "");
}

// The detail holds a single backslash, which the expected text shows doubled.
void recordError(quarn_runtime_diagnostic_ring& ring) {
  recordRuntimeDiagnostic(ring, kDiagnosticCodeRuntimeKernelCreateFailed, kDiagnosticSeverityError,
                          kDiagnosticPhaseConfigure, "kernel \"create\" failed", "slot\\3");
}

TEST(RuntimeHealthJson, ExactReports) {
  const std::string head = R"({"format":"quarn-runtime-health/v1","schemaVersion":1,"instanceId":"vst3",)";
  // The fill function prepares a fresh ring, and the failed flag is handed to the report, where it
  // sets the lifecycle and forces the status to "failed" even with no diagnostics.
  struct Case {
    const char* name;
    std::function<void(quarn_runtime_diagnostic_ring&)> fill;
    bool failed;
    std::string expected;
  } cases[] = {
      {"empty ring is healthy", [](quarn_runtime_diagnostic_ring&) {}, false,
       head + R"("lifecycle":"configured","status":"healthy",)"
              R"("counters":{"diagnostics":0,"diagnostics.dropped":0},"diagnostics":[]})"},
      {"failed lifecycle fails an empty ring", [](quarn_runtime_diagnostic_ring&) {}, true,
       head + R"("lifecycle":"failed","status":"failed",)"
              R"("counters":{"diagnostics":0,"diagnostics.dropped":0},"diagnostics":[]})"},
      {"one warning degrades", recordWarning, false,
       head +
           R"("lifecycle":"configured","status":"degraded",)"
           R"("counters":{"diagnostics":1,"diagnostics.dropped":0},"diagnostics":[)" +
           kWarningJson + "]}"},
      {"warning and error fail with the first error repeated",
       [](quarn_runtime_diagnostic_ring& r) {
         // The order matters: the expected texts carry sequence 1 for the warning and 2 for the
         // error.
         recordWarning(r);
         recordError(r);
       },
       false,
       head +
           R"("lifecycle":"configured","status":"failed",)"
           R"("counters":{"diagnostics":2,"diagnostics.dropped":0},"diagnostics":[)" +
           kWarningJson + "," + kErrorJson + R"(],"firstError":)" + kErrorJson + "}"},
      {"first error sequence that is not held",
       [](quarn_runtime_diagnostic_ring& r) {
         recordWarning(r);
         // Points at a record the ring does not hold. The report must then leave out firstError
         // and take its status from the warning, so "degraded" and not "failed".
         r.firstErrorSequence = 7;
       },
       false,
       head +
           R"("lifecycle":"configured","status":"degraded",)"
           R"("counters":{"diagnostics":1,"diagnostics.dropped":0},"diagnostics":[)" +
           kWarningJson + "]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    c.fill(ring);
    EXPECT_EQ(writeRuntimeHealthJson(ring, kModule, kVersion, 48000.0, 512, c.failed), c.expected);
  }
}

TEST(RuntimeHealthJson, FullRingReportsThirtyTwoAndTheDrop) {
  quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
  // One record more than the ring holds: 32 are kept and the last is dropped, which still uses up
  // number 33.
  for (int i = 0; i < 33; ++i) {
    recordRuntimeDiagnostic(ring, 4, kDiagnosticSeverityInfo, 7, "info", "");
  }
  const std::string json = writeRuntimeHealthJson(ring, kModule, kVersion, 44100.0, 64, false);
  // The format name stands once in each written diagnostic, so counting it counts them. A repeated
  // first error would add one more.
  EXPECT_EQ(occurrences(json, "quarn-plugin-runtime-diagnostic/v1"), 32u);
  EXPECT_THAT(json,
              HasSubstr(R"("status":"degraded","counters":{"diagnostics":32,"diagnostics.dropped":1})"));
  // The comma after the number makes the match cover the whole value, so 32 cannot match the start
  // of a longer number.
  EXPECT_THAT(json, HasSubstr(R"("sequence":32,)"));
  EXPECT_THAT(json, Not(HasSubstr(R"("sequence":33,)")));
  EXPECT_THAT(json, Not(HasSubstr("firstError")));
  EXPECT_EQ(ring.nextSequence, 34u);

  // An error that arrives when the ring is full only degrades the report.
  recordRuntimeDiagnostic(ring, 1, kDiagnosticSeverityFatal, 5, "late", "");
  // The late fatal record was refused and never became the first error, so the report shows it
  // just as a second drop.
  const std::string later = writeRuntimeHealthJson(ring, kModule, kVersion, 44100.0, 64, false);
  EXPECT_THAT(later,
              HasSubstr(R"("status":"degraded","counters":{"diagnostics":32,"diagnostics.dropped":2})"));
}

TEST(RuntimeDiagnosticJson, FieldsAndFallbacks) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each row records one diagnostic and writes it. The parts in contains must appear in the result
  // and those in lacks must not.
  struct Case {
    const char* name;
    uint32_t code;
    // Decides the recoverable member: info gives true, while error, fatal and an unknown value
    // such as 9 give false.
    uint8_t severity;
    uint8_t phase;
    const char* message;
    const char* detail;
    // A null module id or version is written as "unknown".
    const char* moduleId;
    const char* version;
    // JSON has no way to write NaN or infinity, so such rates become null. Zero and fractions are
    // written as numbers.
    double sampleRate;
    // Written as given, including 0 and -1.
    int maxBlockFrames;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  } cases[] = {
      {"unknown code, severity and phase",
       99,
       9,
       12,
       "m",
       "",
       kModule,
       kVersion,
       48000,
       512,
       {R"("code":"runtime.unknown","severity":"error","phase":"process")", R"("recoverable":false)"},
       {}},
      {"info is recoverable",
       27,
       kDiagnosticSeverityInfo,
       kDiagnosticPhaseLoad,
       "m",
       "",
       kModule,
       kVersion,
       48000,
       512,
       {R"("code":"bank.missing","severity":"info","phase":"load")", R"("recoverable":true)"},
       {}},
      {"fatal is not recoverable",
       24,
       kDiagnosticSeverityFatal,
       kDiagnosticPhaseShutdown,
       "m",
       "",
       kModule,
       kVersion,
       48000,
       512,
       {R"("severity":"fatal","phase":"shutdown")", R"("recoverable":false)"},
       {}},
      {"sample rate zero",
       4,
       2,
       7,
       "m",
       "",
       kModule,
       kVersion,
       0.0,
       0,
       {R"("configuration":{"sampleRate":0,"maxBlockFrames":0})"},
       {}},
      {"sample rate not a number",
       4,
       2,
       7,
       "m",
       "",
       kModule,
       kVersion,
       std::nan(""),
       -1,
       {R"("configuration":{"sampleRate":null,"maxBlockFrames":-1})"},
       {}},
      {"sample rate infinite",
       4,
       2,
       7,
       "m",
       "",
       kModule,
       kVersion,
       inf,
       4096,
       {R"("configuration":{"sampleRate":null,"maxBlockFrames":4096})"},
       {}},
      {"fractional sample rate",
       4,
       2,
       7,
       "m",
       "",
       kModule,
       kVersion,
       44100.5,
       512,
       {R"("sampleRate":44100.5,)"},
       {}},
      {"null identity",
       4,
       2,
       7,
       "m",
       "",
       nullptr,
       nullptr,
       48000,
       512,
       {R"("identity":{"moduleId":"unknown","version":"unknown","target":"vst3"})"},
       {}},
      {"empty detail has no context",
       4,
       2,
       7,
       "m",
       "",
       kModule,
       kVersion,
       48000,
       512,
       {R"("occurrence":{"count":1}})"},
       {"context"}},
      {"detail gives the context",
       4,
       2,
       7,
       "m",
       "x",
       kModule,
       kVersion,
       48000,
       512,
       {R"("occurrence":{"count":1},"context":{"detail":"x"}})"},
       {}},
      {"message bytes pass raw",
       4,
       2,
       7,
       "a\nb\\",
       "",
       kModule,
       kVersion,
       48000,
       512,
       {"\"message\":\"a\nb\\\\\","},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordRuntimeDiagnostic(ring, c.code, c.severity, c.phase, c.message, c.detail);
    // Starts with a bracket already in place, to show that the writer appends to the string and
    // keeps what was there.
    std::string out = "[";
    appendRuntimeDiagnosticJson(out, ring.entries[0], c.moduleId, c.version, c.sampleRate, c.maxBlockFrames);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // check.
    EXPECT_EQ(
        out.rfind(R"([{"format":"quarn-plugin-runtime-diagnostic/v1","schemaVersion":1,"sequence":1,)", 0),
        0u);
    // Nothing may follow the closing brace, so separators between diagnostics are left to the
    // caller.
    EXPECT_EQ(out.back(), '}');
    for (const std::string& part : c.contains) {
      EXPECT_THAT(out, HasSubstr(part));
    }
    for (const std::string& part : c.lacks) {
      EXPECT_THAT(out, Not(HasSubstr(part)));
    }
  }
}

TEST(RuntimeDiagnosticJson, MissingTerminatorStaysInsideTheField) {
  // Filled by hand, because recording would cut and terminate the texts.
  quarn_runtime_diagnostic d{};
  d.sequence = 3;
  // Leaves no zero byte in the field, so reading it as a plain C string would run past its end.
  std::memset(d.message, 'm', sizeof(d.message));
  std::memset(d.detail, 'd', sizeof(d.detail));
  std::string out;
  appendRuntimeDiagnosticJson(out, d, kModule, kVersion, 48000, 512);
  // The writer stops one byte before the end of the field: 191 characters of the message and 127
  // of the detail, each followed directly by the closing quote.
  EXPECT_THAT(out, HasSubstr("\"message\":\"" + std::string(191, 'm') + "\","));
  EXPECT_THAT(out, HasSubstr("\"detail\":\"" + std::string(127, 'd') + "\"}"));
}

}  // namespace
}  // namespace quarn
