/*
 * Turns a bank folder into one staged bank in memory: metadata, presets, zones and a single sample
 * arena, or an outcome code with a message. The manifest is parsed first, then the asset files are
 * read and checked, and only then is one instrument or kit document chosen and staged. Its zone
 * list is walked three times, to decode assets, to lay them out in the arena and to build zones
 * with absolute arena positions. Each pass relies on the maps filled by the one before, so their
 * order is fixed. A broken preset is left out, while other failures end the load without a bank.
 */
#include "banks/runtime_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "banks/bank_files.h"
#include "banks/bank_json.h"
#include "banks/wav_decoder.h"

namespace quarn {

namespace {

constexpr const char* kSoundPackFormat = "quarn-sound-pack/v1";
constexpr const char* kInstrumentFormat = "quarn-sampler-instrument/v1";
// The order is the search order: with no requested id, an instrument that has a document wins over
// a kit.
constexpr const char* kListNames[] = {"instruments", "kits"};
// Used only when none of the assets the zones use has a positive sample rate.
constexpr double kDefaultBankRate = 48000;
constexpr size_t kDigestPrefixLength = 16;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// An asset whose bytes matched the manifest.
struct VerifiedAsset {
  std::string path;
  std::vector<uint8_t> bytes;
};

// Where a decoded asset landed in the arena.
struct ArenaSlot {
  // Counted in arena samples, one per frame. Zones that name the same asset share one slot, so its
  // audio is stored once.
  uint64_t offset = 0;
  uint64_t frames = 0;
  double sampleRate = 0;
};

// Tells an explicit null from a real value, so that a null frame position counts as absent and not
// as frame 0.
bool presentNotNull(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr && member->kind != JsonKind::kNull;
}

// A member of another kind counts as missing: "gain": "2" gives the fallback, not 2.
double numberOr(const JsonValue& object, std::string_view key, double fallback) {
  const JsonValue* member = object.find(key);
  return member != nullptr && member->isNumber() ? member->number : fallback;
}

// Only the words true and false count; a number such as 1 gives the fallback.
bool booleanOr(const JsonValue& object, std::string_view key, bool fallback) {
  const JsonValue* member = object.find(key);
  return member != nullptr && member->kind == JsonKind::kBoolean ? member->boolean : fallback;
}

// Null covers both a missing member and one of another kind. An empty array gives a non-null
// pointer, so callers that need entries test empty() as well. The pointer reaches into the tree
// and lasts only as long as that tree.
const std::vector<JsonValue>* arrayMember(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr && member->isArray() ? &member->items : nullptr;
}

// Keys and velocities: above 127 gives 127, above 0 rounds half up, the rest
// (0, negatives, NaN) gives 0.
uint32_t keyValue(double value) {
  if (value > 127) {
    return 127;
  }
  if (value > 0) {
    // The value is at most 127 here, so the sum stays at or below 127.5 and cannot round past 127:
    // 60.4 gives 60, 60.5 gives 61.
    return static_cast<uint32_t>(value + 0.5);
  }
  return 0;
}

// Group numbers: truncated toward zero; negatives and NaN give 0, values past
// the 32-bit range saturate.
uint32_t groupValue(double value) {
  // Written as a negated test so that NaN, which fails any comparison, lands here too. Both range
  // tests must precede the cast, because converting a double outside the target's range is
  // undefined.
  if (!(value > 0)) {
    return 0;
  }
  if (value >= 4294967296.0) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

// Frame positions: truncated; negatives and NaN give 0, values past the 64-bit
// range saturate.
uint64_t frameValue(double value) {
  if (!(value > 0)) {
    return 0;
  }
  // The bound is 2^64 itself, since the largest 64-bit integer has no exact double.
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(value);
}

uint64_t frameMember(const JsonValue& object, std::string_view key) {
  return frameValue(numberOr(object, key, 0));
}

// Clamps to the signed 32-bit maximum: 3000000000 becomes 2147483647 and does not wrap to a
// negative number.
int32_t authoredValue(uint64_t frames) {
  return static_cast<int32_t>(std::min<uint64_t>(frames, std::numeric_limits<int32_t>::max()));
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Builds one zone from its JSON object and the slot of its asset. Frame positions in the document
// count from the start of the asset, while start becomes an arena position and the loop bounds
// count from the zone's own first frame. With offset 5000, 1000 asset frames, startFrame 200 and
// endFrame 700, start is 5200 and frames is 500.
StagedZone buildZone(const JsonValue& object, const ArenaSlot& slot) {
  StagedZone zone;
  zone.id = object.str("id");
  zone.assetOffset = static_cast<uint32_t>(slot.offset);
  zone.assetFrames = static_cast<uint32_t>(slot.frames);
  zone.start = zone.assetOffset;
  zone.frames = zone.assetFrames;
  zone.sampleRate = slot.sampleRate;

  // The start trim actually applied. The end and loop arithmetic below subtracts it, so it must
  // match what was added to zone.start.
  uint64_t s = 0;
  if (presentNotNull(object, "startFrame")) {
    s = frameMember(object, "startFrame");
    // A start at or past the asset's end would leave no frames, so it is ignored and the trim goes
    // back to 0.
    if (s < zone.assetFrames) {
      zone.start += static_cast<uint32_t>(s);
      zone.frames -= static_cast<uint32_t>(s);
    } else {
      s = 0;
    }
  }
  if (presentNotNull(object, "endFrame")) {
    const uint64_t e = frameMember(object, "endFrame");
    // An end at or before the start is ignored, which also keeps e - s from wrapping. An end past
    // the asset is cut to the frames that remain after the trim.
    if (e > s) {
      zone.frames = static_cast<uint32_t>(std::min<uint64_t>(e - s, zone.frames));
    }
  }

  zone.lowKey = keyValue(numberOr(object, "lowKey", 0));
  zone.highKey = keyValue(numberOr(object, "highKey", 127));
  zone.rootKey = keyValue(numberOr(object, "rootKey", 60));
  zone.keyTracking = booleanOr(object, "keyTracking", true) ? 1 : 0;
  zone.lowVelocity = keyValue(numberOr(object, "lowVelocity", 0));
  zone.highVelocity = keyValue(numberOr(object, "highVelocity", 127));
  zone.gain = numberOr(object, "gain", 1);
  zone.pan = numberOr(object, "pan", 0);
  zone.fineTuneCents = numberOr(object, "fineTuneCents", 0);
  zone.roundRobinGroup = groupValue(numberOr(object, "roundRobinGroup", 0));
  zone.chokeGroup = groupValue(numberOr(object, "chokeGroup", 0));
  zone.trigger = triggerCode(object.str("trigger", "attack"));
  zone.attackSeconds = numberOr(object, "attackSeconds", 0.001);
  zone.releaseSeconds = numberOr(object, "releaseSeconds", 0.05);
  zone.reverse = booleanOr(object, "reverse", false) ? 1 : 0;
  zone.filterCutoffHz = numberOr(object, "filterCutoffHz", 0);
  zone.filterResonance = numberOr(object, "filterResonance", 0);

  if (object.str("loopMode", "none") == "forward" && presentNotNull(object, "loopStartFrame") &&
      presentNotNull(object, "loopEndFrame")) {
    const uint64_t ls = frameMember(object, "loopStartFrame");
    const uint64_t le = frameMember(object, "loopEndFrame");
    // The authored bounds are recorded as written, before the loop is judged, so they are set even
    // when the loop is then refused.
    zone.authoredLoopStart = authoredValue(ls);
    zone.authoredLoopEnd = authoredValue(le);
    // The loop must lie wholly inside the trimmed zone. The first two tests guarantee le > s, so
    // the subtraction in the third cannot wrap. With s = 200 and 500 frames, a loop of 300 to 600
    // passes and becomes 100 to 400; one ending at 701 is refused.
    if (ls >= s && le > ls && le - s <= zone.frames) {
      const uint64_t xf = frameMember(object, "loopCrossfadeFrames");
      zone.loop = 1;
      zone.loopStart = static_cast<uint32_t>(ls - s);
      zone.loopEnd = static_cast<uint32_t>(le - s);
      zone.authoredCrossfade = authoredValue(xf);
      // A crossfade longer than the loop is dropped to 0, not shortened: a 300-frame loop keeps
      // 300 frames of crossfade but turns 301 into 0. The authored value still shows what was
      // asked for.
      zone.loopCrossfade = zone.loopEnd - zone.loopStart >= xf ? static_cast<uint32_t>(xf) : 0;
    }
  }
  return zone;
}

// A bank preset, or nothing when its document is missing, escapes the bank
// folder, cannot be read or parsed, or yields no parameter.
bool readPreset(const std::string& bankFolder, const JsonValue& entry, StagedPreset& preset) {
  // The preset is filled as the reading goes on, so after a false return it may be half set and
  // the caller must discard it.
  preset.id = entry.str("id");
  if (preset.id.empty()) {
    return false;
  }
  preset.name = entry.str("name", preset.id);
  preset.instrument = entry.str("instrument");
  const std::string document = entry.str("document");
  std::vector<uint8_t> bytes;
  JsonValue root;
  // The containment test has to come before the read, as the path comes from the manifest. The
  // chain stops at the first failure, so nothing is parsed unless the file was read.
  if (document.empty() || !pathIsContained(document) ||
      !readWholeFile(joinPath(bankFolder, document), bytes) || !parseJsonDocument(bytes, root) ||
      !root.isObject()) {
    return false;
  }
  const JsonValue* params = root.find("params");
  if (params == nullptr || !params->isObject()) {
    return false;
  }
  for (const auto& [key, value] : params->members) {
    // The JSON reader accepts "inf" and "nan" as numbers, so those are filtered out here.
    // Parameters that are not numbers are skipped one by one, and the kept ones follow the byte
    // order of their keys.
    if (value.isNumber() && std::isfinite(value.number)) {
      preset.params.emplace_back(key, value.number);
    }
  }
  return !preset.params.empty();
}

// The state of one load. Its steps return false through fail(), which lets them be chained with &&
// and stop at the first error.
class BankLoad {
 public:
  BankLoad(const std::string& bankFolder, uint64_t byteCapacity, const std::string& instrumentId)
      : folder(bankFolder), capacity(byteCapacity), requestedId(instrumentId) {}

  // Meant for one call per object, as the bank or the error is moved out. On failure the partly
  // staged bank is not handed over; the result carries only the outcome and its message.
  RuntimeBankLoad run() {
    RuntimeBankLoad result;
    if (stage()) {
      result.outcome = RuntimeBankOutcome::kOk;
      result.bank = std::move(bank);
    } else {
      result.outcome = failure;
      result.error = std::move(error);
    }
    return result;
  }

 private:
  // Records the reason and returns false, so that a step can write "return fail(...)".
  bool fail(RuntimeBankOutcome outcome, std::string message) {
    failure = outcome;
    error = std::move(message);
    return false;
  }

  bool stage() {
    const std::string manifestPath = joinPath(folder, "bank.json");
    std::vector<uint8_t> manifestBytes;
    if (!readWholeFile(manifestPath, manifestBytes)) {
      return fail(RuntimeBankOutcome::kBankMissing, "cannot read " + manifestPath);
    }
    if (!parseJsonDocument(manifestBytes, manifest) || !manifest.isObject()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "bank.json is not a JSON object");
    }
    const std::string format = manifest.str("format");
    if (format != kSoundPackFormat) {
      return fail(RuntimeBankOutcome::kBankMalformed,
                  "bank.json format is " + quoted(format) + ", expected " + kSoundPackFormat);
    }
    bank.id = manifest.str("id");
    bank.version = manifest.str("version");
    bank.name = manifest.str("name");
    if (bank.id.empty()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "bank.json declares no id");
    }
    // Digest of the manifest bytes alone. Asset contents are covered only as far as the manifest
    // states their own digests.
    bank.sha256 = sha256Hex(manifestBytes.data(), manifestBytes.size());
    // Positionings must be listed before the instrument is staged, because the message for an
    // unknown id names them. Assets must be loaded by then too, since decoding takes their bytes
    // from memory.
    return verifyAssets() && listPositionings() && readPresets() && stageInstrument();
  }

  // Reads each object entry of the table, including assets the chosen instrument does not use, so
  // one missing or altered file fails the whole load. The bytes stay in memory and are the same
  // ones decoded later; the file is not read a second time.
  bool verifyAssets() {
    const std::vector<JsonValue>* table = arrayMember(manifest, "assetTable");
    if (table == nullptr || table->empty()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "bank.json declares no assetTable");
    }
    for (const JsonValue& entry : *table) {
      if (!entry.isObject()) {
        continue;
      }
      const std::string id = entry.str("id");
      const std::string path = entry.str("path");
      if (id.empty() || path.empty()) {
        return fail(RuntimeBankOutcome::kBankMalformed, "assetTable entry missing id or path");
      }
      if (!pathIsContained(path)) {
        return fail(RuntimeBankOutcome::kBankMalformed,
                    "asset " + quoted(id) + " path escapes the bank directory");
      }
      const std::string codec = entry.str("codec", "wav");
      if (codec != "wav") {
        return fail(RuntimeBankOutcome::kBankUnsupportedCodec,
                    "asset " + quoted(id) + " codec " + quoted(codec) +
                        " is not decoded by the native runtime loader (wav only)");
      }
      VerifiedAsset asset;
      asset.path = path;
      if (!readWholeFile(joinPath(folder, path), asset.bytes)) {
        return fail(RuntimeBankOutcome::kBankMissing, "asset " + quoted(id) + " file missing: " + path);
      }
      // The size is optional: a missing, negative or non-numeric one skips the check. A fraction
      // is truncated before comparing.
      const double declared = numberOr(entry, "bytes", -1);
      if (declared >= 0) {
        const uint64_t declaredSize = frameValue(declared);
        if (declaredSize != asset.bytes.size()) {
          return fail(RuntimeBankOutcome::kBankHashMismatch,
                      "asset " + quoted(id) + " is " + std::to_string(asset.bytes.size()) +
                          " bytes, manifest declares " + std::to_string(declaredSize));
        }
      }
      const std::string expected = entry.str("sha256");
      // The digest is optional too. When given, it is compared as exact text.
      if (!expected.empty()) {
        const std::string actual = sha256Hex(asset.bytes.data(), asset.bytes.size());
        if (actual != expected) {
          return fail(RuntimeBankOutcome::kBankHashMismatch, "asset " + quoted(id) + " sha256 " +
                                                                 actual.substr(0, kDigestPrefixLength) +
                                                                 kEllipsis + " does not match the manifest");
        }
      }
      // An id declared twice keeps the later entry, though the earlier one had to pass its checks
      // as well.
      assets.insert_or_assign(id, std::move(asset));
    }
    return true;
  }

