// Guards engine setup: format checks and their lines, rate fraction, adapter sizing, instances.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/kernel_engine.h"
#include "tests/engine/fake_kernel.h"

namespace quarn {
namespace {

using test::fakeKernel;
using test::KernelOp;

// Drives the engine against a fake kernel that logs each call, so a test can check both what setup
// reports and what it asked of the kernel. Every test starts with the fake cleared and an engine
// that has not been set up. Tests script formats or creation results, call setup, then read the
// status, instance token, diagnostic ring and captured stderr. The last tests turn to state that
// lives beside setup: the trap flag, the wanted and published parameter values, and the variation.
class EngineSetup : public ::testing::Test {
 protected:
  // The fake is shared by all tests, so it is cleared before the new engine exists. The previous
  // fixture and its engine are already gone by then, so their destroy call is wiped from the log
  // as well.
  void SetUp() override {
    fakeKernel().reset();
    engine = std::make_unique<KernelEngine>();
  }

  std::unique_ptr<KernelEngine> engine;
};

TEST_F(EngineSetup, AcceptedFormatsStoreTheReducedRateAndAdapterCapacity) {
  struct Case {
    double rate;
    int maxBlock;
    uint64_t numerator;
    uint64_t denominator;
    uint64_t capacity;
    bool converted;
  };
  // All seven capacities equal the larger of 3 x block + 8 and the block's length in 48 kHz frames
  // + 64. For 512 frames at 44.1 kHz the first wins: 1536 + 8 = 1544. For 16384 frames at 800 Hz
  // the second does: 16384 x 60 + 64 = 983104. For a one-frame block at 48 kHz it is 1 + 64 = 65.
  // The rate 44100.5 is stored as the fraction 88201/2.
  const Case cases[] = {
      {44100, 512, 44100, 1, 1544, false},    {44100.5, 512, 88201, 2, 1544, false},
      {96000, 512, 96000, 1, 1544, true},     {22050, 4096, 22050, 1, 12296, false},
      {48000, 16384, 48000, 1, 49160, false}, {800, 16384, 800, 1, 983104, false},
      {48000, 1, 48000, 1, 65, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.maxBlock << " frames");
    auto fresh = std::make_unique<KernelEngine>();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(fresh->setup(c.rate, c.maxBlock));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fresh->status().ready);
    EXPECT_EQ(fresh->status().rateNumerator, c.numerator);
    EXPECT_EQ(fresh->status().rateDenominator, c.denominator);
    EXPECT_EQ(fresh->status().sampleRate,
              static_cast<double>(c.numerator) / static_cast<double>(c.denominator));
    EXPECT_EQ(fresh->status().maxBlockFrames, c.maxBlock);
    EXPECT_EQ(fresh->status().rateAdapter.capacity, c.capacity);
    EXPECT_EQ(fresh->status().rateConverted, c.converted);
    EXPECT_EQ(fresh->diagnosticRing().count, 0u);
  }
}

TEST_F(EngineSetup, RejectedFormatsWriteTheirLinesAndKeepTheOldInstance) {
  const std::string ceiling =
      "quarn-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; render long fixtures as a LOOP of "
      "<=16384-frame blocks rather than declaring the whole fixture as one block\n";
  struct Case {
    double rate;
    int maxBlock;
    std::string stderrText;
  };
  // Both sides of each limit are tried, plus NaN and infinity. Only the block above 16384 frames
  // adds the ceiling line; zero and negative blocks get the format line alone.
  const Case cases[] = {
      {48000, 16385,
       "quarn-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=16385)\n" + ceiling},
      {48000, 0, "quarn-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=0)\n"},
      {48000, -5, "quarn-plugin-shell: rejected host format (sampleRate=48000, maxBlockFrames=-5)\n"},
      {0, 512, "quarn-plugin-shell: rejected host format (sampleRate=0, maxBlockFrames=512)\n"},
      {0.0000009, 512, "quarn-plugin-shell: rejected host format (sampleRate=9e-07, maxBlockFrames=512)\n"},
      {4000000.5, 512,
       "quarn-plugin-shell: rejected host format (sampleRate=4000000.5, maxBlockFrames=512)\n"},
      {std::nan(""), 512, "quarn-plugin-shell: rejected host format (sampleRate=nan, maxBlockFrames=512)\n"},
      {std::numeric_limits<double>::infinity(), 512,
       "quarn-plugin-shell: rejected host format (sampleRate=inf, maxBlockFrames=512)\n"},
  };
  // A good setup first gives the refused ones something to preserve: its rate, block size and
  // instance must still be there after every case.
  ASSERT_TRUE(engine->setup(44100, 256));
  const uint32_t instance = engine->instanceToken();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderrText);
    // Without this the successful setup's own create call would still be in the log and the
    // empty-log check below would fail.
    fakeKernel().calls.clear();
    const uint32_t before = engine->diagnosticRing().count;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(c.rate, c.maxBlock));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    ASSERT_EQ(engine->diagnosticRing().count, before + 1);
    const quarn_runtime_diagnostic& d = engine->diagnosticRing().entries[before];
    EXPECT_EQ(d.code, kDiagnosticCodeRuntimeInvalidConfiguration);
    EXPECT_EQ(d.severity, kDiagnosticSeverityError);
    EXPECT_EQ(d.phase, kDiagnosticPhaseConfigure);
    EXPECT_STREQ(d.message, "host processing configuration is invalid");
    // An empty log proves the format is checked before the old instance is touched: nothing was
    // destroyed or created. The engine still stops being ready, so the kept instance does not mean
    // the engine is usable.
    EXPECT_TRUE(fakeKernel().calls.empty());
    EXPECT_EQ(engine->instanceToken(), instance);
    EXPECT_FALSE(engine->status().ready);
    EXPECT_EQ(engine->status().sampleRate, 44100);
    EXPECT_EQ(engine->status().maxBlockFrames, 256);
  }
}

