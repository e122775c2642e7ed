// Guards loadRuntimeBank: each failing step's outcome and message, the arena, presets, the zone rules.
#include "banks/runtime_bank.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "banks/bank_files.h"
#include "banks/wav_decoder.h"
#include "tests/banks/support/sound_pack.h"
#include "tests/banks/support/wav_writer.h"
#include "tests/platform/support/zip_builder.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

using fixtures::assetEntry;
using fixtures::writeFile;
using test::TempDir;

// Spelled as UTF-8 bytes so the expected text does not depend on the source file's encoding. The
// digest mismatch messages put it after the first 16 characters of the file's digest.
const std::string kEllipsis = "\xE2\x80\xA6";
// The frame counts and the two different rates carry many expectations below: 100 + 10 gives the
// 110 frame arena, and 44100 against 48000 shows whose rate a zone or bank took. Change them
// together with those numbers.
const std::vector<uint8_t> kTone = fixtures::wavRamp(100, 44100);  // asset "tone": 100 frames
const std::vector<uint8_t> kClick = fixtures::wavRamp(10, 48000);  // asset "click": 10 frames
// Plain text without a RIFF header, so it can pass the file checks and fail when decoded. Tests
// use it to tell an asset that was merely verified from one that was really decoded.
const std::vector<uint8_t> kBroken = fixtures::bytesOf("definitely not a wave file, but long enough to pass");

// Takes the same bytes that writeBank stores as tone.wav, so the manifest entry and the file
// change together.
std::string toneEntry() {
  return assetEntry("tone", "tone.wav", kTone);
}
std::string clickEntry() {
  return assetEntry("click", "click.wav", kClick);
}

// The members are pasted after a comma, so they must be non-empty and carry no trailing comma of
// their own. The id "demo" reappears in the messages about unknown instruments.
std::string manifest(const std::string& members) {
  return R"({"format":"quarn-sound-pack/v1","id":"demo",)" + members + "}";
}

// Initialised at program start by calling toneEntry and clickEntry, which read kTone and kClick.
// Those must stay defined above this line, because globals of one source file are initialised in
// the order of their definition.
const std::string kAssets = R"("assetTable":[)" + toneEntry() + "," + clickEntry() + "]";
const std::string kKeys = R"("instruments":[{"id":"keys","name":"Keys","document":"keys.json"}])";

// Zones are given as comma-separated JSON values. An empty string yields an empty array, which is
// how the empty zone list case is made.
std::string instrument(const std::string& zones) {
  return R"({"format":"quarn-sampler-instrument/v1","zones":[)" + zones + "]}";
}

// A bank folder with the three assets tone.wav, click.wav and broken.wav, the
// given manifest (none when empty) and instrument document keys.json.
void writeBank(const std::string& folder, const std::string& bankJson, const std::string& keysJson) {
  writeFile(folder + "/tone.wav", kTone);
  writeFile(folder + "/click.wav", kClick);
  writeFile(folder + "/broken.wav", kBroken);
  // Skipping the write leaves the file absent rather than empty, which is what leads to the
  // "cannot read" message instead of the "not a JSON object" one.
  if (!bankJson.empty()) {
    writeFile(folder + "/bank.json", bankJson);
  }
  if (!keysJson.empty()) {
    writeFile(folder + "/keys.json", keysJson);
  }
}

// A failed load must hand back nothing it had staged before the failing step. The rate is expected
// to read 48000, so a 44100 left over from a tone zone would show up here.
void expectEmptyBank(const StagedBank& bank) {
  EXPECT_TRUE(bank.id.empty());
  EXPECT_TRUE(bank.sha256.empty());
  EXPECT_TRUE(bank.instrument.empty());
  EXPECT_TRUE(bank.positionings.empty());
  EXPECT_TRUE(bank.presets.empty());
  EXPECT_TRUE(bank.samples.empty());
  EXPECT_TRUE(bank.zones.empty());
  EXPECT_EQ(bank.sampleRate, 48000);
}

// Gives the digest in the spelling the loader itself uses, since both go through sha256Hex. The
// upper-case digest case relies on that spelling being compared exactly.
std::string digest(const std::vector<uint8_t>& bytes) {
  return sha256Hex(bytes.data(), bytes.size());
}

