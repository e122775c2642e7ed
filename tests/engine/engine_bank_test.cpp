// Guards the engine's bank and pad hand-over: pad-override sets refused whole at their limits,
// retired sets released, the generation counter, and the bank diagnostics with texts from outside
// escaped so that their detail stays one JSON object.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/kernel_engine.h"
#include "tests/engine/fake_kernel.h"

namespace quarn {
namespace {

// The flag marks the gain as set; an entry whose flags are 0 counts as having no setting and makes
// its whole set refused.
SamplerPadOverride pad(const std::string& key, double gain = 2) {
  SamplerPadOverride entry;
  entry.pad = key;
  entry.flags = kPadGain;
  entry.gain = gain;
  return entry;
}

class EngineBanks : public ::testing::Test {
 protected:
  // The fake kernel is shared by the tests of the binary, so it is reset before a new engine can
  // call it.
  void SetUp() override {
    test::fakeKernel().reset();
    engine = std::make_unique<KernelEngine>();
  }

  // An ASSERT cannot be used in a function that returns a value, so an empty ring is reported by
  // the EXPECT and entry 0 is returned to keep the index in range.
  const quarn_runtime_diagnostic& lastRecord() const {
    const quarn_runtime_diagnostic_ring& ring = engine->diagnosticRing();
    EXPECT_GT(ring.count, 0u);
    return ring.entries[ring.count == 0 ? 0 : ring.count - 1];
  }