  bool listPositionings() {
    for (const char* list : kListNames) {
      const std::vector<JsonValue>* entries = arrayMember(manifest, list);
      if (entries == nullptr) {
        continue;
      }
      for (const JsonValue& entry : *entries) {
        if (entry.isObject() && !entry.str("id").empty()) {
          bank.positionings.push_back({entry.str("id"), entry.str("name"), list});
        }
      }
    }
    return true;
  }

  // Returns true in all cases: a preset that cannot be used is left out and does not fail the
  // bank.
  bool readPresets() {
    const std::vector<JsonValue>* entries = arrayMember(manifest, "presets");
    if (entries == nullptr) {
      return true;
    }
    for (const JsonValue& entry : *entries) {
      StagedPreset preset;
      if (entry.isObject() && readPreset(folder, entry, preset)) {
        bank.presets.push_back(std::move(preset));
      }
    }
    return true;
  }

  // Takes the first entry that matches the requested id, or any id when none was requested, and
  // names a document. Entries without a document are passed over, even when their id matches. The
  // argument is overwritten along the way, so it has meaning only after a true return.
  bool chooseDocument(std::string& document) {
    for (const char* list : kListNames) {
      const std::vector<JsonValue>* entries = arrayMember(manifest, list);
      if (entries == nullptr) {
        continue;
      }
      for (const JsonValue& entry : *entries) {
        if (!entry.isObject()) {
          continue;
        }
        const std::string id = entry.str("id");
        document = entry.str("document");
        if ((requestedId.empty() || id == requestedId) && !document.empty()) {
          bank.instrument = id;
          bank.instrumentName = entry.str("name");
          bank.list = list;
          return true;
        }
      }
    }
    return false;
  }