// Each row writes its own bank, loads it and compares the outcome and the complete message. Rows
// with kOk and an empty message mark the accepted side of a limit, next to rows that just miss it.
// Rows holding two defects fix the order of the checks: a missing file in the first asset entry is
// reported before the malformed second entry, and a wrong format before the absent assetTable.
TEST(RuntimeBank, EveryFailureEndsTheLoadWithItsOutcomeAndMessage) {
  struct Case {
    const char* name;
    // Text of bank.json. An empty string means no file at all, whereas "[]" and "{" are files that
    // exist but do not hold an object.
    std::string bankJson;
    std::string keysJson;
    // Instrument or kit id to load. Empty leaves the choice to the loader, which takes an entry
    // that has a usable document.
    std::string requested;
    // Arena limit in frames, where 0 means no limit. Tone needs 100 frames and click 10 more. With
    // 99 the load stops at the first asset and reports 100, not 110, because the need is summed
    // asset by asset. With 109 it stops at the second and reports 110, and with 110 the arena fits
    // exactly.
    uint64_t capacity;
    RuntimeBankOutcome outcome;
    std::string message;  // "{folder}" stands for the bank folder
  };
  using O = RuntimeBankOutcome;
  // Has an id so that a second zone's error can be told apart: the undeclared asset row must name
  // "z2", not "z".
  const std::string toneZone = R"({"id":"z","assetId":"tone"})";
  // A valid instrument document, so that in rows using it the failure comes from the manifest, the
  // files or the request.
  const std::string good = instrument(toneZone);
  // The correct digest of tone.wav with its letters in upper case. The load must still fail, which
  // shows that the comparison is case-sensitive.
  const std::string upperDigest = [] {
    std::string text = digest(kTone);
    for (char& c : text) {
      // std::toupper is defined for values of unsigned char and EOF, so a plain char, which may be
      // signed, is converted first.
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
  }();
  // Declared sizes are cut to whole bytes before the comparison: the real size plus .75 still
  // matches, while 1e30 saturates to 2^64 - 1 and is reported as 18446744073709551615. Digest
  // messages quote the digest of the file on disk, not the one in the manifest, so the "00" row
  // still expects the start of click's real digest.
  const std::vector<Case> cases = {
      {"no bank.json", "", good, "", 0, O::kBankMissing, "cannot read {folder}/bank.json"},
      {"bank.json is an array", "[]", good, "", 0, O::kBankMalformed, "bank.json is not a JSON object"},
      {"bank.json is not JSON", "{", good, "", 0, O::kBankMalformed, "bank.json is not a JSON object"},
      {"another format version", R"({"format":"quarn-sound-pack/v2","id":"demo"})", good, "", 0,
       O::kBankMalformed, "bank.json format is \"quarn-sound-pack/v2\", expected quarn-sound-pack/v1"},
      {"a format that is not a string", R"({"format":1,"id":"demo"})", good, "", 0, O::kBankMalformed,
       "bank.json format is \"\", expected quarn-sound-pack/v1"},
      {"no id", R"({"format":"quarn-sound-pack/v1",)" + kAssets + "}", good, "", 0, O::kBankMalformed,
       "bank.json declares no id"},
      {"an empty id", R"({"format":"quarn-sound-pack/v1","id":"",)" + kAssets + "}", good, "", 0,
       O::kBankMalformed, "bank.json declares no id"},
      {"no asset table", manifest(kKeys), good, "", 0, O::kBankMalformed, "bank.json declares no assetTable"},
      {"an empty asset table", manifest(R"("assetTable":[],)" + kKeys), good, "", 0, O::kBankMalformed,
       "bank.json declares no assetTable"},
      {"an asset table that is an object", manifest(R"("assetTable":{"a":1},)" + kKeys), good, "", 0,
       O::kBankMalformed, "bank.json declares no assetTable"},
      {"an entry without a path", manifest(R"("assetTable":[{"id":"tone"}],)" + kKeys), good, "", 0,
       O::kBankMalformed, "assetTable entry missing id or path"},
      {"an entry with a numeric id", manifest(R"("assetTable":[{"id":3,"path":"tone.wav"}],)" + kKeys), good,
       "", 0, O::kBankMalformed, "assetTable entry missing id or path"},
      {"a path with a .. segment",
       manifest(R"("assetTable":[{"id":"tone","path":"s/../../tone.wav"}],)" + kKeys), good, "", 0,
       O::kBankMalformed, "asset \"tone\" path escapes the bank directory"},
      {"an absolute path", manifest(R"("assetTable":[{"id":"tone","path":"/tone.wav"}],)" + kKeys), good, "",
       0, O::kBankMalformed, "asset \"tone\" path escapes the bank directory"},
      {"a backslash path", manifest(R"("assetTable":[{"id":"tone","path":"s\\tone.wav"}],)" + kKeys), good,
       "", 0, O::kBankMalformed, "asset \"tone\" path escapes the bank directory"},
      {"another codec", manifest(R"("assetTable":[{"id":"tone","path":"tone.wav","codec":"flac"}],)" + kKeys),
       good, "", 0, O::kBankUnsupportedCodec,
       "asset \"tone\" codec \"flac\" is not decoded by the native runtime loader (wav only)"},
      {"an empty codec", manifest(R"("assetTable":[{"id":"tone","path":"tone.wav","codec":""}],)" + kKeys),
       good, "", 0, O::kBankUnsupportedCodec,
       "asset \"tone\" codec \"\" is not decoded by the native runtime loader (wav only)"},
      {"a missing asset file comes before a later entry's error",
       manifest(R"("assetTable":[{"id":"gone","path":"gone.wav"},{"id":"x"}],)" + kKeys), good, "", 0,
       O::kBankMissing, "asset \"gone\" file missing: gone.wav"},
      {"an asset path naming a folder", manifest(R"("assetTable":[{"id":"here","path":"."}],)" + kKeys), good,
       "", 0, O::kBankMissing, "asset \"here\" file missing: ."},
      {"a wrong size", manifest(R"("assetTable":[{"id":"tone","path":"tone.wav","bytes":5}],)" + kKeys), good,
       "", 0, O::kBankHashMismatch,
       "asset \"tone\" is " + std::to_string(kTone.size()) + " bytes, manifest declares 5"},
      {"a fractional size is truncated",
       manifest(R"("assetTable":[{"id":"tone","path":"tone.wav","bytes":)" + std::to_string(kTone.size()) +
                ".75}]," + kKeys),
       good, "", 0, O::kOk, ""},
      {"a size beyond 64 bits",
       manifest(R"("assetTable":[{"id":"tone","path":"tone.wav","bytes":1e30}],)" + kKeys), good, "", 0,
       O::kBankHashMismatch,
       "asset \"tone\" is " + std::to_string(kTone.size()) +
           " bytes, manifest declares 18446744073709551615"},
      {"an upper-case digest",
       manifest(R"("assetTable":[{"id":"tone","path":"tone.wav","sha256":")" + upperDigest + R"("}],)" +
                kKeys),
       good, "", 0, O::kBankHashMismatch,
       "asset \"tone\" sha256 " + digest(kTone).substr(0, 16) + kEllipsis + " does not match the manifest"},
      {"an unused asset is verified too",
       manifest(R"("assetTable":[)" + toneEntry() + R"(,{"id":"click","path":"click.wav","sha256":"00"}],)" +
                kKeys),
       good, "", 0, O::kBankHashMismatch,
       "asset \"click\" sha256 " + digest(kClick).substr(0, 16) + kEllipsis + " does not match the manifest"},
      {"an unknown requested instrument", manifest(kAssets + "," + kKeys + R"(,"kits":[{"id":"pads"}])"),
       good, "nope", 0, O::kBankInstrumentUnknown,
       "bank demo has no instrument or kit \"nope\" (known: keys, pads)"},
      {"a requested instrument in a bank that lists none", manifest(kAssets), good, "keys", 0,
       O::kBankInstrumentUnknown, "bank demo has no instrument or kit \"keys\" (the bank lists none)"},
      {"a requested instrument without a document",
       manifest(kAssets + R"(,"instruments":[{"id":"keys"},{"id":"pads","document":"keys.json"}])"), good,
       "keys", 0, O::kBankInstrumentUnknown,
       "bank demo has no instrument or kit \"keys\" (known: keys, pads)"},
      {"no instrument has a document",
       manifest(kAssets + R"(,"instruments":[{"id":"keys"}],"kits":[{"id":""}])"), good, "", 0,
       O::kBankMalformed, "bank.json names no readable instrument/kit document"},
      {"an instrument document outside the bank",
       manifest(kAssets + R"(,"instruments":[{"id":"keys","document":"../keys.json"}])"), good, "", 0,
       O::kBankMalformed, "bank.json names no readable instrument/kit document"},
      {"a missing instrument document",
       manifest(kAssets + R"(,"instruments":[{"id":"keys","document":"./gone.json"}])"), good, "", 0,
       O::kBankMissing, "instrument document missing: ./gone.json"},
      {"an instrument document that is an array", manifest(kAssets + "," + kKeys), "[1]", "", 0,
       O::kBankMalformed, "instrument document is not a JSON object"},
      {"another instrument format", manifest(kAssets + "," + kKeys),
       R"({"format":"quarn-sampler-instrument/v2","zones":[{"assetId":"tone"}]})", "", 0, O::kBankMalformed,
       "instrument document format is \"quarn-sampler-instrument/v2\", expected quarn-sampler-instrument/v1"},
      {"no zones", manifest(kAssets + "," + kKeys), R"({"format":"quarn-sampler-instrument/v1"})", "", 0,
       O::kBankMalformed, "instrument document declares no zones"},
      {"an empty zone list", manifest(kAssets + "," + kKeys), instrument(""), "", 0, O::kBankMalformed,
       "instrument document declares no zones"},
      {"zones that is an object", manifest(kAssets + "," + kKeys),
       R"({"format":"quarn-sampler-instrument/v1","zones":{"a":{}}})", "", 0, O::kBankMalformed,
       "instrument document declares no zones"},
      {"a zone naming an undeclared asset", manifest(kAssets + "," + kKeys),
       instrument(toneZone + R"(,{"id":"z2","assetId":"nope"})"), "", 0, O::kBankMalformed,
       "zone \"z2\" names asset \"nope\" which the assetTable does not declare"},
      {"a zone naming no asset", manifest(kAssets + "," + kKeys), instrument(R"({"assetId":""})"), "", 0,
       O::kBankMalformed, "zone \"\" names asset \"\" which the assetTable does not declare"},
      {"an undecodable asset", manifest(R"("assetTable":[{"id":"broken","path":"broken.wav"}],)" + kKeys),
       instrument(R"({"assetId":"broken"})"), "", 0, O::kBankUnsupportedCodec,
       "asset \"broken\": not a RIFF/WAVE file"},
      {"zones that are not objects", manifest(kAssets + "," + kKeys), instrument(R"(1,"tone",null)"), "", 0,
       O::kBankMalformed, "bank staged no zones or no samples"},
      {"the first asset already exceeds the capacity", manifest(kAssets + "," + kKeys),
       instrument(toneZone + R"(,{"assetId":"click"})"), "", 99, O::kBankTooLarge,
       "bank needs 100 arena frames, the kernel published 99"},
      {"the second asset exceeds the capacity", manifest(kAssets + "," + kKeys),
       instrument(toneZone + R"(,{"assetId":"click"})"), "", 109, O::kBankTooLarge,
       "bank needs 110 arena frames, the kernel published 109"},
      {"an arena exactly at the capacity", manifest(kAssets + "," + kKeys),
       instrument(toneZone + R"(,{"assetId":"click"})"), "", 110, O::kOk, ""},
  };
  // The checks in this loop are EXPECT macros, so a failing row does not keep the later rows from
  // running.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, because a bank.json left by an earlier row would defeat the row
    // that needs it missing.
    TempDir dir;
    writeBank(dir.path(), c.bankJson, c.keysJson);
    const RuntimeBankLoad load = loadRuntimeBank(dir.path(), c.capacity, c.requested);
    std::string message = c.message;
    // The folder name is known only at run time, so the placeholder is filled in here. The 8 is
    // the length of "{folder}" and must change with it. One occurrence is replaced, which is
    // enough for the message that uses it.
    if (const size_t at = message.find("{folder}"); at != std::string::npos) {
      message.replace(at, 8, dir.path().string());
    }
    EXPECT_EQ(load.outcome, c.outcome) << runtimeBankOutcomeName(load.outcome) << ": " << load.error;
    EXPECT_EQ(load.error, message);
    // Successful rows hold a filled bank, so the emptiness check applies to failures alone.
    if (c.outcome != O::kOk) {
      expectEmptyBank(load.bank);
    }
  }
}