TEST_F(EngineSetup, RateNeedingAnOversizedAdapterFifoIsRefusedQuietly) {
  testing::internal::CaptureStderr();
  // 16384 frames at 700 Hz span about 1,123,475 frames at 48 kHz, more than the 983,040 of the
  // accepted 800 Hz case. The refusal comes before any create call and, unlike a bad format,
  // leaves only a diagnostic and no stderr line.
  EXPECT_FALSE(engine->setup(700, 16384));
  EXPECT_EQ(engine->status().sampleRate, 48000);  // the previous configuration stays
  EXPECT_EQ(engine->status().maxBlockFrames, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(engine->diagnosticRing().count, 1u);
  EXPECT_EQ(engine->diagnosticRing().entries[0].code, kDiagnosticCodeRuntimeInvalidConfiguration);
  EXPECT_STREQ(engine->diagnosticRing().entries[0].message,
               "host rate requires unsupported SRC FIFO capacity");
  EXPECT_TRUE(fakeKernel().callsOf(KernelOp::kCreate).empty());
  EXPECT_FALSE(engine->status().ready);
}

TEST_F(EngineSetup, KernelRefusingTheHostRateGetsA48kInstance) {
  ASSERT_TRUE(engine->setup(96000, 512));
  // Two creates mean the host rate was tried first and 48 kHz second. The status keeps reporting
  // the host's 96000, with the conversion shown by its own flag.
  auto creates = fakeKernel().callsOf(KernelOp::kCreate);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].value, 96000);
  EXPECT_EQ(creates[1].value, 48000);
  // The kernel is created for 128-frame blocks although the host announced 512, and this holds for
  // the retry too.
  for (const auto& create : creates) {
    EXPECT_EQ(create.frame, 128u);  // maximum block size
    EXPECT_EQ(create.kind, 0u);     // input channels
    EXPECT_EQ(create.data, 0u);     // output channels
  }
  EXPECT_TRUE(engine->status().rateConverted);
  EXPECT_EQ(engine->status().sampleRate, 96000);
  EXPECT_NE(engine->instanceToken(), 0u);

  // A refused 48 kHz host rate that the retry accepts is not a conversion.
  fakeKernel().createResults = {0, 9};
  ASSERT_TRUE(engine->setup(48000, 512));
  EXPECT_FALSE(engine->status().rateConverted);
  EXPECT_EQ(engine->instanceToken(), 9u);
}