  // Without a requested id the manifest itself is at fault, hence the malformed outcome. With one,
  // the message lists the known ids to choose from.
  bool unknownInstrument() {
    if (requestedId.empty()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "bank.json names no readable instrument/kit document");
    }
    std::string message = "bank " + bank.id + " has no instrument or kit " + quoted(requestedId);
    if (bank.positionings.empty()) {
      message += " (the bank lists none)";
    } else {
      message += " (known: ";
      for (size_t i = 0; i < bank.positionings.size(); ++i) {
        message += (i == 0 ? "" : ", ") + bank.positionings[i].id;
      }
      message += ")";
    }
    return fail(RuntimeBankOutcome::kBankInstrumentUnknown, std::move(message));
  }

  bool stageInstrument() {
    std::string document;
    if (!chooseDocument(document)) {
      return unknownInstrument();
    }
    if (!pathIsContained(document)) {
      return fail(RuntimeBankOutcome::kBankMalformed, "bank.json names no readable instrument/kit document");
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(joinPath(folder, document), bytes)) {
      return fail(RuntimeBankOutcome::kBankMissing, "instrument document missing: " + document);
    }
    JsonValue instrument;
    if (!parseJsonDocument(bytes, instrument) || !instrument.isObject()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "instrument document is not a JSON object");
    }
    const std::string format = instrument.str("format");
    if (format != kInstrumentFormat) {
      return fail(RuntimeBankOutcome::kBankMalformed,
                  "instrument document format is " + quoted(format) + ", expected " + kInstrumentFormat);
    }
    const std::vector<JsonValue>* zones = arrayMember(instrument, "zones");
    if (zones == nullptr || zones->empty()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "instrument document declares no zones");
    }
    // Each step needs the one before: the arena is filled from the decoded audio, and zones need
    // the slots. All three skip the same non-object entries, which is what lets the later two look
    // up ids with at().
    return decodeAssets(*zones) && fillArena(*zones) && buildZones(*zones);
  }

  // Decodes every asset that a zone names, once, in order of first use.
  bool decodeAssets(const std::vector<JsonValue>& zones) {
    for (const JsonValue& zone : zones) {
      if (!zone.isObject()) {
        continue;
      }
      const std::string assetId = zone.str("assetId");
      // A missing or non-string assetId reads as empty text and is handled like an undeclared
      // asset.
      auto asset = assetId.empty() ? assets.end() : assets.find(assetId);
      if (asset == assets.end()) {
        return fail(RuntimeBankOutcome::kBankMalformed, "zone " + quoted(zone.str("id")) + " names asset " +
                                                            quoted(assetId) +
                                                            " which the assetTable does not declare");
      }
      if (decoded.count(assetId) != 0) {
        continue;
      }
      WavAudio audio;
      std::string message;
      if (!decodeWav(asset->second.bytes, audio, message)) {
        return fail(RuntimeBankOutcome::kBankUnsupportedCodec, "asset " + quoted(assetId) + ": " + message);
      }
      decoded.emplace(assetId, std::move(audio));
    }
    return true;
  }

  // Copies each used asset into the arena once, in order of first use.
  bool fillArena(const std::vector<JsonValue>& zones) {
    for (const JsonValue& zone : zones) {
      if (!zone.isObject()) {
        continue;
      }
      const std::string assetId = zone.str("assetId");
      if (slots.count(assetId) != 0) {
        continue;
      }
      WavAudio& audio = decoded.at(assetId);
      // The slot must be taken before the samples are appended, since the arena's current size is
      // the asset's offset. After a first asset of 600 frames, the second starts at 600.
      const ArenaSlot slot{bank.samples.size(), audio.samples.size(), audio.sampleRate};
      bank.samples.insert(bank.samples.end(), audio.samples.begin(), audio.samples.end());
      audio.samples = {};
      slots.emplace(assetId, slot);
      // A capacity of 0 means no limit, and an exact fit passes. With a capacity of 1000, assets
      // of 600 and 500 frames fail at the second, when the arena reaches 1100.
      if (capacity != 0 && bank.samples.size() > capacity) {
        return fail(RuntimeBankOutcome::kBankTooLarge, "bank needs " + std::to_string(bank.samples.size()) +
                                                           " arena frames, the kernel published " +
                                                           std::to_string(capacity));
      }
    }
    return true;
  }

  bool buildZones(const std::vector<JsonValue>& zones) {
    bool rateFound = false;
    for (const JsonValue& zone : zones) {
      if (!zone.isObject()) {
        continue;
      }
      const ArenaSlot& slot = slots.at(zone.str("assetId"));
      bank.zones.push_back(buildZone(zone, slot));
      // The bank takes the rate of the first zone whose asset has a positive one; each zone still
      // keeps its own asset's rate.
      if (!rateFound && slot.sampleRate > 0) {
        bank.sampleRate = slot.sampleRate;
        rateFound = true;
      }
    }
    if (!rateFound) {
      bank.sampleRate = kDefaultBankRate;
    }
    // Reached without zones when no entry of the list is an object, and without samples when the
    // used assets decoded to no audio.
    if (bank.zones.empty() || bank.samples.empty()) {
      return fail(RuntimeBankOutcome::kBankMalformed, "bank staged no zones or no samples");
    }
    return true;
  }

  // This and requestedId refer to the caller's strings, so a BankLoad must not outlive them;
  // loadRuntimeBank uses it as a temporary within one statement.
  const std::string& folder;
  const uint64_t capacity;
  const std::string& requestedId;
  // Read only after a failed stage(), by which time fail() has replaced this initial value.
  RuntimeBankOutcome failure = RuntimeBankOutcome::kBankMissing;
  std::string error;
  JsonValue manifest;
  StagedBank bank;
  std::map<std::string, VerifiedAsset> assets;
  std::map<std::string, WavAudio> decoded;
  std::map<std::string, ArenaSlot> slots;
};

}  // namespace