// Loads the shared demo pack once and follows its values into the staged bank. The expected names,
// rates and frame numbers mirror what fixtures::demoPack returns, so a change to that pack has to
// be carried over here.
TEST(RuntimeBank, StagesTheWholeBank) {
  TempDir dir;
  const std::vector<fixtures::PackFile> pack = fixtures::demoPack();
  fixtures::writePack(dir.path(), pack);
  const RuntimeBankLoad load = loadRuntimeBank(dir.path(), 0, "");
  // ASSERT rather than EXPECT, since a failed load returns an empty bank and the indexing further
  // down would run past its vectors.
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
  EXPECT_TRUE(load.error.empty());
  const StagedBank& bank = load.bank;
  EXPECT_EQ(bank.id, "demo");
  EXPECT_EQ(bank.version, "1.2");
  EXPECT_EQ(bank.name, "Demo");
  EXPECT_EQ(bank.instrument, "keys");
  EXPECT_EQ(bank.instrumentName, "Keys");
  EXPECT_EQ(bank.list, "instruments");
  // Compared with the digest of the pack's first file, so the order of files in demoPack matters
  // to this line.
  EXPECT_EQ(bank.sha256, digest(pack[0].bytes));
  ASSERT_EQ(bank.positionings.size(), 2u);
  EXPECT_EQ(bank.positionings[0].id, "keys");
  EXPECT_EQ(bank.positionings[0].name, "Keys");
  EXPECT_EQ(bank.positionings[0].list, "instruments");
  EXPECT_EQ(bank.positionings[1].id, "drums");
  EXPECT_EQ(bank.positionings[1].list, "kits");
  ASSERT_EQ(bank.presets.size(), 1u);
  EXPECT_EQ(bank.presets[0].id, "bright");
  EXPECT_EQ(bank.presets[0].instrument, "keys");
  // Compared as a whole list, so the order counts as well as the values. Parameters come out
  // sorted by name, which the preset test below shows with a document written in the opposite
  // order.
  EXPECT_EQ(bank.presets[0].params,
            (std::vector<std::pair<std::string, double>>{{"tavisk.seed", 7}, {"tavisk.timing", 0.25}}));
  // Differs from the 48000 that a failed load reports, so the value must have come from the staged
  // audio.
  EXPECT_EQ(bank.sampleRate, 44100);
  EXPECT_EQ(bank.samples.size(), 8u) << "two zones over one asset share one copy";
  ASSERT_EQ(bank.zones.size(), 2u);
  EXPECT_EQ(bank.zones[0].id, "low");
  EXPECT_EQ(bank.zones[0].highKey, 59u);
  // The start is a position in the arena and already includes the trimmed frames, while
  // assetOffset keeps pointing at the asset's first frame. Here 2 + 6 = 8, so the zone ends
  // exactly at the end of the 8 samples.
  EXPECT_EQ(bank.zones[1].start, 2u);
  EXPECT_EQ(bank.zones[1].frames, 6u);
  EXPECT_EQ(bank.zones[1].assetOffset, 0u);
}

