// Guards the audio thread's diagnostic queue and its drain: capacity, drops, wording and order.
#include <gtest/gtest.h>

#include <memory>

#include "engine/kernel_engine.h"
#include "tests/engine/fake_kernel.h"

namespace quarn {
namespace {

using test::fakeKernel;

// Checks how diagnostics travel from the audio thread's queue into the ring that is read later.
// Records wait in a queue of 32 until drainRuntimeDiagnostics moves them to the ring, where they
// get a sequence number and their texts. Both stores are bounded and count what they turn away
// separately: the queue in realtimeDropped, the ring in dropped. The fixture gives every test a
// fresh engine, so sequence numbers start at 1.
class RealtimeDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeKernel().reset();
    engine = std::make_unique<KernelEngine>();
  }

  std::unique_ptr<KernelEngine> engine;
};

TEST_F(RealtimeDiagnostics, ThirtyThirdFailureBeforeADrainIsCountedAsDropped) {
  // No setup call was made, so each block fails and records one diagnostic: 32 fill the queue and
  // the 33rd is dropped.
  for (int i = 0; i < 33; ++i) {
    engine->processBlock(nullptr, 0, nullptr, 0, 64);  // never configured: refused
  }
  EXPECT_EQ(engine->status().realtimeWaiting, 32u);
  EXPECT_EQ(engine->status().realtimeDropped, 1u);

  engine->drainRuntimeDiagnostics();
  const quarn_runtime_diagnostic_ring& ring = engine->diagnosticRing();
  ASSERT_EQ(ring.count, 32u);
  for (uint32_t i = 0; i < ring.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ring.entries[i].sequence, i + 1);
    EXPECT_EQ(ring.entries[i].code, kDiagnosticCodeRuntimeProcessFailed);
    EXPECT_EQ(ring.entries[i].severity, kDiagnosticSeverityFatal);
    EXPECT_STREQ(ring.entries[i].message, "audio process callback failed; output was cleared");
    EXPECT_STREQ(ring.entries[i].detail, "audio callback");
  }
  // The overflow record follows the 32 drained ones and finds the ring full.
  EXPECT_EQ(ring.dropped, 1u);
  // The drained records took numbers 1 to 32 and the overflow record took 33 although it was not
  // kept, so 34 is next.
  EXPECT_EQ(ring.nextSequence, 34u);
  EXPECT_EQ(engine->status().realtimeWaiting, 0u);
  // The drain also clears the queue's drop count, so the same loss is not reported twice.
  EXPECT_EQ(engine->status().realtimeDropped, 0u);
}

TEST_F(RealtimeDiagnostics, DrainOfAnEmptyQueueAddsNothing) {
  engine->drainRuntimeDiagnostics();
  EXPECT_EQ(engine->diagnosticRing().count, 0u);
  EXPECT_EQ(engine->diagnosticRing().nextSequence, 1u);
}

TEST_F(RealtimeDiagnostics, DrainedRecordsKeepTheirOrderAndGetWordedByCode) {
  // This record goes straight into the ring and takes entry 0 with sequence 1. The drained case i
  // therefore sits at entry i + 1 with sequence i + 2.
  engine->recordDiagnostic(kDiagnosticCodeRuntimeInvalidConfiguration, kDiagnosticSeverityError,
                           kDiagnosticPhaseConfigure, "direct", nullptr);
  struct Case {
    uint32_t code;
    uint8_t severity;
    uint8_t phase;
    const char* message;
  };
  // Severity and phase vary between the cases to show that they pass through unchanged, while the
  // message depends on the code. Two of the codes share the general wording.
  const Case cases[] = {
      {kDiagnosticCodeRuntimeEventRejected, kDiagnosticSeverityError, kDiagnosticPhaseProcess,
       "runtime diagnostic observed on the audio callback"},
      {kDiagnosticCodeRuntimeProcessFailed, kDiagnosticSeverityFatal, kDiagnosticPhaseProcess,
       "audio process callback failed; output was cleared"},
      {kDiagnosticCodeRuntimeRateAdapterInitFailed, kDiagnosticSeverityWarning, kDiagnosticPhaseActivate,
       "sample-rate adapter failed; output was cleared"},
      {kDiagnosticCodeRuntimeDiagnosticsOverflow, kDiagnosticSeverityInfo, kDiagnosticPhaseProcess,
       "runtime diagnostic observed on the audio callback"},
  };
  for (const Case& c : cases) {
    engine->recordRealtimeDiagnostic(c.code, c.severity, c.phase);
  }
  engine->drainRuntimeDiagnostics();
  const quarn_runtime_diagnostic_ring& ring = engine->diagnosticRing();
  ASSERT_EQ(ring.count, 5u);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].message);
    const quarn_runtime_diagnostic& d = ring.entries[i + 1];
    EXPECT_EQ(d.sequence, i + 2);
    EXPECT_EQ(d.code, cases[i].code);
    EXPECT_EQ(d.severity, cases[i].severity);
    EXPECT_EQ(d.phase, cases[i].phase);
    EXPECT_STREQ(d.message, cases[i].message);
    EXPECT_STREQ(d.detail, "audio callback");
  }
  EXPECT_EQ(ring.dropped, 0u);
}

TEST_F(RealtimeDiagnostics, QueueSlotsAreReusedAcrossIndexWrapAround) {
  // 3 x 32 + 5 records in rounds of at most 32 cross the slot index several times.
  uint32_t drained = 0;
  for (int round = 0; round < 4; ++round) {
    const int records = round < 3 ? 32 : 5;
    for (int i = 0; i < records; ++i) {
      engine->recordRealtimeDiagnostic(kDiagnosticCodeRuntimeEventRejected, kDiagnosticSeverityError,
                                       kDiagnosticPhaseProcess);
    }
    // An exact count in each round shows that slots freed by the previous drain can be filled
    // again without loss.
    EXPECT_EQ(engine->status().realtimeWaiting, static_cast<uint32_t>(records));
    engine->drainRuntimeDiagnostics();
    drained += static_cast<uint32_t>(records);
    EXPECT_EQ(engine->status().realtimeWaiting, 0u);
  }
  // Every drained record took a sequence number, kept or not.
  EXPECT_EQ(engine->diagnosticRing().nextSequence, drained + 1);
  EXPECT_EQ(engine->diagnosticRing().count, 32u);
  EXPECT_EQ(engine->diagnosticRing().dropped, drained - 32);
}

}  // namespace
}  // namespace quarn