TEST_F(EngineSetup, FailedCreationRecordsBothFatalsAndItsLine) {
  // Refusing every rate makes both the 44.1 kHz attempt and the 48 kHz retry fail, yet stderr gets
  // one line, naming the host's rate.
  fakeKernel().acceptsRate = [](double) { return false; };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(engine->setup(44100, 512));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn-plugin-shell: kernel setup failed at 44100 Hz\n");
  EXPECT_FALSE(engine->status().ready);
  EXPECT_EQ(engine->instanceToken(), 0u);
  // Order matters here: the creation failure is recorded before the resulting unavailability, so
  // the first error points at the cause.
  const auto& ring = engine->diagnosticRing();
  ASSERT_EQ(ring.count, 2u);
  EXPECT_EQ(ring.entries[0].code, kDiagnosticCodeRuntimeKernelCreateFailed);
  EXPECT_STREQ(ring.entries[0].message, "product kernel instance creation failed");
  EXPECT_EQ(ring.entries[1].code, kDiagnosticCodeRuntimeEngineUnavailable);
  EXPECT_STREQ(ring.entries[1].message, "kernel runtime is unavailable after setup");
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ring.entries[i].severity, kDiagnosticSeverityFatal);
    EXPECT_EQ(ring.entries[i].phase, kDiagnosticPhaseConfigure);
  }
  EXPECT_EQ(ring.firstErrorSequence, 1u);
}

// The kernel returns its handle as a double, and a value that is not a whole number from 1 to
// 4294967295 leads to the retry. So 3.5 then 7 ends with token 7, while inf then -inf leaves no
// instance and setup fails. With 4294967295 or 3 the first attempt stands and the 7 is not used.
TEST_F(EngineSetup, HandleThatIsNotA32BitIntegerCountsAsFailedCreation) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double first;
    double second;
    uint32_t token;
  };
  const Case cases[] = {
      {4294967296.0, 7, 7},           {-1, 7, 7},  {0.5, 7, 7},
      {std::nan(""), 7, 7},           {3.5, 7, 7}, {inf, -inf, 0},
      {4294967295.0, 7, 4294967295u}, {3, 7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    fakeKernel().createResults = {c.first, c.second};
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine->setup(44100, 512), c.token != 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine->instanceToken(), c.token);
    EXPECT_EQ(engine->status().ready, c.token != 0);
  }
}

TEST_F(EngineSetup, EachSetupDestroysTheOldInstanceBeforeCreatingTheNext) {
  ASSERT_TRUE(engine->setup(48000, 512));
  const uint32_t first = engine->instanceToken();
  fakeKernel().calls.clear();
  ASSERT_TRUE(engine->setup(48000, 512));
  const auto& calls = fakeKernel().calls;
  ASSERT_GE(calls.size(), 2u);
  // Destroy must come first and carry the old handle. The fake hands out a new handle for each
  // create, so the tokens can be told apart.
  EXPECT_EQ(calls[0].op, KernelOp::kDestroy);
  EXPECT_EQ(calls[0].handle, first);
  EXPECT_EQ(calls[1].op, KernelOp::kCreate);
  EXPECT_NE(engine->instanceToken(), first);

  const uint32_t second = engine->instanceToken();
  fakeKernel().calls.clear();
  // Destroying the engine must release its instance exactly once, and it must be the second one,
  // as the first went during the repeated setup.
  engine.reset();
  ASSERT_EQ(fakeKernel().calls.size(), 1u);
  EXPECT_EQ(fakeKernel().calls[0].op, KernelOp::kDestroy);
  EXPECT_EQ(fakeKernel().calls[0].handle, second);
}

