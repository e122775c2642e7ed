/*
 * Writes the plug-in's state as one JSON text and reads it back into a StateChunk. Writing is one
 * pass in a fixed order. Reading starts in parseStateJson, whose parseObject call at depth 0 hands
 * each top-level member to readStateMember; that returns to parseObject in parameters mode for
 * "params" and calls a helper for each nested extension. The helpers collect into locals and fill
 * the chunk only once their object has been read to its end, because members may come in any
 * order. False from any of them rejects the whole document, while a well-formed extension that
 * cannot be used is passed over. The name tables serve both directions.
 */
#include "state/state_document.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "params/quarn_params.h"

namespace quarn {

namespace {

// The chunk's arrays are sized by kStateParamCount but the loops here run to kParamCount; a larger
// table would write past them.
static_assert(kStateParamCount == kParamCount);

// The writer's usual document size, reserved up front.
constexpr size_t kStateReserveBytes = 199;

// Depth at which the members of "sampler", "authoredState" and "bank" skip the
// values they do not keep.
constexpr int kExtensionMemberDepth = 1;

// Written only beside a program other than legacySingleZone. The reader has no branch for it and
// skips it like an unknown member.
constexpr const char* kZoneAbi = "quarn-dual-stack-sampler/zone-layer/v1";

// Indexed by the SamplerZoneProgram value, so the order must follow the enum:
// "velocity-round-robin" at index 3 is velocityRoundRobin. A name moved or inserted earlier would
// change what saved documents load as.
constexpr const char* kZoneProgramNames[] = {
    "legacy-single-zone", "one-shot-drum",    "looped-pad-release", "velocity-round-robin",
    "key-zones-pitch",    "stereo-multi-mic", "choke-and-sustain",  "voice-limit-steal",
};

// The only sources the reader stores. Each name must stay shorter than BankStateRef::source (24
// bytes), since that copy is made without a length check of its own.
constexpr const char* kBankSourceNames[] = {"embedded", "module-relative", "user-folder", "hosted"};

// Pairs a code with its document name. The codes do not start at zero, so the table is searched in
// both directions instead of indexed.
struct FaultName {
  SamplerAssetDiagnostic code;
  const char* name;
};

constexpr FaultName kFaultNames[] = {
    {SamplerAssetDiagnostic::missingInMemoryAsset, "missing-in-memory-asset"},
    {SamplerAssetDiagnostic::corruptInMemoryAsset, "corrupt-in-memory-asset"},
    {SamplerAssetDiagnostic::movedInMemoryAsset, "moved-in-memory-asset"},
    {SamplerAssetDiagnostic::changedInMemoryAsset, "changed-in-memory-asset"},
    {SamplerAssetDiagnostic::unsupportedStereoSource, "unsupported-stereo-source"},
};

// Null and "" count alike, so the writer leaves out a text in either case.
bool isEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

// Truncates toward zero into int32, saturating; NaN gives 0.
int32_t truncateToInt32(double value) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) {
    return 0;
  }
  // Both limits are exact as doubles, so only values the cast can represent get past them:
  // 2147483647.5 gives INT32_MAX, and -3.7 goes on to the cast and gives -3.
  if (value >= 2147483647.0) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

// Moves the cursor only on a full match. The remaining length is tested first so that memcmp never
// reads past the end. The byte after the word is not looked at and is left for the object walk.
bool consumeWord(Reader& reader, const char* word, size_t length) {
  if (static_cast<size_t>(reader.end - reader.pos) < length || std::memcmp(reader.pos, word, length) != 0) {
    return false;
  }
  reader.pos += length;
  return true;
}

// A collected text as the NUL-terminated text it becomes: a NUL byte read from
// the document ends it, so the length checks see what the record will hold.
std::string_view asText(const std::string& text) {
  // The view borrows from `text`, which must outlive it. A string holding "ab", a NUL and "cd"
  // gives 2 bytes, not 5.
  return std::string_view(text.c_str(), std::strlen(text.c_str()));
}

// Copies `text` into a fixed field and clears the rest of the field.
template <size_t N>
void storeText(char (&field)[N], std::string_view text) {
  // One byte is kept for the terminator. The callers here have already turned away longer texts,
  // so the cut is a backstop. Clearing the tail removes what an earlier, longer value left behind.
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

template <size_t N>
void clearText(char (&field)[N]) {
  std::memset(field, 0, N);
}

// Starts with a comma, so a first member must already stand in the object: "params" in the
// document, "version" and "id" in the bank.
void appendMember(std::string& out, const char* key) {
  out.push_back(',');
  jsonAppendQuoted(out, key);
  out.push_back(':');
}

void recordParam(StateChunk& chunk, const std::string& key, double value) {
  // A value that is not finite would be written back as null, which reads as
  // no value: it is not taken here either.
  if (!std::isfinite(value)) {
    return;
  }
  // A path outside the table falls through unrecorded and the document stays valid. The value is
  // stored as read, without a range check, and a repeated path overwrites the earlier value.
  for (uint32_t i = 0; i < kParamCount; ++i) {
    if (key == QUARN_PARAMS[i].path) {
      chunk.params[i] = value;
      chunk.paramPresent[i] = true;
      return;
    }
  }
}

// One value inside "params": true, false, a number, or anything else skipped.
bool readParamValue(Reader& reader, StateChunk& chunk, const std::string& key, int depth) {
  if (reader.pos < reader.end && *reader.pos == 't') {
    if (!consumeWord(reader, "true", 4)) {
      return false;
    }
    recordParam(chunk, key, 1);
    return true;
  }
  if (reader.pos < reader.end && *reader.pos == 'f') {
    if (!consumeWord(reader, "false", 5)) {
      return false;
    }
    recordParam(chunk, key, 0);
    return true;
  }
  // A failed number attempt may have moved the cursor, so the value is read again from its start
  // as something to skip. A null or a string therefore leaves the parameter absent, while text
  // that skipValue refuses fails the document.
  const Reader before = reader;
  double value = 0;
  if (parseNumber(reader, &value)) {
    recordParam(chunk, key, value);
    return true;
  }
  reader = before;
  return skipValue(reader, depth + 1);
}

// "v" may follow "pads", so the overrides wait in a local until the version is known.
bool parseSamplerExtension(Reader& reader, StateChunk& chunk) {
  SamplerPadOverrides pads;
  bool padsRead = false;
  bool versionSeen = false;
  double version = 0;
  const bool ok = forEachMember(reader, [&](const std::string& key) {
    if (key == "v") {
      versionSeen = true;
      return parseNumber(reader, &version);
    }
    if (key == "pads" && peekByte(reader, '{')) {
      // A repeated "pads" replaces the earlier one instead of merging with it.
      pads.clear();
      padsRead = parsePadOverrideMap(reader, pads);
      return padsRead;
    }
    return skipValue(reader, kExtensionMemberDepth);
  });
  if (!ok) {
    return false;
  }
  // A missing version or one other than exactly 1 drops the overrides but keeps the document:
  // {"pads":{},"v":2} parses and leaves padOverridesPresent as it was.
  if (padsRead && versionSeen && version == 1) {
    chunk.padOverrides = std::move(pads);
    chunk.padOverridesPresent = true;
  }
  return true;
}

// The version is optional and stays 0 when missing; a fraction is cut, so 1.9 reads as 1. A "v"
// that is not a number fails the document.
bool parseAuthoredState(Reader& reader, StateChunk& chunk) {
  int32_t version = 0;
  std::string bytes;
  const bool ok = forEachMember(reader, [&](const std::string& key) {
    if (key == "v") {
      double number = 0;
      if (!parseNumber(reader, &number)) {
        return false;
      }
      version = truncateToInt32(number);
      return true;
    }
    if (key == "bytes" && peekByte(reader, '"')) {
      bytes.clear();
      return parseString(reader, &bytes);
    }
    return skipValue(reader, kExtensionMemberDepth);
  });
  if (!ok) {
    return false;
  }
  if (!bytes.empty()) {
    std::vector<uint8_t> decoded;
    // Decoding goes to a local, so a payload that is invalid or over the limit leaves the chunk's
    // authored state untouched. Bytes, version and flag change together.
    if (base64Decode(bytes, decoded, kAuthoredStateMaxBytes)) {
      chunk.authoredBytes = std::move(decoded);
      chunk.authoredVersion = version;
      chunk.authoredPresent = true;
    }
  }
  return true;
}

// Texts are gathered first because the id decides whether the rest is used at all.
bool parseBankStateRef(Reader& reader, StateChunk& chunk) {
  std::string id, bankVersion, sha256, source, presetId, instrument, locator;
  const bool ok = forEachMember(reader, [&](const std::string& key) {
    std::string* target = nullptr;
    if (key == "id") {
      target = &id;
    } else if (key == "bankVersion") {
      target = &bankVersion;
    } else if (key == "sha256") {
      target = &sha256;
    } else if (key == "source") {
      target = &source;
    } else if (key == "presetId") {
      target = &presetId;
    } else if (key == "instrument") {
      target = &instrument;
    } else if (key == "locator") {
      target = &locator;
    }
    // A known key with a value that is not a string is skipped, keeping any text already read for
    // that key.
    if (target != nullptr && peekByte(reader, '"')) {
      target->clear();
      return parseString(reader, target);
    }
    return skipValue(reader, kExtensionMemberDepth);
  });
  if (!ok) {
    return false;
  }
  BankStateRef& bank = chunk.bank;
  const std::string_view idText = asText(id);
  // Without an id the reference names no bank; nothing in the chunk changes and the document
  // remains valid.
  if (idText.empty()) {
    return true;
  }
  // Too long a text is dropped whole, never shortened, since a shortened id could name a different
  // bank. The limit counts the terminator: 127 bytes fit in the id, 128 do not.
  if (idText.size() >= sizeof(bank.id)) {
    clearText(bank.id);
    return true;
  }
  storeText(bank.id, idText);
  const std::string_view versionText = asText(bankVersion);
  if (versionText.size() < sizeof(bank.bankVersion)) {
    storeText(bank.bankVersion, versionText);
  } else {
    clearText(bank.bankVersion);
  }
  // The field holds exactly the 64 digits of a SHA-256 in hexadecimal plus the terminator; 65
  // characters clear it.
  const std::string_view shaText = asText(sha256);
  if (shaText.size() < sizeof(bank.sha256)) {
    storeText(bank.sha256, shaText);
  } else {
    clearText(bank.sha256);
  }
  const std::string_view sourceText = asText(source);
  // An unknown source is not stored, yet the reference still counts as present. In a fresh chunk
  // the source then stays empty.
  for (const char* name : kBankSourceNames) {
    if (sourceText == name) {
      storeText(bank.source, sourceText);
    }
  }
  bank.present = true;
  const std::string_view locatorText = asText(locator);
  // The flag moves with the field: 1023 bytes are stored and flagged, 1024 clear both. An absent
  // or empty locator changes neither.
  if (locatorText.size() >= sizeof(bank.locator)) {
    clearText(bank.locator);
    bank.locatorPresent = false;
  } else if (!locatorText.empty()) {
    storeText(bank.locator, locatorText);
    bank.locatorPresent = true;
  }
  const std::string_view presetText = asText(presetId);
  if (presetText.size() >= sizeof(bank.presetId)) {
    clearText(bank.presetId);
    bank.presetIdPresent = false;
  } else if (!presetText.empty()) {
    storeText(bank.presetId, presetText);
    bank.presetIdPresent = true;
  }
  const std::string_view instrumentText = asText(instrument);
  if (instrumentText.size() >= sizeof(bank.instrument)) {
    clearText(bank.instrument);
  } else if (!instrumentText.empty()) {
    storeText(bank.instrument, instrumentText);
  }
  return true;
}

// One member of the document's top-level object.
bool readStateMember(Reader& reader, StateChunk& chunk, const std::string& key) {
  if (key == "params") {
    // Stricter than the extensions below: "params" with anything but an object fails the document.
    if (!peekByte(reader, '{')) {
      return false;
    }
    return parseObject(reader, &chunk, 1, true);
  }
  if (key == "variation") {
    double number = 0;
    if (!parseNumber(reader, &number)) {
      return false;
    }
    // A negative number reads the same as an absent variation, and 1e12 saturates to INT32_MAX.
    chunk.variation = truncateToInt32(number);
    return true;
  }
  if (key == "ccMap" && (peekByte(reader, '{') || peekByte(reader, '['))) {
    bool mapSeen = false;
    if (!parseCcMapValue(reader, chunk.ccMap, mapSeen)) {
      return false;
    }
    if (mapSeen) {
      chunk.ccMapPresent = true;
    }
    return true;
  }
  if (key == "samplerAssetFault") {
    std::string name;
    if (!parseString(reader, &name)) {
      return false;
    }
    // Reset before the search, so an unknown name, "none" included, also cancels a fault read from
    // an earlier duplicate. An unknown zone program below leaves the earlier one standing.
    chunk.samplerAssetFault = SamplerAssetDiagnostic::none;
    chunk.samplerAssetFaultPresent = false;
    for (const FaultName& fault : kFaultNames) {
      if (name == fault.name) {
        chunk.samplerAssetFault = fault.code;
        chunk.samplerAssetFaultPresent = true;
      }
    }
    return true;
  }
  if (key == "samplerZoneProgram") {
    std::string name;
    if (!parseString(reader, &name)) {
      return false;
    }
    for (size_t i = 0; i < std::size(kZoneProgramNames); ++i) {
      if (name == kZoneProgramNames[i]) {
        chunk.samplerZoneProgram = static_cast<SamplerZoneProgram>(i);
        chunk.samplerZoneProgramPresent = true;
      }
    }
    return true;
  }
  if (key == "sampler" && peekByte(reader, '{')) {
    return parseSamplerExtension(reader, chunk);
  }
  if (key == "authoredState" && peekByte(reader, '{')) {
    return parseAuthoredState(reader, chunk);
  }
  if (key == "bank" && peekByte(reader, '{')) {
    return parseBankStateRef(reader, chunk);
  }
  // Also takes "sampler", "authoredState", "bank" and "ccMap" when their value has the wrong type:
  // they are skipped as if unknown, not refused.
  return skipValue(reader, 1);
}

}  // namespace

// All parameters are written even when `params` is null, as zeros. That also guarantees the first
// member which appendMember's leading commas rely on.
std::string writeStateJson(const double* params, int32_t variation, const CcMap* ccMap,
                           SamplerAssetDiagnostic fault, SamplerZoneProgram program,
                           const BankStateRefOut* bank, const SamplerPadOverrides* padOverrides,
                           const AuthoredStateOut* authored) {
  std::string out;
  out.reserve(kStateReserveBytes);
  out.append("{\"params\":{");
  for (uint32_t i = 0; i < kParamCount; ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    jsonAppendQuoted(out, QUARN_PARAMS[i].path);
    out.push_back(':');
    jsonAppendNumber(out, params != nullptr ? params[i] : 0.0);
  }
  out.push_back('}');
  if (variation >= 0) {
    appendMember(out, "variation");
    jsonAppendNumber(out, variation);
  }
  if (ccMap != nullptr) {
    appendMember(out, "ccMap");
    writeCcMapJson(out, *ccMap);
  }
  if (fault != SamplerAssetDiagnostic::none) {
    appendMember(out, "samplerAssetFault");
    // The name cannot be null here because none was excluded. A code outside the table is written
    // as "none", which reads back as no fault.
    jsonAppendQuoted(out, samplerAssetDiagnosticName(fault));
  }
  // The three zone members travel together. A program value of 9 still writes them, with the name
  // "legacy-single-zone", and so reads back as program 0.
  if (program != SamplerZoneProgram::legacySingleZone) {
    appendMember(out, "samplerZoneAbi");
    jsonAppendQuoted(out, kZoneAbi);
    appendMember(out, "samplerZoneVersion");
    out.push_back('1');
    appendMember(out, "samplerZoneProgram");
    jsonAppendQuoted(out, samplerZoneProgramName(program));
  }
  if (padOverrides != nullptr && !padOverrides->empty()) {
    appendMember(out, "sampler");
    // The reader accepts the overrides only with this exact version, so the two must change
    // together.
    out.append("{\"v\":1,\"pads\":");
    writeSamplerPadOverridesJson(out, *padOverrides);
    out.push_back('}');
  }
  if (bank != nullptr && !isEmpty(bank->id)) {
    appendMember(out, "bank");
    out.append("{\"version\":1,\"id\":");
    jsonAppendQuoted(out, bank->id);
    if (!isEmpty(bank->bankVersion)) {
      appendMember(out, "bankVersion");
      jsonAppendQuoted(out, bank->bankVersion);
    }
    if (!isEmpty(bank->sha256)) {
      appendMember(out, "sha256");
      jsonAppendQuoted(out, bank->sha256);
    }
    if (!isEmpty(bank->locator)) {
      appendMember(out, "locator");
      jsonAppendQuoted(out, bank->locator);
    }
    appendMember(out, "source");
    // The source is written for every bank, with "embedded" standing in for a null or empty one.
    jsonAppendQuoted(out, isEmpty(bank->source) ? "embedded" : bank->source);
    if (!isEmpty(bank->instrument)) {
      appendMember(out, "instrument");
      jsonAppendQuoted(out, bank->instrument);
    }
    if (!isEmpty(bank->presetId)) {
      appendMember(out, "presetId");
      jsonAppendQuoted(out, bank->presetId);
    }
    out.push_back('}');
  }
  if (authored != nullptr && authored->bytes != nullptr && authored->size != 0) {
    appendMember(out, "authoredState");
    out.append("{\"v\":");
    jsonAppendNumber(out, authored->version);
    out.append(",\"bytes\":\"");
    // Base64 text needs no JSON escaping, so it goes straight between the quotes: bytes 1, 2, 3
    // become "AQID".
    base64Append(out, authored->bytes, static_cast<size_t>(authored->size));
    out.append("\"}");
  }
  out.push_back('}');
  return out;
}

// Parameters mode is tested before depth because "params" is walked at depth 1 with the same
// chunk. With a null chunk the walk only moves the cursor over the object.
bool parseObject(Reader& reader, StateChunk* chunk, int depth, bool paramsMode) {
  return forEachMember(reader, [&](const std::string& key) {
    if (chunk != nullptr && paramsMode) {
      return readParamValue(reader, *chunk, key, depth);
    }
    if (chunk != nullptr && depth == 0) {
      return readStateMember(reader, *chunk, key);
    }
    return skipValue(reader, depth + 1);
  });
}

bool parseStateJson(const char* text, size_t length, StateChunk& chunk) {
  if (text == nullptr) {
    return false;
  }
  // The reader is bounded by `length`, so the text needs no terminating NUL.
  Reader reader{text, text + length};
  if (!parseObject(reader, &chunk, 0, false)) {
    return false;
  }
  skipWhitespace(reader);
  // Anything but white space after the object refuses the document: "{} x" fails although its
  // object was read.
  return reader.pos == reader.end;
}

int resolveBankStateRef(const StateChunk& chunk, BankStateRef* /*out*/) {
  // The id is tested as well as the flag, because a later "bank" member with an over-long id
  // clears the id without resetting `present`.
  return chunk.bank.present && chunk.bank.id[0] != '\0' ? kBankRecallNotContained : 0;
}

bool bankSourceNameKnown(const char* name) {
  if (name == nullptr) {
    return false;
  }
  for (const char* known : kBankSourceNames) {
    if (std::strcmp(name, known) == 0) {
      return true;
    }
  }
  return false;
}

// Tells a real "legacy-single-zone" from an unknown name, which samplerZoneProgramFromName maps to
// the same program.
bool samplerZoneProgramNameKnown(const char* name) {
  if (name == nullptr) {
    return false;
  }
  for (const char* known : kZoneProgramNames) {
    if (std::strcmp(name, known) == 0) {
      return true;
    }
  }
  return false;
}

SamplerZoneProgram samplerZoneProgramFromName(const char* name) {
  if (name != nullptr) {
    for (size_t i = 0; i < std::size(kZoneProgramNames); ++i) {
      if (std::strcmp(name, kZoneProgramNames[i]) == 0) {
        return static_cast<SamplerZoneProgram>(i);
      }
    }
  }
  return SamplerZoneProgram::legacySingleZone;
}

const char* samplerZoneProgramName(SamplerZoneProgram program) {
  // Being unsigned, the value needs only the upper bound check before it indexes the table.
  const auto value = static_cast<uint32_t>(program);
  return value < std::size(kZoneProgramNames) ? kZoneProgramNames[value] : kZoneProgramNames[0];
}

// Callers must handle null for none before using the result as text. Other results point to string
// literals and need no freeing.
const char* samplerAssetDiagnosticName(SamplerAssetDiagnostic fault) {
  if (fault == SamplerAssetDiagnostic::none) {
    return nullptr;
  }
  for (const FaultName& known : kFaultNames) {
    if (known.code == fault) {
      return known.name;
    }
  }
  return "none";
}

}  // namespace quarn