// The arena is laid out by the zones, not by the asset table. The zones name click, tone and click
// again, the reverse of the table's order, so a loader that followed the table or copied an asset
// per zone would produce a different arena.
TEST(RuntimeBank, ArenaHoldsUsedAssetsOnceInOrderOfFirstUse) {
  TempDir dir;
  // The third entry describes broken.wav correctly but no zone names it. If the loader decoded it,
  // the load would fail as it does in the undecodable asset row above.
  const std::string assets = R"("assetTable":[)" + toneEntry() + "," + clickEntry() + "," +
                             assetEntry("spare", "broken.wav", kBroken) + "]";
  writeBank(dir.path(), manifest(assets + "," + kKeys),
            instrument(R"({"assetId":"click"},{"assetId":"tone"},{"assetId":"click","id":"again"})"));
  const RuntimeBankLoad load = loadRuntimeBank(dir.path(), 0, "");
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;

  WavAudio click;
  WavAudio tone;
  std::string message;
  // The expected arena is built with the same decoder the bank library offers, so this test judges
  // the placement of the samples and not the decoding itself.
  ASSERT_TRUE(decodeWav(kClick, click, message));
  ASSERT_TRUE(decodeWav(kTone, tone, message));
  std::vector<float> expected = click.samples;
  expected.insert(expected.end(), tone.samples.begin(), tone.samples.end());
  EXPECT_EQ(load.bank.samples, expected) << "the unused, undecodable asset is verified but never decoded";

  ASSERT_EQ(load.bank.zones.size(), 3u);
  // Click fills frames 0 to 9, so tone begins at 10, and the third zone returns to the click
  // already stored at 0.
  const uint32_t offsets[] = {0, 10, 0};
  const uint32_t frames[] = {10, 100, 10};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(load.bank.zones[i].assetOffset, offsets[i]);
    // No zone here sets a startFrame, so playback begins at the asset's first frame and both
    // positions agree.
    EXPECT_EQ(load.bank.zones[i].start, offsets[i]);
    EXPECT_EQ(load.bank.zones[i].assetFrames, frames[i]);
  }
  // A zone keeps the rate of its own asset even when the bank's rate differs, so mixed rates in
  // one bank are accepted.
  EXPECT_EQ(load.bank.zones[1].sampleRate, 44100);
  EXPECT_EQ(load.bank.sampleRate, 48000) << "the bank takes the first zone's rate";
}