TEST_F(EngineSetup, RuntimeStartsOncePerProcessWithThePanicSinkRegisteredFirst) {
  auto other = std::make_unique<KernelEngine>();
  ASSERT_TRUE(engine->setup(48000, 512));
  ASSERT_TRUE(other->setup(44100, 128));
  ASSERT_TRUE(engine->setup(48000, 64));
  EXPECT_EQ(fakeKernel().runtimeInitCalls, 1);
  EXPECT_TRUE(fakeKernel().sinkSetBeforeInit);
}

TEST_F(EngineSetup, PanicSinkMarksTheTrapAndPrintsTheUnterminatedReport) {
  ASSERT_TRUE(engine->setup(48000, 512));
  ASSERT_NE(fakeKernel().sink, nullptr);
  // The report has no terminating zero and X and Y lie beyond the stated length of 9, so a sink
  // that read on or ignored the length would print them.
  const char report[] = {'i', 'n', 'd', 'e', 'x', ' ', 'o', 'u', 't', 'X', 'Y'};
  testing::internal::CaptureStderr();
  fakeKernel().sink(nullptr, reinterpret_cast<const uint8_t*>(report), 9, 0x1234);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn-plugin-shell: morlac trap: index out\n");
  EXPECT_TRUE(KernelEngine::kernelTrapped());
}

TEST_F(EngineSetup, NewInstanceStartsFromTheDefaultsWhileWantedValuesSurvive) {
  engine->setParamValue(1, 0.5);
  engine->setParamValue(9, 3.0);  // ignored
  ASSERT_TRUE(engine->setup(48000, 512));
  // Published values are what the kernel is taken to hold, and a new instance starts at 1, 0, 0,
  // 0. The wanted 0.5 for index 1 was set before setup and is kept apart from them.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(engine->status().publishedValues[i], i == 0 ? 1.0 : 0.0);
  }
  EXPECT_EQ(engine->paramValue(1), 0.5);
  EXPECT_EQ(engine->paramValue(9), 0.0);

  fakeKernel().calls.clear();
  engine->processBlock(nullptr, 0, nullptr, 0, 64);
  auto pushes = fakeKernel().callsOf(KernelOp::kPushEvent);
  // Only index 1 differs between wanted and published, so the block sends one parameter event, at
  // frame 0, and then counts 0.5 as published.
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].kind, 1u);
  EXPECT_EQ(pushes[0].data, 1u);
  EXPECT_EQ(pushes[0].frame, 0u);
  EXPECT_EQ(pushes[0].value, 0.5);
  EXPECT_EQ(engine->status().publishedValues[1], 0.5);

  // Resetting the shadow puts the published value back to its default of 0.
  engine->resetProductParameterShadow();
  EXPECT_EQ(engine->status().publishedValues[1], 0.0);
}

TEST_F(EngineSetup, NormalizedWantedValuesFollowTheirRows) {
  struct Case {
    uint32_t index;
    double plain;
    double normalized;
  };
  // Row 3 spans 0 to 65535, so 32767.5 is exactly half and 70000 is clamped to 1. An index without
  // a row reads as 0.
  const Case cases[] = {
      {3, 32767.5, 0.5}, {3, 70000, 1.0}, {1, -1, 0.0}, {1, 0.25, 0.25}, {0, 1, 1.0}, {7, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " plain " << c.plain);
    engine->setParamValue(c.index, c.plain);
    EXPECT_EQ(engine->paramNormalized(c.index), c.normalized);
  }
}

TEST_F(EngineSetup, VariationIsClampedTo0Through19) {
  EXPECT_EQ(engine->variation(), 16);
  engine->setVariation(25);
  EXPECT_EQ(engine->variation(), 19);
  engine->setVariation(-3);
  EXPECT_EQ(engine->variation(), 0);
}

}  // namespace
}  // namespace quarn