const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome) {
  switch (outcome) {
    case RuntimeBankOutcome::kOk:
      return "ok";
    case RuntimeBankOutcome::kBankHashMismatch:
      return "bank-hash-mismatch";
    case RuntimeBankOutcome::kBankMalformed:
      return "bank-malformed";
    case RuntimeBankOutcome::kBankUnsupportedCodec:
      return "bank-unsupported-codec";
    case RuntimeBankOutcome::kBankTooLarge:
      return "bank-too-large";
    case RuntimeBankOutcome::kBankInstrumentUnknown:
      return "bank-instrument-unknown";
    case RuntimeBankOutcome::kBankMissing:
    // Also the name for a value outside the enumeration.
    default:
      return "bank-missing";
  }
}

RuntimeBankLoad loadRuntimeBank(const std::string& bankFolder, uint64_t arenaCapacity,
                                const std::string& requestedId) {
  return BankLoad(bankFolder, arenaCapacity, requestedId).run();
}

uint32_t triggerCode(std::string_view text) {
  if (text == "release") {
    return 1;
  }
  if (text == "legato") {
    return 2;
  }
  // Covers "attack" and any text not known here, so an unfamiliar trigger does not fail the bank.
  // The comparison is case-sensitive.
  return 0;
}

}  // namespace quarn