// Covers table entries that the loader passes over or checks less strictly, in contrast to the
// failures above. A non-object entry is skipped, a size that is negative or text is not compared,
// an empty digest is not compared, and "." segments and doubled slashes are allowed in a path.
TEST(RuntimeBank, AssetChecksThatAreLeftOutOrRelaxed) {
  TempDir dir;
  // The first tone entry points at broken.wav and gives neither size nor digest, so it passes
  // verification. Were it the one used, decoding would fail. Success therefore depends on the
  // second tone entry taking its place.
  const std::string assets =
      R"("assetTable":[7,{"id":"tone","path":"broken.wav"},{"id":"tone","path":"./sub//tone.wav","bytes":-1},)"
      R"({"id":"click","path":"click.wav","bytes":"1","sha256":""}])";
  writeBank(dir.path(), manifest(assets + "," + kKeys),
            instrument(R"({"assetId":"tone"},{"assetId":"click"})"));
  // writeBank puts tone.wav in the top folder, but the entry that wins looks for it under sub.
  writeFile(dir / "sub/tone.wav", kTone);
  const RuntimeBankLoad load = loadRuntimeBank(dir.path(), 0, "");
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
  // Tone's 100 frames plus click's 10.
  EXPECT_EQ(load.bank.samples.size(), 110u) << "the later entry of an id replaces the earlier";
}