  std::unique_ptr<KernelEngine> engine;
};

TEST_F(EngineBanks, PadOverrideSetsBreakingALimitAreRefusedWhole) {
  // This set is the one each refusal below must leave in place, as generation 1 with one entry.
  ASSERT_TRUE(engine->publishSamplerPadOverrides({pad("kick")}));
  SamplerPadOverrides tooMany;
  for (int i = 0; i < 257; ++i) {
    tooMany.push_back(pad("p" + std::to_string(i)));
  }
  SamplerPadOverride noSetting = pad("snare");
  noSetting.flags = 0;
  const struct {
    // The sets that start with the valid pad "ok" check that no part of a refused set is taken
    // over: the front entry must still be "kick".
    const char* name;
    SamplerPadOverrides set;
  } cases[] = {
      {"257 entries", tooMany},
      {"a key of 161 bytes", {pad("ok"), pad(std::string(161, 'k'))}},
      {"an empty key", {pad("")}},
      {"an entry with no setting", {pad("ok"), noSetting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(engine->publishSamplerPadOverrides(c.set));
    const KernelEngineStatus status = engine->status();
    EXPECT_EQ(status.padOverrideCount, 1u);
    EXPECT_EQ(status.padOverridesGeneration, 1u);
    ASSERT_NE(engine->currentPadOverrides(), nullptr);
    EXPECT_EQ(engine->currentPadOverrides()->front().pad, "kick");
  }
  // Both limits are inclusive: with one entry removed the set has 256 and is accepted, and so is a
  // key of exactly 160 bytes.
  tooMany.pop_back();
  EXPECT_TRUE(engine->publishSamplerPadOverrides(tooMany));
  EXPECT_TRUE(engine->publishSamplerPadOverrides({pad(std::string(160, 'k'))}));
}

TEST_F(EngineBanks, EachPublicationReleasesTheSetsNoReaderUses) {
  EXPECT_EQ(engine->currentPadOverrides(), nullptr);
  EXPECT_EQ(engine->status().padOverridesGeneration, 0u);
  // Gain and generation both follow i, so a stale set would show up as a wrong gain and a skipped
  // publication as a wrong generation.
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(engine->publishSamplerPadOverrides({pad("kick", i)}));
    const KernelEngineStatus status = engine->status();
    EXPECT_EQ(status.padOverridesGeneration, i);
    // No audio thread announces a set in this product: only the current one stays alive.
    EXPECT_EQ(status.retiredPadOverrideSets, 0u);
    EXPECT_EQ(engine->currentPadOverrides()->front().gain, static_cast<double>(i));
  }

  // An empty set is valid and clears the overrides; without a bank every key keeps sensitivity 1.
  ASSERT_TRUE(engine->publishSamplerPadOverrides({}));
  // Clearing is a publication like the others, so the generation moves from 3 to 4 although no
  // entry is left.
  const KernelEngineStatus status = engine->status();
  EXPECT_EQ(status.padOverrideCount, 0u);
  EXPECT_EQ(status.padOverridesGeneration, 4u);
  for (const float sensitivity : status.padVelocitySensitivity) {
    EXPECT_EQ(sensitivity, 1.0f);
  }
}

TEST_F(EngineBanks, NoBankIsAcceptedAndANamedBankIsRecalledAsMissing) {
  // A staged bank with nothing in it is turned down just like a null pointer, and neither leaves a
  // bank held.
  EXPECT_FALSE(engine->publishRuntimeBank(std::make_shared<const StagedBank>()));
  EXPECT_FALSE(engine->publishRuntimeBank(nullptr));
  EXPECT_FALSE(engine->status().runtimeBankHeld);
  EXPECT_FALSE(engine->requestSampleBankIndex(0));

  // A chunk that marks a bank as present but carries no id recalls nothing: the result is 0 and no
  // record is written. Only once the id is filled in does the same chunk count as naming a missing
  // bank.
  StateChunk chunk;
  chunk.bank.present = true;
  EXPECT_EQ(engine->recallSampleBank(chunk), 0);
  EXPECT_EQ(engine->diagnosticRing().count, 0u);

  std::strcpy(chunk.bank.id, "demo");
  EXPECT_EQ(engine->recallSampleBank(chunk), kBankRecallNotContained);
  const quarn_runtime_diagnostic& record = lastRecord();
  EXPECT_EQ(record.code, kDiagnosticCodeBankMissing);
  EXPECT_EQ(record.phase, kDiagnosticPhaseState);
  EXPECT_STREQ(record.detail, R"({"bank":"demo","banks":0})");
}

TEST_F(EngineBanks, BankRecallFailuresEscapeTheIdAndKeepTheirDetailWhole) {
  // Kept in a named variable because the case table stores only the pointer from c_str(), which
  // must stay valid through the loop.
  const std::string longQuotes(127, '"');
  const struct {
    BankRecallOutcome outcome;
    const char* id;
    // Outcomes 1 and 4 are expected to leave the ring empty even though an id is given.
    uint32_t code;  // 0: nothing recorded
    const char* messageStart;
    std::string detail;
  } cases[] = {
      {2, "a\"b\\c\x01", kDiagnosticCodeBankMissing, "state recall named a bank this build does not contain",
       R"({"bank":"a\"b\\c\u0001","banks":0})"},
      {3, nullptr, kDiagnosticCodeBankHashMismatch,
       "state recall named a bank whose manifest hash differs from the one compiled in; parameters kept, "
       "output silent",
       R"({"bank":"","banks":0})"},
      // 127 quotes: as many whole escapes as fit before the closing part (checked below).
      {2, longQuotes.c_str(), kDiagnosticCodeBankMissing, "state recall", ""},
      {1, "x", 0, nullptr, ""},
      {4, "x", 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // A new engine for each case starts with an empty ring, so the last record can only come from
    // this case.
    engine = std::make_unique<KernelEngine>();
    engine->recordBankRecallFailure(c.outcome, c.id);
    if (c.code == 0) {
      EXPECT_EQ(engine->diagnosticRing().count, 0u);
      continue;
    }
    const quarn_runtime_diagnostic& record = lastRecord();
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.severity, kDiagnosticSeverityError);
    EXPECT_EQ(record.phase, kDiagnosticPhaseState);
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(record.message).rfind(c.messageStart, 0), 0u) << record.message;
    // An empty expected detail selects the check by structure, used for the id that is too long to
    // fit.
    if (c.detail.empty()) {
      const std::string detail = record.detail;
      EXPECT_LE(detail.size(), 127u);
      EXPECT_EQ(detail.rfind(R"({"bank":")", 0), 0u);
      EXPECT_EQ(detail.substr(detail.size() - 12), R"(","banks":0})");
      // The opening part takes 9 bytes and the closing part 12, hence the 21. With a detail of at
      // most 127 bytes, 106 remain for the id, room for at most 53 of the 127 quotes at two bytes
      // each.
      const std::string escapes = detail.substr(9, detail.size() - 21);
      // An odd size would mean that the cut went through an escape, leaving a lone backslash that
      // swallows the closing quote and breaks the JSON.
      EXPECT_EQ(escapes.size() % 2, 0u);
      for (size_t i = 0; i < escapes.size(); i += 2) {
        EXPECT_EQ(escapes.substr(i, 2), "\\\"");
      }
    } else {
      EXPECT_EQ(record.detail, c.detail);
    }
  }
}

TEST_F(EngineBanks, RuntimeBankFailuresAreRecordedWithTheirCodeAndReason) {
  const struct {
    RuntimeBankOutcome outcome;
    const char* message;
    const char* source;
    uint32_t code;
    const char* text;
    const char* detail;
  } cases[] = {
      {RuntimeBankOutcome::kBankTooLarge, kEngineRefusedBankMessage, "user-folder",
       kDiagnosticCodeBankMissing,
       "runtime bank load refused (bank-too-large): the engine refused the staged bank (arena capacity)",
       R"({"reason":"bank-too-large","source":"user-folder"})"},
      {RuntimeBankOutcome::kBankHashMismatch, "asset tone differs", "hosted", kDiagnosticCodeBankHashMismatch,
       "runtime bank load refused (bank-hash-mismatch): asset tone differs",
       R"({"reason":"bank-hash-mismatch","source":"hosted"})"},
      {RuntimeBankOutcome::kBankMalformed, nullptr, nullptr, kDiagnosticCodeBankMissing,
       "runtime bank load refused (bank-malformed): ", R"({"reason":"bank-malformed","source":""})"},
      {RuntimeBankOutcome::kBankMissing, "x", "my \"own\"\n", kDiagnosticCodeBankMissing,
       "runtime bank load refused (bank-missing): x",
       R"({"reason":"bank-missing","source":"my \"own\"\u000a"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    engine = std::make_unique<KernelEngine>();
    engine->recordRuntimeBankFailure(c.outcome, c.message, c.source);
    const quarn_runtime_diagnostic& record = lastRecord();
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.severity, kDiagnosticSeverityError);
    EXPECT_EQ(record.phase, kDiagnosticPhaseLoad);
    EXPECT_STREQ(record.message, c.text);
    EXPECT_STREQ(record.detail, c.detail);
  }
  // kOk is not a failure, so it must leave no record even when a message and a source are passed.
  engine = std::make_unique<KernelEngine>();
  engine->recordRuntimeBankFailure(RuntimeBankOutcome::kOk, "x", "y");
  EXPECT_EQ(engine->diagnosticRing().count, 0u);
}

}  // namespace
}  // namespace quarn
