// Guards the bank reply text (its exact lines, numbers written the same in any locale, texts that
// would forge lines refused), the pin check that keeps a saved "sha256" from naming a path, and the
// preset id the processor keeps for the state document.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "banks/hosted_bank.h"
#include "processor/quarn_processor.h"
#include "processor/runtime_bank_glue.h"
#include "tests/engine/fake_kernel.h"
#include "vst3/hosting/host_application.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

quarn::StagedBank demoBank() {
  quarn::StagedBank bank;
  bank.instrument = "keys";
  bank.instrumentName = "Keys";
  bank.list = "instruments";
  bank.positionings = {{"keys", "Keys", "instruments"}, {"drums", "Drums", "kits"}};
  bank.presets = {{"bright", "Bright", "keys", {{"tavisk.seed", 7}, {"tavisk.timing", 0.1}}}};
  return bank;
}

TEST(BankReply, HasItsLinesInOrderWithNumbersInTheCLocale) {
  // After the outcome comes an empty message line, then the instrument, then one line per
  // positioning, with tabs between the fields. Byte 0x01 starts the presets, and 0x1F parts one
  // preset value from the next. 0.1 is written with 17 significant digits. The "\x01" stands as a
  // literal of its own because a hex escape takes in the hex digits after it, and the "b" of
  // "bright" is one.
  const std::string expected =
      "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\ndrums\tDrums\tkits\n"
      "\x01"
      "bright\tBright\tkeys\ttavisk.seed=7\x1Ftavisk.timing=0.10000000000000001";
  const quarn::StagedBank bank = demoBank();
  EXPECT_EQ(quarn::encodeRuntimeBankReply("ok", "", &bank), expected);

  // A host that set a locale with a decimal comma gets the same text.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // `previous` is a copy because later setlocale calls may overwrite the string that the query
  // returned. The locale is spelled differently from system to system; when both calls fail, the
  // locale is unchanged and the test can stop here.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // EXPECT lets the test run on after a mismatch, so the locale is still restored for the tests
  // that follow.
  EXPECT_EQ(quarn::encodeRuntimeBankReply("ok", "", &bank), expected);
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(BankReply, WithoutABankHasTheOutcomeAndASingleMessageLine) {
  EXPECT_EQ(quarn::encodeRuntimeBankReply("bank-missing", "", nullptr), "bank-missing\n");
  // A null outcome and an empty one both turn into "missing".
  EXPECT_EQ(quarn::encodeRuntimeBankReply(nullptr, "x", nullptr), "missing\nx");
  EXPECT_EQ(quarn::encodeRuntimeBankReply("", "", nullptr), "missing\n");
  // A folder path in a loader message may hold separators: they would forge lines.
  EXPECT_EQ(quarn::encodeRuntimeBankReply("bank-missing", "cannot read /a\nok\tb\x01\x1F", nullptr),
            "bank-missing\ncannot read /a ok b  ");
}

TEST(BankReply, RefusesBanksWhoseTextsWouldForgeLines) {
  const std::string refused = std::string("bank-malformed\n") + quarn::kBankReplyUnsafeTextMessage;
  const struct {
    const char* name;
    void (*spoil)(quarn::StagedBank&);
  } cases[] = {
      {"line feed in the instrument name", [](quarn::StagedBank& b) { b.instrumentName = "Ke\nys"; }},
      {"tab in a positioning id", [](quarn::StagedBank& b) { b.positionings[1].id = "dr\tums"; }},
      {"0x01 in a preset name", [](quarn::StagedBank& b) { b.presets[0].name = "\x01x"; }},
      {"0x1F in a preset key", [](quarn::StagedBank& b) { b.presets[0].params[0].first = "a\x1F"; }},
      {"= in a preset key", [](quarn::StagedBank& b) { b.presets[0].params[0].first = "a=b"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::StagedBank bank = demoBank();
    c.spoil(bank);
    EXPECT_FALSE(quarn::bankReplyTextsSafe(bank));
    // The caller's "ok" is replaced along with the bank: the refusal has the outcome
    // bank-malformed and its message, and no bank lines.
    EXPECT_EQ(quarn::encodeRuntimeBankReply("ok", "", &bank), refused);
  }
  // "=" is allowed in names, where the reader does not split at it.
  quarn::StagedBank bank = demoBank();
  bank.presets[0].name = "a=b";
  EXPECT_TRUE(quarn::bankReplyTextsSafe(bank));
}

TEST(BankPin, OnlySixtyFourLowerCaseHexDigitsNameACacheFolder) {
  const std::string pin(64, 'a');
  EXPECT_TRUE(quarn::isBankPin(pin));
  EXPECT_TRUE(quarn::isBankPin("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // Several of these are 64 bytes long, so the length alone would let them pass: an upper case
  // "A", a "g", a text ending in "/.." and a final NUL, which std::string counts as a byte.
  for (const std::string& text : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                  std::string(63, 'a') + "A", std::string(63, 'a') + "g", std::string("../x"),
                                  std::string(61, 'a') + "/..", std::string(63, 'a') + '\0'}) {
    EXPECT_FALSE(quarn::isBankPin(text)) << text;
  }

  quarn::BankStateRef ref;
  std::strcpy(ref.source, "hosted");
  std::strcpy(ref.sha256, "../x");
  std::strcpy(ref.locator, "banks/demo");
  // Starts with text in it to show that a refused reference empties the folder.
  std::string folder = "stale";
  std::string error;
  EXPECT_FALSE(quarn::runtimeBankFolderForRef(ref, folder, error));
  EXPECT_TRUE(folder.empty());
  EXPECT_EQ(error, quarn::kHostedBankNoPinMessage);
  // The pin is still "../x", yet the call succeeds: for a user folder the locator is the folder
  // and the pin plays no part.
  std::strcpy(ref.source, "user-folder");
  EXPECT_TRUE(quarn::runtimeBankFolderForRef(ref, folder, error));
  EXPECT_EQ(folder, "banks/demo");
}

// Reaches the processor's record of the loaded preset.
class PresetProbe : public quarn::QuarnProcessor {
 public:
  const std::string& presetId() const { return loadedPresetId; }
};

TEST(PresetLoaded, IsCutToTheStateFieldAndClearedWithoutPayload) {
  quarn::test::fakeKernel().reset();
  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<PresetProbe> processor = owned(new PresetProbe());
  ASSERT_EQ(processor->initialize(host), kResultOk);
  const auto send = [&](const std::string* payload) {
    IPtr<HostMessage> message = owned(new HostMessage());
    message->setMessageID("quarn.diag.presetLoaded");
    if (payload != nullptr) {
      message->getAttributes()->setBinary("json", payload->data(), static_cast<uint32>(payload->size()));
    }
    return processor->notify(message);
  };
  const std::string shortId = "bright";
  EXPECT_EQ(send(&shortId), kResultOk);
  EXPECT_EQ(processor->presetId(), "bright");
  // The state reader drops a preset id of 64 bytes or more, so 200 bytes are cut to the 63 that
  // survive saving and loading.
  const std::string longId(200, 'p');
  EXPECT_EQ(send(&longId), kResultOk);
  EXPECT_EQ(processor->presetId(), std::string(63, 'p'));
  // A message without a payload is accepted and clears the id, so the 63 bytes from before must
  // not remain.
  EXPECT_EQ(send(nullptr), kResultOk);
  EXPECT_EQ(processor->presetId(), "");
  processor->terminate();
}

}  // namespace