// Without a request the search goes through instruments first and then kits, passing over entries
// whose document is absent or empty. A request can pick a kit even though an instrument with a
// document comes earlier.
TEST(RuntimeBank, ChoosesTheFirstInstrumentOrKitWithADocument) {
  struct Case {
    const char* name;
    // Manifest members for the instrument and kit lists, pasted after the asset table and
    // therefore written without a leading comma.
    std::string lists;
    std::string requested;
    std::string instrument;
    std::string list;
  };
  const std::vector<Case> cases = {
      {"the first instrument has no document",
       R"("instruments":[{"id":"bare"},{"id":"","document":""}],"kits":[{"id":"pads","name":"Pads","document":"keys.json"}])",
       "", "pads", "kits"},
      {"a requested kit",
       R"("instruments":[{"id":"keys","document":"keys.json"}],"kits":[{"id":"pads","document":"keys.json"}])",
       "pads", "pads", "kits"},
      {"an entry with an empty id is staged but not listed", R"("instruments":[{"document":"keys.json"}])",
       "", "", "instruments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // All usable entries share keys.json, so the zones cannot reveal which entry was picked. The
    // id and list name checked below do.
    writeBank(dir.path(), manifest(kAssets + "," + c.lists), instrument(R"({"assetId":"tone"})"));
    const RuntimeBankLoad load = loadRuntimeBank(dir.path(), 0, c.requested);
    // ASSERT leaves the whole test function, so after a failed load the remaining rows are not
    // run.
    ASSERT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
    EXPECT_EQ(load.bank.instrument, c.instrument);
    EXPECT_EQ(load.bank.list, c.list);
  }
}

// A preset that cannot be used is dropped without failing the load, unlike a faulty asset or
// instrument document. Of the ten entries the first two survive. The others lack an id or
// document, point outside the bank or at a missing file, hold unusable parameters, or are not
// objects.
TEST(RuntimeBank, KeepsOnlyPresetsThatYieldParameters) {
  TempDir dir;
  const std::string presets = R"("presets":[)"
                              R"({"id":"full","name":"Full","instrument":"keys","document":"p/full.json"},)"
                              R"({"id":"unnamed","document":"p/full.json"},)"
                              R"({"id":"","document":"p/full.json"},)"
                              R"({"id":"nodoc"},)"
                              R"({"id":"escape","document":"../full.json"},)"
                              R"({"id":"gone","document":"p/gone.json"},)"
                              R"({"id":"broken","document":"p/broken.json"},)"
                              R"({"id":"flat","document":"p/flat.json"},)"
                              R"({"id":"words","document":"p/words.json"},)"
                              R"("not an object"])";
  // The bank sits one level below the temporary folder so that "../full.json" leads to a file that
  // really exists. The "escape" preset is then dropped for its path and not because the file is
  // missing.
  const std::string bank = dir / "bank";
  writeBank(bank, manifest(kAssets + "," + kKeys + "," + presets), instrument(R"({"assetId":"tone"})"));
  // The parser accepts the bare words nan and inf, which standard JSON lacks. Otherwise the whole
  // document would be lost. Text, null and non-finite values are left out, so a and z remain.
  writeFile(bank + "/p/full.json",
            std::string(R"({"params":{"z":1,"a":-2.5,"s":"x","n":nan,"i":inf,"m":null}})"));
  writeFile(dir / "full.json", std::string(R"({"params":{"a":1}})"));  // readable, but outside the bank
  // The trailing comma makes the document unparsable, although the params object inside it would
  // be usable.
  writeFile(bank + "/p/broken.json", std::string(R"({"params":{"a":1},})"));
  writeFile(bank + "/p/flat.json", std::string(R"({"params":[1,2]})"));
  // The document is well formed, but its one value is text, so no parameter is left and the preset
  // goes too.
  writeFile(bank + "/p/words.json", std::string(R"({"params":{"a":"1"}})"));
  const RuntimeBankLoad load = loadRuntimeBank(bank, 0, "");
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
  ASSERT_EQ(load.bank.presets.size(), 2u);
  // Sorted by name, although the document lists z before a.
  const std::vector<std::pair<std::string, double>> params = {{"a", -2.5}, {"z", 1}};
  EXPECT_EQ(load.bank.presets[0].id, "full");
  EXPECT_EQ(load.bank.presets[0].name, "Full");
  EXPECT_EQ(load.bank.presets[0].instrument, "keys");
  EXPECT_EQ(load.bank.presets[0].params, params);
  EXPECT_EQ(load.bank.presets[1].id, "unnamed");
  EXPECT_EQ(load.bank.presets[1].name, "unnamed") << "the name defaults to the id";
  EXPECT_EQ(load.bank.presets[1].params, params);
}

// All rows become zones of a single instrument, loaded once, and zone i is then checked against
// row i. A row states only the fields it expects to differ from a default zone over tone. The rest
// are compared too, so an unintended side effect on another field also fails.
TEST(RuntimeBank, BuildsZonesByTheRangeKeyGroupAndLoopRules) {
  struct Case {
    const char* name;
    std::string zone;  // members besides "assetId":"tone" (100 frames at arena frame 0)
    // Receives a zone already filled with the defaults and the values common to tone, and changes
    // what this row should affect. An empty body means that the members are ignored or repeat the
    // defaults.
    std::function<void(StagedZone&)> expect;
  };
  // Upper limit for the group numbers: 1e20 does not fit 32 unsigned bits and becomes 4294967295
  // instead of wrapping.
  const uint32_t u32max = std::numeric_limits<uint32_t>::max();
  // Upper limit for the authored loop points, which are signed: 1e12 becomes 2147483647.
  const int32_t i32max = std::numeric_limits<int32_t>::max();
  const std::vector<Case> cases = {
      {"defaults", "", [](StagedZone&) {}},
      {"keys round half up and clamp", R"("lowKey":127.6,"rootKey":59.5,"highKey":-3)",
       [](StagedZone& z) {
         // Rounding comes before clamping: 127.6 becomes 128 and is then held at 127, while -3 is
         // raised to 0. The low key ends above the high key and is neither swapped nor rejected.
         z.lowKey = 127;
         z.rootKey = 60;
         z.highKey = 0;
       }},
      {"more keys", R"("rootKey":60.4,"lowVelocity":0.5,"highVelocity":200,"lowKey":nan)",
       [](StagedZone& z) {
         z.rootKey = 60;
         // Half rounds up here as well, so 0.5 gives 1, while 60.4 above goes down to 60 and 200
         // is held at 127.
         z.lowVelocity = 1;
         z.highVelocity = 127;
         z.lowKey = 0;
       }},
      {"non-numbers take the defaults",
       R"("rootKey":"61","highKey":null,"gain":"2","keyTracking":"no","reverse":1)", [](StagedZone&) {}},
      {"groups truncate toward zero", R"("roundRobinGroup":2.9,"chokeGroup":-1)",
       [](StagedZone& z) { z.roundRobinGroup = 2; }},
      {"groups saturate", R"("roundRobinGroup":1e20,"chokeGroup":nan)",
       [=](StagedZone& z) { z.roundRobinGroup = u32max; }},
      {"booleans", R"("keyTracking":false,"reverse":true)",
       [](StagedZone& z) {
         z.keyTracking = 0;
         z.reverse = 1;
       }},
      {"release trigger", R"("trigger":"release","id":"r")",
       [](StagedZone& z) {
         // Triggers are stored as numbers, 1 for release and 2 for legato. The match is
         // case-sensitive, so "Legato" leaves the default.
         z.trigger = 1;
         z.id = "r";
       }},
      {"legato trigger", R"("trigger":"legato")", [](StagedZone& z) { z.trigger = 2; }},
      {"other triggers", R"("trigger":"Legato")", [](StagedZone&) {}},
      {"values passed unchanged",
       R"("gain":2.5,"pan":-1,"fineTuneCents":12.5,"attackSeconds":0,"releaseSeconds":3,"filterCutoffHz":1000,"filterResonance":0.7)",
       [](StagedZone& z) {
         z.gain = 2.5;
         z.pan = -1;
         z.fineTuneCents = 12.5;
         z.attackSeconds = 0;
         z.releaseSeconds = 3;
         z.filterCutoffHz = 1000;
         z.filterResonance = 0.7;
       }},
      {"start frame", R"("startFrame":10.9)",
       [](StagedZone& z) {
         // Frame positions are truncated, not rounded like keys: 10.9 gives 10, which leaves 100 -
         // 10 = 90 frames.
         z.start = 10;
         z.frames = 90;
       }},
      {"start and end frame", R"("startFrame":10,"endFrame":50)",
       [](StagedZone& z) {
         z.start = 10;
         // The end frame is exclusive, so 50 - 10 = 40 frames are played.
         z.frames = 40;
       }},
      {"last frame", R"("startFrame":99)",
       [](StagedZone& z) {
         // Frame 99 is the last valid start and leaves one frame. A start of 100 would leave none
         // and is ignored.
         z.start = 99;
         z.frames = 1;
       }},
      {"start at the asset's end is ignored", R"("startFrame":100)", [](StagedZone&) {}},
      {"start beyond the asset plays it whole", R"("startFrame":1e300)", [](StagedZone&) {}},
      {"an ignored start counts as 0 for the end", R"("startFrame":150,"endFrame":50)",
       [](StagedZone& z) { z.frames = 50; }},
      {"end at the start is ignored", R"("startFrame":10,"endFrame":10)",
       [](StagedZone& z) {
         z.start = 10;
         // An end at or before the start would leave nothing to play, so it is ignored and the
         // zone runs to the asset's end, 100 - 10 = 90 frames. The start keeps its effect.
         z.frames = 90;
       }},
      {"end before the start is ignored", R"("startFrame":10,"endFrame":5)",
       [](StagedZone& z) {
         z.start = 10;
         z.frames = 90;
       }},
      {"end beyond the asset", R"("endFrame":500)", [](StagedZone&) {}},
      {"negative, text and null starts", R"("startFrame":-5,"endFrame":"x")", [](StagedZone&) {}},
      {"null positions are absent", R"("startFrame":null,"endFrame":null)", [](StagedZone&) {}},
      {"a forward loop",
       R"("startFrame":10,"loopMode":"forward","loopStartFrame":20,"loopEndFrame":60,"loopCrossfadeFrames":5)",
       [](StagedZone& z) {
         z.start = 10;
         z.frames = 90;
         z.loop = 1;
         // Playback loop points count from the zone's start: 20 - 10 = 10 and 60 - 10 = 50. The
         // authored values keep the document's numbers, which count from the start of the asset.
         z.loopStart = 10;
         z.loopEnd = 50;
         z.loopCrossfade = 5;
         z.authoredLoopStart = 20;
         z.authoredLoopEnd = 60;
         z.authoredCrossfade = 5;
       }},
      {"a loop up to the zone's last frame",
       R"("loopMode":"forward","loopStartFrame":"x","loopEndFrame":100)",
       [](StagedZone& z) {
         z.loop = 1;
         z.loopStart = 0;
         // The loop end is exclusive and may equal the zone's length of 100. The text given as
         // loop start counts as 0.
         z.loopEnd = 100;
         z.authoredLoopStart = 0;
         z.authoredLoopEnd = 100;
         z.authoredCrossfade = 0;
       }},
      {"a loop ending past the zone is dropped",
       R"("startFrame":10,"endFrame":50,"loopMode":"forward","loopStartFrame":20,"loopEndFrame":60,"loopCrossfadeFrames":5)",
       [](StagedZone& z) {
         z.start = 10;
         z.frames = 40;
         // The loop would end at 60 - 10 = 50 in a zone of 40 frames, so it is dropped rather than
         // shortened. Its authored points are still recorded, but the authored crossfade of 5 is
         // not.
         z.authoredLoopStart = 20;
         z.authoredLoopEnd = 60;
       }},
      {"a loop starting before the zone is dropped",
       R"("startFrame":10,"loopMode":"forward","loopStartFrame":5,"loopEndFrame":50)",
       [](StagedZone& z) {
         z.start = 10;
         z.frames = 90;
         // Frame 5 lies before the zone's start at 10, so the relative position would be negative.
         // The loop is dropped and its authored points remain.
         z.authoredLoopStart = 5;
         z.authoredLoopEnd = 50;
       }},
      {"an empty loop is dropped", R"("loopMode":"forward","loopStartFrame":30,"loopEndFrame":30)",
       [](StagedZone& z) {
         z.authoredLoopStart = 30;
         z.authoredLoopEnd = 30;
       }},
      {"a crossfade longer than the loop",
       R"("loopMode":"forward","loopStartFrame":20,"loopEndFrame":30,"loopCrossfadeFrames":15)",
       [](StagedZone& z) {
         z.loop = 1;
         z.loopStart = 20;
         z.loopEnd = 30;
         // A crossfade of 15 does not fit the loop's 10 frames. It is switched off instead of
         // being cut to 10, the loop itself stays, and the authored 15 is kept. The next row shows
         // that exactly 10 is still accepted.
         z.loopCrossfade = 0;
         z.authoredLoopStart = 20;
         z.authoredLoopEnd = 30;
         z.authoredCrossfade = 15;
       }},
      {"a crossfade as long as the loop",
       R"("loopMode":"forward","loopStartFrame":20,"loopEndFrame":30,"loopCrossfadeFrames":10)",
       [](StagedZone& z) {
         z.loop = 1;
         z.loopStart = 20;
         z.loopEnd = 30;
         z.loopCrossfade = 10;
         z.authoredLoopStart = 20;
         z.authoredLoopEnd = 30;
         z.authoredCrossfade = 10;
       }},
      {"a negative crossfade",
       R"("loopMode":"forward","loopStartFrame":20,"loopEndFrame":30,"loopCrossfadeFrames":-4)",
       [](StagedZone& z) {
         z.loop = 1;
         z.loopStart = 20;
         z.loopEnd = 30;
         z.authoredLoopStart = 20;
         z.authoredLoopEnd = 30;
         // The authored crossfade is raised to 0 too, so the document's -4 survives nowhere.
         z.authoredCrossfade = 0;
       }},
      {"huge loop points saturate what is authored",
       R"("loopMode":"forward","loopStartFrame":1e12,"loopEndFrame":2e12)",
       [=](StagedZone& z) {
         // The points also lie far beyond the 100 frames, so no loop is played and just the
         // saturated authored values differ from the defaults.
         z.authoredLoopStart = i32max;
         z.authoredLoopEnd = i32max;
       }},
      {"other loop modes", R"("loopMode":"pingpong","loopStartFrame":20,"loopEndFrame":30)",
       [](StagedZone&) {}},
      {"a forward loop without an end", R"("loopMode":"forward","loopStartFrame":20,"loopEndFrame":null)",
       [](StagedZone&) {}},
  };
  std::string zones;
  for (const Case& c : cases) {
    // The second comma depends on the row having members. Without that test the "defaults" row
    // would produce an object with a trailing comma, which makes the whole document unreadable.
    zones += std::string(zones.empty() ? "" : ",") + R"({"assetId":"tone")" + (c.zone.empty() ? "" : ",") +
             c.zone + "}";
  }
  TempDir dir;
  writeBank(dir.path(), manifest(kAssets + "," + kKeys), instrument(zones));
  const RuntimeBankLoad load = loadRuntimeBank(dir.path(), 0, "");
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
  // Rows and zones are paired by index below, so a dropped zone must stop the test here instead of
  // shifting the later comparisons.
  ASSERT_EQ(load.bank.zones.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Starts from the struct's own defaults, so a changed default in StagedZone moves the
    // expectation with it. The three values set next come from tone, and the arena offset remains
    // at its default because tone is the only asset used.
    StagedZone expected;
    expected.assetFrames = 100;
    expected.frames = 100;
    expected.sampleRate = 44100;
    cases[i].expect(expected);
    const StagedZone& z = load.bank.zones[i];
    EXPECT_EQ(z.id, expected.id);
    EXPECT_EQ(z.assetOffset, expected.assetOffset);
    EXPECT_EQ(z.assetFrames, expected.assetFrames);
    EXPECT_EQ(z.authoredLoopStart, expected.authoredLoopStart);
    EXPECT_EQ(z.authoredLoopEnd, expected.authoredLoopEnd);
    EXPECT_EQ(z.authoredCrossfade, expected.authoredCrossfade);
    EXPECT_EQ(z.start, expected.start);
    EXPECT_EQ(z.frames, expected.frames);
    EXPECT_EQ(z.sampleRate, expected.sampleRate);
    EXPECT_EQ(z.lowKey, expected.lowKey);
    EXPECT_EQ(z.highKey, expected.highKey);
    EXPECT_EQ(z.rootKey, expected.rootKey);
    EXPECT_EQ(z.keyTracking, expected.keyTracking);
    EXPECT_EQ(z.lowVelocity, expected.lowVelocity);
    EXPECT_EQ(z.highVelocity, expected.highVelocity);
    // Compared exactly and not within a tolerance, because these values must pass through the
    // loader unchanged.
    EXPECT_EQ(z.gain, expected.gain);
    EXPECT_EQ(z.pan, expected.pan);
    EXPECT_EQ(z.fineTuneCents, expected.fineTuneCents);
    EXPECT_EQ(z.roundRobinGroup, expected.roundRobinGroup);
    EXPECT_EQ(z.chokeGroup, expected.chokeGroup);
    EXPECT_EQ(z.trigger, expected.trigger);
    EXPECT_EQ(z.loop, expected.loop);
    EXPECT_EQ(z.loopStart, expected.loopStart);
    EXPECT_EQ(z.loopEnd, expected.loopEnd);
    EXPECT_EQ(z.loopCrossfade, expected.loopCrossfade);
    EXPECT_EQ(z.attackSeconds, expected.attackSeconds);
    EXPECT_EQ(z.releaseSeconds, expected.releaseSeconds);
    EXPECT_EQ(z.reverse, expected.reverse);
    EXPECT_EQ(z.filterCutoffHz, expected.filterCutoffHz);
    EXPECT_EQ(z.filterResonance, expected.filterResonance);
  }
}

}  // namespace
}  // namespace quarn
